// The dry run's guard in the platform layer: whatever a step asks for, nothing
// outside the scratch directory changes, and each refused change is recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace
