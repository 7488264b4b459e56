// End-to-end runs of the real program on a small board in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_regex.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

struct RunResult {
  int code = -1;      // exit code; -1 when the program did not exit normally
  std::string out;    // standard output and error
};

// Runs a binary with a clean environment (PATH plus env) in cwd. while_running
// is called with the child's pid before the test waits for it.
RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd,
                      const std::function<void(pid_t)>& while_running = {}) {
  std::string out_name = cwd + "/.stdout";
  pid_t pid = fork();
  if (pid == 0) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    clearenv();
    setenv("PATH", path.c_str(), 1);
    setenv("TZ", "UTC", 1);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int fd = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (while_running) while_running(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_name);
  fs::remove(out_name);
  return r;
}

// RemoteAccess area list record: counted name (32), counted path (82), level, rest zero.
std::string ra_record(const std::string& name, const std::string& path) {
  std::string rec(126, '\0');
  rec[0] = static_cast<char>(name.size());
  rec.replace(1, name.size(), name);
  rec[32] = static_cast<char>(path.size());
  rec.replace(33, path.size(), path);
  rec[114] = 10;
  return rec;
}

// A board: Workpath with pellox.cfg, a temp base, a RemoteAccess area list
// with one area holding one listed file.
class Board {
 public:
  Board() {
    fs::create_directories(work());
    fs::create_directories(temp());
    fs::create_directories(dir_ / "ra");
    for (const char* t : {"msghead.txt", "msgarea.txt", "msgfoot.txt"}) write_file(work() + "/" + t, "");
    write_file(dir_ / "files/util/files.bbs", "TOOL.ZIP     A tool\r\n");
    write_file(dir_ / "files/util/tool.zip", "PK");
    write_file(dir_ / "ra/files.ra", ra_record("Utilities", dir_.path() + "/files/util/"));
  }
  std::string work() const { return dir_ / "work"; }
  std::string temp() const { return dir_ / "temp"; }
  std::string path(const std::string& rel) const { return dir_ / rel; }

  void write_config(const std::string& loglevel, const std::string& extra_system = "",
                    const std::string& more = "") {
    write_file(work() + "/pellox.cfg",
               "[SYSTEM]\r\n"
               "BBSTYPE RA\r\nAREALISTTYPE RA\r\n"
               "AREALISTPATH " + dir_.path() + "/ra/\r\n"
               "LOGFILE pellox.log\r\n"
               "LOGLEVEL " + loglevel + "\r\n"
               "TEXTWINDOW NO\r\n" + extra_system +
               "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n" + more);
  }

  RunResult run(const std::vector<std::string>& args, const std::function<void(pid_t)>& while_running = {},
                const std::string& binary = PELLOX_BIN_DIR "/pellox") {
    return run_program(binary, args, {{"PELLOX", work() + "/"}, {"TMP", temp() + "/"}}, dir_.path(),
                       while_running);
  }
  std::string log() const { return read_file(work() + "/pellox.log"); }
  bool scratch_left() const {
    for (auto& e : fs::directory_iterator(temp()))
      if (e.path().filename().string().rfind("temp.", 0) == 0) return true;
    return false;
  }
  bool temp_logs_left() const {
    for (auto& e : fs::directory_iterator(work())) {
      std::string n = e.path().filename().string();
      if (n.rfind("tmp", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".log") return true;
    }
    return false;
  }

 private:
  TempDir dir_;
};

const std::string kTime = "\\d\\d:\\d\\d:\\d\\d";

}  // namespace

TEST(RunEndToEnd, HelpEndsWithOneWithoutTheExitRoutine) {
  for (const char* help : {"/?", "/h", "-H"}) {
    Board board;
    RunResult r = board.run({help});
    EXPECT_EQ(r.code, 1) << help;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PELLOX /mXA          create all X-style messages (X=E,S,A)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("-- MORE --"), std::string::npos);  // no wait without a terminal
    EXPECT_EQ(r.out.find("Exiting with errorlevel"), std::string::npos);
    EXPECT_FALSE(fs::exists(board.work() + "/lastrun.pel"));
    EXPECT_FALSE(board.temp_logs_left());
  }
}

