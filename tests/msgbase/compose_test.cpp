// The message composer: message text, division into parts, MSGID numbers,
// control lines and the origin block.
#include <gtest/gtest.h>

#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "msgbase/compose.h"
#include "platform/file.h"
#include "test_regex.h"
#include "test_util.h"

using namespace pellox;
using test::read_file;
using test::write_file;

namespace {

// Builds an address field by field; point defaults to 0 and domain to empty, which the
// control-line tests print as ".0" with no "@" part.
FidoAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0, std::string domain = {}) {
  FidoAddress a;
  a.zone = zone;
  a.net = net;
  a.node = node;
  a.point = point;
  a.domain = std::move(domain);
  return a;
}

// A message text file of the given lines, opened as a poster opens it.
struct TextFile {
  // Declared before file, so the directory is created first and outlives the open file when the
  // object is destroyed.
  test::TempDir dir;
  platform::File file;
  // Each line is written with CR LF appended, so n lines of width w make n*(w+2) bytes; the open
  // is a non-fatal expectation, so a failed open is reported but the case still runs.
  explicit TextFile(const std::vector<std::string>& lines) {
    std::string content;
    for (const std::string& l : lines) content += l + "\r\n";
    write_file(dir / "msg.tmp", content);
    EXPECT_TRUE(file.open(dir / "msg.tmp", platform::Access::Read, platform::Share::DenyWrite, true));
  }
};

// Gives count equal lines of width 'x' characters followed by trailing, e.g. lines_of(9, 100) is
// nine lines of 100 characters.
std::vector<std::string> lines_of(size_t count, size_t width, const std::string& trailing = {}) {
  return std::vector<std::string>(count, std::string(width, 'x') + trailing);
}

}  // namespace

// Each limit is the message maximum less 300: 1024 gives 724, 32768 gives 32468 and 12288 gives
// 11988.
TEST(PartDivision, LimitComesFromMsgMaxLen) {
  EXPECT_EQ(part_limit_for(1024), 724u);
  EXPECT_EQ(part_limit_for(32768), 32468u);
  EXPECT_EQ(part_limit_for(12288), 11988u);
}

// The limit 724 used here is part_limit_for(1024). A line that takes the running size over the
// limit still belongs to the current part: 7 lines are 707, the eighth reaches 808 and closes part
// 1, and only the ninth opens part 2.
TEST(PartDivision, CountsPartsOfWholeLines) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    LineMeasure measure;
    unsigned parts;
  };
  const Case cases[] = {
      // 100 characters + CR = 101; the eighth line brings the part to 808 > 724.
      {"8 lines fill a part", lines_of(8, 100), LineMeasure::Stored, 1},
      {"9 lines: the ninth starts part 2", lines_of(9, 100), LineMeasure::Stored, 2},
      {"16 lines: the crossing line is the last, no empty part", lines_of(16, 100), LineMeasure::Stored, 2},
      {"17 lines", lines_of(17, 100), LineMeasure::Stored, 3},
      // Trailing blanks do not count in the stored measure.
      {"trailing blanks dropped", lines_of(9, 100, std::string(50, ' ')), LineMeasure::Stored, 2},
      {"empty text", {}, LineMeasure::Stored, 1},
      // Raw: line as read with its line feed (101), the same division here.
      {"raw measure", lines_of(9, 100), LineMeasure::Raw, 2},
      // Raw: a line of 600 characters counts whole (601): the second crosses 724.
      {"raw long lines count whole", lines_of(2, 600), LineMeasure::Raw, 1},
      {"raw long lines, third starts part 2", lines_of(3, 600), LineMeasure::Raw, 2},
  };
  // Every case gets a fresh file, so no count depends on where the previous case left the file.
  for (const Case& c : cases) {
    TextFile text(c.lines);
    EXPECT_EQ(count_parts(text.file, c.measure, 724), c.parts) << c.what;
    // count_parts rewinds: the text reads again from its first line.
    MessageLine line;
    // A nonempty text must give its first line again right after counting, which shows count_parts
    // left the file at its start; an empty text gives no line and false.
    EXPECT_EQ(read_message_line(text.file, c.measure, line), !c.lines.empty()) << c.what;
  }
}

