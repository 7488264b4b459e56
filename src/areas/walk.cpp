// The area walk: for every area of the area list, the skip decisions, the
// request status, the directory list, reading the area (getactdir), the
// announce scan, the file list, the listing rewrites and the progress windows.
#include "areas/walk.h"

#include <cerrno>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "areas/arealist.h"
#include "areas/listwriter.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "console/console.h"
#include "filebase/listing.h"
#include "filebase/scan.h"
#include "filelist/lists.h"
#include "log/output.h"
#include "model/progress.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

constexpr const char* kModule = "source\\arealist";

bool maintenance() { return walk_context().pass == WALK_MAINTENANCE; }

void skip_level(const char* purpose, const FileArea& area) {
  report(2, "Skipping %s area no.%u: security level (%u) too high!", purpose, area.number, area.level);
}

void skip_exception(const char* purpose, const FileArea& area) {
  report(2, "Skipping %s area no.%u: found in exception list!", purpose, area.number);
}

// ---- progress windows ----------------------------------------------------------

// The area's progress bar is open between opening and closing the area's window.
Rallye g_area_rallye;
bool g_area_rallye_open = false;
TextWindow g_info;
bool g_info_open = false;
// Whether the current area's figures are already part of the run totals (the
// running-totals window shows the totals including the area).
bool g_area_in_totals = false;
bool g_new_in_totals = false;

void info_window_open_walk() {
  if (info_window_open(g_info) != 0) {
    fail_at(3, "%s: Out of memory!", "process_base(): info_window.open", kModule, __LINE__);
  }
  g_info_open = true;
}

void info_window_close_walk() {
  if (g_info_open) window_close(g_info);
  g_info_open = false;
}

void area_rallye_open(const FileArea& area) {
  if (rallye_open(g_area_rallye, colour::white, colour::green, colour::yellow, 10, 3, 52) != 0) {
    fail_at(3, "%s: Out of memory!", "process_base(): arearallye.open", kModule, __LINE__);
  }
  window_title(g_area_rallye, colour::white, colour::magenta, "Area no.%u (Level %u) \"%s\"", area.number,
               area.level, area.name.c_str());
  g_area_rallye_open = true;
}

void area_rallye_set(int percent) {
  if (g_area_rallye_open) rallye_set(g_area_rallye, percent);
}

void area_rallye_close() {
  if (g_area_rallye_open) rallye_close(g_area_rallye);
  g_area_rallye_open = false;
}

void walk_area_step(int amount) {
  if (g_area_rallye_open) rallye_step(g_area_rallye, amount);
}

void walk_refresh_totals() {
  if (!g_info_open) return;
  const AreaCounters& c = area_counters();
  const RunTotals& t = run_totals();
  // The totals shown include the current area, whose figures join the run
  // totals only once the area has been read (and its new files counted).
  const uint32_t in = g_area_in_totals ? 0 : 1;
  const uint32_t new_in = g_new_in_totals ? 0 : 1;
  InfoFigures f;
  f.request = request_status().long_text;
  f.area_size = c.size;
  f.total_size = t.size + in * c.size;
  f.area_count = c.count;
  f.total_count = t.count + in * c.count;
  f.area_rated = c.rated;
  f.total_rated = t.rated + in * c.rated;
  f.area_downloads = c.downloads;
  f.total_downloads = t.downloads + in * c.downloads;
  f.lines = c.lines;
  const RepackTotals& r = run_state().repack;
  f.converted = r.converted;
  f.skipped = r.skipped;
  f.size_before = r.orig_size;
  f.size_after = r.new_size;
  f.area_added = c.added;
  f.total_added = t.added;  // getactdir counts added files into the run total itself
  f.area_new = c.new_count;
  f.total_new = t.new_count + new_in * c.new_count;
  f.area_new_size = c.new_size;
  f.total_new_size = t.new_size + new_in * c.new_size;
  info_window_refresh(g_info, f);
}

// ---- directory list ------------------------------------------------------------

void append_dir_list(const FileArea& area) {
  std::string name = dir_list_path();
  platform::File f;
  if (!f.open(name, platform::Access::Append, platform::Share::Exclusive, true)) {
    fatal_exit(2, "Can't open \"%s\"! Error no.%i: %s", name.c_str());
  }
  if (request_status().long_text == cfg().filelist.req_ok_msg) {
    if (!f.write(area.path + "\n") || !f.flush()) {
      fatal_exit(2, "Can't write \"%s\"! Error no.%i: %s", name.c_str());
    }
  }
  if (!f.close()) fatal_exit(2, "Can't write \"%s\"! Error no.%i: %s", name.c_str());
}

void remove_dir_list() {
  std::string name = dir_list_path();
  if (!platform::remove_file(name) && errno != ENOENT) {
    int err = errno;
    report(255, "Unable to remove \"%s\"! Error no.%i: %s", name.c_str(), err, platform::errno_text(err).c_str());
  }
}

// ---- one area ------------------------------------------------------------------

// The context of the current area as the model holds it, handed to the steps
// that take one.
AreaContext current_context() {
  return {current_area(), area_counters(), area_skips(), request_status(), walk_context()};
}

// Finds the area's new files; its counters take the new files found.
void find_new_files(AnnounceRun& announce, bool listing_read) {
  AreaContext ctx = current_context();
  get_newfiles(announce, ctx, file_table().entries, listing_read);
  area_counters() = ctx.counters;
}

