// descript.ion and comment.lst: the in-memory file, and the area functions
// that open, look up, append, remove, rename and write it back.
#include <sys/xattr.h>

#include <filesystem>

#include "filebase/descript.h"
#include "listing_fixture.h"
#include "platform/fs.h"

using namespace pellox;
using pellox::test::ListingFixture;

namespace {

// Parses raw into a fresh DescriptionFile. comment_list picks the comment.lst rules (";" comments)
// over the descript.ion rules.
DescriptionFile parsed(const std::string& raw, bool comment_list = false) {
  DescriptionFile f;
  f.parse(raw, comment_list);
  return f;
}

TEST(DescriptionFile, LookUpTable) {
  using namespace std::string_literals;
  struct Case {
    std::string raw;
    const char* name;
    const char* expected;  // nullptr: not found
  } cases[] = {
      {"foo.zip A tool\r\n", "FOO.ZIP", "A tool"},
      {"FOO.ZIP   A tool with trailing blanks   \r\n", "foo.zip", "A tool with trailing blanks"},
      {"  foo.zip A tool\n", "FOO.ZIP", "A tool"},                      // leading blanks, bare LF
      {"\"foo.zip\" Quoted short name\r\n", "FOO.ZIP", "Quoted short name"},
      {"\"My long name.zip\" A long name\r\nlong.zip Other\r\n", "MY", nullptr},  // never split inside quotes
      {"\"My long name.zip\" A long name\r\nlong.zip Other\r\n", "LONG.ZIP", "Other"},
      {"foo.zip\r\nfoo.zip Second line\r\n", "FOO.ZIP", "Second line"},  // a bare name describes nothing
      {"foo.zip    \r\n", "FOO.ZIP", nullptr},
      {"foo.zip First\r\nfoo.zip Second\r\n", "FOO.ZIP", "First"},
      {"*.gif A picture\r\nlogo.gif The logo\r\n", "LOGO.GIF", "A picture"},  // first matching line wins
      {"logo.gif The logo\r\n*.gif A picture\r\n", "LOGO.GIF", "The logo"},
      {"foo.zip Ends at the Ctrl-Z\r\n\x1a", "FOO.ZIP", "Ends at the Ctrl-Z"},
      {"foo.zip A\x1a stray Ctrl-Z\r\nbar.zip B\r\n", "BAR.ZIP", "B"},  // not at the end: a character
      {"foo.zip Text\0hidden\r\n"s, "FOO.ZIP", "Text"},                  // a NUL ends the line's text
      {"foo.zip no line end", "FOO.ZIP", "no line end"},
  };
  // Names are looked up in upper case against lines in any case, so matching ignores case.
  for (const Case& c : cases) {
    auto found = parsed(c.raw).find(c.name, true, "descript.ion");
    if (c.expected) {
      ASSERT_TRUE(found) << c.raw;
      EXPECT_EQ(*found, c.expected) << c.raw;
    } else {
      EXPECT_FALSE(found) << c.raw;
    }
  }
}

// The line limit at N and N + 1: a line of 254 characters is whole; one of
// 255 is cut to 254 for look-ups and counted; the file itself keeps both.
TEST(DescriptionFile, LineLimitAtItsLengthAndOneMore) {
  // Lengths from one below the limit to two above it are tried, so both sides of the cut are
  // covered.
  for (size_t length : {DESCR_LINE_LIMIT - 1, DESCR_LINE_LIMIT, DESCR_LINE_LIMIT + 1, DESCR_LINE_LIMIT + 2}) {
    SCOPED_TRACE(length);
    // "big.zip " takes 8 characters, so the whole line is exactly length characters long.
    const std::string line = "big.zip " + std::string(length - 8, 'x');
    DescriptionFile f = parsed(line + "\r\nfoo.zip Short\r\n");
    const bool cut = length > DESCR_LINE_LIMIT;
    EXPECT_EQ(f.cut_lines(), cut ? 1u : 0u);
    // The text found is the line cut to DESCR_LINE_LIMIT, minus the 8 characters of name and
    // blank. So length DESCR_LINE_LIMIT + 2 gives DESCR_LINE_LIMIT - 8 x's.
    EXPECT_EQ(f.find("BIG.ZIP", true, ""), std::string(std::min(length, DESCR_LINE_LIMIT) - 8, 'x'));
    EXPECT_EQ(f.find("FOO.ZIP", true, ""), "Short");
    // Cutting applies to look-ups only; bytes() gives back the file exactly as parsed.
    EXPECT_EQ(f.bytes(), line + "\r\nfoo.zip Short\r\n");
  }
}

TEST(DescriptionFile, LongLinesAreCutForLookUpsOnly) {
  // The line is 308 characters, well over DESCR_LINE_LIMIT.
  std::string long_line = "big.zip " + std::string(300, 'x') + "\r\n";
  DescriptionFile f = parsed(long_line + "foo.zip Short\r\n");
  EXPECT_EQ(f.cut_lines(), 1u);
  const auto big = f.find("BIG.ZIP", true, "");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), DESCR_LINE_LIMIT - 8);
  // Removing another line rewrites the file, and the long line still comes through uncut.
  f.remove("FOO.ZIP");
  EXPECT_EQ(f.bytes(), long_line);  // the long line is copied whole
}

