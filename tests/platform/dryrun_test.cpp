// The dry run's guard in the platform layer: whatever a step asks for, nothing
// outside the scratch directory changes, and each refused change is recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dryrun.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::platform;
using test::read_file;
using test::tree_state;
using test::write_file;

namespace {

namespace fs = std::filesystem;

class DryRunGuard : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(dir / "board/sub");
    fs::create_directories(dir / "scratch");
    write_file(board("files.bbs"), "OLD.ZIP An old tool\r\n");
    write_file(board("old.zip"), "PK old");
    write_file(board("sub/inner.txt"), "inner");
    before = tree_state(dir / "board");
    ASSERT_TRUE(start_dry_run(dir / "scratch"));
  }
  void TearDown() override { end_dry_run(); }
  std::string board(const std::string& rel) const { return dir / ("board/" + rel); }
  bool refused(const std::string& what, const std::string& where_part) const {
    for (const RefusedChange& r : refused_changes())
      if (r.what == what && r.where.find(where_part) != std::string::npos) return true;
    return false;
  }

  test::TempDir dir;
  std::map<std::string, std::string> before;
};

struct PlantedChange {
  const char* name;
  const char* what;   // the record it leaves
  const char* where;  // part of the path it names
  std::function<bool(const DryRunGuard&)> change;  // reports success as a real run would see it
};

// A write planted without asking: every kind of change a step can make.
const PlantedChange kChanges[] = {
    {"WriteTruncates", "write", "files.bbs",
     [](const DryRunGuard& t) {
       File f;
       return f.open(t.board("files.bbs"), Access::Write, Share::Exclusive, true) && f.write("NEW\n") && f.close();
     }},
    {"AppendKeepsAndAdds", "write", "files.bbs",
     [](const DryRunGuard& t) {
       File f;
       return f.open(t.board("files.bbs"), Access::Append, Share::None, true) && f.write("MORE\n") && f.close();
     }},
    {"UpdateInPlace", "write", "old.zip",
     [](const DryRunGuard& t) {
       File f;
       return f.open(t.board("old.zip"), Access::ReadWrite, Share::Exclusive, false) && f.write("XX") && f.close();
     }},
    {"CreateNew", "write", "new.txt",
     [](const DryRunGuard& t) {
       File f;
       return f.open(t.board("new.txt"), Access::Create, Share::None, false) && f.write("x") && f.close();
     }},
    {"AtomicRewrite", "write", "files.bbs",
     [](const DryRunGuard& t) {
       AtomicFile f;
       return f.open(t.board("files.bbs"), true) && f.write("REWRITTEN\n") && f.commit();
     }},
    {"Remove", "remove", "old.zip", [](const DryRunGuard& t) { return remove_file(t.board("old.zip")); }},
    {"Rename", "rename", "old.zip",
     [](const DryRunGuard& t) { return rename_file(t.board("old.zip"), t.board("sub/old.zip")); }},
    {"Link", "link", "again.zip",
     [](const DryRunGuard& t) { return link_file(t.board("old.zip"), t.board("again.zip")); }},
    {"MakeDir", "mkdir", "newdir", [](const DryRunGuard& t) { return make_dir(t.board("newdir")); }},
    {"RemoveDir", "rmdir", "sub", [](const DryRunGuard& t) { return remove_dir(t.board("sub")); }},
    {"RemoveContents", "remove", "sub",
     [](const DryRunGuard& t) { return remove_contents(t.board("sub"), true, {}) == 0; }},
    {"Attributes", "attrib", "old.zip",
     [](const DryRunGuard& t) { return set_attrib(t.board("old.zip"), ATTR_READONLY | ATTR_HIDDEN); }},
    {"Time", "time", "old.zip", [](const DryRunGuard& t) { return set_mtime(t.board("old.zip"), 86400); }},
    {"CopyOver", "write", "files.bbs",
     [](const DryRunGuard& t) { return copy_file(t.board("old.zip"), t.board("files.bbs")); }},
    {"WriteThroughReadHandle", "write", "old.zip",
     [](const DryRunGuard& t) {
       // Exclusive reading opens the file writable: its writes are refused all the same.
       File f;
       return !(f.open(t.board("old.zip"), Access::Read, Share::Exclusive, false) && f.write("X") && f.flush());
     }},
};

class DryRunPlanted : public DryRunGuard, public ::testing::WithParamInterface<PlantedChange> {};

