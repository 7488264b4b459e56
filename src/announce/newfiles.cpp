/*
 * Finds the new files of each area during the maintenance walk and records the outcome.
 * find_newfiles runs seekfile_get_newfiles over the area's table, which repacks each entry when
 * due, adds a record for it and decides whether it is new. settle_area_newfiles then writes the
 * area's message blocks, its announce-list lines and its records, or drops all of them when the
 * listing was not shown. Everything shared lives in run.scan, and area_first marks where the
 * current area's part of run_new begins.
 */
#include "announce/newfiles.h"

#include "announce/msgbody.h"
#include "announce/oldfiles.h"
#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/listing.h"
#include "filebase/repack.h"
#include "log/output.h"
#include "model/filearea.h"
#include "model/journal.h"
#include "model/progress.h"
#include "platform/file.h"

namespace pellox {

namespace {

bool announceable(const FileEntry& entry) {
  // With ANNOUNCE missing on, every entry may be announced; otherwise a description containing the
  // missing-file text, compared without case, keeps the file from being announced, and an empty
  // text excludes nothing.
  if (cfg().announce.announce_missing) return true;
  const std::string& missing = cfg().maint.missing_descr;
  return missing.empty() || find_nocase(entry.filedescr, missing) == std::string::npos;
}
}  // namespace

int seekfile_get_newfiles(AnnounceRun& run, AreaContext& ctx, AreaWork& work, FileEntry& entry, FileFault& fault) {
  if (entry.is_comment()) return SEEK_OLD;
  const AnnounceSettings& a = cfg().announce;
  const AreaSkips& skips = ctx.skips;
  AreaCounters& counters = ctx.counters;
  std::vector<AreaRecord>& records = run.scan.records;

  // The record is pushed before the checks; rec stays valid because nothing else is pushed before
  // the function returns.
  records.push_back({upper_fixed_name(entry.name), 0, {}});
  AreaRecord& rec = records.back();

  uint16_t flags = entry.flags;
  if (!(flags & OLD_ANNOUNCED)) rec.posted = run.announced.table.posted(entry.name);
  // On the first run every file counts as announced and repacked, so nothing is announced or
  // repacked.
  if (run.announced.first_run) flags |= OLD_ANNOUNCED | OLD_REPACKED;
  if (!(flags & OLD_REPACKED) && !cfg().repack.command.empty() && !skips.repack) {
    int repacked = repack_file(ctx, work, entry, fault);
    if (fault.failed()) return SEEK_OLD;
    if (repacked == REPACK_TRASHED) {
      // The entry is gone; the one that moved up into its place is next.
      records.pop_back();
      return SEEK_REPLACED;
    }
    // A repack that renames the file must refresh the record's name.
    if (repacked == REPACK_DONE) rec.name = upper_fixed_name(entry.name);
  }
  // Whatever the repack step did, the file has been through it.
  flags |= OLD_REPACKED;

  // A listed file that is not on disk keeps its record but is never announced.
  if ((flags & OLD_ANNOUNCED) || skips.announce || entry.is_missing() || !announceable(entry) ||
      matches_pattern_list(a.announce_never, rec.name, "ANNOUNCENEVER")) {
    rec.flags = flags;
    return SEEK_OLD;
  }

  ++counters.new_count;
  counters.new_size += entry.size;
  rec.flags = flags;
  // With UPDATELIST off the record stays unannounced, while run_new always gets the flags without
  // the announced bit.
  if (a.update_list) rec.flags |= OLD_ANNOUNCED;
  run.scan.run_new.push_back({rec.name, ctx.area.number, flags, rec.posted});
  // The announce list takes the name as written in the listing, not the fixed upper-case record
  // name.
  run.scan.area_lines += entry.name + "\n";
  return SEEK_NEW;
}

unsigned find_newfiles(AnnounceRun& run, AreaContext& ctx, AreaWork& work, FileFault& fault) {
  std::vector<FileEntry>& entries = work.table.entries;
  NewFileScan& scan = run.scan;
  scan.records.clear();
  scan.new_files.clear();
  scan.area_lines.clear();
  // Saved so that settle_area_newfiles can cut this area's files back out of run_new.
  scan.area_first = scan.run_new.size();
  size_t i = 0;
  while (i < entries.size()) {
    check_break();
    int result = seekfile_get_newfiles(run, ctx, work, entries[i], fault);
    if (fault.failed()) return static_cast<unsigned>(scan.new_files.size());
    // The entry at i has been replaced, so i is not advanced and the new occupant is examined
    // next.
    if (result == SEEK_REPLACED) continue;
    if (result == SEEK_NEW) {
      // Pointers into entries: the table must not grow or shrink until the area is settled.
      scan.new_files.push_back(&entries[i]);
      if (progress_display_on()) area_progress_step(1);
    }
    ++i;
  }
  return static_cast<unsigned>(scan.new_files.size());
}

FileFault settle_area_newfiles(AnnounceRun& run, AreaContext& ctx, bool listing_read, bool listing_shown) {
  NewFileScan& scan = run.scan;
  if (!listing_shown) {
    // The area's listing could not be brought in step with what this run
    // found: nothing of the area is announced or recorded now, its old
    // records stay, and the next run finds the same files again.
    scan.run_new.resize(scan.area_first);
    scan.records.clear();
    scan.new_files.clear();
    scan.area_lines.clear();
    ctx.counters.new_count = 0;
    ctx.counters.new_size = 0;
    return {};
  }
  if (listing_read) scan.read_areas.insert(ctx.area.number);

  platform::File* body = run.body.file();
  // With no body file open, nothing is written to any message body.
  if (!scan.new_files.empty() && creates_messages(run.announced) && !ctx.skips.announce && body) {
    write_area_block(*body, message_body_path(), cfg().announce.layout, own_listing_style(cfg()), ctx,
                     scan.new_files);
    // A message that already announced some of these files gets a body
    // without them.
    const size_t first = scan.area_first;
    for (auto& [key, keyed] : run.body.keyed()) {
      EntryList files;
      // new_files[k] pairs with run_new[first + k], since each SEEK_NEW pushes one of each in the
      // same order. For example, with three new files where the second was already posted under
      // "N1", the N1 body gets two files and its count rises by 2.
      for (size_t k = 0; k < scan.new_files.size(); ++k)
        if (!posted_has(scan.run_new[first + k].posted, key)) files.push_back(scan.new_files[k]);
      keyed.count += static_cast<unsigned>(files.size());
      if (!files.empty())
        write_area_block(*keyed.file, keyed.path, cfg().announce.layout, own_listing_style(cfg()), ctx, files);
    }
  }
  if (!scan.area_lines.empty()) {
    if (FileFault fault = scan.announce_list.append(scan.area_lines); fault.failed()) return fault;
    // Flushed per area, so a later failure keeps what earlier areas wrote.
    if (FileFault fault = scan.announce_list.flush(); fault.failed()) return fault;
    scan.area_lines.clear();
  }
  if (FileFault fault = write_areafiles(scan.area_list, ctx.area.number, scan.records); fault.failed()) return fault;
  return scan.area_list.flush();
}

unsigned get_newfiles(AnnounceRun& run, AreaContext& ctx, AreaWork& work, FileFault& fault, bool listing_read) {
  const unsigned found = find_newfiles(run, ctx, work, fault);
  // The area is settled only when the search did not fail, and always as shown.
  if (!fault.failed()) fault = settle_area_newfiles(run, ctx, listing_read, true);
  return found;
}

FileFault write_areafiles(ScratchList& list, unsigned area, const std::vector<AreaRecord>& records) {
  // For example, area 12 gives "> AREANO 12 <" followed by one line per record: its name, its flag
  // letters and, when present, the keys that already posted it.
  std::string text = strfmt("> AREANO %u <\n", area);
  for (const AreaRecord& rec : records) {
    text += rec.name;
    text += ' ';
    text += announce_letters(rec.flags);
    if (!rec.posted.empty()) {
      text += ' ';
      text += rec.posted;
    }
    text += '\n';
  }
  return list.append(text);
}

FileFault ScratchList::append(std::string_view text) {
  // The list is created on the first append and held open; path_ is called again for each message.
  if (!file_.is_open()) {
    const std::string path = path_();
    if (!file_.open(path, platform::Access::Append, platform::Share::Exclusive, true))
      return {"Can't open \"%s\"! Error no.%i: %s", path, errno};
  }
  if (!file_.write(text)) return {"Can't write \"%s\"! Error no.%i: %s", path_(), errno};
  return {};
}

FileFault ScratchList::flush() {
  if (!file_.flush()) return {"Can't write \"%s\"! Error no.%i: %s", path_(), errno};
  return {};
}

FileFault ScratchList::close() {
  // A list that never received text is no error.
  if (!file_.is_open()) return {};
  if (!file_.close()) return {"Can't write \"%s\"! Error no.%i: %s", path_(), errno};
  return {};
}

}  // namespace pellox
