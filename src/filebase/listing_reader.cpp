#include "filebase/listing_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/descript.h"
#include "filebase/descript_import.h"
#include "log/output.h"
#include "log/paths.h"
#include "model/announced.h"
#include "model/filearea.h"
#include "platform/fs.h"

namespace pellox {

// ---- line sources -------------------------------------------------------------

bool TextLineSource::next(std::string& line) {
  // Room for MAX_LISTING_LINE characters, the line end and the terminator.
  if (!file_.gets(line, MAX_LISTING_LINE + 2)) return false;
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  } else if (line.size() > MAX_LISTING_LINE) {
    // Cut: skip the rest of the line up to its end or the end of the file.
    line.resize(MAX_LISTING_LINE);
    for (int c = file_.getc(); c != EOF && c != '\n'; c = file_.getc()) {
    }
    report_event("\"%s\": Line too long - truncated!", name_.c_str());
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A NUL ends the line's text, as it does for every string the program handles.
  size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return true;
}

namespace {

// A counted text of the file database, which also ends at a NUL.
std::string counted_text(ByteSpan rec, Field field) {
  std::string s = get_counted(rec, field);
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

}  // namespace

bool WmeLineSource::next(std::string& line) {
  uint8_t rec[wme_listing::kSize];
  if (file_.read(rec, sizeof rec) != sizeof rec) return false;
  std::string name = get_text(rec, wme_listing::kName);
  std::string text = get_text(rec, wme_listing::kText);
  if (!name.empty())
    line = name + " " + text;
  else if (!text.empty())
    line = "+" + text;
  else
    line.clear();
  return true;
}

bool Wc3xLineSource::next(std::string& line) {
  using namespace wc3x_database;
  uint8_t rec[kSize];
  for (;;) {
    if (file_.read(rec, sizeof rec) != sizeof rec) return false;
    if (get32(rec, kStatus) != 0 || get16(rec, kArea) != area_) continue;
    line = counted_text(rec, kName);
    int digits = style_.digits < 1 ? 1 : (style_.digits > 5 ? 5 : style_.digits);
    line += strfmt(" %c%0*u%c ", style_.left, digits, static_cast<unsigned>(get16(rec, kDownloads)), style_.right);
    line += counted_text(rec, kDescription);
    std::string uploader = counted_text(rec, kUploader);
    if (!uploader.empty()) line += " Uploader: " + uploader;
    return true;
  }
}

std::unique_ptr<LineSource> make_line_source(uint16_t board, platform::File& file,
                                             const std::string& listing, uint16_t area) {
  switch (board_traits(board).listing) {
    case ListingKind::Records: return std::make_unique<WmeLineSource>(file);
    case ListingKind::Database:
      return std::make_unique<Wc3xLineSource>(file, area, counter_style(board, LAYOUT_LISTING));
    case ListingKind::Text: break;
  }
  return std::make_unique<TextLineSource>(file, listing);
}

// ---- line grammar -------------------------------------------------------------

uint32_t entry_size(uint64_t bytes) {
  if (bytes >= 0xFFFFFFFFull) return 0xFFFFFFFFu;
  // A real file never carries the missing mark.
  if (bytes == MISSING_SIZE) return MISSING_SIZE - 1;
  return static_cast<uint32_t>(bytes);
}

bool is_file_line(const std::string& line) {
  if (line.empty() || line[0] == '-' || !is_name_char(line[0])) return false;
  size_t word = line.find(' ');
  if (word == std::string::npos) word = line.size();
  return word <= 12;
}

namespace {

// A name that would reach outside the area directory is no file name.
bool names_other_directory(const std::string& line) {
  size_t word = line.find(' ');
  std::string name = line.substr(0, word);
  return name.find_first_of("/\\:") != std::string::npos;
}

// Reads "d/m/y." (EUROPEAN) or "m-d-y." (AMERICAN) from a date word.
void read_board_date(const std::string& word, bool american, int& day, int& month, int& year) {
  int a = 0, b = 0, c = 0;
  std::sscanf(word.c_str(), american ? "%d-%d-%d." : "%d/%d/%d.", &a, &b, &c);
  if (american) {
    month = a;
    day = b;
  } else {
    day = a;
    month = b;
  }
  year = c;
}

}  // namespace

namespace {

// The area directory answers the look-ups when it was read, and also when it
// does not exist (nothing is in it); one that exists but cannot be listed
// leaves each name to be looked up on its own.
const platform::DirSnapshot* usable(const platform::DirSnapshot* dir) {
  if (!dir) return nullptr;
  if (dir->is_read() || dir->error() == ENOENT || dir->error() == ENOTDIR) return dir;
  return nullptr;
}

}  // namespace

ListingParser::ListingParser(AreaContext& ctx, AreaWork& work, bool maintenance,
                             const platform::DirSnapshot* area_dir)
    : ctx_(ctx), work_(work), maintenance_(maintenance), area_dir_(usable(area_dir)) {
  // The slot before the first line is a comment, so that nothing read before
  // the first entry can belong to an entry of another area.
  pending_.size = MISSING_SIZE;
  pending_.flags = COMMENT_FLAGS;
}

void ListingParser::feed(std::string line) {
  const MaintenanceSettings& m = cfg().maint;
  if (line.empty()) {
    if (m.remove_empty_lines) return;
    line.assign(1, ' ');
  }
  // The first non-blank character, at most 30 blanks skipped.
  char first = first_nonblank(line);
  if (first == m.board.header_skip && first != 0) return;

  bool continuation = first == '>' || first == '+' ||
                      (line[0] == ' ' && m.long_descr_mark == ' ' && !m.blanks_as_comment) ||
                      (first == ' ' && m.blanks_as_comment);
  if (continuation && started_) {
    append_continuation(std::move(line));
    return;
  }
  finish_entry();
  started_ = true;
  // A continuation line before the first entry stays as a comment line.
  if (!continuation && is_file_line(line) && !names_other_directory(line))
    start_file(std::move(line));
  else
    start_comment(line);
}

void ListingParser::finish() { finish_entry(); }

void ListingParser::start_comment(const std::string& line) {
  file_pending_ = false;
  pending_ = FileEntry{};
  pending_.size = MISSING_SIZE;
  pending_.flags = COMMENT_FLAGS;
  linebuff_ = line.substr(0, MAX_DESCR);
}

void ListingParser::append_continuation(std::string line) {
  trim(line);
  if (!line.empty() && (line[0] == '>' || line[0] == '+')) {
    line[0] = ' ';
    trim(line);
  }
  if (linebuff_.size() >= MAX_DESCR) return;
  const MaintenanceSettings& m = cfg().maint;
  bool reflow = m.autowrap == WRAP_SMART && !(m.keep_diz && (pending_.flags & OLD_DESCRIBED));
  linebuff_ += reflow ? ' ' : '\n';
  linebuff_ += line.substr(0, MAX_DESCR - linebuff_.size());
}

void ListingParser::start_file(std::string line) {
  const FileArea& area = ctx_.area;
  AreaCounters& counters = ctx_.counters;
  trim(line);
  size_t blank = line.find(' ');
  pending_ = FileEntry{};
  pending_.name = to_upper(line.substr(0, blank));
  pending_.flags = announced_flags(pending_.name);
  pending_.size = 0;
  // The rest of the line after the name (a view into it, ended by its NUL).
  const char* rest = blank == std::string::npos ? "" : line.c_str() + blank + 1;
  std::string_view descr = trimmed_view(rest);

  if (area.is_cdrom() && board_traits(cfg().system.bbs_type).rules.cdrom_size_date) {
    // The board lists size and date in front of the description.
    work_.table.changed = true;
    const char* p = rest;
    while (*p == ' ') ++p;
    std::string date_word;
    char* end = nullptr;
    unsigned long size = 0;
    if (*p >= '0' && *p <= '9') {
      size = std::strtoul(p, &end, 10);
      if (size > 0xFFFFFFFFul) size = 0xFFFFFFFFul;
      const char* q = end;
      while (*q == ' ') ++q;
      const char* w = q;
      while (*w && *w != ' ') ++w;
      date_word.assign(q, w);
      p = w;
    }
    pending_.size = entry_size(size);
    if (pending_.size > 0 && !date_word.empty()) {
      int day = 0, month = 0, year = 0;
      read_board_date(date_word, cfg().system.bbs_date_format == 1, day, month, year);
      if (day != 0 && month != 0 && year != 0) {
        std::tm t{};
        t.tm_sec = 1;
        t.tm_mday = day;
        t.tm_mon = month - 1;
        // Two-digit years: 80-99 are 19xx, the others 20xx.
        t.tm_year = year >= 1900 ? year - 1900 : (year < 80 ? year + 100 : year);
        t.tm_isdst = -1;
        std::time_t when = std::mktime(&t);
        if (when == static_cast<std::time_t>(-1)) t.tm_wday = 7;
        else pending_.time = when;
        pending_.tm = t;
      } else {
        pending_.size = 0;
      }
    }
    if (pending_.size > 0) {
      counters.size += pending_.size;
      ++counters.count;
    }
    if (pending_.size > 0 || date_word == "?\?/?\?/?\?") descr = trimmed_view(p);
  }

  ++counters.rated;
  if (pending_.size == 0) {
    platform::DosEntry looked_up;
    const platform::DosEntry* info = nullptr;
    if (area_dir_) {
      info = area_dir_->find(pending_.name);
    } else if (platform::stat_entry(join_path(area.path, pending_.name), looked_up, false)) {
      info = &looked_up;
    }
    if (info && !(info->attrib & platform::ATTR_DIRECTORY)) {
      pending_.size = entry_size(info->size);
      pending_.time = info->mtime;
      std::time_t t = static_cast<std::time_t>(info->mtime);
      localtime_r(&t, &pending_.tm);
      counters.size += pending_.size;
      ++counters.count;
    } else {
      pending_.size = MISSING_SIZE;
    }
  }
  linebuff_.assign(descr.substr(0, MAX_DESCR));
  file_pending_ = true;
}

void ListingParser::finish_entry() {
  // A file line always makes an entry, also without a description, so that a
  // rewrite of the listing never drops a listed file.
  if (linebuff_.empty() && !file_pending_) return;
  FileTable& table = work_.table;
  const FileArea& area = ctx_.area;
  if (!pending_.is_comment()) {
    bool present = complete_listed_description(ctx_, work_, pending_, linebuff_);
    if (!present && maintenance_)
      notify_note("File \"%s\" in area no.%u: Description missing.", to_lower(pending_.name).c_str(),
                  area.number);
    if (present && maintenance_ && work_.descriptions.fill && !pending_.is_missing())
      append_description(work_.descriptions, pending_.name, linebuff_);
  }
  pending_.filedescr = std::move(linebuff_);
  table.entries.push_back(std::move(pending_));
  ctx_.counters.lines = static_cast<uint32_t>(table.entries.size());
  linebuff_.clear();
  file_pending_ = false;
  pending_ = FileEntry{};
  pending_.size = MISSING_SIZE;
  pending_.flags = COMMENT_FLAGS;
}

}  // namespace pellox
