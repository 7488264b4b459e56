/*
 * Starts external programs and moves files. run_command splits a command line into words.
 * run_program takes an argument vector and captures the program's output; both save the console
 * screen before the child runs and restore it afterwards, and log the start and the result.
 * move_file renames a file, or copies it under a run-numbered temporary name beside the
 * destination and renames that copy into place. sweep_move_copies later deletes such copies that
 * other runs left behind.
 */
#include "log/command.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "console/console.h"
#include "base/text.h"
#include "log/output.h"
#include "log/paths.h"
#include "platform/fs.h"

namespace pellox {

// The screen is saved and the start is logged even when the line holds no words.
int run_command(const std::string& command_line) {
  child_screen_save();
  log_only(1, "Executing \"%s\"...", command_line.c_str());
  // Words are separated by blanks; runs of blanks give no empty arguments.
  std::vector<std::string> args;
  size_t i = 0;
  // Collects at most 50 words; any words after the fiftieth are dropped. Example: "  arc  x
  // a.zip" gives {"arc", "x", "a.zip"}.
  while (i < command_line.size() && args.size() < 50) {
    while (i < command_line.size() && command_line[i] == ' ') ++i;
    if (i >= command_line.size()) break;
    size_t j = command_line.find(' ', i);
    if (j == std::string::npos) j = command_line.size();
    args.push_back(command_line.substr(i, j - i));
    i = j;
  }
  // A line that is empty or holds only blanks starts nothing and yields -1, the same value as a
  // program that could not be started.
  int rc = args.empty() ? -1 : platform::spawn_wait(args);
  log_only(2, "Shell returns errorlevel %i.", rc);
  child_screen_restore();
  return rc;
}

void log_child_output(int level, const std::string& program, const std::string& output) {
  constexpr int kLines = 5;
  int shown = 0;
  size_t pos = 0;
  // Lines that are empty after cleaning do not count toward the five. A final line without '\n'
  // ends at the end of the output.
  while (pos < output.size() && shown < kLines) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = trimmed(without_control_bytes(std::string_view(output).substr(pos, end - pos), false));
    // Steps past the '\n'; after the last line pos exceeds the size and the loop stops.
    pos = end + 1;
    if (line.empty()) continue;
    // Each line is cut to 200 characters in the log.
    log_only(level, "%s: %.200s", program.c_str(), line.c_str());
    ++shown;
  }
}

platform::ChildResult run_program(const std::vector<std::string>& args, const platform::ChildOptions& options) {
  std::string line;
  // The words are joined with single blanks for the log line only; the program receives args
  // unchanged.
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  child_screen_save();
  log_only(1, "Executing \"%s\"...", line.c_str());
  platform::ChildOptions captured = options;
  // Capture is forced whatever the caller asked for, so the child's output lands in r.output and
  // never on the screen.
  captured.capture_output = true;
  platform::ChildResult r = platform::run_child(args, captured);
  switch (r.status) {
    case platform::ChildResult::Exited:
      log_only(2, "Shell returns errorlevel %i.", r.code);
      break;
    case platform::ChildResult::Signalled:
      // A signal is logged as 128 plus its number, as shells report it; signal 9, for example,
      // shows as errorlevel 137.
      log_only(2, "Shell returns errorlevel %i.", 128 + r.code);
      log_only(1, "\"%s\" was ended by signal %i.", args[0].c_str(), r.code);
      break;
    case platform::ChildResult::TimedOut:
      // The limit is logged at level 0, so it shows even when the log level is low; no errorlevel
      // line follows.
      log_only(0, "\"%s\" did not end within %u seconds and was stopped.", args[0].c_str(), options.timeout_seconds);
      break;
    case platform::ChildResult::NotStarted:
      log_only(2, "Shell returns errorlevel %i.", -1);
      break;
  }
  child_screen_restore();
  return r;
}

