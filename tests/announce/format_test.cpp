// File line layout, wrapping, dates and sorting of the formatter.
#include <gtest/gtest.h>

#include <ctime>

#include "test_util.h"
#include "announce/format.h"
#include "filebase/listing.h"
#include "model/filearea.h"

using namespace pellox;

namespace {

// Resets the settings that the formatter reads.
class FormatTest : public ::testing::Test {
 protected:
  // Each test starts from default settings with BOARD_SBBS and its listing defaults; tests that
  // need another board call board() again.
  void SetUp() override {
    mutable_cfg() = Config{};
    board(BOARD_SBBS);
  }
  // The settings are shared through cfg(), so a test's changes are dropped here and cannot reach
  // the next test.
  void TearDown() override {
    mutable_cfg() = Config{};
  }
  // Board type and its listing defaults in maint change together, because style() and
  // cfg().maint.layout both read what this leaves behind.
  static void board(uint16_t type) {
    mutable_cfg().system.bbs_type = type;
    apply_board_listing(mutable_cfg().maint, type);
  }
  // The own board's listing style from the settings as the test left them.
  static ListingStyle style() { return own_listing_style(cfg()); }
};

// tm is filled from time by local-time conversion, so with the default time 0 the date is the
// epoch in local time; tests that print a date overwrite tm with date().
FileEntry file(const char* name, uint32_t size, const char* descr, int64_t time = 0) {
  FileEntry e;
  e.name = name;
  e.size = size;
  e.filedescr = descr;
  e.time = time;
  localtime_r(reinterpret_cast<const time_t*>(&e.time), &e.tm);
  return e;
}

// A comment entry has no name; MISSING_SIZE together with COMMENT_FLAGS marks it, and its text
// sits in the description.
FileEntry comment(const char* text) {
  FileEntry e;
  e.size = MISSING_SIZE;
  e.flags = COMMENT_FLAGS;
  e.filedescr = text;
  return e;
}

// Noon with tm_isdst -1 lets mktime settle daylight saving and fill the weekday, which the "D"
// date pattern prints; the noon hour is also what the time column shows as "12:00".
std::tm date(int y, int m, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  mktime(&t);
  return t;
}

// Continuation indents in the expected strings are written as this many blanks.
std::string blanks(size_t n) { return std::string(n, ' '); }

// ---- format_file_line ---------------------------------------------------------

TEST_F(FormatTest, ColumnsNameCaseAndMark) {
  // The date set on this entry is only printed once COL_DATE is switched on below.
  FileEntry e = file("FOO.ZIP", 1234, "A tool");
  e.tm = date(1993, 11, 5);
  mutable_cfg().system.date_format = "d.m.Y";
  mutable_cfg().system.date_width = 11;
  ListLayout l = AnnounceSettings::message_layout();

  // The mark takes the place of the blank after the name column: "FOO.ZIP" padded to 12 plus one
  // separator is 13 characters either way.
  EXPECT_EQ(format_file_line(e, l, style(), ' '), "FOO.ZIP      A tool");
  EXPECT_EQ(format_file_line(e, l, style(), '*'), "FOO.ZIP     *A tool");

  // The size is right-aligned to end at character 21 ("FOO.ZIP" + 10 blanks + "1234"), and the
  // mark or blank follows at 22.
  l.columns = COL_SIZE;
  EXPECT_EQ(format_file_line(e, l, style(), ' '), "FOO.ZIP          1234 A tool");
  EXPECT_EQ(format_file_line(e, l, style(), '*'), "FOO.ZIP          1234*A tool");

  // The date column prints format_date's text ("05.11.1993 " with its trailing blank); the time
  // "%H:%M " shows the noon set by date().
  l.columns = COL_SIZE | COL_DATE | COL_TIME;
  mutable_cfg().system.time_format = "%H:%M ";
  mutable_cfg().system.time_width = 6;
  EXPECT_EQ(format_file_line(e, l, style(), ' '), "FOO.ZIP          1234 05.11.1993 12:00 A tool");

  // FORMAT_DOS pads the base name to 8 and puts the extension after a blank, then CASE_LOWERCASE
  // lowers both: "foo" + 5 blanks + " zip".
  l.columns = 0;
  l.name_format = FORMAT_DOS;
  l.name_case = CASE_LOWERCASE;
  EXPECT_EQ(format_file_line(e, l, style(), ' '), "foo      zip A tool");
}

// A missing size prints the missing-file text in the size column, padded to 9 so it also covers
// the mark: 13 + 9 = 22 characters, as for a present file.
TEST_F(FormatTest, MissingFileText) {
  FileEntry e = file("GONE.ZIP", MISSING_SIZE, "Was here");
  ListLayout l = FileListSettings::filelist_layout();
  l.columns = COL_SIZE;
  EXPECT_EQ(format_file_line(e, l, style(), '*'), "GONE.ZIP     <offline>Was here");
  mutable_cfg().filelist.missing_file = "gone";
  EXPECT_EQ(format_file_line(e, l, style(), '*'), "GONE.ZIP     gone     Was here");

  // A listing keeps the line as the reader expects it: name and description.
  ListLayout listing = MaintenanceSettings::listing_layout();
  // The maintenance listing ignores the size column and the mark, writing only name and
  // description.
  EXPECT_EQ(format_file_line(e, listing, style(), ' '), "GONE.ZIP     Was here");
}

// Under BOARD_PB a CD-ROM area gets size and a dd/mm/yy date even in the listing layout.
TEST_F(FormatTest, ProBoardCdromForm) {
  board(BOARD_PB);
  ListingStyle cdrom = style();
  cdrom.cdrom_area = true;
  ListLayout l = MaintenanceSettings::listing_layout();
  FileEntry e = file("CD.ZIP", 5000, "On disc");
  e.tm = date(1994, 2, 7);
  EXPECT_EQ(format_file_line(e, l, cdrom, ' '), "CD.ZIP           5000 07/02/94 On disc");
  FileEntry m = file("LOST.ZIP", MISSING_SIZE, "Not there");
  EXPECT_EQ(format_file_line(m, l, cdrom, ' '), "LOST.ZIP     0 ?\?/?\?/?? Not there");
  // Other boards write the plain form.
  board(BOARD_RA);
  cdrom = style();
  cdrom.cdrom_area = true;
  EXPECT_EQ(format_file_line(e, l, cdrom, ' '), "CD.ZIP       On disc");
}

// The description starts with a download counter "[7]" followed by two blanks.
TEST_F(FormatTest, CounterModes) {
  FileEntry e = file("FOO.ZIP", 1, "[7]  Tool");
  ListLayout l = AnnounceSettings::message_layout();
  // DL_STRIP drops the counter and the blanks after it.
  l.dl_counter = DL_STRIP;
  EXPECT_EQ(format_file_line(e, l, style(), ' '), "FOO.ZIP      Tool");
  // DL_FIT rewrites the counter to counter_len digits, zero-padded: 7 becomes "[007]" with one
  // blank after.
  l.dl_counter = DL_FIT;
  mutable_cfg().maint.counter_len = 3;
  EXPECT_EQ(format_file_line(e, l, style(), ' '), "FOO.ZIP      [007] Tool");
  // RBBS listings right-align the counter in four places.
  board(BOARD_RBBS);
  ListLayout listing = cfg().maint.layout;
  EXPECT_EQ(format_file_line(e, listing, style(), ' '), "FOO.ZIP      [   7] Tool");
}

// A comment line comes out as "\r" plus its text, without name or mark; wrap_description drops
// that "\r" and adds no indent.
TEST_F(FormatTest, CommentEntryIsMarked) {
  FileEntry c = comment("--- Utilities ---");
  EXPECT_EQ(format_file_line(c, AnnounceSettings::message_layout(), style(), '*'), "\r--- Utilities ---");
  EXPECT_EQ(wrap_description("\r--- Utilities ---", AnnounceSettings::message_layout(), style(), false),
            "--- Utilities ---");
}

// A 1023-character description must not push the line past FORMAT_LINE_MAX.
TEST_F(FormatTest, LongDescriptionStaysWithinBuffers) {
  FileEntry e = file("BIG.ZIP", 1, std::string(1023, 'x').c_str());
  ListLayout l = AnnounceSettings::message_layout();
  std::string line = format_file_line(e, l, style(), ' ');
  EXPECT_LE(line.size(), FORMAT_LINE_MAX);
  // max_lines 0 puts no limit on the line count, so over 3000 more characters are wrapped at 38
  // and only WRAP_RESULT_MAX bounds the result.
  l.max_lines = 0;
  l.line_len = 38;
  std::string wrapped = wrap_description(line + std::string(3000, 'y'), l, style(), false);
  EXPECT_LE(wrapped.size(), WRAP_RESULT_MAX);
}

// ---- wrap_description -----------------------------------------------------------

struct WrapCase {
  // Names the case in failure output and in the generated test name.
  const char* title;
  // LAYOUT_LISTING takes the board's own layout; the other kinds start from the message or file
  // list layout and take the columns, width and justification below.
  uint16_t kind;
  uint16_t board;
  char long_mark;     // LONGDESCRMARK after the board's own setting; 0 keeps it
  uint16_t columns;
  int line_len;
  int max_lines;
  bool justified;
  // Written to maint.layout.dl_counter before the layout is chosen, so only the listing kind
  // inherits it.
  uint16_t file_counter;  // FILEDLCOUNTER
  std::string descr;
  std::string expected;
  // Last with a default so the cases that keep COUNTERLEN 2 can leave it out.
  int counter_len = 2;    // COUNTERLEN
};

class Wrap : public FormatTest, public ::testing::WithParamInterface<WrapCase> {};

// The board is set first, because the mark, the counter settings and the listing layout all build
// on that board's defaults.
TEST_P(Wrap, Layout) {
  const WrapCase& c = GetParam();
  board(c.board);
  if (c.long_mark) mutable_cfg().maint.long_descr_mark = c.long_mark;
  mutable_cfg().maint.layout.dl_counter = c.file_counter;
  mutable_cfg().maint.counter_len = c.counter_len;
  ListLayout l;
  // A listing case keeps the board's layout whole, apart from max_lines, which every case
  // overrides.
  if (c.kind == LAYOUT_LISTING) {
    l = cfg().maint.layout;
  } else {
    l = c.kind == LAYOUT_MESSAGE ? AnnounceSettings::message_layout() : FileListSettings::filelist_layout();
    l.columns = c.columns;
    l.line_len = static_cast<int16_t>(c.line_len);
    l.justified = c.justified;
  }
  l.max_lines = static_cast<int16_t>(c.max_lines);
  FileEntry e = file("FOO.ZIP", 1234, c.descr.c_str());
  // BOARD_WME wraps the bare description with no name column before it, which the "WME records"
  // case expects.
  std::string line = c.board == BOARD_WME ? e.filedescr : format_file_line(e, l, style(), ' ');
  EXPECT_EQ(wrap_description(line, l, style(), false), c.expected) << c.title;
}

// Short words let the wrap points be counted by hand; kLong is long enough to need several
// continuation lines in every listing layout.
const char* kWords = "alpha beta gamma delta epsilon zeta eta theta";
const char* kLong = "Lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
                    "incididunt ut labore et dolore magna aliqua ut enim ad minim veniam";

// For example, the "size column" case puts the first break after "gamma": 22 columns of name, size
// and mark plus "alpha beta gamma" make 38 of 40, and " delta" would make 44. The "exactly the
// width" case fills 13 + 27 = 40 and stays one line. Listing cases show each board's continuation
// indent (31 for BOARD_RA, 39 for RBBS) and how long-description marks ('+', '|') replace it;
// DL_FIT counters widen the indent by the counter's width.
INSTANTIATE_TEST_SUITE_P(
    KindsAndBoards, Wrap,
    ::testing::Values(
        WrapCase{"size column, 22-blank indent", LAYOUT_MESSAGE, BOARD_RA, 0, COL_SIZE, 40, 0, false, DL_IGNORE,
                 kWords,
                 "FOO.ZIP          1234 alpha beta gamma\n" + blanks(22) + "delta epsilon\n" + blanks(22) +
                     "zeta eta theta"},
        WrapCase{"forced break at a listing line feed", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 78, 0, false, DL_IGNORE,
                 "short one\nsecond part", "FOO.ZIP      short one\n" + blanks(13) + "second part"},
        WrapCase{"word longer than the reach", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 40, 0, false, DL_IGNORE,
                 "word xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                 // the blank before the long word counts into the reach of its line
                 "FOO.ZIP      word\n" + blanks(13) + std::string(26, 'x') + "\n" + blanks(13) +
                     std::string(27, 'x') + "\n" + blanks(13) + std::string(7, 'x')},
        WrapCase{"break after a slash or a hyphen", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 40, 0, false, DL_IGNORE,
                 "see www.example.org/files/tools/archive-of-things",
                 "FOO.ZIP      see www.example.org/files/\n" + blanks(13) + "tools/archive-of-things"},
        WrapCase{"max lines 1", LAYOUT_MESSAGE, BOARD_RA, 0, COL_SIZE, 40, 1, false, DL_IGNORE, kWords,
                 "FOO.ZIP          1234 alpha beta gamma"},
        WrapCase{"justified", LAYOUT_FILELIST, BOARD_RA, 0, 0, 40, 0, true, DL_IGNORE,
                 "aa bb cc dd ee ff gg hh ii jj kk",
                 "FOO.ZIP      aa  bb cc dd ee ff gg hh ii\n" + blanks(13) + "jj kk"},
        WrapCase{"not justified", LAYOUT_FILELIST, BOARD_RA, 0, 0, 40, 0, false, DL_IGNORE,
                 "aa bb cc dd ee ff gg hh ii jj kk",
                 "FOO.ZIP      aa bb cc dd ee ff gg hh ii\n" + blanks(13) + "jj kk"},
        WrapCase{"line of exactly the width stays one line", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 40, 0, false,
                 DL_IGNORE, "aaaa bbbb cccc dddd eeee ff", "FOO.ZIP      aaaa bbbb cccc dddd eeee ff"},
        WrapCase{"one character more wraps its last word", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 40, 0, false,
                 DL_IGNORE, "aaaa bbbb cccc dddd eeee fff",
                 "FOO.ZIP      aaaa bbbb cccc dddd eeee\n" + blanks(13) + "fff"},
        // On a later line the blank before a word counts into the reach (25
        // here): a word of 24 characters is the longest that stays whole.
        WrapCase{"word that fills a later line", LAYOUT_FILELIST, BOARD_RA, 0, 0, 38, 0, false, DL_IGNORE,
                 "x " + std::string(24, 'w'), "FOO.ZIP      x\n" + blanks(13) + std::string(24, 'w')},
        WrapCase{"word one longer is cut", LAYOUT_FILELIST, BOARD_RA, 0, 0, 38, 0, false, DL_IGNORE,
                 "x " + std::string(25, 'w'),
                 "FOO.ZIP      x\n" + blanks(13) + std::string(24, 'w') + "\n" + blanks(13) + "w"},
        WrapCase{"listing line of exactly the width", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 160, 0, false, DL_IGNORE,
                 std::string(73, 'a') + " " + std::string(73, 'b'),
                 "FOO.ZIP      " + std::string(73, 'a') + " " + std::string(73, 'b')},
        WrapCase{"widest line one more", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 160, 0, false, DL_IGNORE,
                 std::string(73, 'a') + " " + std::string(74, 'b'),
                 "FOO.ZIP      " + std::string(73, 'a') + "\n" + blanks(13) + std::string(74, 'b')},
        WrapCase{"FIT counters widen the indent", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 40, 0, false, DL_FIT,
                 "[05] alpha beta gamma delta epsilon zeta",
                 "FOO.ZIP      [05] alpha beta gamma delta\n" + blanks(18) + "epsilon zeta"},
        WrapCase{"RA listing", LAYOUT_LISTING, BOARD_RA, 0, 0, 0, 0, false, DL_IGNORE, kLong,
                 "FOO.ZIP      Lorem ipsum dolor sit amet consectetur\n" + blanks(31) +
                     "adipiscing elit sed do eiusmod tempor\n" + blanks(31) +
                     "incididunt ut labore et dolore magna aliqua ut\n" + blanks(31) + "enim ad minim veniam"},
        WrapCase{"ProBoard listing with a + mark", LAYOUT_LISTING, BOARD_PB, '+', 0, 0, 0, false, DL_IGNORE,
                 kLong,
                 "FOO.ZIP      Lorem ipsum dolor sit amet consectetur adipiscing\n"
                 "+elit sed do eiusmod tempor incididunt ut labore et dolore magna aliqua ut enim\n"
                 "+ad minim veniam"},
        WrapCase{"RA listing with a | mark", LAYOUT_LISTING, BOARD_RA, '|', 0, 0, 0, false, DL_IGNORE, kLong,
                 "FOO.ZIP      Lorem ipsum dolor sit amet consectetur\n"
                 " |adipiscing elit sed do eiusmod tempor\n"
                 " |incididunt ut labore et dolore magna aliqua ut\n"
                 " |enim ad minim veniam"},
        WrapCase{"RBBS listing, counter forced", LAYOUT_LISTING, BOARD_RBBS, 0, 0, 0, 0, false, DL_FIT, kLong,
                 "FOO.ZIP      [   0] Lorem ipsum dolor sit amet\n" + blanks(39) +
                     "consectetur adipiscing elit sed do\n" + blanks(39) +
                     "eiusmod tempor incididunt ut labore et\n" + blanks(39) +
                     "dolore magna aliqua ut enim ad minim\n" + blanks(39) + "veniam"},
        // The largest COUNTERLEN widens the indent by its digits and brackets.
        WrapCase{"RA listing, widest counter", LAYOUT_LISTING, BOARD_RA, 0, 0, 0, 0, false, DL_FIT,
                 "[99999] " + std::string(kLong), "FOO.ZIP      [99999] Lorem ipsum dolor sit amet consectetur\n" +
                     blanks(39) + "adipiscing elit sed do eiusmod tempor\n" + blanks(39) +
                     "incididunt ut labore et dolore magna\n" + blanks(39) + "aliqua ut enim ad minim veniam", 5},
        WrapCase{"QuickBBS listing, widest counter", LAYOUT_LISTING, BOARD_QBBS, 0, 0, 0, 0, false, DL_FIT,
                 "[99999] " + std::string(kLong), "FOO.ZIP      [99999] Lorem ipsum dolor sit amet\n" + blanks(42) +
                     "consectetur adipiscing elit sed do\n" + blanks(42) + "eiusmod tempor incididunt ut labore\n" +
                     blanks(42) + "et dolore magna aliqua ut enim ad\n" + blanks(42) + "minim veniam", 5},
        WrapCase{"ProBoard listing, widest counter", LAYOUT_LISTING, BOARD_PB, ' ', 0, 0, 0, false, DL_FIT,
                 "[99999] " + std::string(kLong), "FOO.ZIP      [99999] Lorem ipsum dolor sit amet consectetur\n" +
                     blanks(37) + "adipiscing elit sed do eiusmod tempor\n" + blanks(37) +
                     "incididunt ut labore et dolore magna\n" + blanks(37) + "aliqua ut enim ad minim veniam", 5},
        WrapCase{"RBBS listing, widest counter", LAYOUT_LISTING, BOARD_RBBS, 0, 0, 0, 0, false, DL_FIT,
                 "[99999] " + std::string(kLong), "FOO.ZIP      [99999] Lorem ipsum dolor sit amet\n" + blanks(42) +
                     "consectetur adipiscing elit sed do\n" + blanks(42) + "eiusmod tempor incididunt ut labore\n" +
                     blanks(42) + "et dolore magna aliqua ut enim ad\n" + blanks(42) + "minim veniam", 5},
        WrapCase{"message, widest counter", LAYOUT_MESSAGE, BOARD_RA, 0, 0, 78, 0, false, DL_FIT,
                 "[99999] " + std::string(kLong), "FOO.ZIP      [99999] Lorem ipsum dolor sit amet consectetur adipiscing elit\n" +
                     blanks(21) + "sed do eiusmod tempor incididunt ut labore et dolore\n" + blanks(21) +
                     "magna aliqua ut enim ad minim veniam", 5},
        WrapCase{"WME records, carriage return style", LAYOUT_LISTING, BOARD_WME, 0, 0, 0, 0, false,
                 DL_IGNORE, kLong,
                 "Lorem ipsum dolor sit amet consectetur\n"
                 "adipiscing elit sed do eiusmod tempor\n"
                 "incididunt ut labore et dolore magna\n"
                 "aliqua ut enim ad minim veniam"}),
    [](const auto& info) { return pellox::test::case_name(info.param.title, info.index); });

// Without a long-description mark the lines are joined with one blank and the trailing blanks are
// dropped: "two\nlines  " becomes "two lines".
TEST_F(FormatTest, NoMarkJoinsLines) {
  board(BOARD_RA);
  mutable_cfg().maint.long_descr_mark = '\0';
  ListLayout l = cfg().maint.layout;
  EXPECT_EQ(wrap_description("FOO.ZIP      two\nlines  ", l, style(), false), "FOO.ZIP      two lines");
}

// The last argument set to true ignores the width of 40 and the justification; this 68-character
// line stays whole and unchanged.
TEST_F(FormatTest, KeepFlagWrapsAtWidth78WithoutJustification) {
  ListLayout l = FileListSettings::filelist_layout();
  l.line_len = 40;
  l.justified = true;
  l.max_lines = 0;
  std::string line = "FOO.ZIP      " + std::string("one two three four five six seven eight nine ten eleven");
  EXPECT_EQ(wrap_description(line, l, style(), true), line);
}

// ---- format_date ------------------------------------------------------------------

struct DateCase {
  // A date_format pattern as configured.
  const char* pattern;
  int y, m, d;
  const char* expected;
};

class DateFormat : public FormatTest, public ::testing::WithParamInterface<DateCase> {};

// format_date reads the pattern from the settings, so each case sets date_format before
// formatting.
TEST_P(DateFormat, Pattern) {
  const DateCase& c = GetParam();
  mutable_cfg().system.date_format = c.pattern;
  EXPECT_EQ(format_date(date(c.y, c.m, c.d)), c.expected);
}

// Every result ends in a blank, and "D" adds a two-letter weekday after a leading blank; the
// pattern of 20 "Y"s shows the output cut at 19 characters, trailing blank included.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DateFormat,
    ::testing::Values(DateCase{"d.m.Y", 1993, 11, 5, "05.11.1993 "},
                      DateCase{"d-m-y", 1993, 11, 5, "05-11-93 "},
                      DateCase{"d.m.Y", 2005, 3, 9, "09.03.2005 "},
                      DateCase{"y/m/d", 2005, 3, 9, "05/03/09 "},
                      DateCase{"D d M Y", 1993, 11, 5, " Fr 05 Nov 1993 "},
                      DateCase{"YYYYYYYYYYYYYYYYYYYY", 1993, 1, 1, "1993199319931993199"}),
    [](const auto& info) { return pellox::test::case_name(info.param.pattern, info.index); });

