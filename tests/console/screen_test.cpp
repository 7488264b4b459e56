#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
#include "console/cp437.h"
#include "log/command.h"
#include "test_util.h"

namespace pellox {
namespace {

// Every test starts on a blank model; nothing is sent anywhere.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_set_output(ConsoleOutput::None);
    console_reset();
  }
  void TearDown() override {
    console_set_output(ConsoleOutput::None);
    console_reset();
  }

  // The characters of one screen row from column first to last.
  static std::string row_text(int row, int first = 1, int last = SCREEN_COLUMNS) {
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(screen_cell(c, row).ch);
    return s;
  }
};

TEST_F(ScreenTest, RegionPrintingHandlesControlsWrapAndScroll) {
  set_region(11, 3, 15, 4);  // 5 columns, 2 rows
  set_text_attribute(make_attr(colour::yellow, colour::blue));
  put_text("abc\rX");
  // "\r" returns to column 1; "\n" moves down without returning, and ends the
  // line written over "abc", so that nothing of it is left.
  EXPECT_EQ(row_text(3, 11, 15), "Xbc  ");
  put_text("\n");
  EXPECT_EQ(row_text(3, 11, 15), "X    ");
  EXPECT_EQ(cursor_column(), 2);
  EXPECT_EQ(cursor_row(), 2);
  put_text("\r12345");  // exactly the width: wraps, and the bottom row scrolls up
  EXPECT_EQ(row_text(3, 11, 15), "12345");
  EXPECT_EQ(row_text(4, 11, 15), "     ");
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_EQ(cursor_row(), 2);
  put_text("ab\bZ");
  EXPECT_EQ(row_text(4, 11, 15), "aZ   ");
  // Nothing outside the region was touched, and new cells carry the colours.
  EXPECT_EQ(row_text(3, 1, 10), std::string(10, ' '));
  EXPECT_EQ(row_text(2), std::string(80, ' '));
  EXPECT_EQ(screen_cell(12, 4).attr, make_attr(colour::yellow, colour::blue));
  EXPECT_EQ(screen_cell(15, 4).attr, make_attr(colour::yellow, colour::blue));  // the scrolled-in row
}

// A shorter line written over a longer one after "\r" leaves nothing of the
// longer one; a line on a fresh row, or one that only wrapped, clears nothing.
TEST_F(ScreenTest, ShorterLineOverALongerOneClearsTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string row;  // row 21 afterwards, columns 1-40
  };
  const Case cases[] = {
      {"progress text, then a message", {"Processing old files list.\r", "Performing dupe check.\r\n"},
       "Performing dupe check."},
      {"progress text padded with blanks", {"Searching...                \r", "\xFE Area\r\n"}, "\xFE Area"},
      {"backspaces keep what was written", {"Writing \"x\".  (part 001/002) \b\r", "Done 002/002) \b\b\b\r\n"},
       "Done 002/002)"},
      {"a line ended by \\n", {"a longer line\r", "short\n"}, "short"},
      {"a message on a fresh row", {"first\r\n"}, "first" + std::string(30, ' ') + "KEEP"},
      {"nothing written after the return", {"progress\r", "\r\n"}, "progress" + std::string(27, ' ') + "KEEP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_reset();
    set_region(1, 21, 80, 25);
    write_at(36, 21, "KEEP", 0x07);
    for (const std::string& t : c.texts) put_text(t);
    std::string want = c.row;
    want.resize(40, ' ');
    EXPECT_EQ(row_text(21, 1, 40), want);
  }

  // A window drawn between the progress text and the message does not get in the way.
  console_reset();
  set_region(1, 21, 80, 25);
  put_text("Processing old files list.\r");
  TextWindow w;
  ASSERT_EQ(window_open(w, colour::black, colour::light_grey, colour::light_blue, 18, 8, 30, 4, 0), 0);
  window_print(w, "inside\n\rsecond");
  put_text("Performing dupe check.\r\n");
  EXPECT_EQ(row_text(21, 1, 30), "Performing dupe check.        ");
  window_close(w);

  // A line of the region's full width wraps; the row below keeps its text.
  console_reset();
  set_region(1, 21, 10, 25);
  write_at(1, 22, "below", 0x07);
  put_text("x\r0123456789\r\n");
  EXPECT_EQ(row_text(21, 1, 10), "0123456789");
  EXPECT_EQ(row_text(22, 1, 10), "below     ");
}

