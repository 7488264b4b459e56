// Our message-base layer: *.MSG files and Squish bases byte for byte, new
// bases, appends, defective bases, locks and a full disk.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "base/record.h"
#include "msgbase/compose.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"
#include "fault_cases.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::msgapi;
using test::read_file;
using test::write_file;

namespace {

// Builds a calendar time from human values: tm_year counts from 1900 and tm_mon from 0, so
// local(2012, 4, 19, ...) stores 112 and 3. All other fields stay zero from the
// value-initialisation.
std::tm local(int year, int mon, int mday, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

// Fixed header shared by most tests. The default attr 0x100 is the bit the Squish example below
// reports as Local. orig and dest are zone, net, node, point, as the *.MSG and Squish assertions
// read them back. written and arrived are the same instant unless a test overrides them.
MessageHeader header(const std::string& to = "All", uint32_t attr = 0x100) {
  MessageHeader h;
  h.attr = attr;
  h.from = "Sysop";
  h.to = to;
  h.subject = "New files";
  h.orig = {2, 5020, 1042, 5};
  h.dest = {1, 123, 456, 7};
  h.written = h.arrived = local(2012, 4, 19, 19, 51, 2);
  return h;
}

// The control text of the format notes' worked example: 42 bytes stored.
const std::string kControl = "\x01MSGID: 2:5020/1042.5 0badcafe\n\x01PID: TEST 1\n";

// Posts one message in three steps: header plus control with the whole text length declared up
// front, then the text, then close. It stops at the first failing step, so a fault anywhere
// surfaces as that step's KitResult. A null message from create_message is reported as KIT_NOMEM.
KitResult post(Area& area, const MessageHeader& h, const std::string& control, const std::string& text) {
  auto msg = area.create_message();
  if (!msg) return {KIT_NOMEM, 0};
  KitResult r = msg->write(&h, {}, static_cast<uint32_t>(text.size()), control);
  if (r) r = msg->write(nullptr, text, static_cast<uint32_t>(text.size()), {});
  if (r) r = msg->close();
  return r;
}

// Parses a Squish base from its data (.sqd) and index (.sqi) files as they are on disk, after the
// writer has closed or failed.
SquishBase read_base(const std::string& base) {
  return read_squish_base(read_file(base + ".sqd"), read_file(base + ".sqi"));
}

}  // namespace

// Fixed hash vectors: the empty name hashes to 0, and "All" and "ALL" agree, so letter case does
// not change the hash. The same values are checked again as the index's third word in the worked
// example.
TEST(SquishHash, KnownVectors) {
  struct Case {
    std::string to;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0x00000000u},          {"All", 0x0000682Cu},         {"ALL", 0x0000682Cu},
      {"Sysop", 0x007B0A60u},     {"John Doe", 0x15F07055u},    {"Kostya Pakhomov", 0x70C08876u},
      {"Rinat H. Sadretdinow", 0x4CFC10E7u}, {"Denis Chernayev", 0x6D95EFE6u},
      {"\x82\xA0\xE1\xEF", 0x0008CEFFu},  // bytes above 0x7F count unsigned
  };
  for (const Case& c : cases) EXPECT_EQ(squish_hash(c.to), c.hash) << c.to;
}

// The date word packs (year - 1980) << 9 | month << 5 | day. For 19 Apr 2012 that is 32 << 9 =
// 0x4000, plus 4 << 5 = 0x80, plus 19 = 0x13, giving 0x4093. The time word is hour << 11 | minute
// << 5 | second / 2: 0x9800 + 0x660 + 1 = 0x9E61. The text has two spaces between date and time.
TEST(DosStamps, DateAndTimeWordsAndText) {
  struct Case {
    std::tm t;
    uint16_t date, time;
    const char* text;
  };
  const Case cases[] = {
      {local(2012, 4, 19, 19, 51, 2), 0x4093, 0x9E61, "19 Apr 12  19:51:02"},
      {local(2000, 1, 1, 0, 0, 59), 0x2821, 0x001D, "01 Jan 00  00:00:59"},
      {local(1999, 12, 31, 23, 59, 58), 0x279F, 0xBF7D, "31 Dec 99  23:59:58"},
  };
  for (const Case& c : cases) {
    DosStamp s = dos_stamp(c.t);
    EXPECT_EQ(s.date, c.date) << c.text;
    EXPECT_EQ(s.time, c.time) << c.text;
    EXPECT_EQ(fts_date_text(c.t), c.text);
  }
}

// ---- *.MSG -------------------------------------------------------------------------

