/*
 * Tests the area list reader on hand-built binary records and text lines for each board format. It
 * checks the areas the reader yields, the count it reports up front, and its messages on bad
 * input. The builders write fields at fixed offsets into zero-filled records, and settings()
 * supplies the paths the reader builds listings from. A test calls load() (or open() for a real
 * file), then counted(), then next() until it returns false. A fixture writes a files.2 to disk
 * for the extra-listing rule, and a seeded loop feeds mutated and truncated data to every list
 * type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "areas/arealist.h"
#include "base/text.h"
#include "log/output.h"
#include "test_util.h"

namespace pellox {
namespace {

namespace fs = std::filesystem;

// ---- record builders ----------------------------------------------------------

void put(std::string& rec, size_t off, std::string_view bytes) { rec.replace(off, bytes.size(), bytes); }

// Stores v little-endian, low byte first, so 10 becomes 0x0A 0x00; bits above 16 are dropped.
void put16(std::string& rec, size_t off, unsigned v) {
  rec[off] = static_cast<char>(v & 0xFF);
  rec[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A counted string: length byte (len, default the text's length) and the text.
void put_counted(std::string& rec, size_t off, std::string_view text, int len = -1) {
  // An explicit len lets a test claim more bytes than the field holds, such as 255 over a 31-byte
  // name field; the cast keeps only the low byte.
  rec[off] = static_cast<char>(len < 0 ? text.size() : static_cast<size_t>(len));
  // replace() overwrites exactly text.size() bytes, so the record keeps its length as long as the
  // text fits.
  put(rec, off + 1, text);
}

// SuperBBS record of 253 bytes: counted name at 0, counted path at 61, 16-bit level at 141,
// attribute byte at 154, counted listing at 155.
std::string sbbs(std::string_view name, std::string_view path, unsigned level, unsigned attr,
                 std::string_view listing) {
  std::string r(253, '\0');
  put_counted(r, 0, name);
  put_counted(r, 61, path);
  put16(r, 141, level);
  r[154] = static_cast<char>(attr);
  put_counted(r, 155, listing);
  return r;
}

// ProBoard record of 266 bytes with zero-terminated fields: name at 0, listing at 80, path at 160,
// 16-bit level at 240, CD-ROM byte at 246.
std::string pb(std::string_view name, std::string_view listing, std::string_view path, unsigned level,
               unsigned cdrom) {
  std::string r(266, '\0');
  put(r, 0, name);
  put(r, 80, listing);
  put(r, 160, path);
  put16(r, 240, level);
  r[246] = static_cast<char>(cdrom);
  return r;
}

// RemoteAccess record of 126 bytes: counted name at 0, counted path at 32, 16-bit level at 114.
std::string ra(std::string_view name, std::string_view path, unsigned level) {
  std::string r(126, '\0');
  put_counted(r, 0, name);
  put_counted(r, 32, path);
  put16(r, 114, level);
  return r;
}

// RoboBBS record of 251 bytes; the level here is a single byte at 47, so values above 255 cannot
// be written.
std::string rbbs(std::string_view name, unsigned level, std::string_view path) {
  std::string r(251, '\0');
  put_counted(r, 0, name);
  r[47] = static_cast<char>(level);
  put_counted(r, 49, path);
  return r;
}

// WME record of 429 bytes: zero-terminated name at 0, path at 82, 16-bit level at 123.
std::string wme(std::string_view name, std::string_view path, unsigned level) {
  std::string r(429, '\0');
  put(r, 0, name);
  put(r, 82, path);
  put16(r, 123, level);
  return r;
}

// WC3.x record of 303 bytes with only a counted name and path, which is why its expected level is
// NO_LEVEL.
std::string wc3x(std::string_view name, std::string_view path) {
  std::string r(303, '\0');
  put_counted(r, 0, name);
  put_counted(r, 31, path);
  return r;
}

// number is the area's position in the list, so skipped records still use up a number and leave
// gaps such as 1, 3, 4.
struct Expected {
  unsigned number;
  std::string name, path, listing;
  unsigned level, attribute;
  int cdrom;
};

// The expected listings follow from these three paths: files.N and WME filearea.N under
// extra_list_path or list_path, and WC3.x's allfiles.dat under workpath.
AreaListSettings settings(uint16_t list, uint16_t bbs) {
  AreaListSettings s;
  s.list_type = list;
  s.bbs_type = bbs;
  s.list_path = "c:\\bbs\\";
  s.extra_list_path = "c:\\bbs\\lists\\";
  s.workpath = "c:\\pellox\\";
  return s;
}

// One FileArea is reused and copied into the vector on each call; the loop relies on next()
// returning false once the list ends.
std::vector<FileArea> read_all(AreaListReader& reader) {
  std::vector<FileArea> out;
  FileArea a;
  while (reader.next(a)) out.push_back(a);
  return out;
}

// ASSERT_EQ on the size returns early, so the loop never indexes past a shorter result.
void expect_areas(const std::vector<FileArea>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("area " + std::to_string(i));
    EXPECT_EQ(got[i].number, want[i].number);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].listing, want[i].listing);
    EXPECT_EQ(got[i].level, want[i].level);
    EXPECT_EQ(got[i].attribute, want[i].attribute);
    EXPECT_EQ(got[i].cdrom, want[i].cdrom);
  }
}

// ---- one small list per board type ---------------------------------------------

struct BoardCase {
  const char* label;
  uint16_t list_type, bbs_type;
  std::string contents;
  // What counted() reports right after load. For record formats it counts records that will become
  // areas (4 SuperBBS records give 3); for QuickBBS it counts line ends, blank lines included.
  unsigned counted;
  std::vector<Expected> want;
};

std::vector<BoardCase> board_cases() {
  std::vector<BoardCase> cases;
  // The empty record is skipped but still takes number 2. A listing beginning with '*' falls back
  // to path plus files.bbs, a given listing sets cdrom to 1, and paths are lowered and given a
  // trailing backslash.
  cases.push_back({"SuperBBS", BOARD_SBBS, BOARD_SBBS,
                   sbbs("Utilities", "C:\\FILES\\UTIL", 10, 0x42, "") + sbbs("", "", 0, 0, "") +
                       sbbs("CD Games", "D:\\GAMES\\", 20, 1, "C:\\LISTS\\GAMES.BBS") +
                       sbbs("Star", "C:\\FILES\\STAR", 30, 0, "*ignored"),
                   3,
                   {{1, "Utilities", "c:\\files\\util\\", "c:\\files\\util\\files.bbs", 10, 0x42, 0},
                    {3, "CD Games", "d:\\games\\", "c:\\lists\\games.bbs", 20, 1, 1},
                    {4, "Star", "c:\\files\\star\\", "c:\\files\\star\\files.bbs", 30, 0, 0}}});
  // Whitespace-separated fields are path, level, tag and optional listing, with underscores in the
  // tag shown as spaces. Blank or space-only lines take no number, and a missing tag becomes the
  // "Area no.N" text.
  cases.push_back({"QuickBBS", BOARD_QBBS, BOARD_QBBS,
                   "C:\\FILES\\UTIL 10 Util_Area C:\\LISTS\\UTIL.BBS\r\n"
                   "\r\n   \r\n"
                   "  c:\\files\\new  5 New_uploads  \r\n"
                   "c:\\files\\x 7\r\n",
                   5,
                   {{1, "Util Area", "c:\\files\\util\\", "c:\\lists\\util.bbs", 10, 0, 0},
                    {2, "New uploads", "c:\\files\\new\\", "c:\\files\\new\\files.bbs", 5, 0, 0},
                    {3, "Area no.3: Area tag missing!", "c:\\files\\x\\", "c:\\files\\x\\files.bbs", 7, 0, 0}}});
  // The record with an empty path is skipped; cdrom comes from its own byte, and an empty listing
  // stays empty rather than defaulting.
  cases.push_back({"ProBoard", BOARD_PB, BOARD_PB,
                   pb("Util", "C:\\PB\\UTIL.LST", "C:\\FILES\\UTIL", 10, 0) + pb("Gone", "x", "", 5, 0) +
                       pb("CD", "c:\\pb\\cd.lst", "e:\\cd\\", 15, 1) + pb("Nolist", "", "c:\\nl", 1, 0),
                   3,
                   {{1, "Util", "c:\\files\\util\\", "c:\\pb\\util.lst", 10, 0, 0},
                    {3, "CD", "e:\\cd\\", "c:\\pb\\cd.lst", 15, 0, 1},
                    {4, "Nolist", "c:\\nl\\", "", 1, 0, 0}}});
  // A record with a name but an empty path (Old) is skipped just like a fully empty one.
  cases.push_back({"RemoteAccess", BOARD_RA, BOARD_RA,
                   ra("Util", "C:\\FILES\\UTIL", 10) + ra("", "", 0) + ra("Old", "", 3) + ra("Docs", "c:\\docs\\", 0),
                   2,
                   {{1, "Util", "c:\\files\\util\\", "c:\\files\\util\\files.bbs", 10, 0, 0},
                    {4, "Docs", "c:\\docs\\", "c:\\docs\\files.bbs", 0, 0, 0}}});
  // The leading 251 bytes are a header record and take no number. ";7" after the path names
  // files.7 under extra_list_path and marks the area as CD-ROM.
  cases.push_back({"RoboBBS", BOARD_RBBS, BOARD_RBBS,
                   std::string(251, 'H') + rbbs("Util", 10, "C:\\FILES\\UTIL") + rbbs("", 0, "") +
                       rbbs("CD Util", 200, "d:\\cd\\util;7"),
                   2,
                   {{1, "Util", "c:\\files\\util\\", "c:\\files\\util\\files.bbs", 10, 0, 0},
                    {3, "CD Util", "d:\\cd\\util\\", "c:\\bbs\\lists\\files.7", 200, 0, 1}}});
  cases.push_back({"WME", BOARD_WME, BOARD_WME,
                   wme("Util", "C:\\FILES\\UTIL", 10) + wme("", "c:\\unused", 3) + wme("Docs", "c:\\docs\\", 20),
                   2,
                   {{1, "Util", "c:\\files\\util\\", "c:\\bbs\\lists\\filearea.1", 10, 0, 0},
                    {3, "Docs", "c:\\docs\\", "c:\\bbs\\lists\\filearea.3", 20, 0, 0}}});
  // All WC3.x areas share allfiles.dat under workpath.
  cases.push_back({"WC3.x", BOARD_WC3X, BOARD_WC3X,
                   wc3x("Util", "C:\\FILES\\UTIL") + wc3x("", "c:\\unused") + wc3x("Docs", "c:\\docs\\"),
                   2,
                   {{1, "Util", "c:\\files\\util\\", "c:\\pellox\\allfiles.dat", NO_LEVEL, 0, 0},
                    {3, "Docs", "c:\\docs\\", "c:\\pellox\\allfiles.dat", NO_LEVEL, 0, 0}}});
  // Board type differing from the area list type.
  cases.push_back({"WC3.x list, SuperBBS board", BOARD_WC3X, BOARD_SBBS, wc3x("Util", "c:\\files\\util"), 1,
                   {{1, "Util", "c:\\files\\util\\", "c:\\files\\util\\files.bbs", NO_LEVEL, 0, 0}}});
  cases.push_back({"SuperBBS list, QuickBBS board", BOARD_SBBS, BOARD_QBBS,
                   sbbs("CD", "d:\\cd", 1, 0, "c:\\l\\cd.bbs"), 1,
                   {{1, "CD", "d:\\cd\\", "c:\\l\\cd.bbs", 1, 0, 1}}});
  // Fields are read by the list type, but the listing follows the board. Here the ProBoard listing
  // field gives way to RemoteAccess's path plus files.bbs, and next a WME board puts filearea.N
  // under list_path.
  cases.push_back({"ProBoard list, RemoteAccess board", BOARD_PB, BOARD_RA,
                   pb("Util", "c:\\pb\\util.lst", "c:\\files\\util", 10, 0), 1,
                   {{1, "Util", "c:\\files\\util\\", "c:\\files\\util\\files.bbs", 10, 0, 0}}});
  cases.push_back({"RemoteAccess list, WME board", BOARD_RA, BOARD_WME, ra("", "", 0) + ra("Util", "c:\\files\\util", 10), 1,
                   {{2, "Util", "c:\\files\\util\\", "c:\\bbs\\filearea.2", 10, 0, 0}}});
  cases.push_back({"QuickBBS list, WC3.x board", BOARD_QBBS, BOARD_WC3X, "c:\\u 1 U c:\\l\\u.bbs\n", 1,
                   {{1, "U", "c:\\u\\", "c:\\l\\u.bbs", 1, 0, 0}}});
  return cases;
}

// Each case gets its own reader, so no position or count carries over between cases.
TEST(AreaListReader, ReadsEachBoardType) {
  for (const BoardCase& c : board_cases()) {
    SCOPED_TRACE(c.label);
    AreaListReader reader(settings(c.list_type, c.bbs_type));
    reader.load(c.contents);
    EXPECT_EQ(reader.counted(), c.counted);
    expect_areas(read_all(reader), c.want);
  }
}

// The name is list_path plus a fixed file name per list type.
TEST(AreaListReader, NamesTheBoardsListFile) {
  EXPECT_EQ(AreaListReader(settings(BOARD_RA, BOARD_RA)).file_name(), "c:\\bbs\\files.ra");
  EXPECT_EQ(AreaListReader(settings(BOARD_QBBS, BOARD_QBBS)).file_name(), "c:\\bbs\\flsearch.ctl");
  EXPECT_EQ(AreaListReader(settings(BOARD_WC3X, BOARD_WC3X)).file_name(), "c:\\bbs\\filearea.dat");
}

// ---- bad input ------------------------------------------------------------------

using test::Messages;

// Messages collects (level, text) pairs while it is alive; exact text is matched.
bool has(const Messages& msgs, int level, const std::string& text) {
  return std::any_of(msgs.lines.begin(), msgs.lines.end(),
                     [&](const auto& l) { return l.first == level && l.second == text; });
}

// The name field spans bytes 1–31 and the path field bytes 33–113, so a length byte of 255 must
// stop at the field end. Otherwise the following bytes and the next record would be pulled in.
TEST(AreaListReader, LengthBytesLargerThanTheirFieldReadOnlyTheField) {
  std::string r(126, '\0');
  put_counted(r, 0, std::string(31, 'N'), 255);   // name field holds 31 characters
  put_counted(r, 32, std::string(81, 'p'), 255);  // path field holds 81 characters
  // Level bytes 0x0A 0x00 read as 10.
  put(r, 114, std::string("\x0a\x00", 2));
  AreaListReader reader(settings(BOARD_RA, BOARD_RA));
  reader.load(r + ra("Next", "c:\\next", 1));
  auto areas = read_all(reader);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].name, std::string(31, 'N'));
  EXPECT_EQ(areas[0].path, std::string(81, 'p') + "\\");
  EXPECT_EQ(areas[0].level, 10);
  EXPECT_EQ(areas[1].name, "Next");
}

// The 82 'W's run into the path field with no terminator, and the 41 'd's fill bytes 82–122 up to
// the level at 123.
TEST(AreaListReader, ZeroTerminatedFieldWithoutTerminatorEndsAtItsField) {
  std::string r = wme("", "", 7);
  put(r, 0, std::string(82, 'W'));
  put(r, 82, std::string(41, 'd'));
  AreaListReader reader(settings(BOARD_WME, BOARD_WME));
  reader.load(r);
  auto areas = read_all(reader);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].name, std::string(80, 'W'));  // names are kept to 80 characters
  EXPECT_EQ(areas[0].path, std::string(41, 'd') + "\\");
  EXPECT_EQ(areas[0].level, 7);
}

// Three 126-byte records make 378 bytes; cutting 10 leaves record 3 with 116 bytes. Only record 1
// counts, since record 2 is empty.
TEST(AreaListReader, TruncatedLastRecordEndsTheListWithAMessage) {
  Messages msgs;
  std::string full = ra("One", "c:\\one", 1) + ra("", "", 0) + ra("Three", "c:\\three", 3);
  AreaListReader reader(settings(BOARD_RA, BOARD_RA));
  reader.load(full.substr(0, full.size() - 10));
  EXPECT_EQ(reader.counted(), 1u);
  auto areas = read_all(reader);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].name, "One");
  EXPECT_TRUE(has(msgs, 0, "\"c:\\bbs\\files.ra\": Record no.3 is incomplete (116 of 126 bytes) - ignored!"));
  FileArea a;
  EXPECT_FALSE(reader.next(a));  // stays at the end
}

// The 300-character tag pushes the line past the limit, so the listing field is lost and the
// default listing is used.
TEST(AreaListReader, QuickBbsLongLineIsCutAndReported) {
  Messages msgs;
  std::string line = "c:\\files\\util 10 " + std::string(300, 'N') + " c:\\lists\\x.bbs\r\n";
  AreaListReader reader(settings(BOARD_QBBS, BOARD_QBBS));
  reader.load(line + "c:\\next 1 Next\r\n");
  auto areas = read_all(reader);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].name.size(), 80u);
  EXPECT_EQ(areas[0].listing, "c:\\files\\util\\files.bbs");  // the fourth field was cut off
  EXPECT_EQ(areas[1].name, "Next");
  EXPECT_EQ(areas[1].number, 2);
  EXPECT_TRUE(has(msgs, 0, "\"c:\\bbs\\flsearch.ctl\": Line too long - truncated!"));
}

// The same reader is reloaded below, so load() must reset the position and numbering.
TEST(AreaListReader, QuickBbsOddLines) {
  AreaListReader reader(settings(BOARD_QBBS, BOARD_QBBS));
  // No line end at all: counted 0 (the progress display must cope), still read.
  reader.load("c:\\a 99999 A");
  // counted() counts line ends, and this text has none.
  EXPECT_EQ(reader.counted(), 0u);
  auto areas = read_all(reader);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].level, 65535);  // an oversized level is held at the top, not wrapped
  // A level that is not a number ends the line's fields.
  reader.load("c:\\b abc Name c:\\l\\b.bbs\n");
  areas = read_all(reader);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].level, NO_LEVEL);
  EXPECT_EQ(areas[0].name, "Area no.1: Area tag missing!");
  EXPECT_EQ(areas[0].listing, "c:\\b\\files.bbs");
}

TEST(AreaListReader, RoboBbsShortHeaderHasNoAreas) {
  Messages msgs;
  AreaListReader reader(settings(BOARD_RBBS, BOARD_RBBS));
  // 100 bytes is less than the 251-byte header, so no records follow.
  reader.load(std::string(100, 'x'));
  EXPECT_EQ(reader.counted(), 0u);
  EXPECT_TRUE(read_all(reader).empty());
  EXPECT_TRUE(has(msgs, 0, "\"c:\\bbs\\filearea.def\": Header record is incomplete (100 of 251 bytes) - no areas!"));
}

// ---- the extra listing rule on disk ---------------------------------------------

class ExtraListing : public ::testing::Test {
 protected:
  // Creates files.2 under the lists directory, which makes area 2 match the extra-listing rule.
  void SetUp() override { test::write_file(tmp_ / "lists/files.2", "X.ZIP test\r\n"); }
  AreaListSettings host_settings(uint16_t list, uint16_t bbs) {
    AreaListSettings s = settings(list, bbs);
    s.list_path = dir_.string() + "/";
    // Real host paths with '/' separators, because the reader checks these directories on disk.
    s.extra_list_path = (dir_ / "lists").string() + "/";
    return s;
  }
  test::TempDir tmp_;
  fs::path dir_{tmp_.path()};
};

TEST_F(ExtraListing, RemoteAccessAreaWithFilesNIsACdRomArea) {
  std::string list = ra("One", "/srv/one", 1) + ra("Two", "/srv/two", 2);
  // The reader lowers paths, so the expected listing is built from the lowered temp path.
  std::string extra = to_lower(host_settings(BOARD_RA, BOARD_RA).extra_list_path);
  {
    AreaListReader reader(host_settings(BOARD_RA, BOARD_RA));
    reader.load(list);
    expect_areas(read_all(reader), {{1, "One", "/srv/one/", "/srv/one/files.bbs", 1, 0, 0},
                                    {2, "Two", "/srv/two/", extra + "files.2", 2, 0, 1}});
  }
  {
    // With an extra listing type set, files.N is never used.
    AreaListSettings s = host_settings(BOARD_RA, BOARD_RA);
    // Setting extra_type disables the files.N lookup, so area 2 keeps files.bbs and cdrom 0.
    s.extra_type = BOARD_SBBS;
    AreaListReader reader(s);
    reader.load(list);
    auto areas = read_all(reader);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[1].listing, "/srv/two/files.bbs");
    EXPECT_EQ(areas[1].cdrom, 0);
  }
  {
    // A QuickBBS line without a fourth field, and an RBBS board reading a SuperBBS list.
    AreaListReader q(host_settings(BOARD_QBBS, BOARD_QBBS));
    // Area 2 has no fourth field, so files.2 applies; area 1 finds no files.1 and keeps files.bbs.
    q.load("/srv/one 1 One\n/srv/two 2 New_uploads\n");
    expect_areas(read_all(q), {{1, "One", "/srv/one/", "/srv/one/files.bbs", 1, 0, 0},
                               {2, "New uploads", "/srv/two/", extra + "files.2", 2, 0, 1}});
    AreaListReader s(host_settings(BOARD_SBBS, BOARD_RBBS));
    s.load(sbbs("One", "/srv/one", 1, 0, "") + sbbs("Two", "/srv/two", 2, 0, ""));
    expect_areas(read_all(s), {{1, "One", "/srv/one/", "/srv/one/files.bbs", 1, 0, 0},
                               {2, "Two", "/srv/two/", extra + "files.2", 2, 0, 1}});
  }
}

TEST_F(ExtraListing, OpensTheListFileOnDisk) {
  test::write_file(tmp_ / "files.ra", ra("One", "/srv/one", 1));
  AreaListReader reader(host_settings(BOARD_RA, BOARD_RA));
  // open() reads the file named by file_name() under list_path.
  ASSERT_EQ(reader.open(), AreaListReader::OPEN_OK);
  EXPECT_EQ(reader.counted(), 1u);
  EXPECT_EQ(read_all(reader).size(), 1u);
  reader.close();

  AreaListReader missing(host_settings(BOARD_SBBS, BOARD_SBBS));
  // No SuperBBS list file was written, so open fails and leaves errno set by the failed open.
  EXPECT_EQ(missing.open(), AreaListReader::OPEN_FAILED);
  EXPECT_EQ(errno, ENOENT);
}

// ---- random and truncated input -------------------------------------------------

TEST(AreaListReader, SurvivesRandomAndTruncatedInput) {
  // Collects messages only to keep the many expected warnings out of the output.
  Messages quiet;
  // A fixed seed makes every run feed the same inputs.
  std::mt19937 rng(12345);
  const uint16_t types[] = {BOARD_SBBS, BOARD_QBBS, BOARD_PB, BOARD_RA, BOARD_RBBS, BOARD_WME, BOARD_WC3X};
  std::vector<std::string> seeds = {
      sbbs("A", "c:\\a", 1, 2, "c:\\l") + sbbs("B", "c:\\b", 1, 2, "*"),
      "c:\\a 1 A c:\\l\r\nc:\\b\n\n",
      pb("A", "c:\\l", "c:\\a", 1, 1) + pb("B", "", "c:\\b", 2, 0),
      ra("A", "c:\\a", 1) + ra("B", "c:\\b", 2),
      std::string(251, 0) + rbbs("A", 1, "c:\\a;3") + rbbs("B", 2, "c:\\b"),
      wme("A", "c:\\a", 1) + wme("B", "c:\\b", 2),
      wc3x("A", "c:\\a") + wc3x("B", "c:\\b"),
  };
  for (size_t t = 0; t < 7; ++t) {
    SCOPED_TRACE(board_name(types[t]));
    for (int round = 0; round < 300; ++round) {
      std::string data;
      // Every third round feeds a random prefix of the seed, which can also be empty. The others
      // overwrite 20 random bytes, and in round%3 == 2 the data is replaced entirely by up to 1999
      // random bytes.
      if (round % 3 == 0) {
        data = seeds[t].substr(0, rng() % (seeds[t].size() + 1));
      } else {
        data = seeds[t];
        for (int k = 0; k < 20; ++k) data[rng() % data.size()] = static_cast<char>(rng());
        if (round % 3 == 2) {
          data.resize(rng() % 2000);
          for (char& c : data) c = static_cast<char>(rng());
        }
      }
      // The board type rotates with the round, pairing each list format with every board type.
      AreaListReader reader(settings(types[t], types[(t + round) % 7]));
      reader.load(data);
      FileArea a;
      unsigned n = 0;
      while (reader.next(a)) {
        // The bound fails the test if the reader never reaches the end.
        ASSERT_LT(++n, 10000u);
        EXPECT_FALSE(a.path.empty());
        EXPECT_LE(a.name.size(), 80u);
      }
    }
  }
}

}  // namespace
}  // namespace pellox
