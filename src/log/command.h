// External programs: archivers, unpackers, and moving files.
#pragma once

#include <functional>
#include <string>

namespace pellox {

// Splits a command line at blanks (program plus at most 49 arguments), starts
// the program without a shell (PATH search), waits and returns its exit code,
// or -1 when it could not be started. The console's screen is saved around it.
int run_command(const std::string& command_line);

// Renames source to destination; otherwise copies, checks the destination and
// deletes the source. 0 on success, 1 after a reported failure (source kept).
int move_file(const std::string& source, const std::string& destination);

}  // namespace pellox
