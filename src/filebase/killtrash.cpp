/*
 * Removes files from an area, by deleting them (kill) or by moving them into TRASHPATH (trash), by
 * age, download count, a per-pattern count limit and the KILLALL, NOKILL, TRASHALL and NOTRASH
 * lists. killtrash_dldatetime drives it: it loads the lists through load_killtrash_lists, walks
 * the table asking rule_fires for trash and then for kill, and runs apply_count_rule on the
 * CountRecords that search_lstfile gathered during the walk. kill_file and trash_file each record
 * the move in the run's journal before touching the disk, finish it only when all is done, and
 * then drop the entry along with its descript.ion lines. Trashing also appends an entry to
 * files.bbs in the trash directory; drop_cut_trash_report and trash_report_holds inspect that file
 * for entries a run ending early left behind.
 */
#include "filebase/killtrash.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>

#include "base/text.h"
#include "config/parsers.h"
#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/descript.h"
#include "filebase/moves.h"
#include "filebase/pattern.h"
#include "log/command.h"
#include "log/output.h"
#include "log/paths.h"
#include "log/summary.h"
#include "model/dates.h"
#include "model/filearea.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The module named in the internal-error messages that kill_file and trash_file pass to fail_at.
constexpr const char* kModule = "source\\getfiles";
constexpr size_t kMaxListLine = 254;  // longer list lines are cut without a message

// A limit as the list gives it: the standard integer conversion, kept to 0..65535.
unsigned limit_value(std::string_view text) {
  // Negative values become 0 and large ones are capped: "-3" gives 0 and "70000" gives 65535.
  int v = decimal_value(text);
  return v < 0 ? 0u : static_cast<unsigned>(std::min(v, 65535));
}

// Reads one line of a list file, cut to kMaxListLine characters (the rest of
// the line is skipped). false at the end of the file.
bool read_list_line(platform::File& file, std::string& line) {
  line.clear();
  std::string chunk;
  bool any = false;
  // A chunk without a line end means the line goes on, so the loop keeps reading and keeps only
  // the first kMaxListLine characters; a last line without a line end still counts as a line.
  while (file.gets(chunk, 256)) {
    any = true;
    bool ends = !chunk.empty() && chunk.back() == '\n';
    if (ends) chunk.pop_back();
    if (line.size() < kMaxListLine) line += chunk.substr(0, kMaxListLine - line.size());
    if (ends) break;
  }
  // Only false when not even one chunk could be read, so an empty file yields no lines.
  return any;
}

// Replaces list with the file's rules; an empty path leaves the list empty with no path, which is
// how a list that is off looks. reads counts only files actually opened, and lines that
// parse_list_line rejects (empty or comment only) are skipped.
FileFault read_rule_list(const std::string& path, RuleList& list, unsigned& reads) {
  list = RuleList{};
  if (path.empty()) return {};
  platform::File file;
  if (!file.open(path, platform::Access::Read, platform::Share::DenyWrite, true))
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  ++reads;
  list.path = path;
  std::string line;
  while (read_list_line(file, line)) {
    ListRule rule;
    if (parse_list_line(line, rule)) list.rules.push_back(std::move(rule));
  }
  return {};
}

// The origin named in messages about a faulty pattern of a list: its file name.
std::string list_origin(const RuleList& list) { return to_upper(name_part(list.path)); }

// The index of the entry named exactly name, or npos.
size_t find_entry(const std::vector<FileEntry>& entries, const std::string& name) {
  // The comparison is exact and case-sensitive and skips comment lines; apply_count_rule needs it
  // because earlier removals shift the indices.
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].is_comment() && entries[i].name == name) return i;
  return std::string::npos;
}

// Takes an entry out of the table after its file was killed or trashed.
void drop_entry(AreaContext& ctx, AreaWork& work, size_t index) {
  FileTable& table = work.table;
  const FileEntry& e = table.entries[index];
  // The descript.ion lines go first, while e still refers to the entry that is about to be erased.
  if (work.descriptions.open && cfg().maint.remove_4dos_descr) remove_description(work.descriptions, e.name);
  table.entries.erase(table.entries.begin() + static_cast<long>(index));
  // The area's line counter follows the table, and changed makes the listing get written back.
  ctx.counters.lines = static_cast<uint32_t>(table.entries.size());
  table.changed = true;
}

void log_removal(const FileArea& area, const char* verb, const std::string& lower, const std::string& reason) {
  // Each of the two lines goes to both the event report and the notification text.
  report_event("%s \"%s\". (Area: \"%s\")", verb, lower.c_str(), area.name.c_str());
  notify_note("%s \"%s\". (Area: \"%s\")", verb, lower.c_str(), area.name.c_str());
  report_event("Reason: %s.", reason.c_str());
  notify_note("Reason: %s.", reason.c_str());
}

void log_gone(const FileArea& area, const std::string& lower) {
  report(1, "\"%s\" is no longer in area no.%u; left for the next run.", lower.c_str(), area.number);
}

// A name for the file in the trash directory that no file there has yet:
// the name itself, else its base cut to make room for "~N" (FOO~1.ZIP).
std::optional<std::string> free_trash_name(const std::string& dir, const std::string& name) {
  // The name is tried as it is first. The base is everything before the first dot, so "a.tar.gz"
  // keeps ".tar.gz" as its extension. Example: with foo.zip taken the candidate is foo~1.zip; for
  // longname.zip it is longna~1.zip, and from ~10 on the base is cut to five characters.
  if (!platform::exists(join_path(dir, name))) return name;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (unsigned n = 1; n <= 9999; ++n) {
    std::string tag = strfmt("~%u", n);
    std::string candidate = base.substr(0, 8 - tag.size()) + tag + ext;
    if (!platform::exists(join_path(dir, candidate))) return candidate;
  }
  // All 9999 tagged names are taken; trash_file then reports EEXIST and leaves the file where it
  // is.
  return std::nullopt;
}

// Whether the area's directory can be seen at all: it exists, and it holds
// a listed file or at least something (an unmounted disk leaves an empty
// mount point, where every listed file would look missing).
bool area_dir_reachable(const FileArea& area, const std::vector<FileEntry>& entries) {
  if (!platform::is_dir(area.path)) return false;
  // A listed file that is present proves the directory can be read, so the directory is only
  // listed when every listed file is missing.
  for (const FileEntry& e : entries)
    if (!e.is_comment() && !e.is_missing()) return true;
  std::vector<platform::DosEntry> all;
  return platform::list_all(area.path, all) && !all.empty();
}

// Whether the kind's no-list protects the file; logs the SKIPPED line.
bool protected_by(KillKind kind, const FileEntry& entry, const RuleList& no_list) {
  unsigned days = 0, dlds = 0;
  // Any matching line of the no-list protects the file, whatever days or downloads it gives.
  if (!no_list.on() || search_lstfile(no_list, entry, days, dlds, nullptr) == 0) return false;
  const char* k = kind_name(kind);
  // With kind Trash this logs, for example, "SKIPPED TRASHING "x.zip": Found in NOTRASH.LST.".
  report(1, "SKIPPED %sING \"%s\": Found in NO%s.LST.", k, to_lower(entry.name).c_str(), k);
  return true;
}

// The count rule of one kind: per pattern, the newest `limit` files stay.
FileFault apply_count_rule(AreaContext& ctx, AreaWork& work, KillKind kind, std::vector<CountRecord>& records,
                           const RuleList& no_list) {
  // A name listed twice is counted once, by its first entry.
  std::unordered_set<std::string> seen;
  // Keeps the first record of each name and erases the later ones.
  std::erase_if(records, [&](const CountRecord& r) { return !seen.insert(r.name).second; });
  std::stable_sort(records.begin(), records.end(),
                   [](const CountRecord& a, const CountRecord& b) { return a.date > b.date; });
  // Both sorts are stable, so the result is grouped by pattern, newest first within each group,
  // and equal dates keep their entry order.
  std::stable_sort(records.begin(), records.end(),
                   [](const CountRecord& a, const CountRecord& b) { return a.pattern < b.pattern; });
  std::vector<FileEntry>& entries = work.table.entries;
  size_t in_run = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    check_break();
    // in_run is the record's place within its pattern group, counted from 0 for the newest file.
    // Example: limit 2 and dates 5, 3, 1 give places 0, 1, 2, so only the file dated 1 goes.
    in_run = (r > 0 && records[r].pattern == records[r - 1].pattern) ? in_run + 1 : 0;
    const CountRecord& rec = records[r];
    if (in_run < rec.limit) continue;
    // A file removed earlier in this run counts toward the limit but is gone.
    size_t index = find_entry(entries, rec.name);
    if (index == std::string::npos) continue;
    if (protected_by(kind, entries[index], no_list)) continue;
    // The reason shows the limit itself, although the file is removed because more files than the
    // limit matched.
    std::string reason = strfmt("Found more than maxcount=%i files.", static_cast<int>(rec.limit));
    const std::string rule = strfmt("%sALL.LST", kind_name(kind));
    if (kind == KillKind::Trash) {
      FileFault fault;
      trash_file(ctx, work, index, reason, fault, rule);
      // A failed trash report ends the count pass for this kind; a kill that fails only leaves its
      // file listed.
      if (fault.failed()) return fault;
    } else {
      kill_file(ctx, work, index, reason, rule);
    }
  }
  return {};
}

}  // namespace

