#include "announce/oldfiles.h"

#include <algorithm>
#include <cstring>

#include "base/state.h"
#include "config/msgkinds.h"
#include "config/settings.h"
#include "filebase/pattern.h"
#include "log/output.h"
#include "model/announced.h"
#include "model/journal.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {
constexpr size_t kListLineLimit = 254;

// The area number at the end of a list line ("%s %s %u"), 0 when there is none.
unsigned trailing_area(std::string_view line) {
  size_t blank = line.find_last_of(' ');
  if (blank == std::string_view::npos || blank < 12) return 0;
  std::string_view digits = line.substr(blank + 1);
  if (digits.empty() || digits.size() > 5) return 0;
  unsigned area = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    area = area * 10 + static_cast<unsigned>(c - '0');
  }
  return area <= 0xFFFF ? area : 0;
}
}  // namespace

std::string announce_letters(uint16_t flags) {
  std::string letters;
  if (!(flags & OLD_ANNOUNCED)) letters += 'A';
  if (!(flags & OLD_REPACKED)) letters += 'R';
  if (flags & OLD_DESCRIBED) letters += 'W';
  return letters;
}

uint16_t flags_from_letters(std::string_view line) {
  std::string_view letters = line.size() > 12 ? line.substr(12) : std::string_view{};
  uint16_t flags = 0;
  if (letters.find('A') == std::string_view::npos) flags |= OLD_ANNOUNCED;
  if (letters.find('R') == std::string_view::npos) flags |= OLD_REPACKED;
  if (letters.find('W') != std::string_view::npos) flags |= OLD_DESCRIBED;
  return flags;
}

std::string_view posted_token_view(std::string_view line) {
  size_t pos = 12;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(pos, end - pos);
    if (token.size() > 1 && token[0] == '+') {
      bool ok = true;
      for (char c : token) {
        bool digit = c >= '0' && c <= '9';
        if (!(c == '+' || kind_of_key_letter(c) || digit)) ok = false;
      }
      if (ok) return token;
    }
    pos = end;
  }
  return {};
}

std::string posted_token(std::string_view line) { return std::string(posted_token_view(line)); }

FixedName upper_fixed_name(std::string_view name) { return to_upper(fixed_name(name)); }

std::string dotted_name(const FixedName& name) {
  std::string dotted = name;
  set_width(dotted, 12);
  dotted[8] = '.';
  return dotted;
}

// The plain form of a fixed-width name: "NEWS    TXT" becomes "NEWS.TXT".
std::string plain_name(const FixedName& name) {
  std::string padded = name;
  set_width(padded, 12);
  std::string base = trimmed(std::string_view(padded).substr(0, 8));
  std::string ext = trimmed(std::string_view(padded).substr(9, 3));
  return ext.empty() ? base : base + "." + ext;
}

bool matches_pattern_list(std::string_view patterns, const FixedName& name, std::string_view keyword) {
  if (patterns.empty()) return false;
  const std::string dotted = dotted_name(name);
  const std::string plain = plain_name(name);
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t comma = patterns.find(',', start);
    if (comma == std::string_view::npos) comma = patterns.size();
    std::string pattern = trimmed(patterns.substr(start, comma - start));
    // A pattern written for the plain name ("news.*") counts as well as one
    // written for the padded form; a faulty pattern is reported once.
    if (!pattern.empty() && (match_nocase(pattern, dotted, keyword) || match_nocase(pattern, plain, "")))
      return true;
    start = comma + 1;
  }
  return false;
}

bool read_limited_line(platform::File& file, std::string& line, size_t limit, bool& cut) {
  cut = false;
  // One character more than the limit tells a line that is too long.
  if (!file.gets(line, limit + 2)) return false;
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    return true;
  }
  if (line.size() > limit) {
    line.resize(limit);
    cut = true;
    std::string rest;
    while (file.gets(rest, 4096) && rest.back() != '\n') {
    }
  }
  return true;
}

namespace {

// A list line as read: its name, flags, area and message keys (a view into
// the line's upper-case text).
struct ListLine {
  char name[12];
  uint16_t flags = 0;
  unsigned area = 0;
  std::string_view posted;
};

// Interprets a list line tolerantly into out, with text holding its trimmed
// upper-case form (reused from line to line); false for an empty line.
bool parse_list_line(std::string_view raw, std::string& text, ListLine& out) {
  size_t begin = 0, end = raw.size();
  while (begin < end && is_space(raw[begin])) ++begin;
  while (end > begin && is_space(raw[end - 1])) --end;
  if (begin == end) return false;
  text.assign(raw.substr(begin, end - begin));
  for (char& c : text) c = upper_char(c);
  out.area = 0;
  out.posted = {};
  if (text.find('.') != std::string::npos) {
    // A plain file name, as a sysop may write it: announced and repacked.
    size_t word = 0;
    while (word < text.size() && !is_space(text[word])) ++word;
    const FixedName name = fixed_name(std::string_view(text).substr(0, word));
    std::memcpy(out.name, name.data(), sizeof out.name);
    out.flags = OLD_ANNOUNCED | OLD_REPACKED;
    return true;
  }
  std::memset(out.name, ' ', sizeof out.name);
  std::memcpy(out.name, text.data(), std::min(text.size(), sizeof out.name));
  out.flags = flags_from_letters(text);
  out.area = trailing_area(text);
  // Only a file still new somewhere carries the keys that announced it.
  if (!(out.flags & OLD_ANNOUNCED)) out.posted = posted_token_view(text);
  return true;
}

}  // namespace

