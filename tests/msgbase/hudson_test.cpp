// The Hudson base layer: records byte for byte, the count check, the limits,
// undoing a failed write, and the lock other writers of the base honour.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "msgbase/hudson.h"
#include "fault_cases.h"
#include "msgbase/hudson_reader.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using test::read_file;
using test::write_file;

namespace {

namespace fs = std::filesystem;
using test::field;
using test::le16;


// The information record of a base without messages: lowest 1, the rest 0.
const std::string kEmptyInfo = le16(1) + std::string(404, '\0');

// Default board 7 lands in the board byte and in the seventh board count of the information
// record. tm_mon counts from 0, so 3 comes out as month 04 in the header's date field. Each \n in
// the text is stored as \r, as the first test shows.
hudson::Message sample_message(unsigned board = 7) {
  hudson::Message m;
  m.board = board;
  m.attrib = 96;
  m.dest = {2, 999, 999, 0, ""};
  m.orig = {2, 240, 5, 3, ""};
  m.to = "ALL";
  m.from = "Sample Sysop";
  m.subject = "New files at The Sample Board.";
  m.text = "\x01MSGID: 2:240/5.3 0ab1cd02\n\x01PID: The FilePellox V1.00-1\nOne line\n";
  m.when.tm_year = 126;
  m.when.tm_mon = 3;
  m.when.tm_mday = 9;
  m.when.tm_hour = 7;
  m.when.tm_min = 5;
  return m;
}

// Each test gets a fresh base directory from base_dir. The tests check reported lines through
// messages, using contains and clearing its lines between cases.
class HudsonBaseTest : public ::testing::Test {
 protected:
  // Gives the directory with a trailing slash, in the form Base::open takes here.
  std::string dir() const { return base_dir.path() + "/"; }
  std::string file(const char* name) const { return base_dir / name; }

  // Opens, appends and closes as a poster does; true when written.
  bool post(const hudson::Message& m, unsigned wait_ms = 0) {
    // When open fails, append is never called, so a refused open leaves every file as it was.
    hudson::Base base;
    return base.open(dir(), wait_ms) && base.append(m);
  }

  // Every byte of the five files (missing files are absent from the map).
  std::map<std::string, std::string> snapshot() const {
    // Files are keyed by bare file name, so comparing two snapshots also catches a file that an
    // append created.
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(base_dir.path())) out[e.path().filename()] = read_file(e.path());
    return out;
  }

  test::TempDir base_dir;
  test::Messages messages;
};

}  // namespace

TEST_F(HudsonBaseTest, FirstMessageCreatesTheBaseByteForByte) {
  ASSERT_TRUE(post(sample_message()));

  // The record is three 16-bit counts plus 200 board counts: 3*2 + 200*2 = 406 bytes, the record
  // size the count checks expect.
  std::string info = le16(1) + le16(1) + le16(1);  // lowest, highest, total
  for (unsigned b = 1; b <= 200; ++b) info += le16(b == 7 ? 1 : 0);  // board 7 holds the message
  EXPECT_EQ(read_file(file("msginfo.bbs")), info);
  // An index record is 3 bytes: a 16-bit message number, then the board byte.
  EXPECT_EQ(read_file(file("msgidx.bbs")), le16(1) + "\x07");        // number 1, board 7
  // A recipient record is 36 bytes: a length byte, then the name zero-filled to 35.
  EXPECT_EQ(read_file(file("msgtoidx.bbs")), field("ALL", 35));

  const std::string header = le16(1)                         // number
                             + le16(0) + le16(0) + le16(0)   // previous and next reply, times read
                             + le16(0)                       // first text block
                             + le16(1)                       // number of text blocks
                             + le16(999) + le16(999)         // destination net and node
                             + le16(240) + le16(5)           // origin net and node (no point field)
                             + "\x02" + "\x02"               // destination and origin zone
                             + le16(0)                       // cost
                             + "\x60" + std::string(1, '\0') // local, outgoing echomail; network attributes
                             + "\x07"                        // board
                             + field("07:05", 5) + field("04-09-26", 8) + field("ALL", 35) +
                             field("Sample Sysop", 35) + field("New files at The Sample Board.", 72);
  // Guards the hand-built layout, so a wrong field width fails here and not in the byte
  // comparison.
  ASSERT_EQ(header.size(), 187u);
  EXPECT_EQ(read_file(file("msghdr.bbs")), header);

  const std::string text = "\x01MSGID: 2:240/5.3 0ab1cd02\r\x01PID: The FilePellox V1.00-1\rOne line\r";
  // A single 256-byte block: a length byte holding the text size, the text, then zeros up to 255
  // characters.
  EXPECT_EQ(read_file(file("msgtxt.bbs")), static_cast<char>(text.size()) + text + std::string(255 - text.size(), '\0'));
}

// Block numbers follow on across messages. The first text of 300 characters takes blocks 0 and 1,
// so the next two messages start at blocks 2 and 3.
TEST_F(HudsonBaseTest, MessagesAppendWithConsecutiveNumbersAndBlocks) {
  hudson::Message m = sample_message(3);
  m.text = std::string(300, 'a');  // two blocks
  ASSERT_TRUE(post(m));
  m.board = 200;
  m.text = std::string(100, 'b');
  ASSERT_TRUE(post(m));
  m.board = 3;
  ASSERT_TRUE(post(m));

  // Read back through the test reader, which lists any inconsistency it finds in problems.
  test::HudsonBase b = test::read_hudson(base_dir.path());
  EXPECT_TRUE(b.problems.empty()) << b.problems.front();
  ASSERT_EQ(b.messages.size(), 3u);
  EXPECT_EQ(b.low, 1);
  EXPECT_EQ(b.high, 3);
  EXPECT_EQ(b.total, 3);
  // Board counts are indexed from zero: boards[2] is board 3, which holds the first and third
  // messages.
  EXPECT_EQ(b.boards[2], 2);
  EXPECT_EQ(b.boards[199], 1);  // board 200 is the last entry, not one past it
  EXPECT_EQ(b.messages[1].number, 2);
  EXPECT_EQ(b.messages[1].first_block, 2);
  EXPECT_EQ(b.messages[2].first_block, 3);
  // The 300 characters come back whole across the block boundary.
  EXPECT_EQ(b.messages[0].text, std::string(300, 'a'));
}

// A block is 256 bytes: a length byte, then up to 255 characters. For example, 511 characters give
// 255 + 255 + 1, so three blocks whose last length byte is 1.
TEST(HudsonTextBlocks, LengthBytesAndZeroFill) {
  struct Case {
    size_t chars;
    size_t blocks;
    int last_length;  // length byte of the last block
  } cases[] = {
      {1, 1, 1},
      {254, 1, 254},
      {255, 1, 255},  // exactly one full block, no empty block after it
      {256, 2, 1},    // one character more: a second block of 1 and 254 zeros
      {510, 2, 255},
      {511, 3, 1},
  };
  for (const auto& c : cases) {
    hudson::TextBlocks t;
    t.append(std::string(c.chars, 'x'));
    const std::string bytes = t.bytes();
    ASSERT_EQ(t.count(), c.blocks) << c.chars;
    ASSERT_EQ(bytes.size(), c.blocks * 256) << c.chars;
    // Every block but the last is full, with a length byte of 255.
    for (size_t b = 0; b + 1 < c.blocks; ++b) EXPECT_EQ(static_cast<uint8_t>(bytes[b * 256]), 255) << c.chars;
    const size_t last = (c.blocks - 1) * 256;
    EXPECT_EQ(static_cast<uint8_t>(bytes[last]), c.last_length) << c.chars;
    // After the last block's text only zero bytes follow, to the end of the block.
    EXPECT_EQ(bytes.find_first_not_of('\0', last + 1 + c.last_length), std::string::npos) << c.chars;
  }
  // Line ends are mapped one for one. Each \n becomes \r and an existing \r is kept, so "\r\n"
  // turns into two \r and the length stays 5.
  hudson::TextBlocks lines;
  lines.append("a\nb\r\n");
  EXPECT_EQ(lines.bytes().substr(0, 6), std::string("\x05" "a\rb\r\r"));
}

