// The three line sources: text listings, WME record listings, the WC3.x database.
#include <cstring>
#include <random>

#include "filebase/listing_reader.h"
#include "listing_fixture.h"
#include "platform/file.h"

using namespace pellox;
using pellox::test::ListingFixture;

namespace {

// Calls next() until it returns false and keeps every line in the order given, empty ones too, so
// a test sees the whole output of a source.
std::vector<std::string> read_lines(LineSource& source) {
  std::vector<std::string> lines;
  std::string line;
  while (source.next(line)) lines.push_back(line);
  return lines;
}

// Builds one WME record in a zero-filled block of WME_RECORD_SIZE bytes. The name goes into bytes
// 0 to 21 and the text goes in from byte 22, for up to 80 bytes. Longer inputs are cut to those
// sizes, and shorter ones leave zero bytes behind them.
std::string wme_record(const std::string& name, const std::string& text) {
  std::string rec(WME_RECORD_SIZE, '\0');
  std::memcpy(&rec[0], name.data(), std::min<size_t>(name.size(), 22));
  std::memcpy(&rec[22], text.data(), std::min<size_t>(text.size(), 80));
  return rec;
}

// Writes a counted string: the length byte at off, then the bytes themselves. The caller must keep
// s within its field, and a length above 255 wraps in the single length byte.
void put_counted(std::string& rec, size_t off, const std::string& s) {
  rec[off] = static_cast<char>(s.size());
  std::memcpy(&rec[off + 1], s.data(), s.size());
}

// Builds one WC3.x record with little-endian numbers. The deleted flag fills bytes 0 to 3, and the
// counted name, uploader and description start at 8, 48 and 74. The download count sits at 139 to
// 140 and the area at 143 to 144.
std::string wc3x_record(uint32_t deleted, uint16_t area, const std::string& name, const std::string& uploader,
                        const std::string& descr, uint16_t downloads) {
  std::string rec(WC3X_RECORD_SIZE, '\0');
  for (int i = 0; i < 4; ++i) rec[i] = static_cast<char>(deleted >> (8 * i));
  put_counted(rec, 8, name);
  put_counted(rec, 48, uploader);
  put_counted(rec, 74, descr);
  rec[139] = static_cast<char>(downloads & 0xFF);
  rec[140] = static_cast<char>(downloads >> 8);
  rec[143] = static_cast<char>(area & 0xFF);
  rec[144] = static_cast<char>(area >> 8);
  return rec;
}

class Sources : public ListingFixture {
 protected:
  // Writes content to the file "listing" in the fixture directory and reopens it read-only with
  // DenyWrite. The text flag is true for line listings and false for the record formats, and the
  // caller owns the returned handle.
  platform::File open(const std::string& content, bool text) {
    test::write_file(dir / "listing", content);
    platform::File f;
    EXPECT_TRUE(f.open(dir.path() + "/listing", platform::Access::Read, platform::Share::DenyWrite, text));
    return f;
  }
};

// CRLF and a bare LF both end a line. "\n\r\n" gives one empty line rather than merging, and a
// last line with no line end is still delivered.
TEST_F(Sources, TextLinesWithLineEnds) {
  platform::File f = open("FOO.ZIP Tool\r\nBAR.ZIP Bar\n\r\nLAST.ZIP no line end", true);
  TextLineSource source(f, "files.bbs");
  EXPECT_EQ(read_lines(source),
            (std::vector<std::string>{"FOO.ZIP Tool", "BAR.ZIP Bar", "", "LAST.ZIP no line end"}));
}

// The 100002-character first line comes back as 1022 characters ("A" plus a space plus 1020 x's),
// as does the unterminated line of 1023 z's, while exactly 1022 y's pass whole. The rest of a cut
// line is dropped, since NEXT.ZIP follows at once. Each cut logs one level-0 message quoting the
// source name, which makes two reports.
TEST_F(Sources, TextLineTooLongIsCutAndReported) {
  test::Messages messages;
  std::string longline(100000, 'x');
  platform::File f = open("A " + longline + "\r\nNEXT.ZIP\r\n" + std::string(1022, 'y') + "\r\n" +
                              std::string(1023, 'z'),
                          true);
  TextLineSource source(f, "c:\\bbs\\files.bbs");
  std::vector<std::string> lines = read_lines(source);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "A " + longline.substr(0, 1020));
  EXPECT_EQ(lines[1], "NEXT.ZIP");
  EXPECT_EQ(lines[2], std::string(1022, 'y'));
  EXPECT_EQ(lines[3], std::string(1022, 'z'));
  int reports = 0;
  for (const auto& [level, text] : messages.lines)
    if (text == "\"c:\\bbs\\files.bbs\": Line too long - truncated!" && level == 0) ++reports;
  EXPECT_EQ(reports, 2);
}

