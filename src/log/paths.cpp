#include "log/paths.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "base/state.h"
#include "base/text.h"
#include "log/output.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pellox {

bool is_sep(char c) { return c == '\\' || c == '/'; }

char sep_of(std::string_view path) {
  bool fwd = path.find('/') != std::string_view::npos;
  bool back = path.find('\\') != std::string_view::npos;
  return fwd && !back ? '/' : '\\';
}

size_t last_sep(std::string_view path) { return path.find_last_of("\\/"); }

std::string lower_path(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (!drive && sep_of(path) == '/') return std::string(path);
  return to_lower(path);
}

std::string dir_part(std::string_view path) {
  size_t p = last_sep(path);
  if (p == std::string_view::npos) return "\\";
  return lower_path(path.substr(0, p + 1));
}

std::string name_part(std::string_view path) {
  size_t p = last_sep(path);
  if (p != std::string_view::npos) return std::string(path.substr(p + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(2));
  return std::string(path);
}

void add_backslash(std::string& path) {
  if (path.empty() || !is_sep(path.back())) path += sep_of(path);
  path = lower_path(path);
}

void strip_backslashes(std::string& path) {
  while (!path.empty() && is_sep(path.back())) path.pop_back();
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !is_sep(out.back())) out += sep_of(out);
  out += name;
  return out;
}

void explain_drive(const std::string& path) {
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return;
  const char drive = upper_char(path[0]);
  if (std::optional<std::string> host = platform::host_path(path))
    report(0, "  \"%s\" is \"%s\" on this machine (PELLOX_DRIVE_%c).", path.c_str(), host->c_str(), drive);
  else
    report(0, "  Drive %c: is not mapped: set PELLOX_DRIVE_%c to the directory that holds it.", drive, drive);
}

namespace {

void path_error(const char* name, const std::string& path, int err) {
  report(0, "%s \"%s\": Error no.%i: %s", name, path.c_str(), err, platform::errno_text(err).c_str());
  explain_drive(path);
}

}  // namespace

int check_file(const std::string& path, const char* name) {
  if (path.empty()) return 0;
  platform::DosEntry e;
  errno = 0;
  if (platform::stat_entry(path, e)) {
    if (!(e.attrib & platform::ATTR_DIRECTORY)) return 0;
    errno = EISDIR;
  }
  if (errno == 0) errno = ENOENT;
  if (name && *name) {
    path_error(name, lower_path(path), errno);
    beep(2000, 50);
  }
  return 1;
}

int check_dir(const std::string& path, const char* name) {
  if (path.empty()) return 0;
  std::string dir = dir_part(path);
  bool drive_root = dir.size() == 3 && dir[1] == ':';
  if (!drive_root && dir.size() > 1) strip_backslashes(dir);
  errno = 0;
  if (platform::is_dir(dir)) return 0;
  if (errno == 0) errno = ENOENT;
  if (platform::exists(dir)) errno = ENOTDIR;
  if (name) path_error(name, dir, errno);
  return 1;
}

int in_workpath_check(std::string& path, const char* name) {
  if (!path.empty() && last_sep(path) == std::string::npos) path = run_state().workpath + path;
  path = lower_path(path);
  return check_dir(path, name);
}

int resolve_file(std::string& dest, const std::string& name, const char* keyword) {
  dest = name;
  if (name.empty()) return check_file(dest, keyword);
  if (last_sep(name) == std::string::npos && !(name.size() >= 2 && name[1] == ':')) {
    if (platform::is_file(name)) return 0;
    const RunState& rs = run_state();
    dest = lower_path(rs.workpath + name);
    if (!rs.config_dir.empty() && rs.config_dir != rs.workpath && !platform::is_file(dest)) {
      std::string beside_config = lower_path(rs.config_dir + name);
      if (platform::is_file(beside_config)) dest = beside_config;
    }
  } else {
    dest = lower_path(name);
  }
  return check_file(dest, keyword);
}

std::optional<InstalledLayout> installed_layout(std::string_view program_dir) {
  constexpr std::string_view kBin = "/bin/", kUsr = "/usr/";
  if (program_dir.size() < kBin.size() || program_dir.substr(program_dir.size() - kBin.size()) != kBin)
    return std::nullopt;
  std::string prefix(program_dir.substr(0, program_dir.size() - kBin.size() + 1));  // ends in "/"
  std::string root = prefix;
  if (prefix.size() >= kUsr.size() && prefix.compare(prefix.size() - kUsr.size(), kUsr.size(), kUsr) == 0)
    root = prefix.substr(0, prefix.size() - kUsr.size() + 1);
  return InstalledLayout{root + "etc/pellox/", root + "var/lib/pellox/", root + "var/log/pellox/"};
}

