#include "run/exit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

#include "announce/msgbody.h"
#include "announce/template.h"
#include "base/state.h"
#include "base/text.h"
#include "config/msgkinds.h"
#include "config/settings.h"
#include "console/console.h"
#include "log/command.h"
#include "log/output.h"
#include "log/paths.h"
#include "log/summary.h"
#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

namespace {

int g_exit_calls = 0;
NotifyPoster g_poster;
MessageBody* g_body = nullptr;

// An error line of the exit routine: the TIMEFORMAT time, then the text.
std::string error_line(const std::string& text) {
  return time_text(cfg().system.time_format.c_str(), 41) + trimmed(text) + "\n";
}

// Shows an "Unable to remove" failure and writes it to the log without time.
void report_unable_to_remove(const std::string& name, int err) {
  std::string text = strfmt("Unable to remove \"%s\"! Error no.%i: %s", name.c_str(), err, platform::errno_text(err).c_str());
  report(255, "%s", text.c_str());
  if (log_is_open()) log_write(text + "\n");
}

// " N error(s), see "<log>"." for the exit line of a run with errors.
std::string error_summary(unsigned errors) {
  if (errors == 0) return {};
  const std::string& log = log_name();
  // The temporary log of the start-up is removed at the end of the run.
  if (log.empty() || log == temp_log_name()) return strfmt(" %u error message(s), see the messages above.", errors);
  return strfmt(" %u error message(s), see \"%s\".", errors, log.c_str());
}

// The last-run stamp, replaced atomically (its time is what the next run
// reads). false when it could not be written (reported at level 0).
bool write_lastrun_stamp() {
  const std::string& work = run_state().workpath;
  if (work.empty() || run_state().keep_lastrun) return true;
  std::string name = work + "lastrun.pel";
  platform::AtomicFile stamp;
  if (stamp.open(name, true) && stamp.write(strfmt("\"%s\" %s", kProgramTitle, kProgramVersion)) && stamp.commit())
    return true;
  int err = errno;
  stamp.abort();
  report(0, "Can't write \"%s\"! Error no.%i: %s", name.c_str(), err, platform::errno_text(err).c_str());
  return false;
}

void create_notify_message() {
  std::string body = notify_log_name();
  unsigned type = notify_type();
  if (type == 0 || !platform::exists(body)) return;
  report(1, "Creating notify message.");
  for (const MessageKindInfo& k : message_kinds()) {
    if (k.kind == MessageKind::Text || !(type & k.msgtype_bit)) continue;
    if (g_poster) {
      g_poster(k.kind, body);
    } else {
      report(0, "Notify message not created: posting of %s messages is not available.",
             std::string(k.word).c_str());
    }
    return;
  }
  if (type & MSGTYPE_TEXT) move_file(body, cfg().system.notify_area);
}

// The exit line's text: a dry run created nothing and says so.
const char* exit_text(int cls) {
  if (!platform::dry_run()) return status_text(cls);
  if (cls == EXIT_MESSAGES) return "Dry run: no errors, message(s) to create.";
  if (cls == EXIT_NO_MESSAGES) return "Dry run: no errors, no message(s) to create.";
  return status_text(cls);
}

// What a dry run did not do: its plan, with the exit code the real run would
// end with, then the user's files it would have changed, in order.
void report_dry_run(int cls) {
  if (!platform::dry_run()) return;
  log_blank(1);
  for (const std::string& line : summary_plan(cls, exit_text(cls))) report(1, "%s", line.c_str());
  log_blank(1);
  const std::vector<platform::RefusedChange> changes = platform::dry_run_changes();
  report(1, "Dry run: %u change(s) not made.", static_cast<unsigned>(changes.size()));
  for (const platform::RefusedChange& r : changes) report(1, "Not done: %s \"%s\"", r.what.c_str(), r.where.c_str());
}

void remove_scratch_dir() {
  if (!run_state().temp_created()) return;
  std::string dir = run_state().scratch_dir;
  strip_backslashes(dir);
  (void)clear_scratch_dir(dir);  // reports what stays; the directory then stays too
  errno = 0;
  if (!platform::remove_dir(dir) && errno != ENOENT) report_unable_to_remove(dir, errno);
}

}  // namespace

const char* status_text(int cls) {
  switch (cls) {
    case EXIT_MESSAGES: return "No errors, created message(s).";
    case EXIT_NO_MESSAGES: return "No errors, no message(s) created.";
    case EXIT_ERROR: return "Error!";
    case EXIT_FATAL: return "Fatal error!";
    default: return "*";
  }
}