// The Stored form drops trailing blanks and tabs and ends the line with CR; the Raw form keeps the
// line as written and ends it with LF. In both, length counts the line end.
TEST(PartDivision, ReadsLinesInThePostersForm) {
  TextFile text({"first line   \t", std::string(300, 'y'), std::string(255, 'z'), std::string(9000, 'w'), "last"});
  MessageLine line;
  ASSERT_TRUE(read_message_line(text.file, LineMeasure::Stored, line));
  EXPECT_EQ(line.text, "first line\r");
  // "first line" is 10 characters plus CR, hence 11.
  EXPECT_EQ(line.length, 11u);
  // Rewinds by hand so the same first line can be read again in the Raw form.
  EXPECT_TRUE(text.file.seek(0));
  ASSERT_TRUE(read_message_line(text.file, LineMeasure::Raw, line));
  EXPECT_EQ(line.text, "first line   \t\n");
  // Long lines are kept whole with their line feed, also across the read chunks.
  for (const std::string& whole : {std::string(300, 'y'), std::string(255, 'z'), std::string(9000, 'w')}) {
    // Lines of 300, 255 and 9000 characters each come back whole from one call, with length equal
    // to their size plus one for the LF.
    ASSERT_TRUE(read_message_line(text.file, LineMeasure::Raw, line));
    EXPECT_EQ(line.text, whole + "\n");
    EXPECT_EQ(line.length, whole.size() + 1);
  }
  ASSERT_TRUE(read_message_line(text.file, LineMeasure::Raw, line));
  EXPECT_EQ(line.text, "last\n");
  // After "last" the file is used up and reading returns false.
  EXPECT_FALSE(read_message_line(text.file, LineMeasure::Raw, line));
}

// read_part returns the number of lines it passed to the callback and 0 once the text is used up,
// which ends the loop.
TEST(PartDivision, ReadPartHandsOverTheLinesOfOnePart) {
  TextFile text(lines_of(17, 100));
  std::vector<size_t> sizes;
  for (;;) {
    size_t taken = 0;
    size_t n = read_part(text.file, LineMeasure::Stored, 724, [&](const MessageLine& l) { taken += l.length; });
    if (n == 0) break;
    sizes.push_back(n);
    // Every line is 100 characters plus CR, so the lengths handed over sum to 101 per line.
    EXPECT_EQ(taken, n * 101);
  }
  // 17 lines divide as 8, 8 and 1, the same three parts count_parts finds for this text.
  EXPECT_EQ(sizes, (std::vector<size_t>{8, 8, 1}));
}

// The number is the day term times 144000, plus hours times 360000, minutes times 6000, seconds
// times 100 and hundredths; tm_mon is zero-based. For 31 Dec 23:59:59.99 the day term is
// 31+336=367, and seconds give 59*100+99=5999.
TEST(MsgidNumber, FollowsTheDateFormula) {
  struct Case {
    int mon, mday, hour, min, sec;
    unsigned hundredths;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 0, 0, 144000u},                                                       // 1 Jan: day term 1
      {1, 1, 0, 0, 0, 0, (1u + 31u) * 144000u},                                           // 1 Feb: (2*3057-3007)/100 = 31
      {11, 31, 23, 59, 59, 99, (31u + 336u) * 144000u + 23u * 360000u + 59u * 6000u + 5999u},  // 31 Dec, last hundredth
      {3, 19, 19, 51, 2, 50, (19u + 92u) * 144000u + 19u * 360000u + 51u * 6000u + 250u},
  };
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_mon = c.mon;
    t.tm_mday = c.mday;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    // The failure message names the case by one-based month and day.
    EXPECT_EQ(msgid_from_time(t, c.hundredths), c.expected) << c.mon + 1 << "/" << c.mday;
  }
}