// ---- sort_entries -------------------------------------------------------------------

TEST_F(FormatTest, SortsRunsAroundCommentsWithNewFirst) {
  // Files dated now count as new and those 40 days back as old for ORDER_NEW.
  int64_t now = std::time(nullptr);
  int64_t old = now - 40 * 86400;
  FileEntry a = file("A.ZIP", 10, "a", now), b = file("B.ZIP", 50, "b", old), c1 = comment("-- more --"),
            c = file("C.ZIP", 30, "c", now), d = file("D.ZIP", 5, "d", old), e = file("E.ZIP", 20, "e", now),
            f = file("F.ZIP", 90, "f", old);
  EntryList list{&a, &b, &c1, &c, &d, &e, &f};
  // Each run of files between comments is sorted on its own and the comment stays in place: new
  // files come first, then larger before smaller, so c(30), e(20) come before f(90), d(5).
  sort_entries(list, ORDER_SIZE | ORDER_NEW, true);
  EntryList expected{&a, &b, &c1, &c, &e, &f, &d};
  EXPECT_EQ(list, expected);

  // The f before the comment is a run of one and stays; only c, d, e after it are put in name
  // order.
  EntryList alpha{&f, &c1, &e, &d, &c};
  sort_entries(alpha, ORDER_ALPHA, false);
  EXPECT_EQ(alpha, (EntryList{&f, &c1, &c, &d, &e}));

  EntryList by_date{&a, &b, &d};
  // ORDER_DATE puts older first; b and d have the same time and keep their order.
  sort_entries(by_date, ORDER_DATE, false);
  EXPECT_EQ(by_date, (EntryList{&b, &d, &a}));
  // ORDER_NONE leaves the list as it is.
  sort_entries(by_date, ORDER_NONE, true);
  EXPECT_EQ(by_date, (EntryList{&b, &d, &a}));
}

// The name's first byte is above 0x7F and sorts after every letter, so names are compared as
// unsigned bytes.
TEST_F(FormatTest, AlphaSortsHighBytesAfterLetters) {
  FileEntry umlaut = file("\x8E" "RGER.ZIP", 1, "x"), zed = file("ZED.ZIP", 1, "z"), abc = file("ABC.ZIP", 1, "a");
  EntryList list{&umlaut, &zed, &abc};
  sort_entries(list, ORDER_ALPHA, false);
  EXPECT_EQ(list, (EntryList{&abc, &zed, &umlaut}));
}

}  // namespace