// Also forms list names such as "TRASHALL.LST" and "NOKILL.LST" in messages and rule names.
const char* kind_name(KillKind kind) { return kind == KillKind::Trash ? "TRASH" : "KILL"; }

namespace {

// The lines of a report entry that name the file, without the date line.
std::string trash_report_tail(const std::string& area_name, const std::string& trash_name, const std::string& reason,
                              const std::string& description) {
  std::string descr = description;
  // A description of several lines is written as one: its further lines
  // would otherwise start entries of their own.
  for (char& c : descr)
    if (c == '\n' || c == '\r') c = ' ';
  // The entry reads: " from Area: "name"", "- Reason: ...", "-", the trash name padded to 13
  // columns with the description, "-". trash_report_holds and drop_cut_trash_report rebuild this
  // same text to recognise an entry.
  return strfmt(" from Area: \"%s\"\n- Reason: %s\n-\n%-13s %s\n-\n", area_name.c_str(), reason.c_str(),
                trash_name.c_str(), descr.c_str());
}

}  // namespace

FileFault write_trash_report(const std::string& trash_dir, const std::string& area_name,
                             const std::string& trash_name, const std::string& description,
                             const std::string& reason) {
  std::string path = join_path(trash_dir, "files.bbs");
  std::time_t now = std::time(nullptr);
  std::tm today{};
  // The date line uses the local time of the write.
  localtime_r(&now, &today);
  std::string text = strfmt("- Trashed %s/%s", format_date(today).c_str(),
                            time_text(cfg().system.time_format.c_str(), 41).c_str()) +
                     trash_report_tail(area_name, trash_name, reason, description);
  platform::File report_file;
  // Opened for appending, so earlier entries are never rewritten here.
  if (!report_file.open(path, platform::Access::Append, platform::Share::DenyWrite, true))
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  // An entry cut short by a run that ended early is closed first, so that
  // this one starts a line of its own.
  int64_t size = report_file.size();
  // The last byte is read through a second handle. If that read fails, last stays '\n' and no
  // newline is added.
  if (size > 0) {
    char last = '\n';
    platform::File in;
    if (in.open(path, platform::Access::Read, platform::Share::None, false) && in.seek(size - 1) &&
        in.read(&last, 1) == 1 && last != '\n')
      text.insert(0, "\n");
  }
  if (!report_file.write(text) || !report_file.flush()) {
    // What landed of the entry is taken back: the next run writes it whole.
    int err = errno;
    // The file goes back to its size before the write; size is checked so that a negative result
    // from size() is never passed to truncate.
    if (size >= 0) (void)report_file.truncate(size);  // a failure leaves a cut entry, which the next one closes
    (void)report_file.close();         // the write failed already; that is the error reported
    // err was saved before truncate and close, which could change errno.
    return {"Can't open \"%s\"! Error no.%i: %s", path, err};
  }
  if (!report_file.close()) return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  return {};
}

