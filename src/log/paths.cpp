#include "log/paths.h"

#include <cerrno>

#include "base/state.h"
#include "base/text.h"
#include "log/output.h"
#include "platform/fs.h"

namespace pellox {

bool is_sep(char c) { return c == '\\' || c == '/'; }

char sep_of(std::string_view path) {
  bool fwd = path.find('/') != std::string_view::npos;
  bool back = path.find('\\') != std::string_view::npos;
  return fwd && !back ? '/' : '\\';
}

size_t last_sep(std::string_view path) { return path.find_last_of("\\/"); }

std::string dir_part(std::string_view path) {
  size_t p = last_sep(path);
  if (p == std::string_view::npos) return "\\";
  return to_lower(path.substr(0, p + 1));
}

std::string name_part(std::string_view path) {
  size_t p = last_sep(path);
  if (p != std::string_view::npos) return std::string(path.substr(p + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(2));
  return std::string(path);
}

void add_backslash(std::string& path) {
  if (path.empty() || !is_sep(path.back())) path += sep_of(path);
  path = to_lower(path);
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

namespace {

void path_error(const char* name, const std::string& path, int err) {
  report(0, "%s \"%s\": Error no.%i: %s", name, path.c_str(), err, platform::errno_text(err).c_str());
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
    path_error(name, to_lower(path), errno);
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
  path = to_lower(path);
  return check_dir(path, name);
}

int resolve_file(std::string& dest, const std::string& name, const char* keyword) {
  dest = name;
  if (name.empty()) return check_file(dest, keyword);
  if (last_sep(name) == std::string::npos && !(name.size() >= 2 && name[1] == ':')) {
    if (platform::is_file(name)) return 0;
    dest = to_lower(run_state().workpath + name);
  } else {
    dest = to_lower(name);
  }
  return check_file(dest, keyword);
}

std::optional<std::string> make_scratch_dir(const std::string& base) {
  for (int i = 0; i < 1000; ++i) {
    std::string dir = base + strfmt("temp.%03i", i);
    if (platform::make_dir(dir)) return dir + sep_of(base);
  }
  return std::nullopt;
}

int clear_dir(const std::string& dir, bool recursive) {
  // Links an unpacker left are removed as links: nothing outside is touched.
  return platform::remove_contents(dir, recursive, [](const std::string& host, int err) {
    report(0, "Unable to remove \"%s\"! Error no.%i: %s", host.c_str(), err, platform::errno_text(err).c_str());
  });
}

}  // namespace pellox