// Lines starting with ";" and empty lines are skipped, and "; " after the text ends it. A pattern
// whose only text is a comment describes nothing.
TEST(DescriptionFile, CommentListCommentsAndPatterns) {
  DescriptionFile f = parsed("; descriptions for all areas\r\n\r\n*.GIF A picture ; by the sysop\r\n"
                             "readme.* ;only a comment\r\n",
                             true);
  EXPECT_EQ(f.find("LOGO.GIF", true, "comment.lst"), "A picture");
  // readme.* has only a comment, so README.TXT is not found at all.
  EXPECT_FALSE(f.find("README.TXT", true, "comment.lst"));
  EXPECT_FALSE(f.find("LOGO.PCX", true, "comment.lst"));
}

TEST(DescriptionFile, RemoveAndRenameKeepOtherLinesByteForByte) {
  // One line is longer than 120 characters and one ends in a bare LF; both must come through a
  // rewrite unchanged.
  const std::string others =
      "Other.zip Mixed Case description that is longer than one hundred and twenty characters, so a rewrite "
      "that cuts would show it here\r\n"
      "\"Long name.txt\" quoted\n";
  DescriptionFile f = parsed("foo.arj First\r\n" + others + "FOO.ARJ Second\r\n");
  // Removing a name with no line returns 0 and leaves the file as it is.
  EXPECT_EQ(f.remove("bar.zip"), 0u);
  // The copy lets rename and remove each be checked on the same start.
  DescriptionFile renamed = f;
  // Rename writes the new name in lower case into the first matching line and drops any later line
  // for the old name.
  EXPECT_TRUE(renamed.rename("FOO.ARJ", "FOO.ZIP"));
  EXPECT_EQ(renamed.bytes(), "foo.zip First\r\n" + others);  // first line renamed, second dropped
  // remove returns how many lines it dropped, here both FOO.ARJ lines.
  EXPECT_EQ(f.remove("foo.arj"), 2u);
  EXPECT_EQ(f.bytes(), others);
  // With no line for the old name left, rename reports false.
  EXPECT_FALSE(f.rename("FOO.ARJ", "FOO.ZIP"));
}

// The unterminated last line gets a CRLF before the new line. A name already present, in any case,
// is refused.
TEST(DescriptionFile, AppendEndsTheLastLineAndStaysBeforeTheCtrlZ) {
  DescriptionFile f = parsed("foo.zip Old");
  EXPECT_TRUE(f.append("BAR.ZIP", "New"));
  EXPECT_FALSE(f.append("bar.zip", "Again"));
  EXPECT_EQ(f.bytes(), "foo.zip Old\r\nbar.zip New\r\n");

  // The new line goes before the closing Ctrl-Z, and a second parse still finds it.
  DescriptionFile z = parsed("foo.zip Old\x1a");
  z.append("BAR.ZIP", "New");
  EXPECT_EQ(z.bytes(), "foo.zip Old\r\nbar.zip New\r\n\x1a");
  EXPECT_EQ(parsed(z.bytes()).find("BAR.ZIP", false, ""), "New");
}

