#include "filebase/descript.h"

#include <cerrno>

#include "base/text.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "filebase/pattern.h"
#include "log/output.h"
#include "log/paths.h"
#include "model/filearea.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

// ---- DescriptionFile ---------------------------------------------------------------

DescriptionFile::Line DescriptionFile::make_line(std::string raw, bool comment_list, bool& cut) {
  Line line;
  line.raw = std::move(raw);
  std::string_view content(line.raw);
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  // What a C string would hold: a NUL byte ends it.
  content = content.substr(0, content.find('\0'));
  cut = content.size() > DESCR_LINE_LIMIT;
  if (cut) content = content.substr(0, DESCR_LINE_LIMIT);
  if (comment_list) content = content.substr(0, content.find(';'));

  size_t start = 0;
  while (start < content.size() && is_space(content[start])) ++start;
  size_t end = content.size();
  while (end > start && is_space(content[end - 1])) --end;
  if (start == end) return line;

  size_t rest = end;
  if (content[start] == '"' && content.find('"', start + 1) < end) {
    // A long name in quotes, as 4DOS and Windows write it.
    size_t close = content.find('"', start + 1);
    line.name = std::string(content.substr(start + 1, close - start - 1));
    line.name_pos = start;
    line.name_len = close + 1 - start;
    rest = close + 1;
  } else {
    size_t blank = content.find(' ', start);
    if (blank == std::string_view::npos || blank > end) blank = end;
    line.name = std::string(content.substr(start, blank - start));
    line.name_pos = start;
    line.name_len = blank - start;
    rest = blank;
  }
  // The text goes into the listing: no control byte comes with it.
  if (rest < end) line.text = trimmed(without_control_bytes(content.substr(rest, end - rest), false));
  return line;
}

void DescriptionFile::parse(std::string raw, bool comment_list) {
  lines_.clear();
  tail_.clear();
  cut_lines_ = 0;
  comment_list_ = comment_list;
  // A Ctrl-Z ends the file only in the run of line ends and Ctrl-Z bytes that closes it.
  size_t closing = raw.size();
  while (closing > 0 && (raw[closing - 1] == '\r' || raw[closing - 1] == '\n' || raw[closing - 1] == '\x1a')) --closing;
  size_t end = raw.find('\x1a', closing);
  if (end == std::string::npos) end = raw.size();
  tail_ = raw.substr(end);
  size_t pos = 0;
  while (pos < end) {
    size_t nl = raw.find('\n', pos);
    size_t stop = (nl == std::string::npos || nl >= end) ? end : nl + 1;
    bool cut = false;
    lines_.push_back(make_line(raw.substr(pos, stop - pos), comment_list, cut));
    if (cut) ++cut_lines_;
    pos = stop;
  }
  reindex();
}

void DescriptionFile::index_line(size_t i) {
  const Line& line = lines_[i];
  if (line.name.empty()) return;
  std::string key = to_upper(line.name);
  names_.insert(key);
  if (line.text.empty()) return;
  if (is_pattern(line.name))
    patterns_.push_back(i);
  else
    described_.emplace(std::move(key), i);  // the first line of a name wins
}

void DescriptionFile::reindex() {
  described_.clear();
  patterns_.clear();
  names_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) index_line(i);
}

std::optional<std::string> DescriptionFile::find(std::string_view file_name, bool patterns,
                                                 std::string_view origin) const {
  if (file_name.empty()) return std::nullopt;
  size_t best = lines_.size();
  auto hit = described_.find(to_upper(file_name));
  if (hit != described_.end()) best = hit->second;
  // Only the pattern lines before the plain hit can come first.
  if (patterns)
    for (size_t p : patterns_) {
      if (p >= best) break;
      if (match_nocase(lines_[p].name, file_name, origin)) return lines_[p].text;
    }
  if (best < lines_.size()) return lines_[best].text;
  return std::nullopt;
}

bool DescriptionFile::has(std::string_view file_name) const { return names_.count(to_upper(file_name)) > 0; }

