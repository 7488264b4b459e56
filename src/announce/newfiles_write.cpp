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

std::string scratch_file(const char* pattern) {
  const RunState& state = run_state();
  return state.scratch_dir + strfmt(pattern, state.run_number & 0xFFFFu);
}
}  // namespace

std::string area_list_path() { return scratch_file("tmp%05u.old"); }
std::string announce_list_path() { return scratch_file("ann%05u.tmp"); }

FileFault read_area_list(const std::string& path, OldFilesTable& table) {
  platform::File file;
  if (!file.open(path, platform::Access::Read, platform::Share::DenyWrite, true)) {
    // No area reached the new-file search: nothing was recorded.
    if (errno == ENOENT) return {};
    return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  }
  // A record line takes 15 bytes or more; room reserved costs memory only
  // where it is filled.
  if (file.size() > 0) table.reserve_records(static_cast<size_t>(file.size()) / 15);
  unsigned area = 0;
  std::string line;
  bool cut = false;
  while (read_limited_line(file, line, kListLineLimit, cut)) {
    if (cut) report_event("\"%s\": Line too long - truncated!", path.c_str());
    if (line.compare(0, 8, "> AREANO") == 0) {
      area = line.size() > 9 ? static_cast<unsigned>(std::strtoul(line.c_str() + 9, nullptr, 10)) : 0;
      continue;
    }
    table.record(std::string_view(line).substr(0, 12), area & 0xFFFFu, flags_from_letters(line),
                 posted_token_view(line));
  }
  (void)file.close();  // read only here: closing loses nothing
  table.settle_records();
  return {};
}

std::vector<std::string> duplicate_report(OldFilesTable& table) {
  std::vector<std::string> lines;
  table.for_each_name([&lines](const OldFilesTable::NameRecords& records) {
    if (records.size() < 2) return true;
    lines.push_back(strfmt("Duplicate file found: \"%s\".", to_lower(records[0]->fixed()).c_str()));
    lines.push_back(strfmt("Area no.%u...", static_cast<unsigned>(records[0]->area)));
    for (size_t k = 1; k < records.size(); ++k)
      if (records[k]->area != records[k - 1]->area)
        lines.push_back(strfmt("Area no.%u...", static_cast<unsigned>(records[k]->area)));
    return true;
  });
  return lines;
}

namespace {

// Calls mark with every record of each name in the run's announcement lines
// (the files announced by this run); nothing when there are none.
FileFault for_each_announced(OldFilesTable& table, const std::string& announce_list,
                             const std::function<void(ListRecord&)>& mark) {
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
    table.for_each_named(to_upper(name), mark);
  }
  (void)file.close();  // read only here: closing loses nothing
  return {};
}

}  // namespace

FileFault keep_new_files(OldFilesTable& table, const std::string& announce_list) {
  // Only the last record of a name is written, so the flag is cleared in
  // every record of it.
  return for_each_announced(table, announce_list, [](ListRecord& rec) {
    rec.flags = static_cast<uint8_t>(rec.flags & ~OLD_ANNOUNCED);
  });
}

FileFault settle_new_files(OldFilesTable& table, const std::string& announce_list, const PostOutcome& outcome,
                           bool update_list) {
  return for_each_announced(table, announce_list, [&](ListRecord& rec) {
    if (!update_list) {
      table.set_posted(rec, {});
      return;
    }
    // The messages meant for this file: those that had not announced it.
    bool failed = false;
    const std::string_view before = table.posted_text(rec);
    std::string posted(before);
    for (const auto& [msg, ok] : outcome) {
      if (posted_has(before, msg)) continue;
      if (ok)
        posted_add(posted, msg);
      else
        failed = true;
    }
    if (failed) {
      rec.flags = static_cast<uint8_t>(rec.flags & ~OLD_ANNOUNCED);
      table.set_posted(rec, posted);
    } else {
      rec.flags = static_cast<uint8_t>(rec.flags | OLD_ANNOUNCED);
      table.set_posted(rec, {});
    }
  });
}

FileFault write_oldfiles_list(OldFilesTable& table, const std::string& path) {
  platform::AtomicFile out;
  if (!out.open(path, true)) return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  std::string line;
  bool ok = true;
  table.for_each_name([&](const OldFilesTable::NameRecords& records) {
    // Of equal names the record of the highest area is written.
    const ListRecord& rec = *records.back();
    line.assign(rec.fixed());
    line += ' ';
    line += announce_letters(rec.flags);
    line += ' ';
    // The keys that announced a file stand only beside its "A".
    if (!(rec.flags & OLD_ANNOUNCED) && rec.posted != 0) {
      line += table.posted_text(rec);
      line += ' ';
    }
    line += std::to_string(rec.area);
    line += '\n';
    ok = out.write(line);
    return ok;
  });
  if (!ok) {
    int err = errno;
    out.abort();
    return {"Can't write \"%s\"! Error no.%i: %s", path, err};
  }
  if (!out.commit()) {
    int err = errno;
    out.abort();
    return {"Can't write \"%s\"! Error no.%i: %s", path, err};
  }
  return {};
}

FileFault write_newfiles(const NewFilesOptions& options, unsigned run_new_files, AnnounceRun& run) {
  report(255, "Processing old files list.\r");
  // The run's records take the places of the loaded ones of the areas it
  // read: the list is held once, and written from it in one pass.
  // The temporary lists are complete: closed before they are read.
  if (FileFault fault = run.scan.area_list.close(); fault.failed()) return fault;
  if (FileFault fault = run.scan.announce_list.close(); fault.failed()) return fault;
  OldFilesTable& table = run.announced.table;
  table.start_rewrite(run.scan.read_areas);
  if (FileFault fault = read_area_list(area_list_path(), table); fault.failed()) return fault;

  if (options.dupe_check) {
    report(255, "Performing dupe check.");
    for (const std::string& line : duplicate_report(table)) notify_note("%s", line.c_str());
  }

  report(255, "Writing %sold files list.", options.update_list ? "updated " : "");
  const std::string announce_list = announce_list_path();
  if (run_new_files < options.min_files || options.keep_new) {
    if (FileFault fault = keep_new_files(table, announce_list); fault.failed()) return fault;
  } else if (!options.outcome.empty()) {
    if (FileFault fault = settle_new_files(table, announce_list, options.outcome, options.update_list);
        fault.failed())
      return fault;
  }
  if (!platform::remove_file(announce_list) && errno != ENOENT) {
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", announce_list.c_str(), err,
           platform::errno_text(err).c_str());
  }

  if (FileFault fault = write_oldfiles_list(table, options.listfile); fault.failed()) return fault;
  release_oldfiles(run.announced);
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
