#include "announce/oldfiles.h"

#include <algorithm>

#include "base/state.h"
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

std::string posted_token(std::string_view line) {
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
        if (!(c == '+' || c == 'N' || c == 'E' || c == 'S' || c == 'T' || digit)) ok = false;
      }
      if (ok) return std::string(token);
    }
    pos = end;
  }
  return {};
}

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
  line.clear();
  cut = false;
  int c = file.getc();
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    if (line.size() < limit)
      line += static_cast<char>(c);
    else
      cut = true;
    c = file.getc();
  }
  return true;
}

std::optional<OldFileLine> parse_oldfiles_line(std::string_view raw) {
  std::string line = to_upper(trimmed(raw));
  if (line.empty()) return std::nullopt;
  OldFileLine out;
  if (line.find('.') != std::string::npos) {
    // A plain file name, as a sysop may write it: announced and repacked.
    size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    out.name = fixed_name(std::string_view(line).substr(0, end));
    out.flags = OLD_ANNOUNCED | OLD_REPACKED;
    return out;
  }
  out.name = line.substr(0, 12);
  set_width(out.name, 12);
  out.flags = flags_from_letters(line);
  out.area = trailing_area(line);
  // Only a file still new somewhere carries the keys that announced it.
  if (!(out.flags & OLD_ANNOUNCED)) out.posted = posted_token(line);
  return out;
}

void OldFilesTable::reset(bool strict) {
  records_.clear();
  strict_ = strict;
}

std::string OldFilesTable::key(std::string_view name) const {
  std::string k = upper_fixed_name(name);
  if (!strict_) k.resize(8);
  return k;
}

void OldFilesTable::append(std::string_view fixed, uint16_t flags, std::string posted) {
  std::string k(fixed);
  set_width(k, 12);
  if (!strict_) k.resize(8);
  records_.push_back({std::move(k), flags, std::move(posted)});
}

std::string OldFilesTable::posted(std::string_view name) const {
  const std::string k = key(name);
  auto it = std::lower_bound(records_.begin(), records_.end(), k,
                             [](const Record& r, const std::string& s) { return r.name < s; });
  if (it == records_.end() || it->name != k) return {};
  return it->posted;
}

void OldFilesTable::sort() {
  std::stable_sort(records_.begin(), records_.end(),
                   [](const Record& a, const Record& b) { return a.name < b.name; });
}

uint16_t OldFilesTable::find(std::string_view name, uint16_t flags) {
  const std::string k = key(name);
  auto it = std::lower_bound(records_.begin(), records_.end(), k,
                             [](const Record& r, const std::string& s) { return r.name < s; });
  if (it == records_.end() || it->name != k) return 0;
  it->flags = static_cast<uint16_t>(it->flags | flags);
  return it->flags;
}

void OldFilesTable::add_posted(std::string_view name, std::string_view key) {
  const std::string k = OldFilesTable::key(name);
  auto it = std::lower_bound(records_.begin(), records_.end(), k,
                             [](const Record& r, const std::string& s) { return r.name < s; });
  if (it != records_.end() && it->name == k && !(it->flags & OLD_ANNOUNCED)) posted_add(it->posted, key);
}

size_t OldFilesTable::add(std::string_view name, uint16_t flags) {
  Record rec{key(name), static_cast<uint16_t>(flags & 0xFF), {}};
  auto it = std::upper_bound(records_.begin(), records_.end(), rec.name,
                             [](const std::string& s, const Record& r) { return s < r.name; });
  records_.insert(it, std::move(rec));
  return records_.size();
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
  files.lines.clear();
  if (!platform::exists(path)) return {};

  report(255, "Reading \"%s\".", path.c_str());
  platform::File file;
  if (!file.open(path, platform::Access::Read, platform::Share::DenyWrite, true))
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};

  std::string line;
  bool cut = false;
  while (read_limited_line(file, line, kListLineLimit, cut)) {
    if (cut) report_event("\"%s\": Line too long - truncated!", path.c_str());
    std::optional<OldFileLine> rec = parse_oldfiles_line(line);
    if (!rec) continue;
    files.lines.push_back(*rec);
    if (matches_pattern_list(announce_always, rec->name, "ANNOUNCEALWAYS")) continue;
    table.append(rec->name, rec->flags, rec->posted);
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