TEST(StoredMessage, HeaderFieldsAndText) {
  // The split literal "\x01" "FLAGS" is needed because a hex escape is greedy: "\x01F" would be
  // read as the single byte 0x1F. The final true argument is used again in FullFieldsKeepTheirNul,
  // where the body also ends in exactly one NUL.
  std::string b = sdm_message_bytes(header("John Doe", 0x0101), kControl + "\x01SPLIT: x\r\x01" "FLAGS DIR",
                                    "Line one\rLine two\r" + std::string(1, '\0'), true);
  // The fixed part of a *.MSG is 190 bytes: from at 0, to at 36, subject at 72, the date text at
  // 144, then 16-bit words up to 189.
  ASSERT_GE(b.size(), SDM_HEADER_SIZE);
  EXPECT_EQ(b.substr(0, 6), std::string("Sysop\0", 6));          // from, NUL-terminated
  EXPECT_EQ(b.substr(36, 9), std::string("John Doe\0", 9));      // to
  EXPECT_EQ(b.substr(72, 10), std::string("New files\0", 10));   // subject
  EXPECT_EQ(b.substr(144, 20), std::string("19 Apr 12  19:51:02\0", 20));
  EXPECT_EQ(get16(b, 164), 0);     // times read
  EXPECT_EQ(get16(b, 166), 456);   // destination node
  EXPECT_EQ(get16(b, 168), 1042);  // origin node
  EXPECT_EQ(get16(b, 170), 0);     // cost
  EXPECT_EQ(get16(b, 172), 5020);  // origin net (before the destination net)
  EXPECT_EQ(get16(b, 174), 123);   // destination net
  // The same DOS words as in DosStamps, stored little-endian, date before time: written first,
  // then arrived.
  EXPECT_EQ(b.substr(176, 8), std::string("\x93\x40\x61\x9E\x93\x40\x61\x9E", 8));  // written, arrived
  EXPECT_EQ(get16(b, 184), 0);
  EXPECT_EQ(get16(b, 186), 0x0101);
  EXPECT_EQ(get16(b, 188), 0);
  // The kludge lines INTL, FMPT and TOPT are generated from the addresses and put ahead of the
  // given control. Every control line ends in "\r" instead of "\n". After them comes the body,
  // ending in a single NUL.
  EXPECT_EQ(b.substr(190),
            std::string("\x01INTL 1:123/456 2:5020/1042\r\x01" "FMPT 5\r\x01TOPT 7\r"
                        "\x01MSGID: 2:5020/1042.5 0badcafe\r\x01PID: TEST 1\r\x01SPLIT: x\r\x01" "FLAGS DIR\r"
                        "Line one\rLine two\r") +
                std::string(1, '\0'));

  StoredMessage m;
  ASSERT_TRUE(parse_stored_message(b, m));
  EXPECT_EQ(m.to, "John Doe");
  EXPECT_EQ(m.orig.zone, 2);
  EXPECT_EQ(m.orig.point, 5);
  EXPECT_EQ(m.dest.zone, 1);
  EXPECT_EQ(m.dest.point, 7);
  // The seven control lines counted are INTL, FMPT, TOPT, MSGID, PID, SPLIT and FLAGS.
  EXPECT_EQ(m.control.size(), 7u);
  EXPECT_EQ(m.text, "Line one\rLine two\r");
}

// Time and attribute fields written and read back in both formats: an odd
// second keeps its text ("...:59") but its DOS time word holds it halved; the
// written and arrived stamps stay apart; every attribute bit survives (a
// Squish header adds its UMSGID bit, 0x20000, to the 32-bit word).
TEST(StoredMessage, TimesAndAttributesReadBack) {
  // The rows reach both ends of the 7-bit DOS year field: 1980 is year 0 and 2107 is year 127.
  // They also include a leap day and odd seconds that the time word halves. Each row is checked in
  // the *.MSG bytes first and then in a Squish base.
  struct Case {
    uint32_t attr;
    std::tm written, arrived;
  };
  const Case cases[] = {
      {0x0000, local(2012, 4, 19, 19, 51, 59), local(2012, 4, 19, 19, 51, 59)},
      {0x0001, local(1980, 1, 1, 0, 0, 1), local(2107, 12, 31, 23, 59, 59)},
      {0x8000, local(2024, 2, 29, 12, 30, 31), local(2024, 3, 1, 0, 0, 0)},
      {0xFFFF, local(1999, 12, 31, 23, 59, 58), local(2000, 1, 1, 0, 0, 1)},
  };
  test::TempDir dir;
  auto area = area_open(dir / "echo", true, AreaType::Squish).area;
  ASSERT_TRUE(area);
  for (const Case& c : cases) {
    SCOPED_TRACE(fts_date_text(c.written) + " attr " + std::to_string(c.attr));
    MessageHeader h = header("All", c.attr);
    h.written = c.written;
    h.arrived = c.arrived;
    const DosStamp w = dos_stamp(c.written), a = dos_stamp(c.arrived);
    // 59 seconds are stored as 29. Only the text field keeps ":59", so reading back gives the
    // word, not the exact second.
    EXPECT_EQ(w.time & 31u, static_cast<unsigned>(c.written.tm_sec / 2));
    EXPECT_EQ(w.date >> 9, static_cast<unsigned>(c.written.tm_year + 1900 - 1980));

    StoredMessage m;
    ASSERT_TRUE(parse_stored_message(sdm_message_bytes(h, {}, "x", false), m));
    EXPECT_EQ(m.attr, c.attr);
    EXPECT_EQ(m.written.date, w.date);
    EXPECT_EQ(m.written.time, w.time);
    EXPECT_EQ(m.arrived.date, a.date);
    EXPECT_EQ(m.arrived.time, a.time);
    EXPECT_EQ(m.date_text, fts_date_text(c.written));

    // Posting the same header to a Squish area lets the loop below compare the two formats row by
    // row.
    ASSERT_TRUE(post(*area, h, {}, "x"));
  }
  ASSERT_TRUE(area->close());
  const std::string sqd = read_file(dir / "echo.sqd");
  SquishBase b = read_base(dir / "echo");
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.messages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The message header starts after the frame header. Its date words sit at +164 to +170 and its
    // date text at +218. In the worked example below, that is 284 + 164 = 448 and 284 + 218 = 502.
    const size_t at = b.messages[i].offset + SQ_FRAME_HEADER;
    // The Squish writer ORs SQ_ATTR_UID into the attributes, so even the 0x0000 row reads back as
    // SQ_ATTR_UID and 0xFFFF as 0x2FFFF.
    EXPECT_EQ(b.messages[i].header.attr, c.attr | SQ_ATTR_UID) << i;
    EXPECT_EQ(get16(sqd, at + 164), dos_stamp(c.written).date) << i;
    EXPECT_EQ(get16(sqd, at + 166), dos_stamp(c.written).time) << i;
    EXPECT_EQ(get16(sqd, at + 168), dos_stamp(c.arrived).date) << i;
    EXPECT_EQ(get16(sqd, at + 170), dos_stamp(c.arrived).time) << i;
    EXPECT_EQ(get_text(sqd, at + 218, 20), fts_date_text(c.written)) << i;
  }
}

