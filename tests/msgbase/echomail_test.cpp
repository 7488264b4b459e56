// Echomail posting into a Hudson base: the base byte for byte after one
// message, a three-part message and a new base; whole long lines; damaged or
// locked bases left alone and the message reported as not posted; the
// notify message.
#include <gtest/gtest.h>

#include <filesystem>

#include "announce/msgbody.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "msgbase/compose.h"
#include "msgbase/echomail.h"
#include "msgbase/hudson.h"
#include "msgbase/hudson_reader.h"
#include "test_util.h"

using namespace pellox;
using test::read_file;
using test::write_file;

namespace {

namespace fs = std::filesystem;
using test::field;
using test::le16;


// The text blocks of a text: 255 characters and their length byte each, the
// last zero-filled.
std::string blocks_of(const std::string& text) {
  std::string out;
  for (size_t pos = 0; pos < text.size(); pos += 255) {
    std::string chunk = text.substr(pos, 255);
    out += static_cast<char>(chunk.size()) + chunk + std::string(255 - chunk.size(), '\0');
  }
  return out;
}

// The number of the text's MSGID line (its last eight characters).
uint32_t msgid_in(const std::string& text) {
  size_t at = text.find("\x01MSGID: ");
  size_t end = at == std::string::npos ? at : text.find('\r', at);
  if (end == std::string::npos || end - at < 19) return 0;
  return static_cast<uint32_t>(std::stoul(text.substr(end - 8, 8), nullptr, 16));
}

// The part number and count of the text's SPLIT line ("pp/nn" before the
// eleven plus signs).
std::string split_of(const std::string& text) {
  size_t at = text.find("\x01SPLIT: ");
  size_t end = at == std::string::npos ? at : text.find(" +++++++++++\r", at);
  return end == std::string::npos ? "" : text.substr(end - 5, 5);
}

class Echomail : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_state();
    run_state().scratch_dir = dir / "temp.000/";
    fs::create_directories(run_state().scratch_dir);
    run_state().run_number = 4711;
    mutable_cfg() = Config{};
    mutable_cfg().announce.layout.header.clear();
    mutable_cfg().announce.layout.footer.clear();
    mutable_cfg().system.bbs_address = {2, 240, 5824, 0, ""};
    mutable_cfg().system.sysop_name = "Jane Sysop";
    fs::create_directories(dir / "msgbase");
    mutable_cfg().announce.echo_path = base();
  }
  void TearDown() override {
    run_state() = saved_;
    mutable_cfg() = Config{};
  }

  std::string base() const { return dir / "msgbase/"; }
  std::string file(const char* name) const { return dir / (std::string("msgbase/") + name); }

  // A body of n lines of 100 characters.
  std::string body(size_t lines) {
    std::string b;
    for (size_t i = 0; i < lines; ++i) b += strfmt("%-3zu", i) + std::string(97, 'x') + "\r\n";
    return body_of(b);
  }
  std::string body_of(const std::string& text) {
    write_file(dir / "body.msg", text);
    return dir / "body.msg";
  }

  MessageSettings settings() {
    MessageSettings s;
    apply_message_defaults(s, SECTION_ECHOMAIL, mutable_cfg().system);
    s.from = "Sample Sysop";
    s.subject = "New files at The Sample Board.";
    s.orig_addr = {2, 240, 5824, 3, ""};
    s.origin = "The Sample Board";
    s.second = 10;
    return s;
  }

  // The text a part must hold: its control lines, lines and origin block.
  static std::string origin_block() {
    return "\r--- \"The FilePellox\" V1.00-1\r * Origin: The Sample Board (2:240/5824.3)\rSEEN-BY: 240/5824\r";
  }

  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(dir / std::string("msgbase"))) out[e.path().filename()] = read_file(e.path());
    return out;
  }

  test::TempDir dir;
  MessageIds ids;
  test::Messages messages;
  RunState saved_;
};

}  // namespace