FileFault drop_cut_trash_report(const std::string& trash_dir, const std::string& area_name,
                                const std::string& trash_name, const std::string& description,
                                const std::string& reason) {
  const std::string path = join_path(trash_dir, "files.bbs");
  std::string raw;
  {
    platform::File in;
    // A files.bbs that is missing or cannot be opened holds no cut entry, so there is nothing to
    // do and no fault.
    if (!in.open(path, platform::Access::Read, platform::Share::None, false)) return {};
    raw = in.read_all();
  }
  // A file that ends with a line end was not cut in the middle of an entry.
  if (raw.empty() || raw.back() == '\n') return {};
  const size_t start = raw.rfind("- Trashed ");
  // The last "- Trashed " counts only where it starts a line; otherwise the tail is not an entry
  // this code can recognise, and the file is left as it is.
  if (start == std::string::npos || (start > 0 && raw[start - 1] != '\n')) return {};
  std::string cut = raw.substr(start);
  std::erase(cut, '\r');
  // Cut inside its date line, or further on where it is the entry's own text.
  const size_t from = cut.find(" from Area: ");
  // A cut entry without a line end stops inside its date line and is dropped whatever file it was
  // about. One that goes further is dropped only when its text from " from Area: " on is a prefix
  // of the entry this file, area, reason and description would get.
  if (cut.find('\n') != std::string::npos &&
      (from == std::string::npos || !trash_report_tail(area_name, trash_name, reason, description)
                                         .starts_with(std::string_view(cut).substr(from))))
    return {};
  platform::AtomicFile out;
  // The rewrite keeps everything before the cut entry and replaces the file in one step; on any
  // failure abort leaves the old file in place.
  if (!out.open(path, false) || !out.write(std::string_view(raw).substr(0, start)) || !out.commit()) {
    int err = errno;
    out.abort();
    return {"Can't write \"%s\"! Error no.%i: %s", path, err};
  }
  report(1, "Removed the entry of \"%s\" from \"%s\" that a run ending early had cut short.", trash_name.c_str(),
         path.c_str());
  return {};
}

bool trash_report_holds(const std::string& trash_dir, const std::string& area_name, const std::string& trash_name,
                        const std::string& reason) {
  platform::File in;
  if (!in.open(join_path(trash_dir, "files.bbs"), platform::Access::Read, platform::Share::None, false)) return false;
  std::string text = in.read_all();
  // CRs are dropped because trash_report_tail builds its text with plain LF line ends.
  std::erase(text, '\r');
  std::string tail = trash_report_tail(area_name, trash_name, reason, "");
  // Cutting "\n-\n" leaves the text up to the padded name and its blank. An entry therefore counts
  // when its area, reason and name match, whatever description follows.
  tail.resize(tail.size() - 3);  // up to the name and its blank; the description may be cut
  return text.find(tail) != std::string::npos;
}

bool parse_list_line(std::string_view line, ListRule& rule) {
  // A line rejected with false leaves rule in its default state.
  rule = ListRule{};
  // Text from ";" on is a comment. The rest is upper-cased, so keywords and patterns ignore case.
  std::string text(line.substr(0, line.find(';')));
  trim(text);
  text = to_upper(text);
  if (text.empty()) return false;
  size_t start = 0;
  bool first = true;
  // Using <= means a trailing comma still yields an empty last part. Example: "*.ZIP, DAYS 30,
  // DLDS 5" gives pattern *.ZIP, days 30, dlds 5.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string part = trimmed(std::string_view(text).substr(start, comma - start));
    start = comma + 1;
    if (first) {
      rule.pattern = part;
      first = false;
      continue;
    }
    if (part.find("DAYS ") != std::string::npos) rule.days = limit_value(std::string_view(part).substr(5));
    if (part.find("DLDS ") != std::string::npos) rule.dlds = limit_value(std::string_view(part).substr(5));
    if (part.find("MAXCOUNT ") != std::string::npos) rule.maxcount = limit_value(std::string_view(part).substr(9));
  }
  // A faulty rule is kept; search_lstfile reports it once and it never matches.
  rule.faulty = pattern_check(rule.pattern) != PatternCheck::Valid;
  // A line whose first part is empty, such as ", DAYS 5", is rejected.
  return !rule.pattern.empty();
}