// build_kludges takes the current number, so the counter moves past first; forcing it to 0 stands
// for a clock that reads lower, and begin_message must still give a number above first.
TEST(MsgidNumber, NeverRepeatsWithinTheRun) {
  MessageIds ids;
  ids.begin_message();
  uint32_t first = ids.msgid();
  build_kludges(ids, 1, 1, 0, addr(2, 240, 5824));
  // A second message begun within the same hundredth (or with the clock set
  // back) still gets a higher number.
  ids.set_msgid(0);
  ids.begin_message();
  EXPECT_GT(ids.msgid(), first);
}

// reserve takes count numbers from the current msgid, or from just above the number the file holds
// for that address when that is higher, and stores the last number taken as an 8-digit hex line.
TEST(MsgidNumber, SequenceFileKeepsNumbersUniqueBetweenRuns) {
  test::TempDir dir;
  const std::string seq = dir / "msgid.seq";
  FidoAddress a = addr(2, 240, 5824);
  FidoAddress b = addr(2, 240, 5824, 7);
  MessageIds ids;

  ids.set_msgid(0x100);
  ASSERT_TRUE(ids.reserve(seq, a, 3));
  EXPECT_EQ(ids.msgid(), 0x100u);
  // 0x100 with 3 numbers takes 0x100 to 0x102, so 0x102 is stored.
  EXPECT_EQ(read_file(seq), "2:240/5824 00000102\r\n");

  // Another run (its clock behind) posting for the same address starts above 0x102.
  ids.set_msgid(0x50);
  ASSERT_TRUE(ids.reserve(seq, a, 2));
  // 0x50 is below the stored 0x102, so numbering starts at 0x103 and the two numbers end at 0x104.
  EXPECT_EQ(ids.msgid(), 0x103u);
  // Another address has its own line.
  ids.set_msgid(0x10);
  ASSERT_TRUE(ids.reserve(seq, b, 1));
  // The point address has its own line, so 0x10 is used as set even though it is below the node's
  // stored number.
  EXPECT_EQ(ids.msgid(), 0x10u);
  EXPECT_EQ(read_file(seq), "2:240/5824 00000104\r\n2:240/5824.7 00000010\r\n");

  // A damaged line is ignored, not trusted.
  write_file(seq, "2:240/5824 zz\r\ngarbage");
  ids.set_msgid(0x20);
  ASSERT_TRUE(ids.reserve(seq, a, 1));
  EXPECT_EQ(ids.msgid(), 0x20u);
  // The unreadable line is kept as it stands, the unterminated last line gets its CR LF, and a new
  // line for the address holds 0x20.
  EXPECT_EQ(read_file(seq), "2:240/5824 zz\r\ngarbage\r\n2:240/5824 00000020\r\n");
}

// Each case resets the number to 0xabcd; building one part's lines uses it and leaves 0xabce. The
// point is written even when 0, a domain follows it after "@", and FLAGS comes last with no line
// end, IMM before DIR.
TEST(ControlText, LinesOfOnePart) {
  MessageIds ids;
  struct Case {
    const char* what;
    FidoAddress sender;
    uint16_t flags;
    std::string expected;
  };
  const std::string pid = "\x01PID: The FilePellox V1.00-1\n";
  const Case cases[] = {
      {"point 0 still written", addr(2, 240, 5824), 0, "\x01MSGID: 2:240/5824.0 0000abcd\n" + pid},
      {"domain after the point", addr(2, 240, 5824, 3, "fidonet"), 0,
       "\x01MSGID: 2:240/5824.3@fidonet 0000abcd\n" + pid},
      {"DIR", addr(1, 2, 3), MSGFLAG_DIR, "\x01MSGID: 1:2/3.0 0000abcd\n" + pid + "\x01" "FLAGS DIR"},
      {"IMM", addr(1, 2, 3), MSGFLAG_IMM, "\x01MSGID: 1:2/3.0 0000abcd\n" + pid + "\x01" "FLAGS IMM"},
      {"IMM and DIR", addr(1, 2, 3), MSGFLAG_IMM | MSGFLAG_DIR,
       "\x01MSGID: 1:2/3.0 0000abcd\n" + pid + "\x01" "FLAGS IMM DIR"},
  };
  for (const Case& c : cases) {
    ids.set_msgid(0xabcd);
    EXPECT_EQ(build_kludges(ids, 1, 1, c.flags, c.sender).text, c.expected) << c.what;
    EXPECT_EQ(ids.msgid(), 0xabceu) << c.what;
  }
}

