// End to end: the real program writes the file lists of a board of three
// areas with two numbered lists: list 1 in the maintenance walk, list 2 in a
// walk of its own, or in the maintenance walk with /l2.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/test_board.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

// Noon of the day age_days ago, so that the day number is stable.
time_t days_ago(unsigned age_days) { return (std::time(nullptr) / 86400 - age_days) * 86400 + 43200; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The board: three areas (Utilities level 10, Private level 20, Games level
// 30), the list templates and a configuration with lists 1 and 2.
class FileListBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    add_areas();
    write_file(board.home() + "/listhead.txt", "All files of the Test Board\r\n\r\n");
    write_file(board.home() + "/listarea.txt", "Area template\r\nHEADSTART\r\n~# ~A|~R|\r\n~!\r\nHEADEND\r\n");
    write_file(board.home() + "/listfoot.txt", "End of list\r\n");
    fs::create_directories(lists());
    board.config_sections("LOGLEVEL DEBUG\r\n",
                          "[MAINTENANCE]\r\nUPDATEAREAFILE NO\r\n"
                          "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n"
                          "[FILELIST]\r\n"
                          "LISTHEADER " + board.home() + "/listhead.txt\r\n"
                          "AREAHEADER " + board.home() + "/listarea.txt\r\n"
                          "LISTFOOTER " + board.home() + "/listfoot.txt\r\n"
                          "LISTLINEFORMAT SIZE\r\n"
                          "MAXDAYS 10\r\n"
                          "NOFILEREQ 3\r\n"
                          "APPENDINFO YES\r\n"
                          "INFOHEADER %BRIGHT%%FGCYAN%Areas of the Test Board%NORMAL%\r\n"
                          "INFOHEADER \r\n"
                          "AREAINFO %FGYELLOW%~#%NORMAL% ~A~F files ~S kB ~R\r\n"
                          "INFOFOOTER \r\n"
                          "INFOFOOTER %bright%Total:%normal% ~F files, ~D downloads\r\n"
                          "LISTNO 1\r\n"
                          "ALLFILESLIST " + lists() + "/allfiles.txt\r\n"
                          "NEWFILESLIST " + lists() + "/newfiles.txt\r\n"
                          "INFOFILE " + lists() + "/info.txt\r\n"
                          "LISTNO 2\r\n"
                          "ALLFILESLIST " + lists() + "/all2.txt\r\n"
                          "NEWFILESLIST " + lists() + "/new2.txt\r\n"
                          "INFOFILE " + lists() + "/info2\r\n"
                          "SKIPLIST 2\r\n"
                          "LISTORDER !ALPHA\r\n");
  }

  virtual void add_areas() {
    const int util = board.add_area("Utilities", "UTIL");
    board.listing(util, "OLDTOOL.ZIP  An old tool\r\nTOOL.ZIP     A tool\r\nGONE.ZIP     Missing one\r\n");
    board.file(util, "tool.zip", std::string(5, 'x'), days_ago(2));
    board.file(util, "oldtool.zip", std::string(7, 'x'), days_ago(100));
    const int priv = board.add_area("Private", "PRIV");
    board.level(priv, 20);
    board.listing(priv, "SECRET.ZIP   Secret stuff\r\n");
    board.file(priv, "secret.zip", std::string(3, 'x'), days_ago(1));
    const int games = board.add_area("Games", "GAMES");
    board.level(games, 30);
    board.listing(games, "GAME.ZIP     A game\r\n");
    board.file(games, "game.zip", std::string(1234, 'x'), days_ago(50));
  }

  std::string lists() const { return board.path("lists"); }
  std::string list(const std::string& name) const { return read_file(lists() + "/" + name); }
  std::string log() const { return board.log(); }

  // Runs pellox on the board; the exit code, -1 when it did not exit.
  int run(const std::vector<std::string>& args = {}, const std::function<void(pid_t)>& while_running = {}) {
    return board.run_args(args, while_running);
  }

  TestBoard board;
};

// The area template's line and an AREAINFO line of the info file.
std::string head(unsigned n, const char* name, const char* req) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%3u %-40.40s|%-10.10s|\r\n", n, name, req);
  return buf;
}
std::string info_line(unsigned n, const char* name, unsigned count, unsigned kb, const char* req) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%3u %-30.30s%5u files %6u kB %-10.10s\r\n", n, name, count, kb, req);
  return buf;
}

const std::string kBar(57, '\xCD');
const std::string kBox = "         \xC9" + kBar + "\xBB\r\n"
                         "         \xBA   This list was created using The FilePellox V1.00-1    \xBA\r\n"
                         "         \xC8" + kBar + "\xBC\r\n\r\n";

const std::string kInfo1 =
    "Areas of the Test Board\r\n"
    "\r\n" +
    info_line(1, "Utilities", 2, 0, "anyone") + info_line(2, "Private", 1, 0, "anyone") +
    info_line(3, "Games", 1, 1, "none") +
    "\r\n"
    "Total:     4 files,      0 downloads\r\n"
    "Created by \"The FilePellox\" V1.00-1\r\n";

