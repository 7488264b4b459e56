// The output sink: screen, log file and notify log, and the exit routine.
//
// Levels: 0 error or important event, 1 normal result, 2 detail, 255 screen only.
#pragma once

#include <functional>
#include <string>

namespace pellox {

// Shows a message (screen) and logs it (as log_only). Returns the number of
// characters shown on the screen.
int report(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes a time-prefixed line to the log file when level <= the log level.
void log_only(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends a line to the run's notify log when a notify type is set.
void notify_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A tone on the console; the terminal bell where one is attached.
void beep(unsigned hz, unsigned ms);

// Observes every message passed to report() after formatting (tests, and the
// temporary log). Pass an empty function to remove it.
void set_message_hook(std::function<void(int level, const std::string& text)> hook);

// The exit routine: never returns. The format takes up to three conversions,
// filled with arg, errno and errno's text.
[[noreturn]] void fatal_exit(int cls, const char* fmt, const char* arg);
// Internal-error report with module and line, then fatal_exit.
[[noreturn]] void fail_at(int cls, const char* fmt, const char* arg, const char* module, int line);

// Control-Break: the signal handler sets a flag; check_break() ends the run
// through fatal_exit with class 5 when it is set. Call it at safe points.
bool break_pending();
void check_break();

}  // namespace pellox
