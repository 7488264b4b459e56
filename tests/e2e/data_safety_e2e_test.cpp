// Nothing lost, seen from outside: runs of the real program that find nothing
// to do, areas that could not be read, full areas, odd area records, stray
// Ctrl-Z bytes, paths that try to leave their drive, killed runs and nodes
// that start together.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "base/text.h"
#include "platform/file.h"
#include "test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::strfmt;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

const char* kOldList = "OLDFILE  ZIP  1\r\nTOOL     ZIP  2\r\n";

TEST(NothingToDo, EmptyAreaListKeepsTheAnnouncedFilesList) {
  TestBoard board;
  board.config();
  write_file(board.home() + "/pellox.old", kOldList);
  EXPECT_EQ(board.run(), 1) << board.output();
  EXPECT_EQ(board.list(), kOldList);
  EXPECT_EQ(board.output().find("Can't open"), std::string::npos) << board.output();
}

TEST(NothingToDo, EveryListingMissingKeepsTheAnnouncedFilesList) {
  TestBoard board;
  board.add_area("Utilities", "UTIL");
  board.add_area("Tools", "TOOLS");
  board.config();
  write_file(board.home() + "/pellox.old", kOldList);
  // Listings that cannot be read are errors: the run says how many and where they are logged.
  EXPECT_EQ(board.run(), 2) << board.output();
  EXPECT_EQ(board.list(), kOldList);
  EXPECT_EQ(count_of(board.output(), "Error: Skipping area no."), 4u) << board.output();  // screen and log
  EXPECT_NE(board.output().find("Error! 4 error message(s), see \"" + board.home() + "/pellox.log\". Exiting with errorlevel=2."),
            std::string::npos) << board.output();
  EXPECT_EQ(board.output().find("No errors"), std::string::npos);
}

// A CD-ROM area whose disc is out in the second of three runs: the run skips
// it without an error, and the third run announces none of its old files. A
// file dropped from a listing that was read still drops out of the list.
TEST(UnreadArea, KeepsItsHistoryUntilItReturns) {
  TestBoard board(TestBoard::PB);
  int util = board.add_area("Utilities", "UTIL");
  int cd = board.add_area("CD-ROM", "CDROM");
  board.cdrom(cd);
  board.listing(util, "TOOL.ZIP A tool\r\nGONE.ZIP Leaving soon\r\n");
  board.file(util, "TOOL.ZIP");
  board.file(util, "GONE.ZIP");
  board.listing(cd, "DISC1.ZIP First file on the disc\r\nDISC2.ZIP Second file\r\n");
  board.file(cd, "DISC1.ZIP");
  board.file(cd, "DISC2.ZIP");
  board.config();
  ASSERT_EQ(board.run(), 1) << board.output();  // first run: records everything
  ASSERT_NE(board.list().find("DISC1    ZIP  2"), std::string::npos) << board.list();

  fs::rename(board.area_dir(cd), board.path("disc-out"));
  board.listing(util, "TOOL.ZIP A tool\r\n");
  fs::remove(board.area_dir(util) + "/GONE.ZIP");
  board.clear_printed();
  ASSERT_EQ(board.run(), 1) << board.output();
  EXPECT_EQ(board.list(), "DISC1    ZIP  2\r\nDISC2    ZIP  2\r\nTOOL     ZIP  1\r\n");
  EXPECT_NE(board.printed().find("Area no.2: CD-ROM directory"), std::string::npos) << board.printed();
  EXPECT_NE(board.printed().find("Areas skipped: 1"), std::string::npos) << board.printed();
  EXPECT_EQ(board.printed().find("Error"), std::string::npos) << board.printed();

  fs::rename(board.path("disc-out"), board.area_dir(cd));
  EXPECT_EQ(board.run(), 1) << board.output();
  EXPECT_EQ(board.message().find("DISC"), std::string::npos) << board.message();
  EXPECT_EQ(board.list(), "DISC1    ZIP  2\r\nDISC2    ZIP  2\r\nTOOL     ZIP  1\r\n");
}

