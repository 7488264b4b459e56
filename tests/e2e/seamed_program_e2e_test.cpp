// pellox_seamed, the real program on the seamed platform layer, is what the
// crash tests kill: it ends at the armed call as a SIGKILL would and logs the
// calls it makes; the plain program ignores the seam's variables entirely.
#include <gtest/gtest.h>

#include <regex>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TestBoard;

namespace {

void make_board(TestBoard& board) {
  board.add_area("Utilities", "UTIL");
  board.config();
  board.listing(1, "OLD.ZIP  An old tool\r\n");
  board.file(1, "old.zip");
  board.file(1, "new.zip");
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(SeamedProgram, EndsAtTheArmedCallAndLogsItsCalls) {
  TestBoard plain, seamed;
  make_board(plain);
  make_board(seamed);
  seamed.program(PELLOX_BIN_DIR "/pellox_seamed");
  const std::string calls = seamed.path("calls.log");

  // Unarmed, with the call log: the same run as the plain program's.
  ASSERT_EQ(plain.run(), seamed.run({{"PELLOX_TEST_CALL_LOG", calls}})) << seamed.printed();
  EXPECT_EQ(plain.listing(1), seamed.listing(1));
  EXPECT_EQ(plain.list(), seamed.list());
  const std::string log = read_file(calls);
  // The listing's rename (after the one that keeps its backup).
  std::smatch renamed;
  ASSERT_TRUE(std::regex_search(log, renamed, std::regex("\nrename ([0-9]+) - " + seamed.area_dir(1) + "/FILES\\.BBS\n")))
      << log;
  const std::string nth = renamed[1];
  EXPECT_EQ(log.find("killed"), std::string::npos);

  // Killed at the listing's rename: the old listing stands, nothing announced.
  TestBoard killed;
  make_board(killed);
  killed.program(PELLOX_BIN_DIR "/pellox_seamed");
  const int status = wait_status(killed.start({{"PELLOX_TEST_FAULTS", "kill:rename:" + nth}}));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(killed.listing(1), "OLD.ZIP  An old tool\r\n");
  EXPECT_FALSE(fs::exists(killed.home() + "/pellox.old"));
}

TEST(SeamedProgram, ThePlainProgramIgnoresTheSeamsVariables) {
  TestBoard board, reference;
  make_board(board);
  make_board(reference);
  const std::string calls = board.path("calls.log");
  EXPECT_EQ(board.run({{"PELLOX_TEST_FAULTS", "kill:write:1,full:1"}, {"PELLOX_TEST_CALL_LOG", calls}}),
            reference.run())
      << board.printed();
  EXPECT_FALSE(fs::exists(calls));
  EXPECT_EQ(board.listing(1), reference.listing(1));
  EXPECT_NE(board.listing(1).find("NEW.ZIP"), std::string::npos);
}