// A NUL ends the text of its line. Everything after it up to the CRLF is dropped, and the next
// line reads normally.
TEST_F(Sources, TextLineEndsAtNul) {
  platform::File f = open(std::string("FOO.ZIP T\0ool\r\n", 15) + "BAR.ZIP x\r\n", true);
  TextLineSource source(f, "files.bbs");
  EXPECT_EQ(read_lines(source), (std::vector<std::string>{"FOO.ZIP T", "BAR.ZIP x"}));
}

// A tail shorter than a record yields no line. A named record gives "name text", an unnamed one
// gives "+text" as a continuation, and an empty one gives an empty line.
TEST_F(Sources, WmeRecords) {
  std::string data = wme_record("FOO.ZIP", "First line") + wme_record("", "second line") + wme_record("", "") +
                     wme_record(std::string(30, 'N'), std::string(90, 'T'));
  data += "partial record";
  platform::File f = open(data, false);
  WmeLineSource source(f);
  std::vector<std::string> lines = read_lines(source);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "FOO.ZIP First line");
  EXPECT_EQ(lines[1], "+second line");
  EXPECT_EQ(lines[2], "");
  // Fields without a terminator end at their size.
  EXPECT_EQ(lines[3], std::string(22, 'N') + " " + std::string(80, 'T'));
}

// With WRAP_FULL set, the parser joins the "+" line of the second record to the first entry's
// description with a newline. The two records make one entry.
TEST_F(Sources, WmeListingBuildsContinuation) {
  platform::File f = open(wme_record("FOO.ZIP", "First line") + wme_record("", "second line"), false);
  WmeLineSource source(f);
  mutable_cfg().maint.autowrap = WRAP_FULL;
  ListingParser parser(ctx, work, true);
  std::string line;
  while (source.next(line)) parser.feed(line);
  parser.finish();
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].name, "FOO.ZIP");
  EXPECT_EQ(entries()[0].filedescr, "First line\nsecond line");
}

// Only records of the requested area that are not flagged deleted become lines, in file order.
// With the default CounterStyle a count is bracketed and padded to two digits (7 gives "[07]", 123
// gives "[123]"). An uploader adds "Uploader: ...", and an empty description leaves a trailing
// space.
TEST_F(Sources, Wc3xRecordsOfTwoAreas) {
  std::string data = wc3x_record(0, 1, "ONE.ZIP", "", "Area one", 3) +
                     wc3x_record(0, 2, "TWO.ZIP", "John Doe", "Area two", 7) +
                     wc3x_record(1, 2, "DELETED.ZIP", "", "Gone", 0) +
                     wc3x_record(0, 1, "THREE.ZIP", "", "Area one again", 12) +
                     wc3x_record(0, 2, "FOUR.ZIP", "", "", 123);
  // The length byte claims 255, but the name field runs from byte 9 up to byte 47. The name is
  // therefore held to those 39 bytes: "X" plus 38 N's.
  std::string bad = wc3x_record(0, 2, "X", "", "", 0);
  bad[8] = static_cast<char>(255);  // length byte beyond its field
  for (size_t i = 10; i < 48; ++i) bad[i] = 'N';
  data += bad;
  platform::File f = open(data, false);
  Wc3xLineSource two(f, 2, CounterStyle{});
  std::vector<std::string> lines = read_lines(two);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "TWO.ZIP [07] Area two Uploader: John Doe");
  EXPECT_EQ(lines[1], "FOUR.ZIP [123] ");
  EXPECT_EQ(lines[2], "X" + std::string(38, 'N') + " [00] ");

  // Rewinding lets a second source read the same file, here with counts padded to three digits
  // between angle brackets.
  EXPECT_TRUE(f.seek(0));
  Wc3xLineSource one(f, 1, CounterStyle{'<', '>', 3, false});
  EXPECT_EQ(read_lines(one),
            (std::vector<std::string>{"ONE.ZIP <003> Area one", "THREE.ZIP <012> Area one again"}));
}