void set_notify_poster(NotifyPoster poster) { g_poster = std::move(poster); }
void set_exit_message_body(MessageBody* body) { g_body = body; }

namespace {

[[noreturn]] void run_exit_routine(int cls, const std::string& where, const std::string& text) {
  // A run that reported errors never ends as a clean one.
  const unsigned errors = error_count();
  if (errors > 0 && (cls == EXIT_MESSAGES || cls == EXIT_NO_MESSAGES)) cls = EXIT_ERROR;
  // A run that fails says so on standard error too (cron mails it).
  const bool failed = cls >= EXIT_ERROR;
  if (!where.empty()) {
    report(255, "%s", where.c_str());
    if (failed) error_stream(where);
    if (log_is_open()) log_write(error_line(where));
    summary_event(where, failed);
    if (cls > 1) notify_note("%s", where.c_str());
  }
  bool first_call = g_exit_calls++ == 0;
  RunState& rs = run_state();
  // Lists and other rewrites not finished keep their old content.
  drop_pending_outputs();

  if (!text.empty()) {
    report(255, "%s", text.c_str());
    if (failed) error_stream(text);
    if (log_is_open()) log_write(error_line(text));
    summary_event(text, failed);
    if (cls > 1) notify_note("%s", trimmed(text).c_str());
  }

  if (platform::File* body = g_body ? g_body->file() : nullptr) (void)body->close();  // the body is abandoned here: closing loses nothing
  // The temporary log stays open while it is the only log: it then receives
  // the closing lines as the log file would.
  if (log_name() != temp_log_name()) close_temp_log(false);

  (void)write_lastrun_stamp();

  unsigned secs = static_cast<unsigned>(platform::monotonic_seconds() - rs.start_time);
  std::string time_used = strfmt("Time used: %02u:%02u min.", secs / 60, secs % 60);
  if (cls != EXIT_NO_MESSAGES) notify_note("%s", time_used.c_str());

  // A stamp or notify log that could not be written is an error of the run too.
  auto settle = [&cls] {
    const unsigned now = error_count();
    if (now > 0 && (cls == EXIT_MESSAGES || cls == EXIT_NO_MESSAGES)) cls = EXIT_ERROR;
    return now;
  };
  unsigned all_errors = settle();
  auto make_exit_line = [&] {
    return strfmt("%s%s Exiting with errorlevel=%i.\n", exit_text(cls), error_summary(all_errors).c_str(), cls);
  };
  std::string exit_line = make_exit_line();
  if (cls != EXIT_NO_MESSAGES) notify_note("%s", trimmed(exit_line).c_str());
  if (error_count() != all_errors) {
    all_errors = settle();
    exit_line = make_exit_line();
  }
  if (cls == EXIT_ERROR || cls == EXIT_FATAL) beep(2000, 500);
  if (cls == EXIT_FATAL) beep(1000, 500);

  if (first_call && cls != EXIT_BREAK) create_notify_message();

  report_dry_run(cls);
  remove_scratch_dir();

  // The run's summary holds the exit code the run ends with; a summary that
  // cannot be written makes the run end with an error.
  // A dry run writes its summary too: the one output the sysop asked of it.
  if (!summary_file().empty()) platform::dry_run_allow(summary_file());
  if (!write_summary(cls, status_text(cls))) {
    int err = errno;
    report(0, "Can't write \"%s\"! Error no.%i: %s", summary_file().c_str(), err, platform::errno_text(err).c_str());
    all_errors = settle();
    exit_line = make_exit_line();
  }

  report(255, "%s\n%s", time_used.c_str(), exit_line.c_str());
  if (cls >= EXIT_ERROR) error_stream(exit_line);
  if (log_is_open()) {
    time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    bool logged = log_write("\n" + time_used + "\n" + exit_line + "\n");
    logged = log_write(strfmt("** Terminated %02d.%02d.%d at %02d:%02d:%02d **\n\n", tm.tm_mday, tm.tm_mon + 1,
                              tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec)) &&
             logged;
    // The log's last lines lost (a full disk): the run cannot count as clean.
    if (!logged && (cls == EXIT_MESSAGES || cls == EXIT_NO_MESSAGES)) cls = EXIT_ERROR;
  }

  close_logs();
  // The temporary log of the start-up never outlives the run (the lines of an
  // early failure were shown on the screen).
  // a temporary log that stays is cleared by the next run
  if (!temp_log_name().empty()) (void)platform::remove_file(temp_log_name());
  console_close();
  platform::exit_now(cls);
}

}  // namespace

void install_run_exit_routine() { install_exit_routine(run_exit_routine); }

}  // namespace pellox