FileFault load_killtrash_lists(KillTrashState& st) {
  const ListFileNames& names = cfg().lists;
  // The lists are read again only when one of the four configured names differs from the names
  // they were loaded for.
  if (st.loaded && names.killall_lst == st.names.killall_lst && names.nokill_lst == st.names.nokill_lst &&
      names.trashall_lst == st.names.trashall_lst && names.notrash_lst == st.names.notrash_lst)
    return {};
  // loaded stays false until all four lists are read, so a failed load is tried again on the next
  // call, and lists read before the failure are replaced then.
  st.loaded = false;
  for (auto [path, list] : {std::pair{&names.killall_lst, &st.lists.killall}, {&names.nokill_lst, &st.lists.nokill},
                            {&names.trashall_lst, &st.lists.trashall}, {&names.notrash_lst, &st.lists.notrash}}) {
    FileFault fault = read_rule_list(*path, *list, st.reads);
    if (fault.failed()) return fault;
  }
  st.names = names;
  st.loaded = true;
  return {};
}

int search_lstfile(const RuleList& list, const FileEntry& entry, unsigned& days, unsigned& dlds,
                   std::vector<CountRecord>* counts) {
  // days and dlds are zeroed first so that they come back as 0 when no line matches.
  days = dlds = 0;
  std::string name = to_upper(entry.name);
  // The first rule that matches decides, and later rules are never consulted.
  for (const ListRule& rule : list.rules) {
    // A faulty pattern is reported once, with the list's name; it never matches.
    std::string origin;
    // The origin is set only on a faulty rule's first use, so that the fault is reported once.
    if (rule.faulty && !rule.reported) {
      origin = list_origin(list);
      rule.reported = true;
    }
    if (!match_diag(rule.pattern, name, origin)) continue;
    days = rule.days;
    dlds = rule.dlds;
    // Only a rule with a MAXCOUNT adds a record, and only when the caller asks for records.
    if (rule.maxcount > 0 && counts) counts->push_back({entry.name, rule.pattern, entry.time, rule.maxcount});
    // The result is 0 for no match, 2 for a matching rule that has_limit() approves, and 1 for any
    // other matching rule.
    return rule.has_limit() ? 2 : 1;
  }
  return 0;
}

// Counts calendar days in local time, not 24-hour periods: a file from 23:59 is 1 day old at 00:01
// the next day. A file time at or after now gives 0.
uint32_t local_age_days(int64_t file_time, int64_t now) {
  if (file_time >= now) return 0;
  auto day_number = [](int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&tt, &local);
    // Days since 1970-01-01 of the local calendar date (proleptic Gregorian).
    int64_t y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
    // The year is taken to start in March, which puts the leap day at its end. Check: 1970-01-01
    // gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  int64_t days = day_number(now) - day_number(file_time);
  return days <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(days, UINT32_MAX));
}

unsigned entry_downloads(const FileEntry& entry) {
  long value = 0;
  // The count is read from the description's download counter; no counter, or a negative one,
  // counts as 0 downloads.
  if (!parse_dl_counter(entry.filedescr, counter_style(cfg().system.bbs_type, LAYOUT_LISTING), value) || value < 0)
    return 0;
  return static_cast<unsigned>(std::min<long>(value, 65535));
}

bool rule_fires(KillKind kind, const FileEntry& entry, uint32_t age, unsigned downloads, unsigned conf_days,
                unsigned conf_dlds, const RuleList& all_list, const RuleList& no_list,
                std::vector<CountRecord>& counts, std::string& reason, std::string* rule) {
  unsigned days = conf_days, dlds = conf_dlds;
  const char* suffix = "";
  bool applies = false;
  int found = 0;
  if (all_list.on()) {
    unsigned line_days = 0, line_dlds = 0;
    // The all-list is searched before anything else, so its MAXCOUNT records are collected
    // whatever the rest of the function decides.
    found = search_lstfile(all_list, entry, line_days, line_dlds, &counts);
    // A matching line with no limits removes the file outright.
    if (found == 1) {
      reason = strfmt("File found in %sALL.LST.", kind_name(kind));
      if (rule) *rule = strfmt("%sALL.LST", kind_name(kind));
      applies = true;
    } else if (found == 2 && (line_days || line_dlds)) {
      if (line_days) days = line_days;
      if (line_dlds) dlds = line_dlds;
      suffix = " (Found in list)";
    }
  }
  if (!applies) {
    // rule is set even when nothing fires.
    if (rule) *rule = *suffix ? strfmt("%sALL.LST", kind_name(kind)) : strfmt("%sFILE", kind_name(kind));
    if (days && dlds) {
      // Both limits must hold, and the age limit is strict. Example: days 30 and dlds 5 fire for
      // age 31 with 2 downloads, but not for age 30.
      applies = age > days && downloads < dlds;
      if (applies) reason = strfmt("Less than %u downloads in %u days%s.", dlds, days, suffix);
    } else if (days) {
      applies = age > days;
      if (applies) reason = strfmt("File older than %u days%s.", days, suffix);
    } else if (dlds) {
      applies = downloads < dlds;
      if (applies) reason = strfmt("Less than %u downloads%s.", dlds, suffix);
    }
  }
  // The no-list can still protect a file that a rule chose.
  return applies && !protected_by(kind, entry, no_list);
}