// Over-long fields are cut to leave room for their NUL: 40 'f' become 35 plus NUL, and 80 's'
// become 71 plus NUL. The body "x" gets a NUL appended even though the text had none.
TEST(StoredMessage, FullFieldsKeepTheirNul) {
  MessageHeader h = header();
  h.from = std::string(40, 'f');
  h.subject = std::string(80, 's');
  std::string b = sdm_message_bytes(h, {}, "x", true);
  EXPECT_EQ(b.substr(0, 36), std::string(35, 'f') + '\0');
  EXPECT_EQ(b.substr(72, 72), std::string(71, 's') + '\0');
  EXPECT_EQ(b.back(), '\0');
  EXPECT_EQ(b[b.size() - 2], 'x');
}

// Only names that end in .msg in any letter case and have a number before it count. "readme.txt",
// "abc.msg", "12.msg.bak" and "65536.msg" do not raise the result, so the third row gives 9. With
// no names, the result is 0.
TEST(StoredMessage, Numbering) {
  struct Case {
    std::vector<std::string> names;
    unsigned highest;
  };
  const Case cases[] = {
      {{}, 0},
      {{"1.msg", "2.msg", "3.MSG", "4.Msg", "5.msg", "7.msg", "readme.txt"}, 7},
      {{"0.msg", "abc.msg", "65536.msg", "12.msg.bak", "9.msg"}, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(highest_msg_number(c.names), c.highest);
}

// A new area's first post takes 2.msg, not 1.msg. After a foreign 7.MSG appears, the next post
// takes 8.msg: the number after the highest present, with uppercase names counted too.
TEST(StoredMessage, AreaNumbersFromTwoAndSkipsTakenNumbers) {
  test::TempDir dir;
  const std::string net = dir / "netmail";
  auto area = area_open(net + "/", true, AreaType::Sdm).area;
  ASSERT_TRUE(area);
  ASSERT_TRUE(post(*area, header(), kControl, "Hello\r"));
  EXPECT_FALSE(std::filesystem::exists(net + "/1.msg"));
  ASSERT_TRUE(std::filesystem::exists(net + "/2.msg"));
  write_file(net + "/7.MSG", std::string(190, '\0'));
  ASSERT_TRUE(post(*area, header(), kControl, "Second\r"));
  StoredMessage m;
  ASSERT_TRUE(parse_stored_message(read_file(net + "/8.msg"), m));
  EXPECT_EQ(m.text, "Second\r");
  // Nothing but the messages is left in the directory.
  size_t files = 0;
  // The three files are 2.msg, 7.MSG and 8.msg. A leftover temporary file from a post would make
  // the count four.
  for (auto& e : std::filesystem::directory_iterator(net)) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
}

TEST(StoredMessage, AreaThatCannotBeCreated) {
  test::TempDir dir;
  write_file(dir / "file", "x");
  // A regular file at the area path cannot be opened as a directory (KIT_CANTOPEN). A path beneath
  // that file cannot be created at all (KIT_CANTCREATE).
  EXPECT_EQ(area_open(dir / "file", true, AreaType::Sdm).result.code, KIT_CANTOPEN);
  EXPECT_EQ(area_open(dir / "file/sub", true, AreaType::Sdm).result.code, KIT_CANTCREATE);
}

// Every call of a post failing before it is made, after it was made, or a
// write coming up short: the message is stored whole under one number or not
// at all, and nothing else stays in the directory. A link that stands though
// it reported a failure (or EEXIST for its own retry) is the message stored,
// never stored again under the next number.
TEST(StoredMessage, FailureAtEveryCallStoresTheMessageWholeOrNotAtAll) {
  namespace fault = platform::fault;
  using fault::Kind;
  using fault::Mode;
  struct Case {
    test::FaultCase fault;
    bool stored;
  };
  // A Create fault with mode After means the file was made but the call reports a failure. These
  // are the only rows where the message must end up stored.
  const Case cases[] = {
      {{Kind::Write, Mode::Before, ENOSPC}, false},
      {{Kind::Write, Mode::After, EIO}, false},
      {{Kind::Write, Mode::Short, ENOSPC}, false},
      {{Kind::Sync, Mode::Before, EIO}, false},
      {{Kind::Sync, Mode::After, EIO}, false},
      {{Kind::Create, Mode::Before, ENOSPC}, false},
      {{Kind::Create, Mode::After, EIO}, true},
      {{Kind::Create, Mode::After, EEXIST}, true},
  };
  // The body is 70001 bytes. Every row compares it whole after reading back, so any partial write
  // shows up.
  const std::string text = std::string(70000, 't') + "\r";
  auto message_files = [](const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string net = dir / "netmail";
    auto area = area_open(net + "/", true, AreaType::Sdm).area;
    ASSERT_TRUE(area);
    // "first\r" takes 2.msg, so every faulted post below aims at 3.msg.
    ASSERT_TRUE(post(*area, header(), kControl, "first\r"));
    unsigned calls = 0;
    {
      fault::Scope seam;
      // A clean post inside a fault scope counts how many calls of this kind one post makes. Its
      // 3.msg is then removed so each numbered run starts from only 2.msg.
      ASSERT_TRUE(post(*area, header(), kControl, text));
      calls = fault::count(c.fault.kind);
      ASSERT_TRUE(platform::remove_file(net + "/3.msg"));
    }
    ASSERT_GE(calls, 1u);
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE(test::fault_name(c.fault, n));
      KitResult r;
      {
        fault::Scope seam;
        // Only the nth call of the row's kind fails, with the row's errno and mode. Looping n over
        // the counted calls reaches every such call of one post once.
        fault::fail_nth(c.fault.kind, n, c.fault.err, c.fault.mode);
        r = post(*area, header(), kControl, text);
      }
      const bool stored = c.stored || (c.fault.kind == Kind::Create && n == 1 && c.fault.mode == Mode::After);
      if (stored) {
        EXPECT_TRUE(r.ok()) << r.code << " " << r.err;
        // A stored message must be 3.msg, not 4.msg. So a failing link that still made the file is
        // taken as the post itself, not retried under the next number.
        EXPECT_EQ(message_files(net), (std::vector<std::string>{"2.msg", "3.msg"}));
        StoredMessage m;
        ASSERT_TRUE(parse_stored_message(read_file(net + "/3.msg"), m));
        EXPECT_EQ(m.text, text);
        ASSERT_TRUE(platform::remove_file(net + "/3.msg"));
      } else {
        // Every unstored case reports KIT_WRITE with the injected errno, and the directory must
        // hold only 2.msg, with no partial or temporary file.
        EXPECT_EQ(r.code, KIT_WRITE);
        EXPECT_EQ(r.err, c.fault.err);
        EXPECT_EQ(message_files(net), std::vector<std::string>{"2.msg"});
      }
    }
  }
}

// The text fields at N and N + 1 characters in both formats: from and to
// hold 35 characters and subject 71 with their NUL; one more is cut.
TEST(StoredMessage, TextFieldWidthsAtTheirLimitAndOneMore) {
  test::TempDir dir;
  auto area = area_open(dir / "echo", true, AreaType::Squish).area;
  ASSERT_TRUE(area);
  std::vector<MessageHeader> written;
  // Round 0 writes fields exactly at their widths (35, 35, 71). Round 1 writes one character more,
  // which must be cut to the same stored values.
  for (size_t extra : {0u, 1u}) {
    MessageHeader h = header(std::string(35 + extra, 't'));
    h.from = std::string(35 + extra, 'f');
    h.subject = std::string(71 + extra, 's');
    StoredMessage m;
    ASSERT_TRUE(parse_stored_message(sdm_message_bytes(h, {}, "x", false), m));
    EXPECT_EQ(m.from, std::string(35, 'f')) << extra;
    EXPECT_EQ(m.to, std::string(35, 't')) << extra;
    EXPECT_EQ(m.subject, std::string(71, 's')) << extra;
    ASSERT_TRUE(post(*area, h, {}, "x"));
  }
  ASSERT_TRUE(area->close());
  SquishBase b = read_base(dir / "echo");
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.messages.size(), 2u);
  for (const SquishMessage& m : b.messages) {
    EXPECT_EQ(m.header.from, std::string(35, 'f'));
    EXPECT_EQ(m.header.to, std::string(35, 't'));
    EXPECT_EQ(m.header.subject, std::string(71, 's'));
    // The index hash is taken from the cut name, so a reader that hashes the stored "to" matches
    // the index.
    EXPECT_EQ(m.hash, squish_hash(std::string(35, 't')));
  }
}

// ---- Squish --------------------------------------------------------------------------

TEST(SquishBase, NewBaseFromNothing) {
  // An empty base is a 256-byte data header and an empty index. The little-endian words set are
  // length 256 (bytes 0 and 1 as 00 01), uid 1 at 20, end_frame 256 at 120, and frame header size
  // 28 at 130. Every other byte is zero, including begin_frame and last_frame.
  test::TempDir dir;
  auto area = area_open(dir / "announce", true, AreaType::Squish).area;
  ASSERT_TRUE(area);
  ASSERT_TRUE(area->close());
  std::string sqd = read_file(dir / "announce.sqd");
  std::string expected(256, '\0');
  expected[0] = '\0', expected[1] = '\x01';  // len 256
  expected[20] = 1;                          // uid 1
  expected[121] = 1;                         // end_frame 256
  expected[130] = 28;                        // sz_sqhdr
  EXPECT_EQ(sqd, expected);
  EXPECT_EQ(read_file(dir / "announce.sqi"), "");
  EXPECT_EQ(read_base(dir / "announce").error, "");
}

TEST(SquishBase, OneAndTwoMessagesAsTheWorkedExample) {
  test::TempDir dir;
  const std::string base = dir / "area";
  auto area = area_open(base, true, AreaType::Squish).area;
  ASSERT_TRUE(area);
  // The sizes trace as follows. The header is 256 bytes, the frame header 28, so the message
  // header starts at 284. It runs 238 bytes to 522. kControl is stored as 42 bytes because its two
  // "\n" are dropped (44 - 2). The text follows at 564 and the file ends at 573. msg_length is 238
  // + 42 + 9 = 289.
  ASSERT_TRUE(post(*area, header(), kControl, "Body text"));  // 9 bytes
  {
    std::string sqd = read_file(base + ".sqd");
    ASSERT_EQ(sqd.size(), 573u);
    EXPECT_EQ(get32(sqd, 4), 1u);     // num_msg
    EXPECT_EQ(get32(sqd, 8), 1u);     // high_msg
    // uid is the UMSGID the next message will get: 2 after the first message took 1.
    EXPECT_EQ(get32(sqd, 20), 2u);    // uid
    EXPECT_EQ(get32(sqd, 104), 256u); // begin_frame
    EXPECT_EQ(get32(sqd, 108), 256u); // last_frame
    EXPECT_EQ(get32(sqd, 120), 573u); // end_frame
    // Frame header at 256.
    EXPECT_EQ(sqd.substr(256, 4), "\x53\x44\xAE\xAF");
    EXPECT_EQ(get32(sqd, 260), 0u);    // next
    EXPECT_EQ(get32(sqd, 264), 0u);    // prev
    EXPECT_EQ(get32(sqd, 268), 289u);  // frame_length
    EXPECT_EQ(get32(sqd, 272), 289u);  // msg_length
    EXPECT_EQ(get32(sqd, 276), 42u);   // ctrl_len
    EXPECT_EQ(get16(sqd, 280), 0u);    // frame_type
    // Message header at 284.
    EXPECT_EQ(get32(sqd, 284), 0x20100u);   // Local + UID
    EXPECT_EQ(get_text(sqd, 288, 36), "Sysop");
    EXPECT_EQ(get_text(sqd, 324, 36), "All");
    EXPECT_EQ(get_text(sqd, 360, 72), "New files");
    EXPECT_EQ(get16(sqd, 432), 2);     // orig zone
    EXPECT_EQ(get16(sqd, 438), 5);     // orig point
    EXPECT_EQ(get16(sqd, 440), 1);     // dest zone
    EXPECT_EQ(sqd.substr(448, 8), std::string("\x93\x40\x61\x9E\x93\x40\x61\x9E", 8));
    EXPECT_EQ(get32(sqd, 498), 1u);    // umsgid
    EXPECT_EQ(get_text(sqd, 502, 20), "19 Apr 12  19:51:02");
    EXPECT_EQ(sqd.substr(522, 42), "\x01MSGID: 2:5020/1042.5 0badcafe\x01PID: TEST 1");
    EXPECT_EQ(sqd.substr(564), "Body text");
    // Each index record is 12 bytes: the frame offset, the UMSGID and the To hash.
    std::string sqi = read_file(base + ".sqi");
    ASSERT_EQ(sqi.size(), 12u);
    EXPECT_EQ(get32(sqi, 0), 256u);
    EXPECT_EQ(get32(sqi, 4), 1u);
    EXPECT_EQ(get32(sqi, 8), 0x682Cu);
  }
  // A Read message sets bit 31 of its hash.
  ASSERT_TRUE(post(*area, header("Kostya Pakhomov", 0x104), kControl, "Body text"));
  ASSERT_TRUE(area->close());
  std::string sqd = read_file(base + ".sqd");
  // The frames form a doubly linked list. The old last frame's next and the new frame's prev are
  // patched to point at each other.
  EXPECT_EQ(get32(sqd, 260), 573u);   // first frame's next
  EXPECT_EQ(get32(sqd, 573 + 8), 256u);  // second frame's prev
  EXPECT_EQ(get32(sqd, 108), 573u);
  // The second frame ends at 573 + 28 + 289 = 890, the same sizes as the first because text and
  // control match.
  EXPECT_EQ(get32(sqd, 120), 573u + 28 + 289);
  std::string sqi = read_file(base + ".sqi");
  EXPECT_EQ(get32(sqi, 12), 573u);
  EXPECT_EQ(get32(sqi, 16), 2u);
  EXPECT_EQ(get32(sqi, 20), 0xF0C08876u);
}