// A leading "[NN] " counter is dropped and only the first line is kept, trimmed and cut to
// DESCR_WRITE_LIMIT.
TEST(DescriptionFile, LineTextDropsCounterAndCuts) {
  mutable_cfg() = Config{};
  EXPECT_EQ(descript_line_text("[05] Nice tool\nsecond line"), "Nice tool");
  EXPECT_EQ(descript_line_text("  Plain  "), "Plain");
  EXPECT_EQ(descript_line_text(std::string(200, 'a')).size(), DESCR_WRITE_LIMIT);
  // The missing text matches only as the whole text, whatever its case and outer blanks.
  EXPECT_TRUE(is_missing_description(" no description AVAILABLE "));
  EXPECT_FALSE(is_missing_description("Tool - No description available"));
  // With an empty missing text, nothing counts as missing, not even an empty text.
  mutable_cfg().maint.missing_descr = "";
  EXPECT_FALSE(is_missing_description(""));
}

// ---- the area functions ----------------------------------------------------------------------

class Descript : public ListingFixture {
 protected:
  // Each test starts without a comment list and with zeroed read and write counters.
  void SetUp() override {
    ListingFixture::SetUp();
    mutable_cfg().lists.comment_lst.clear();
    work.descriptions.stats = DescriptionStats{};
  }
  void TearDown() override {
    // Closing writes back any changes, so every test ends with descript.ion on disk.
    close_area_descriptions(work.descriptions);
    ListingFixture::TearDown();
  }
  std::string ion() const { return test::read_file(dir / "descript.ion"); }
  // True only when the platform reports the file's attributes and the hidden bit is set.
  static bool hidden(const std::string& path) {
    uint8_t a = 0;
    return platform::get_attrib(path, a) && (a & platform::ATTR_HIDDEN);
  }
  // Reads up to 15 bytes of user.DOSATTRIB and returns an empty string where the attribute is
  // missing or not supported.
  static std::string xattr(const std::string& path) {
    char buf[16] = {};
    ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

// With UPDATE4DOS_NEW and no descript.ion, opening creates the file and fills it from the area
// walk.
TEST_F(Descript, CreatedHiddenAndFilledAtTheEndOfTheArea) {
  mutable_cfg().maint.update_4dos_descr = UPDATE4DOS_NEW;
  test::Messages m;
  ASSERT_EQ(open_descriptions(WALK_MAINTENANCE), 0);
  EXPECT_TRUE(m.contains("Created \"descript.ion\" for area no.3."));
  EXPECT_TRUE(work.descriptions.open);
  EXPECT_TRUE(work.descriptions.fill);
  append_description(work.descriptions, "FOO.ZIP", "[12] A tool\nwith two lines");
  append_description(work.descriptions, "BAR.ZIP", "No description available");  // the missing text is never written
  append_description(work.descriptions, "foo.zip", "Again");
  close_area_descriptions(work.descriptions);
  // Only the first line of FOO.ZIP's text is written, without its counter. The missing text and
  // the duplicate name are left out.
  EXPECT_EQ(ion(), "foo.zip A tool\r\n");
  EXPECT_TRUE(hidden(dir / "descript.ion"));
  std::string attr = xattr(dir / "descript.ion");
  if (!attr.empty()) {  // where the file system keeps extended attributes
    EXPECT_EQ(attr, "0x02");
  }
  // The three appends lead to a single write at close.
  EXPECT_EQ(work.descriptions.stats.writes, 1u);
}

TEST_F(Descript, WhenDescriptIonIsUsed) {
  struct Case {
    const char* what;
    bool exists, cdrom, listing_elsewhere, read_only_dir;
    uint16_t update;
    bool open, fill, created;
  } cases[] = {
      {"existing, ALL", true, false, false, false, UPDATE4DOS_ALL, true, true, false},
      {"existing, NEW", true, false, false, false, UPDATE4DOS_NEW, true, false, false},
      {"existing, CD-ROM, ALL", true, true, false, false, UPDATE4DOS_ALL, true, false, false},
      {"existing, listing elsewhere", true, false, true, false, UPDATE4DOS_ALL, true, false, false},
      {"missing, NEW", false, false, false, false, UPDATE4DOS_NEW, true, true, true},
      {"missing, CD-ROM", false, true, false, false, UPDATE4DOS_NEW, false, false, false},
      {"missing, listing elsewhere", false, false, true, false, UPDATE4DOS_ALL, false, false, false},
      {"missing, read-only area", false, false, false, true, UPDATE4DOS_NEW, false, false, false},
  };
  // The first four rows have a descript.ion and show when it is filled; the last four have none
  // and show when one is created.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without a descript.ion.
    std::filesystem::remove(dir / "descript.ion");
    if (c.exists) test::write_file(dir / "descript.ion", "foo.zip From the file\r\n");
    ctx.area.cdrom = c.cdrom ? 1 : 0;
    ctx.area.listing = c.listing_elsewhere ? "/elsewhere/files.bbs" : dir / "files.bbs";
    mutable_cfg().maint.update_4dos_descr = c.update;
    mutable_cfg().maint.use_4dos_descr = true;
    // Taking away the owner's write bit makes the area directory read-only for this row.
    if (c.read_only_dir) std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_write,
                                                       std::filesystem::perm_options::remove);
    if (c.read_only_dir && access(dir.path().c_str(), W_OK) == 0) continue;  // running as root
    EXPECT_EQ(open_descriptions(WALK_MAINTENANCE), 0);  // never skips the area
    EXPECT_EQ(work.descriptions.open, c.open);
    EXPECT_EQ(work.descriptions.fill, c.fill);
    std::string text;
    EXPECT_EQ(find_description(work.descriptions, work.table, DescrSource::DescriptIon, "FOO.ZIP", text), c.exists);
    append_description(work.descriptions, "NEW.ZIP", "Added");
    close_area_descriptions(work.descriptions);
    // Write access is given back so the next row and the cleanup can change the directory.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    bool written = test::read_file(dir / "descript.ion").find("new.zip Added") != std::string::npos;
    // Written only where it may be: never on a CD-ROM area.
    EXPECT_EQ(written, c.open && !c.cdrom) << ion();
    // Creation is only checked for rows that started without a file.
    EXPECT_EQ(c.created, c.exists ? false : std::filesystem::exists(dir / "descript.ion"));
  }
}

