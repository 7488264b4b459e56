// getactdir inside the area walk: an area past the old DOS table limit is
// walked like any other, and the walk goes on with the next area.
#include "announce/newfiles.h"
#include "areas/walk.h"
#include "base/state.h"
#include "listing_fixture.h"

using namespace pellox;
using pellox::test::ListingFixture;

namespace {

class ScanWalk : public ListingFixture {
 protected:
  void TearDown() override {
    run_state() = saved_state_;
    ListingFixture::TearDown();
  }
  RunState saved_state_ = run_state();
};

TEST_F(ScanWalk, AreaPastTheOldTableLimitIsWalkedLikeAnyOther) {
  // The walk's temporary files go to the test directory.
  run_state().temp_base = dir.path() + "/";
  run_state().scratch_dir = dir.path() + "/";
  Config& c = mutable_cfg();
  c.system.bbs_type = BOARD_QBBS;
  c.system.area_list_type = BOARD_QBBS;
  c.system.area_list_path = dir.path() + "/";
  c.system.text_window = false;
  c.announce.update_list = false;
  c.announce.create_message = false;

  std::string big;
  for (int i = 0; i < 1001; ++i) big += "* comment\r\n";
  big += "BIG.ZIP Big tool\r\n";
  test::write_file(dir / "big/files.bbs", big);
  test::write_file(dir / "big/big.zip", "b");
  test::write_file(dir / "util/files.bbs", "FOO.ZIP Tool\r\n* comment\r\n");
  test::write_file(dir / "util/foo.zip", "12345");
  test::write_file(dir / "flsearch.ctl", dir.path() + "/big 1 Big\r\n" + dir.path() + "/util 1 Util\r\n");

  test::Messages messages;
  RunWork run;
  process_base(run, WALK_MAINTENANCE, 0);

  EXPECT_FALSE(messages.contains("Array too large"));
  // Both areas reach the totals.
  EXPECT_EQ(run.totals.rated, 2u);
  EXPECT_EQ(run.totals.count, 2u);
  EXPECT_EQ(run.totals.size, 6u);
  const std::vector<FileEntry>& entries = run.files.table.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "FOO.ZIP");
}

}  // namespace