const std::string kAnsi1 =
    "\x1b[1m\x1b[36mAreas of the Test Board\x1b[0m\r\n"
    "\r\n"
    "\x1b[33m" + info_line(1, "Utilities", 2, 0, "anyone").insert(3, "\x1b[0m") +
    "\x1b[33m" + info_line(2, "Private", 1, 0, "anyone").insert(3, "\x1b[0m") +
    "\x1b[33m" + info_line(3, "Games", 1, 1, "none").insert(3, "\x1b[0m") +
    "\r\n"
    "\x1b[1mTotal:\x1b[0m     4 files,      0 downloads\r\n"
    "\x1b[0m\x1b[1m\x1b[37mCreated by \"The FilePellox\" V1.00-1\x1b[0m\r\n";

TEST_F(FileListBoard, MaintenanceWalkWritesListOneAndAWalkOfItsOwnListTwo) {
  ASSERT_EQ(run(), 1) << log();
  const std::string log_text = log();
  EXPECT_NE(log_text.find("Creating filelist no.1..."), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("Creating filelist no.2..."), std::string::npos) << log_text;
  EXPECT_LT(log_text.find("Totals:"), log_text.find("Creating filelist no.2..."));

  EXPECT_EQ(list("allfiles.txt"),
            "All files of the Test Board\r\n\r\n"
            + head(1, "Utilities", "anyone") +
            "OLDTOOL.ZIP         7 An old tool\r\n"
            "TOOL.ZIP            5*A tool\r\n"
            "GONE.ZIP     <offline>Missing one\r\n"
            + head(2, "Private", "anyone") +
            "SECRET.ZIP          3*Secret stuff\r\n"
            + head(3, "Games", "none") +
            "GAME.ZIP         1234 A game\r\n"
            "End of list\r\n" + kBox + kInfo1);
  // Only new files that exist; the games area has none and is left out.
  EXPECT_EQ(list("newfiles.txt"),
            "All files of the Test Board\r\n\r\n"
            + head(1, "Utilities", "anyone") +
            "TOOL.ZIP            5*A tool\r\n"
            + head(2, "Private", "anyone") +
            "SECRET.ZIP          3*Secret stuff\r\n"
            "End of list\r\n" + kBox + kInfo1);
  EXPECT_EQ(list("info.txt"), kInfo1);
  EXPECT_EQ(list("info.ans"), kAnsi1);

  // List 2: its own files, area 2 skipped, names in reverse order; its info
  // file has no extension, so the twin is info2.ans.
  const std::string info2 =
      "Areas of the Test Board\r\n"
      "\r\n" +
      info_line(1, "Utilities", 2, 0, "anyone") + info_line(3, "Games", 1, 1, "none") +
      "\r\n"
      "Total:     3 files,      0 downloads\r\n"
      "Created by \"The FilePellox\" V1.00-1\r\n";
  EXPECT_EQ(list("all2.txt"),
            "All files of the Test Board\r\n\r\n"
            + head(1, "Utilities", "anyone") +
            "TOOL.ZIP            5*A tool\r\n"
            "OLDTOOL.ZIP         7 An old tool\r\n"
            "GONE.ZIP     <offline>Missing one\r\n"
            + head(3, "Games", "none") +
            "GAME.ZIP         1234 A game\r\n"
            "End of list\r\n" + kBox + info2);
  EXPECT_EQ(list("info2"), info2);
  EXPECT_NE(list("info2.ans").find("\x1b[33m  3\x1b[0m Games"), std::string::npos);
  EXPECT_NE(log_text.find("Skipping listing area no.2: found in exception list!"), std::string::npos);
  EXPECT_EQ(board.leftovers(), std::vector<std::string>{});

  // With /l2 the maintenance walk makes list 2 (which still leaves out area 2,
  // also from its totals), and no walk makes list 1.
  const std::string all2 = list("all2.txt");
  for (const char* name : {"allfiles.txt", "newfiles.txt", "info.txt", "info.ans", "all2.txt", "info2", "info2.ans"})
    fs::remove(lists() + "/" + name);
  fs::remove(board.home() + "/pellox.log");
  ASSERT_EQ(run({"/l2"}), 1) << log();
  EXPECT_EQ(list("all2.txt"), all2);
  EXPECT_FALSE(fs::exists(lists() + "/allfiles.txt"));
  EXPECT_FALSE(fs::exists(lists() + "/info.txt"));
  const std::string log2 = log();
  EXPECT_EQ(log2.find("Creating filelist no.1..."), std::string::npos) << log2;
  EXPECT_LT(log2.find("Creating filelist no.2..."), log2.find("Totals:"));
}