// A file-list walk and a config with 4DOS descriptions off both leave descript.ion unopened and
// unread.
TEST_F(Descript, FileListPassAndAllOffLeaveItAlone) {
  test::write_file(dir / "descript.ion", "foo.zip X\r\n");
  mutable_cfg().maint.use_4dos_descr = true;
  open_descriptions(WALK_LIST);
  EXPECT_FALSE(work.descriptions.open);
  mutable_cfg().maint.use_4dos_descr = false;
  open_descriptions(WALK_MAINTENANCE);
  EXPECT_FALSE(work.descriptions.open);
  EXPECT_EQ(work.descriptions.stats.reads, 0u);
}

// Without a descript.ion and without an update mode, opening only logs that none is there. Remove
// and rename then have no file to act on.
TEST_F(Descript, MissingWithUpdateNoIsReported) {
  mutable_cfg().maint.remove_4dos_descr = true;
  test::Messages m;
  open_descriptions(WALK_MAINTENANCE);
  EXPECT_TRUE(m.contains("No \"descript.ion\" found in area no.3."));
  remove_description(work.descriptions, "FOO.ZIP");                 // nothing in use: nothing happens
  rename_description(work.descriptions, "FOO.ARJ", "FOO.ZIP", "x");
  EXPECT_FALSE(std::filesystem::exists(dir / "descript.ion"));
}

// A description found in descript.ion is logged and marks the table changed. One found in
// comment.lst goes into descript.ion on close.
TEST_F(Descript, FindLogsAndPassesTheDescriptionOn) {
  test::write_file(dir / "descript.ion", "foo.zip Found here\r\n");
  test::write_file(dir / "comment.lst", "*.GIF A picture\r\n");
  mutable_cfg().lists.comment_lst = dir / "comment.lst";
  mutable_cfg().maint.use_4dos_descr = true;
  mutable_cfg().maint.update_4dos_descr = UPDATE4DOS_NEW;
  test::Messages m;
  open_descriptions(WALK_MAINTENANCE);
  std::string text;
  EXPECT_TRUE(find_description(work.descriptions, work.table, DescrSource::DescriptIon, "FOO.ZIP", text));
  EXPECT_EQ(text, "Found here");
  EXPECT_TRUE(m.contains("Description (\"descript.ion\") added to \"foo.zip\": Found here"));
  // Finding a description changes the listing, so the table must be written back.
  EXPECT_TRUE(work.table.changed);
  text.clear();
  EXPECT_FALSE(find_description(work.descriptions, work.table, DescrSource::DescriptIon, "LOGO.GIF", text));
  EXPECT_TRUE(find_description(work.descriptions, work.table, DescrSource::CommentList, "LOGO.GIF", text));
  EXPECT_EQ(text, "A picture");
  close_area_descriptions(work.descriptions);
  EXPECT_EQ(ion(), "foo.zip Found here\r\nlogo.gif A picture\r\n");  // the comment went on to descript.ion
}

