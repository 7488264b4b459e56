// The end-of-run rewrite of the announced files list: order, one line per
// name, the dupe check, files kept new, and the old list surviving failures.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "filebase/area_work.h"
#include "filebase/listing.h"
#include "model/filearea.h"
#include "log/fatal.h"
#include "fault_cases.h"
#include "platform/fault.h"
#include "base/state.h"
#include "test_util.h"

using namespace pellox;
namespace fault = pellox::platform::fault;
using test::read_file;
using test::write_file;

namespace {

class ListRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_state();
    // The exit routine of the fatal cases removes the scratch directory, so it
    // must not be the directory that holds the list.
    run_state().scratch_dir = dir / "temp.000/";
    std::filesystem::create_directories(run_state().scratch_dir);
    run_state().run_number = 4242;
    options.listfile = dir / "pellox.old";
    options.min_files = 1;
    // No old list loaded, no area read.
    ASSERT_FALSE(load_oldfiles(run.announced, dir / "none.old", "", false).failed());
  }
  // Loads the old list as at start-up and marks areas as read in this run.
  void start_run(const std::string& old_list, std::initializer_list<unsigned> read_areas) {
    write_file(dir / "pellox.old", old_list);
    ASSERT_FALSE(load_oldfiles(run.announced, dir / "pellox.old", "", false).failed());
    for (unsigned n : read_areas) {
      AreaContext ctx;
      ctx.area.number = static_cast<uint16_t>(n);
      AreaWork none;
      FileFault fault;
      get_newfiles(run, ctx, none, fault, true);
      ASSERT_FALSE(fault.failed()) << fault.path;
    }
  }
  void TearDown() override { run_state() = saved_; }
  // The rewrite as the run makes it: a fault ends the run.
  void rewrite(unsigned run_new_files) {
    if (FileFault fault = write_newfiles(options, run_new_files, run); fault.failed()) fatal_exit(fault);
  }

  void area_list(const std::string& text) { write_file(dir / "temp.000/tmp04242.old", text); }
  void announce_list(const std::string& text) { write_file(dir / "temp.000/ann04242.tmp", text); }
  std::string list() const { return read_file(dir / "pellox.old"); }

  test::TempDir dir;
  NewFilesOptions options;
  AnnounceRun run;
  RunState saved_;
};

TEST_F(ListRewrite, WritesEachNameOnceInOrderWithTheLastArea) {
  area_list("> AREANO 7 <\r\n"
            "ZETA     ZIP A\r\n"
            "FOO      ZIP \r\n"
            "> AREANO 12 <\r\n"
            "FOO      ZIP RW\r\n"
            "BAR         AR\r\n");
  rewrite(1);
  EXPECT_EQ(list(), "BAR          AR 12\r\n"
                    "FOO      ZIP RW 12\r\n"
                    "ZETA     ZIP A 7\r\n");
}

TEST_F(ListRewrite, RecordsBeforeTheFirstHeaderBelongToAreaZero) {
  area_list("FOO      ZIP \r\n");
  rewrite(1);
  EXPECT_EQ(list(), "FOO      ZIP  0\r\n");
}

