// Rewriting the own listing and writing extra listings of other boards.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>

#include "announce/format.h"
#include "areas/listwriter.h"
#include "base/text.h"
#include "filebase/listing.h"
#include "model/filearea.h"
#include "platform/fault.h"
#include "test_area.h"
#include "test_util.h"

using namespace pellox;
namespace fault = pellox::platform::fault;
using pellox::test::Messages;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

// Each test starts from a default Config set to the RA board. Area 4 "Tools" has its listing at
// files.bbs, which holds "OLD LISTING\r\n". The table holds one comment and two files. Because the
// config is global, TearDown resets it so the next test does not inherit a board, template or
// flag.
class ListWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    mutable_cfg() = Config{};
    board(BOARD_RA);
    // The template is cleared after board() has applied the RA layout, so rewrites carry no header
    // unless a test sets one; this is why the extra RA listing later matches kRaListing exactly.
    mutable_cfg().maint.layout.area_template = "";
    mutable_cfg().maint.extra_list_path = dir.path() + "/lists/";
    // Extra listings for boards such as WME and RBBS are written into this directory, so it must
    // exist before they are written.
    std::filesystem::create_directories(dir.path() + "/lists");
    FileArea& a = ctx.area;
    a = FileArea{};
    a.number = 4;
    a.name = "Tools";
    a.path = dir.path() + "/";
    a.listing = a.path + "files.bbs";
    table.reset();
    add_comment("-- Tools --");
    add_file("FOO.ZIP", "A fine tool\nwith a second line");
    add_file("BAR.ZIP", "Another one");
    // The previous content is known, so tests can check that it survives a failed rewrite or ends
    // up in the backup.
    write_file(a.listing, "OLD LISTING\r\n");
  }
  void TearDown() override {
    mutable_cfg() = Config{};
  }
  static void board(uint16_t type) {
    mutable_cfg().system.bbs_type = type;
    // Switching the board also switches the listing layout, so tests that make WME the own board
    // go through here rather than setting bbs_type alone.
    apply_board_listing(mutable_cfg().maint, type);
  }
  void add_file(const char* name, const char* descr) {
    FileEntry e;
    e.name = name;
    e.size = 10;
    e.filedescr = descr;
    table.entries.push_back(e);
  }
  void add_comment(const char* text) {
    FileEntry e;
    // A missing size plus the comment flags marks a comment line; in kRaListing it comes out as
    // its bare text, "-- Tools --".
    e.size = MISSING_SIZE;
    e.flags = COMMENT_FLAGS;
    e.filedescr = text;
    table.entries.push_back(e);
  }
  // Only regular files are counted, so the lists subdirectory is excluded; the baseline is 1
  // (files.bbs), and any extra count means a stray temporary or backup file.
  size_t files_in_dir() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.is_regular_file()) ++n;
    return n;
  }

  TempDir dir;
  test::TestArea area_;
  AreaContext& ctx = area_.ctx;
  FileTable& table = area_.work.table;
};

// The RA rewrite of the fixture table: names padded to a column, the second description line on a
// blank-indented continuation line, and CRLF line ends.
const char* kRaListing =
    "-- Tools --\r\n"
    "FOO.ZIP      A fine tool\r\n"
    "                               with a second line\r\n"
    "BAR.ZIP      Another one\r\n";

TEST_F(ListWriter, OwnListingIsRewrittenWithHeaderAndBackup) {
  // Of the four template lines, only "Files in ~A" yields a line in the expected output, with ~A
  // replaced by the area name "Tools".
  write_file(dir / "filearea.txt", "HEADSTART\nFiles in ~A\n~!\nHEADEND\n");
  mutable_cfg().maint.layout.area_template = dir / "filearea.txt";
  EXPECT_TRUE(update_listing(ctx, table));
  EXPECT_EQ(read_file(ctx.area.listing),
            " \bFiles in Tools                                   \r\n" + std::string(kRaListing));
  // The backup takes the listing's previous bytes, written before the new listing replaces it.
  EXPECT_EQ(read_file(dir / "filesbbs.bak"), "OLD LISTING\r\n");
  // Three files: the listing, the backup and the template. No temporary file is left behind.
  EXPECT_EQ(files_in_dir(), 3u);  // listing, backup, template: no temporary file left

  // Without BACKUPAREAFILE the previous backup is left alone.
  write_file(dir / "filesbbs.bak", "older");
  mutable_cfg().maint.backup_area_file = false;
  EXPECT_TRUE(update_listing(ctx, table));
  // With backup_area_file off, the rewrite leaves an existing backup untouched.
  EXPECT_EQ(read_file(dir / "filesbbs.bak"), "older");
}