// An empty ECHOPATH: the first message creates the five files, checked byte
// for byte against the record tables.
TEST_F(Echomail, OneMessageIntoANewBaseByteForByte) {
  EXPECT_EQ(post_hudson(plain_post(settings()), base(), body(2), ids), 0);
  EXPECT_TRUE(messages.contains("Posting echomail message in board no.10."));
  EXPECT_FALSE(fs::exists(run_state().scratch_dir + "msg04711.tmp"));

  std::string info = le16(1) + le16(1) + le16(1) + std::string(400, '\0');
  info[6 + 2 * 9] = 1;  // board 10
  EXPECT_EQ(read_file(file("msginfo.bbs")), info);
  EXPECT_EQ(read_file(file("msgidx.bbs")), le16(1) + "\x0a");
  EXPECT_EQ(read_file(file("msgtoidx.bbs")), field("ALL", 35));

  const std::string txt = read_file(file("msgtxt.bbs"));
  ASSERT_EQ(txt.size(), 2u * 256);
  std::string text = txt.substr(1, 255) + txt.substr(257, static_cast<uint8_t>(txt[256]));
  const uint32_t msgid = msgid_in(text);
  std::string expected = strfmt("\x01MSGID: 2:240/5824.3 %08x\r\x01PID: The FilePellox V1.00-1\r", msgid);
  expected += "0  " + std::string(97, 'x') + "\r1  " + std::string(97, 'x') + "\r" + origin_block();
  EXPECT_EQ(txt, blocks_of(expected));

  std::tm when{};
  time_t t = ids.message_time();
  localtime_r(&t, &when);
  std::string hdr = le16(1) + le16(0) + le16(0) + le16(0)  // number, reply links, times read
                    + le16(0) + le16(2)                    // first block, blocks
                    + le16(240) + le16(5824) + le16(240) + le16(5824)  // destination = BBS, origin
                    + "\x02\x02" + le16(0)                 // zones, cost
                    + "\x60" + std::string(1, '\0') + "\x0a"   // attributes 96, net attributes, board
                    + field(hudson::post_time(when), 5) + field(hudson::post_date(when), 8) + field("ALL", 35) +
                    field("Sample Sysop", 35) + field("New files at The Sample Board.", 72);
  EXPECT_EQ(read_file(file("msghdr.bbs")), hdr);
}

// Three parts: three messages with consecutive numbers and MSGIDs, SPLIT
// lines 01/03 to 03/03, the same subject, text blocks one after the other,
// appended to a base that already holds a message.
TEST_F(Echomail, ThreePartMessageAfterAnEarlierOne) {
  ASSERT_EQ(post_hudson(plain_post(settings()), base(), body(1), ids), 0);
  const auto before = snapshot();
  mutable_cfg().announce.msg_max_len = 1024;  // part limit 724: 8 lines of 101 make a part
  MessageSettings s = settings();
  s.second = 200;
  ASSERT_EQ(post_hudson(plain_post(s), base(), body(17), ids), 0);

  const auto after = snapshot();
  for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"})
    EXPECT_EQ(after.at(name).substr(0, before.at(name).size()), before.at(name)) << name;

  std::string info = le16(1) + le16(4) + le16(4) + std::string(400, '\0');
  info[6 + 2 * 9] = 1;
  info[6 + 2 * 199] = 3;
  EXPECT_EQ(after.at("msginfo.bbs"), info);
  EXPECT_EQ(after.at("msgidx.bbs"), le16(1) + "\x0a" + le16(2) + "\xc8" + le16(3) + "\xc8" + le16(4) + "\xc8");

  test::HudsonBase b = test::read_hudson(dir / "msgbase");
  EXPECT_TRUE(b.problems.empty()) << ::testing::PrintToString(b.problems);
  ASSERT_EQ(b.messages.size(), 4u);
  const std::string hdr = after.at("msghdr.bbs");
  const std::string txt = after.at("msgtxt.bbs");
  uint16_t next_block = static_cast<uint16_t>(before.at("msgtxt.bbs").size() / 256);
  const unsigned lines_in[] = {8, 8, 1};
  for (unsigned p = 1; p <= 3; ++p) {
    const test::HudsonMessage& m = b.messages[p];
    const std::string rec = hdr.substr(p * 187, 187);
    EXPECT_EQ(m.number, p + 1);
    EXPECT_EQ(m.board, 200);
    EXPECT_EQ(m.subject, "New files at The Sample Board.");
    EXPECT_EQ(m.first_block, next_block) << p;
    next_block = static_cast<uint16_t>(next_block + m.block_count);
    EXPECT_EQ(msgid_in(m.text), msgid_in(b.messages[1].text) + p - 1);
    // Control lines, then the part's lines, then the origin block, CR only.
    std::string body_lines;
    for (unsigned i = 0; i < lines_in[p - 1]; ++i)
      body_lines += strfmt("%-3u", (p - 1) * 8 + i) + std::string(97, 'x') + "\r";
    EXPECT_EQ(split_of(m.text), strfmt("%02u/03", p));
    const size_t start = m.text.find('\r', m.text.find("\x01SPLIT")) + 1;
    EXPECT_EQ(m.text.substr(start), body_lines + origin_block()) << p;
    EXPECT_EQ(txt.substr(m.first_block * 256u, m.block_count * 256u), blocks_of(m.text)) << p;
  }
  EXPECT_EQ(next_block, txt.size() / 256);
}