// A list whose blocks name no NEWFILESLIST writes no new-files list, list 1
// of the maintenance walk included.
TEST_F(FileListBoard, NoNewFilesListUnlessNamed) {
  std::string config = read_file(board.home() + "/pellox.cfg");
  for (size_t at; (at = config.find("NEWFILESLIST")) != std::string::npos;)
    config.erase(at, config.find("\r\n", at) + 2 - at);
  write_file(board.home() + "/pellox.cfg", config);
  ASSERT_EQ(run(), 1) << log();
  EXPECT_TRUE(fs::exists(lists() + "/allfiles.txt"));
  EXPECT_TRUE(fs::exists(lists() + "/all2.txt"));
  EXPECT_FALSE(fs::exists(board.home() + "/newfiles.txt"));
  EXPECT_FALSE(fs::exists(lists() + "/newfiles.txt"));
  EXPECT_FALSE(fs::exists(lists() + "/new2.txt"));
}

// The twin shown on an 80 x 25 terminal looks like the plain info file, in colour.
TEST_F(FileListBoard, AnsiTwinOnARealTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_EQ(run(), 1) << log();
  const std::string socket = "pellox-lists-" + std::to_string(getpid());
  const std::string conf = board.path("tmux.conf");
  write_file(conf, "set -g status off\n");
  const std::string tmux = "env -u TMUX tmux -L " + socket + " -f " + conf;
  auto capture = [&](const char* options) {
    std::string out;
    if (FILE* p = popen((tmux + " capture-pane -p " + options + " -t show").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
    return out;
  };
  const std::string pane = "clear; cat '" + lists() + "/info.ans'; tmux wait-for -S shown; sleep 600";
  ASSERT_EQ(std::system((tmux + " new-session -d -x 80 -y 25 -s show \"" + pane + "\"").c_str()), 0);
  ASSERT_EQ(std::system((tmux + " wait-for shown").c_str()), 0);
  const std::string text = capture("");
  const std::string colours = capture("-e");
  std::system((tmux + " kill-server 2>/dev/null").c_str());

  std::vector<std::string> screen = lines_of(text);
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  // The capture as the terminal shows it: the plain file's text, no escape text.
  const std::vector<std::string> expected = {
      "Areas of the Test Board",
      "",
      "  1 Utilities                         2 files      0 kB anyone",
      "  2 Private                           1 files      0 kB anyone",
      "  3 Games                             1 files      1 kB none",
      "",
      "Total:     4 files,      0 downloads",
      "Created by \"The FilePellox\" V1.00-1",
  };
  EXPECT_EQ(screen, expected) << text;
  std::vector<std::string> plain = lines_of(list("info.txt"));
  for (std::string& l : plain) l.erase(l.find_last_not_of(' ') + 1);
  EXPECT_EQ(screen, plain);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find("[3"), std::string::npos);
  // And in colour: bright cyan heading, yellow area numbers.
  EXPECT_NE(colours.find("36m"), std::string::npos) << colours;
  EXPECT_NE(colours.find("33m"), std::string::npos) << colours;
}

// A board of 40 areas of 100 files each, so that writing the lists takes a while.
class FileListBigBoard : public FileListBoard {
 protected:
  void add_areas() override {
    for (int a = 0; a < 40; ++a) {
      const int n = board.add_area("Big area " + std::to_string(a), "BIG" + std::to_string(a));
      std::string listing;
      for (int f = 0; f < 100; ++f) {
        const std::string name = "FILE" + std::to_string(f) + ".ZIP";
        listing += name + std::string(13 - name.size(), ' ') + "File number " + std::to_string(f) + "\r\n";
        board.file(n, name, "x");
      }
      board.listing(n, listing);
    }
  }
};

// A run killed while it writes the lists leaves yesterday's lists; the next
// run writes them and clears the killed run's temporary files away.
TEST_F(FileListBigBoard, KilledRunKeepsThePreviousListsAndTheNextRunClearsUp) {
  for (const char* name : {"allfiles.txt", "newfiles.txt", "info.txt", "info.ans"})
    write_file(lists() + "/" + name, std::string("yesterday's ") + name);

  bool killed = false;
  int code = run({"/l1"}, [&](pid_t pid) {
    // Kill it once the lists are open and ten areas are written.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (log().find("Area no.10 ") != std::string::npos) {
        kill(pid, SIGKILL);
        killed = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ASSERT_TRUE(killed) << "the run ended before it could be killed: " << code;
  EXPECT_EQ(code, -1);
  for (const char* name : {"allfiles.txt", "newfiles.txt", "info.txt", "info.ans"})
    EXPECT_EQ(list(name), std::string("yesterday's ") + name);
  // A temporary file of the killed run (where the file system cannot give it
  // no name until it is complete) is cleared away by the next run.
  write_file(lists() + "/.pellox-rewrite-KILLED", "half a list");

  ASSERT_EQ(run({"/l1"}), 1) << log();
  EXPECT_EQ(board.leftovers(), std::vector<std::string>{});
  EXPECT_NE(log().find("left behind by a run that ended early."), std::string::npos);
  EXPECT_NE(list("allfiles.txt").find("File number 99"), std::string::npos);
  EXPECT_NE(list("info.txt").find(" 40 Big area 39"), std::string::npos);
}

}  // namespace