TEST(SquishBase, FiftyMessagesOverSeveralOpens) {
  test::TempDir dir;
  const std::string base = dir / "area";
  for (int round = 0; round < 5; ++round) {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    for (int i = 0; i < 10; ++i) {
      // The text length grows with round and i, so frames differ in size across five separate
      // opens of one base.
      std::string text = "Message " + std::to_string(round * 10 + i) + "\r" + std::string(round * 37 + i, 'x');
      ASSERT_TRUE(post(*area, header(i % 2 ? "Sysop" : "All"), kControl, text));
    }
    ASSERT_TRUE(area->close());
  }
  SquishBase b = read_base(base);
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.header.num_msg, 50u);
  // After 50 messages the next UMSGID is 51, and message i holds UMSGID i + 1 in both its index
  // record and its header.
  EXPECT_EQ(b.header.uid, 51u);
  ASSERT_EQ(b.messages.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(b.messages[i].umsgid, i + 1);
    EXPECT_EQ(b.messages[i].msg_umsgid, i + 1);
    EXPECT_EQ(b.messages[i].hash, squish_hash(i % 2 ? "Sysop" : "All"));
    EXPECT_EQ(b.messages[i].text.substr(0, b.messages[i].text.find('\r')), "Message " + std::to_string(i));
  }
  // end_frame must equal the data file's size, so no bytes are left past the last frame.
  EXPECT_EQ(b.header.end_frame, read_file(base + ".sqd").size());
}

