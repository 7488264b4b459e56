// What the console shows on a real terminal (tmux) and without one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "tmux_util.h"

namespace pellox {
namespace {

using test::run_output;
using test::Tmux;

const std::string kDemo = PELLOX_BIN_DIR "/pellox_console_demo";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// While it runs, the program's screen is drawn on the terminal's alternate
// screen; when it ends, the normal screen holds the plain lines.
TEST(ConsoleTerminal, TmuxShowsBannerFramedWindowAndBar) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  test::TempDir dir;
  Tmux tmux(dir);
  ASSERT_TRUE(tmux.start(kDemo + " --wait"));
  ASSERT_TRUE(tmux.wait_for("Done.")) << tmux.capture();
  std::vector<std::string> screen = lines_of(tmux.capture(false));
  ASSERT_GE(screen.size(), 22u);
  EXPECT_EQ(screen[0], "The FilePellox/286 V1.00-1");
  EXPECT_EQ(screen[1].rfind("Compiled ", 0), 0u);
  EXPECT_EQ(screen[3], "The FilePellox - announcement, filelist and filebase maintenance utility.");
  // The window: column 10, row 6, width 52, height 5, title centred on the top border.
  const std::string pad(9, ' ');
  EXPECT_EQ(screen[5], pad + "╔" + repeat("═", 10) + "Area no.1 (Level 10) \"Demo area\"" + repeat("═", 10) + "╗");
  EXPECT_EQ(screen[6], pad + "║" + std::string(52, ' ') + "║");
  EXPECT_EQ(screen[7], pad + "║ " + repeat("█", 25) + repeat("▓", 25) + "▄║");
  EXPECT_EQ(screen[8], pad + "║  " + repeat("▀", 50) + "║");
  EXPECT_EQ(screen[9], pad + "╚" + repeat("═", 45) + " 50%" + repeat("═", 3) + "╝");
  // Messages in the lower area; the longer progress text was overwritten and
  // nothing of it is left.
  EXPECT_EQ(screen[20], "■ Demo message");
  EXPECT_EQ(screen[21], "■ Done.");

  // The shadow: the column right of the frame and the row below it are black.
  std::vector<std::string> coloured = lines_of(tmux.capture(true));
  ASSERT_GE(coloured.size(), 11u);
  EXPECT_NE(coloured[10].find("40m" + std::string(54, ' ')), std::string::npos) << coloured[10];
  const size_t border = coloured[7].rfind("║");
  ASSERT_NE(border, std::string::npos);
  EXPECT_NE(coloured[7].find("40m ", border), std::string::npos) << coloured[7];

  // A key ends the program: the normal screen shows what it printed without a
  // terminal, from its first line on.
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.wait());
  std::vector<std::string> normal = lines_of(tmux.capture(false));
  std::vector<std::string> plain = lines_of(run_output(kDemo));
  ASSERT_EQ(plain.size(), 6u);
  ASSERT_GE(normal.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(normal[i], plain[i]) << "line " << i;
  for (size_t i = plain.size(); i < normal.size(); ++i) EXPECT_EQ(normal[i], "") << "line " << i;
}

TEST(ConsoleTerminal, WithoutTerminalOnlyPlainLines) {
  std::string out = run_output(kDemo);
  std::string expected_start = "The FilePellox/286 V1.00-1\nCompiled ";
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
  std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "The FilePellox - announcement, filelist and filebase maintenance utility.");
  EXPECT_EQ(lines[4], "■ Demo message");
  EXPECT_EQ(lines[5], "■ Done.");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(out.find("╔"), std::string::npos);
  EXPECT_EQ(out.find("█"), std::string::npos);
}

}  // namespace
}  // namespace pellox
