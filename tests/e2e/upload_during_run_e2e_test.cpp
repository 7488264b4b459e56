// An upload processor (another program that appends to a listing under its
// lock and drops the file) at work while a run of the real program works:
// nothing it adds is lost, listed twice or announced twice. The run is held
// at chosen calls through its seamed build (pellox_seamed).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/posting_board.h"
#include "platform/file.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace pellox;
using test::kPlainProgram;
using test::kSeamedProgram;
using test::read_file;
using test::TestBoard;
using test::write_file;
using test::Announced;
using test::announced;
using test::count_of;
using test::posting_board;
using test::sample;

// An upload processor appends to the listing under its lock and drops the
// file while a run works: the run is held (the seam's stop) at calls spread
// over all it makes, the upload happens, the run goes on. Over that run and
// the next, the upload is listed once and announced once per kind, and the
// files the run found are announced once too, never before they are listed.
TEST(UploadProcessor, FilesAddedDuringTheRunAreListedAndAnnouncedOnce) {
  std::map<std::string, unsigned> calls;
  {
    TestBoard counted;
    posting_board(counted, "FIDO,SQUISH");
    counted.program(kSeamedProgram);
    const std::string log = counted.path("calls.log");
    ASSERT_EQ(counted.run({{"PELLOX_TEST_CALL_LOG", log}}), 0) << counted.output();
    calls = test::call_counts(log);
  }
  std::vector<std::string> points;
  for (const char* kind : {"create", "rename", "write"})
    for (unsigned n : sample(calls[kind], 8)) points.push_back(std::string("stop:") + kind + ":" + std::to_string(n));
  std::cout << "upload processor: " << points.size() << " moments of the run\n";
  for (const std::string& point : points) {
    SCOPED_TRACE("upload at " + point);
    TestBoard board;
    posting_board(board, "FIDO,SQUISH");
    board.program(kSeamedProgram);
    const std::string listing = board.listing_path(1);
    const pid_t run = board.start({{"PELLOX_TEST_FAULTS", point}});
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    // The upload processor: another process, waiting for the listing's lock.
    const pid_t upload = fork();
    if (upload == 0) {
      for (int tries = 0; tries < 6000; ++tries) {
        platform::File f;
        if (f.open(listing, platform::Access::Append, platform::Share::Exclusive, false)) {
          write_file(board.area_dir(1) + "/UPLOAD.ZIP", "PK uploaded");
          const bool ok = f.write("UPLOAD.ZIP   Uploaded during the run\r\n") && f.close();
          _exit(ok ? 0 : 1);
        }
        usleep(5000);
      }
      _exit(2);
    }
    // Where the run holds the listing's lock, the upload waits for it.
    int uploaded = -1;
    for (int i = 0; i < 100 && uploaded < 0; ++i) {
      if (waitpid(upload, &status, WNOHANG) == upload) uploaded = WIFEXITED(status) ? WEXITSTATUS(status) : 99;
      usleep(10000);
    }
    kill(run, SIGCONT);
    EXPECT_LE(TestBoard::wait(run), 1) << board.output();
    if (uploaded < 0) uploaded = TestBoard::wait(upload);
    EXPECT_EQ(uploaded, 0);
    // What the run announced, its listing shows: where the upload made it
    // leave the listing alone, the file it had added waits for the next run.
    const Announced early = announced(board, "NEW.ZIP");
    if (early.netmail + early.squish > 0) {
      EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 1u) << board.log();
    }
    board.program(kPlainProgram);
    EXPECT_LE(board.run(), 1) << board.output();

    EXPECT_EQ(count_of(board.listing(1), "UPLOAD.ZIP"), 1u) << board.listing(1);
    EXPECT_EQ(count_of(board.listing(1), "TOOL.ZIP"), 1u) << board.listing(1);
    const Announced up = announced(board, "UPLOAD.ZIP"), tool = announced(board, "TOOL.ZIP");
    EXPECT_EQ(up.problems, "");
    EXPECT_EQ(up.netmail, 1u) << board.log();
    EXPECT_EQ(up.squish, 1u);
    EXPECT_EQ(tool.netmail, 1u);
    EXPECT_EQ(tool.squish, 1u);
    const Announced added = announced(board, "NEW.ZIP");
    EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 1u) << board.listing(1);
    EXPECT_EQ(added.netmail, 1u) << board.log();
    EXPECT_EQ(added.squish, 1u);
  }
}

// A careless upload processor appends to the listing without its lock while
// the run writes the listing's successor: the run leaves the listing as it is,
// so the file it had added for it is neither announced nor recorded in that
// run, and the next run lists and announces it once.
TEST(UploadProcessor, FileOfAListingLeftAloneWaitsForTheNextRun) {
  std::string point;
  {
    TestBoard counted;
    posting_board(counted, "FIDO,SQUISH");
    counted.program(kSeamedProgram);
    const std::string log = counted.path("calls.log");
    ASSERT_EQ(counted.run({{"PELLOX_TEST_CALL_LOG", log}}), 0) << counted.output();
    std::istringstream in(read_file(log));
    const std::string temp_prefix = counted.area_dir(1) + "/" + platform::REWRITE_PREFIX;
    for (std::string line; point.empty() && std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind, n, how, host;
      words >> kind >> n >> how >> host;
      if (kind == "create" && host.rfind(temp_prefix, 0) == 0) point = "stop:create:" + n;
    }
    ASSERT_FALSE(point.empty()) << read_file(log);
  }
  TestBoard board;
  posting_board(board, "FIDO,SQUISH");
  board.program(kSeamedProgram);
  const pid_t run = board.start({{"PELLOX_TEST_FAULTS", point}});
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  write_file(board.area_dir(1) + "/UPLOAD.ZIP", "PK uploaded");
  write_file(board.listing_path(1), board.listing(1) + "UPLOAD.ZIP   Uploaded during the run\r\n");
  kill(run, SIGCONT);
  EXPECT_LE(TestBoard::wait(run), 1) << board.output();
  EXPECT_NE(board.log().find("was changed by another program during this run"), std::string::npos) << board.log();
  EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 0u) << board.listing(1);
  Announced first = announced(board, "NEW.ZIP");
  EXPECT_EQ(first.netmail + first.squish, 0u) << board.log();
  EXPECT_EQ(read_file(board.home() + "/pellox.old").find("NEW.ZIP"), std::string::npos);

  board.program(kPlainProgram);
  EXPECT_LE(board.run(), 1) << board.output();
  EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 1u) << board.listing(1);
  EXPECT_EQ(count_of(board.listing(1), "UPLOAD.ZIP"), 1u) << board.listing(1);
  for (const char* name : {"NEW.ZIP", "UPLOAD.ZIP", "TOOL.ZIP"}) {
    SCOPED_TRACE(name);
    const Announced a = announced(board, name);
    EXPECT_EQ(a.problems, "");
    EXPECT_EQ(a.netmail, 1u) << board.log();
    EXPECT_EQ(a.squish, 1u);
  }
}
