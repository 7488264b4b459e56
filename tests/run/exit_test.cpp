/*
 * Drives the run's exit routine, fatal_exit and fail_at, in death-test children, then reads what
 * the child left on disk: the log, the notify text, the last-run stamp and whether the scratch
 * directory is gone. ExitTest points the run's paths, log and TEXT notify target at a temporary
 * directory and restores the global state after each test. The cases fix the exit code for each
 * class and show that errors reported during a run raise a normal end to class 2. They also show
 * that a signal during the exit routine ends it at once with class 5.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>

#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "log/output.h"
#include "platform/fs.h"
#include "run/exit.h"
#include "test_regex.h"
#include "test_util.h"

using namespace pellox;
namespace fs = std::filesystem;

namespace {

// A run that has reached its work: Workpath, log file, scratch directory and a
// TEXT notify message going to notify.txt. The exit routine runs in a child.
class ExitTest : public ::testing::Test {
 protected:
  // The scratch directory holds a nested file, so its removal must take a whole tree; workpath and
  // temp_base are saved because TearDown puts them back.
  void SetUp() override {
    install_run_exit_routine();
    saved_ = run_state().workpath;
    saved_base_ = run_state().temp_base;
    RunState& rs = run_state();
    rs.workpath = dir_.path() + "/";
    rs.temp_base = dir_.path() + "/";
    rs.scratch_dir = dir_.path() + "/temp.000/";
    fs::create_directories(rs.scratch_dir + "sub");
    test::write_file(rs.scratch_dir + "sub/unpacked.diz", "x");
    // The start time is now, so the time-used line shows under ten minutes, as kTimeUsed expects.
    rs.start_time = platform::monotonic_seconds();
    ASSERT_TRUE(open_log_file(dir_ / "pellox.log"));
    set_log_level(0);
    set_notify_type(MSGTYPE_TEXT);
    mutable_cfg().system.notify_area = dir_ / "notify.txt";
    // This format gives every log line the two-digit hour and minute stamp with a space that the
    // regexes match.
    mutable_cfg().system.time_format = "%H:%M ";
    reset_error_count();
  }
  void TearDown() override {
    reset_error_count();
    close_logs();
    set_notify_type(0);
    mutable_cfg() = Config{};
    run_state().workpath = saved_;
    run_state().temp_base = saved_base_;
    // scratch_dir was never saved, so it is cleared rather than restored.
    run_state().scratch_dir.clear();
  }
  std::string log() { return test::read_file(dir_ / "pellox.log"); }
  std::string notify() { return test::read_file(dir_ / "notify.txt"); }

  test::TempDir dir_;
  std::string saved_, saved_base_;
};

// Matches zero to nine minutes of run time.
const char* kTimeUsed = "Time used: 00:0\\d min\\.";

}  // namespace

TEST_F(ExitTest, ErrorWritesErrorLineStampTimeAndNotifyMessage) {
  // Only the path is passed, yet the expected line shows errno 2 and its text, taken from the
  // value set here.
  errno = ENOENT;
  EXPECT_EXIT(fatal_exit(EXIT_ERROR, "Can't open \"%s\"! Error no.%i: %s", "c:\\x.cfg"), ::testing::ExitedWithCode(2), "");
  std::string text = log();
  // The log gets the stamped message, the time used, the class text with its errorlevel and a
  // dated termination line, each ending in CR LF; the notify text has the same lines unstamped and
  // without the termination block.
  std::regex want(std::string("\\d\\d:\\d\\d Can't open \"c:\\\\x\\.cfg\"! Error no\\.2: No such file or directory\r\n"
                              "\r\n") +
                  kTimeUsed + "\r\nError! Exiting with errorlevel=2\\.\r\n\r\n"
                  "\\*\\* Terminated \\d\\d\\.\\d\\d\\.\\d{4} at \\d\\d:\\d\\d:\\d\\d \\*\\*\r\n\r\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  // The stamp holds the quoted program name and version with no line end.
  EXPECT_EQ(test::read_file(dir_ / "lastrun.pel"), "\"The FilePellox\" V1.00-1");
  EXPECT_FALSE(fs::exists(dir_ / "temp.000"));
  std::regex notify_want(std::string("Can't open \"c:\\\\x\\.cfg\"! Error no\\.2: No such file or directory\r\n") + kTimeUsed +
                         "\r\nError! Exiting with errorlevel=2\\.\r\n");
  EXPECT_TRUE(std::regex_match(notify(), notify_want)) << notify();
}

TEST_F(ExitTest, NormalEndWithoutMessagesKeepsEarlierNotifyLines) {
  // A note made before the exit stays; a class 1 end adds no exit lines to the notify text.
  notify_note("Files added: %u", 3u);
  test::write_file(dir_ / "lastrun.pel", "old");
  EXPECT_EXIT(fatal_exit(EXIT_NO_MESSAGES, "", ""), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(notify(), "Files added: 3\r\n");
  EXPECT_EQ(test::read_file(dir_ / "lastrun.pel"), "\"The FilePellox\" V1.00-1");
  EXPECT_NE(log().find("No errors, no message(s) created. Exiting with errorlevel=1."), std::string::npos);
}

// Errors reported during a run that ends normally make it end with class 2:
// the exit line counts them and names the log; a higher class stays.
TEST_F(ExitTest, ErrorsOfTheRunAreNeverEndedAsNoErrors) {
  const std::string summary = "Error! 2 error message(s), see \"" + dir_.path() + "/pellox.log\". Exiting with errorlevel=2.";
  struct Case {
    int cls, code;
    const char* line;
  } cases[] = {{EXIT_MESSAGES, 2, nullptr}, {EXIT_NO_MESSAGES, 2, nullptr},
               {EXIT_FATAL, 3, "Fatal error! 2 error message(s)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    // Each child removes the scratch directory on disk, so each case makes it again.
    fs::create_directories(run_state().scratch_dir);  // the exit routine of the case before removed it
    reset_error_count();
    report(0, "Can't open \"%s\"! Error no.%i: %s", "files.bbs", 2, "No such file or directory");
    // Events are logged but not counted, so error_count stays at 2.
    report_event("File added: \"%s\". (Area: \"%s\")", "new.zip", "Tools");  // an event, no error
    report(0, "Error: Skipping area no.%u.", 1u);
    EXPECT_EQ(error_count(), 2u);
    EXPECT_EXIT(fatal_exit(c.cls, "", ""), ::testing::ExitedWithCode(c.code), "");
    const std::string text = log();
    // Classes 0 and 1 become 2 with a summary naming the count and the log; class 3 stays 3 and
    // only adds the count to its own text.
    EXPECT_NE(text.find(c.line ? c.line : summary.c_str()), std::string::npos) << text;
    EXPECT_EQ(text.find("No errors"), std::string::npos) << text;
  }
}

// A run that could not write its last-run stamp or its notify log did not
// end cleanly: errorlevel 2, and the exit line says so.
TEST_F(ExitTest, UnwritableStampOrNotifyLogEndsWithTwo) {
  // A directory under the stamp's name makes writing the stamp fail.
  fs::create_directories(dir_ / "lastrun.pel");  // a directory where the stamp goes
  EXPECT_EXIT(fatal_exit(EXIT_NO_MESSAGES, "", ""), ::testing::ExitedWithCode(2), "");
  EXPECT_NE(log().find("Can't write \"" + dir_.path() + "/lastrun.pel\""), std::string::npos) << log();
  EXPECT_EQ(log().find("No errors"), std::string::npos) << log();
  fs::remove(dir_ / "lastrun.pel");

  fs::create_directories(run_state().scratch_dir);
  // A directory under the notify log's name makes opening it fail, which turns a class 0 end into
  // 2.
  fs::create_directories(notify_log_name());  // the notify log cannot be opened
  EXPECT_EXIT(fatal_exit(EXIT_MESSAGES, "", ""), ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(log().find("No errors, created"), std::string::npos) << log();
}

// A notify message that fails after the exit code was settled still makes the
// run end with errorlevel 2.
TEST_F(ExitTest, NotifyMessageThatFailsEndsWithTwo) {
  set_notify_type(MSGTYPE_FIDO);
  notify_note("a line for the notify message");
  // The poster reports an error after the exit class was chosen; the child still ends with 2.
  set_notify_poster([](MessageKind, const std::string&) { report(0, "Netmail directory not found."); });
  EXPECT_EXIT(fatal_exit(EXIT_MESSAGES, "", ""), ::testing::ExitedWithCode(2), "");
  set_notify_poster({});
  EXPECT_NE(log().find("Netmail directory not found."), std::string::npos) << log();
  EXPECT_EQ(log().find("No errors"), std::string::npos) << log();
  EXPECT_NE(log().find("Exiting with errorlevel=2."), std::string::npos) << log();
}

TEST_F(ExitTest, ControlBreakCreatesNoNotifyMessage) {
  // Class 5 skips the notify message but still removes the scratch directory and writes the stamp;
  // its class text is only *, which starts the exit line.
  EXPECT_EXIT(fatal_exit(EXIT_BREAK, "Control-Break pressed.  Program aborting ...", ""), ::testing::ExitedWithCode(5), "");
  EXPECT_FALSE(fs::exists(dir_ / "notify.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "temp.000"));
  EXPECT_TRUE(fs::exists(dir_ / "lastrun.pel"));
  std::string text = log();
  EXPECT_NE(text.find("Control-Break pressed.  Program aborting ..."), std::string::npos);
  EXPECT_NE(text.find("\r\n* Exiting with errorlevel=5.\r\n"), std::string::npos) << text;
}

TEST_F(ExitTest, InternalErrorWritesTwoErrorLines) {
  // fail_at writes the module and line first, then the message, each stamped; the notify text gets
  // both lines unstamped. In the regex, [^] matches any character, line ends included.
  EXPECT_EXIT(fail_at(EXIT_FATAL, "%s: Out of memory!", "getactdir()", "source\\getfiles", 120), ::testing::ExitedWithCode(3), "");
  std::regex want("\\d\\d:\\d\\d In module source\\\\getfiles at line 120:\r\n"
                  "\\d\\d:\\d\\d getactdir\\(\\): Out of memory!\r\n\r\n[^]*Fatal error! Exiting with errorlevel=3\\.[^]*");
  EXPECT_TRUE(std::regex_match(log(), want)) << log();
  EXPECT_NE(notify().find("In module source\\getfiles at line 120:\r\ngetactdir(): Out of memory!\r\n"), std::string::npos);
}

TEST_F(ExitTest, RunWithoutScratchDirectoryLeavesTempBaseAlone) {
  run_state().scratch_dir.clear();
  set_notify_type(0);
  // Without a scratch directory nothing under temp_base is removed, not even the temp.000 tree
  // from SetUp.
  EXPECT_EXIT(fatal_exit(EXIT_ERROR, "\n* %s\n", "2 path/file errors"), ::testing::ExitedWithCode(2), "");
  EXPECT_TRUE(fs::exists(dir_ / "temp.000/sub/unpacked.diz"));
  EXPECT_EQ(log().find("Unable to remove"), std::string::npos);
  // Without multiline mode, ^ anchors at the start of the log, so the newlines around the message
  // add no empty line before the stamped one.
  EXPECT_TRUE(std::regex_search(log(), std::regex("^\\d\\d:\\d\\d \\* 2 path/file errors\r\n"))) << log();
}

TEST(ExitStatus, Texts) {
  EXPECT_STREQ(status_text(0), "No errors, created message(s).");
  EXPECT_STREQ(status_text(1), "No errors, no message(s) created.");
  EXPECT_STREQ(status_text(2), "Error!");
  EXPECT_STREQ(status_text(3), "Fatal error!");
  // Classes 4 and 5 share the text *.
  EXPECT_STREQ(status_text(5), "*");
  EXPECT_STREQ(status_text(4), "*");
}

TEST_F(ExitTest, SignalDuringTheExitRoutineEndsAtOnceWithFive) {
  set_notify_type(MSGTYPE_FIDO);
  notify_note("a line for the notify message");
  // SIGINT comes from inside the notify step, after install_break_handler has set up its handling
  // in the child.
  set_notify_poster([](MessageKind, const std::string&) { raise(SIGINT); });
  EXPECT_EXIT(
      {
        install_break_handler();
        fatal_exit(EXIT_ERROR, "%s", "stop");
      },
      ::testing::ExitedWithCode(5), "");
  set_notify_poster({});
  // Ended inside the notify step: the closing block was never written.
  EXPECT_EQ(log().find("Exiting with errorlevel"), std::string::npos) << log();
  // The scratch directory survives, which shows it is removed only after the notify step.
  EXPECT_TRUE(fs::exists(dir_ / "temp.000"));
}
