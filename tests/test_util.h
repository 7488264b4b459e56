// Shared test helpers: temporary directories and message capture.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/output.h"

namespace pellox::test {

// The name of a parameterised case, made from a text of its parameter: words
// of letters and digits joined in camel case, the case number in front so
// that names stay unique ("3_SizeColumn22BlankIndent").
inline std::string case_name(std::string_view text, size_t index) {
  std::string name = std::to_string(index) + "_";
  bool word_start = true;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      word_start = true;
      continue;
    }
    name += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  return name;
}

// A fresh directory under the system's temp directory, removed at the end.
class TempDir {
 public:
  // The name is lower case, as the program holds paths in lower case.
  TempDir() {
    static unsigned counter = 0;
    std::string base = std::filesystem::temp_directory_path().string() + "/pellox-test-";
    for (;;) {
      path_ = base + std::to_string(getpid()) + "-" + std::to_string(++counter);
      if (mkdir(path_.c_str(), 0777) == 0) break;
    }
  }
  ~TempDir() {
    // A forked child that ends through exit() (a death test, fatal_exit) runs
    // the destructors of its copy of the parent's objects: only the process
    // that made the directory removes it.
    if (getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Host path below the directory, with a trailing "/" for directories when asked.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
  pid_t owner_ = getpid();
};

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// How often part stands in text.
inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below root (host path) with its kind, permission bits,
// modification time and, for files, bytes: two states are equal only when
// nothing below root was created, removed, written or touched.
inline std::map<std::string, std::string> tree_state(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st{};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) state += " " + read_file(e.path().string());
    out[e.path().string()] = state;
  }
  return out;
}

// Collects the messages passed to report() while alive.
class Messages {
 public:
  Messages() {
    set_message_hook([this](int level, const std::string& text) { lines.push_back({level, text}); });
  }
  ~Messages() { set_message_hook({}); }
  bool contains(const std::string& part) const {
    for (const auto& l : lines)
      if (l.second.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<int, std::string>> lines;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Starts a binary in cwd with a clean environment (PATH, TZ=UTC and env),
// standard input from /dev/null and its output in output_file (appended to
// with append). A binary without a "/" is looked up in PATH. With
// ordinary_user, a test running as root starts it as nobody (root may write
// anywhere). Returns the pid.
inline pid_t start_binary(const std::string& binary, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
                          const std::string& output_file, bool append = false, bool ordinary_user = false) {
  pid_t pid = fork();
  if (pid == 0) {
    if (ordinary_user && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    clearenv();
    setenv("PATH", path.c_str(), 1);
    setenv("TZ", "UTC", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    dup2(open("/dev/null", O_RDONLY), 0);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code of a started binary; -1 when it did not exit normally.
inline int wait_binary(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a binary as start_binary does and waits for it. while_running gets the
// child's pid before the call waits for it. Returns the exit code, -1 when
// the program did not exit normally.
inline int run_binary(const std::string& binary, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
                      const std::string& output_file, const std::function<void(pid_t)>& while_running = {}) {
  pid_t pid = start_binary(binary, args, env, cwd, output_file);
  if (while_running) while_running(pid);
  return wait_binary(pid);
}

}  // namespace pellox::test
