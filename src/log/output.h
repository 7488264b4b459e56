// The output sink: screen, log file and notify log.
//
// Levels: 0 error or important event, 1 normal result, 2 detail, 255 screen only.
// A message reaches the log file when its level is at most the log level
// (LOGLEVEL: NORMAL 0, FULL 1, DEBUG 2).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "log/fatal.h"

namespace pellox {

// Shows a message on the screen (unless silent, which level 0 overrides) and
// logs it as log_only does. Levels other than 255 get character 254 and a
// blank in front. Returns the number of characters shown (0 when none). A
// message at level 0 is an error of the run: it is counted (error_count), and
// a run with errors ends with errorlevel 2 at least.
int report(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// As report at level 0, for an event of a normal run (a file added, a list or
// message created) or a warning that stops nothing (a line cut to its length,
// an optional file missing, a listing left for the next run): shown and logged
// like an error, but not counted as one, and never sent to standard error.
int report_event(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes "HH:MM:SS <message>" to the log file when level <= the log level. The
// time and format are trimmed together before the arguments are applied.
void log_only(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes a log line that holds the time alone (a separator line).
void log_blank(int level);
// Appends a line to the run's notify log "<temp dir>notNNNNN.log" when a notify
// type is set. The format is trimmed before the arguments are applied.
void notify_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A tone on the console; the terminal bell where one is attached.
void beep(unsigned hz, unsigned ms);

#ifdef PELLOX_TEST_SEAMS
// Observes every message passed to report() after formatting; an empty
// function removes it. For tests: only the test suite's build has it.
void set_message_hook(std::function<void(int level, const std::string& text)> hook);
#endif

// Screen conversion of a formatted message: at most 255 characters; a tab
// becomes eight blanks, "\n" becomes "\r\n"; "\r\n" is appended unless the
// text ends with "\r", "\n" or a backspace.
std::string screen_convert(std::string_view text);

// Errors for a reader of standard error (cron mails what a job prints there):
// when standard output is no terminal, the text goes to standard error as a
// plain line as well, unless standard output already is that file. In quiet
// mode (nothing on standard output) it always goes there.
void error_stream(std::string_view text);

// ---- output state ------------------------------------------------------------

void set_log_level(int level);
int log_level();
void set_silent(bool silent);
bool silent();
// Quiet: /s when standard output is no terminal. The screen writes nothing to
// standard output at all; errors reach standard error only.
void set_quiet(bool quiet);
bool quiet();
// NOTIFYMSGTYPE bits (1 TEXT, 2 FIDO, 4 ECHO, 8 SQUISH); 0 keeps no notify log.
void set_notify_type(unsigned type);
unsigned notify_type();
// The notify log of this run: "<temp dir>notNNNNN.log".
std::string notify_log_name();
// The error messages reported so far (report at level 0, not report_event).
unsigned error_count();
void reset_error_count();

// ---- the log files -------------------------------------------------------------
// During start-up the lines go to the temporary log; once the log file is open
// they go there. All open and write functions return false with errno set.

bool open_temp_log(const std::string& name);
bool open_log_file(const std::string& name);
bool log_is_open();
// Name of the file log lines currently go to.
const std::string& log_name();
// Writes text as it stands to the current log (one write, flushed).
bool log_write(std::string_view text);
// Closes the temporary log; with copy, appends its whole content to the log file.
bool close_temp_log(bool copy);
const std::string& temp_log_name();
// Closes every log file (the exit routine).
void close_logs();

}  // namespace pellox