// Returns 0 when the entry was dropped, or 1 when it stays listed (journal failure, or the file
// could not be removed).
int kill_file(AreaContext& ctx, AreaWork& work, size_t index, const std::string& reason, const std::string& rule) {
  const FileArea& area = ctx.area;
  std::vector<FileEntry>& entries = work.table.entries;
  if (index >= entries.size()) fail_at(3, "%s: Internal error!", "kill_file()", kModule, __LINE__);
  const FileEntry& e = entries[index];
  std::string lower = to_lower(e.name);
  // A file listed as missing is not on disk, so only its entry is dropped.
  if (!e.is_missing()) {
    std::string path = join_path(area.path, lower);
    // The kill is recorded in the journal before the file is removed.
    if (!begin_move(work, area_move(MoveOp::Kill, area, e.name))) {
      report(0, "\"%s\" is not removed: the run's journal could not be written.", path.c_str());
      return 1;
    }
    if (!platform::remove_file(path)) {
      int err = errno;
      cancel_move(work);
      // A file that vanished since the listing was read stays listed and is left for the next run.
      if (err == ENOENT) {
        log_gone(area, lower);
      } else {
        report(0, "Unable to remove \"%s\"! Error no.%i: %s", path.c_str(), err, platform::errno_text(err).c_str());
      }
      return 1;
    }
    finish_move(work);
  }
  log_removal(area, "Removed", lower, reason);
  summary_file(SummaryList::Killed, area.number, lower, {}, {{"rule", rule}, {"reason", reason}});
  drop_entry(ctx, work, index);
  return 0;
}

// Returns 0 when the entry was dropped. A failed report write comes back in fault, which makes
// callers end the area.
int trash_file(AreaContext& ctx, AreaWork& work, size_t index, const std::string& reason, FileFault& fault,
               const std::string& rule) {
  const FileArea& area = ctx.area;
  std::vector<FileEntry>& entries = work.table.entries;
  if (index >= entries.size()) fail_at(3, "%s: Internal error!", "trash_file()", kModule, __LINE__);
  const FileEntry& e = entries[index];
  const std::string& trash = cfg().maint.trash_path;
  std::string lower = to_lower(e.name);
  std::string source = join_path(area.path, lower);
  if (trash.empty()) {
    report(0, "Unable to trash \"%s\": TRASHPATH is not set.", source.c_str());
    return 1;
  }
  // Only a regular file is moved; anything else counts as gone and stays listed.
  if (!platform::is_file(source)) {
    log_gone(area, lower);
    return 1;
  }
  std::optional<std::string> name = free_trash_name(trash, lower);
  if (!name) {
    report(0, "Unable to move \"%s\"! Error no.%i: %s", source.c_str(), EEXIST, platform::errno_text(EEXIST).c_str());
    return 1;
  }
  const std::string target = join_path(trash, *name);
  JournalMove move = area_move(MoveOp::Trash, area, e.name);
  move.target = target;
  move.reason = reason;
  // The journal record carries the reason and the description, and also the size and time when
  // stat_entry succeeds.
  move.description = e.filedescr;
  platform::DosEntry stamp;
  if (platform::stat_entry(source, stamp, false)) {
    move.size = stamp.size;
    move.mtime = stamp.mtime;
  }
  if (!begin_move(work, std::move(move))) {
    report(0, "\"%s\" is not trashed: the run's journal could not be written.", source.c_str());
    return 1;
  }
  // KeepExisting keeps move_file from replacing a file at the target.
  if (move_file(source, target, MoveMode::KeepExisting) != 0) {
    cancel_move(work);
    return 1;
  }
  fault = write_trash_report(trash, area.name, *name, e.filedescr, reason);
  if (fault.failed()) return 1;  // the move stays unfinished: the next run writes the entry
  finish_move(work);
  log_removal(area, "Trashed", lower, reason);
  summary_file(SummaryList::Trashed, area.number, lower, {}, {{"to", target}, {"rule", rule}, {"reason", reason}});
  // A name changed by free_trash_name is logged so that the file can be found in the trash
  // directory.
  if (*name != lower) report_event("\"%s\" is in the trash directory as \"%s\".", lower.c_str(), name->c_str());
  drop_entry(ctx, work, index);
  return 0;
}