bool DescriptionFile::append(std::string_view file_name, std::string_view text) {
  if (file_name.empty() || has(file_name)) return false;
  if (!lines_.empty()) {
    std::string& last = lines_.back().raw;
    if (last.empty() || last.back() != '\n') last += last.size() && last.back() == '\r' ? "\n" : "\r\n";
  }
  Line line;
  line.name = to_lower(file_name);
  line.name_len = line.name.size();
  line.text = std::string(text);
  line.raw = line.name + " " + line.text + "\r\n";
  lines_.push_back(std::move(line));
  index_line(lines_.size() - 1);
  return true;
}

size_t DescriptionFile::remove(std::string_view file_name) {
  const std::string key = to_upper(file_name);
  size_t before = lines_.size();
  std::erase_if(lines_, [&](const Line& l) { return !l.name.empty() && to_upper(l.name) == key; });
  size_t dropped = before - lines_.size();
  if (dropped) reindex();
  return dropped;
}

bool DescriptionFile::rename(std::string_view old_name, std::string_view new_name) {
  const std::string key = to_upper(old_name);
  size_t first = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i)
    if (!lines_[i].name.empty() && to_upper(lines_[i].name) == key) {
      first = i;
      break;
    }
  if (first == lines_.size()) return false;
  Line& line = lines_[first];
  // The new name follows the case of the old one: lower case stays lower case.
  bool lower = line.name == to_lower(line.name) && line.name != to_upper(line.name);
  std::string name = lower ? to_lower(new_name) : to_upper(new_name);
  line.raw = line.raw.substr(0, line.name_pos) + name + line.raw.substr(line.name_pos + line.name_len);
  line.name = name;
  line.name_len = name.size();
  for (size_t i = lines_.size(); i-- > first + 1;)
    if (!lines_[i].name.empty() && to_upper(lines_[i].name) == key) lines_.erase(lines_.begin() + static_cast<long>(i));
  reindex();
  return true;
}

std::string DescriptionFile::bytes() const {
  std::string out;
  for (const Line& l : lines_) out += l.raw;
  return out + tail_;
}

// ---- helpers -------------------------------------------------------------------------

std::string descript_line_text(std::string_view descr) {
  std::string text(descr.substr(0, descr.find('\n')));
  trim(text);
  long value = 0;
  if (parse_dl_counter(text, counter_style(cfg().system.bbs_type, LAYOUT_LISTING), value)) {
    text.erase(0, text.find(cfg().maint.right_bracket, 1) + 1);
    trim(text);
  }
  if (text.size() > DESCR_WRITE_LIMIT) text.resize(DESCR_WRITE_LIMIT);
  trim_right(text);
  return text;
}

bool is_missing_description(std::string_view descr) {
  const std::string_view missing = trimmed_view(cfg().maint.missing_descr);
  return !missing.empty() && equal_nocase(trimmed_view(descr), missing);
}

// ---- the area's descript.ion and the comment list ----------------------------------------