TEST(SquishBase, DefectiveBasesAreRefused) {
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"header length below 256", 0, 100},
      {"num_msg differs from high_msg", 8, 7},
      {"end_frame beyond the file", 120, 100000},
      {"frame header size not 28", 130, 30},
      {"last frame beyond end_frame", 108, 5000},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string base = dir / "area";
    {
      auto area = area_open(base, true, AreaType::Squish).area;
      ASSERT_TRUE(area);
      ASSERT_TRUE(post(*area, header(), kControl, "x"));
    }
    std::string sqd = read_file(base + ".sqd");
    // The header length (offset 0) and frame header size (offset 130) are 16-bit words. Every
    // other field changed here is 32 bits.
    if (c.offset == 0 || c.offset == 130) put16(sqd, c.offset, static_cast<uint16_t>(c.value));
    else put32(sqd, c.offset, c.value);
    write_file(base + ".sqd", sqd);
    // The writer refuses each defective base, and the check after it shows a refused base is left
    // byte for byte as written.
    EXPECT_EQ(area_open(base, true, AreaType::Squish).result.code, KIT_DEFECTIVE) << c.what;
    EXPECT_NE(read_base(base).error, "") << c.what;
    EXPECT_EQ(read_file(base + ".sqd"), sqd) << c.what;  // untouched
  }
}

// Every field a reader of a stored base relies on, wrong on its own in a base
// of two messages: the reader refuses the base; the writer refuses it where an
// append builds on the field (the header, the last frame, the last index
// record, the index's length); a refused base is left byte for byte.
TEST(SquishBase, EveryConsistencyFieldIsChecked) {
  test::TempDir dir;
  const std::string base = dir / "area";
  {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    ASSERT_TRUE(post(*area, header(), kControl, "first"));
    ASSERT_TRUE(post(*area, header(), kControl, "second"));
  }
  const std::string good_sqd = read_file(base + ".sqd"), good_sqi = read_file(base + ".sqi");
  // f1 is the first frame and f2 the last of the two, read from begin_frame and last_frame. end is
  // end_frame.
  const uint32_t f1 = 256, f2 = get32(good_sqd, 108), end = get32(good_sqd, 120);
  ASSERT_EQ(get32(good_sqd, 104), f1);
  struct Case {
    const char* what;
    bool in_index;
    size_t offset;
    int width;  // 2 or 4; 0 cuts the file to offset bytes
    uint32_t value;
    bool writer_refuses;
  };
  // Index offsets use the 12-byte record layout: offsets 0 and 4 are the first record's frame and
  // UMSGID, and offsets 12 and 16 are the second record's. A UMSGID of 3 equals the header's next
  // UMSGID after two posts. Cutting the index to 12 bytes leaves only one record.
  const Case cases[] = {
      {"header length", false, 0, 2, 100, true},
      {"message count above the highest", false, 4, 4, 3, true},
      {"highest above the message count", false, 8, 4, 7, true},
      {"next UMSGID below the message count", false, 20, 4, 1, true},
      {"next UMSGID not above the last message's", false, 20, 4, 2, true},
      {"no first frame with messages", false, 104, 4, 0, true},
      {"first frame not a frame", false, 104, 4, f2 + 4, false},
      {"last frame is the first", false, 108, 4, f1, true},
      {"last frame beyond the end of frames", false, 108, 4, end + 10, true},
      {"free frame beyond the end of frames", false, 112, 4, end + 10, true},
      {"last free frame beyond the end of frames", false, 116, 4, end + 10, true},
      {"end of frames inside the last frame", false, 120, 4, f2 + 40, true},
      {"end of frames beyond the data file", false, 120, 4, 100000, true},
      {"frame header size", false, 130, 2, 30, true},
      {"first frame's id", false, f1, 4, 0, false},
      {"first frame's next link", false, f1 + 4, 4, f2 + 8, false},
      {"first frame's next link back to itself", false, f1 + 4, 4, f1, false},
      {"last frame's id", false, f2, 4, 0x12345678, true},
      {"last frame's next link back into the frames", false, f2 + 4, 4, f1, true},
      {"last frame's previous link", false, f2 + 8, 4, 300, false},
      {"last frame's length below its message", false, f2 + 12, 4, 100, true},
      {"last frame's length past the end of frames", false, f2 + 12, 4, 5000, true},
      {"last frame's message below its header", false, f2 + 16, 4, 100, true},
      {"last frame's control beyond its message", false, f2 + 20, 4, 5000, true},
      {"last frame's type", false, f2 + 24, 2, 1, true},
      {"first index record's frame", true, 0, 4, f2, false},
      {"last index record's frame", true, 12, 4, f1, true},
      {"last index record's UMSGID at the next one", true, 16, 4, 3, true},
      {"UMSGIDs out of order", true, 4, 4, 2, false},
      {"index shorter than the message count", true, 12, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sqd = good_sqd, sqi = good_sqi;
    std::string& f = c.in_index ? sqi : sqd;
    if (c.width == 0) f.resize(c.offset);
    else if (c.width == 2) put16(f, c.offset, static_cast<uint16_t>(c.value));
    else put32(f, c.offset, c.value);
    write_file(base + ".sqd", sqd);
    write_file(base + ".sqi", sqi);
    EXPECT_NE(read_base(base).error, "");
    // Fields the writer does not use for an append may still let it open. Then it is closed and
    // its bytes are not compared.
    OpenedArea opened = area_open(base, true, AreaType::Squish);
    if (c.writer_refuses) {
      EXPECT_EQ(opened.result.code, KIT_DEFECTIVE);
    } else if (opened.area) {
      ASSERT_TRUE(opened.area->close());
    }
    // A base the writer refused, or could not open, must not have been touched.
    if (c.writer_refuses || !opened.area) {
      EXPECT_TRUE(read_file(base + ".sqd") == sqd);
      EXPECT_TRUE(read_file(base + ".sqi") == sqi);
    }
  }
}

TEST(SquishBase, ReaderSurvivesEveryTruncation) {
  test::TempDir dir;
  const std::string base = dir / "area";
  {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(post(*area, header(), kControl, "text"));
  }
  std::string sqd = read_file(base + ".sqd"), sqi = read_file(base + ".sqi");
  // Every strict prefix of either file must be rejected, down to an empty data file or empty
  // index.
  for (size_t n = 0; n < sqd.size(); ++n) EXPECT_NE(read_squish_base(sqd.substr(0, n), sqi).error, "") << n;
  for (size_t n = 0; n < sqi.size(); ++n) EXPECT_NE(read_squish_base(sqd, sqi.substr(0, n)).error, "") << n;
}

TEST(SquishBase, LockedBaseIsReportedAfterTheWait) {
  test::TempDir dir;
  const std::string base = dir / "area";
  // holder keeps the base open and locked. The second open gives up after its wait with
  // KIT_LOCKED. The third succeeds only because holder was closed.
  auto holder = area_open(base, true, AreaType::Squish).area;
  ASSERT_TRUE(holder);
  EXPECT_EQ(area_open(base, true, AreaType::Squish, 200).result.code, KIT_LOCKED);
  ASSERT_TRUE(holder->close());
  EXPECT_TRUE(area_open(base, true, AreaType::Squish, 200).area);
}

TEST(SquishBase, FullDiskLeavesTheBaseAsItWas) {
  test::TempDir dir;
  const std::string base = dir / "area";
  {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    ASSERT_TRUE(post(*area, header(), kControl, "first"));
  }
  const std::string sqd = read_file(base + ".sqd"), sqi = read_file(base + ".sqi");
  // Files may not grow beyond their present size: the next frame cannot be written.
  struct rlimit old{};
  // With RLIMIT_FSIZE lowered to 100 bytes above the current data file, the new frame for a
  // 1000-byte body cannot fit. SIGXFSZ is ignored so the oversize write fails instead of killing
  // the test.
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = sqd.size() + 100;
  setrlimit(RLIMIT_FSIZE, &small);
  KitResult posted;
  {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    posted = post(*area, header(), kControl, std::string(1000, 'y'));
  }
  // The limit and handler are restored before the files are read and compared.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(posted.code, KIT_WRITE);
  EXPECT_EQ(read_file(base + ".sqd"), sqd);
  EXPECT_EQ(read_file(base + ".sqi"), sqi);
}

// Every write and sync of an append failing before it is made, after its
// bytes landed, or half way: the post reports KIT_WRITE and the base is byte
// for byte what it was (the undo puts back what landed); the next post goes
// through and the base reads clean.
TEST(SquishBase, FailureAtEveryCallOfAnAppendLeavesTheBaseAsItWas) {
  namespace fault = platform::fault;
  test::TempDir dir;
  const std::string base = dir / "area";
  {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    ASSERT_TRUE(post(*area, header(), kControl, "first"));
    ASSERT_TRUE(post(*area, header(), kControl, "second"));
  }
  const std::string sqd = read_file(base + ".sqd"), sqi = read_file(base + ".sqi");
  // The landed-fault cases are joined by two faults that fail before anything is written: a write
  // with ENOSPC and a sync with EIO.
  std::vector<test::FaultCase> cases(std::begin(test::kLandedFaults), std::end(test::kLandedFaults));
  cases.push_back({fault::Kind::Write, fault::Mode::Before, ENOSPC});
  cases.push_back({fault::Kind::Sync, fault::Mode::Before, EIO});
  for (const test::FaultCase& c : cases) {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    unsigned calls = 0;
    {
      fault::Scope seam;
      // A clean 3000-byte append on a fresh open counts the calls of this kind. Each n below then
      // fails one of them.
      ASSERT_TRUE(post(*area, header(), kControl, std::string(3000, 'y')));
      calls = fault::count(c.kind);
    }
    ASSERT_TRUE(area->close());
    ASSERT_GE(calls, c.kind == fault::Kind::Write ? 4u : 2u);
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE(test::fault_name(c, n));
      // Both files are reset to the two-message base before each run, so every numbered fault
      // starts from identical bytes.
      write_file(base + ".sqd", sqd);
      write_file(base + ".sqi", sqi);
      area = area_open(base, true, AreaType::Squish).area;
      ASSERT_TRUE(area);
      KitResult r;
      {
        fault::Scope seam;
        fault::fail_nth(c.kind, n, c.err, c.mode);
        r = post(*area, header(), kControl, std::string(3000, 'y'));
      }
      EXPECT_EQ(r.code, KIT_WRITE);
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(read_file(base + ".sqd") == sqd) << "data file changed";
      EXPECT_TRUE(read_file(base + ".sqi") == sqi) << "index changed";
      // The same open area must still post after the failure. The base then holds first, second
      // and "after", with no trace of the failed message.
      ASSERT_TRUE(post(*area, header(), kControl, "after"));
      ASSERT_TRUE(area->close());
      SquishBase b = read_base(base);
      EXPECT_EQ(b.error, "");
      ASSERT_EQ(b.messages.size(), 3u);
      EXPECT_EQ(b.messages[2].text, "after");
    }
  }
}

