// End-to-end runs of the real program on a small board in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/test_board.h"
#include "test_regex.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::TestBoard;

namespace {

struct RunResult {
  int code = -1;      // exit code; -1 when the program did not exit normally
  std::string out;    // what this run printed (standard output and error)
};

// Runs pellox on the board with args. while_running is called with the
// child's pid before the test waits for it.
RunResult run(const TestBoard& board, const std::vector<std::string>& args = {},
              const std::function<void(pid_t)>& while_running = {}) {
  board.clear_printed();
  RunResult r;
  r.code = board.run_args(args, while_running);
  r.out = board.printed();
  return r;
}

// A board of one area holding one listed file; no configuration until
// configure() writes it.
void one_area(TestBoard& board) {
  const int util = board.add_area("Utilities", "UTIL");
  board.listing(util, "TOOL.ZIP     A tool\r\n");
  board.file(util, "tool.zip", "PK");
}

void configure(TestBoard& board, const std::string& loglevel, const std::string& extra_system = "",
               const std::string& more = "") {
  board.config_sections("LOGLEVEL " + loglevel + "\r\n" + extra_system, "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n" + more);
}

const std::string kTime = "\\d\\d:\\d\\d:\\d\\d";

}  // namespace

TEST(RunEndToEnd, HelpEndsWithOneWithoutTheExitRoutine) {
  for (const char* help : {"/?", "/h", "-H"}) {
    TestBoard board;
    one_area(board);
    RunResult r = run(board, {help});
    EXPECT_EQ(r.code, 1) << help;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PELLOX /mXA          create all X-style messages (X=E,S,A)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("-- MORE --"), std::string::npos);  // no wait without a terminal
    EXPECT_EQ(r.out.find("Exiting with errorlevel"), std::string::npos);
    EXPECT_FALSE(fs::exists(board.home() + "/lastrun.pel"));
    EXPECT_EQ(board.leftovers(), std::vector<std::string>{});
  }
}