TEST(FullArea, ThousandEntriesAreAnnouncedNormally) {
  TestBoard board;
  int area = board.add_area("Big", "BIG");
  std::string listing;
  for (int i = 0; i < 1000; ++i) {
    std::string name = strfmt("F%04d.ZIP", i);
    listing += name + " File number " + std::to_string(i) + "\r\n";
    board.file(area, name, "z");
  }
  board.listing(area, listing);
  board.config();
  write_file(board.home() + "/pellox.old", "");
  EXPECT_EQ(board.run(), 0) << board.output();
  EXPECT_EQ(board.output().find("Array too large"), std::string::npos);
  EXPECT_EQ(count_of(board.message(), "File number"), 1000u);
  EXPECT_EQ(count_of(board.list(), "\r\n"), 1000u);
}

TEST(OddAreaRecords, ProBoardRecordWithEmptyListingIsSkipped) {
  TestBoard board(TestBoard::PB);
  int empty = board.add_area("No listing", "EMPTY", "");
  int next = board.add_area("Utilities", "UTIL");
  board.file(empty, "LOOSE.ZIP");
  board.listing(next, "TOOL.ZIP A tool\r\n");
  board.file(next, "TOOL.ZIP");
  board.file(next, "NEW.ZIP");
  board.config();
  write_file(board.home() + "/pellox.old", "");
  EXPECT_EQ(board.run(), 2) << board.output();
  EXPECT_NE(board.output().find("Can't open \"\"! Error no.2"), std::string::npos) << board.output();
  EXPECT_NE(board.output().find("Error: Skipping area no.1."), std::string::npos);
  EXPECT_NE(board.listing(next).find("NEW.ZIP"), std::string::npos) << board.listing(next);
  // Nothing written into the skipped area's directory or its parent.
  EXPECT_EQ(std::distance(fs::directory_iterator(board.area_dir(empty)), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(board.c() + "/FILES"), {}), 2);
}

