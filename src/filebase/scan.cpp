#include "filebase/scan.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "console/console.h"
#include "filebase/descript.h"
#include "filebase/descript_import.h"
#include "filebase/killtrash.h"
#include "filebase/listing.h"
#include "filebase/listing_reader.h"
#include "filebase/moves.h"
#include "filebase/pattern.h"
#include "log/output.h"
#include "log/paths.h"
#include "log/summary.h"
#include "model/filearea.h"
#include "model/progress.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

constexpr const char* kModule = "source\\getfiles";

// The areafilerallye progress window of the area being read.
class AreaProgress {
 public:
  void open(const FileArea& area) {
    if (rallye_open(bar_, colour::white, colour::magenta, colour::yellow, 10, 3, 52) != 0)
      fail_at(3, "%s: Out of memory!", "getactdir(): areafilerallye.open", kModule, __LINE__);
    open_ = true;
    window_title(bar_, colour::black, colour::green, "Processing area no.%u: \"%.25s\"", area.number,
                 area.name.c_str());
  }
  void set(int percent) {
    if (open_) rallye_set(bar_, percent);
  }
  void step(int amount) {
    if (open_) rallye_step(bar_, amount);
  }
  void close() {
    if (open_) rallye_close(bar_);
    open_ = false;
  }
  ~AreaProgress() { close(); }

 private:
  Rallye bar_;
  bool open_ = false;
};

enum class ListingOpen { Open, NotMounted, Failed };

// Opens the area's listing for reading, creating it first when the
// maintenance walk is asked to. A listing that cannot be opened is an error
// of the run, unless it lives on a CD-ROM whose directory is not there: a
// disc that is not mounted skips the area without an error.
ListingOpen open_listing(const FileArea& area, platform::File& file, bool maintenance) {
  uint16_t board = cfg().system.bbs_type;
  const ListingKind kind = board_traits(board).listing;
  bool text = kind == ListingKind::Text;
  // An area list of shared-database listings never gets a listing created here.
  const Config& c = cfg();
  if (maintenance && c.maint.autocreate_area_file &&
      board_traits(c.system.area_list_type).listing != ListingKind::Database) {
    text = kind != ListingKind::Records;
    if (!area.listing.empty() && !platform::exists(area.listing)) {
      platform::File created;
      if (created.open(area.listing, platform::Access::Create, platform::Share::Exclusive, text) &&
          created.close()) {
        report_event("Created \"%s\" for area no.%u.", area.listing.c_str(), area.number);
        notify_note("Created \"%s\" for area no.%u.", area.listing.c_str(), area.number);
      }
    }
  }
  if (file.open(area.listing, platform::Access::Read, platform::Share::DenyWrite, text)) return ListingOpen::Open;
  int err = errno;
  if (area.is_cdrom() && err == ENOENT && !platform::is_dir(area.path)) {
    report(1, "Area no.%u: CD-ROM directory \"%s\" is not mounted, area skipped.", area.number, area.path.c_str());
    return ListingOpen::NotMounted;
  }
  report(0, "Can't open \"%s\"! Error no.%i: %s", area.listing.c_str(), err, platform::errno_text(err).c_str());
  report(0, "Error: Skipping area no.%u.", area.number);
  beep(2000, 30);
  return ListingOpen::Failed;
}

platform::DirSnapshot& read_area_directory(const FileArea& area, AreaDirectory& dir) {
  (void)dir.snapshot.read(area.path);  // a failed read stays in the snapshot (error()) and its users ask it
  dir.path = area.path;
  return dir.snapshot;
}

// The directory read for the area, read now when it has not been.
platform::DirSnapshot& area_directory(const FileArea& area, AreaDirectory& dir) {
  if (dir.path != area.path || (!dir.snapshot.is_read() && dir.snapshot.error() == 0))
    return read_area_directory(area, dir);
  return dir.snapshot;
}

// IGNOREFILE split into its trimmed patterns.
std::vector<std::string> ignore_patterns() {
  std::vector<std::string> out;
  const std::string& value = cfg().maint.ignore_file;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = trimmed(std::string_view(value).substr(start, comma - start));
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

}  // namespace

