#include "announce/newfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "announce/msgbody.h"
#include "announce/oldfiles.h"
#include "base/state.h"
#include "config/settings.h"
#include "log/output.h"
#include "model/journal.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {
constexpr size_t kListLineLimit = 254;
constexpr size_t kAnnounceLineLimit = 78;

bool name_less(const DupeRecord& a, const DupeRecord& b) { return a.name < b.name; }

std::string scratch_file(const char* pattern) {
  const RunState& state = run_state();
  return state.scratch_dir + strfmt(pattern, state.run_number & 0xFFFFu);
}
}  // namespace

std::string area_list_path() { return scratch_file("tmp%05u.old"); }
std::string announce_list_path() { return scratch_file("ann%05u.tmp"); }

FileFault read_area_list(const std::string& path, std::vector<DupeRecord>& records) {
  records.clear();
  platform::File file;
  if (!file.open(path, platform::Access::Read, platform::Share::DenyWrite, true)) {
    // No area reached the new-file search: nothing was recorded.
    if (errno == ENOENT) return {};
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  }
  unsigned area = 0;
  std::string line;
  bool cut = false;
  while (read_limited_line(file, line, kListLineLimit, cut)) {
    if (cut) report_event("\"%s\": Line too long - truncated!", path.c_str());
    if (line.compare(0, 8, "> AREANO") == 0) {
      area = line.size() > 9 ? static_cast<unsigned>(std::strtoul(line.c_str() + 9, nullptr, 10)) : 0;
      continue;
    }
    DupeRecord rec;
    rec.name = line.substr(0, 12);
    set_width(rec.name, 12);
    rec.area = area & 0xFFFFu;
    rec.flags = flags_from_letters(line);
    rec.posted = posted_token(line);
    records.push_back(std::move(rec));
  }
  (void)file.close();  // read only here: closing loses nothing
  return {};
}

void keep_unread_areas(std::vector<DupeRecord>& records, const std::vector<OldFileLine>& old_lines,
                       const NewFileScan& scan) {
  for (const OldFileLine& line : old_lines) {
    // A line without an area (a name written by hand) belongs to no area
    // that could return; it goes as before.
    if (line.area == 0 || scan.area_was_read(line.area)) continue;
    records.push_back({line.name, line.area, line.flags, line.posted});
  }
}

void sort_dupecheck(std::vector<DupeRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const DupeRecord& a, const DupeRecord& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.area < b.area;
  });
}

std::vector<std::string> duplicate_report(const std::vector<DupeRecord>& records) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < records.size()) {
    size_t end = i + 1;
    while (end < records.size() && records[end].name == records[i].name) ++end;
    if (end - i > 1) {
      lines.push_back(strfmt("Duplicate file found: \"%s\".", to_lower(records[i].name).c_str()));
      lines.push_back(strfmt("Area no.%u...", records[i].area));
      for (size_t k = i + 1; k < end; ++k)
        if (records[k].area != records[k - 1].area) lines.push_back(strfmt("Area no.%u...", records[k].area));
    }
    i = end;
  }
  return lines;
}

namespace {

// Calls mark with every record of each name in the run's announcement lines
// (the files announced by this run); nothing when there are none.
FileFault for_each_announced(std::vector<DupeRecord>& records, const std::string& announce_list,
                             const std::function<void(DupeRecord&)>& mark) {
  platform::File file;
  if (!file.open(announce_list, platform::Access::Read, platform::Share::DenyWrite, true)) {
    if (errno == ENOENT) return {};
    return {"Can't open \"%s\"! Error no.%i: %s", announce_list, errno};
  }
  std::string line;
  bool cut = false;
  while (read_limited_line(file, line, kAnnounceLineLimit, cut)) {
    trim(line);
    FixedName name = line.find('.') != std::string::npos ? fixed_name(line) : line.substr(0, 11);
    set_width(name, 12);
    name = to_upper(name);
    DupeRecord key{name, 0, 0, {}};
    auto range = std::equal_range(records.begin(), records.end(), key, name_less);
    for (auto it = range.first; it != range.second; ++it) mark(*it);
  }
  (void)file.close();  // read only here: closing loses nothing
  return {};
}

}  // namespace

