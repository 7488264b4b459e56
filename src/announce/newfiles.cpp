#include "announce/newfiles.h"

#include <set>

#include "announce/msgbody.h"
#include "announce/oldfiles.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "filebase/repack.h"
#include "log/output.h"
#include "model/filearea.h"
#include "model/progress.h"
#include "platform/file.h"

namespace pellox {

namespace {
std::vector<AreaRecord> g_records;
EntryList g_new_files;
std::set<unsigned> g_read_areas;

// Appends text to a file of the run, denying others all access; fatal on failure.
void append_to(const std::string& path, const std::string& text) {
  platform::File file;
  if (!file.open(path, platform::Access::Append, platform::Share::Exclusive, true))
    fatal_exit(2, "Can't open \"%s\"! Error no.%i: %s", path.c_str());
  if (!file.write(text) || !file.close()) fatal_exit(2, "Can't write \"%s\"! Error no.%i: %s", path.c_str());
}

bool announceable(const FileEntry& entry) {
  if (cfg().announce.announce_missing) return true;
  const std::string& missing = cfg().maint.missing_descr;
  return missing.empty() || find_nocase(entry.filedescr, missing) == std::string::npos;
}
}  // namespace

std::vector<AreaRecord>& area_records() { return g_records; }
EntryList& new_file_list() { return g_new_files; }

int seekfile_get_newfiles(FileEntry& entry) {
  if (entry.is_comment()) return SEEK_OLD;
  const AnnounceSettings& a = cfg().announce;

  if (g_records.size() >= MAX_RECORDED)
    fatal_exit(3, "%s: Array too large!", "seekfile_get_newfiles(): newfiles");
  g_records.push_back({upper_fixed_name(entry.name), 0});
  AreaRecord& rec = g_records.back();

  uint16_t flags = entry.flags;
  if (first_run()) flags |= OLD_ANNOUNCED | OLD_REPACKED;
  if (!(flags & OLD_REPACKED) && !cfg().repack.command.empty() && !area_skips().repack) {
    int repacked = repack_file(entry);
    if (repacked == REPACK_TRASHED) {
      // The entry is gone; the one that moved up into its place is next.
      g_records.pop_back();
      return SEEK_REPLACED;
    }
    if (repacked == REPACK_DONE) rec.name = upper_fixed_name(entry.name);
  }
  // Whatever the repack step did, the file has been through it.
  flags |= OLD_REPACKED;

  // A listed file that is not on disk keeps its record but is never announced.
  if ((flags & OLD_ANNOUNCED) || area_skips().announce || entry.is_missing() || !announceable(entry) ||
      matches_pattern_list(a.announce_never, rec.name, "ANNOUNCENEVER")) {
    rec.flags = flags;
    return SEEK_OLD;
  }

  AreaCounters& counters = area_counters();
  ++counters.new_count;
  counters.new_size += entry.size;
  rec.flags = flags;
  if (a.update_list) rec.flags |= OLD_ANNOUNCED;
  append_to(announce_list_path(), entry.name + "\n");
  return SEEK_NEW;
}

bool area_was_read(unsigned number) { return g_read_areas.count(number) > 0; }
void clear_read_areas() { g_read_areas.clear(); }

unsigned get_newfiles(bool listing_read) {
  if (listing_read) g_read_areas.insert(current_area().number);
  g_records.clear();
  g_new_files.clear();
  std::vector<FileEntry>& entries = file_table().entries;
  size_t i = 0;
  while (i < entries.size()) {
    check_break();
    int result = seekfile_get_newfiles(entries[i]);
    if (result == SEEK_REPLACED) continue;
    if (result == SEEK_NEW) {
      if (g_new_files.size() >= MAX_NEW_FILES) fatal_exit(3, "%s: Array too large!", "get_newfiles()");
      g_new_files.push_back(&entries[i]);
      if (progress_display_on()) area_progress_step(1);
    }
    ++i;
  }

  platform::File* body = message_body();
  if (!g_new_files.empty() && creates_messages() && !area_skips().announce && body)
    write_area_block(*body, message_body_path(), cfg().announce.layout, own_listing_style(cfg()), g_new_files);

  write_areafiles();
  return static_cast<unsigned>(g_new_files.size());
}

void write_areafiles() {
  std::string text = strfmt("> AREANO %u <\n", static_cast<unsigned>(current_area().number));
  for (const AreaRecord& rec : g_records) text += rec.name + " " + announce_letters(rec.flags) + "\n";
  append_to(area_list_path(), text);
}


}  // namespace pellox