TEST_P(DryRunPlanted, ChangesNothingAndRecordsIt) {
  EXPECT_TRUE(GetParam().change(*this));
  EXPECT_EQ(tree_state(dir / "board"), before);
  EXPECT_TRUE(refused(GetParam().what, GetParam().where)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Each, DryRunPlanted, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DryRunGuard, TheRunReadsWhatItWroteWhileTheFileStays) {
  File f;
  ASSERT_TRUE(f.open(board("files.bbs"), Access::Append, Share::None, false));
  ASSERT_TRUE(f.write("NEW.ZIP A new tool\r\n"));
  ASSERT_TRUE(f.close());
  ASSERT_TRUE(f.open(board("files.bbs"), Access::Read, Share::None, false));
  EXPECT_EQ(f.read_all(), "OLD.ZIP An old tool\r\nNEW.ZIP A new tool\r\n");
  EXPECT_EQ(read_file(board("files.bbs")), "OLD.ZIP An old tool\r\n");
  // A new file's existence stays a question for the real file system.
  File g;
  EXPECT_FALSE(g.open(board("files.bbs"), Access::Create, Share::None, false));
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(DryRunGuard, ScratchIsWritableAndOnlyUnpackersRunThere) {
  const std::string scratch = dir / "scratch/";
  File f;
  ASSERT_TRUE(f.open(scratch + "body.msg", Access::Write, Share::None, false));
  ASSERT_TRUE(f.write("body"));
  ASSERT_TRUE(f.close());
  EXPECT_EQ(read_file(scratch + "body.msg"), "body");
  // Spelled to climb out of it, a path is outside.
  EXPECT_TRUE(remove_file(scratch + "../board/old.zip"));
  EXPECT_TRUE(fs::exists(board("old.zip")));

  ChildOptions unpack;
  unpack.cwd = scratch;
  unpack.unpacks = true;
  EXPECT_EQ(run_child({"touch", "unpacked"}, unpack).status, ChildResult::Exited);
  EXPECT_TRUE(fs::exists(scratch + "unpacked"));
  ChildOptions other = unpack;
  other.unpacks = false;
  EXPECT_EQ(run_child({"touch", "packed"}, other).status, ChildResult::NotStarted);
  unpack.cwd = board("");
  EXPECT_EQ(run_child({"touch", "outside"}, unpack).status, ChildResult::NotStarted);
  EXPECT_EQ(spawn_wait({"touch", board("spawned")}), -1);
  EXPECT_EQ(tree_state(dir / "board"), before);
  EXPECT_TRUE(refused("run", "touch packed"));
  EXPECT_TRUE(refused("run", "touch " + board("spawned")));
}

// Later steps decide from what the run would have left: a removed file is
// gone, a moved one is in its new place, a new one is listed, for every query.
TEST_F(DryRunGuard, QueriesSeeTheRunsView) {
  ASSERT_TRUE(remove_file(board("old.zip")));
  ASSERT_TRUE(rename_file(board("sub/inner.txt"), board("moved.txt")));
  File f;
  ASSERT_TRUE(f.open(board("new.txt"), Access::Create, Share::None, false));
  ASSERT_TRUE(f.write("12345"));
  ASSERT_TRUE(f.close());

  DosEntry e;
  EXPECT_FALSE(exists(board("old.zip")));
  EXPECT_FALSE(stat_entry(board("old.zip"), e));
  EXPECT_FALSE(remove_file(board("old.zip"))) << "removed once already";
  EXPECT_FALSE(f.open(board("old.zip"), Access::Read, Share::None, false));
  EXPECT_FALSE(is_file(board("sub/inner.txt")));
  ASSERT_TRUE(stat_entry(board("moved.txt"), e));
  EXPECT_EQ(e.size, 5u);  // "inner"
  EXPECT_EQ(e.name, "MOVED.TXT");
  EXPECT_TRUE(is_plain_file(board("new.txt")));

  std::vector<DosEntry> listed;
  ASSERT_TRUE(list_dir(board(""), listed));
  std::map<std::string, uint64_t> sizes;
  for (const DosEntry& d : listed) sizes[d.name] = d.size;
  EXPECT_EQ(sizes.count("OLD.ZIP"), 0u);
  EXPECT_EQ(sizes["MOVED.TXT"], 5u);
  EXPECT_EQ(sizes["NEW.TXT"], 5u);
  EXPECT_EQ(sizes.count("FILES.BBS"), 1u);
  ASSERT_TRUE(list_dir(board("sub"), listed));
  EXPECT_TRUE(listed.empty());

  // A removed name can be made anew; a moved-in one is there to collide with.
  EXPECT_TRUE(f.open(board("old.zip"), Access::Create, Share::None, false));
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(link_file(board("files.bbs"), board("moved.txt")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(tree_state(dir / "board"), before);
}

// The list of what was not done names the user's files, each once, as the
// real run would leave them: not the temporary files a step made on the way.
TEST_F(DryRunGuard, NotDoneNamesTheUsersFiles) {
  // A backup by link and rename, then the listing's atomic rewrite.
  ASSERT_TRUE(link_file(board("files.bbs"), board(".pellox-rewrite-x")));
  ASSERT_TRUE(rename_file(board(".pellox-rewrite-x"), board("filesbbs.bak")));
  AtomicFile listing;
  ASSERT_TRUE(listing.open(board("files.bbs"), true));
  ASSERT_TRUE(listing.write("NEW.ZIP A new tool\n"));
  ASSERT_TRUE(listing.commit());
  // A journal written and removed again; a rewrite that keeps the bytes.
  File journal;
  ASSERT_TRUE(journal.open(board("run.jnl"), Access::Write, Share::Exclusive, false));
  ASSERT_TRUE(journal.write("MOVE"));
  ASSERT_TRUE(journal.close());
  ASSERT_TRUE(remove_file(board("run.jnl")));
  AtomicFile same;
  ASSERT_TRUE(same.open(board("sub/inner.txt"), false));
  ASSERT_TRUE(same.write("inner"));
  ASSERT_TRUE(same.commit());
  // A trash move and a kill.
  ASSERT_TRUE(rename_file(board("old.zip"), board("sub/old.zip")));
  write_file(board("gone.txt"), "x");
  ASSERT_TRUE(remove_file(board("gone.txt")));

  std::vector<std::string> lines;
  for (const RefusedChange& r : dry_run_changes()) lines.push_back(r.what + " " + r.where);
  const std::vector<std::string> want = {
      "write " + board("files.bbs"),
      "write " + board("filesbbs.bak"),
      "rename " + board("old.zip") + " -> " + board("sub/old.zip"),
      "remove " + board("gone.txt"),
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
