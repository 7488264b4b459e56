// Line classification, continuation joining and the file line of the listing reader.
#include <functional>

#include "base/text.h"
#include "filebase/listing_reader.h"
#include "listing_fixture.h"

using namespace pellox;
using pellox::test::ListingFixture;

namespace {

// One expected entry: an empty name is a comment entry.
struct Want {
  // Upper-cased file name the parser should produce.
  std::string name;
  // Expected description after any continuation lines are joined into it.
  std::string descr;
};

// The label names the test; setup changes the maintenance settings before any line is fed; each
// line is fed in order; want lists the entries in table order.
struct ParseCase {
  const char* label;
  std::function<void(MaintenanceSettings&)> setup;
  std::vector<std::string> lines;
  std::vector<Want> want;
};

// Leaves the settings the fixture reset in SetUp.
void defaults(MaintenanceSettings&) {}

// Under the default settings, ten leading blanks make a comment line.
const std::string blanks10(10, ' ');
// Thirty-one leading blanks make a continuation line, even under the default settings.
const std::string blanks31(31, ' ');

std::vector<ParseCase> parse_cases() {
  // By default a joined continuation is added after a blank; WRAP_FULL and WRAP_NONE join it with
  // a line feed instead.
  return {
      {"ContinuationJoinedWithBlankUnderSmart", defaults,
       {"FOO.ZIP [12] Nice tool", "  + more text"},
       {{"FOO.ZIP", "[12] Nice tool more text"}}},
      {"ContinuationJoinedWithLineFeedOtherwise", [](MaintenanceSettings& m) { m.autowrap = WRAP_FULL; },
       {"FOO.ZIP [12] Nice tool", "  + more text"},
       {{"FOO.ZIP", "[12] Nice tool\nmore text"}}},
      {"GreaterThanMarksContinuation", [](MaintenanceSettings& m) { m.autowrap = WRAP_NONE; },
       {"FOO.ZIP Tool", "> second", "+third"},
       {{"FOO.ZIP", "Tool\nsecond\nthird"}}},
      {"TenBlanksAreCommentWithBlanksAsComment", defaults,
       {"FOO.ZIP Tool", blanks10 + "indented"},
       {{"FOO.ZIP", "Tool"}, {"", blanks10 + "indented"}}},
      {"ThirtyOneBlanksAreContinuationWithBlanksAsComment", defaults,
       {"FOO.ZIP Tool", blanks31 + "indented"},
       {{"FOO.ZIP", "Tool indented"}}},
      {"BlanksAreContinuationWithoutBlanksAsComment",
       [](MaintenanceSettings& m) { m.blanks_as_comment = false; },
       {"FOO.ZIP Tool", blanks10 + "indented"},
       {{"FOO.ZIP", "Tool indented"}}},
      {"BlanksAreCommentUnderOtherLongDescrMark",
       [](MaintenanceSettings& m) {
         // With blanks_as_comment off, the first case shows blanked lines are continuations.
         m.blanks_as_comment = false;
         // A long_descr_mark other than the default makes them comments again.
         m.long_descr_mark = '|';
       },
       {"FOO.ZIP Tool", blanks10 + "indented"},
       {{"FOO.ZIP", "Tool"}, {"", blanks10 + "indented"}}},
      {"ThirteenCharacterWordIsComment", defaults,
       {"ABCDEFGHI.ZIP Tool", "ABCDEFGH.ZIP Tool"},
       {{"", "ABCDEFGHI.ZIP Tool"}, {"ABCDEFGH.ZIP", "Tool"}}},
      {"DashStartsComment", defaults,
       {"-FOO.ZIP Tool", "--------"},
       {{"", "-FOO.ZIP Tool"}, {"", "--------"}}},
      {"UmlautStartsFileAndLowerCaseIsUpperCased", defaults,
       {"\x8e" "RGER.ZIP Tool", "foo.zip Tool"},
       {{"\x8e" "RGER.ZIP", "Tool"}, {"FOO.ZIP", "Tool"}}},
      {"HeaderLinesAreDropped", defaults,
       {" \bHeader", "\bHeader", "FOO.ZIP Tool"},
       {{"FOO.ZIP", "Tool"}}},
      {"EmptyLineBecomesBlankComment", defaults,
       {"FOO.ZIP Tool", "", "BAR.ZIP Tool"},
       {{"FOO.ZIP", "Tool"}, {"", " "}, {"BAR.ZIP", "Tool"}}},
      {"EmptyLineDroppedWithRemoveEmptyLines", [](MaintenanceSettings& m) { m.remove_empty_lines = true; },
       {"FOO.ZIP Tool", "", "BAR.ZIP Tool"},
       {{"FOO.ZIP", "Tool"}, {"BAR.ZIP", "Tool"}}},
      {"OnlyCommentsKeptInOrder", defaults,
       {"=== Utilities ===", "", "  see also area 4", "*"},
       {{"", "=== Utilities ==="}, {"", " "}, {"", "  see also area 4"}, {"", "*"}}},
      {"ContinuationBeforeFirstEntryIsComment", defaults,
       {"+ orphan", "FOO.ZIP Tool"},
       {{"", "+ orphan"}, {"FOO.ZIP", "Tool"}}},
      {"ContinuationAfterCommentJoinsIt", defaults,
       {"* Comment", "+ more"},
       {{"", "* Comment more"}}},
      {"WordOfNameCharactersIsFileLine", defaults,
       {"Utilities for DOS"},
       {{"UTILITIES", "for DOS"}}},
      {"NameWithSeparatorIsComment", defaults,
       {"A/../X.ZIP Tool", "A\\X.ZIP Tool", "C:X.ZIP Tool"},
       {{"", "A/../X.ZIP Tool"}, {"", "A\\X.ZIP Tool"}, {"", "C:X.ZIP Tool"}}},
      {"FileWithoutDescriptionKeepsEntry", defaults,
       {"FOO.ZIP", "BAR.ZIP   "},
       {{"FOO.ZIP", "No description available"}, {"BAR.ZIP", "No description available"}}},
      {"EmptyFileLineTakesContinuation", defaults,
       {"FOO.ZIP", " + text"},
       {{"FOO.ZIP", "text"}}},
      {"CounterWithoutTextGetsMissingDescription", defaults,
       {"FOO.ZIP [3]", "BAR.ZIP [4]x"},
       {{"FOO.ZIP", "[3] No description available"}, {"BAR.ZIP", "[4] x"}}},
      {"FitNormalisesCounter", [](MaintenanceSettings& m) { m.layout.dl_counter = DL_FIT; },
       {"FOO.ZIP [5] Tool", "BAR.ZIP Tool"},
       {{"FOO.ZIP", "[05] Tool"}, {"BAR.ZIP", "[00] Tool"}}},
      {"StripRemovesCounter", [](MaintenanceSettings& m) { m.layout.dl_counter = DL_STRIP; },
       {"FOO.ZIP [5]  Tool"},
       {{"FOO.ZIP", "Tool"}}},
      {"MissingDescrTextIsLookedUpAgain", defaults,
       {"FOO.ZIP no description AVAILABLE"},
       {{"FOO.ZIP", "No description available"}}},
  };
}

// Each case gets its own fixture, so the settings and the table start fresh.
class Classify : public ListingFixture, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(Classify, BuildsEntries) {
  const ParseCase& c = GetParam();
  // The settings are changed before the parser is made, so they are in force for every line.
  c.setup(mutable_cfg().maint);
  ListingParser parser(ctx, work, true);
  for (const std::string& line : c.lines) parser.feed(line);
  // Entries are checked only after finish has ended the feed.
  parser.finish();
  ASSERT_EQ(entries().size(), c.want.size());
  for (size_t i = 0; i < c.want.size(); ++i) {
    SCOPED_TRACE(i);
    const FileEntry& e = entries()[i];
    EXPECT_EQ(e.name, c.want[i].name);
    EXPECT_EQ(e.filedescr, c.want[i].descr);
    // A comment entry has no size and carries COMMENT_FLAGS.
    if (e.is_comment()) {
      EXPECT_EQ(e.size, MISSING_SIZE);
      EXPECT_EQ(e.flags, COMMENT_FLAGS);
    }
  }
  // One line is counted per entry built, so joined continuations, dropped header lines and dropped
  // empty lines add nothing.
  EXPECT_EQ(ctx.counters.lines, c.want.size());
}

INSTANTIATE_TEST_SUITE_P(Lines, Classify, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return pellox::test::case_name(info.param.label, info.index); });