namespace {

using Change = Descriptions::Change;
using DescriptState = Descriptions::Ion;

void report_cut_lines(const DescriptionFile& file, const char* name) {
  for (size_t i = 0; i < file.cut_lines(); ++i) report_event("\"%s\": Line too long - truncated!", name);
}

// Reads descript.ion whole; false with errno set.
bool read_descript(const std::string& path, DescriptionFile& file, platform::DosEntry& stamp,
                   DescriptionStats& stats) {
  platform::File in;
  if (!in.open(path, platform::Access::Read, platform::Share::None, false)) return false;
  (void)platform::stat_entry(path, stamp);  // without a stamp the file counts as changed, which only re-reads it
  std::string raw = in.read_all();
  (void)in.close();  // read only here: closing loses nothing
  ++stats.reads;
  file.parse(std::move(raw), false);
  report_cut_lines(file, "descript.ion");
  return true;
}

// Applies one change; true when the file changed.
bool apply(DescriptionFile& file, const Change& c) {
  switch (c.kind) {
    case Change::Append: return file.append(c.name, c.text);
    case Change::Remove: return file.remove(c.name) > 0;
    case Change::Rename:
      return file.rename(c.name, c.new_name) || (!c.text.empty() && file.append(c.new_name, c.text));
  }
  return false;
}

// Writes the changed copy back in one atomic rewrite. When another program
// changed the file since it was read, it is read again and this run's changes
// are applied to what is there, so that nothing the other wrote is lost.
void write_back(DescriptState& st, DescriptionStats& stats) {
  if (st.changes.empty()) return;
  platform::DosEntry now;
  if (platform::stat_entry(st.path, now) && (now.size != st.stamp.size || now.mtime != st.stamp.mtime)) {
    DescriptionFile fresh;
    platform::DosEntry stamp;
    if (read_descript(st.path, fresh, stamp, stats)) {
      for (const Change& c : st.changes) apply(fresh, c);
      st.file = std::move(fresh);
    }
  }
  platform::AtomicFile out;
  bool ok = out.open(st.path, false) && out.write(st.file.bytes()) && out.commit();
  if (!ok) {
    int err = errno;
    st.write_failed = true;
    report(0, "Can't write \"%s\"! Error no.%i: %s", st.path.c_str(), err, platform::errno_text(err).c_str());
  } else {
    ++stats.writes;
    // the attribute is cosmetic; the descriptions are written
    (void)platform::set_attrib(st.path, platform::ATTR_HIDDEN);
    (void)platform::stat_entry(st.path, st.stamp);  // without a stamp the file counts as changed, which only re-reads it
  }
  st.changes.clear();
}

void record(DescriptState& st, Change change) {
  if (apply(st.file, change)) st.changes.push_back(std::move(change));
}

// Loads the comment list named by the configuration once per run (again only
// when the name changes). A list that cannot be read is a fault.
FileFault prepare_comment_list(Descriptions::Comments& list) {
  const std::string& name = cfg().lists.comment_lst;
  if (name == list.name) return {};
  list = Descriptions::Comments{};
  list.name = name;
  if (name.empty()) return {};
  platform::File in;
  if (!in.open(name, platform::Access::Read, platform::Share::DenyWrite, false)) {
    int err = errno;
    if (err == ENOENT) return {};  // not there: the comment list is off, as when start-up finds none
    // Read again by the next area that asks for it.
    list.name.clear();
    return {"Can't open \"%s\"! Error no.%i: %s", name, err};
  }
  list.file.parse(in.read_all(), true);
  (void)in.close();  // read only here: closing loses nothing
  list.path = name;
  report_cut_lines(list.file, name_part(name).c_str());
  return {};
}

// Creates an empty, hidden descript.ion; false with errno set.
bool create_descript(const std::string& path) {
  platform::File created;
  if (!created.open(path, platform::Access::Create, platform::Share::Exclusive, false)) return false;
  if (!created.close()) return false;
  (void)platform::set_attrib(path, platform::ATTR_HIDDEN);  // the attribute is cosmetic; the descriptions are written
  return true;
}

}  // namespace

FileFault open_area_descriptions(const AreaContext& ctx, Descriptions& d) {
  DescriptState& st = d.ion;
  if (st.loaded) close_area_descriptions(d);
  st = DescriptState{};
  d.open = d.fill = false;
  const FileArea& area = ctx.area;
  const uint16_t pass = ctx.walk.pass;
  const MaintenanceSettings& m = cfg().maint;

  if (pass != WALK_LIST && (m.use_4dos_descr || m.update_4dos_descr != UPDATE4DOS_NO || m.remove_4dos_descr) &&
      !area.path.empty()) {
    const std::string path = join_path(area.path, "descript.ion");
    const bool in_area_dir = area.listing.compare(0, area.path.size(), area.path) == 0;
    if (platform::is_file(path)) {
      if (read_descript(path, st.file, st.stamp, d.stats)) {
        uint8_t attrib = 0;
        (void)platform::get_attrib(path, attrib);  // attributes that cannot be read stay 0
        st.path = path;
        st.loaded = true;
        st.writable = !area.is_cdrom() && !(attrib & platform::ATTR_READONLY);
        d.open = true;
        d.fill = st.writable && m.update_4dos_descr == UPDATE4DOS_ALL && in_area_dir;
      } else {
        // Unreadable: the area goes on without it (its files stay in the announced files list).
        int err = errno;
        report(0, "Can't open \"%s\"! Error no.%i: %s", path.c_str(), err, platform::errno_text(err).c_str());
        report_event("No \"descript.ion\" found in area no.%u.", area.number);
        beep(2000, 30);
      }
    } else if (in_area_dir) {
      if (m.update_4dos_descr == UPDATE4DOS_NO) {
        if (m.use_4dos_descr || m.remove_4dos_descr) report_event("No \"descript.ion\" found in area no.%u.", area.number);
      } else if (!area.is_cdrom()) {
        if (create_descript(path)) {
          report_event("Created \"descript.ion\" for area no.%u.", area.number);
          notify_note("Created \"descript.ion\" for area no.%u.", area.number);
          // without a stamp the file counts as changed, which only re-reads it
          (void)platform::stat_entry(path, st.stamp);
          st.path = path;
          st.loaded = true;
          st.writable = true;
          d.open = true;
          d.fill = true;
        } else {
          // A read-only area: no descript.ion there, but the area is kept.
          int err = errno;
          report(0, "Can't write \"%s\"! Error no.%i: %s", path.c_str(), err, platform::errno_text(err).c_str());
        }
      }
    }
  }
  return prepare_comment_list(d.comments);
}

