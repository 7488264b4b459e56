// Reading the announced files list and looking files up in it.
#include <gtest/gtest.h>

#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "platform/file.h"
#include "test_util.h"

using namespace pellox;
using test::write_file;

namespace {

struct LineCase {
  const char* line;
  const char* name;  // expected fixed-width name
  uint16_t flags;
};

class ListLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListLine, ParsesTolerantly) {
  const LineCase& c = GetParam();
  auto rec = parse_oldfiles_line(c.line);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->name, c.name);
  EXPECT_EQ(rec->flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListLine,
    ::testing::Values(
        // A name with a dot is a plain file name: announced and repacked, letters ignored.
        LineCase{"FOO.ZIP AR 3", "FOO      ZIP", OLD_ANNOUNCED | OLD_REPACKED},
        LineCase{"  foo.zip   ", "FOO      ZIP", OLD_ANNOUNCED | OLD_REPACKED},
        // The list's own form: letters from column 12 on.
        LineCase{"FOO      ZIP  3", "FOO      ZIP", OLD_ANNOUNCED | OLD_REPACKED},
        LineCase{"FOO      ZIP A 3", "FOO      ZIP", OLD_REPACKED},
        LineCase{"FOO      ZIP AR 3", "FOO      ZIP", 0},
        LineCase{"FOO      ZIP ARW 3", "FOO      ZIP", OLD_DESCRIBED},
        LineCase{"foo      zip w 12", "FOO      ZIP", OLD_ANNOUNCED | OLD_REPACKED | OLD_DESCRIBED},
        // Letters inside the name columns do not count.
        LineCase{"AWARD    ARJ  4", "AWARD    ARJ", OLD_ANNOUNCED | OLD_REPACKED},
        // A short line is filled with blanks.
        LineCase{"README", "README      ", OLD_ANNOUNCED | OLD_REPACKED}),
    [](const auto& info) { return pellox::test::case_name(info.param.line, info.index); });

TEST(ListLine, EmptyLinesAreSkipped) {
  EXPECT_FALSE(parse_oldfiles_line(""));
  EXPECT_FALSE(parse_oldfiles_line(" \t "));
}

TEST(Letters, RoundTripThroughTheListForm) {
  for (uint16_t flags = 0; flags < 8; ++flags) {
    std::string line = "FOO      ZIP " + announce_letters(flags) + " 3";
    EXPECT_EQ(flags_from_letters(line), flags) << line;
  }
  EXPECT_EQ(announce_letters(0), "AR");
  EXPECT_EQ(announce_letters(OLD_REPACKED | OLD_ANNOUNCED), "");
  EXPECT_EQ(announce_letters(OLD_DESCRIBED), "ARW");
}

TEST(Patterns, MatchTheDottedFixedName) {
  EXPECT_EQ(dotted_name("FOO      ZIP"), "FOO     .ZIP");
  EXPECT_TRUE(matches_pattern_list("*.gif", "PIC      GIF", "ANNOUNCENEVER"));
  EXPECT_TRUE(matches_pattern_list("*.zip , *.GIF", "PIC      GIF", "ANNOUNCENEVER"));
  EXPECT_FALSE(matches_pattern_list("*.zip,*.arj", "PIC      GIF", "ANNOUNCENEVER"));
  EXPECT_FALSE(matches_pattern_list("", "PIC      GIF", "ANNOUNCENEVER"));
}

// Lines of at most a limit: longer ones are cut and the rest skipped, up to
// the next line end; the last line may lack one.
TEST(LimitedLines, CutAtTheLimitAndSkipTheRest) {
  test::TempDir dir;
  const struct {
    std::string text;
    std::vector<std::pair<std::string, bool>> lines;  // line and whether it was cut
  } cases[] = {
      {"abcd\r\nabcde\r\nabcdef\r\n\r\nxy", {{"abcd", false}, {"abcd", true}, {"abcd", true}, {"", false}, {"xy", false}}},
      {std::string(10000, 'z') + "\nnext\n", {{"zzzz", true}, {"next", false}}},
      {"ab\rcd\x1A\r\n", {{"ab\rc", true}}},
  };
  for (const auto& c : cases) {
    write_file(dir / "t.txt", c.text);
    platform::File f;
    ASSERT_TRUE(f.open(dir / "t.txt", platform::Access::Read, platform::Share::None, true));
    std::vector<std::pair<std::string, bool>> got;
    std::string line;
    bool cut = false;
    while (read_limited_line(f, line, 4, cut)) got.emplace_back(line, cut);
    EXPECT_EQ(got, c.lines) << c.text.substr(0, 20);
  }
}

class OldFilesList : public ::testing::Test {
 protected:
  std::string list() const { return dir / "pellox.old"; }
  test::TempDir dir;
  AnnouncedFiles files;
};

TEST_F(OldFilesList, MissingListLoadsNothingSilently) {
  test::Messages messages;
  EXPECT_FALSE(load_oldfiles(files, list(), "", false).failed());
  EXPECT_EQ(files.table.size(), 0u);
  EXPECT_TRUE(messages.lines.empty());
  EXPECT_EQ(files.table.find("FOO.ZIP", 0), 0);
}

