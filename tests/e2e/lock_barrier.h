// A barrier between nodes that post into one message base at once, made of
// the base's own lock rather than of timing: the test holds the lock while
// the nodes start, waits until every node has come to post (its log says so)
// and then lets them go together. No node may write the base meanwhile: one
// that does ignores the lock, and the caller sees it in the base.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/test_board.h"
#include "platform/file.h"

namespace pellox::test {

class LockBarrier {
 public:
  // Holds the lock of length bytes at offset of the file (made, empty, when
  // missing) as another writer of the base would.
  LockBarrier(const std::string& file, int64_t offset, int64_t length) {
    held_ = file_.open(file, platform::Access::Update, platform::Share::None, false) &&
            file_.lock_range(offset, length, 0);
  }
  bool held() const { return held_; }

  // Waits until the log of every node holds line; false when a node ended
  // first (or after a minute, for a node that hangs).
  bool wait_for(const std::vector<std::pair<const TestBoard*, pid_t>>& nodes, const std::string& line) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      bool all = true;
      for (const auto& [board, pid] : nodes) {
        if (board->log().find(line) != std::string::npos) continue;
        if (ended(pid)) return false;
        all = false;
      }
      if (all) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Lets the nodes go.
  void release() { (void)file_.close(); }

 private:
  // The process has ended (a zombie not yet waited for).
  static bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z' || text[paren + 2] == 'X';
  }

  platform::File file_;
  bool held_ = false;
};

}  // namespace pellox::test