bool find_description(Descriptions& d, FileTable& table, DescrSource source, std::string_view file_name,
                      std::string& text) {
  const DescriptionFile* file = nullptr;
  std::string source_name;
  if (source == DescrSource::DescriptIon) {
    if (!d.open) return false;
    file = &d.ion.file;
    source_name = name_part(d.ion.path);
  } else {
    if (d.comments.path.empty()) return false;
    file = &d.comments.file;
    source_name = name_part(d.comments.path);
  }
  std::optional<std::string> found = file->find(file_name, true, to_lower(source_name));
  if (!found) return false;
  text += *found;
  std::string lower = to_lower(file_name);
  report(1, "Description (\"%s\") added to \"%s\": %.120s", source_name.c_str(), lower.c_str(), text.c_str());
  notify_note("Description (\"%s\") added to \"%s\": %.120s", source_name.c_str(), lower.c_str(), text.c_str());
  if (cfg().maint.update_4dos_descr != UPDATE4DOS_NO) append_description(d, file_name, text);
  table.changed = true;
  return true;
}

void append_description(Descriptions& d, std::string_view name, std::string_view descr) {
  DescriptState& st = d.ion;
  if (!st.loaded || !st.writable || cfg().maint.update_4dos_descr == UPDATE4DOS_NO) return;
  if (is_missing_description(descr) || st.file.has(name)) return;
  std::string text = descript_line_text(descr);
  if (text.empty()) return;
  record(st, Change{Change::Append, std::string(name), {}, std::move(text)});
}

void remove_description(Descriptions& d, std::string_view name) {
  DescriptState& st = d.ion;
  if (!st.loaded || !st.writable || !cfg().maint.remove_4dos_descr) return;
  if (!st.file.has(name)) return;
  record(st, Change{Change::Remove, std::string(name), {}, {}});
}

void rename_description(Descriptions& d, std::string_view old_name, std::string_view new_name,
                        std::string_view descr) {
  DescriptState& st = d.ion;
  if (st.path.empty() || !st.writable || cfg().maint.update_4dos_descr == UPDATE4DOS_NO) return;
  std::string text = is_missing_description(descr) ? std::string() : descript_line_text(descr);
  Change change{Change::Rename, std::string(old_name), std::string(new_name), std::move(text)};
  if (st.loaded) {
    record(st, std::move(change));
    return;
  }
  // After the area was closed (repacking comes later in the walk): read, change, write.
  if (!platform::is_file(st.path)) return;
  if (!read_descript(st.path, st.file, st.stamp, d.stats)) {
    int err = errno;
    report(0, "Can't open \"%s\"! Error no.%i: %s", st.path.c_str(), err, platform::errno_text(err).c_str());
    return;
  }
  record(st, std::move(change));
  write_back(st, d.stats);
  st.file = DescriptionFile{};
}

std::vector<std::string> unwritten_appends(const Descriptions& d) {
  std::vector<std::string> names;
  for (const Change& c : d.ion.changes)
    if (c.kind == Change::Append) names.push_back(to_upper(c.name));
  return names;
}

void close_area_descriptions(Descriptions& d, bool write) {
  DescriptState& st = d.ion;
  if (st.loaded) {
    if (write) {
      write_back(st, d.stats);
    } else if (!st.changes.empty()) {
      st.changes.clear();
      st.write_failed = true;
    }
    st.loaded = false;
    st.file = DescriptionFile{};
  }
  d.open = d.fill = false;
}

}  // namespace pellox