TEST_F(OldFilesList, LoadsSortsAndReportsOverlongLines) {
  write_file(list(), "ZETA     ZIP  1\r\n"
                     "FOO.ZIP AR 3\r\n"
                     "\r\n" +
                         std::string("BETA     ARJ AR 2") + std::string(300, ' ') + "W\r\n" +
                     "ALPHA    LZH A 1\r\n");
  test::Messages messages;
  EXPECT_FALSE(load_oldfiles(files, list(), "", true).failed());
  EXPECT_EQ(files.table.size(), 4u);
  EXPECT_TRUE(messages.contains("pellox.old\": Line too long - truncated!"));
  EXPECT_TRUE(messages.contains("4 files read from announced files list."));

  // Sorted for bisection; the "W" beyond column 254 was cut off with the rest of the line.
  EXPECT_EQ(files.table.find("alpha.lzh", 0), OLD_REPACKED);
  EXPECT_EQ(files.table.find("BETA.ARJ", 0), 0);
  EXPECT_EQ(files.table.find("foo.zip", 0), OLD_ANNOUNCED | OLD_REPACKED);
  EXPECT_EQ(files.table.find("ZETA.ZIP", 0), OLD_ANNOUNCED | OLD_REPACKED);
}

TEST_F(OldFilesList, NormalModeComparesTheBaseNameStrictModeTheWholeName) {
  write_file(list(), "FOO      ARJ  3\r\n");
  ASSERT_FALSE(load_oldfiles(files, list(), "", false).failed());
  EXPECT_EQ(files.table.find("FOO.ZIP", 0), OLD_ANNOUNCED | OLD_REPACKED);
  EXPECT_EQ(files.table.find("FOOBAR.ZIP", 0), 0);

  ASSERT_FALSE(load_oldfiles(files, list(), "", true).failed());
  EXPECT_EQ(files.table.find("FOO.ZIP", 0), 0);
  EXPECT_EQ(files.table.find("FOO.ARJ", 0), OLD_ANNOUNCED | OLD_REPACKED);
}

TEST_F(OldFilesList, AnnounceAlwaysDropsMatchingLines) {
  write_file(list(), "PIC      GIF  3\r\nTOOL     ZIP  3\r\nNEWS.TXT\r\n");
  ASSERT_FALSE(load_oldfiles(files, list(), "*.gif, news*", false).failed());
  EXPECT_EQ(files.table.size(), 1u);
  EXPECT_EQ(files.table.find("PIC.GIF", 0), 0);
  EXPECT_EQ(files.table.find("NEWS.TXT", 0), 0);
  EXPECT_NE(files.table.find("TOOL.ZIP", 0), 0);
  // They stay in the list all the same.
  ASSERT_FALSE(write_oldfiles_list(files.table, list()).failed());
  EXPECT_EQ(test::read_file(list()), "PIC      GIF  3\r\nTOOL     ZIP  3\r\n");
}

// The run ends with class 2 and the list's name and errno.
TEST_F(OldFilesList, ListThatCannotBeOpenedIsAFault) {
  write_file(list(), "FOO      ZIP  3\r\n");
  platform::File holder;  // another node writing the list
  ASSERT_TRUE(holder.open(list(), platform::Access::ReadWrite, platform::Share::Exclusive, true));
  FileFault fault = load_oldfiles(files, list(), "", false);
  ASSERT_TRUE(fault.failed());
  EXPECT_STREQ(fault.fmt, "Can't open \"%s\"! Error no.%i: %s");
  EXPECT_EQ(fault.path, list());
  EXPECT_NE(fault.err, 0);
  EXPECT_EQ(fault.cls, EXIT_ERROR);
}

TEST(OldFilesTable, FindOrsFlagsAndAddKeepsOrder) {
  OldFilesTable table;
  table.reset(false);
  table.append("DELTA    ZIP", OLD_ANNOUNCED);
  table.append("ALPHA    ZIP", OLD_ANNOUNCED | OLD_REPACKED);
  table.sort();

  EXPECT_EQ(table.find("GAMMA.ZIP", OLD_DESCRIBED), 0);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.find("DELTA.ARJ", OLD_DESCRIBED), OLD_ANNOUNCED | OLD_DESCRIBED);
  EXPECT_EQ(table.find("delta.lzh", 0), OLD_ANNOUNCED | OLD_DESCRIBED);

  // Added records are found by bisection, whatever order they come in.
  EXPECT_EQ(table.add("charlie.zip", 0x0104), 3u);
  EXPECT_EQ(table.add("BRAVO.ZIP", OLD_DESCRIBED), 4u);
  EXPECT_EQ(table.add("AARDVARK.ZIP", OLD_REPACKED), 5u);
  EXPECT_EQ(table.add("ECHO.ZIP", OLD_ANNOUNCED), 6u);
  EXPECT_EQ(table.find("AARDVARK.ARJ", 0), OLD_REPACKED);
  EXPECT_EQ(table.find("ALPHA.ZIP", 0), OLD_ANNOUNCED | OLD_REPACKED);
  EXPECT_EQ(table.find("BRAVO.ZIP", 0), OLD_DESCRIBED);
  // Only the low 8 bits of the flags are stored.
  EXPECT_EQ(table.find("CHARLIE.ZIP", 0), OLD_DESCRIBED);
  EXPECT_EQ(table.find("ECHO.ZIP", 0), OLD_ANNOUNCED);
}

}  // namespace