TEST(StrayCtrlZ, LaterLinesOfTheListingStay) {
  TestBoard board;
  int area = board.add_area("Utilities", "UTIL");
  board.listing(area, "A.ZIP Tool \x1a version 2\r\nB.ZIP Second tool\r\nC.ZIP Third tool\r\n");
  for (const char* f : {"A.ZIP", "B.ZIP", "C.ZIP", "NEW.ZIP"}) board.file(area, f);
  board.config();
  write_file(board.home() + "/pellox.old", "A        ZIP  1\r\nB        ZIP  1\r\nC        ZIP  1\r\n");
  EXPECT_EQ(board.run(), 1) << board.output();
  const std::string listing = board.listing(area);
  EXPECT_NE(listing.find("A.ZIP        Tool \x1a version 2\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("B.ZIP        Second tool\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("C.ZIP        Third tool\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("NEW.ZIP      No description available\r\n"), std::string::npos) << listing;
  EXPECT_EQ(count_of(listing, "No description available"), 1u) << listing;
}

TEST(DrivePaths, AreaOutsideTheMappedDirectoryIsNeverReached) {
  TestBoard board;
  board.add_raw_area("Escape", "C:\\..\\outside\\");
  const std::string outside = board.path("outside");
  write_file(outside + "/FILES.BBS", "KNOWN.ZIP Listed outside\r\n");
  write_file(outside + "/SECRET.ZIP", "s");
  const auto mtime = fs::last_write_time(outside + "/FILES.BBS");
  board.config();
  write_file(board.home() + "/pellox.old", "");
  EXPECT_EQ(board.run(), 2) << board.output();
  EXPECT_EQ(read_file(outside + "/FILES.BBS"), "KNOWN.ZIP Listed outside\r\n");
  EXPECT_EQ(fs::last_write_time(outside + "/FILES.BBS"), mtime);
  EXPECT_EQ(board.output().find("secret.zip"), std::string::npos) << board.output();
  EXPECT_EQ(board.list(), "");
  EXPECT_NE(board.output().find("Error: Skipping area no.1."), std::string::npos) << board.output();
}

// Another node's run holds its scratch directory: a new run leaves it alone
// and clears what an ended run left.
TEST(ScratchDirectories, OnlyThoseOfEndedRunsAreRemoved) {
  TestBoard board;
  board.config();
  write_file(board.home() + "/pellox.old", "");
  write_file(board.tmp() + "/temp.000/msg00001.tmp", "another node's message body");
  pellox::platform::LockFile live;
  ASSERT_TRUE(live.create_locked(board.tmp() + "/temp.000/run00001.lck"));
  write_file(board.tmp() + "/temp.001/run00002.lck", "");  // its run was killed
  write_file(board.tmp() + "/temp.001/tmp00002.old", "half");
  fs::create_directories(board.tmp() + "/temp.002");         // killed right after creating it
  write_file(board.home() + "/tmp00003.log", "temporary log of a killed run");

  EXPECT_EQ(board.run(), 1) << board.output();
  EXPECT_EQ(read_file(board.tmp() + "/temp.000/msg00001.tmp"), "another node's message body");
  EXPECT_FALSE(fs::exists(board.tmp() + "/temp.001"));
  EXPECT_FALSE(fs::exists(board.tmp() + "/temp.002"));
  EXPECT_FALSE(fs::exists(board.home() + "/tmp00003.log"));
  EXPECT_NE(board.output().find("temp.001\", left behind by a run that no longer runs."), std::string::npos)
      << board.output();
  EXPECT_EQ(std::distance(fs::directory_iterator(board.tmp()), {}), 1);
}

// The board of the kill test: 20 areas of a few files each.
void make_kill_board(TestBoard& board) {
  for (int n = 1; n <= 20; ++n) {
    int area = board.add_area("Area " + std::to_string(n), strfmt("A%02d", n));
    std::string listing = "-- Area " + std::to_string(n) + " --\r\n";
    for (int f = 0; f < 4; ++f) {
      std::string name = strfmt("A%02dF%d.ZIP", n, f);
      listing += name + " File " + std::to_string(f) + " of area " + std::to_string(n) + "\r\n";
      board.file(area, name, std::string(100 * (f + 1), 'z'));
    }
    board.listing(area, listing);
  }
  board.config();
  write_file(board.home() + "/pellox.old", "");
}

// Runs killed with SIGKILL at random moments: after each, every listing and
// the announced files list are either as before the run or as a complete run
// from the same start leaves them (or, for the list, holds the keys of a
// message already posted, which the next run completes to the latter); after one more complete run nothing that
// the killed runs left remains. Fifty runs in all, in two halves.
void kill_runs(unsigned seed, int rounds) {
  TestBoard board;
  make_kill_board(board);
  std::mt19937 rng(seed);
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    // Something new in a few areas, so that the run has listings to rewrite.
    for (int k = 0; k < 3; ++k) {
      int area = 1 + static_cast<int>(rng() % 20);
      board.file(area, strfmt("N%02d%03d.ZIP", area, round), "new");
    }
    fs::remove(board.home() + "/lastrun.pel");  // every listing is rewritten

    std::vector<std::string> before;
    for (int n = 1; n <= 20; ++n) before.push_back(board.listing(n));
    const std::string list_before = board.list();

    TestBoard reference;
    reference.copy_from(board);
    auto start = std::chrono::steady_clock::now();
    ASSERT_LE(reference.run(), 1) << reference.output();
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    pid_t pid = board.start();
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (took.count() + 1)));
    if (kill(pid, SIGKILL) == 0) ++kills;
    TestBoard::wait(pid);

    for (int n = 1; n <= 20; ++n) {
      std::string now = board.listing(n);
      EXPECT_TRUE(now == before[n - 1] || now == reference.listing(n))
          << "round " << round << ", area " << n << ":\n" << now;
    }
    if (board.list() != list_before && board.list() != reference.list()) {
      // Killed after a message was posted and before the list was final: the
      // list names the keys of the posted message, and the next run finishes it.
      EXPECT_NE(board.list().find(" +"), std::string::npos) << "round " << round << ":\n" << board.list();
      ASSERT_LE(board.run(), 1) << board.output();
      EXPECT_EQ(board.list(), reference.list()) << "round " << round;
    }
  }
  EXPECT_GT(kills, rounds / 2);

  ASSERT_LE(board.run(), 1) << board.output();
  EXPECT_EQ(board.leftovers(), std::vector<std::string>{});
}