// Sizes are given as header, index, recipient index, information and text, in that order. The
// first three must hold the same number of whole records (187, 3 and 36 bytes). The information
// file may be 0, 406 or 812 bytes. The text file must be whole 256-byte blocks, at most 65400 of
// them, and its block count is not tied to the message count.
TEST(HudsonCountCheck, SizesOfTheFiveFiles) {
  using hudson::Check;
  struct Case {
    const char* what;
    hudson::Sizes sizes;
    Check expected;
  } cases[] = {
      {"no base yet", {0, 0, 0, 0, 0}, Check::Ok},
      {"ten messages", {10 * 187, 10 * 3, 10 * 36, 406, 20 * 256}, Check::Ok},
      {"information record twice", {187, 3, 36, 812, 256}, Check::Ok},
      {"header file one record longer", {10 * 187, 9 * 3, 9 * 36, 406, 256}, Check::WrongSize},
      {"recipient index one record short", {10 * 187, 10 * 3, 9 * 36, 406, 256}, Check::WrongSize},
      {"partial header record", {187 + 100, 3, 36, 406, 256}, Check::WrongSize},
      {"partial index record", {187, 4, 36, 406, 256}, Check::WrongSize},
      {"partial recipient record", {187, 3, 37, 406, 256}, Check::WrongSize},
      {"information record of 407 bytes", {187, 3, 36, 407, 256}, Check::WrongSize},
      {"partial text block", {187, 3, 36, 406, 256 + 10}, Check::PartialBlock},
      {"65400 text blocks", {187, 3, 36, 406, 65400ull * 256}, Check::Ok},
      {"65401 text blocks", {187, 3, 36, 406, 65401ull * 256}, Check::TooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(hudson::check_sizes(c.sizes), c.expected) << c.what;
}

// Time is HH:MM and date is MM-DD-YY. The month is tm_mon + 1, and the year is its last two
// digits, so tm_year 100 gives 00.
TEST(HudsonRecords, DateAndTimeStrings) {
  struct Case {
    int year, mon, mday, hour, min;
    const char* time;
    const char* date;
  } cases[] = {
      {93, 4, 27, 20, 15, "20:15", "05-27-93"},  // month first
      {100, 0, 1, 0, 0, "00:00", "01-01-00"},    // midnight of the year 2000
      {126, 11, 31, 9, 7, "09:07", "12-31-26"},  // single digits zero-padded
  };
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_year = c.year;
    tm.tm_mon = c.mon;
    tm.tm_mday = c.mday;
    tm.tm_hour = c.hour;
    tm.tm_min = c.min;
    EXPECT_EQ(hudson::post_time(tm), c.time);
    EXPECT_EQ(hudson::post_date(tm), c.date);
  }
}

// Field offsets in the 187-byte header: 27 bytes of numbers and the board come first. Then come
// time (length byte at 27, 5 characters), date (at 33, 8), recipient (at 42, 35), sender (at 78,
// 35) and subject (at 114, 72). 114 + 1 + 72 = 187.
TEST(HudsonRecords, TextFieldsAreCutToTheirWidths) {
  hudson::Header h;
  h.to = std::string(40, 'T');
  h.from = std::string(35, 'F');
  h.subject = std::string(80, 'S');
  h.time = "12:345";
  const auto r = hudson::encode_header(h);
  // "12:345" is cut to its first 5 characters.
  EXPECT_EQ(r[27], 5);
  EXPECT_EQ(r[42], 35);
  EXPECT_EQ(r[78], 35);
  EXPECT_EQ(r[114], 72);
  EXPECT_EQ(r[186], 'S');  // the subject's field ends the record
  const auto to = hudson::encode_to_index(std::string(35, 'x'));
  EXPECT_EQ(to[0], 35);    // a recipient of 35 characters fills the field
  EXPECT_EQ(to[35], 'x');
}

TEST_F(HudsonBaseTest, BaseWithDisagreeingCountsIsLeftUntouched) {
  ASSERT_TRUE(post(sample_message()));
  ASSERT_TRUE(post(sample_message()));
  std::string hdr = read_file(file("msghdr.bbs"));
  // Leaves one header record against two index and recipient records, so the count check fails
  // before anything is written.
  write_file(file("msghdr.bbs"), hdr.substr(0, 187));  // one record short
  const auto before = snapshot();

  EXPECT_FALSE(post(sample_message()));
  EXPECT_TRUE(messages.contains("Hudson base index files have wrong size. Run fix utility!"));
  EXPECT_EQ(snapshot(), before);
}

// Each case builds its directory from nothing, so files from one case never leak into the next.
TEST_F(HudsonBaseTest, DamagedBasesAreReportedAndLeftUntouched) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    const char* message;
  } cases[] = {
      {"partial header record, no information record", {{"msghdr.bbs", std::string(100, 'h')}},
       "Hudson base index files have wrong size."},
      {"messages but no information record",
       {{"msghdr.bbs", std::string(187, 'h')}, {"msgidx.bbs", le16(1) + "\x01"}, {"msgtoidx.bbs", std::string(36, '\0')}},
       "Can't open"},
      {"partial text block",
       {{"msghdr.bbs", std::string(187, '\0')},
        {"msgidx.bbs", std::string(3, '\0')},
        {"msgtoidx.bbs", std::string(36, '\0')},
        {"msginfo.bbs", std::string(406, '\0')},
        {"msgtxt.bbs", std::string(300, 'x')}},
       "MSGTXT.BBS does not end on a whole text block."},
      {"information record behind the index (a writer killed before its last step)",
       {{"msghdr.bbs", std::string(187, '\0')},
        {"msgidx.bbs", le16(5) + "\x01"},
        {"msgtoidx.bbs", std::string(36, '\0')},
        {"msginfo.bbs", le16(1) + le16(4) + le16(1) + std::string(400, '\0')}},
       "Hudson base information record is behind its index"},
      {"index one record short of the headers",
       {{"msghdr.bbs", std::string(374, '\0')},
        {"msgidx.bbs", le16(1) + "\x01"},
        {"msgtoidx.bbs", std::string(72, '\0')},
        {"msginfo.bbs", le16(1) + le16(2) + le16(2) + std::string(400, '\0')}},
       "Hudson base index files have wrong size."},
      {"recipient index one record long",
       {{"msghdr.bbs", std::string(187, '\0')},
        {"msgidx.bbs", le16(1) + "\x01"},
        {"msgtoidx.bbs", std::string(72, '\0')},
        {"msginfo.bbs", le16(1) + le16(1) + le16(1) + std::string(400, '\0')}},
       "Hudson base index files have wrong size."},
      {"information record of 405 bytes",
       {{"msghdr.bbs", std::string(187, '\0')},
        {"msgidx.bbs", le16(1) + "\x01"},
        {"msgtoidx.bbs", std::string(36, '\0')},
        {"msginfo.bbs", le16(1) + le16(1) + le16(1) + std::string(399, '\0')}},
       "Hudson base index files have wrong size."},
      {"message count above the index's records",
       {{"msghdr.bbs", std::string(187, '\0')},
        {"msgidx.bbs", le16(1) + "\x01"},
        {"msgtoidx.bbs", std::string(36, '\0')},
        {"msginfo.bbs", le16(1) + le16(1) + le16(2) + std::string(400, '\0')}},
       "Hudson base information record counts 2 messages, its index holds 1. Run fix utility!"},
      {"message numbers used up",
       {{"msghdr.bbs", std::string(187, '\0')},
        {"msgidx.bbs", le16(65534) + "\x01"},
        {"msgtoidx.bbs", std::string(36, '\0')},
        {"msginfo.bbs", le16(1) + le16(65534) + le16(1) + std::string(400, '\0')}},
       "Renumber the base!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base_dir.path());
    fs::create_directories(base_dir.path());
    for (const auto& [name, bytes] : c.files) write_file(base_dir / name, bytes);
    // Called after the directory is rebuilt and before the post.
    platform::forget_dir_cache();
    const auto before = snapshot();
    // Cleared so that contains sees only this case's report.
    messages.lines.clear();
    EXPECT_FALSE(post(sample_message()));
    EXPECT_TRUE(messages.contains(c.message));
    EXPECT_EQ(snapshot(), before);
  }
}

// With 65533 as the highest number, one more post gets 65534. After that the next number would be
// 65535, which the index uses as its deleted mark.
TEST_F(HudsonBaseTest, LastNumberBelowTheDeletedMark) {
  std::string info = le16(1) + le16(65533) + le16(1) + std::string(400, '\0');
  write_file(file("msghdr.bbs"), std::string(187, '\0'));
  write_file(file("msgidx.bbs"), le16(65533) + "\x07");
  write_file(file("msgtoidx.bbs"), std::string(36, '\0'));
  write_file(file("msginfo.bbs"), info);
  ASSERT_TRUE(post(sample_message()));
  // substr(3) skips the first 3-byte index record and checks the new one.
  EXPECT_EQ(read_file(file("msgidx.bbs")).substr(3), le16(65534) + "\x07");
  EXPECT_FALSE(post(sample_message()));  // 65535 is the index's deleted mark, 0 no number
  EXPECT_TRUE(messages.contains("Renumber the base!"));
}

TEST_F(HudsonBaseTest, BoardNumberOutsideOneTo200IsRefused) {
  // 0 and 201 fall just outside the range, and 256 would not fit the single board byte. Only the
  // last refusal's report is checked below.
  for (unsigned board : {0u, 201u, 256u}) {
    EXPECT_FALSE(post(sample_message(board))) << board;
  }
  EXPECT_TRUE(messages.contains("Hudson board no.256 is out of range"));
  // None of the refused boards created a header file, so the range check comes before any file is
  // made.
  EXPECT_FALSE(fs::exists(file("msghdr.bbs")));
  EXPECT_TRUE(post(sample_message(200)));
}