TEST_F(ListRewrite, ReplacesAnOldListAndRemovesTheAnnounceList) {
  write_file(dir / "pellox.old", "OLD      ZIP  1\r\n");
  area_list("> AREANO 1 <\r\nNEW      ZIP \r\n");
  announce_list("NEW.ZIP\r\n");
  rewrite(1);
  EXPECT_EQ(list(), "NEW      ZIP  1\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "temp.000/ann04242.tmp"));
}

// Fewer new files than MINFILES: the files of the announce list keep "A".
TEST_F(ListRewrite, FilesStayNewBelowMinFiles) {
  area_list("> AREANO 3 <\r\n"
            "ONE      ZIP \r\n"
            "TWO      ZIP \r\n"
            "THREE    ZIP \r\n"
            "OLD      ZIP \r\n"
            "> AREANO 5 <\r\n"
            "TWO      ZIP \r\n");
  announce_list("ONE.ZIP\r\ntwo.zip\r\nTHREE.ZIP\r\n");
  options.min_files = 5;
  rewrite(3);
  EXPECT_EQ(list(), "OLD      ZIP  3\r\n"
                    "ONE      ZIP A 3\r\n"
                    "THREE    ZIP A 3\r\n"
                    "TWO      ZIP A 5\r\n");

  area_list("> AREANO 3 <\r\nONE      ZIP \r\n");
  announce_list("ONE.ZIP\r\n");
  rewrite(5);
  EXPECT_EQ(list(), "ONE      ZIP  3\r\n");
}

// A run in which no area reached the new-file search (empty area list, every
// listing missing) has no temporary area list: the old records all stay,
// byte for byte as the list form has them.
TEST_F(ListRewrite, RunWithoutAreasKeepsTheOldList) {
  const struct {
    const char* what;
    const char* old_list;
    const char* written;
  } cases[] = {
      {"every set of letters, keys beside an A, the widest area",
       "A        ZIP  1\r\nB        ZIP A 2\r\nC        ZIP AR 3\r\nD        ZIP ARW 4\r\nE        ZIP AW 5\r\n"
       "F        ZIP R 6\r\nG        ZIP RW 7\r\nH        ZIP W 8\r\nI        ZIP A +N1+S2 9\r\n"
       "README        65535\r\n",
       "A        ZIP  1\r\nB        ZIP A 2\r\nC        ZIP AR 3\r\nD        ZIP ARW 4\r\nE        ZIP AW 5\r\n"
       "F        ZIP R 6\r\nG        ZIP RW 7\r\nH        ZIP W 8\r\nI        ZIP A +N1+S2 9\r\n"
       "README        65535\r\n"},
      {"out of order, lower case, bare line ends",
       "OLD      ZIP  1\nnews     txt a 2\n", "NEWS     TXT A 2\r\nOLD      ZIP  1\r\n"},
      // An announced file has no keys; a name written by hand names no area.
      {"keys of an announced file, plain names", "FOO      ZIP  +N1 3\r\nHAND.ZIP\r\n", "FOO      ZIP  3\r\n"},
      // A list edited by hand: of one name the line of the highest area, of
      // those the last, as the rewrite has always kept.
      {"repeated names",
       "FOO      ZIP A 7\r\nFOO      ZIP  3\r\nBAR      ZIP AR 2\r\nBAR      ZIP W 2\r\nBAR.ZIP\r\n",
       "BAR      ZIP W 2\r\nFOO      ZIP A 7\r\n"},
  };
  for (const auto& c : cases) {
    start_run(c.old_list, {});
    rewrite(0);
    EXPECT_EQ(list(), c.written) << c.what;
  }
}

// Areas whose listing was not read keep their history; areas that were read
// get exactly what this run recorded.
TEST_F(ListRewrite, UnreadAreasKeepTheirRecords) {
  start_run("CDFILE1  ZIP  4\r\n"
            "CDFILE2  ZIP RW 4\r\n"
            "GONE     ZIP  1\r\n"
            "KEPT     ZIP  1\r\n"
            "HAND.ZIP\r\n",  // written by hand: no area, goes as before
            {1});
  area_list("> AREANO 1 <\r\nKEPT     ZIP \r\nNEW      ZIP \r\n");
  rewrite(1);
  EXPECT_EQ(list(), "CDFILE1  ZIP  4\r\n"
                    "CDFILE2  ZIP RW 4\r\n"
                    "KEPT     ZIP  1\r\n"
                    "NEW      ZIP  1\r\n");
}

TEST_F(ListRewrite, UnreadableAreaListIsFatalAndKeepsTheOldList) {
  write_file(dir / "pellox.old", "OLD      ZIP  1\r\n");
  std::filesystem::create_directories(dir / "temp.000/tmp04242.old");
  EXPECT_EXIT(rewrite(1), ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(list(), "OLD      ZIP  1\r\n");
}

// Limits the size of the files this process writes; with signal set, passing
// the limit kills it, otherwise the write fails.
void limit_file_size(rlim_t bytes, bool signal) {
  if (!signal) std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::string many_files(int count = 5000) {
  std::string areas = "> AREANO 1 <\r\n";
  for (int i = 0; i < count; ++i) areas += strfmt("F%07d ZIP \r\n", i);
  return areas;
}

// Ends a death test's child with the class of fatal_exit and its text on
// standard error, where the test can see it.
[[noreturn]] void exit_showing_text(int cls, const std::string&, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  _exit(cls);
}

TEST_F(ListRewrite, FailedWriteIsFatalAndKeepsTheOldList) {
  const std::string old_list = "OLD      ZIP  1\r\n";
  write_file(dir / "pellox.old", old_list);
  area_list(many_files());
  auto write_limited = [this] {
    limit_file_size(4096, false);
    rewrite(1);
    std::exit(0);
  };
  EXPECT_EXIT(write_limited(), ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(list(), old_list);
}

// A full disk or a failed sync at every write and sync of the rewrite: the run
// ends with class 2 and the error, the old list stays byte for byte. One more
// than the calls made: the list is written.
TEST_F(ListRewrite, FailureAtEveryWriteAndSyncKeepsTheOldList) {
  const std::string old_list = "OLD      ZIP  1\r\n";
  const std::string areas = many_files(20000);
  unsigned writes = 0, syncs = 0;
  {
    write_file(dir / "pellox.old", old_list);
    area_list(areas);
    fault::Scope seam;
    rewrite(1);
    writes = fault::count(fault::Kind::Write);
    syncs = fault::count(fault::Kind::Sync);
  }
  ASSERT_GE(writes, 3u);
  ASSERT_GE(syncs, 1u);
  const std::string written = list();
  EXPECT_EQ(written.rfind("F0000000 ZIP  1\r\nF0000001 ZIP  1\r\n", 0), 0u);
  for (fault::Kind kind : {fault::Kind::Write, fault::Kind::Sync}) {
    const bool write = kind == fault::Kind::Write;
    for (unsigned n = 1; n <= (write ? writes : syncs) + 1; ++n) {
      SCOPED_TRACE(std::string(write ? "write " : "sync ") + std::to_string(n));
      write_file(dir / "pellox.old", old_list);
      area_list(areas);
      auto fail_nth = [&] {
        install_exit_routine(exit_showing_text);
        fault::Scope seam;
        fault::fail_nth(kind, n, write ? ENOSPC : EIO);
        rewrite(1);
        std::exit(0);
      };
      if (n <= (write ? writes : syncs)) {
        EXPECT_EXIT(fail_nth(), ::testing::ExitedWithCode(2),
                    std::string("Can't write \".*pellox\\.old\"! Error no\\.") + (write ? "28" : "5"));
        EXPECT_EQ(list(), old_list);
      } else {
        EXPECT_EXIT(fail_nth(), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(list(), written);
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "list and scratch only";
    }
  }
}

// Writes and syncs of the rewrite that land and then report an error, or come
// up short on a filling disk, at every point, and a rename that happened but
// reports an error: the run ends with class 2 and the error; the list is the
// old one byte for byte, or (the rename done) the whole new one.
TEST_F(ListRewrite, LandedFailureAtEveryCallKeepsAWholeList) {
  const std::string old_list = "OLD      ZIP  1\r\n";
  const std::string areas = many_files(20000);
  std::vector<test::FaultCase> cases(std::begin(test::kLandedFaults), std::end(test::kLandedFaults));
  cases.push_back({fault::Kind::Rename, fault::Mode::After, EIO});
  std::string written;
  for (const test::FaultCase& c : cases) {
    unsigned calls = 0;
    {
      write_file(dir / "pellox.old", old_list);
      area_list(areas);
      fault::Scope seam;
      rewrite(1);
      calls = fault::count(c.kind);
      written = list();
    }
    ASSERT_GE(calls, 1u);
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE(test::fault_name(c, n));
      write_file(dir / "pellox.old", old_list);
      area_list(areas);
      auto fail_nth = [&] {
        install_exit_routine(exit_showing_text);
        fault::Scope seam;
        fault::fail_nth(c.kind, n, c.err, c.mode);
        rewrite(1);
        std::exit(0);
      };
      EXPECT_EXIT(fail_nth(), ::testing::ExitedWithCode(2),
                  "Can't write \".*pellox\\.old\"! Error no\\." + std::to_string(c.err));
      const std::string now = list();
      if (c.kind == fault::Kind::Rename) {
        EXPECT_TRUE(now == written);
      } else {
        EXPECT_TRUE(now == old_list);
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "list and scratch only";
    }
  }
}

// The process is killed by a signal in the middle of writing the new list
// (the file size limit stops it after the first few kilobytes).
TEST_F(ListRewrite, KilledWhileWritingKeepsTheOldList) {
  const std::string old_list = "OLD      ZIP  1\r\n";
  write_file(dir / "pellox.old", old_list);
  area_list(many_files());
  auto write_killed = [this] {
    limit_file_size(4096, true);
    rewrite(1);
    std::exit(0);
  };
  EXPECT_EXIT(write_killed(), ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(list(), old_list);
}

struct DupeCase {
  const char* name;
  std::vector<std::pair<const char*, unsigned>> records;  // name and area, as the walk recorded them
  std::vector<std::string> report;
};

class DupeCheck : public ::testing::TestWithParam<DupeCase> {};

TEST_P(DupeCheck, ReportsEveryDuplicatedNameOnce) {
  OldFilesTable table;
  table.reset(false);
  table.start_rewrite({});
  for (const auto& [name, area] : GetParam().records) table.record(name, area, 0, {});
  table.settle_records();
  EXPECT_EQ(duplicate_report(table), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DupeCheck,
    ::testing::Values(
        DupeCase{"TwoAreas",
                 {{"FOO      ZIP", 12}, {"FOO      ZIP", 7}, {"BAR      ZIP", 7}},
                 {"Duplicate file found: \"foo      zip\".", "Area no.7...", "Area no.12..."}},
        DupeCase{"AdjacentNames",
                 {{"AAA      ZIP", 1}, {"AAA      ZIP", 2}, {"BBB      ZIP", 3}, {"BBB      ZIP", 4}},
                 {"Duplicate file found: \"aaa      zip\".", "Area no.1...", "Area no.2...",
                  "Duplicate file found: \"bbb      zip\".", "Area no.3...", "Area no.4..."}},
        DupeCase{"SameAreaTwice",
                 {{"FOO      ZIP", 3}, {"FOO      ZIP", 3}, {"FOO      ZIP", 5}},
                 {"Duplicate file found: \"foo      zip\".", "Area no.3...", "Area no.5..."}},
        DupeCase{"NoDuplicates", {{"FOO      ZIP", 3}, {"FOO      ARJ", 3}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
