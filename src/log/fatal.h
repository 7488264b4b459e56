// How a run ends early: the exit classes, fatal_exit and Control-Break.
//
// Every floor may end the run with fatal_exit. The exit routine itself (the
// last-run stamp, the notify message, removing the scratch directory, the
// closing log lines) stands on the top floor, which installs it at start-up;
// before that, fatal_exit shows and logs the text and ends the process.
#pragma once

#include <string>

namespace pellox {

// Exit codes, which are also the error classes of fatal_exit.
enum ExitClass : int {
  EXIT_MESSAGES = 0,   // run ended and messages were created
  EXIT_NO_MESSAGES = 1,
  EXIT_ERROR = 2,      // configuration, path or file error
  EXIT_FATAL = 3,      // memory or internal failure
  EXIT_BREAK = 5,      // Control-Break
};

// The exit routine: where is the "In module %s at line %d:" line of fail_at
// (empty otherwise), text the formatted error text (empty for none). It never
// returns.
using ExitRoutine = void (*)(int cls, const std::string& where, const std::string& text);
void install_exit_routine(ExitRoutine routine);

// Ends the run: never returns. The format takes up to three conversions,
// filled with arg, errno and errno's text; an empty format reports nothing.
[[noreturn]] void fatal_exit(int cls, const char* fmt, const char* arg);
// The same with the error number given as a value.
[[noreturn]] void fatal_exit(int cls, const char* fmt, const char* arg, int err);

// A file operation of a middle floor that failed so that the run cannot go
// on, handed up for run/ or areas/ to end the run with: the message (its
// format takes the file name, the error number and its text), the file and
// the error number. Empty when nothing failed.
struct FileFault {
  const char* fmt = nullptr;
  std::string path;
  int err = 0;
  bool failed() const { return fmt != nullptr; }
  int cls = EXIT_ERROR;
};
// Ends the run (class cls) with the fault's message.
[[noreturn]] void fatal_exit(int cls, const FileFault& fault);
// Ends the run with the fault's message and its class.
[[noreturn]] void fatal_exit(const FileFault& fault);

// Internal-error report "In module %s at line %d:", then fatal_exit.
[[noreturn]] void fail_at(int cls, const char* fmt, const char* arg, const char* module, int line);

// Control-Break: SIGINT, SIGTERM and SIGHUP set a flag; check_break() ends the
// run through fatal_exit with class 5 when it is set. Call it at safe points.
// Once the exit routine has started, a signal ends the process at once with 5.
void install_break_handler();
bool break_pending();
void check_break();

}  // namespace pellox