// From 0x7ffffffe the three parts take consecutive numbers across 0x80000000 without wrapping.
// Each part adds a SPLIT line with date, time, net/node, a five-digit number, the part as pp/nn
// and eleven plus signs, ended by CR where the other lines end in LF.
TEST(ControlText, PartsCarrySplitLinesAndConsecutiveMsgids) {
  MessageIds ids;
  ids.set_msgid(0x7ffffffe);
  FidoAddress sender = addr(2, 240, 5824);
  std::vector<uint32_t> numbers;
  for (unsigned p = 1; p <= 3; ++p) {
    std::string text = build_kludges(ids, p, 3, 0, sender).text;
    std::smatch m;
    std::regex re(
        "\x01MSGID: 2:240/5824\\.0 ([0-9a-f]{8})\n\x01PID: The FilePellox V1\\.00-1\n"
        "\x01SPLIT: (\\d\\d) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d\\d) "
        "(\\d\\d):(\\d\\d):(\\d\\d) @240/5824    (\\d{5}) (\\d\\d)/(\\d\\d) \\+{11}\r");
    ASSERT_TRUE(std::regex_match(text, m, re)) << text;
    numbers.push_back(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)));
    // The five-digit number of the SPLIT line may not exceed 32767.
    EXPECT_LE(std::stoul(m[8]), 32767u);
    // The part number runs 01 to 03 while the count stays 03.
    EXPECT_EQ(m[9], strfmt("%02u", p));
    EXPECT_EQ(m[10], "03");
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0x7ffffffe, 0x7fffffff, 0x80000000}));
}

// Every field at its widest (65535 everywhere, a 63-character domain, part 99 of 99 and both
// flags) must still fit within CONTROL_TEXT_MAX.
TEST(ControlText, NeverLongerThan255) {
  MessageIds ids;
  FidoAddress sender = addr(65535, 65535, 65535, 65535, std::string(63, 'd'));
  std::string text = build_kludges(ids, 99, 99, MSGFLAG_DIR | MSGFLAG_IMM, sender).text;
  EXPECT_LE(text.size(), CONTROL_TEXT_MAX);
}

// control_fields returns each control line without its leading 0x01 byte and line end, so the
// SPLIT field ends in its last plus sign.
TEST(ControlText, FieldsWithoutLineEnds) {
  MessageIds ids;
  ids.set_msgid(1);
  std::string text = build_kludges(ids, 2, 3, MSGFLAG_DIR, addr(2, 240, 5824)).text;
  std::vector<std::string> fields = control_fields(text);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], "MSGID: 2:240/5824.0 00000001");
  EXPECT_EQ(fields[1], "PID: The FilePellox V1.00-1");
  EXPECT_EQ(fields[2].substr(0, 7), "SPLIT: ");
  EXPECT_EQ(fields[2].back(), '+');
  EXPECT_EQ(fields[3], "FLAGS DIR");
}

