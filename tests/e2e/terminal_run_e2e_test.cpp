// The real program on a terminal (tmux): the 80 x 25 screen is drawn on the
// alternate screen, centred on a larger terminal, and when the run ends the
// terminal's scrollback holds the lines a run without a terminal prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_board.h"
#include "test_util.h"
#include "tmux_util.h"

namespace pellox {
namespace {

using test::read_file;
using test::TestBoard;
using test::Tmux;

// The lines of a text, each without trailing blanks; trailing empty lines
// dropped. The board's directory becomes "<board>" and digits "#" (free
// bytes and memory differ between two runs).
std::vector<std::string> comparable_lines(std::string text, const TestBoard& board) {
  const std::string root = board.path("x").substr(0, board.path("x").size() - 2);
  for (size_t p = text.find(root); p != std::string::npos; p = text.find(root, p)) text.replace(p, root.size(), "<board>");
  for (char& ch : text)
    if (ch >= '0' && ch <= '9') ch = '#';
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A board with three areas of files, one of them new to its listing.
void fill_board(TestBoard& board) {
  for (const char* name : {"Utilities", "Games", "Text files"}) {
    const int n = board.add_area(name, std::string(name).substr(0, 4));
    board.listing(n, "TOOL.ZIP     A tool\r\nGAME.ZIP     A game\r\n");
    board.file(n, "TOOL.ZIP");
    board.file(n, "GAME.ZIP");
  }
  board.file(1, "NEW.ZIP");
}

// A normal end and an end with an error: after the run on the terminal, the
// scrollback holds the same lines as the run without one (start-up lines,
// totals, exit line), and the exit code is the same.
TEST(TerminalRun, ScrollbackHoldsTheLinesOfAPipedRun) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    std::function<void(TestBoard&)> make;
    int code;
    std::vector<std::string> expected;  // lines the scrollback must hold
  };
  const std::vector<Case> cases = {
      {"maintenance run",
       [](TestBoard& b) {
         fill_board(b);
         b.config();
       },
       1,
       {"■ Using configuration \"pellox.cfg\".", "■ Totals:", "■ File count   : #",
        "No errors, no message(s) created. Exiting with errorlevel=#."}},
      {"configuration error",
       [](TestBoard& b) {
         fill_board(b);
         b.config("", "", "NOSUCHKEYWORD 1\r\n");
       },
       2,
       {"■ Using configuration \"pellox.cfg\".", "  The errors are listed in \"<board>/c/PELLOX/cfgerror.log\".",
        "Error! # error message(s), see the messages above. Exiting with errorlevel=#."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBoard board;
    c.make(board);
    TestBoard reference;
    reference.copy_from(board);
    ASSERT_EQ(reference.run(), c.code) << reference.output();
    const std::vector<std::string> piped = comparable_lines(read_file(reference.path("out.txt")), reference);

    test::TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(tmux.run(board.shell_command() + "; echo rc=$?"));
    std::vector<std::string> scrollback = comparable_lines(tmux.history(), board);
    ASSERT_FALSE(scrollback.empty());
    EXPECT_EQ(scrollback.back(), "rc=" + std::string(1, '#'));
    scrollback.pop_back();
    EXPECT_EQ(joined(scrollback), joined(piped));
    for (const std::string& line : c.expected)
      EXPECT_NE(joined(scrollback).find("\n" + line + "\n"), std::string::npos) << line << "\n" << joined(scrollback);
    if (c.code == 1) {
      EXPECT_GT(piped.size(), 25u) << "the run should outgrow the pane";
    }
  }
}

// On a 132 x 43 terminal the 80 x 25 screen stands in the middle: 26 columns
// and 9 rows of the terminal lie before it. The help screen waits for a key,
// so that the screen can be read while it is shown.
TEST(TerminalRun, ScreenIsCentredOnALargerTerminal) {
  if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  TestBoard board;
  board.config();
  test::TempDir dir;
  Tmux tmux(dir);
  ASSERT_TRUE(tmux.start(board.shell_command("/?") + "; echo rc=$?", 132, 43));
  ASSERT_TRUE(tmux.wait_for("-- MORE --")) << tmux.capture();
  std::vector<std::string> screen;
  {
    std::istringstream in(tmux.capture());
    for (std::string line; std::getline(in, line);) screen.push_back(line);
  }
  ASSERT_GE(screen.size(), 34u);
  const std::string margin(26, ' ');
  for (int row = 0; row < 9; ++row) EXPECT_EQ(screen[row], "") << "row " << row;
  EXPECT_EQ(screen[9], margin + "The FilePellox/286 V1.00-1");
  EXPECT_EQ(screen[10].rfind(margin + "Compiled ", 0), 0u) << screen[10];
  EXPECT_EQ(screen[12], margin + "Usage:");
  EXPECT_EQ(screen[13], margin + "  PELLOX /c<filename>  use 'filename' as configuration file");
  size_t more = std::string::npos;
  for (size_t row = 14; row < 34 && more == std::string::npos; ++row)
    if (screen[row].find("-- MORE --") != std::string::npos) more = row;
  ASSERT_NE(more, std::string::npos);
  EXPECT_EQ(screen[more].rfind(margin + "-- MORE --", 0), 0u) << screen[more];
  // The screen's blue background ends at its edges: the rows above and the
  // columns beside it keep the terminal's own colours.
  std::vector<std::string> coloured;
  {
    std::istringstream in(tmux.capture(true));
    for (std::string line; std::getline(in, line);) coloured.push_back(line);
  }
  ASSERT_GE(coloured.size(), 35u);
  EXPECT_EQ(coloured[8].find("44m"), std::string::npos) << coloured[8];
  EXPECT_EQ(coloured[34].find("44m"), std::string::npos) << coloured[34];
  const size_t blue = coloured[33].find("44m");
  ASSERT_NE(blue, std::string::npos) << coloured[33];
  EXPECT_NE(coloured[33].substr(0, blue).find(margin), std::string::npos) << coloured[33];

  // A key ends the help; the normal screen then holds its plain lines from
  // the first column on.
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait());
  const std::string piped = test::run_output(board.shell_command("/?") + " 2>&1; echo rc=$?");
  EXPECT_EQ(joined(comparable_lines(tmux.capture(), board)), joined(comparable_lines(piped, board)));
  EXPECT_NE(piped.find("\nrc=1\n"), std::string::npos) << piped;
}

}  // namespace
}  // namespace pellox