TEST_F(ScreenTest, RegionSelectionAndCursorLimits) {
  set_region(1, 21, 80, 25);
  EXPECT_EQ(console_state().row, 21);
  set_region(5, 5, 90, 6);  // invalid: ignored
  EXPECT_EQ(console_state().left, 1);
  move_cursor(3, 5);
  EXPECT_EQ(console_state().column, 3);
  EXPECT_EQ(console_state().row, 25);
  move_cursor(3, 6);  // outside: ignored
  EXPECT_EQ(cursor_row(), 5);
  set_background(colour::blue);
  clear_region();
  EXPECT_EQ(screen_cell(80, 25).attr, make_attr(colour::light_grey, colour::blue));
  EXPECT_EQ(screen_cell(80, 20).attr, 0x07);
}

TEST_F(ScreenTest, ColourSettingKeepsTheOtherHalf) {
  set_text_attribute(0);
  set_background(colour::cyan);
  set_text_colour(colour::white);
  EXPECT_EQ(text_attribute(), 0x3F);
  set_text_colour(colour::white ^ 127);  // 112: black text, background kept
  EXPECT_EQ(text_attribute(), 0x30);
  set_background(colour::white ^ 127);   // low three bits of 112: black
  EXPECT_EQ(text_attribute(), 0x00);
  EXPECT_EQ(make_attr(colour::white, colour::white ^ 127), 0x0F);
  EXPECT_EQ(make_attr(colour::yellow | 0x80, colour::red), 0xCE);
}

TEST_F(ScreenTest, SaveAndRestoreRectClipsToTheScreen) {
  write_at(79, 25, "xy", 0x1E);  // "y" falls off the screen
  EXPECT_EQ(screen_cell(79, 25).ch, 'x');
  std::vector<Cell> saved = save_rect(78, 24, 83, 27);
  EXPECT_EQ(saved.size(), 3u * 2u);
  write_at(78, 24, "abc", 0x70);
  write_at(78, 25, "abc", 0x70);
  restore_rect(78, 24, 83, 27, saved);
  EXPECT_EQ(screen_cell(79, 25), (Cell{'x', 0x1E}));
  EXPECT_EQ(screen_cell(78, 24), (Cell{' ', 0x07}));
}

TEST(Cp437, ConvertsGlyphsToUtf8) {
  EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB\xBA\xC8\xBC"), "╔═╗║╚╝");
  EXPECT_EQ(cp437_to_utf8("\xDB\xB2\xDC\xDF\xFE"), "█▓▄▀■");
  EXPECT_EQ(cp437_to_utf8("M\x81ller \x84\x94\xE1 \x9B\xE6\xFF."), "Müller äöß ¢µ\u00A0.");
  EXPECT_EQ(cp437_to_utf8("\x01\x1B\x7F\tz"), "☺←⌂\tz");
}

// ---- Plain lines (no terminal) -------------------------------------------------

class PlainTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    console_set_output(ConsoleOutput::Plain, &out);
  }
  std::string out;
};

TEST_F(PlainTest, MessagesBecomeLinesAndProgressTextsAreLeftOut) {
  struct Case {
    std::vector<std::string> texts;
    std::string lines;
  };
  const Case cases[] = {
      {{"\xFE Reading configuration...\r\n"}, "■ Reading configuration...\n"},
      {{"\xFE Closing down...                        \r"}, ""},
      {{"\xFE Searching...\r", "\xFE Done.\r\n"}, "■ Done.\n"},
      {{"\r\n", "a\tb   \r\n"}, "\na\tb\n"},
      // Backspaces rewrite the counter in place; the line appears once, finished.
      {{"Writing \"x\".  (part 001/002) \b", "\b\b\b\b\b\b\b\b001/002) \b", "\b\b\b\b\b\b\b\b002/002) \b", "\n"},
       "Writing \"x\".  (part 002/002)\n"},
      {{"Bell\a!\r\n"}, "Bell!\n"},
  };
  for (const Case& c : cases) {
    out.clear();
    for (const std::string& t : c.texts) put_text(t);
    EXPECT_EQ(out, c.lines) << c.texts.front();
  }
}