TEST_F(HudsonBaseTest, DoubleInformationRecordIsCutToOne) {
  ASSERT_TRUE(post(sample_message()));
  const std::string info = read_file(file("msginfo.bbs"));
  // A second 406-byte copy filled with 0x55 doubles the record. The count check accepts 812 bytes.
  write_file(file("msginfo.bbs"), info + std::string(406, '\x55'));
  ASSERT_TRUE(post(sample_message()));
  const std::string after = read_file(file("msginfo.bbs"));
  ASSERT_EQ(after.size(), 406u);
  // Bytes 2..5 are the highest number and the total, both 2 after the second post. The copy has
  // been cut away.
  EXPECT_EQ(after.substr(2, 4), le16(2) + le16(2));
}

TEST_F(HudsonBaseTest, EmptyInformationRecordOfAnEmptyBaseStartsANewOne) {
  // A zero-length information file with no other files is taken as a base not yet made.
  write_file(file("msginfo.bbs"), "");
  ASSERT_TRUE(post(sample_message()));
  EXPECT_TRUE(test::read_hudson(base_dir.path()).problems.empty());
}

// A full disk at every write of an append: the message is reported as not
// written and the base is byte for byte what it was.
TEST_F(HudsonBaseTest, FailedWriteAtAnyPointLeavesTheBaseAsItWas) {
  // The text of 600 characters needs three blocks (255 + 255 + 90), so the append makes several
  // writes to the text file.
  ASSERT_TRUE(post(sample_message()));
  ASSERT_TRUE(post(sample_message()));
  const auto before = snapshot();
  hudson::Message m = sample_message(9);
  m.text = std::string(600, 'z');
  for (unsigned n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    messages.lines.clear();
    // The nth write from now fails with ENOSPC. Calling fail_nth again with 0 disarms it, so the
    // following checks and the later post write normally.
    platform::fault::fail_nth(platform::fault::Kind::Write, n, ENOSPC);
    EXPECT_FALSE(post(m));
    platform::fault::fail_nth(platform::fault::Kind::Write, 0, 0);
    EXPECT_TRUE(messages.contains("Can't write \"")) ;
    EXPECT_TRUE(messages.contains("Error no.28: No space left on device"));
    EXPECT_EQ(snapshot(), before);
  }
  ASSERT_TRUE(post(m));
  test::HudsonBase b = test::read_hudson(base_dir.path());
  EXPECT_TRUE(b.problems.empty());
  EXPECT_EQ(b.messages.size(), 3u);
  // No text blocks are left over from the five failed attempts.
  EXPECT_EQ(b.unused_blocks, 0u);
}