TEST(KilledRuns, FilesAreOldOrNewAndNothingPilesUp) { kill_runs(12345, 25); }
TEST(KilledRuns, MoreMomentsOfDeath) { kill_runs(67890, 25); }

// Four nodes start their nightly run at the same moment on one board.
TEST(Nodes, StartingTogetherAnnounceEveryFileOnce) {
  TestBoard board;
  for (int n = 1; n <= 3; ++n) {
    int area = board.add_area("Area " + std::to_string(n), strfmt("A%02d", n));
    std::string listing;
    for (int f = 0; f < 20; ++f) {
      std::string name = strfmt("N%dF%02d.ZIP", n, f);
      board.file(area, name, "new upload");
      listing += name + " Uploaded tonight\r\n";
    }
    board.listing(area, listing);
  }
  board.config();
  write_file(board.home() + "/pellox.old", "");

  std::vector<pid_t> runs;
  for (int node = 1; node <= 4; ++node) runs.push_back(board.start({}, "node" + std::to_string(node) + ".txt"));
  std::vector<int> codes;
  for (pid_t pid : runs) codes.push_back(TestBoard::wait(pid));

  std::string outputs;
  for (int node = 1; node <= 4; ++node) outputs += read_file(board.path("node" + std::to_string(node) + ".txt"));
  for (int code : codes) EXPECT_TRUE(code == 0 || code == 1) << outputs;
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 1) << outputs;
  EXPECT_EQ(outputs.find("cfgerror"), std::string::npos) << outputs;
  EXPECT_FALSE(fs::exists(board.home() + "/cfgerror.log"));

  const std::string message = board.message();
  const std::string list = board.list();
  for (int n = 1; n <= 3; ++n)
    for (int f = 0; f < 20; ++f) {
      std::string name = strfmt("N%dF%02d.ZIP", n, f);
      EXPECT_EQ(count_of(message, name), 1u) << name << "\n" << message;
      EXPECT_EQ(count_of(list, strfmt("N%dF%02d    ZIP", n, f)), 1u) << name;
    }
  EXPECT_EQ(count_of(list, "\r\n"), 60u) << list;
}

TEST(Nodes, WaitForTheListIsBounded) {
  TestBoard board;
  board.config();
  write_file(board.home() + "/pellox.old", kOldList);
  pellox::platform::LockFile other;
  ASSERT_TRUE(other.try_lock(board.home() + "/pellox.old.lck"));
  ASSERT_TRUE(other.write_note("run 00077 (process 77)\n"));
  EXPECT_EQ(board.run({{"PELLOX_LOCKWAIT", "1"}}), 2) << board.output();
  EXPECT_NE(board.output().find("Waiting for \"" ), std::string::npos) << board.output();
  EXPECT_NE(board.output().find("in use by run 00077 (process 77): gave up after 1 seconds."), std::string::npos)
      << board.output();
  EXPECT_EQ(board.list(), kOldList);
  EXPECT_FALSE(fs::exists(board.home() + "/lastrun.pel"));
  EXPECT_EQ(board.leftovers(), std::vector<std::string>{});
}

}  // namespace