namespace {

void report_unable(const char* what, const std::string& path, int err) {
  // Level 0, so every failure reported here counts as an error of the run.
  report(0, "Unable to %s \"%s\"! Error no.%i: %s", what, path.c_str(), err, platform::errno_text(err).c_str());
}

bool place(const std::string& from, const std::string& to, MoveMode mode) {
  // With KeepExisting the rename fails if the destination exists, rather than replacing it.
  return mode == MoveMode::KeepExisting ? platform::rename_noreplace(from, to) : platform::rename_file(from, to);
}

}  // namespace

// Builds the destination's directory, including its separator, plus a name that carries the run
// number padded to five digits. Example: "/in/a.pkt" with run 42 gives
// "/in/.pellox-move-00042.tmp". A destination with no separator gives the bare name.
std::string move_copy_path(const std::string& destination, unsigned run) {
  size_t sep = last_sep(destination);
  return (sep == std::string::npos ? std::string() : destination.substr(0, sep + 1)) +
         strfmt(".pellox-move-%05u.tmp", run);
}

unsigned sweep_move_copies(const std::string& dir) {
  std::vector<platform::DosEntry> entries;
  if (!platform::list_all(dir, entries)) return 0;
  // dir is passed as if it were a destination; only the name part is kept, so the result is this
  // run's own copy name, which is then skipped.
  const std::string own = name_part(move_copy_path(dir, platform::run_number()));
  unsigned removed = 0;
  for (const platform::DosEntry& e : entries) {
    const std::string& n = e.host_name;
    // ".pellox-move-NNNNN.tmp"
    if (n.size() != 22 || n.rfind(".pellox-move-", 0) != 0 || !n.ends_with(".tmp") || n == own) continue;
    if (!std::all_of(n.begin() + 13, n.begin() + 18, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (e.attrib & platform::ATTR_DIRECTORY) continue;
    const std::string path = join_path(dir, n);
    // A copy that cannot be removed is skipped silently and not counted.
    if (platform::remove_file(path)) {
      report(2, "Removed \"%s\", left behind by a run that ended early.", path.c_str());
      ++removed;
    }
  }
  return removed;
}

int move_file(const std::string& source, const std::string& destination, MoveMode mode) {
  if (place(source, destination, mode)) return 0;
  // The destination already exists and may not be replaced, so no copy is attempted.
  if (errno == EEXIST && mode == MoveMode::KeepExisting) {
    report_unable("move", source, EEXIST);
    return 1;
  }
  // The copy gets a temporary name in the destination's directory (not a DOS
  // name, so no listing sees it) and takes the real name only once complete.
  std::string temp = move_copy_path(destination, platform::run_number());
  if (!platform::copy_file(source, temp)) {
    report_unable("move", source, errno);
    return 1;
  }
  platform::DosEntry from, copy;
  // Only the byte counts of the source and the copy are compared.
  if (!platform::stat_entry(source, from) || !platform::stat_entry(temp, copy) || from.size != copy.size) {
    (void)platform::remove_file(temp);  // clean-up after a failure that is reported
    report_unable("move", source, 14);
    return 1;
  }
  // With KeepExisting, a destination that appeared while the copy was being made makes this step
  // fail, and the temporary copy is removed.
  if (!place(temp, destination, mode)) {
    // errno is saved before remove_file can change it.
    int err = errno;
    (void)platform::remove_file(temp);  // clean-up after a failure that is reported
    report_unable("move", source, err);
    return 1;
  }
  // The source is deleted last, so every failure before this point leaves it untouched.
  if (!platform::remove_file(source)) {
    int err = errno;
    // The copy replaced nothing, so taking it back leaves everything as it was.
    // the copy is in place; a source that stays is only left over
    if (mode == MoveMode::KeepExisting) (void)platform::remove_file(destination);
    report_unable("remove", source, err);
    return 1;
  }
  return 0;
}

}  // namespace pellox