// Removal drops both lines for the name, in any case, in one write at close. Renames after the
// close each read and write the file at once.
TEST_F(Descript, RemoveAndRenameAreWrittenOnce) {
  const std::string keep = "Keep.zip Keep this Mixed Case text\r\n";
  test::write_file(dir / "descript.ion", "old.arj Old archive\r\n" + keep + "gone.zip Killed\r\nGONE.ZIP twice\r\n");
  mutable_cfg().maint.update_4dos_descr = UPDATE4DOS_NEW;
  mutable_cfg().maint.remove_4dos_descr = true;
  open_descriptions(WALK_MAINTENANCE);
  // Both gone.zip and GONE.ZIP lines go, while the Mixed Case line stays byte for byte.
  remove_description(work.descriptions, "GONE.ZIP");
  close_area_descriptions(work.descriptions);
  EXPECT_EQ(ion(), "old.arj Old archive\r\n" + keep);
  EXPECT_EQ(work.descriptions.stats.writes, 1u);
  // A repack after the area was closed reads, renames and writes at once.
  rename_description(work.descriptions, "OLD.ARJ", "OLD.ZIP", "Old archive");
  EXPECT_EQ(ion(), "old.zip Old archive\r\n" + keep);
  // No line for the old name: the description is added under the new one.
  rename_description(work.descriptions, "NEW.ARJ", "NEW.ZIP", "[03] Fresh upload");
  EXPECT_EQ(ion(), "old.zip Old archive\r\n" + keep + "new.zip Fresh upload\r\n");
  // The missing text is never written, even through a rename.
  rename_description(work.descriptions, "NONE.ARJ", "NONE.ZIP", "No description available");
  EXPECT_EQ(ion().find("none.zip"), std::string::npos);
  EXPECT_EQ(work.descriptions.stats.reads, 4u);  // the area, then each rename after it
}

// Another program changes descript.ion while the area is open. Closing must keep that program's
// line and add its own after it.
TEST_F(Descript, AnotherWritersLinesSurviveTheRewrite) {
  test::write_file(dir / "descript.ion", "foo.zip Foo\r\n");
  mutable_cfg().maint.update_4dos_descr = UPDATE4DOS_ALL;
  open_descriptions(WALK_MAINTENANCE);
  append_description(work.descriptions, "BAR.ZIP", "Bar");
  // Another program adds a line while the area is worked on.
  test::write_file(dir / "descript.ion", "foo.zip Foo\r\nother.zip From the board, added meanwhile\r\n");
  // The modification time is moved 5 seconds ahead, so the change shows even where timestamps are
  // coarse.
  std::filesystem::last_write_time(dir / "descript.ion",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  close_area_descriptions(work.descriptions);
  EXPECT_EQ(ion(), "foo.zip Foo\r\nother.zip From the board, added meanwhile\r\nbar.zip Bar\r\n");
}

TEST_F(Descript, ThousandLookUpsReadTheFileOnce) {
  std::string content;
  // 1000 lines, each with its own name and text.
  for (int i = 0; i < 1000; ++i) content += "file" + std::to_string(i) + ".zip Description " + std::to_string(i) + "\r\n";
  test::write_file(dir / "descript.ion", content);
  mutable_cfg().maint.use_4dos_descr = true;
  open_descriptions(WALK_MAINTENANCE);
  // The names are looked up from last to first, so no look-up can depend on reading in file order.
  for (int i = 999; i >= 0; --i) {
    std::string text;
    ASSERT_TRUE(find_description(work.descriptions, work.table, DescrSource::DescriptIon, "FILE" + std::to_string(i) + ".ZIP", text));
    ASSERT_EQ(text, "Description " + std::to_string(i));
  }
  close_area_descriptions(work.descriptions);
  // One read at open serves all 1000 look-ups, and nothing was changed, so nothing is written.
  EXPECT_EQ(work.descriptions.stats.reads, 1u);
  EXPECT_EQ(work.descriptions.stats.writes, 0u);
}

}  // namespace