using ListingRead = ListingFixture;

TEST_F(ListingRead, KeepDizKeepsLineBreaksOfImportedDescriptions) {
  // Without keep_diz, a continuation after a comment is joined with a blank: "* Comment more".
  mutable_cfg().maint.keep_diz = true;
  ListingParser parser(ctx, work, true);
  // A comment entry carries every flag bit, so KEEPDIZ keeps its line feeds.
  parser.feed("* Comment");
  parser.feed("+ more");
  parser.finish();
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].filedescr, "* Comment\nmore");
}

TEST_F(ListingRead, DiskLookupAndCounters) {
  // The listing names the files in upper case; the lower-case files on disk are still found.
  test::write_file(dir / "present.zip", std::string(1234, 'x'));
  test::write_file(dir / "second.arj", std::string(100, 'x'));
  ListingParser parser(ctx, work, true);
  for (const char* line : {"PRESENT.ZIP [7] Here", "MISSING.ZIP [2] Gone", "** Comment", "second.arj [1] Also"})
    parser.feed(line);
  parser.finish();
  ASSERT_EQ(entries().size(), 4u);
  EXPECT_EQ(entries()[0].size, 1234u);
  EXPECT_GT(entries()[0].time, 0);
  // tm_year counts from 1900, so above 100 means a date from 2000 on, as expected for a file just
  // written.
  EXPECT_GT(entries()[0].tm.tm_year, 100);
  EXPECT_EQ(entries()[1].size, MISSING_SIZE);
  EXPECT_TRUE(entries()[1].is_missing());
  EXPECT_EQ(entries()[3].size, 100u);
  const AreaCounters& c = ctx.counters;
  // 1234 + 100: only the files found on disk count toward size and count.
  EXPECT_EQ(c.size, 1334u);
  EXPECT_EQ(c.count, 2u);
  // Three entries carry a counter, the missing file among them; 7 + 2 + 1 gives 10 downloads.
  EXPECT_EQ(c.rated, 3u);
  EXPECT_EQ(c.downloads, 10u);
  EXPECT_EQ(c.lines, 4u);
}

