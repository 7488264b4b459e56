// Path helpers. Directory values end with a separator; stored paths are lower case.
// Both "\" and "/" count as separators; an added separator follows the one the
// value already uses ("/" when it holds "/" and no "\", else "\").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellox {

bool is_sep(char c);
// The separator a value uses.
char sep_of(std::string_view path);
// Position of the last separator, or npos.
size_t last_sep(std::string_view path);
// Everything up to and including the last separator, lower-cased; "\" when none.
std::string dir_part(std::string_view path);
// The part after the last separator (or after "X:").
std::string name_part(std::string_view path);
// Appends a separator unless there is one; lower-cases the path.
void add_backslash(std::string& path);
// A path as the program keeps it: a DOS path in lower case (DOS names have no
// case); a host path (with "/" and neither "\\" nor a drive letter) keeps
// its case, so that messages name the real place.
std::string lower_path(std::string_view path);
// After a failed DOS drive path: the host path it stands for, or which
// PELLOX_DRIVE_X variable would map its drive (level 0). Nothing for host paths.
void explain_drive(const std::string& path);
void strip_backslashes(std::string& path);
// Joins a directory value and a name.
std::string join_path(std::string_view dir, std::string_view name);

// The error-line checks: 0 when fine, 1 after a reported problem.
int check_file(const std::string& path, const char* name);
int check_dir(const std::string& path, const char* name);
int in_workpath_check(std::string& path, const char* name);
// A file the configuration names: a name without a directory is looked for in
// the current directory, then in the work directory, then beside the
// configuration file; dest is the path taken (the work directory's when it is
// found nowhere). 0 when it exists, else 1 after a reported problem (unless
// keyword is empty).
int resolve_file(std::string& dest, const std::string& name, const char* keyword);

// The places of an installed program: a program in "<prefix>/bin/" reads its
// configuration from "<etc>/pellox/", works in "<var>/lib/pellox/" and logs to
// "<var>/log/pellox/", where <etc> and <var> are "/etc" and "/var" for the
// prefix "/usr" (also below another root, a package unpacked elsewhere) and
// "<prefix>/etc", "<prefix>/var" for any other prefix. Empty for a program
// elsewhere (its build tree), which keeps everything in its own directory.
struct InstalledLayout {
  std::string config_dir;
  std::string work_dir;
  std::string log_dir;
};
std::optional<InstalledLayout> installed_layout(std::string_view program_dir);

// Creates "<base>temp.NNN" with the first free NNN; returns it with a trailing
// separator, or nullopt after 1000 failures. The run holds a lock on the lock
// file "runNNNNN.lck" inside it (NNNNN the run number) until it ends, so that
// other runs can tell a directory in use from one left behind.
std::optional<std::string> make_scratch_dir(const std::string& base);
// Removes the scratch directories in base that a run left behind when it was
// killed: those whose lock file nobody holds, empty ones, and (without a lock
// file) those untouched for ten minutes. Never a directory of a run that is
// still going. Each removal is logged at level 2; returns their number.
unsigned sweep_scratch_dirs(const std::string& base);
// Empties this run's scratch directory dir (as make_scratch_dir made it) with
// its lock file last, so that a run killed on the way leaves a directory that
// the next run knows by the lock file for one left behind. Reports what it
// cannot remove (the lock file then stays too); false when something stays.
bool clear_scratch_dir(const std::string& dir);
// Removes the temporary logs "tmpNNNNN.log" in dir that runs killed before
// they opened their log file left (nobody holds them); logged at level 2.
unsigned sweep_temp_logs(const std::string& dir);
// The directory of a file path, "." when it has none: for directory-wide work
// beside a file.
std::string dir_of_file(std::string_view path);
// Removes everything in a directory (recursive: subdirectories too), never
// following a symbolic link; reports each entry it cannot remove and returns
// the first error number met, 0 when all went well.
int clear_dir(const std::string& dir, bool recursive);

}  // namespace pellox
