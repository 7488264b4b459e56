// A private tmux server with one pane (80 x 25 unless given), for tests of
// what a terminal user sees and types.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_util.h"

namespace pellox::test {

inline std::string run_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : conf_(dir / "tmux.conf") {
    static int counter = 0;
    socket_ = "pellox-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    write_file(conf_, "set -g status off\n");
  }
  ~Tmux() { std::system((tmux() + " kill-server 2>/dev/null").c_str()); }

  // Starts the command in the pane; the pane stays open with what the
  // command left on the screen, and wait() returns once it has ended.
  // The command must not contain single quotes.
  bool start(const std::string& command, int columns = 80, int rows = 25) {
    std::string pane = command + "; tmux wait-for -S pellox-done; sleep 600";
    return std::system((tmux() + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                        " -s demo '" + pane + "'")
                           .c_str()) == 0;
  }
  bool wait() { return std::system((tmux() + " wait-for pellox-done").c_str()) == 0; }
  // Runs the command to its end.
  bool run(const std::string& command, int columns = 80, int rows = 25) {
    return start(command, columns, rows) && wait();
  }

  // What the pane shows.
  std::string capture(bool with_colours = false) {
    return run_output(tmux() + " capture-pane -p" + (with_colours ? " -e" : "") + " -t demo");
  }
  // The pane's scrollback and what it shows, from the first line on; lines
  // the pane wrapped are joined.
  std::string history() { return run_output(tmux() + " capture-pane -p -J -S - -E - -t demo"); }
  // Waits until the pane shows text; false after the time limit.
  bool wait_for(const std::string& text, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Types keys: tmux key names ("Enter") or literal text.
  void keys(const std::string& keys, bool literal = false) {
    std::system((tmux() + " send-keys -t demo " + (literal ? "-l " : "") + "'" + keys + "'").c_str());
  }

 private:
  std::string tmux() const { return "env -u TMUX tmux -L " + socket_ + " -f " + conf_; }
  std::string conf_;
  std::string socket_;
};

}  // namespace pellox::test