namespace {

// The lock of this run's scratch directory, held until the process ends.
platform::LockFile g_scratch_lock;

constexpr time_t kLocklessAge = 600;  // seconds before a directory without lock file counts as left

bool is_scratch_name(std::string_view name) {
  if (name.size() != 8 || !equal_nocase(name.substr(0, 5), "temp.")) return false;
  for (char c : name.substr(5))
    if (c < '0' || c > '9') return false;
  return true;
}

// removed: the result of a removal of path; reported when it failed for
// another reason than that path is gone already.
bool remove_reporting(const std::string& path, bool removed) {
  if (removed || errno == ENOENT) return true;
  report(0, "Unable to remove \"%s\"! Error no.%i: %s", path.c_str(), errno, platform::errno_text(errno).c_str());
  return false;
}

bool is_lock_name(std::string_view name) {
  if (name.size() != 12 || name.substr(0, 3) != "run" || name.substr(8) != ".lck") return false;
  for (char c : name.substr(3, 5))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::string> make_scratch_dir(const std::string& base) {
  for (int i = 0; i < 1000; ++i) {
    std::string dir = base + strfmt("temp.%03i", i);
    if (!platform::make_dir(dir)) continue;
    std::string full = dir + sep_of(base);
    if (g_scratch_lock.create_locked(full + strfmt("run%05u.lck", run_state().run_number & 0xFFFFu)))
      return full;
    // Another run's clean-up took the still empty directory: try the next one.
    int err = errno;
    (void)platform::remove_dir(dir);  // an empty directory that stays is harmless
    if (err != ENOENT) {
      errno = err;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

unsigned sweep_scratch_dirs(const std::string& base) {
  std::vector<platform::DosEntry> entries;
  if (!platform::list_all(base, entries)) return 0;
  const time_t now = std::time(nullptr);
  unsigned removed = 0;
  for (const platform::DosEntry& e : entries) {
    if (!(e.attrib & platform::ATTR_DIRECTORY) || !is_scratch_name(e.name)) continue;
    std::string dir = join_path(base, e.name);
    std::vector<platform::DosEntry> inside;
    if (!platform::list_all(dir, inside)) continue;
    // The lock file, or the temporary file it is made from (a run killed
    // while creating it leaves only that one).
    std::string lock_name;
    for (const platform::DosEntry& f : inside)
      if (is_lock_name(f.name) || (lock_name.empty() && f.name.rfind(".pellox-lock-", 0) == 0)) lock_name = f.name;
    platform::LockFile probe;
    if (!lock_name.empty()) {
      // Held: its run is still going. Gone meanwhile: its run has just ended.
      if (!probe.try_lock(join_path(dir, lock_name), false)) continue;
    } else if (!inside.empty() && now - e.mtime < kLocklessAge) {
      continue;  // maybe a run that is creating its lock file right now
    }
    // An empty directory goes only while it is empty (rmdir), so a run that
    // has just made it simply takes the next number. The lock file goes last:
    // a run killed while sweeping leaves a directory the next run still knows.
    if (!inside.empty()) (void)clear_scratch_dir(dir);  // reports what stays; the directory then stays too
    if (platform::remove_dir(dir)) {
      report(2, "Removed \"%s\", left behind by a run that no longer runs.", dir.c_str());
      ++removed;
    }
  }
  return removed;
}

bool clear_scratch_dir(const std::string& dir) {
  std::string path = dir;
  strip_backslashes(path);
  std::vector<platform::DosEntry> inside;
  if (!platform::list_all(path, inside)) return errno == ENOENT;
  bool ok = true;
  std::vector<std::string> locks;
  for (const platform::DosEntry& e : inside) {
    const std::string entry = join_path(path, e.name);
    if (is_lock_name(e.name)) {
      locks.push_back(entry);
    } else if (e.attrib & platform::ATTR_DIRECTORY) {
      ok = clear_dir(entry, true) == 0 && ok;
      ok = remove_reporting(entry, platform::remove_dir(entry)) && ok;
    } else {
      ok = remove_reporting(entry, platform::remove_file(entry)) && ok;
    }
  }
  if (!ok) return false;  // the lock file stays with what could not go
  for (const std::string& lock : locks) ok = remove_reporting(lock, platform::remove_file(lock)) && ok;
  return ok;
}

unsigned sweep_temp_logs(const std::string& dir) {
  std::vector<platform::DosEntry> entries;
  if (!platform::list_all(dir, entries)) return 0;
  unsigned removed = 0;
  for (const platform::DosEntry& e : entries) {
    const std::string& n = e.name;
    if (e.attrib & platform::ATTR_DIRECTORY) continue;
    if (n.size() != 12 || !equal_nocase(n.substr(0, 3), "tmp") || !equal_nocase(n.substr(8), ".log")) continue;
    if (n.find_first_not_of("0123456789", 3) != 8) continue;
    std::string path = join_path(dir, n);
    // A running run holds its temporary log (shared lock) until its log file is open.
    platform::LockFile probe;
    if (!probe.try_lock(path, false)) continue;
    if (platform::remove_file(path)) {
      report(2, "Removed \"%s\", left behind by a run that no longer runs.", path.c_str());
      ++removed;
    }
  }
  return removed;
}

std::string dir_of_file(std::string_view path) {
  return last_sep(path) == std::string_view::npos ? std::string(".") : dir_part(path);
}

int clear_dir(const std::string& dir, bool recursive) {
  // Links an unpacker left are removed as links: nothing outside is touched.
  return platform::remove_contents(dir, recursive, [](const std::string& host, int err) {
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", host.c_str(), err, platform::errno_text(err).c_str());
  });
}

}  // namespace pellox