TEST_F(PlainTest, WindowsAndWaitsShowNothing) {
  Rallye r;
  ASSERT_EQ(rallye_open(r, colour::white, colour::green, colour::yellow, 10, 3, 52), 0);
  window_title(r, colour::white, colour::magenta, "Area no.%u", 1u);
  rallye_set(r, 50);
  window_print(r, "inside");
  console_beep(440, 100);
  EXPECT_EQ(countdown_wait(60), -1);
  const char* const pages[] = {"\xFF", "!", nullptr};
  const ColourPair colours[] = {{colour::white, colour::blue}};
  show_pages(pages, colours, [](const char*) {});
  rallye_close(r);
  EXPECT_EQ(out, "");
  EXPECT_EQ(text_attribute(), make_attr(colour::white, colour::blue));  // the colour entry still applies
}

TEST_F(PlainTest, BannerAndDescriptionArePlainLines) {
  set_background(colour::blue);
  show_banner("/386");
  show_description();
  std::string expected = std::string("The FilePellox/386 V1.00-1\nCompiled ") + build_date() + " at " + build_time() +
                         ".\n\nThe FilePellox - announcement, filelist and filebase maintenance utility.\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(text_attribute(), make_attr(colour::light_grey, colour::blue));  // colours restored
  // The model holds the banner too, in its colours.
  EXPECT_EQ(screen_cell(1, 1), (Cell{'T', make_attr(colour::light_cyan, colour::red)}));
  EXPECT_EQ(screen_cell(1, 2), (Cell{'C', make_attr(colour::light_green, colour::blue)}));
  EXPECT_EQ(screen_cell(1, 4), (Cell{'T', make_attr(colour::white, colour::blue)}));
  EXPECT_EQ(cursor_row(), 5);
}

TEST(BuildStamp, DateHasTheCompilersForm) {
  std::string date = build_date();
  ASSERT_EQ(date.size(), 11u);  // "May 27 1993"
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[6], ' ');
  EXPECT_EQ(std::string(build_time()).size(), 8u);
}

// ---- Terminal rendering -----------------------------------------------------------

class TerminalTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    console_set_output(ConsoleOutput::Terminal, &out);
  }
  std::string out;
};