// The tear line is in every case; the origin line shows the point only when it is nonzero, and
// SEEN-BY holds net/node only, so 2:240/5824.7 still gives SEEN-BY 240/5824. An origin of just CR
// leaves the tear line alone.
TEST(OriginBlock, TearOriginAndSeenBy) {
  struct Case {
    const char* what;
    std::string origin;
    FidoAddress sender;
    std::string expected;
  };
  const std::string tear = "\r--- \"The FilePellox\" V1.00-1\r";
  const Case cases[] = {
      {"node", "My BBS", addr(2, 240, 5824), tear + " * Origin: My BBS (2:240/5824)\rSEEN-BY: 240/5824\r"},
      {"point", "My BBS", addr(2, 240, 5824, 7), tear + " * Origin: My BBS (2:240/5824.7)\rSEEN-BY: 240/5824\r"},
      {"carriage return: tear line alone", "\r", addr(2, 240, 5824), tear},
  };
  for (const Case& c : cases) EXPECT_EQ(build_origin_block(c.origin, c.sender), c.expected) << c.what;
  // A 300-character origin with the widest address must still come out no longer than
  // ORIGIN_BLOCK_MAX.
  EXPECT_LE(build_origin_block(std::string(300, 'o'), addr(65535, 65535, 65535, 65535)).size(), ORIGIN_BLOCK_MAX);
}

// The configuration is shared by all tests, so SetUp starts from a default Config and TearDown
// restores one, keeping these file settings out of other tests.
class ComposeText : public ::testing::Test {
 protected:
  void SetUp() override {
    mutable_cfg() = Config{};
    mutable_cfg().announce.layout.header = dir / "msghead.txt";
    mutable_cfg().announce.layout.footer = dir / "msgfoot.txt";
    // The header's trailing blanks are there to show they are dropped from the composed text.
    write_file(dir / "msghead.txt", "Header line   \r\n");
    write_file(dir / "msgfoot.txt", "Footer line\r\n");
    write_file(dir / "privhead.txt", "Private header\r\n");
    write_file(dir / "body.msg", "Area 1\r\nFILE.ZIP  A file\r\n");
  }
  void TearDown() override { mutable_cfg() = Config{}; }
  test::TempDir dir;
};

// read_all gives the lines with LF endings and the header's trailing blanks removed, while the
// temporary file on disk holds the same lines with CR LF.
TEST_F(ComposeText, HeaderBodyFooter) {
  MessageSettings s;
  auto text = compose_message(dir / "msg00001.tmp", dir / "body.msg", announcement_post(s, cfg().announce.layout));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->read_all(), "Header line\nArea 1\nFILE.ZIP  A file\nFooter line\n");
  EXPECT_EQ(read_file(dir / "msg00001.tmp"), "Header line\r\nArea 1\r\nFILE.ZIP  A file\r\nFooter line\r\n");
}

// Both private settings name privhead.txt, so its line takes the place of the announce header and
// also of the footer.
TEST_F(ComposeText, PrivateHeaderReplacesTheAnnounceHeader) {
  MessageSettings s;
  s.priv_header = dir / "privhead.txt";
  s.priv_footer = dir / "privhead.txt";
  auto text = compose_message(dir / "msg00001.tmp", dir / "body.msg", announcement_post(s, cfg().announce.layout));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->read_all(), "Private header\nArea 1\nFILE.ZIP  A file\nPrivate header\n");
}

// A body that cannot be opened gives a false result, an error message naming the path, and no
// temporary file.
TEST_F(ComposeText, MissingBodyIsReportedAndNothingComposed) {
  test::Messages messages;
  MessageSettings s;
  EXPECT_FALSE(compose_message(dir / "msg00001.tmp", dir / "nobody.msg", announcement_post(s, cfg().announce.layout)));
  EXPECT_TRUE(messages.contains("Can't open \"" + (dir / "nobody.msg") + "\"! Error no.2:"));
  EXPECT_FALSE(std::filesystem::exists(dir / "msg00001.tmp"));
}