std::optional<OldFileLine> parse_oldfiles_line(std::string_view raw) {
  std::string text;
  ListLine line;
  if (!parse_list_line(raw, text, line)) return std::nullopt;
  return OldFileLine{FixedName(line.name, sizeof line.name), line.flags, line.area, std::string(line.posted)};
}

void install_announced_table(AnnouncedFiles& files) {
  OldFilesTable& table = files.table;
  install_announced_lookup([&table](std::string_view name) { return table.find(name, 0); });
  install_announced_marker([&table](std::string_view name, uint16_t flags) {
    if (table.find(name, flags) != 0) return true;
    table.add(name, flags);
    return false;
  });
}

FileFault load_oldfiles(AnnouncedFiles& files, const std::string& path, std::string_view announce_always,
                        bool strict) {
  OldFilesTable& table = files.table;
  table.reset(strict);
  if (!platform::exists(path)) return {};

  report(255, "Reading \"%s\".", path.c_str());
  platform::File file;
  if (!file.open(path, platform::Access::Read, platform::Share::DenyWrite, true))
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  // A line of the list takes 16 bytes or more: room reserved for that many
  // costs memory only where it is filled.
  if (file.size() > 0) table.reserve(static_cast<size_t>(file.size()) / 16 + 1);

  std::string raw, text;
  ListLine line;
  bool cut = false;
  while (read_limited_line(file, raw, kListLineLimit, cut)) {
    if (cut) report_event("\"%s\": Line too long - truncated!", path.c_str());
    if (!parse_list_line(raw, text, line)) continue;
    const std::string_view name(line.name, sizeof line.name);
    const bool visible =
        announce_always.empty() || !matches_pattern_list(announce_always, FixedName(name), "ANNOUNCEALWAYS");
    table.append(name, line.flags, line.posted, line.area, visible);
  }
  (void)file.close();  // read only here: closing loses nothing
  table.sort();
  report(1, "%zu files read from announced files list.", table.size());
  return {};
}

FileFault read_oldfiles(AnnouncedFiles& files) {
  const AnnounceSettings& a = cfg().announce;
  return load_oldfiles(files, a.list_file, a.announce_always, a.scan_mode == 1);
}

void release_oldfiles(AnnouncedFiles& files) { files.table = OldFilesTable{}; }

std::string oldfiles_lock_path(const std::string& list) { return list + ".lck"; }

FileFault lock_oldfiles(AnnouncedFiles& files, const std::string& list, unsigned wait_seconds) {
  const std::string lock = oldfiles_lock_path(list);
  const double start = platform::monotonic_seconds();
  bool told = false;
  while (!files.lock.try_lock(lock)) {
    if (errno != EACCES) return {"Can't open \"%s\"! Error no.%i: %s", lock, errno};
    std::string holder = trimmed(platform::LockFile::read_note(lock));
    if (holder.empty()) holder = "another run";
    if (!told) {
      report(1, "Waiting for \"%s\": in use by %s.", list.c_str(), holder.c_str());
      told = true;
    }
    if (platform::monotonic_seconds() - start >= wait_seconds) {
      run_state().keep_lastrun = true;
      return {"%s", strfmt("\"%s\" is still in use by %s: gave up after %u seconds.", list.c_str(), holder.c_str(),
                           wait_seconds)};
    }
    check_break();
    platform::sleep_ms(200);
  }
  const RunState& rs = run_state();
  // the note only tells who holds the lock; the lock itself is held
  (void)files.lock.write_note(strfmt("run %05u (process %ld)\n", rs.run_number & 0xFFFFu,
                                      static_cast<long>(platform::process_id())));
  return {};
}

void unlock_oldfiles(AnnouncedFiles& files) { files.lock.release(); }

bool creates_messages(const AnnouncedFiles& files) { return cfg().announce.create_message && !files.first_run; }

void check_first_run(AnnouncedFiles& files) {
  files.first_run = !platform::exists(cfg().announce.list_file);
  if (files.first_run) {
    report(255, "***      No old files list found.        ***\n*** This pass will not create a message. ***");
  }
}

}  // namespace pellox