TEST_F(ListingRead, DirectoryIsNoFile) {
  // A directory with the listed name is not taken as the file.
  std::filesystem::create_directory(dir / "sub.dir");
  ListingParser parser(ctx, work, true);
  parser.feed("SUB.DIR Not a file");
  parser.finish();
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_TRUE(entries()[0].is_missing());
  EXPECT_EQ(ctx.counters.count, 0u);
}

TEST_F(ListingRead, CdromProBoardSizeAndDate) {
  mutable_cfg().system.bbs_type = BOARD_PB;
  ctx.area.cdrom = 1;
  ListingParser parser(ctx, work, true);
  // On a ProBoard CD-ROM area, size and date are read from the line and the description is the
  // text after them.
  for (const char* line : {"FOO.ZIP 12345 24/12/93 Christmas tool", "BAR.ZIP 0 ?\?/?\?/?? Unknown",
                           "BAZ.ZIP 500 00/12/93 Bad date", "QUX.ZIP Just text"})
    parser.feed(line);
  parser.finish();
  ASSERT_EQ(entries().size(), 4u);
  const FileEntry& foo = entries()[0];
  EXPECT_EQ(foo.size, 12345u);
  EXPECT_EQ(foo.tm.tm_mday, 24);
  // tm_mon counts from 0, so 11 is December.
  EXPECT_EQ(foo.tm.tm_mon, 11);
  EXPECT_EQ(foo.tm.tm_year, 93);
  EXPECT_EQ(foo.tm.tm_sec, 1);
  EXPECT_EQ(foo.filedescr, "Christmas tool");
  EXPECT_EQ(entries()[1].filedescr, "Unknown");
  EXPECT_TRUE(entries()[1].is_missing());
  // A zero in the date voids the size: the file is looked up on disk instead.
  EXPECT_TRUE(entries()[2].is_missing());
  EXPECT_EQ(entries()[2].filedescr, "500 00/12/93 Bad date");
  EXPECT_EQ(entries()[3].filedescr, "Just text");
  // Only FOO.ZIP adds to size and count.
  EXPECT_EQ(ctx.counters.size, 12345u);
  EXPECT_EQ(ctx.counters.count, 1u);
  // The test expects the table to be marked changed after this read.
  EXPECT_TRUE(work.table.changed);
}

TEST_F(ListingRead, CdromAmericanDate) {
  mutable_cfg().system.bbs_type = BOARD_PB;
  // Date format 1 reads the date as month-day-year, with dashes and a four-digit year.
  mutable_cfg().system.bbs_date_format = 1;
  ctx.area.cdrom = 1;
  ListingParser parser(ctx, work, true);
  parser.feed("FOO.ZIP 10 12-24-1993 Tool");
  parser.finish();
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].tm.tm_mday, 24);
  EXPECT_EQ(entries()[0].tm.tm_mon, 11);
  // 1993 is stored as 93, like the two-digit year in the ProBoard case.
  EXPECT_EQ(entries()[0].tm.tm_year, 93);
}

// The table and its descriptions grow with the listing: past the old DOS
// limits of 1000 entries and 40 000 bytes of descriptions nothing is refused.
TEST_F(ListingRead, NoTableOrDescriptionLimit) {
  test::Messages messages;
  ListingParser parser(ctx, work, true);
  // 1001 comment entries plus 41 file entries give 1042 entries in all.
  for (int i = 0; i < 1001; ++i) parser.feed("* Comment line");
  // 41 descriptions of 999 characters make 40 959 bytes in all.
  for (int i = 0; i < 41; ++i) parser.feed(strfmt("F%05d.ZIP ", i) + std::string(999, 'd'));
  parser.finish();
  ASSERT_EQ(entries().size(), 1042u);
  EXPECT_EQ(entries().back().name, "F00040.ZIP");
  EXPECT_EQ(entries().back().filedescr.size(), 999u);
  EXPECT_FALSE(messages.contains("Array too large"));
  EXPECT_FALSE(messages.contains("Out of memory"));
}

TEST_F(ListingRead, LongContinuationStopsAt1023Characters) {
  ListingParser parser(ctx, work, true);
  // The joined text would be 1000 + 1 + 1000 characters, so it is cut to MAX_DESCR.
  parser.feed("FOO.ZIP " + std::string(1000, 'a'));
  parser.feed("+ " + std::string(1000, 'b'));
  // Once the description is full, a further continuation does not lengthen it.
  parser.feed("+ more");
  parser.finish();
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].filedescr.size(), MAX_DESCR);
}

}  // namespace
