/*
 * Sends the run's messages to the screen, the log and the notify log. report and report_event
 * format a message once, show it unless silent, count level-0 errors and pass the format again to
 * vlog_only for the log. One OutputState holds the flags and the log files. Log lines go to the
 * temporary log until open_log_file succeeds. After that they go to the log file, and
 * close_temp_log can copy the temporary log's lines into it. notify_note opens the notify log on
 * each call and closes it again.
 */
#include "log/output.h"

#include "log/summary.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/state.h"
#include "base/text.h"
#include "console/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace pellox {

namespace {

struct OutputState {
  platform::File temp_log;
  std::string temp_log_name;
  platform::File log;
  std::string log_name;
  int log_level = 0;
  bool silent = false;
  bool quiet = false;
  unsigned notify_type = 0;
  unsigned errors = 0;  // error messages of the run
#ifdef PELLOX_TEST_SEAMS
  std::function<void(int, const std::string&)> hook;
#endif
};

// One state for the whole program, created on first use.
OutputState& out() {
  static OutputState state;
  return state;
}

// The file log lines go to: the log file once open, else the temporary log.
platform::File* current_log() {
  OutputState& o = out();
  if (o.log.is_open()) return &o.log;
  if (o.temp_log.is_open()) return &o.temp_log;
  return nullptr;
}

// The time prefix and the format are joined before trimming, so blanks and newlines at the end of
// fmt are dropped and exactly one '\n' ends each line.
std::string log_pattern(const char* fmt) {
  std::string pattern = time_text("%H:%M:%S ") + fmt;
  trim(pattern);
  pattern += '\n';
  return pattern;
}

bool log_wanted(int level) { return current_log() != nullptr && level <= out().log_level; }

// Requires an open log: every caller checks log_wanted first. A failure is reported at level 255,
// which is never logged, so a failed log write cannot start another log write.
void write_log_line(const std::string& line) {
  platform::File* f = current_log();
  if (f->write(line) && f->flush()) return;
  int err = errno;
  report(255, "Can't write \"%s\"! Error no.%i: %s", log_name().c_str(), err, platform::errno_text(err).c_str());
}

void vlog_only(int level, const char* fmt, va_list ap) {
  if (log_wanted(level)) write_log_line(vstrfmt(log_pattern(fmt).c_str(), ap));
}

}  // namespace

#ifdef PELLOX_TEST_SEAMS
void set_message_hook(std::function<void(int, const std::string&)> hook) { out().hook = std::move(hook); }
#endif

std::string screen_convert(std::string_view text) {
  constexpr size_t kLine = 255;
  // Example: "a\tb" becomes "a", eight blanks, "b" and then "\r\n", 12 characters in all. The
  // appended "\r\n" can bring the result to 257 characters, which is why kLine + 2 is reserved.
  if (text.size() > kLine) text = text.substr(0, kLine);
  std::string buf;
  buf.reserve(kLine + 2);
  for (char c : text) {
    if (buf.size() >= kLine) break;
    if (c == '\t') {
      for (int i = 0; i < 8 && buf.size() < kLine; ++i) buf += ' ';
    } else if (c == '\n') {
      buf += '\r';
      // Near the limit a '\n' may yield only its '\r'.
      if (buf.size() < kLine) buf += '\n';
    } else {
      buf += c;
    }
  }
  if (buf.empty() || (buf.back() != '\r' && buf.back() != '\n' && buf.back() != '\b')) buf += "\r\n";
  return buf;
}

namespace {

int vreport(int level, bool event, const char* fmt, va_list ap) {
  va_list ap_log;
  // vstrfmt consumes ap, so a copy is kept for the second formatting, which the log needs with the
  // time prefix.
  va_copy(ap_log, ap);
  std::string text = vstrfmt(fmt, ap);
#ifdef PELLOX_TEST_SEAMS
  if (out().hook) out().hook(level, text);
#endif
  int shown = 0;
  // Level 0 is shown even in silent mode.
  if (!out().silent || level == 0) {
    std::string screen = screen_convert(text);
    if (level != 255) screen.insert(0, "\xFE ");
    put_text(screen);
    shown = static_cast<int>(screen.size());
  }
  if (level == 0) summary_event(text, !event);
  // Only errors, not events, go to standard error and raise error_count.
  if (level == 0 && !event) {
    error_stream(text);
    ++out().errors;
  }
  // Level 255 is screen-only and never reaches the log.
  if (level != 255) vlog_only(level, fmt, ap_log);
  va_end(ap_log);
  return shown;
}

}  // namespace