TEST_F(ListWriter, UncreatableListingKeepsTheOldOne) {
  Messages msgs;
  struct rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit none = old;
  // A soft limit of 0 on open descriptors makes every further open fail, so the new listing cannot
  // be created.
  none.rlim_cur = 0;  // no further file can be opened
  setrlimit(RLIMIT_NOFILE, &none);
  const bool shown = update_listing(ctx, table);
  // The limit is restored before any assertion, because reading files and reporting results need
  // descriptors again.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(shown);
  EXPECT_TRUE(msgs.contains("Can't open \"" + ctx.area.listing + "\"! Error no."));
  EXPECT_EQ(read_file(ctx.area.listing), "OLD LISTING\r\n");
  // A failed rewrite must not create a backup either; only files.bbs stays.
  EXPECT_FALSE(std::filesystem::exists(dir / "filesbbs.bak"));
  EXPECT_EQ(files_in_dir(), 1u);
}

// A directory the program may not write in (as root, too): the temporary
// listing cannot be made.
TEST_F(ListWriter, ReadOnlyAreaDirectoryKeepsTheOldListing) {
  fault::Scope seam;
  // The seam fails the first create call with EACCES (13), which is the number the message must
  // show. Scope ends the injection when the test ends.
  fault::fail_nth(fault::Kind::Create, 1, EACCES);
  Messages msgs;
  EXPECT_FALSE(update_listing(ctx, table));
  EXPECT_TRUE(msgs.contains("Can't open \"" + ctx.area.listing + "\"! Error no.13:")) << msgs.lines.size();
  EXPECT_EQ(read_file(ctx.area.listing), "OLD LISTING\r\n");
  EXPECT_EQ(files_in_dir(), 1u);
}

// A full disk or a failed sync at every write and sync of the rewrite: the old
// listing stays byte for byte and the failure is reported. One more than the
// calls made: the rewrite goes through.
TEST_F(ListWriter, FailureAtEveryWriteAndSyncKeepsTheOldListing) {
  // The backup is off, so backup writes neither add to the counted calls nor leave a second file.
  mutable_cfg().maint.backup_area_file = false;
  // 3000 entries make the listing large enough that a successful rewrite needs at least three
  // writes, as asserted below.
  for (int i = 0; i < 3000; ++i) add_file(strfmt("F%07d.ZIP", i).c_str(), "A file with a description of some length");
  for (fault::Kind kind : {fault::Kind::Write, fault::Kind::Sync}) {
    unsigned calls = 0;
    {
      fault::Scope seam;
      EXPECT_TRUE(update_listing(ctx, table));
      calls = fault::count(kind);
      write_file(ctx.area.listing, "OLD LISTING\r\n");
    }
    ASSERT_GE(calls, kind == fault::Kind::Write ? 3u : 1u);
    // Each pass fails a different call, n. When n is calls + 1, no call fails, so that last pass
    // must succeed and must report no error.
    for (unsigned n = 1; n <= calls + 1; ++n) {
      SCOPED_TRACE(std::string(kind == fault::Kind::Write ? "write " : "sync ") + std::to_string(n));
      fault::Scope seam;
      // ENOSPC is 28 and EIO is 5; these are the numbers the "Can't write" message must carry.
      fault::fail_nth(kind, n, kind == fault::Kind::Write ? ENOSPC : EIO);
      Messages msgs;
      const bool shown = update_listing(ctx, table);
      const std::string listing = read_file(ctx.area.listing);
      EXPECT_EQ(shown, n > calls);
      if (n <= calls) {
        EXPECT_EQ(listing, "OLD LISTING\r\n");
        EXPECT_TRUE(msgs.contains("Can't write \"" + ctx.area.listing + "\"! Error no." +
                                  (kind == fault::Kind::Write ? "28" : "5")))
            << (msgs.lines.empty() ? "" : msgs.lines.back().second);
      } else {
        // rfind with position 0 is a prefix test: the new listing must start with the comment and
        // the first file.
        EXPECT_EQ(listing.rfind("-- Tools --\r\nFOO.ZIP      A fine tool\r\n", 0), 0u);
        EXPECT_FALSE(msgs.contains("Can't"));
        write_file(ctx.area.listing, "OLD LISTING\r\n");
      }
      EXPECT_EQ(files_in_dir(), 1u);
    }
  }
}

// SBBS, PB and RA share the own files.bbs. WME uses filearea.<area number> in extra_list_path.
// WC3X yields an empty name. RBBS with extra_filespec_name yields files.<area number>.
TEST_F(ListWriter, ExtraListingNamesByBoard) {
  std::string lists = dir.path() + "/lists/";
  std::string own = dir.path() + "/files.bbs";
  EXPECT_EQ(extra_listing_name(ctx.area, BOARD_SBBS), own);
  EXPECT_EQ(extra_listing_name(ctx.area, BOARD_PB), own);
  EXPECT_EQ(extra_listing_name(ctx.area, BOARD_RA), own);
  EXPECT_EQ(extra_listing_name(ctx.area, BOARD_WME), lists + "filearea.4");
  EXPECT_EQ(extra_listing_name(ctx.area, BOARD_WC3X), "");
  mutable_cfg().maint.extra_filespec_name = true;
  EXPECT_EQ(extra_listing_name(ctx.area, BOARD_RBBS), lists + "files.4");
}

