/*
 * Tests the output layer: screen_convert's screen form, time-prefixed log lines, report levels,
 * silent mode, the message hook, the notify log and the temporary log. Log level, silent mode,
 * notify type and run_state().temp_base are process-wide. The OutputTest fixture opens a log in a
 * temporary directory. It resets that shared state in SetUp and again in TearDown, so no test sees
 * another test's settings.
 */
#include <gtest/gtest.h>

#include "base/state.h"
#include "base/text.h"
#include "log/output.h"
#include "test_regex.h"
#include "test_util.h"

using namespace pellox;

namespace {

// Opens a log file in a temporary directory and restores the output state after.
class OutputTest : public ::testing::Test {
 protected:
  // temp_base is pointed at the temporary directory so the notify log lands there, and the old
  // value is kept so TearDown can restore it.
  void SetUp() override {
    log_ = dir_ / "run.log";
    ASSERT_TRUE(open_log_file(log_));
    set_log_level(0);
    set_silent(false);
    set_notify_type(0);
    saved_base_ = run_state().temp_base;
    run_state().temp_base = dir_.path() + "/";
  }
  void TearDown() override {
    close_logs();
    set_log_level(0);
    set_silent(false);
    set_notify_type(0);
    run_state().temp_base = saved_base_;
  }
  std::string log_text() { return test::read_file(log_); }

  test::TempDir dir_;
  std::string log_;
  std::string saved_base_;
};

}  // namespace

// From these cases, each tab becomes eight blanks: "Closing down..." plus three tabs gives 24
// blanks. A text gets "\r\n" unless it ends in "\r", as a progress line does, or in backspaces.
// Those trailing control bytes are kept as they are.
TEST(ScreenConvert, TabsLineEndsAndProgressTexts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc\r\n"},
      {"", "\r\n"},
      {"a\tb", "a        b\r\n"},
      {"one\ntwo", "one\r\ntwo\r\n"},
      {"line\n", "line\r\n"},
      {"Closing down...\t\t\t\r", "Closing down..." + std::string(24, ' ') + "\r"},
      {"99%\b\b\b", "99%\b\b\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_convert(c.in), c.out) << c.in;
}

// The converted line is cut at 255 characters before the line end. 250 "x" plus an eight-blank tab
// makes 258, so it is cut to 250 "x" and 5 blanks, and "yyyy" is lost.
TEST(ScreenConvert, LongTextIsCutAtTheLineBuffer) {
  std::string converted = screen_convert(std::string(400, 'x'));
  EXPECT_EQ(converted, std::string(255, 'x') + "\r\n");
  converted = screen_convert(std::string(250, 'x') + "\tyyyy");
  EXPECT_EQ(converted, std::string(250, 'x') + "     \r\n");
}

// The format is trimmed before the arguments are put in. Trailing tabs and "\r" leave "Closing
// down...", while the blank at the end of "arg " survives because it comes from an argument.
// Leading blanks stay. A leading "\n" follows the time prefix and starts its own line.
TEST_F(OutputTest, LogLinesAreTimePrefixedAndTrimmedBeforeTheArguments) {
  set_log_level(2);
  log_only(1, "Closing down...\t\t\t\r");
  log_only(1, "\nNew block %s", "arg ");
  log_only(2, "  value [%s]", "  padded  ");
  std::string text = log_text();
  std::regex want(
      "\\d\\d:\\d\\d:\\d\\d Closing down\\.\\.\\.\r\n"
      "\\d\\d:\\d\\d:\\d\\d \r\nNew block arg \r\n"
      "\\d\\d:\\d\\d:\\d\\d   value \\[  padded  \\]\r\n");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

// At log level 1, levels 0 and 1 reach the log, level 2 does not, and 255 goes to the screen only.
// report returns the number of characters shown, which for level 1 is the prefix byte, a blank,
// the text and "\r\n". log_blank writes a line holding only the time.
TEST_F(OutputTest, LevelsDecideWhatIsLoggedAndShown) {
  set_log_level(1);
  EXPECT_GT(report(0, "error line"), 0);
  EXPECT_EQ(report(1, "normal line"), static_cast<int>(std::string("\xFE normal line\r\n").size()));
  report(2, "detail line");
  report(255, "screen only");
  log_blank(1);
  std::string text = log_text();
  EXPECT_NE(text.find("error line"), std::string::npos);
  EXPECT_NE(text.find("normal line"), std::string::npos);
  EXPECT_EQ(text.find("detail line"), std::string::npos);
  EXPECT_EQ(text.find("screen only"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("\n\\d\\d:\\d\\d:\\d\\d\r\n$"))) << text;
}

// Silent mode makes report return 0 for anything but level 0, yet level 1 is still written to the
// log.
TEST_F(OutputTest, SilentShowsOnlyErrorsButStillLogs) {
  set_log_level(1);
  set_silent(true);
  EXPECT_EQ(report(1, "quiet result"), 0);
  EXPECT_EQ(report(255, "quiet screen"), 0);
  EXPECT_GT(report(0, "loud error"), 0);
  EXPECT_NE(log_text().find("quiet result"), std::string::npos);
}

// The hook receives the level and the text after formatting, without any prefix or line end.
TEST_F(OutputTest, MessageHookSeesFormattedText) {
  test::Messages messages;
  report(2, "value %d", 42);
  ASSERT_EQ(messages.lines.size(), 1u);
  EXPECT_EQ(messages.lines[0], (std::pair<int, std::string>{2, "value 42"}));
}

// The notify log name comes from temp_base and the run number padded to five digits. While the
// notify type is 0, notes are dropped and no file is made. With type 1, each note is trimmed
// before its arguments and ends in "\r\n".
TEST_F(OutputTest, NotifyLogOnlyWithANotifyType) {
  std::string name = notify_log_name();
  EXPECT_EQ(name, dir_.path() + "/" + strfmt("not%05u.log", run_state().run_number));
  notify_note("not kept");
  EXPECT_FALSE(std::filesystem::exists(name));
  set_notify_type(1);
  notify_note("  Files added: %s  ", " 3 ");
  notify_note("second");
  EXPECT_EQ(test::read_file(name), "Files added:  3 \r\nsecond\r\n");
}

// With temp_base naming a missing directory, the failed open is reported through the message hook
// rather than ignored.
TEST_F(OutputTest, NotifyLogFailureIsReported) {
  test::Messages messages;
  set_notify_type(1);
  run_state().temp_base = dir_.path() + "/missing/";
  notify_note("lost");
  EXPECT_TRUE(messages.contains("Can't open \"" + dir_.path() + "/missing/not"));
}

// Lines logged while only the temporary log is open stay in it. close_temp_log(true) appends them
// to the real log, after anything written there since it was opened. log_name always names
// whichever file is current.
TEST_F(OutputTest, TemporaryLogIsCopiedIntoTheLogFile) {
  close_logs();
  std::string temp = dir_ / "tmp.log";
  ASSERT_TRUE(open_temp_log(temp));
  set_log_level(2);
  log_only(2, "early line");
  EXPECT_EQ(log_name(), temp);
  ASSERT_TRUE(open_log_file(log_));
  EXPECT_EQ(log_name(), log_);
  log_write("header\n");
  ASSERT_TRUE(close_temp_log(true));
  std::string text = log_text();
  EXPECT_TRUE(std::regex_match(text, std::regex("header\r\n\\d\\d:\\d\\d:\\d\\d early line\r\n"))) << text;
}
