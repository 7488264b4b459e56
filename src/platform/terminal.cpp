/*
 * Wraps standard input and output: it tells whether they are terminals, writes bytes unbuffered
 * through write_all, reads the window size and reads single keys. KeyboardGuard and
 * restore_terminal share the saved mode, its flag and the guard depth. Only the outermost guard
 * saves the mode and switches off line editing and echo. The mode comes back when the last active
 * guard ends, or earlier through restore_terminal. read_key works with or without a guard.
 */
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pellox::platform {

namespace {

// The terminal mode before the first KeyboardGuard, kept for restore_terminal.
struct termios g_saved_mode;
// Set only while g_saved_mode holds a mode not yet put back; restore_terminal clears it, so a
// second restore does nothing.
volatile bool g_mode_saved = false;
// Number of active guards: only the step from 0 to 1 switches the mode and only the step back to 0
// restores it.
int g_guard_depth = 0;

}  // namespace

bool stdout_is_terminal() {
  if (!isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  // An unset TERM still counts as a terminal; only the exact value "dumb" is refused.
  return !(term && std::strcmp(term, "dumb") == 0);
}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }

namespace {

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A short write advances p and writes the rest; an interrupted write is retried.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool write_stdout(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }
bool write_stderr(std::string_view bytes) { return write_all(STDERR_FILENO, bytes); }

bool stderr_is_stdout() {
  struct stat out, err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool terminal_size(int& columns, int& rows) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

void terminal_bell() {
  if (stdout_is_terminal()) (void)write_stdout("\a");  // a bell that cannot be written is no error
}

KeyboardGuard::KeyboardGuard() {
  if (!isatty(STDIN_FILENO)) return;
  // A nested guard only counts itself; active_ makes its destructor take the count back down.
  if (g_guard_depth++ > 0) {
    active_ = true;
    return;
  }
  struct termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) {
    --g_guard_depth;
    return;
  }
  g_saved_mode = mode;
  g_mode_saved = true;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // ICRNL off keeps Enter as 13 instead of turning it into 10.
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR);
  // Each read blocks until at least one byte is there, with no inter-byte timer.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // On failure the flag and depth are undone, so a later guard tries again from scratch.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
    g_mode_saved = false;
    --g_guard_depth;
    return;
  }
  active_ = true;
}

KeyboardGuard::~KeyboardGuard() {
  if (!active_) return;
  if (--g_guard_depth == 0) restore_terminal();
}

void restore_terminal() {
  if (!g_mode_saved) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  g_mode_saved = false;
}

int read_key(int timeout_ms) {
  struct pollfd pfd;
  pfd.fd = STDIN_FILENO;
  pfd.events = POLLIN;
  pfd.revents = 0;
  int ready = poll(&pfd, 1, timeout_ms < 0 ? -1 : timeout_ms);
  if (ready < 0) return errno == EINTR ? -2 : -3;
  if (ready == 0) return -1;
  // From a terminal one read takes a whole key (all bytes of a cursor key);
  // from a pipe or file only one byte, so that following keys stay queued.
  unsigned char buf[16];
  ssize_t n = ::read(STDIN_FILENO, buf, isatty(STDIN_FILENO) ? sizeof buf : 1);
  if (n < 0) return errno == EINTR ? -2 : -3;
  if (n == 0) return -3;
  // Only the first byte counts: a cursor key read as ESC [ A returns 27.
  return buf[0];
}

}  // namespace pellox::platform