int report(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int shown = vreport(level, false, fmt, ap);
  va_end(ap);
  return shown;
}

int report_event(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int shown = vreport(0, true, fmt, ap);
  va_end(ap);
  return shown;
}

void log_only(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog_only(level, fmt, ap);
  va_end(ap);
}

void log_blank(int level) {
  if (log_wanted(level)) write_log_line(log_pattern(""));
}

void notify_note(const char* fmt, ...) {
  if (out().notify_type == 0) return;
  std::string pattern = trimmed(fmt) + "\n";
  va_list ap;
  va_start(ap, fmt);
  std::string line = vstrfmt(pattern.c_str(), ap);
  va_end(ap);
  std::string name = notify_log_name();
  platform::File f;
  if (!f.open(name, platform::Access::Append, platform::Share::None, true)) {
    int err = errno;
    // Reported at level 0, so a notify log that cannot be opened counts as an error of the run.
    report(0, "Can't open \"%s\"! Error no.%i: %s", name.c_str(), err, platform::errno_text(err).c_str());
    return;
  }
  bool ok = f.write(line);
  // The file is closed even after a failed write; either failure leads to the report.
  ok = f.close() && ok;
  if (!ok) {
    int err = errno;
    report(0, "Can't write \"%s\"! Error no.%i: %s", name.c_str(), err, platform::errno_text(err).c_str());
  }
}

void beep(unsigned hz, unsigned ms) { console_beep(hz, ms); }

void error_stream(std::string_view text) {
  // Returns without writing when standard output is a terminal. It also returns when, outside
  // quiet mode, standard error is the same file as standard output.
  if (platform::stdout_is_terminal() || (!out().quiet && platform::stderr_is_stdout())) return;
  std::string line = trimmed(text);
  if (line.empty()) return;
  line += '\n';
  (void)platform::write_stderr(line);  // a copy for cron: the log and the screen have the line already
}

void set_log_level(int level) { out().log_level = level; }
int log_level() { return out().log_level; }
void set_silent(bool s) { out().silent = s; }
bool silent() { return out().silent; }
void set_quiet(bool q) {
  out().quiet = q;
  // Quiet also turns off console output entirely.
  if (q) console_set_output(ConsoleOutput::None);
}
bool quiet() { return out().quiet; }
void set_notify_type(unsigned type) { out().notify_type = type; }
unsigned notify_type() { return out().notify_type; }
unsigned error_count() { return out().errors; }
void reset_error_count() { out().errors = 0; }

std::string notify_log_name() {
  const RunState& rs = run_state();
  return rs.run_file(rs.temp_dir(), "not", ".log");
}

bool open_temp_log(const std::string& name) {
  OutputState& o = out();
  o.temp_log_name = name;
  return o.temp_log.open(name, platform::Access::Write, platform::Share::DenyWrite, true);
}

bool open_log_file(const std::string& name) {
  OutputState& o = out();
  o.log_name = name;
  return o.log.open(name, platform::Access::Append, platform::Share::None, true);
}

bool log_is_open() { return current_log() != nullptr; }

const std::string& log_name() {
  OutputState& o = out();
  // The temporary log's name is returned only while it alone is open; otherwise the log file's
  // name is returned.
  return o.log.is_open() || !o.temp_log.is_open() ? o.log_name : o.temp_log_name;
}

const std::string& temp_log_name() { return out().temp_log_name; }

bool log_write(std::string_view text) {
  platform::File* f = current_log();
  // With no log open the text is dropped and success is reported.
  if (!f) return true;
  return f->write(text) && f->flush();
}

bool close_temp_log(bool copy) {
  OutputState& o = out();
  if (!copy || !o.temp_log.is_open()) return o.temp_log.close();
  // Read back through the open handle: while it is open (and locked) no other
  // run takes the temporary log for one left behind.
  if (!o.temp_log.seek(0)) {
    (void)o.temp_log.close();  // the failed seek is what is reported
    return false;
  }
  std::string content = o.temp_log.read_all();
  if (!o.temp_log.close()) return false;
  // With no log file open the content read back is discarded, and true is returned.
  return !o.log.is_open() || (o.log.write(content) && o.log.flush());
}

void close_logs() {
  OutputState& o = out();
  (void)o.temp_log.close();  // the failed read is what is reported
  (void)o.log.close();  // the logs end here; nothing is left to report to
}

}  // namespace pellox
