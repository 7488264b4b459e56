// The exit routine and Control-Break.
#pragma once

#include <functional>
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

// The exit routine: never returns. The format takes up to three conversions,
// filled with arg, errno and errno's text; an empty format reports nothing.
[[noreturn]] void fatal_exit(int cls, const char* fmt, const char* arg);
// Internal-error report "In module %s at line %d:", then fatal_exit.
[[noreturn]] void fail_at(int cls, const char* fmt, const char* arg, const char* module, int line);

// Control-Break: SIGINT, SIGTERM and SIGHUP set a flag; check_break() ends the
// run through fatal_exit with class 5 when it is set. Call it at safe points.
// Once the exit routine has started, a signal ends the process at once with 5.
void install_break_handler();
bool break_pending();
void check_break();

// Posts the notify message of kind FIDO (2), ECHO (4) or SQUISH (8) from the
// notify log body_file; installed by the message posting module. Without a
// poster for the kind, no notify message of that kind is created.
using NotifyPoster = std::function<void(unsigned kind, const std::string& body_file)>;
void set_notify_poster(NotifyPoster poster);

// Status text of an exit class: "No errors, created message(s)." ... "*".
const char* status_text(int cls);

}  // namespace pellox
