// The dry run: a run that reads everything and decides everything, and changes
// nothing outside its own scratch directory.
//
// Once start_dry_run() has named the scratch directory, every change the
// platform layer is asked for outside it is refused here, whoever asks:
//   - a file opened for writing (or a rewrite) gets a shadow file in the
//     scratch directory instead, holding the file's current bytes where the
//     open keeps them; later opens of the same file, also for reading, reach
//     the shadow, so the run sees what it wrote;
//   - renames, links, removals, new directories, attributes and times are
//     not made;
//   - no program is started unless it only works in the scratch directory.
// Each refused change is recorded (what, where) and reported to the caller as
// done, so that the run goes on deciding as a real run would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellox::platform {

struct RefusedChange {
  std::string what;   // "write", "replace", "rename", "link", "remove", "mkdir", "rmdir", "attrib", "time", "run"
  std::string where;  // the host path (for "rename" and "link": "from -> to"; for "run": the command)
};

// Starts the dry run with scratch (a DOS or host path of an existing
// directory) as the only place that may change; false with errno set when it
// cannot be resolved.
[[nodiscard]] bool start_dry_run(std::string_view scratch);
bool dry_run();
// The changes refused so far, in order.
const std::vector<RefusedChange>& refused_changes();
// The shadow file that holds what was written to host (a host path), "" when none.
std::string dry_shadow_of(std::string_view host);
// Ends the dry run and forgets what it recorded (for tests).
void end_dry_run();

}  // namespace pellox::platform