FileFault killtrash_dldatetime(AreaContext& ctx, AreaWork& work, int64_t now) {
  const FileArea& area = ctx.area;
  const MaintenanceSettings& m = cfg().maint;
  const ListFileNames& names = cfg().lists;
  bool lists_off = names.killall_lst.empty() && names.nokill_lst.empty() && names.trashall_lst.empty() &&
                   names.notrash_lst.empty();
  // With no list configured and no kill or trash limits set, there is nothing to do and the lists
  // are not even loaded.
  if (lists_off && !m.kill_days && !m.kill_dlds && !m.kill_remove_missing && !m.trash_days && !m.trash_dlds)
    return {};
  // A progress line that the carriage return at its end lets the next output overwrite.
  report(255, "Killing/trashing specified files...\t\t\r");
  if (FileFault fault = load_killtrash_lists(work.killtrash); fault.failed()) return fault;
  const KillTrashLists& lists = work.killtrash.lists;
  std::vector<CountRecord> trash_counts, kill_counts;
  std::vector<FileEntry>& entries = work.table.entries;

  bool remove_missing = m.kill_remove_missing;
  // Missing files stay listed when the directory cannot be reached: an unmounted disk would make
  // every listed file look missing.
  if (remove_missing && std::any_of(entries.begin(), entries.end(), [](const FileEntry& e) {
        return !e.is_comment() && e.is_missing();
      }) && !area_dir_reachable(area, entries)) {
    report(0, "Area no.%u: \"%s\" cannot be reached; missing files stay listed.", area.number, area.path.c_str());
    remove_missing = false;
  }

  // After a removal the next entry has moved up into the same position.
  size_t i = 0;
  // i is not advanced after a removal, because erase moves the next entry into that place.
  while (i < entries.size()) {
    check_break();
    const FileEntry& e = entries[i];
    if (e.is_comment()) {
      ++i;
      continue;
    }
    if (e.is_missing()) {
      if (remove_missing && kill_file(ctx, work, i, "File missing in base.", "KILLFILE REMOVEMISSING") == 0) continue;
      ++i;
      continue;
    }
    uint32_t age = local_age_days(e.time, now);
    unsigned downloads = entry_downloads(e);
    std::string reason, rule;
    // Trash is tried before kill. When the trash rule fires, the kill rule is not asked, so the
    // file's KILLALL count record is never made.
    if (rule_fires(KillKind::Trash, e, age, downloads, m.trash_days, m.trash_dlds, lists.trashall, lists.notrash,
                   trash_counts, reason, &rule)) {
      FileFault fault;
      if (trash_file(ctx, work, i, reason, fault, rule) == 0) continue;
      // A trash that fails without a fault only leaves the file listed; a fault ends the whole
      // area.
      if (fault.failed()) return fault;
    } else if (rule_fires(KillKind::Kill, e, age, downloads, m.kill_days, m.kill_dlds, lists.killall, lists.nokill,
                          kill_counts, reason, &rule)) {
      if (kill_file(ctx, work, i, reason, rule) == 0) continue;
    }
    ++i;
  }
  // The count rules run after the walk, trash first. Their records include files that the walk
  // already removed; find_entry passes over those.
  if (FileFault fault = apply_count_rule(ctx, work, KillKind::Trash, trash_counts, lists.notrash); fault.failed())
    return fault;
  return apply_count_rule(ctx, work, KillKind::Kill, kill_counts, lists.nokill);
}

}  // namespace pellox