TEST_F(ListWriter, ExtraListingNeverOverwritesTheOwnOne) {
  mutable_cfg().maint.extra_area_file_type = BOARD_SBBS;
  // The listing path is set in upper case, so the SBBS extra name, files.bbs, differs from it only
  // in case; the write must still be refused.
  ctx.area.listing = to_upper(ctx.area.path) + "FILES.BBS";  // same file, other spelling
  write_extra_listing(ctx, table);
  EXPECT_EQ(read_file(dir / "files.bbs"), "OLD LISTING\r\n");
  mutable_cfg().maint.extra_area_file_type = BOARD_WC3X;
  write_extra_listing(ctx, table);
  // An empty extra name (WC3X) means nothing is written, so only the own listing remains.
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(ListWriter, ExtraTextListingUsesTheOtherBoardAndLeavesTheSettings) {
  mutable_cfg().maint.extra_area_file_type = BOARD_RBBS;
  mutable_cfg().maint.extra_filespec_name = true;
  MaintenanceSettings before = cfg().maint;
  write_extra_listing(ctx, table);
  // The RBBS layout adds a download counter column "[   0]" and puts the continuation at 39
  // blanks. The comment line is not written to this listing.
  EXPECT_EQ(read_file(dir / "lists/files.4"),
            "FOO.ZIP      [   0] A fine tool\r\n" + std::string(39, ' ') + "with a second line\r\n"
            "BAR.ZIP      [   0] Another one\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "filesbbs.bak"));
  const MaintenanceSettings& after = cfg().maint;
  // The writer switches to the RBBS layout only while it writes: every board and layout field
  // compared here must be back to its value from before the call.
  EXPECT_EQ(after.board.descr_width, before.board.descr_width);
  EXPECT_EQ(after.board.descr_column, before.board.descr_column);
  EXPECT_EQ(after.board.cont_char, before.board.cont_char);
  EXPECT_EQ(after.layout.dl_counter, before.layout.dl_counter);
  EXPECT_EQ(after.long_descr_mark, before.long_descr_mark);
}

TEST_F(ListWriter, TextListingBesideARecordBoardContinuesWithBlanks) {
  board(BOARD_WME);
  ctx.area.listing = dir.path() + "/lists/filearea.4";
  mutable_cfg().maint.extra_area_file_type = BOARD_RA;
  write_extra_listing(ctx, table);
  // With WME as the own board, an extra RA listing goes to files.bbs. It has RA's layout, so
  // continuation lines are blank-indented.
  EXPECT_EQ(read_file(dir / "files.bbs"), kRaListing);
  // The own board's long_descr_mark is still '\r' after the extra text listing has been written.
  EXPECT_EQ(cfg().maint.long_descr_mark, '\r');
}

std::string record(const std::string& name, const std::string& text) {
  // One WME record is 102 bytes: the name at offset 0, the description text at offset 22, and NUL
  // bytes everywhere else.
  std::string r(102, '\0');
  r.replace(0, name.size(), name);
  r.replace(22, text.size(), text);
  return r;
}

TEST_F(ListWriter, WmeRecordsOnePerLineWithoutComments) {
  mutable_cfg().maint.extra_area_file_type = BOARD_WME;
  // This description is too long for one record. The expected split puts "This description is long
  // enough to need a" in the first record and the rest in a nameless record.
  add_file("LONG.ZIP", "This description is long enough to need a second record in the listing");
  write_extra_listing(ctx, table);
  std::string bytes = read_file(dir / "lists/filearea.4");
  ASSERT_EQ(bytes.size() % 102, 0u);
  // Each description line gets its own record, with an empty name after the first. The comment
  // entry has no record at all.
  EXPECT_EQ(bytes, record("FOO.ZIP", "A fine tool") + record("", "with a second line") +
                       record("BAR.ZIP", "Another one") +
                       record("LONG.ZIP", "This description is long enough to need a") +
                       record("", "second record in the listing"));
  EXPECT_EQ(read_file(dir / "files.bbs"), "OLD LISTING\r\n");
}

TEST_F(ListWriter, OwnWmeListingIsSortedRecords) {
  board(BOARD_WME);
  // Alphabetic order puts BAR.ZIP before FOO.ZIP. The nameless continuation record stays right
  // after its file.
  mutable_cfg().maint.layout.order = ORDER_ALPHA;
  std::string name = dir.path() + "/lists/filearea.4";
  ctx.area.listing = name;
  EXPECT_TRUE(update_listing(ctx, table));
  EXPECT_EQ(read_file(name), record("BAR.ZIP", "Another one") + record("FOO.ZIP", "A fine tool") +
                                 record("", "with a second line"));
}

}  // namespace