// Writes and syncs of an append that land and then report an error, or come
// up short on a filling disk, at every point (also the information record's
// own write): the undo puts every file back byte for byte, in a base with
// messages and in a new one (whose files stay empty).
TEST_F(HudsonBaseTest, LandedFailureAtAnyPointIsUndone) {
  namespace fault = platform::fault;
  // Kept distinct from the messages already in the base (board 9, three text blocks), so a
  // half-made append would show.
  hudson::Message m = sample_message(9);
  m.text = std::string(600, 'z');
  // Removes every file before writing the given ones back, so the counting run's message and any
  // file an undo created are gone.
  auto restore = [this](const std::map<std::string, std::string>& files) {
    for (auto& e : fs::directory_iterator(base_dir.path())) fs::remove(e.path());
    for (const auto& [name, bytes] : files) write_file(file(name.c_str()), bytes);
  };
  for (bool fresh : {false, true}) {
    restore({});
    if (!fresh) {
      ASSERT_TRUE(post(sample_message()));
      ASSERT_TRUE(post(sample_message()));
    }
    const auto before = snapshot();
    // Each entry of test::kLandedFaults gives the call kind, the errno and the mode in which the
    // call is made to fail.
    for (const test::FaultCase& c : test::kLandedFaults) {
      // Counts the calls of this kind in a clean append, so that every call can then be made to
      // fail in turn.
      unsigned calls = 0;
      {
        fault::Scope seam;
        ASSERT_TRUE(post(m));
        calls = fault::count(c.kind);
      }
      // A floor on the counted calls, so that a run that barely touched the files cannot pass
      // unnoticed.
      ASSERT_GE(calls, c.kind == fault::Kind::Write ? 5u : 4u);
      for (unsigned n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::string(fresh ? "new base, " : "") + test::fault_name(c, n));
        restore(before);
        messages.lines.clear();
        {
          fault::Scope seam;
          fault::fail_nth(c.kind, n, c.err, c.mode);
          EXPECT_FALSE(post(m));
        }
        // A new base may fail while its files are being created, not only while the message is
        // written.
        EXPECT_TRUE(messages.contains("Can't write \"") || (fresh && messages.contains("Can't create \"")));
        const auto after = snapshot();
        if (fresh) {
          // A new base is left empty: its information record (when it was
          // made) the empty one, written whole.
          for (const auto& [name, bytes] : after)
            EXPECT_EQ(bytes, name == "msginfo.bbs" ? kEmptyInfo : "") << name;
        } else {
          EXPECT_TRUE(after == before);
        }
      }
    }
  }
}

// The disk fills at every write of an append, so that the undo's own writes
// fail too: once it has room again, the base reads clean and holds the
// message whole or not at all, and the next append goes through.
TEST_F(HudsonBaseTest, FullDiskFromEveryWriteLeavesTheMessageWholeOrAbsent) {
  namespace fault = platform::fault;
  // Uses += so the control lines stay ahead of the 600 'z' characters, whose tail is checked
  // below.
  hudson::Message m = sample_message(9);
  m.text += std::string(600, 'z');
  for (int before : {0, 2}) {
    // Rebuilds the base with 0 or 2 messages, each of them a post on board 7.
    auto fill = [&] {
      for (auto& e : fs::directory_iterator(base_dir.path())) fs::remove(e.path());
      for (int i = 0; i < before; ++i) ASSERT_TRUE(post(sample_message()));
    };
    unsigned writes = 0;
    fill();
    {
      fault::Scope seam;
      ASSERT_TRUE(post(m));
      writes = fault::count(fault::Kind::Write);
    }
    ASSERT_GE(writes, 5u);
    for (unsigned n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::to_string(before) + " messages before, disk full from write " + std::to_string(n));
      fill();
      {
        fault::Scope seam;
        // From write n on, every write fails, including the ones the undo makes.
        fault::full_from(n);
        EXPECT_FALSE(post(m));
      }
      // With the disk free again, a post of board 7 must go through, whatever the interrupted
      // append left.
      ASSERT_TRUE(post(sample_message()));
      test::HudsonBase b = test::read_hudson(base_dir.path());
      EXPECT_TRUE(b.problems.empty()) << b.problems.front();
      ASSERT_TRUE(b.messages.size() == static_cast<size_t>(before) + 1 ||
                  b.messages.size() == static_cast<size_t>(before) + 2);
      // Two more messages mean the interrupted append's message was kept. It must then be whole,
      // ending in its 600 'z'.
      const bool kept = b.messages.size() == static_cast<size_t>(before) + 2;
      if (kept) {
        EXPECT_EQ(b.messages[before].text.substr(b.messages[before].text.size() - 600), std::string(600, 'z'));
      }
      EXPECT_EQ(b.messages.back().board, 7);
      // Whether the message was kept or not, no text blocks are left unclaimed.
      EXPECT_EQ(b.unused_blocks, 0u);
    }
  }
}

