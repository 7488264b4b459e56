// External programs: archivers, unpackers, and moving files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace pellox {

// Splits a command line at blanks (program plus at most 49 arguments), starts
// the program without a shell (PATH search), waits and returns its exit code,
// or -1 when it could not be started. The console's screen is saved around it.
int run_command(const std::string& command_line);

// Runs a program given as its argument vector (no shell, no splitting) with
// standard input from /dev/null, in its own process group, in options.cwd and
// under options.timeout_seconds (0: no limit). Logs the same two lines as
// run_command ("Executing", then the errorlevel, or that it was ended after
// its time limit). The result keeps "could not start", "killed or timed out"
// and "ended with code N" apart. What the program printed is in the result's
// output and never reaches the screen: the caller logs it (log_child_output)
// at the level its outcome deserves.
platform::ChildResult run_program(const std::vector<std::string>& args, const platform::ChildOptions& options);

// Logs the first five non-empty lines of a child's output at level, each made
// printable and prefixed with the program's name.
void log_child_output(int level, const std::string& program, const std::string& output);

// Whether a move may replace a file that has the destination's name.
enum class MoveMode {
  Replace,       // the destination is replaced (a message or list being delivered)
  KeepExisting,  // an existing destination is never touched: the move fails (EEXIST)
};

// Renames source to destination. Where renaming is impossible (another file
// system), copies to a temporary name beside the destination, checks that it
// holds as many bytes as the source, syncs it, gives it the destination's
// name and only then deletes the source. 0 on success, 1 after a reported
// failure; on failure the source is in place and, with KeepExisting, nothing
// is left at the destination.
int move_file(const std::string& source, const std::string& destination, MoveMode mode = MoveMode::Replace);
// The temporary copy that move_file of the run numbered run makes beside
// destination when it cannot rename (another file system); it takes the
// destination's name once complete.
std::string move_copy_path(const std::string& destination, unsigned run);
// Removes the temporary copies that moves of other runs, killed while
// copying, left in dir (the caller holds the lock that runs sharing dir take
// turns by); logged at level 2. Returns how many.
unsigned sweep_move_copies(const std::string& dir);

}  // namespace pellox