void add_new_files(AreaContext& ctx, RunTotals& totals, AreaWork& work) {
  const FileArea& area = ctx.area;
  FileTable& table = work.table;
  AreaCounters& counters = ctx.counters;
  const MaintenanceSettings& m = cfg().maint;

  platform::DirSnapshot& dir = area_directory(area, work.dir);
  if (!dir.is_read()) {
    int err = dir.error();
    report(0, "Can't read directory \"%s\"! Error no.%i: %s", area.path.c_str(), err,
           platform::errno_text(err).c_str());
    return;
  }
  std::unordered_set<std::string> listed;
  for (const FileEntry& e : table.entries)
    if (!e.is_comment()) listed.insert(to_upper(e.name));
  std::vector<std::string> ignore = ignore_patterns();
  // The area's own listing and the backup of its last rewrite are never files of the area.
  std::optional<std::string> own_listing = platform::host_path(area.listing);
  std::optional<std::string> own_backup = platform::host_path(join_path(area.path, "filesbbs.bak"));

  for (const platform::DosEntry* found : dir.dos_entries()) {
    const platform::DosEntry& f = *found;
    check_break();
    constexpr uint8_t kNotNormal =
        platform::ATTR_HIDDEN | platform::ATTR_SYSTEM | platform::ATTR_DIRECTORY | platform::ATTR_LABEL;
    if (f.attrib & kNotNormal) continue;
    if (listed.count(to_upper(f.name))) continue;
    // The extended attributes are read only for the files the listing lacks.
    if (dir.attributes(f) & kNotNormal) continue;
    std::optional<std::string> host = platform::host_path(join_path(area.path, f.name));
    if (host && (host == own_listing || host == own_backup)) continue;
    bool ignored = false;
    for (const std::string& pattern : ignore)
      if (match_nocase(pattern, f.name, "IGNOREFILE")) {
        ignored = true;
        break;
      }
    if (ignored) continue;

    FileEntry entry;
    entry.name = f.name;
    entry.size = entry_size(f.size);
    entry.time = f.mtime;
    std::time_t t = static_cast<std::time_t>(f.mtime);
    localtime_r(&t, &entry.tm);
    entry.flags = 0;
    std::string lower = to_lower(f.name);
    report_event("File added: \"%s\". (Area: \"%s\")", lower.c_str(), area.name.c_str());
    refresh_info_window();
    notify_note("File added: \"%s\". (Area: \"%s\")", lower.c_str(), area.name.c_str());

    std::string descr;
    const char* source = nullptr;
    resolve_description(ctx, work, entry, descr, &source);
    handle_dl_counter(descr, m.layout.dl_counter, MAX_DESCR + 1,
                      counter_style(cfg().system.bbs_type, LAYOUT_LISTING));
    if (descr.size() > MAX_DESCR) descr.resize(MAX_DESCR);
    summary_file(SummaryList::Added, area.number, lower, {}, {{"description", descr}, {"source", source ? source : ""}});
    entry.filedescr = std::move(descr);

    counters.size += entry.size;
    ++counters.count;
    ++counters.rated;
    ++counters.added;
    ++totals.added;
    listed.insert(to_upper(entry.name));
    table.entries.push_back(std::move(entry));
    counters.lines = static_cast<uint32_t>(table.entries.size());
    table.changed = true;
  }
  // A name the board cannot list is never added: the sysop is told which and why.
  for (const std::string& name : dir.foreign_file_names()) {
    report_event("File \"%s\" in area no.%u not added: the board lists only DOS names (8 characters, a dot, 3 more).",
                 name.c_str(), area.number);
    ++totals.skipped_files;
  }
}

AreaRead getactdir(AreaContext& ctx, RunTotals& totals, AreaWork& work) {
  const FileArea& area = ctx.area;
  const bool maintenance = ctx.walk.pass == WALK_MAINTENANCE;
  const MaintenanceSettings& m = cfg().maint;
  FileTable& table = work.table;
  table.reset();
  work.area_marks.clear();
  // Read before the listing is opened, so that its path resolves from this reading.
  const platform::DirSnapshot& dir = read_area_directory(area, work.dir);

  platform::File listing;
  switch (open_listing(area, listing, maintenance)) {
    case ListingOpen::Open: break;
    case ListingOpen::NotMounted:
      if (maintenance) ++totals.skipped_areas;
      return {};
    case ListingOpen::Failed: return {};
  }
  (void)listing.stamp(table.listing_stamp);  // without a stamp the rewrite does not check for changes by others
  report(255, "Processing listfile...\t\t\r");
  if (maintenance) {
    platform::DosEntry info;
    if (platform::stat_entry(area.listing, info, false) && info.mtime > run_state().last_run) table.changed = true;
  }

  if (FileFault fault = open_area_descriptions(ctx, work.descriptions); fault.failed()) {
    (void)listing.close();  // read only here: closing loses nothing
    return {false, fault};
  }

  AreaProgress progress;
  const bool display = progress_display_on();
  if (display) progress.open(area);
  const int64_t listing_size = listing.size();

  std::unique_ptr<LineSource> source = make_line_source(cfg().system.bbs_type, listing, area.listing, area.number);
  ListingParser parser(ctx, work, maintenance, &dir);
  std::string line;
  while (source->next(line)) {
    check_break();
    parser.feed(std::move(line));
    if (display && table.entries.size() % 10 == 0) {
      if (listing_size > 0) progress.set(static_cast<int>(source->position() * 70 / listing_size));
      if (maintenance) refresh_info_window();
    }
  }
  parser.finish();
  (void)listing.close();  // read only here: closing loses nothing
  if (maintenance) {
    // Rewrites of runs that were killed may have left their temporary file
    // (swept once the listing is closed: a backup's second name shares its lock).
    // So may the second name of a listing's backup, in the area directory.
    std::vector<std::string> dirs{dir_part(area.listing)};
    if (!equal_nocase(dirs[0], area.path)) dirs.push_back(area.path);
    for (const std::string& d : dirs)
      for (const std::string& left : platform::remove_stale_rewrites(d))
        report(2, "Removed \"%s\", left behind by a run that ended early.", left.c_str());
    // Moves of a run cut short that its rewrite did not reach are finished
    // here, before new files are searched and the rules run.
    apply_settled_moves(ctx, work);
  }

  if (display) {
    progress.step(15);
    if (maintenance) refresh_info_window();
  }

  if (maintenance && m.add_new_files && (!area.is_cdrom() || m.add_from_cdrom)) {
    report(255, "Searching missing files...\t\t\r");
    add_new_files(ctx, totals, work);
  }
  // comment.lst is closed here together with descript.ion (below).
  if (display) progress.step(15);

  if (maintenance && !ctx.skips.killtrash) {
    // The run ends at once: what this area changed so far is not written.
    if (FileFault fault = killtrash_dldatetime(ctx, work); fault.failed()) return {false, fault};
  }

  // The lines added for files the listing does not show yet are journaled
  // first; without the journal descript.ion stays as it is.
  close_area_descriptions(work.descriptions, !maintenance || journal_new_lines(work, area));
  if (display) progress.close();
  return {true, {}};
}

void release_area_directory(AreaWork& work) {
  if (!work.dir.path.empty()) platform::forget_dir(work.dir.path);
  work.dir.snapshot.clear();
  work.dir.path.clear();
}

}  // namespace pellox
