// Kill, trash and repack in runs cut short: the seamed program is killed (as
// SIGKILL would) or meets a full disk at every call around the moves of one
// area, and a normal run follows. The board then equals the board of one
// uninterrupted run: listing, descript.ion, the trash directory and its
// report, the announced files list; nothing is repacked twice, no moved file
// stays listed, no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/posting_board.h"
#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::count_of;
using pellox::test::kPlainProgram;
using pellox::test::kSeamedProgram;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

int shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One area with a file to kill (40 days old), a picture that trashall.lst
// trashes, a new ZIP that the repack command turns into an ARJ (unzip and
// Debian's arj; an ARJ handed to it fails, and an unknown exit code trashes
// the archive), an upload whose FILE_ID.DIZ is imported before it is
// repacked too, a file that stays; descript.ion describes the listed ones.
void make_board(TestBoard& board) {
  const std::string repack = board.path("tools/repack.sh");
  pellox::test::write_zip_to_arj_script(repack);
  board.add_area("Utilities", "UTIL");
  board.add_area("Notes", "NOTES");
  const std::string trash = board.path("trash/");
  fs::create_directories(trash);
  board.config("USE4DOSDESCR YES\r\nUPDATE4DOSDESCR NEW\r\nREMOVE4DOSDESCR YES\r\nBACKUPAREAFILE NO\r\nKILLFILE DAYS 30\r\n"
               "USEFILE_ID MISSING\r\nDESCRFILENAME file_id.diz\r\n"
               "UNPACKCOMMAND ZIP,unzip -C -o -qq %archive% %descrfiles% -d %temppath%\r\n"
               "TRASHPATH " + trash + "\r\n"
               "[REPACK]\r\nREPACKCOMMAND " + repack + " %s\r\nREPACKEXTENSION ARJ\r\nSKIPREPACK 2\r\n");
  write_file(board.home() + "/trashall.lst", "*.GIF\r\n");
  write_file(board.home() + "/pellox.old", "KILL     ZIP  1\r\nLOGO     GIF  1\r\nSTAYS    TXT  1\r\n");
  board.listing(1,
                "KILL.ZIP An old tool\r\n"
                "LOGO.GIF The old logo\r\n"
                "NEWTOOL.ZIP A new tool\r\n"
                "STAYS.TXT Read me\r\n");
  board.file(1, "descript.ion",
             "kill.zip An old tool\r\nlogo.gif The old logo\r\nnewtool.zip A new tool\r\nstays.txt Read me\r\n");
  const time_t now = time(nullptr);
  board.file(1, "KILL.ZIP", "old tool", now - 40 * 86400);
  board.file(1, "LOGO.GIF", "GIF89a not really", now - 2 * 86400);
  board.file(1, "STAYS.TXT", "text", now - 2 * 86400);
  write_file(board.path("src/readme.doc"), std::string(3000, 'r') + "\n");
  EXPECT_EQ(shell("cd '" + board.path("src") + "' && zip -q -0 '" + board.area_dir(1) + "/NEWTOOL.ZIP' readme.doc"),
            0);
  // An upload with a description inside: imported, then repacked.
  write_file(board.path("src/FILE_ID.DIZ"), "Described inside\r\n");
  EXPECT_EQ(shell("cd '" + board.path("src") + "' && zip -q '" + board.area_dir(1) + "/DIZ.ZIP' FILE_ID.DIZ"), 0);
  // In a second area, which is not repacked, an upload with a description
  // inside: a run cut short after writing its descript.ion line must not leave
  // the next run that line in place of the import (which marks it described).
  board.listing(2, "README.TXT Read me first\r\n");
  board.file(2, "README.TXT", "text", now - 2 * 86400);
  board.file(2, "descript.ion", "readme.txt Read me first\r\n");
  write_file(board.path("notes/FILE_ID.DIZ"), "Two lines\r\nof notes\r\n");
  EXPECT_EQ(shell("cd '" + board.path("notes") + "' && zip -q '" + board.area_dir(2) + "/NOTES.ZIP' FILE_ID.DIZ"), 0);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The trash report without the date lines of its entries.
std::string report_without_dates(const TestBoard& board) {
  return std::regex_replace(read_file(board.path("trash/files.bbs")), std::regex("- Trashed [^\r\n]*\r\n"), "");
}

// Everything that must be as after one uninterrupted run.
void expect_same_board(const TestBoard& board, const TestBoard& reference) {
  for (int area : {1, 2}) {
    EXPECT_EQ(board.listing(area), reference.listing(area));
    EXPECT_EQ(read_file(board.area_dir(area) + "/descript.ion"), read_file(reference.area_dir(area) + "/descript.ion"));
  }
  EXPECT_EQ(names_in(board.area_dir(1)), names_in(reference.area_dir(1)));
  EXPECT_EQ(names_in(board.path("trash")), names_in(reference.path("trash")));
  EXPECT_EQ(report_without_dates(board), report_without_dates(reference));
  EXPECT_EQ(board.list(), reference.list());
  EXPECT_EQ(board.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(board.home() + "/pellox.jnl"));
}

struct Call {
  std::string kind;
  unsigned n = 0;
  std::string host;
};

// The calls of a run of the seamed program on a fresh board.
std::vector<Call> probe_calls() {
  TestBoard probe;
  make_board(probe);
  probe.program(kSeamedProgram);
  const std::string log = probe.path("calls.log");
  EXPECT_EQ(probe.run({{"PELLOX_TEST_CALL_LOG", log}}), 0) << probe.output();
  std::vector<Call> calls;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Call c;
    std::string dash;
    words >> c.kind >> c.n >> dash;
    std::getline(words, c.host);
    if (!c.host.empty() && c.host[0] == ' ') c.host.erase(0, 1);
    if (dash != "-") c.host = dash + (c.host.empty() ? "" : " " + c.host);
    // The moves themselves, the trash report, the journal and the rewrites
    // that finish the area.
    const std::regex around("/UTIL/|/NOTES/|/trash/|pellox\\.jnl|pellox\\.old|\\.pellox-", std::regex::icase);
    if (std::regex_search(c.host, around)) calls.push_back(c);
  }
  return calls;
}