void log_area_figures() {
  const AreaCounters& c = area_counters();
  const RunTotals& t = run_totals();
  log_only(2, "Size : %11lu kBytes  File count: %5u  Rated: %5u", static_cast<unsigned long>(c.size / 1024),
           c.count, c.rated);
  log_only(2, "Downloads: %7u         Total:%11lu  Lines: %5u", c.downloads,
           static_cast<unsigned long>(t.downloads), c.lines);
  log_only(2, "Filereq    : %s", request_status().long_text.c_str());
  if (cfg().maint.add_new_files) log_only(1, "Files added: %5u         Total: %10u", c.added, t.added);
}

// The steps of one area that takes part in at least one purpose.
void process_area(AnnounceRun& announce) {
  const FileArea& area = current_area();
  const AreaSkips& skip = area_skips();
  AreaCounters& counters = area_counters();
  RunTotals& totals = run_totals();
  const bool display = progress_display_on();

  if (maintenance()) log_only(1, "Area no.%u (Level %u) \"%s\"", area.number, area.level, area.name.c_str());
  request_status() = choose_request_status();
  if (maintenance() && !cfg().system.areas_dir_list.empty()) append_dir_list(area);

  // An area that cannot be read is skipped; nothing of it reaches the totals.
  if (getactdir() != 0) return;

  totals.size += counters.size;
  totals.count += counters.count;
  totals.rated += counters.rated;
  totals.downloads += counters.downloads;
  g_area_in_totals = true;

  if (display) area_rallye_open(area);
  if (maintenance()) {
    log_area_figures();
    area_rallye_set(20);
    if (!skip.announce) {
      report(255, "Searching new files to announce...\t\t\r");
    } else if (!skip.repack) {
      report(255, "Searching new files to repack...\t\t\r");
    }
    find_new_files(announce, true);
    if (!skip.announce) {
      totals.new_count += counters.new_count;
      totals.new_size += counters.new_size;
      g_new_in_totals = true;
      log_only(1, "New files:   %5u         Total: %10u", counters.new_count, totals.new_count);
    }
  }
  area_progress_step(20);

  if (!skip.list) {
    const AreaContext ctx = current_context();
    write_area(ctx, file_table().entries);
    write_area_info(ctx);
  }

  area_rallye_set(60);
  if (!skip.update && file_table().changed) {
    update_listing();
  }
  area_rallye_set(80);
  if (maintenance() && extra_listing_type() != BOARD_NONE) {
    write_extra_listing();
  }
  area_rallye_set(100);
  area_rallye_close();
}

}  // namespace

std::string dir_list_path() {
  const RunState& rs = run_state();
  return rs.run_file(rs.temp_dir(), "dir", ".lst");
}


AreaSkips decide_skips(bool messages) {
  const Config& c = cfg();
  const FileArea& area = current_area();
  const WalkContext& walk = walk_context();
  const bool maint = walk.pass == WALK_MAINTENANCE;
  AreaSkips s;

  if (area.level > c.filelist.max_level) {
    skip_level("listing", area);
  } else if (walk.list_active) {
    s.list = in_exception_list(c.filelist.skip_list, "SKIPLIST");
    if (s.list) skip_exception("listing", area);
  }

  if (area.level > c.announce.max_level) {
    skip_level("announcing", area);
  } else if (maint && (c.announce.update_list || messages)) {
    s.announce = in_exception_list(c.announce.skip_announce, "SKIPANNOUNCE");
    if (s.announce) skip_exception("announcing", area);
  }

  if (maint && c.maint.update_area_file) {
    s.update = in_exception_list(c.maint.skip_update, "SKIPUPDATE");
    if (s.update) skip_exception("updating", area);
  }

  if (!area.is_cdrom() && maint && !c.repack.command.empty()) {
    s.repack = in_exception_list(c.repack.skip_repack, "SKIPREPACK");
    if (s.repack) skip_exception("repacking", area);
  }

  if (!area.is_cdrom() && maint) {
    s.killtrash = in_exception_list(c.maint.skip_killtrash, "SKIPKILLTRASH");
    if (s.killtrash) skip_exception("killing/trashing", area);
  }
  return s;
}

RequestStatus choose_request_status() {
  const FileListSettings& f = cfg().filelist;
  if (in_exception_list(f.no_file_req, "NOFILEREQ")) return {f.no_req_msg, f.short_no_req_msg};
  if (in_exception_list(f.pwd_file_req, "PWDFILEREQ")) return {f.pwd_only_msg, f.short_pwd_only_msg};
  return {f.req_ok_msg, f.short_req_ok_msg};
}

void process_base(uint16_t pass, uint16_t list_no, AnnounceRun& announce) {
  install_walk_display({walk_area_step, walk_refresh_totals});
  WalkContext& walk = walk_context();
  walk.pass = pass;
  walk.list_no = list_no;
  walk.list_active = list_no > 0 && cfg().filelist.create;
  current_area() = FileArea{};
  RunTotals& totals = run_totals();
  totals.size = 0;
  totals.count = 0;
  totals.rated = 0;
  totals.downloads = 0;

  if (walk.list_active) open_lists(list_no);

  const bool info = maintenance() && cfg().system.text_window;
  if (info) info_window_open_walk();
  open_arealist();
  if (maintenance() && !cfg().system.areas_dir_list.empty()) remove_dir_list();

  for (;;) {
    check_break();
    area_counters() = AreaCounters{};
    g_area_in_totals = false;
    g_new_in_totals = false;
    if (info) {
      request_status() = RequestStatus{};
      refresh_info_window();
    }
    if (!next_area()) break;

    area_skips() = decide_skips(creates_messages(announce.announced));
    if (area_skips().all()) {
      // Every purpose skips the area: the announce scan still sees it, with an empty table.
      file_table().reset();
      find_new_files(announce, false);
      continue;
    }
    process_area(announce);
    release_area_directory();
  }

  if (walk.list_active) close_lists();
  close_arealist();
  if (info) info_window_close_walk();
}

}  // namespace pellox
