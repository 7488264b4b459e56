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
#include "filebase/area_work.h"
#include "filebase/listing.h"
#include "filebase/moves.h"
#include "filebase/scan.h"
#include "filelist/lists.h"
#include "log/output.h"
#include "log/summary.h"
#include "model/progress.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

constexpr const char* kModule = "source\\arealist";

void skip_level(const char* purpose, const FileArea& area) {
  report(2, "Skipping %s area no.%u: security level (%u) too high!", purpose, area.number, area.level);
}

void skip_exception(const char* purpose, const FileArea& area) {
  report(2, "Skipping %s area no.%u: found in exception list!", purpose, area.number);
}

void append_dir_list(const FileArea& area, const RequestStatus& request) {
  std::string name = dir_list_path();
  platform::File f;
  if (!f.open(name, platform::Access::Append, platform::Share::Exclusive, true)) {
    fatal_exit(2, "Can't open \"%s\"! Error no.%i: %s", name.c_str());
  }
  if (request.long_text == cfg().filelist.req_ok_msg) {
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

// One walk over the area list: the context of the area in hand, the run's
// totals and file-base work, and the progress windows.
class Walk {
 public:
  Walk(RunWork& run, uint16_t pass, uint16_t list_no) : run_(run) {
    ctx_.walk.pass = pass;
    ctx_.walk.list_no = list_no;
    ctx_.walk.list_active = list_no > 0 && cfg().filelist.create;
  }
  void run();

 private:
  bool maintenance() const { return ctx_.walk.pass == WALK_MAINTENANCE; }
  void process_area();
  void log_area_figures() const;
  void record_area_figures() const;

  void info_window_open_walk();
  void info_window_close_walk();
  void area_rallye_open(const FileArea& area);
  void area_rallye_set(int percent);
  void area_rallye_close();
  void area_step(int amount);
  void refresh_totals();

  RunWork& run_;
  AreaContext ctx_;
  // Whether the area's figures are already part of the run totals (the
  // running-totals window shows the totals including the area).
  bool area_in_totals_ = false;
  bool new_in_totals_ = false;

  // The area's progress bar is open between opening and closing the area's window.
  Rallye area_rallye_;
  bool area_rallye_open_ = false;
  TextWindow info_;
  bool info_open_ = false;
};

// ---- progress windows ----------------------------------------------------------

void Walk::info_window_open_walk() {
  if (info_window_open(info_) != 0) {
    fail_at(3, "%s: Out of memory!", "process_base(): info_window.open", kModule, __LINE__);
  }
  info_open_ = true;
}

void Walk::info_window_close_walk() {
  if (info_open_) window_close(info_);
  info_open_ = false;
}

void Walk::area_rallye_open(const FileArea& area) {
  if (rallye_open(area_rallye_, colour::white, colour::green, colour::yellow, 10, 3, 52) != 0) {
    fail_at(3, "%s: Out of memory!", "process_base(): arearallye.open", kModule, __LINE__);
  }
  window_title(area_rallye_, colour::white, colour::magenta, "Area no.%u (Level %u) \"%s\"", area.number,
               area.level, area.name.c_str());
  area_rallye_open_ = true;
}

void Walk::area_rallye_set(int percent) {
  if (area_rallye_open_) rallye_set(area_rallye_, percent);
}

void Walk::area_rallye_close() {
  if (area_rallye_open_) rallye_close(area_rallye_);
  area_rallye_open_ = false;
}

void Walk::area_step(int amount) {
  if (area_rallye_open_) rallye_step(area_rallye_, amount);
}

void Walk::refresh_totals() {
  if (!info_open_) return;
  const AreaCounters& c = ctx_.counters;
  const RunTotals& t = run_.totals;
  // The totals shown include the current area, whose figures join the run
  // totals only once the area has been read (and its new files counted).
  const uint32_t in = area_in_totals_ ? 0 : 1;
  const uint32_t new_in = new_in_totals_ ? 0 : 1;
  InfoFigures f;
  f.request = ctx_.request.long_text;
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
  info_window_refresh(info_, f);
}

// ---- one area ------------------------------------------------------------------

void Walk::log_area_figures() const {
  const AreaCounters& c = ctx_.counters;
  const RunTotals& t = run_.totals;
  log_only(2, "Size : %11lu kBytes  File count: %5u  Rated: %5u", static_cast<unsigned long>(c.size / 1024),
           c.count, c.rated);
  log_only(2, "Downloads: %7u         Total:%11lu  Lines: %5u", c.downloads,
           static_cast<unsigned long>(t.downloads), c.lines);
  log_only(2, "Filereq    : %s", ctx_.request.long_text.c_str());
  if (cfg().maint.add_new_files) log_only(1, "Files added: %5u         Total: %10u", c.added, t.added);
}

// The area's figures once it is read, for the run summary.
void Walk::record_area_figures() const {
  const AreaCounters& c = ctx_.counters;
  summary_area_figure("size", c.size);
  summary_area_figure("file_count", c.count);
  summary_area_figure("rated", c.rated);
  summary_area_figure("downloads", c.downloads);
  summary_area_figure("lines", c.lines);
  summary_area_figure("files_added", c.added);
}

// The steps of one area that takes part in at least one purpose.
void Walk::process_area() {
  const FileArea& area = ctx_.area;
  const AreaSkips& skip = ctx_.skips;
  AreaCounters& counters = ctx_.counters;
  RunTotals& totals = run_.totals;
  AreaWork& work = run_.files;
  const bool display = progress_display_on();

  if (maintenance()) {
    log_only(1, "Area no.%u (Level %u) \"%s\"", area.number, area.level, area.name.c_str());
    summary_area(area.number, area.name);
  }
  ctx_.request = choose_request_status(area);
  if (maintenance() && !cfg().system.areas_dir_list.empty()) append_dir_list(area, ctx_.request);

  // An area that cannot be read is skipped; nothing of it reaches the totals.
  AreaRead read = getactdir(ctx_, totals, work);
  if (read.fault.failed()) fatal_exit(read.fault);
  if (!read.ok) return;
  if (maintenance()) record_area_figures();

  totals.size += counters.size;
  totals.count += counters.count;
  totals.rated += counters.rated;
  totals.downloads += counters.downloads;
  area_in_totals_ = true;

  if (display) area_rallye_open(area);
  if (maintenance()) {
    log_area_figures();
    area_rallye_set(20);
    if (!skip.announce) {
      report(255, "Searching new files to announce...\t\t\r");
    } else if (!skip.repack) {
      report(255, "Searching new files to repack...\t\t\r");
    }
    FileFault fault;
    find_newfiles(run_.announce, ctx_, work, fault);
    if (fault.failed()) fatal_exit(fault);
  }
  area_progress_step(20);

  if (!skip.list) {
    write_area(ctx_, work.table.entries);
    write_area_info(ctx_);
  }

  area_rallye_set(60);
  // The area's new files are announced and recorded only once its listing
  // shows them.
  bool listing_shown = true;
  // The flags the area settled are journaled before the listing shows their files.
  const bool marks_kept = !maintenance() || journal_area_marks(work);
  if (!skip.update && work.table.changed) listing_shown = marks_kept && update_listing(ctx_, work.table);
  if (maintenance()) {
    // The area's moves are complete once its listing shows them.
    area_moves_written(work, area, listing_shown);
    if (FileFault fault = settle_area_newfiles(run_.announce, ctx_, true, listing_shown); fault.failed())
      fatal_exit(fault);
    if (!skip.announce) {
      totals.new_count += counters.new_count;
      totals.new_size += counters.new_size;
      new_in_totals_ = true;
      log_only(1, "New files:   %5u         Total: %10u", counters.new_count, totals.new_count);
      summary_area_figure("new_files", counters.new_count);
      summary_area_figure("new_size", counters.new_size);
    }
  }
  area_rallye_set(80);
  if (maintenance() && extra_listing_type() != BOARD_NONE) {
    write_extra_listing(ctx_, work.table);
  }
  area_rallye_set(100);
  area_rallye_close();
}

void Walk::run() {
  install_walk_display({[this](int amount) { area_step(amount); }, [this] { refresh_totals(); }});
  RunTotals& totals = run_.totals;
  totals.size = 0;
  totals.count = 0;
  totals.rated = 0;
  totals.downloads = 0;

  if (ctx_.walk.list_active) open_lists(ctx_.walk.list_no);

  const bool info = maintenance() && cfg().system.text_window;
  if (info) info_window_open_walk();
  WalkAreaList list;
  list.open();
  if (maintenance() && !cfg().system.areas_dir_list.empty()) remove_dir_list();

  std::vector<FileArea> met;  // every area of the list, for the journal's moves
  for (;;) {
    check_break();
    ctx_.counters = AreaCounters{};
    area_in_totals_ = false;
    new_in_totals_ = false;
    if (info) {
      ctx_.request = RequestStatus{};
      refresh_info_window();
    }
    if (!list.next(ctx_.area)) break;
    if (maintenance()) met.push_back(ctx_.area);

    ctx_.skips = decide_skips(ctx_.area, ctx_.walk, creates_messages(run_.announce.announced));
    if (ctx_.skips.all()) {
      if (maintenance()) ++totals.skipped_areas;
      // Every purpose skips the area: the announce scan still sees it, with an empty table.
      run_.files.table.reset();
      FileFault fault;
      get_newfiles(run_.announce, ctx_, run_.files, fault, false);
      if (fault.failed()) fatal_exit(fault);
      continue;
    }
    process_area();
    release_area_directory(run_.files);
  }

  if (maintenance()) forget_moves_of_gone_areas(run_.files, met);
  if (ctx_.walk.list_active) close_lists();
  list.close();
  if (info) info_window_close_walk();
  install_walk_display({});
}

}  // namespace

std::string dir_list_path() {
  const RunState& rs = run_state();
  return rs.run_file(rs.temp_dir(), "dir", ".lst");
}


AreaSkips decide_skips(const FileArea& area, const WalkContext& walk, bool messages) {
  const Config& c = cfg();
  const bool maint = walk.pass == WALK_MAINTENANCE;
  AreaSkips s;

  if (area.level > c.filelist.max_level) {
    skip_level("listing", area);
  } else if (walk.list_active) {
    s.list = in_exception_list(area, c.filelist.skip_list, "SKIPLIST");
    if (s.list) skip_exception("listing", area);
  }

  if (area.level > c.announce.max_level) {
    skip_level("announcing", area);
  } else if (maint && (c.announce.update_list || messages)) {
    s.announce = in_exception_list(area, c.announce.skip_announce, "SKIPANNOUNCE");
    if (s.announce) skip_exception("announcing", area);
  }

  if (maint && c.maint.update_area_file) {
    s.update = in_exception_list(area, c.maint.skip_update, "SKIPUPDATE");
    if (s.update) skip_exception("updating", area);
  }

  if (!area.is_cdrom() && maint && !c.repack.command.empty()) {
    s.repack = in_exception_list(area, c.repack.skip_repack, "SKIPREPACK");
    if (s.repack) skip_exception("repacking", area);
  }

  if (!area.is_cdrom() && maint) {
    s.killtrash = in_exception_list(area, c.maint.skip_killtrash, "SKIPKILLTRASH");
    if (s.killtrash) skip_exception("killing/trashing", area);
  }
  return s;
}

RequestStatus choose_request_status(const FileArea& area) {
  const FileListSettings& f = cfg().filelist;
  if (in_exception_list(area, f.no_file_req, "NOFILEREQ")) return {f.no_req_msg, f.short_no_req_msg};
  if (in_exception_list(area, f.pwd_file_req, "PWDFILEREQ")) return {f.pwd_only_msg, f.short_pwd_only_msg};
  return {f.req_ok_msg, f.short_req_ok_msg};
}

void process_base(RunWork& run, uint16_t pass, uint16_t list_no) { Walk(run, pass, list_no).run(); }

}  // namespace pellox