class MovesCutShort : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = std::make_unique<TestBoard>();
    make_board(*reference_);
    ASSERT_EQ(reference_->run(), 0) << reference_->output();
  }
  static void TearDownTestSuite() { reference_.reset(); }

  // A board cut short by fault (PELLOX_TEST_FAULTS), then run normally.
  void cut_and_finish(const std::string& fault) {
    SCOPED_TRACE(fault);
    TestBoard board;
    make_board(board);
    board.program(kSeamedProgram);
    const int cut = board.run({{"PELLOX_TEST_FAULTS", fault}});
    if (fault.rfind("kill:", 0) == 0) {
      EXPECT_EQ(cut, -1) << board.output();  // ended as by SIGKILL
    } else {
      EXPECT_EQ(cut, 2) << board.output();  // the full disk is an error of the run
    }
    const size_t cut_log = board.log().size();
    board.program(kPlainProgram);
    const int code = board.run();
    EXPECT_TRUE(code == 0 || code == 1) << board.output();
    expect_same_board(board, *reference_);
    const std::string log = board.log();
    // An archive is converted once: a repack cut short before the old one
    // was gone is done again, one whose new archive was in place is not.
    for (const std::string name : {"newtool", "diz"}) {
      EXPECT_LE(count_of(log, "Repack success! New filename: \"" + name + ".arj\""), 1u) << log;
      EXPECT_EQ(count_of(log, "Repacking \"" + name + ".arj\""), 0u) << log;
    }
    EXPECT_EQ(count_of(log, "Unable to repack"), 0u) << log;
    EXPECT_EQ(log.find("Trashed \"newtool"), std::string::npos) << log;
    EXPECT_EQ(log.find("damaged", cut_log), std::string::npos) << log.substr(cut_log);
  }

  static std::unique_ptr<TestBoard> reference_;
};
std::unique_ptr<TestBoard> MovesCutShort::reference_;

TEST_F(MovesCutShort, TheReferenceRunKillsTrashesAndRepacks) {
  const TestBoard& r = *reference_;
  EXPECT_EQ(r.listing(1), "NEWTOOL.ARJ  A new tool\r\nSTAYS.TXT    Read me\r\nDIZ.ARJ      Described inside\r\n");
  EXPECT_EQ(read_file(r.area_dir(1) + "/descript.ion"),
            "newtool.arj A new tool\r\nstays.txt Read me\r\ndiz.arj Described inside\r\n");
  EXPECT_EQ(names_in(r.path("trash")), (std::set<std::string>{"files.bbs", "logo.gif"}));
  EXPECT_EQ(report_without_dates(r), "- Reason: File found in TRASHALL.LST.\r\n-\r\nlogo.gif      The old logo\r\n-\r\n");
  EXPECT_EQ(r.listing(2), "README.TXT   Read me first\r\nNOTES.ZIP    Two lines of notes\r\n");
  EXPECT_EQ(read_file(r.area_dir(2) + "/descript.ion"), "readme.txt Read me first\r\nnotes.zip Two lines of notes\r\n");
  EXPECT_EQ(r.list(),
            "DIZ      ARJ W 1\r\nNEWTOOL  ARJ  1\r\nNOTES    ZIP W 2\r\nREADME   TXT  2\r\nSTAYS    TXT  1\r\n");
  EXPECT_FALSE(fs::exists(r.home() + "/pellox.jnl"));
}

TEST_F(MovesCutShort, KilledAtEveryCallAroundTheMoves) {
  const std::vector<Call> calls = probe_calls();
  ASSERT_FALSE(calls.empty());
  std::set<std::string> faults;
  for (const Call& c : calls) {
    faults.insert("kill:" + c.kind + ":" + std::to_string(c.n));
    if (c.kind == "rename" || c.kind == "remove" || c.kind == "link")
      faults.insert("kill:" + c.kind + ":" + std::to_string(c.n) + ":after");
  }
  std::cout << "moves cut short: " << faults.size() << " points\n";
  for (const std::string& fault : faults) cut_and_finish(fault);
}

TEST_F(MovesCutShort, DiskFullAtEveryWriteAroundTheMoves) {
  std::set<std::string> faults;
  for (const Call& c : probe_calls())
    if (c.kind == "write") faults.insert("full:" + std::to_string(c.n));
  std::cout << "moves on a full disk: " << faults.size() << " points\n";
  for (const std::string& fault : faults) cut_and_finish(fault);
}

}  // namespace
