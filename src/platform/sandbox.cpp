// Children in a bubblewrap sandbox: the command line that confines them and
// the check, once per run, that such a command works here.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/internal.h"

namespace pellox::platform {

namespace {

constexpr const char* kSandboxPath = "/usr/local/bin:/usr/bin:/bin";
// Shown read-only: the programs and libraries; the top-level names that are
// links on a merged /usr are made the same links inside.
constexpr const char* kSystemDirs[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// The few files of /etc that programs need to load and to tell the time.
constexpr const char* kSystemFiles[] = {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d",
                                        "/etc/alternatives", "/etc/localtime"};
constexpr const char* kLocaleVars[] = {"LANG", "LC_ALL", "LC_CTYPE"};

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool inside(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The host file that starting name would run, searched as posix_spawnp does
// (a name with a "/" is taken as it is, relative to cwd); ENOENT or EACCES.
std::optional<std::string> find_program(const std::string& name, const std::string& cwd, int& err) {
  err = ENOENT;
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    std::string path = name[0] == '/' ? name : cwd + name;
    if (is_executable_file(path)) return path;
    if (access(path.c_str(), F_OK) == 0) err = EACCES;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string search = env ? env : kSandboxPath;
  size_t start = 0;
  while (start <= search.size()) {
    size_t colon = search.find(':', start);
    if (colon == std::string::npos) colon = search.size();
    const std::string dir = colon > start ? search.substr(start, colon - start) : std::string(".");
    std::string path = dir + "/" + name;
    if (path[0] != '/') path = cwd + path;
    if (is_executable_file(path)) return path;
    if (access(path.c_str(), F_OK) == 0) err = EACCES;
    start = colon + 1;
  }
  return std::nullopt;
}

// The tools the sandbox is made with, found once along PATH.
struct Tools {
  std::string bwrap, prlimit, setpriv;
};
const Tools& tools() {
  static const Tools found = [] {
    Tools t;
    int err = 0;
    const std::string here = current_dir();
    t.bwrap = find_program("bwrap", here, err).value_or("");
    t.prlimit = find_program("prlimit", here, err).value_or("");
    t.setpriv = find_program("setpriv", here, err).value_or("");
    return t;
  }();
  return found;
}

bool started_by_root() { return geteuid() == 0; }

// The account a run of root hands its children to.
void nobody_ids(uid_t& uid, gid_t& gid) {
  uid = 65534;
  gid = 65534;
  if (const passwd* pw = getpwnam("nobody")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whether the user nobody can reach path: every directory on the way lets
// others search it, and with readable, others may read path itself.
bool reachable_by_others(const std::string& path, bool readable) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return false;
  if (readable && !(st.st_mode & S_IROTH)) return false;
  for (size_t sep = path.rfind('/'); sep != std::string::npos && sep > 0; sep = path.rfind('/', sep - 1)) {
    if (stat(path.substr(0, sep).c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

// Gives a writable directory and what it holds (not below, never through a
// link) to the account the child runs as.
bool hand_over(const std::string& dir, uid_t uid, gid_t gid) {
  if (lchown(dir.c_str(), uid, gid) != 0) return false;
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  for (const std::string& name : cached_names_with_prefix(dir + "/", ""))
    if (lchown((dir + "/" + name).c_str(), uid, gid) != 0) return false;
  return true;
}

}  // namespace

bool sandbox_wrap(std::vector<std::string>& args, const ChildSandbox& box, const std::string& cwd_host, int& err) {
  const Tools& t = tools();
  const bool as_nobody = started_by_root();
  if (t.bwrap.empty() || t.prlimit.empty() || (as_nobody && t.setpriv.empty())) {
    err = ENOENT;
    return false;
  }
  std::string cwd = cwd_host.empty() ? current_dir() : cwd_host;
  if (cwd.back() != '/') cwd += '/';
  std::optional<std::string> program = find_program(args.at(0), cwd, err);
  if (!program) return false;
  uid_t uid = 0;
  gid_t gid = 0;
  if (as_nobody) {
    nobody_ids(uid, gid);
    struct stat st{};
    // The checks the kernel makes for nobody, who is neither owner nor group.
    if (stat(program->c_str(), &st) != 0 || !(st.st_mode & S_IXOTH) || !reachable_by_others(*program, false)) {
      err = EACCES;
      return false;
    }
    for (const std::string& path : box.read_only)
      if (!reachable_by_others(without_trailing_slash(path), true)) {
        err = EACCES;
        return false;
      }
    for (const std::string& dir : box.writable) {
      const std::string path = without_trailing_slash(dir);
      if (!reachable_by_others(path, false)) {
        err = EACCES;
        return false;
      }
      if (!hand_over(path, uid, gid)) {
        err = errno;
        return false;
      }
    }
  }

  std::vector<std::string> w;
  if (as_nobody) {
    w = {t.setpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"};
  }
  const std::string work = without_trailing_slash(cwd);
  w.insert(w.end(), {t.bwrap, "--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                     "--clearenv", "--setenv", "PATH", kSandboxPath, "--setenv", "HOME", work, "--setenv",
                     "TMPDIR", work});
  for (const char* var : kLocaleVars)
    if (const char* value = std::getenv(var)) w.insert(w.end(), {"--setenv", var, value});
  bool program_shown = false;
  for (const char* dir : kSystemDirs) {
    struct stat st{};
    if (lstat(dir, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      ssize_t n = readlink(dir, target.data(), target.size() - 1);
      if (n <= 0) continue;
      target.resize(static_cast<size_t>(n));
      w.insert(w.end(), {"--symlink", target, dir});
    } else if (S_ISDIR(st.st_mode)) {
      w.insert(w.end(), {"--ro-bind", dir, dir});
      program_shown = program_shown || inside(*program, dir);
    }
  }
  // On a merged /usr the program may have been found through a link (/bin).
  program_shown = program_shown || inside(*program, "/usr");
  for (const char* file : kSystemFiles) w.insert(w.end(), {"--ro-bind-try", file, file});
  w.insert(w.end(), {"--proc", "/proc", "--dev", "/dev"});
  if (!program_shown) w.insert(w.end(), {"--ro-bind", *program, *program});
  for (const std::string& path : box.read_only) {
    std::string p = without_trailing_slash(path);
    w.insert(w.end(), {"--ro-bind", p, p});
  }
  for (const std::string& path : box.writable) {
    std::string p = without_trailing_slash(path);
    w.insert(w.end(), {"--bind", p, p});
  }
  // The directories made for the mounts above stay empty and unwritable.
  w.insert(w.end(), {"--remount-ro", "/", "--chdir", work});

  // The limits are set inside: the process count is kept per user namespace,
  // so only the sandbox's own processes count against it.
  w.push_back(t.prlimit);
  if (box.cpu_seconds) {
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    w.push_back("--cpu=" + std::to_string(static_cast<uint64_t>(box.cpu_seconds) * processors));
  }
  if (box.file_size) w.push_back("--fsize=" + std::to_string(box.file_size));
  if (box.processes) w.push_back("--nproc=" + std::to_string(box.processes));
  w.insert(w.end(), {"--core=0", "--", *program});
  w.insert(w.end(), args.begin() + 1, args.end());
  args = std::move(w);
  return true;
}

const std::string& sandbox_problem() {
  static const std::string problem = [] {
    const Tools& t = tools();
    if (t.bwrap.empty()) return std::string("bwrap was not found on PATH (install bubblewrap)");
    if (t.prlimit.empty()) return std::string("prlimit was not found on PATH (install util-linux)");
    if (started_by_root() && t.setpriv.empty())
      return std::string("setpriv was not found on PATH (install util-linux)");
    ChildOptions trial;
    trial.cwd = "/";
    trial.timeout_seconds = 10;
    trial.sandbox = ChildSandbox{};
    trial.sandbox->processes = 8;
    ChildResult r = run_child({"true"}, trial);
    if (r.status == ChildResult::Exited && r.code == 0) return std::string();
    if (r.status == ChildResult::NotStarted) return "\"" + t.bwrap + "\" could not be started: " + errno_text(r.error);
    if (r.status == ChildResult::TimedOut) return "\"" + t.bwrap + "\" did not end within 10 seconds";
    return "\"" + t.bwrap + "\" failed (code " + std::to_string(r.code) + ")";
  }();
  return problem;
}

}  // namespace pellox::platform
