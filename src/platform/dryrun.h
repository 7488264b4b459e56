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
//     not made, but the run's view follows them: a file removed is gone for
//     its queries (exists, stat, directory listings, opens), a file moved is
//     found under its new name;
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
// Lets the file path (a DOS or host path) change in the dry run: the one
// output a sysop asks of it, its summary.
void dry_run_allow(std::string_view path);
// The changes refused so far, in order, as they were asked for.
const std::vector<RefusedChange>& refused_changes();
// What the run would have changed on the board, by the user's files: each
// file once, in the order first asked, as "write", "remove" or "rename" (FROM
// -> TO), beside the other changes ("mkdir", "attrib", "run", ...). Files the
// run makes and removes again (its temporary files, its journal) and
// rewrites that keep a file's bytes are left out.
std::vector<RefusedChange> dry_run_changes();
// The shadow file that holds what was written to host (a host path), "" when none.
std::string dry_shadow_of(std::string_view host);
// Ends the dry run and forgets what it recorded (for tests).
void end_dry_run();

}  // namespace pellox::platform