TEST_F(HudsonBaseTest, FailedFirstWriteIntoANewBaseLeavesNoMessage) {
  // Each failure hits the nth write of a post into an empty directory. Afterwards only the empty
  // information record remains, and every other file is empty.
  for (unsigned n = 1; n <= 5; ++n) {
    platform::fault::fail_nth(platform::fault::Kind::Write, n, ENOSPC);
    EXPECT_FALSE(post(sample_message()));
    platform::fault::fail_nth(platform::fault::Kind::Write, 0, 0);
    test::HudsonBase b = test::read_hudson(base_dir.path());
    EXPECT_TRUE(b.problems.empty()) << n << ": " << b.problems.front();
    EXPECT_TRUE(b.messages.empty()) << n;
    for (const auto& [name, bytes] : snapshot())
      EXPECT_EQ(bytes, name == "msginfo.bbs" ? kEmptyInfo : "") << n << " " << name;
  }
  EXPECT_FALSE(messages.contains("Created new message base files"));
}

// The lock of other Hudson writers: one byte past the information record
// (offset 406 or 407), taken with a classic record lock by another process.
TEST_F(HudsonBaseTest, AnotherWriterHoldingTheBaseLockMakesUsWaitThenSkip) {
  ASSERT_TRUE(post(sample_message()));
  for (off_t byte : {406, 407}) {
    SCOPED_TRACE(byte);
    // ready tells the parent whether the child got its lock. release keeps the child, and so its
    // lock, alive until the parent writes.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // fcntl record locks belong to a process, so a lock taken in this process would not block its
    // own open. The other writer must be a forked child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int fd = ::open(file("msginfo.bbs").c_str(), O_RDWR);
      struct flock fl{};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = byte;
      fl.l_len = 1;
      // F_SETLK does not wait. The child reports 'n' if the byte was already locked.
      char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const auto before = snapshot();
    messages.lines.clear();
    const double start = platform::monotonic_seconds();
    // Waits up to 300 ms for the lock. The 0.29 s floor below leaves a little slack for timer
    // rounding.
    EXPECT_FALSE(post(sample_message(), 300));
    EXPECT_GE(platform::monotonic_seconds() - start, 0.29);
    EXPECT_TRUE(messages.contains("is locked by another program. Skipped posting message!"));
    EXPECT_EQ(snapshot(), before);

    (void)!write(release[1], "x", 1);
    // The child's exit drops its lock, so the next post with the same wait succeeds.
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    EXPECT_TRUE(post(sample_message(), 300));
  }
  EXPECT_TRUE(test::read_hudson(base_dir.path()).problems.empty());
}

// While we hold the base, another writer that honours the lock cannot take it.
TEST_F(HudsonBaseTest, OpenBaseHoldsTheLockAgainstOtherWriters) {
  // The base stays open for the whole test, so its lock is held while the child tries.
  hudson::Base base;
  ASSERT_TRUE(base.open(dir(), 0));
  // fcntl locks are not inherited across fork, so the child competes as a separate writer.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(file("msginfo.bbs").c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 406;
    fl.l_len = 1;
    // The exit status carries the result: 1 when the lock on byte 406 was refused.
    _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}