// The disk fills at every write of an append (to a base being created and to
// one with messages), so that the undo's own writes fail too: once the disk
// has room again, the base reads clean and holds the message whole or not at
// all, and the next post goes through.
TEST(SquishBase, FullDiskFromEveryWriteLeavesTheMessageWholeOrAbsent) {
  namespace fault = platform::fault;
  // before = 0 fills the disk while appending to a newly created base. before = 1 fills it on a
  // base that already holds one message.
  for (int before : {0, 1}) {
    test::TempDir dir;
    const std::string base = dir / "area";
    unsigned writes = 0;
    {
      fault::Scope seam;
      auto area = area_open(base, true, AreaType::Squish).area;
      ASSERT_TRUE(area);
      for (int i = 0; i < before; ++i) ASSERT_TRUE(post(*area, header(), kControl, "first"));
      // Only the writes of the "full" post are counted, not the earlier posts or the creation of
      // the base.
      const unsigned start = fault::count(fault::Kind::Write);
      ASSERT_TRUE(post(*area, header(), kControl, "full"));
      writes = fault::count(fault::Kind::Write) - start;
    }
    ASSERT_GE(writes, 3u);
    for (unsigned n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::to_string(before) + " messages before, disk full from write " + std::to_string(n));
      std::filesystem::remove(base + ".sqd");
      std::filesystem::remove(base + ".sqi");
      auto area = area_open(base, true, AreaType::Squish).area;
      ASSERT_TRUE(area);
      for (int i = 0; i < before; ++i) ASSERT_TRUE(post(*area, header(), kControl, "first"));
      {
        fault::Scope seam;
        // From the nth write on, every write fails, so the undo's own writes fail too.
        fault::full_from(n);
        EXPECT_EQ(post(*area, header(), kControl, "full").code, KIT_WRITE);
      }
      ASSERT_TRUE(area->close());
      area = area_open(base, true, AreaType::Squish).area;
      ASSERT_TRUE(area);
      ASSERT_TRUE(post(*area, header(), kControl, "after"));
      ASSERT_TRUE(area->close());
      SquishBase b = read_base(base);
      ASSERT_EQ(b.error, "");
      std::vector<std::string> texts;
      for (const SquishMessage& m : b.messages) texts.push_back(m.text);
      // The base may end up either with or without "full". It must never hold a partial message,
      // and "after" is always last.
      std::vector<std::string> without(static_cast<size_t>(before), "first"), with = without;
      without.push_back("after");
      with.push_back("full");
      with.push_back("after");
      EXPECT_TRUE(texts == without || texts == with) << ::testing::PrintToString(texts);
    }
  }
}

TEST(SquishBase, InterruptedAppendLeftoversAreOverwritten) {
  // A run killed after writing the frame and linking it leaves bytes after
  // end_frame and a last frame that points there; readers take the base as
  // it was, and the next append continues it.
  test::TempDir dir;
  const std::string base = dir / "area";
  {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    ASSERT_TRUE(post(*area, header(), kControl, "first"));
  }
  std::string sqd = read_file(base + ".sqd");
  uint32_t end = get32(sqd, 120);
  // Imitates the leftovers of an interrupted append. The first frame's next is pointed at
  // end_frame, and a frame id and 100 bytes are added past it. One junk 12-byte record is added to
  // the index. end_frame and num_msg are unchanged.
  put32(sqd, 256 + 4, end);
  sqd += std::string("\x53\x44\xAE\xAF", 4) + std::string(100, 'z');
  write_file(base + ".sqd", sqd);
  write_file(base + ".sqi", read_file(base + ".sqi") + std::string(12, 'q'));
  SquishBase b = read_base(base);
  // The reader follows the header, so it sees one message and no error despite the dangling link
  // and extra bytes.
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.messages.size(), 1u);
  {
    auto area = area_open(base, true, AreaType::Squish).area;
    ASSERT_TRUE(area);
    ASSERT_TRUE(post(*area, header(), kControl, "second"));
  }
  b = read_base(base);
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.messages.size(), 2u);
  // The new append starts at end_frame and writes over the leftovers. The base then reads as
  // exactly two messages.
  EXPECT_EQ(b.messages[1].text, "second");
}
