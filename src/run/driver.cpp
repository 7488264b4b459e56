#include "run/driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <vector>

#include "announce/msgbody.h"
#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "areas/walk.h"
#include "base/state.h"
#include "base/text.h"
#include "config/msgkinds.h"
#include "config/readcfg.h"
#include "config/settings.h"
#include "console/console.h"
#include "filebase/archiver.h"
#include "log/command.h"
#include "log/output.h"
#include "log/paths.h"
#include "log/summary.h"
#include "model/filearea.h"
#include "msgbase/textmsg.h"
#include "platform/dryrun.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "run/cmdline.h"
#include "run/exit.h"
#include "run/memplan.h"
#include "run/recover.h"

namespace pellox {

namespace {

// What the run owns and hands to its steps, from start-up to the exit routine
// (which posts the notify message with it).
struct RunObjects {
  MessageIds message_ids;
  // What the walks keep for the run: its totals, the file table, the area
  // directory, descript.ion, the comment and kill/trash lists, and the
  // announcing.
  RunWork work;
};

// Steps 1 to 4: hooks, dates and the directories of the run.
void init_paths(RunState& rs, RunObjects& objects) {
  set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
  set_background(colour::blue);
  clear_region();
  show_banner(rs.variant.c_str());
  install_run_exit_routine();
  set_notify_poster([&objects](MessageKind kind, const std::string& body_file) {
    post_notify_message(kind, body_file, objects.message_ids);
  });
  set_exit_message_body(&objects.work.announce.body);
  install_break_handler();
  summary_start();
  rs.start_time = platform::monotonic_seconds();
  rs.run_number = platform::run_number() & 0xFFFFu;
  rs.today = static_cast<uint16_t>(std::time(nullptr) / 86400);
  rs.start_dir = platform::current_dir();
  add_backslash(rs.start_dir);

  // PELLOX names the home of everything; without it an installed program
  // uses the system's places and one in its build tree its own directory.
  if (auto env = platform::get_env("PELLOX")) {
    rs.workpath = *env;
    add_backslash(rs.workpath);
    check_dir(rs.workpath, "Workpath from environment");
    rs.config_dir = rs.log_dir = rs.workpath;
  } else if (std::optional<InstalledLayout> installed = installed_layout(platform::program_dir())) {
    rs.workpath = installed->work_dir;
    rs.config_dir = installed->config_dir;
    rs.log_dir = installed->log_dir;
  } else {
    rs.workpath = rs.config_dir = rs.log_dir = platform::program_dir();
  }

  std::optional<std::string> tmp = platform::get_env("TMP");
  if (!tmp) tmp = platform::get_env("TEMP");
  if (!tmp) tmp = platform::get_env("TMPDIR");
  rs.temp_base = tmp ? *tmp : std::string("/tmp/");
  add_backslash(rs.temp_base);
  mutable_cfg().system.temp_drive = rs.temp_base;
  mutable_cfg().system.swap_dirs = rs.temp_base;
}

// The run's scratch directory in base; a failure ends the run.
std::string scratch_dir_or_end(const std::string& base) {
  std::optional<std::string> scratch = make_scratch_dir(base);
  if (!scratch) {
    std::string tried = base + "temp";
    tried += sep_of(base);
    fatal_exit(EXIT_ERROR, "Can't create \"%s\"! Error no.%i: %s", tried.c_str());
  }
  return *scratch;
}

// A dry run makes its scratch directory before it opens any file, and from
// then on the platform layer refuses every change outside it: the temporary
// log, the log file and every step's writes go to shadows there.
void start_dry_run(RunState& rs) {
  rs.scratch_dir = scratch_dir_or_end(rs.temp_base);
  if (!platform::start_dry_run(rs.scratch_dir))
    fatal_exit(EXIT_ERROR, "Can't create \"%s\"! Error no.%i: %s", rs.scratch_dir.c_str());
  summary_mark_dry_run();
}

// Step 5: the temporary log takes every line until the log file is known.
// Without PELLOX the work directory may not be writable for this user: the
// start-up then goes on without a temporary log (the help screen and early
// failures still work and leave nothing behind) and the run stops before it
// needs the directory. Returns whether the work directory took the temporary log.
bool open_start_log(RunState& rs) {
  std::string name = rs.run_file(rs.workpath, "tmp", ".log");
  bool written = open_temp_log(name);
  if (!written && platform::get_env("PELLOX"))
    fatal_exit(EXIT_ERROR, "Can't write \"%s\"! Error no.%i: %s", name.c_str());
  set_log_level(LOGLEVEL_DEBUG);
  platform::set_detail_logger([](const std::string& text) { log_only(2, "%s", text.c_str()); });
  show_description();
  set_region(1, 10, SCREEN_COLUMNS, 20);
  set_text_colour(colour::yellow);
  draw_text("\r\n\r\n\r\n\r\n");
  return written;
}

// Steps 6 and 7: system facts and the time of the last run.
void log_system(RunState& rs) {
  const platform::SystemName sys = platform::system_name();
  report(2, "%s V%s and %s CPU detected.", sys.kernel.c_str(), sys.release.c_str(), sys.machine.c_str());
  report(2, "Running in SHAREd environment.");

  platform::DosEntry stamp;
  rs.last_run = 0;
  if (platform::stat_entry(rs.workpath + "lastrun.pel", stamp)) {
    rs.last_run = stamp.mtime;
    std::tm tm{};
    localtime_r(&rs.last_run, &tm);
    char when[128];
    size_t n = std::strftime(when, sizeof when, "%A, %B %d %Y, %X (%Z)", &tm);
    when[n] = '\0';
    report(2, "\"%s\" was last run on %s.", kProgramTitle, when);
  }
}

// Step 11: the configuration file, taken from the current directory when it
// is there and named without a directory, else from Workpath.
void choose_config(RunState& rs) {
  std::string name = rs.config_name.empty() ? std::string("pellox.cfg") : rs.config_name;
  if (last_sep(name) == std::string::npos && !platform::is_file(name)) name = rs.config_dir + name;
  rs.config_name = lower_path(name);
  rs.config_dir = last_sep(rs.config_name) == std::string::npos ? std::string() : dir_part(rs.config_name);
  mutable_cfg().file_name = rs.config_name;
  report(2, "Using configuration \"%s\".", rs.config_name.c_str());
}

// Steps 14 and 15: the log file with its header; the temporary log is copied
// into it at DEBUG and removed.
void open_run_log(RunState& rs) {
  report(255, "Checking configuration...");
  std::string name = cfg().system.log_file.empty() ? std::string("pellox.log") : cfg().system.log_file;
  name = lower_path(name);
  if (last_sep(name) == std::string::npos) name = rs.log_dir + name;
  if (check_dir(name, "LOGFILE") != 0 || !open_log_file(name))
    fatal_exit(EXIT_ERROR, "Can't write \"%s\"! Error no.%i: %s", name.c_str());
  std::string header = strfmt("\n** %s%s %s (Compiled %s at %s): ", kProgramTitle, rs.variant.c_str(),
                              kProgramVersion, build_date(), build_time()) +
                       time_text(cfg().system.time_format.c_str(), 41) + "**\n\n";
  if (!log_write(header)) fatal_exit(EXIT_ERROR, "Can't write \"%s\"! Error no.%i: %s", name.c_str());
  if (!close_temp_log(log_level() > 1)) fatal_exit(EXIT_ERROR, "Can't write \"%s\"! Error no.%i: %s", name.c_str());
  errno = 0;
  if (!platform::remove_file(temp_log_name()) && errno != ENOENT) {
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", temp_log_name().c_str(), err, platform::errno_text(err).c_str());
  }
  sweep_temp_logs(rs.workpath);
}

// How long a run waits for another run that holds the announced files list:
// PELLOX_LOCKWAIT seconds, by default ten minutes.
unsigned lock_wait_seconds() {
  constexpr unsigned kDefault = 600;
  std::optional<std::string> value = platform::get_env("PELLOX_LOCKWAIT");
  if (!value || value->empty()) return kDefault;
  char* end = nullptr;
  unsigned long n = std::strtoul(value->c_str(), &end, 10);
  if (*end != '\0' || n > 86400) return kDefault;
  return static_cast<unsigned>(n);
}

// Steps 17 to 21: announced files list, scratch directory, message body, capacity.
void prepare_work(RunState& rs, RunWork& work) {
  AnnounceRun& announce = work.announce;
  // Runs of several nodes that share the announced files list take turns.
  if (FileFault fault = lock_oldfiles(announce.announced, cfg().announce.list_file, lock_wait_seconds());
      fault.failed())
    fatal_exit(fault);
  // What a run cut short left half done is settled before anything new.
  work.files.journal.set_path(journal_path(rs.workpath));
  recover_messages(work.files.journal);
  recover_moves(work.files.journal);
  // Rewrites cut short beside the announced files list, and in the work
  // directory (the journal, the last-run stamp).
  std::vector<std::string> dirs{dir_of_file(cfg().announce.list_file)};
  if (!equal_nocase(dirs[0], rs.workpath)) dirs.push_back(rs.workpath);
  for (const std::string& d : dirs)
    for (const std::string& left : platform::remove_stale_rewrites(d))
      report(2, "Removed \"%s\", left behind by a run that ended early.", left.c_str());
  // Moves outside the journal (the text notify message, the area directory
  // list) may have left their copy across file systems beside the target.
  if (cfg().system.notify_type & MSGTYPE_TEXT) (void)sweep_move_copies(dir_of_file(cfg().system.notify_area));
  if (!cfg().system.areas_dir_list.empty()) (void)sweep_move_copies(dir_of_file(cfg().system.areas_dir_list));
  check_first_run(announce.announced);

  rs.temp_base = cfg().system.temp_drive;
  add_backslash(rs.temp_base);
  if (!rs.dry_run) {  // a dry run made its scratch directory at the start
    sweep_scratch_dirs(rs.temp_base);
    rs.scratch_dir = scratch_dir_or_end(rs.temp_base);
  }

  // The command runner starts programs directly: SWAPDIRS and SWAPTYPE have no effect.


  rs.file_capacity = calcmem(cfg().announce.scan_mode == 1 ? 17 : 13, 6400);
  report(2, "Enough memory to store %lu files.", rs.file_capacity);
  install_announced_table(announce.announced);
  if (FileFault fault = read_oldfiles(announce.announced); fault.failed()) fatal_exit(fault);
  record_posted_messages(work.files.journal.data(), announce.announced);
  record_journal_marks(work.files.journal.data(), announce.announced);
  // After the list: a message that announced files of a run cut short gets a body of its own.
  if (FileFault fault = announce.body.open(announce.announced); fault.failed()) fatal_exit(fault);
}

// Step 23: the totals of the maintenance walk.
// Each figure goes to the screen, the log and the run summary from one line.
void report_totals(const RunTotals& t) {
  auto figure = [](const char* key, const char* fmt, long long value) {
    report(1, fmt, value);
    summary_total(key, value);
  };
  log_blank(1);
  report(1, "Totals:");
  log_blank(1);
  figure("file_size_kb", "File size    : %lli kBytes", t.size / 1024);
  figure("file_count", "File count   : %lli", t.count);
  figure("rated", "Rated        : %lli", t.rated);
  if (cfg().maint.add_new_files) figure("files_added", "Files added  : %lli", t.added);
  figure("new_files", "New files    : %lli", t.new_count);
  figure("new_size_kb", "Size         : %lli KBytes", t.new_size / 1024);
  if (!cfg().repack.command.empty()) {
    const RepackTotals& r = run_state().repack;
    long long before = static_cast<long long>(r.orig_size), after = static_cast<long long>(r.new_size);
    long long percent = before == 0 ? 0 : 100 - after * 100 / before;
    figure("converted", "Converted    : %lli", r.converted);
    figure("repack_skipped", "Skipped      : %lli", r.skipped);
    figure("original_size", "Original size: %lli bytes", before);
    figure("repacked_size", "New size     : %lli bytes", after);
    report(1, "Savings size : %lli bytes  %lli%%.", before - after, percent);
    summary_total("savings_size", before - after);
    summary_total("savings_percent", percent);
  }
  figure("downloads", "Downloads    : %lli", t.downloads);
  if (t.skipped_areas > 0) figure("areas_skipped", "Areas skipped: %lli", t.skipped_areas);
  if (t.skipped_files > 0) figure("files_skipped", "Files skipped: %lli", t.skipped_files);
}

// Steps 27 and 28 for the messages of MSGTYPE posted into bases (netmail,
// echomail, Squish, JAM), each kind's numbered sections in turn; /mXn names
// numbers by the kind's letter.
void post_messages(const RunState& rs, int argc, char** argv, RunObjects& objects) {
  uint16_t types = cfg().announce.msg_type;
  MessageIds& ids = objects.message_ids;
  RunWork& work = objects.work;
  for (const MessageKindInfo& k : message_kinds()) {
    if (k.section == SECTION_NONE || !(types & k.msgtype_bit)) continue;
    const std::string prefix = std::string("M") + k.key_letter;
    run_passes(k.section, 0, rs.all_of(k.kind), prefix.c_str(), argc, argv, ids, work);
  }
}

[[noreturn]] void run(int argc, char** argv, const char* variant, RunObjects& objects) {
  RunState& rs = run_state();
  rs.variant = variant;
  init_paths(rs, objects);
  if (rs.dry_run) start_dry_run(rs);
  const bool workpath_writable = open_start_log(rs);
  log_system(rs);
  allocall();

  if (argc < 2) {
    report(2, "No command line parameters entered.");
  } else {
    check_switches(rs, argc, argv);
  }
  if (!workpath_writable)
    fatal_exit(EXIT_ERROR,
               "Can't write to the work directory \"%s\"! Set PELLOX to a writable directory for the "
               "configuration, the log and the announced files list, or run as the user who owns it.",
               rs.workpath.c_str());
  set_region(1, 21, SCREEN_COLUMNS, SCREEN_ROWS);
  set_text_colour(colour::white);
  set_background(colour::black);
  clear_region();

  choose_config(rs);
  int errors = read_count_or_end(readcfg());
  if (errors > 0)
    fatal_exit(EXIT_ERROR, "%s",
               strfmt("\n* %i error%c found in %s, check CFGERROR.LOG for details.\n"
                      "  The errors are listed in \"%scfgerror.log\".\n\n",
                      errors, errors == 1 ? ' ' : 's', rs.config_name.c_str(), rs.workpath.c_str())
                   .c_str());
  set_log_level(cfg().system.log_level);
  set_notify_type(cfg().system.notify_type);
  if (const std::string& name = cfg().system.summary_file; !name.empty())
    summary_set_file(last_sep(name) == std::string::npos ? rs.log_dir + name : name, false);
  if (argc >= 2) apply_switches(rs.requested_list, argc, argv);

  open_run_log(rs);
  check_break();

  int problems = check_settings();
  if (problems > 0)
    fatal_exit(EXIT_ERROR, "%s", strfmt("\n* %i path/file errors, please correct the problem.\n", problems).c_str());
  set_notify_type(cfg().system.notify_type);
  if (std::string refused = sandbox_requirement_failure(); !refused.empty())
    fatal_exit(EXIT_ERROR, "%s", refused.c_str());

  prepare_work(rs, objects.work);
  check_break();

  RunWork& work = objects.work;

  // The maintenance walk, with the requested file list when lists are on.
  uint16_t list = static_cast<uint16_t>(rs.requested_list == 0 ? 1 : rs.requested_list);
  if (!cfg().filelists_enabled) {
    list = 0;
  } else {
    // List 1 is read again as well: the full read keeps a default new-files
    // list name for its checks, but a list writes one only when NEWFILESLIST is given.
    uint16_t n = list;
    int32_t position = 0;
    if (read_count_or_end(reread_section(SECTION_FILELIST, n, false, position)) != 0) list = 0;
  }
  process_base(work, WALK_MAINTENANCE, list);
  check_break();

  report_totals(work.totals);
  if (cfg().filelists_enabled)
    run_passes(SECTION_FILELIST, list, rs.all_lists, "L", argc, argv, objects.message_ids, work);

  int column = cursor_column(), row = cursor_row();
  set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
  move_cursor(column, row + 20);
  report(1, "Closing down...\t\t\t\r");
  mutable_cfg().repack_msgs.clear();
  mutable_cfg().repack_msgs.shrink_to_fit();

  if (!cfg().system.areas_dir_list.empty())
    move_file(rs.run_file(rs.temp_dir(), "dir", ".lst"), cfg().system.areas_dir_list);
  check_break();

  FileFault fault;
  int code = finish_announcements(
      objects.work.announce, objects.work.totals,
      [&] {
        post_messages(rs, argc, argv, objects);
        if (cfg().announce.msg_type & MSGTYPE_TEXT)
          (void)post_journaled(work, objects.message_ids, 'T', 1, cfg().announce.msg_name,
                               [](const std::string& body) { return write_text_message(body); });
      },
      fault);
  if (fault.failed()) fatal_exit(fault);
  // The announced files list holds what the messages did.
  messages_recorded(work.files.journal);
  if (work.files.journal.failed()) fatal_exit(work.files.journal.fault());
  fatal_exit(code, "", "");
}

}  // namespace

void run_main(int argc, char** argv, const char* variant) {
  CommandLine cl = translate_gnu_options(argc, argv);
  if (cl.action == CommandLineAction::Help) {
    // Asked for, so not an error: no start-up, no files, exit code 0.
    run_state().variant = variant;
    show_help();
    console_close();
    platform::exit_now(0);
  }
  if (cl.action == CommandLineAction::Version) {
    (void)platform::write_stdout(version_text(variant));  // the terminal is the last place to report to
    platform::exit_now(0);
  }
  // /s from cron (standard output no terminal): nothing on standard output
  // from the banner on, so that a run without errors prints nothing.
  for (size_t i = 1; i < cl.args.size(); ++i) {
    const std::string& a = cl.args[i];
    if (a.size() == 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 's' || a[1] == 'S') &&
        !platform::stdout_is_terminal())
      set_quiet(true);
    if (a.size() == 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'n' || a[1] == 'N')) run_state().dry_run = true;
  }
  if (!cl.summary_file.empty()) summary_set_file(cl.summary_file, true);
  run_state().show_diff = cl.show_diff;
  std::vector<char*> args;
  for (std::string& a : cl.args) args.push_back(a.data());
  args.push_back(nullptr);
  // Outlives run(): the exit routine may use it after an exception ended run().
  RunObjects objects;
  try {
    run(static_cast<int>(cl.args.size()), args.data(), variant, objects);
  } catch (const std::bad_alloc&) {
    fatal_exit(EXIT_FATAL, "%s: Out of memory!", "run_main()");
  } catch (const std::exception& e) {
    fatal_exit(EXIT_FATAL, "Internal error: %s", e.what());
  }
}

}  // namespace pellox