TEST(RunEndToEnd, BadOptionEndsWithTwo) {
  for (const char* bad : {"x", "/q"}) {
    Board board;
    board.write_config("NORMAL");
    RunResult r = board.run({bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    EXPECT_NE(r.out.find(std::string("Bad command line option: ") + bad + "."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error! Exiting with errorlevel=2."), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(board.work() + "/lastrun.pel"));
  }
}

TEST(RunEndToEnd, MissingConfigurationEndsWithTwo) {
  Board board;
  RunResult r = board.run({});
  EXPECT_EQ(r.code, 2);
  std::string cfg = board.work() + "/pellox.cfg";
  EXPECT_NE(r.out.find("Can't open \"" + cfg + "\"! Error no.2: No such file or directory"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(board.work() + "/lastrun.pel"));
}

TEST(RunEndToEnd, WorkpathFromEnvironmentThatDoesNotExist) {
  Board board;
  std::string missing = board.path("nowhere");
  RunResult r = run_program(PELLOX_BIN_DIR "/pellox", {}, {{"PELLOX", missing}, {"TMP", board.temp()}},
                            board.path(""));
  EXPECT_NE(r.out.find("Workpath from environment \"" + missing + "\": Error no.2: "), std::string::npos) << r.out;
  EXPECT_EQ(r.code, 2);  // the run goes on, but cannot write its temporary log there
  EXPECT_NE(r.out.find("Can't write \"" + missing + "/tmp"), std::string::npos) << r.out;
}

TEST(RunEndToEnd, DebugLogHoldsHeaderStartUpLinesAndClosingBlock) {
  Board board;
  board.write_config("DEBUG");
  RunResult r = board.run({"/l0"});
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
  EXPECT_EQ(read_file(board.work() + "/lastrun.pel"), "\"The FilePellox\" V1.00-1");
  EXPECT_FALSE(board.scratch_left());
  EXPECT_FALSE(board.temp_logs_left());

  // The second run sees the stamp of the first.
  r = board.run({"/l0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("\"The FilePellox\" was last run on "), std::string::npos) << r.out;
}

TEST(RunEndToEnd, NormalLogLeavesOutStartUpDetails) {
  Board board;
  board.write_config("NORMAL");
  RunResult r = board.run({}, {}, PELLOX_BIN_DIR "/pel386");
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
  Board board;
  board.write_config("FULL", "NOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA " + board.path("notify.txt") + "\r\n");
  // The area list is a pipe: the run waits in the area walk until the test
  // opens it, which tells the test that the run is under way.
  std::string list = board.path("ra/files.ra");
  fs::remove(list);
  ASSERT_EQ(mkfifo(list.c_str(), 0644), 0);
  RunResult r = board.run({}, [&](pid_t pid) {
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
  EXPECT_TRUE(fs::exists(board.work() + "/lastrun.pel"));
  EXPECT_FALSE(board.scratch_left());
  EXPECT_FALSE(fs::exists(board.path("notify.txt")));
  }
}

// GNU-style options beside the DOS switches: help and version end with 0 and
// leave no file; "-c FILE" and "--config=FILE" name the configuration.
TEST(RunEndToEnd, GnuStyleOptions) {
  Board board;
  auto listing = [&] {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(board.work())) names.push_back(e.path().filename().string());
    return names;
  };
  const std::vector<std::string> before = listing();
  RunResult r = board.run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
  r = board.run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("The FilePellox/286 V1.00-1 (compiled ", 0), 0u) << r.out;
  EXPECT_EQ(listing(), before) << "help and version write nothing";

  board.write_config("NORMAL");
  fs::rename(board.work() + "/pellox.cfg", board.path("My Config.cfg"));
  for (std::vector<std::string> args : {std::vector<std::string>{"-c", board.path("My Config.cfg")},
                                        std::vector<std::string>{"--config=" + board.path("My Config.cfg")}}) {
    r = board.run(args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("Using configuration \"" + board.path("My Config.cfg") + "\"."), std::string::npos) << r.out;
  }
  r = board.run({"--frobnicate"});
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
  auto run_as_user = [&](const std::vector<std::string>& args) {
    const std::string out = dir / "cwd/out.txt";
    pid_t pid = fork();
    if (pid == 0) {
      // Root may write anywhere: the run drops to an ordinary user.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
      clearenv();
      setenv("PATH", "/usr/bin:/bin", 1);
      setenv("TMP", "/tmp/", 1);
      if (chdir((dir / "cwd").c_str()) != 0) _exit(127);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv{const_cast<char*>("pellox")};
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv((bin + "/pellox").c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
