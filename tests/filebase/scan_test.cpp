// getactdir: opening the listing, reading it and adding the files found on disk.
#include <sys/xattr.h>
#include <utime.h>

#include <filesystem>

#include "base/state.h"
#include "base/text.h"
#include "filebase/listing_reader.h"
#include "filebase/scan.h"
#include "listing_fixture.h"
#include "platform/fs.h"

using namespace pellox;
using pellox::test::ListingFixture;

namespace {

// Fixture for reading one area: SetUp saves the whole run state before pointing the work path at a
// temporary directory, and TearDown puts it back, so changes a test makes to run_state() do not
// reach later tests.
class Scan : public ListingFixture {
 protected:
  void SetUp() override {
    ListingFixture::SetUp();
    saved_state_ = run_state();
    run_state().workpath = workdir.path() + "/";
    mutable_cfg().system.text_window = false;
  }
  // Writes the area's files.bbs, the listing that read_area() opens.
  void listing(const std::string& text) { test::write_file(dir / "files.bbs", text); }
  // Entry names in table order; comment and continuation lines come out as entries with an empty
  // name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const FileEntry& e : entries()) out.push_back(e.name);
    return out;
  }
  // Sets both access and modification time; a failing utime() fails the test.
  static void set_mtime(const std::string& path, time_t when) {
    utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }

  // Restores the run state before the base fixture's own teardown, the reverse of SetUp.
  void TearDown() override {
    run_state() = saved_state_;
    ListingFixture::TearDown();
  }

  test::TempDir workdir;
  RunState saved_state_;
};

TEST_F(Scan, MaintenanceRunReadsAndAddsFiles) {
  listing("=== Utilities ===\r\n"
          "PRESENT.ZIP [3] A present file\r\n"
          "MISSING.ZIP Gone file\r\n"
          "  see also area 4\r\n");
  test::write_file(dir / "present.zip", std::string(2048, 'p'));
  test::write_file(dir / "new.zip", std::string(1000, 'n'));
  test::write_file(dir / "old.bak", "backup");
  // Only the dot between the name and the extension appears in the listing, so new.zip is the
  // single file that gets added: filesbbs.bak and old.bak match "*.bak", descript.ion is not taken
  // as an upload, readme.this.long is no DOS name and subdir is a directory.
  test::write_file(dir / "filesbbs.bak", "PRESENT.ZIP Old listing\r\n");
  test::write_file(dir / "descript.ion", "new.zip From descript.ion\r\n");
  test::write_file(dir / "readme.this.long", "not a DOS name");
  std::filesystem::create_directory(dir / "subdir");
  mutable_cfg().maint.add_new_files = true;
  mutable_cfg().maint.ignore_file = "*.tmp, *.bak";

  test::Messages messages;
  ASSERT_TRUE(read_area());

  // Listing lines keep their order and the added file goes at the end.
  ASSERT_EQ(names(), (std::vector<std::string>{"", "PRESENT.ZIP", "MISSING.ZIP", "", "NEW.ZIP"}));
  EXPECT_EQ(entries()[1].filedescr, "[3] A present file");
  EXPECT_EQ(entries()[1].size, 2048u);
  // MISSING.ZIP is kept in the table but marked with MISSING_SIZE.
  EXPECT_EQ(entries()[2].size, MISSING_SIZE);
  EXPECT_EQ(entries()[3].filedescr, "  see also area 4");
  const FileEntry& added = entries()[4];
  EXPECT_EQ(added.size, 1000u);
  EXPECT_EQ(added.flags, 0);
  EXPECT_EQ(added.filedescr, "No description available");
  EXPECT_GT(added.time, 0);
  EXPECT_TRUE(messages.contains("File added: \"new.zip\". (Area: \"Utilities\")"));
  EXPECT_FALSE(messages.contains("old.bak"));
  EXPECT_FALSE(messages.contains("descript.ion"));

  const AreaCounters& c = ctx.counters;
  EXPECT_EQ(c.size, 3048u);
  EXPECT_EQ(c.count, 2u);
  EXPECT_EQ(c.rated, 3u);
  EXPECT_EQ(c.downloads, 3u);
  EXPECT_EQ(c.lines, 5u);
  EXPECT_EQ(c.added, 1u);
  EXPECT_EQ(totals.added, 1u);
  EXPECT_TRUE(work.table.changed);
}

// Uploads with names the board cannot list are left out with a word each and
// counted as skipped; dot files and directories are no uploads.
TEST_F(Scan, NamesTheBoardCannotListAreSkippedWithAWord) {
  listing("");
  // "Long File Name.zip" has spaces and "toolong123" has a ten-character base, so each gets a
  // message and counts as skipped; the dot file is passed over without a word.
  for (const char* name : {"Long File Name.zip", "toolong123.zip", "ok.zip", ".hidden-upload"}) test::write_file(dir / name, "x");
  std::filesystem::create_directories(dir / "Sub Directory");
  mutable_cfg().maint.add_new_files = true;
  test::Messages messages;
  ASSERT_TRUE(read_area());
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].name, "OK.ZIP");
  EXPECT_EQ(totals.skipped_files, 2u);
  for (const char* name : {"Long File Name.zip", "toolong123.zip"})
    EXPECT_TRUE(messages.contains(strfmt("File \"%s\" in area no.3 not added: the board lists only DOS names", name))) << name;
  EXPECT_FALSE(messages.contains("hidden-upload"));
  EXPECT_FALSE(messages.contains("Sub Directory"));
}