TEST_F(TerminalTest, DrawsOnlyWhatChanged) {
  set_background(colour::blue);
  clear_region();
  // The first drawing paints the whole screen.
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;37;44m"), std::string::npos);
  out.clear();
  TextWindow w;
  ASSERT_EQ(window_open(w, colour::black, colour::light_grey, colour::light_blue, 18, 8, 58, 12, 0), 0);
  EXPECT_NE(out.find("\x1b[8;18H"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0;94;47m╔══"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
  out.clear();
  write_at(20, 10, "A", make_attr(colour::black, colour::light_grey));
  EXPECT_NE(out.find("\x1b[10;20H"), std::string::npos);
  EXPECT_NE(out.find("A"), std::string::npos);
  EXPECT_LT(out.size(), 60u);  // one cell, not a screen
  out.clear();
  write_at(20, 10, "A", make_attr(colour::black, colour::light_grey));  // no change
  EXPECT_EQ(out, "");
  window_close(w);
  console_beep(440, 100);
  EXPECT_EQ(out.back(), '\a');
  console_close();
  EXPECT_NE(out.find("\x1b[0m"), std::string::npos);
}

TEST_F(TerminalTest, ShowsTextInItsColoursAndConvertsCharacters) {
  set_region(1, 21, 80, 25);
  set_text_colour(colour::yellow | 0x80);
  set_background(colour::red);
  put_text("\xFE M\x81ller\r\n");
  EXPECT_NE(out.find("\x1b[0;5;93;41m■ Müller"), std::string::npos);
  EXPECT_NE(out.find("\x1b[21;1H"), std::string::npos);
  // The terminal cursor follows the screen cursor.
  EXPECT_EQ(out.substr(out.size() - 13), "\x1b[22;1H\x1b[?25h");
}

// The screen is drawn on the alternate screen; at the end the normal screen
// gets exactly the lines a run without a terminal prints, and later text is a
// plain line as well.
TEST_F(TerminalTest, NormalScreenGetsThePlainLinesAtTheEnd) {
  const std::vector<std::string> texts = {
      "\xFE Reading configuration...\r\n", "Processing old files list.\r", "Performing dupe check.\r\n",
      "M\x81ller\r\n", "Writing \"x\".  (part 001/002) \b", "\b\b\b\b\b\b\b\b002/002) \b", "\n",
      "Closing down...\t\r", "half a line"};
  std::string plain;
  console_set_output(ConsoleOutput::Plain, &plain);
  for (const std::string& t : texts) put_text(t);
  console_close();
  ASSERT_EQ(plain, "\xE2\x96\xA0 Reading configuration...\nPerforming dupe check.\nM\xC3\xBCller\n"
                   "Writing \"x\".  (part 002/002)\nhalf a line\n");

  console_reset();
  console_set_output(ConsoleOutput::Terminal, &out);
  set_region(1, 21, 80, 25);
  for (const std::string& t : texts) put_text(t);
  draw_text("screen only\r\n");
  ASSERT_EQ(out.rfind("\x1b[?1049h", 0), 0u) << "the first drawing switches to the alternate screen";
  EXPECT_EQ(out.find("\x1b[?1049h", 1), std::string::npos);
  EXPECT_EQ(out.find("Reading configuration...\n"), std::string::npos);  // no plain line while drawing
  out.clear();
  console_close();
  EXPECT_EQ(out, "\x1b[0m\x1b[?25h\x1b[?1049l" + plain);
  out.clear();
  put_text("after\r\n");
  console_close();
  EXPECT_EQ(out, "after\n");
}

// A second Control-Break during the exit routine ends the process from the
// signal handler: the terminal still leaves the alternate screen and gets the
// finished plain lines (a child process writes to a file as its terminal).
TEST(ConsoleCloseNow, LeavesTheAlternateScreenWithTheFinishedLines) {
  test::TempDir dir;
  const std::string name = dir / "terminal";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(2);
    console_set_output(ConsoleOutput::Terminal);
    console_reset();
    set_region(1, 21, 80, 25);
    put_text("\xFE One\r\n");
    put_text("half a line");
    console_close_now();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string out = test::read_file(name);
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u) << out;
  const std::string end = "\x18\x1b[0m\x1b[?25h\x1b[?1049l\xE2\x96\xA0 One\n";
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

// On a terminal larger than 80 x 25 the screen stands in the middle; a
// smaller one shows the bottom rows.
TEST_F(TerminalTest, ScreenIsCentredOnALargerTerminal) {
  struct Case {
    int columns, rows;
    std::string top_left, cursor;  // where the screen's cell 1,1 and the cursor at 5,21 go
  };
  const Case cases[] = {
      {132, 43, "\x1b[10;27H", "\x1b[30;31H"},
      {81, 26, "\x1b[1;1H", "\x1b[21;5H"},
      {100, 30, "\x1b[3;11H", "\x1b[23;15H"},
      {80, 20, "", "\x1b[16;5H"},  // rows 6-25 shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    console_reset();
    out.clear();
    console_set_output(ConsoleOutput::Terminal, &out, c.columns, c.rows);
    write_at(1, 1, "A", 0x1F);
    if (!c.top_left.empty()) {
      EXPECT_NE(out.find(c.top_left + "\x1b[0;97;44mA"), std::string::npos) << out;
    }
    set_region(1, 21, 80, 25);
    put_text("    ");
    EXPECT_EQ(out.substr(out.size() - c.cursor.size()), c.cursor);
  }
}

TEST_F(TerminalTest, ScreenIsClearedForAChildAndRestoredAfter) {
  set_background(colour::blue);
  clear_region();
  TextWindow w;
  ASSERT_EQ(window_open(w, colour::white, colour::cyan, colour::yellow, 5, 5, 20, 4, 0), 0);
  set_region(1, 21, 80, 25);
  set_text_attribute(make_attr(colour::white, colour::black));
  put_text("line\r\nhalf");
  const std::vector<Cell> before = save_rect(1, 1, 80, 25);
  const ConsoleState state = console_state();
  out.clear();
  EXPECT_EQ(run_command("true"), 0);
  // The child got a cleared screen with the cursor at the top; then the whole
  // screen was drawn again, since the child may have written anywhere.
  EXPECT_NE(out.find("\x1b[0;97;40m\x1b[H"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("╔"), std::string::npos);
  EXPECT_TRUE(save_rect(1, 1, 80, 25) == before);
  const ConsoleState after = console_state();
  EXPECT_EQ(after.top, state.top);
  EXPECT_EQ(after.attr, state.attr);
  EXPECT_EQ(after.column, state.column);
  EXPECT_EQ(after.row, state.row);
  window_close(w);
}

}  // namespace
}  // namespace pellox