FileFault keep_new_files(std::vector<DupeRecord>& records, const std::string& announce_list) {
  // Only the last record of a name is written, so the flag is cleared in
  // every record of it.
  return for_each_announced(records, announce_list, [](DupeRecord& rec) {
    rec.flags = static_cast<uint16_t>(rec.flags & ~OLD_ANNOUNCED);
  });
}

FileFault settle_new_files(std::vector<DupeRecord>& records, const std::string& announce_list,
                           const PostOutcome& outcome, bool update_list) {
  return for_each_announced(records, announce_list, [&](DupeRecord& rec) {
    if (!update_list) {
      rec.posted.clear();
      return;
    }
    // The messages meant for this file: those that had not announced it.
    bool failed = false;
    std::string posted = rec.posted;
    for (const auto& [msg, ok] : outcome) {
      if (posted_has(rec.posted, msg)) continue;
      if (ok)
        posted_add(posted, msg);
      else
        failed = true;
    }
    if (failed) {
      rec.flags = static_cast<uint16_t>(rec.flags & ~OLD_ANNOUNCED);
      rec.posted = posted;
    } else {
      rec.flags = static_cast<uint16_t>(rec.flags | OLD_ANNOUNCED);
      rec.posted.clear();
    }
  });
}

FileFault write_oldfiles_list(const std::vector<DupeRecord>& records, const std::string& path) {
  platform::AtomicFile out;
  if (!out.open(path, true)) return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  for (size_t i = 0; i < records.size(); ++i) {
    if (i + 1 < records.size() && records[i + 1].name == records[i].name) continue;
    const DupeRecord& rec = records[i];
    // The keys that announced a file stand only beside its "A".
    std::string posted = (rec.flags & OLD_ANNOUNCED) || rec.posted.empty() ? std::string() : rec.posted + " ";
    if (!out.file().printf("%s %s %s%u\n", rec.name.c_str(), announce_letters(rec.flags).c_str(), posted.c_str(),
                           rec.area)) {
      int err = errno;
      out.abort();
      return {"Can't write \"%s\"! Error no.%i: %s", path, err};
    }
  }
  if (!out.commit()) {
    int err = errno;
    out.abort();
    return {"Can't write \"%s\"! Error no.%i: %s", path, err};
  }
  return {};
}

FileFault write_newfiles(const NewFilesOptions& options, unsigned run_new_files, AnnounceRun& run) {
  // The old list's table has served the walks; its memory goes before the
  // run's records are read, so that the two never take room at once.
  release_oldfiles(run.announced);
  report(255, "Processing old files list.\r");
  std::vector<DupeRecord> records;
  if (FileFault fault = read_area_list(area_list_path(), records); fault.failed()) return fault;
  keep_unread_areas(records, run.announced.lines, run.scan);
  sort_dupecheck(records);

  if (options.dupe_check) {
    report(255, "Performing dupe check.");
    for (const std::string& line : duplicate_report(records)) notify_note("%s", line.c_str());
  }

  report(255, "Writing %sold files list.", options.update_list ? "updated " : "");
  const std::string announce_list = announce_list_path();
  if (run_new_files < options.min_files || options.keep_new) {
    if (FileFault fault = keep_new_files(records, announce_list); fault.failed()) return fault;
  } else if (!options.outcome.empty()) {
    if (FileFault fault = settle_new_files(records, announce_list, options.outcome, options.update_list);
        fault.failed())
      return fault;
  }
  if (!platform::remove_file(announce_list) && errno != ENOENT) {
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", announce_list.c_str(), err,
           platform::errno_text(err).c_str());
  }

  if (FileFault fault = write_oldfiles_list(records, options.listfile); fault.failed()) return fault;
  unlock_oldfiles(run.announced);
  return {};
}

FileFault write_newfiles(AnnounceRun& run, const RunTotals& totals) {
  NewFilesOptions options;
  options.listfile = cfg().announce.list_file;
  options.update_list = cfg().announce.update_list;
  options.dupe_check = cfg().system.notify_type != 0;
  options.min_files = cfg().announce.min_files;
  options.outcome = run.outcome;
  return write_newfiles(options, totals.new_count, run);
}

}  // namespace pellox
