/*
 * Ends the run early and handles the stop signals. The signal handler only records which signal
 * came; check_break turns that record into fatal_exit at a point the caller chooses. Every
 * fatal_exit variant and fail_at formats its text and passes it to end_run, which marks the run as
 * exiting and hands over to the installed exit routine. Without such a routine, end_run shows and
 * logs the lines itself and ends the process. A signal that arrives during this exit closes the
 * console and ends the process at once.
 */
#include "log/fatal.h"

#include <cerrno>
#include <csignal>

#include "base/text.h"
#include "console/console.h"
#include "log/output.h"
#include "platform/fs.h"

namespace pellox {

namespace {

// The number of the last stop signal, 0 while none is pending; both flags are volatile
// sig_atomic_t because the signal handler writes them.
volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_exiting = 0;
ExitRoutine g_routine = nullptr;

void on_break_signal(int sig) {
  if (g_exiting) {
    console_close_now();
    platform::exit_now(EXIT_BREAK);
  }
  // Only recorded here; nothing else is done inside the handler.
  g_break = sig;
}

[[noreturn]] void end_run(int cls, const std::string& where, const std::string& text) {
  // From here on a Control-Break ends the process at once.
  g_exiting = 1;
  // An installed routine does not return, so the lines below run only when none is installed.
  if (g_routine) g_routine(cls, where, text);
  // No exit routine installed: show and log what there is, then end.
  for (const std::string* line : {&where, &text}) {
    if (line->empty()) continue;
    // Level 255 goes to the screen only, so the log line is written separately just below.
    report(255, "%s", line->c_str());
    if (log_is_open()) log_write(trimmed(*line) + "\n");
  }
  close_logs();
  console_close();
  platform::exit_now(cls);
}

std::string error_text(const char* fmt, const char* arg, int err) {
  if (!fmt || !*fmt) return {};
  // A null arg is filled in as an empty string, so the format can still take the error number and
  // its text.
  return strfmt(fmt, arg ? arg : "", err, platform::errno_text(err).c_str());
}

}  // namespace

void install_exit_routine(ExitRoutine routine) { g_routine = routine; }

void install_break_handler() { platform::install_break_handler(on_break_signal); }
bool break_pending() { return g_break != 0; }

void check_break() {
  // Ignored while exiting, because the handler itself ends the process in that case.
  if (!g_break || g_exiting) return;
  // A terminal's Control-C reads as Control-Break; a stop from the system
  // (shutdown, kill) or a lost terminal says so.
  switch (g_break) {
    // fatal_exit never returns, so no case falls through to the next.
    case SIGTERM: fatal_exit(EXIT_BREAK, "Terminated (SIGTERM).  Program aborting ...", "");
    case SIGHUP: fatal_exit(EXIT_BREAK, "Hangup (SIGHUP).  Program aborting ...", "");
    default: fatal_exit(EXIT_BREAK, "Control-Break pressed.  Program aborting ...", "");
  }
}

void fatal_exit(int cls, const char* fmt, const char* arg) {
  // errno is read first, before any call below can change it.
  int err = errno;
  end_run(cls, std::string(), error_text(fmt, arg, err));
}

void fatal_exit(int cls, const char* fmt, const char* arg, int err) {
  end_run(cls, std::string(), error_text(fmt, arg, err));
}

void fatal_exit(int cls, const FileFault& fault) { fatal_exit(cls, fault.fmt, fault.path.c_str(), fault.err); }
void fatal_exit(const FileFault& fault) { fatal_exit(fault.cls, fault); }

void fail_at(int cls, const char* fmt, const char* arg, const char* module, int line) {
  int err = errno;
  end_run(cls, strfmt("In module %s at line %d:", module, line), error_text(fmt, arg, err));
}

}  // namespace pellox