// Hudson text has no line limit: a line of exactly 255 characters keeps its
// end, and a longer one is stored whole, across blocks.
TEST_F(Echomail, LongLinesAreStoredWhole) {
  const std::string l255(255, 'a'), l600(600, 'b');
  MessageSettings s = settings();
  s.origin = "\r";
  ASSERT_EQ(post_hudson(plain_post(s), base(), body_of(l255 + "\r\n" + l600 + "\r\nend\r\n"), ids), 0);
  test::HudsonBase b = test::read_hudson(dir / "msgbase");
  ASSERT_EQ(b.messages.size(), 1u);
  EXPECT_TRUE(b.problems.empty()) << ::testing::PrintToString(b.problems);
  const std::string& text = b.messages[0].text;
  EXPECT_NE(text.find("\r" + l255 + "\r" + l600 + "\rend\r\r--- "), std::string::npos);
  EXPECT_FALSE(messages.contains("truncated"));
}

// A base whose counts disagree, or that another writer holds locked, is
// reported and left byte for byte as it was; the message counts as not
// posted, so its files stay unannounced.
TEST_F(Echomail, BaseThatCannotBeWrittenIsLeftAloneAndTheMessageNotPosted) {
  ASSERT_EQ(post_hudson(plain_post(settings()), base(), body(1), ids), 0);
  ASSERT_EQ(post_hudson(plain_post(settings()), base(), body(1), ids), 0);

  // A header file one record short.
  const std::string hdr = read_file(file("msghdr.bbs"));
  write_file(file("msghdr.bbs"), hdr.substr(0, 187));
  auto damaged = snapshot();
  EXPECT_EQ(post_hudson(plain_post(settings()), base(), body(3), ids), 1);
  EXPECT_TRUE(messages.contains("Hudson base index files have wrong size. Run fix utility!"));
  EXPECT_TRUE(messages.contains("Message not posted completely"));
  EXPECT_EQ(snapshot(), damaged);
  EXPECT_FALSE(fs::exists(run_state().scratch_dir + "msg04711.tmp"));

  // Another writer holds the base: we wait, then skip.
  write_file(file("msghdr.bbs"), hdr);
  auto sound = snapshot();
  hudson::Base other;
  ASSERT_TRUE(other.open(base(), 0));
  EXPECT_EQ(post_hudson(plain_post(settings()), base(), body(3), ids, 50), 1);
  EXPECT_TRUE(messages.contains("is locked by another program. Skipped posting message!"));
  other.close();
  EXPECT_EQ(snapshot(), sound);

  // No ECHOPATH at all.
  EXPECT_EQ(post_hudson(plain_post(settings()), "", body(1), ids), 1);
  EXPECT_TRUE(messages.contains("Echomail path missing!"));
}

// The notify message of kind ECHO: from the program to the sysop, attribute
// 96, board NOTIFYMSGAREA, the tear line but no origin line.
TEST_F(Echomail, NotifyMessageToTheSysop) {
  mutable_cfg().system.notify_area = "12";
  write_file(dir / "not04711.log", "Line one of the run.\r\n");
  EXPECT_EQ(post_notify_hudson(dir / "not04711.log", ids), 0);
  test::HudsonBase b = test::read_hudson(dir / "msgbase");
  EXPECT_TRUE(b.problems.empty()) << ::testing::PrintToString(b.problems);
  ASSERT_EQ(b.messages.size(), 1u);
  const test::HudsonMessage& m = b.messages[0];
  EXPECT_EQ(m.board, 12);
  EXPECT_EQ(m.attrib, 96);
  EXPECT_EQ(m.from, "The FilePellox");
  EXPECT_EQ(m.to, "Jane Sysop");
  EXPECT_EQ(m.subject, "Pellox's last actions");
  const std::string ending = "\rLine one of the run.\r\r--- \"The FilePellox\" V1.00-1\r";
  ASSERT_GE(m.text.size(), ending.size());
  EXPECT_EQ(m.text.substr(m.text.size() - ending.size()), ending);
}
