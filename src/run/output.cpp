/*
 * Formats each message, hands it to the optional hook and then prints it with a newline on
 * standard output. log_only, notify_note and beep do nothing. fatal_exit shows its text, flushes
 * standard output so no shown line is lost, then exits; check_break goes through it with class 5
 * when the break flag is nonzero.
 */
#include "run/output.h"

#include <cstdarg>
#include <cstdio>
#include <csignal>

#include "platform/fs.h"
#include "run/text.h"

namespace pellox {

namespace {
std::function<void(int, const std::string&)> g_hook;
volatile std::sig_atomic_t g_break = 0;
}  // namespace

void set_message_hook(std::function<void(int, const std::string&)> hook) { g_hook = std::move(hook); }

int report(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vstrfmt(fmt, ap);
  va_end(ap);
  if (g_hook) g_hook(level, text);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  // The count leaves out the added newline: "abc" returns 3.
  return static_cast<int>(text.size());
}

void log_only(int, const char*, ...) {}
void notify_note(const char*, ...) {}
void beep(unsigned, unsigned) {}

void fatal_exit(int cls, const char* fmt, const char* arg) {
  // The format may use up to three conversions, filled with arg (empty when null), errno and
  // errno's text; a null or empty format shows nothing.
  if (fmt && *fmt) report(255, fmt, arg ? arg : "", errno, platform::errno_text(errno).c_str());
  std::fflush(stdout);
  platform::exit_now(cls);
}

void fail_at(int cls, const char* fmt, const char* arg, const char* module, int line) {
  report(255, "In module %s at line %d:", module, line);
  fatal_exit(cls, fmt, arg);
}

bool break_pending() { return g_break != 0; }
void check_break() {
  if (g_break) fatal_exit(5, "Control-Break pressed.  Program aborting ...", "");
}

}  // namespace pellox
