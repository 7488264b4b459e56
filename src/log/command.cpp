#include "log/command.h"

#include <cerrno>
#include <vector>

#include "console/console.h"
#include "log/output.h"
#include "platform/fs.h"

namespace pellox {

int run_command(const std::string& command_line) {
  child_screen_save();
  log_only(1, "Executing \"%s\"...", command_line.c_str());
  // Words are separated by blanks; runs of blanks give no empty arguments.
  std::vector<std::string> args;
  size_t i = 0;
  while (i < command_line.size() && args.size() < 50) {
    while (i < command_line.size() && command_line[i] == ' ') ++i;
    if (i >= command_line.size()) break;
    size_t j = command_line.find(' ', i);
    if (j == std::string::npos) j = command_line.size();
    args.push_back(command_line.substr(i, j - i));
    i = j;
  }
  int rc = args.empty() ? -1 : platform::spawn_wait(args);
  log_only(2, "Shell returns errorlevel %i.", rc);
  child_screen_restore();
  return rc;
}

platform::ChildResult run_program(const std::vector<std::string>& args, const platform::ChildOptions& options) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  child_screen_save();
  log_only(1, "Executing \"%s\"...", line.c_str());
  platform::ChildResult r = platform::run_child(args, options);
  switch (r.status) {
    case platform::ChildResult::Exited:
      log_only(2, "Shell returns errorlevel %i.", r.code);
      break;
    case platform::ChildResult::Signalled:
      log_only(2, "Shell returns errorlevel %i.", 128 + r.code);
      break;
    case platform::ChildResult::TimedOut:
      log_only(0, "\"%s\" did not end within %u seconds and was stopped.", args[0].c_str(), options.timeout_seconds);
      break;
    case platform::ChildResult::NotStarted:
      log_only(2, "Shell returns errorlevel %i.", -1);
      break;
  }
  child_screen_restore();
  return r;
}

int move_file(const std::string& source, const std::string& destination) {
  if (platform::rename_file(source, destination)) return 0;
  if (!platform::copy_file(source, destination)) {
    int err = errno;
    report(0, "Unable to move \"%s\"! Error no.%i: %s", source.c_str(), err, platform::errno_text(err).c_str());
    return 1;
  }
  if (!platform::is_file(destination)) {
    report(0, "Unable to move \"%s\"! Error no.%i: %s", source.c_str(), 14, platform::errno_text(14).c_str());
    return 1;
  }
  if (!platform::remove_file(source)) {
    int err = errno;
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", source.c_str(), err, platform::errno_text(err).c_str());
    return 1;
  }
  return 0;
}

}  // namespace pellox