TEST_F(Scan, HiddenAndSystemFilesAreNotAdded) {
  listing("");
  test::write_file(dir / "hidden.zip", "h");
  test::write_file(dir / "normal.zip", "n");
  ASSERT_TRUE(platform::set_attrib(ctx.area.path + "hidden.zip", platform::ATTR_HIDDEN));
  uint8_t attrib = 0;
  // The attribute is read back because some file systems do not keep it, and without it the test
  // proves nothing.
  if (!platform::get_attrib(ctx.area.path + "hidden.zip", attrib) || !(attrib & platform::ATTR_HIDDEN))
    GTEST_SKIP() << "file system keeps no DOS attributes";
  mutable_cfg().maint.add_new_files = true;
  ASSERT_TRUE(read_area());
  EXPECT_EQ(names(), (std::vector<std::string>{"NORMAL.ZIP"}));
}

TEST_F(Scan, NothingAddedOutsideMaintenanceOrWithoutAddNewFiles) {
  listing("");
  test::write_file(dir / "new.zip", "n");
  ASSERT_TRUE(read_area());
  EXPECT_TRUE(entries().empty());
  mutable_cfg().maint.add_new_files = true;
  // With add_new_files on, the list walk still adds nothing; each read_area() call reads the area
  // afresh.
  ctx.walk.pass = WALK_LIST;
  ASSERT_TRUE(read_area());
  EXPECT_TRUE(entries().empty());
}

TEST_F(Scan, CdromAreaGetsNewFilesOnlyWithAddFromCdrom) {
  listing("");
  test::write_file(dir / "new.zip", "n");
  ctx.area.cdrom = 1;
  mutable_cfg().maint.add_new_files = true;
  ASSERT_TRUE(read_area());
  EXPECT_TRUE(entries().empty());
  mutable_cfg().maint.add_from_cdrom = true;
  ASSERT_TRUE(read_area());
  EXPECT_EQ(names(), (std::vector<std::string>{"NEW.ZIP"}));
}

TEST_F(Scan, MissingListingSkipsArea) {
  test::Messages messages;
  // No listing was written and auto-create is off, so the area is skipped.
  EXPECT_FALSE(read_area());
  EXPECT_TRUE(messages.contains("Can't open \"" + ctx.area.listing + "\"! Error no."));
  EXPECT_TRUE(messages.contains("Error: Skipping area no.3."));
}

TEST_F(Scan, AutoCreateMakesListingAndListsEveryFile) {
  test::write_file(dir / "one.zip", "1");
  test::write_file(dir / "two.arj", "22");
  mutable_cfg().maint.autocreate_area_file = true;
  mutable_cfg().maint.add_new_files = true;
  test::Messages messages;
  ASSERT_TRUE(read_area());
  EXPECT_TRUE(std::filesystem::exists(dir / "files.bbs"));
  EXPECT_TRUE(messages.contains("Created \"" + ctx.area.listing + "\" for area no.3."));
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_EQ(ctx.counters.added, 2u);

  // Outside the maintenance walk a missing listing is not created.
  std::filesystem::remove(dir / "files.bbs");
  ctx.walk.pass = WALK_LIST;
  // A missing listing is only created in the maintenance walk; in the list walk read_area() fails.
  EXPECT_FALSE(read_area());
}

TEST_F(Scan, ChangedMarkFollowsLastRun) {
  listing("FOO.ZIP Tool\r\n");
  test::write_file(dir / "foo.zip", "f");
  time_t now = time(nullptr);
  // The listing's time (now - 3600) is older than the last run (now - 60), so it is not marked
  // changed; set to now it becomes newer and counts as changed.
  set_mtime(dir / "files.bbs", now - 3600);
  run_state().last_run = now - 60;
  ASSERT_TRUE(read_area());
  EXPECT_FALSE(work.table.changed);

  set_mtime(dir / "files.bbs", now);
  ASSERT_TRUE(read_area());
  EXPECT_TRUE(work.table.changed);

  // Without a last run every listing counts as changed.
  run_state().last_run = 0;
  set_mtime(dir / "files.bbs", now - 3600);
  ASSERT_TRUE(read_area());
  EXPECT_TRUE(work.table.changed);
}

// An area past the old DOS limits (1000 entries, 40 000 bytes of
// descriptions) is read whole and every new file is added.
TEST_F(Scan, AreasPastTheOldLimitsAreReadAndFilled) {
  std::string text;
  // The listing has 998 comments plus 39 lines of 999 bytes, 1037 entries in all; five added files
  // make 1042 entries, and their 900-byte descriptions bring the description text to 38 961 + 4500
  // = 43 461 bytes.
  for (int i = 0; i < 998; ++i) text += "* comment\r\n";
  for (int i = 0; i < 39; ++i) text += std::string(999, '=') + "\r\n";
  listing(text);
  for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip"}) test::write_file(dir / name, name);
  mutable_cfg().maint.add_new_files = true;
  mutable_cfg().maint.missing_descr = std::string(900, 'm');
  test::Messages messages;
  ASSERT_TRUE(read_area());
  EXPECT_EQ(entries().size(), 998u + 39u + 5u);
  EXPECT_EQ(ctx.counters.added, 5u);
  EXPECT_EQ(entries().back().filedescr.size(), 900u);
  EXPECT_FALSE(messages.contains("not added"));
}

TEST_F(Scan, WmeListingIsReadAsRecords) {
  mutable_cfg().system.bbs_type = BOARD_WME;
  // Fixed-size records with the name at offset 0 and the description at offset 22; a record with
  // no name carries on the previous description, joined with a space.
  std::string rec1(WME_RECORD_SIZE, '\0'), rec2(WME_RECORD_SIZE, '\0');
  rec1.replace(0, 7, "FOO.ZIP");
  rec1.replace(22, 4, "Tool");
  rec2.replace(22, 9, "more text");
  listing(rec1 + rec2);
  ASSERT_TRUE(read_area());
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].filedescr, "Tool more text");
}

}  // namespace
