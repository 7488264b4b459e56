// Platform layer: the terminal (standard input and output).
#pragma once

#include <string_view>

namespace pellox::platform {

// True when standard output is a terminal that understands ANSI sequences
// (a terminal whose TERM is "dumb" does not count).
bool stdout_is_terminal();
// True when standard input is a terminal.
bool stdin_is_terminal();

// Writes all bytes to standard output (unbuffered, retried on interruption).
// False when the write failed.
[[nodiscard]] bool write_stdout(std::string_view bytes);
// The same for standard error.
[[nodiscard]] bool write_stderr(std::string_view bytes);
// True when standard output and standard error are the same open file (2>&1).
bool stderr_is_stdout();

// The terminal's size in columns and rows; false when it cannot be told.
[[nodiscard]] bool terminal_size(int& columns, int& rows);

// Rings the terminal bell when standard output is a terminal.
void terminal_bell();

// Switches a terminal on standard input to reading single keys without echo
// for the guard's lifetime (nothing happens when standard input is no
// terminal). Enter arrives as 13, as DOS reports it.
class KeyboardGuard {
 public:
  KeyboardGuard();
  ~KeyboardGuard();
  KeyboardGuard(const KeyboardGuard&) = delete;
  KeyboardGuard& operator=(const KeyboardGuard&) = delete;

 private:
  bool active_ = false;
};

// Reads one key from standard input, waiting at most timeout_ms milliseconds
// (a negative value waits without limit). Returns the key's byte (0-255), -1
// when none came in time, -2 when a signal interrupted the wait, -3 when input
// has ended or cannot be read. Further bytes of a multi-byte key (cursor keys) are discarded.
int read_key(int timeout_ms);

// Puts the terminal back into the mode it had before any KeyboardGuard; safe
// to call from the exit path at any time.
void restore_terminal();

}  // namespace pellox::platform