// The database's 16-bit download count at the smallest and the largest
// COUNTERLEN: zero-padded to the width, never cut.
TEST_F(Sources, Wc3xCounterWidthsAtTheirEdges) {
  // A count wider than the width is printed whole, as 65535 at width 1 shows. A width of 6 comes
  // out as five digits.
  struct Case {
    int digits;
    uint16_t downloads;
    const char* counter;
  } cases[] = {{1, 0, "[0]"},        {1, 9, "[9]"},         {1, 10, "[10]"},       {1, 65535, "[65535]"},
               {5, 0, "[00000]"},    {5, 9999, "[09999]"},  {5, 65535, "[65535]"}, {6, 1, "[00001]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.digits) + " digits, " + std::to_string(c.downloads));
    platform::File f = open(wc3x_record(0, 1, "ONE.ZIP", "", "Tool", c.downloads), false);
    Wc3xLineSource source(f, 1, CounterStyle{'[', ']', c.digits, false});
    EXPECT_EQ(read_lines(source), std::vector<std::string>{std::string("ONE.ZIP ") + c.counter + " Tool"});
  }
}

// make_line_source picks the WC3.x reader for BOARD_WC3X and keeps only records of
// ctx.area.number. Only the two area-3 records become entries, with the counter text left in their
// descriptions. The downloads counter ends at 1, from counts of 1 and 0.
TEST_F(Sources, Wc3xAreaReadIntoTable) {
  mutable_cfg().system.bbs_type = BOARD_WC3X;
  std::string data = wc3x_record(0, 2, "TWO.ZIP", "", "Area two", 7) + wc3x_record(0, 3, "MINE.ZIP", "", "Mine", 1) +
                     wc3x_record(0, 3, "ALSO.ZIP", "Sysop", "Also mine", 0);
  platform::File f = open(data, false);
  std::unique_ptr<LineSource> source = make_line_source(BOARD_WC3X, f, "allfiles.dat", ctx.area.number);
  ListingParser parser(ctx, work, true);
  std::string line;
  while (source->next(line)) parser.feed(line);
  parser.finish();
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0].name, "MINE.ZIP");
  EXPECT_EQ(entries()[0].filedescr, "[01] Mine");
  EXPECT_EQ(entries()[1].filedescr, "[00] Also mine Uploader: Sysop");
  EXPECT_EQ(ctx.counters.downloads, 1u);
}

// Random listings never crash any source or the parser (run under the sanitizers).
TEST_F(Sources, RandomBytesNeverCrash) {
  // The fixed seed makes every round repeatable. Sixty rounds cycle through four kinds of data,
  // and each round is fed to all four board types.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 60; ++round) {
    std::string data;
    size_t len = rng() % 20000;
    int kind = round % 4;
    for (size_t i = 0; i < len; ++i) {
      unsigned r = rng();
      if (kind == 0) data += static_cast<char>(r & 0xFF);                    // binary garbage
      else if (kind == 1) data += (r % 7 == 0) ? '\0' : static_cast<char>(' ' + r % 95);  // NULs
      else if (kind == 2) data += (r % 500 == 0) ? '\n' : "+ ->\b\r["[r % 7];    // marks
      else data += static_cast<char>(r & 0xFF);
    }
    // Kind 3 puts a 100000-byte line in front of random bytes, so the path that cuts long lines
    // runs every fourth round.
    if (kind == 3) data = std::string(100000, 'Q') + "\n" + data;  // one huge line
    for (uint16_t board : {BOARD_RA, BOARD_WME, BOARD_WC3X, BOARD_PB}) {
      // The table and counters are reset for each board, so entries from one source never carry
      // into the next.
      work.table.reset();
      ctx.counters = AreaCounters{};
      mutable_cfg().system.bbs_type = board;
      ctx.area.cdrom = board == BOARD_PB ? 1 : 0;
      mutable_cfg().maint.blanks_as_comment = round % 2;
      mutable_cfg().maint.layout.dl_counter = static_cast<uint16_t>(round % 3);
      // Only the line-based boards open in text mode, matching how the record formats are opened
      // in the tests above.
      platform::File f = open(data, board != BOARD_WME && board != BOARD_WC3X);
      // An area number from 0 to 3 means the WC3.x filter sometimes matches records and sometimes
      // does not.
      std::unique_ptr<LineSource> source = make_line_source(board, f, "files.bbs", static_cast<uint16_t>(rng() % 4));
      ListingParser parser(ctx, work, true);
      std::string line;
      while (source->next(line)) {
        EXPECT_LE(line.size(), MAX_LISTING_LINE + 1 + 70);
        parser.feed(line);
      }
      parser.finish();
      // After finish(), no description may exceed MAX_DESCR, whatever the source produced.
      for (const FileEntry& e : work.table.entries) EXPECT_LE(e.filedescr.size(), MAX_DESCR);
    }
  }
}

}  // namespace