TEST(RunEndToEnd, BadOptionEndsWithTwo) {
  for (const char* bad : {"x", "/q"}) {
    TestBoard board;
    one_area(board);
    configure(board, "NORMAL");
    RunResult r = run(board, {bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    EXPECT_NE(r.out.find(std::string("Bad command line option: ") + bad + "."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error! Exiting with errorlevel=2."), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(board.home() + "/lastrun.pel"));
  }
}

TEST(RunEndToEnd, MissingConfigurationEndsWithTwo) {
  TestBoard board;
  one_area(board);
  RunResult r = run(board);
  EXPECT_EQ(r.code, 2);
  std::string cfg = board.home() + "/pellox.cfg";
  EXPECT_NE(r.out.find("Can't open \"" + cfg + "\"! Error no.2: No such file or directory"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(board.home() + "/lastrun.pel"));
}

TEST(RunEndToEnd, WorkpathFromEnvironmentThatDoesNotExist) {
  TestBoard board;
  one_area(board);
  std::string missing = board.path("nowhere");
  board.clear_printed();
  RunResult r;
  r.code = board.run({{"PELLOX", missing}, {"TMP", board.tmp()}});
  r.out = board.printed();
  EXPECT_NE(r.out.find("Workpath from environment \"" + missing + "\": Error no.2: "), std::string::npos) << r.out;
  EXPECT_EQ(r.code, 2);  // the run goes on, but cannot write its temporary log there
  EXPECT_NE(r.out.find("Can't write \"" + missing + "/tmp"), std::string::npos) << r.out;
}

TEST(RunEndToEnd, DebugLogHoldsHeaderStartUpLinesAndClosingBlock) {
  TestBoard board;
  one_area(board);
  configure(board, "DEBUG");
  RunResult r = run(board, {"/l0"});
  EXPECT_EQ(r.code, 1) << r.out;
  std::string log = board.log();
  std::smatch m;
  EXPECT_TRUE(std::regex_search(log, std::regex("^\r\n\\*\\* The FilePellox/286 V1\\.00-1 \\(Compiled [A-Z][a-z]{2} [ \\d]\\d \\d{4} at " +
                                                kTime + "\\): " + kTime + " \\*\\*\r\n\r\n" + kTime +
                                                " Linux V\\S+ and \\S+ CPU detected\\.\r\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\n" + kTime + " Command line parameters: /l0 \r\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\n" + kTime + " Totals:\r\n" + kTime + "\r\n"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\n" + kTime + " Closing down\\.\\.\\.\r\n"))) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\r\n\r\nTime used: 00:\\d\\d min\\.\r\nNo errors, no message\\(s\\) created\\. Exiting with errorlevel=1\\.\r\n\r\n"
                      "\\*\\* Terminated \\d\\d\\.\\d\\d\\.\\d{4} at " + kTime + " \\*\\*\r\n\r\n$")))
      << log;
  EXPECT_EQ(read_file(board.home() + "/lastrun.pel"), "\"The FilePellox\" V1.00-1");
  EXPECT_EQ(board.leftovers(), std::vector<std::string>{});

  // The second run sees the stamp of the first.
  r = run(board, {"/l0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\"The FilePellox\" was last run on "), std::string::npos) << r.out;
}

TEST(RunEndToEnd, NormalLogLeavesOutStartUpDetails) {
  TestBoard board;
  one_area(board);
  configure(board, "NORMAL");
  board.program(PELLOX_BIN_DIR "/pel386");
  RunResult r = run(board);
  EXPECT_EQ(r.code, 1) << r.out;
  std::string log = board.log();
  EXPECT_NE(log.find("** The FilePellox/386 V1.00-1 (Compiled "), std::string::npos) << log;
  EXPECT_EQ(log.find("CPU detected"), std::string::npos) << log;
  EXPECT_EQ(log.find("Closing down"), std::string::npos) << log;
  EXPECT_NE(r.out.find("No command line parameters entered."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CPU detected"), std::string::npos);
}

// Control-Break, a stop by the system and a lost terminal all end with 5, each
// named in its own words.
TEST(RunEndToEnd, BreakSignalsEndWithFive) {
  const struct {
    int sig;
    const char* words;
  } cases[] = {
      {SIGINT, "Control-Break pressed.  Program aborting ..."},
      {SIGTERM, "Terminated (SIGTERM).  Program aborting ..."},
      {SIGHUP, "Hangup (SIGHUP).  Program aborting ..."},
  };
  for (const auto& c : cases) {
  SCOPED_TRACE(c.words);
  TestBoard board;
  one_area(board);
  configure(board, "FULL", "NOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA " + board.path("notify.txt") + "\r\n");
  // The area list is a pipe: the run waits in the area walk until the test
  // opens it, which tells the test that the run is under way.
  std::string list = board.arealist_path();
  fs::remove(list);
  ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
  RunResult r = run(board, {}, [&](pid_t pid) {
    // Opening the pipe for writing succeeds once the run has opened it for
    // reading; stop trying should the run end before that.
    int fd = -1;
    while ((fd = open(list.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
      usleep(1000);
    }
    kill(pid, c.sig);
    if (fd >= 0) close(fd);
  });
  EXPECT_EQ(r.code, 5) << r.out;
  EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("* Exiting with errorlevel=5."), std::string::npos) << r.out;
  EXPECT_NE(board.log().find("* Exiting with errorlevel=5."), std::string::npos) << board.log();
  EXPECT_TRUE(fs::exists(board.home() + "/lastrun.pel"));
  EXPECT_EQ(board.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(board.path("notify.txt")));
  }
}

// GNU-style options beside the DOS switches: help and version end with 0 and
// leave no file; "-c FILE" and "--config=FILE" name the configuration.
TEST(RunEndToEnd, GnuStyleOptions) {
  TestBoard board;
  one_area(board);
  auto listing = [&] {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(board.home())) names.push_back(e.path().filename().string());
    return names;
  };
  const std::vector<std::string> before = listing();
  RunResult r = run(board, {"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
  r = run(board, {"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("The FilePellox/286 V1.00-1 (compiled ", 0), 0u) << r.out;
  EXPECT_EQ(listing(), before) << "help and version write nothing";

  configure(board, "NORMAL");
  fs::rename(board.home() + "/pellox.cfg", board.path("My Config.cfg"));
  for (std::vector<std::string> args : {std::vector<std::string>{"-c", board.path("My Config.cfg")},
                                        std::vector<std::string>{"--config=" + board.path("My Config.cfg")}}) {
    r = run(board, args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Using configuration \"" + board.path("My Config.cfg") + "\"."), std::string::npos) << r.out;
  }
  r = run(board, {"--frobnicate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Bad command line option: --frobnicate."), std::string::npos) << r.out;
}

// Installed in a directory the user cannot write and run without PELLOX: the
// help screen works and early failures say what is needed, leaving nothing.
TEST(RunEndToEnd, ProgramDirectoryNotWritable) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string bin = dir / "bin";
  fs::create_directories(bin);
  fs::copy_file(PELLOX_BIN_DIR "/pellox", bin + "/pellox");
  fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir / "cwd");
  fs::permissions(dir / "cwd", fs::perms::all);
  // Root may write anywhere: the runs are an ordinary user's.
  auto run_as_user = [&](const std::vector<std::string>& args) {
    const std::string out = dir / "cwd/out.txt";
    RunResult r;
    r.code = pellox::test::wait_binary(
        pellox::test::start_binary(bin + "/pellox", args, {{"TMP", "/tmp/"}}, dir / "cwd", out, false, true));
    r.out = read_file(out);
    fs::remove(out);
    return r;
  };
  RunResult r = run_as_user({"/?"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
  r = run_as_user({"--help"});
  EXPECT_EQ(r.code, 0) << r.out;
  r = run_as_user({});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("Set PELLOX to a writable directory"), std::string::npos) << r.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), {}), 1) << "nothing written beside the program";
  EXPECT_TRUE(fs::is_empty(dir / "cwd"));
}
