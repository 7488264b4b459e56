// Netmail and Squish posting: what a message's parts look like in the base.
#include <gtest/gtest.h>

#include <algorithm>

#include "announce/msgbody.h"
#include "base/state.h"
#include "base/text.h"
#include "config/settings.h"
#include "base/record.h"
#include "msgbase/compose.h"
#include "msgbase/jam.h"
#include "msgbase/post.h"
#include "msgbase/squish.h"
#include "test_regex.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::msgapi;
using test::read_file;
using test::write_file;

namespace {

// SetUp saves the global run state and installs an empty Config. Run number 4711 names the scratch
// file msg04711.tmp and the log not04711.log used below. Clearing the header and footer keeps
// bodies to the given lines. Address 2:240/5824 is what INTL, the origin line and SEEN-BY show.
class Posting : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_state();
    run_state().scratch_dir = dir / "temp.000/";
    std::filesystem::create_directories(run_state().scratch_dir);
    run_state().run_number = 4711;
    mutable_cfg() = Config{};
    mutable_cfg().announce.layout.header.clear();
    mutable_cfg().announce.layout.footer.clear();
    mutable_cfg().system.bbs_address = {2, 240, 5824, 0, ""};
  }
  void TearDown() override {
    // Restoring both globals keeps one test's settings from reaching the next.
    run_state() = saved_;
    mutable_cfg() = Config{};
  }

  // A body of n lines of 100 characters.
  std::string body(size_t lines) {
    // Each line is a 3-character left-aligned index, 97 x's and CRLF. Posting drops the LF, so a
    // line is 101 bytes in the base. The file's path is returned, not its text.
    std::string b;
    for (size_t i = 0; i < lines; ++i) b += strfmt("%-3zu", i) + std::string(97, 'x') + "\r\n";
    write_file(dir / "body.msg", b);
    return dir / "body.msg";
  }

  // The defaults for the section come first. Recipient, subject, a 1:2/3.4 destination and the
  // area path are then set over them.
  MessageSettings settings(int kind, const std::string& path) {
    MessageSettings s;
    apply_message_defaults(s, kind, mutable_cfg().system);
    s.to = kind == SECTION_NETMAIL ? "Joe User" : "All";
    s.subject = "New files at Somewhere BBS.";
    s.dest_addr = {1, 2, 3, 4, ""};
    s.area_path = path;
    return s;
  }

  // Reads N.msg from 2 upward and stops at the first missing number, so a gap hides later
  // messages.
  std::vector<StoredMessage> netmail(const std::string& net) {
    std::vector<StoredMessage> out;
    for (unsigned n = 2; std::filesystem::exists(net + strfmt("/%u.msg", n)); ++n) {
      StoredMessage m;
      EXPECT_TRUE(parse_stored_message(read_file(net + strfmt("/%u.msg", n)), m));
      out.push_back(m);
    }
    return out;
  }

  test::TempDir dir;
  MessageIds ids;
  RunState saved_;
};

// Returns the 8-hex-digit serial after the MSGID address, or 0 when the field has no such MSGID.
uint32_t msgid_of(const std::string& field) {
  std::smatch m;
  std::regex re("MSGID: \\S+ ([0-9a-f]{8})");
  if (!std::regex_search(field, m, re)) return 0;
  return static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
}

}  // namespace

TEST_F(Posting, OnePartNetmail) {
  const std::string net = dir / "netmail";
  MessageSettings s = settings(SECTION_NETMAIL, net + "\\\\");  // trailing separators are dropped
  s.area_path = net + "//";
  // This flag is what produces the FLAGS DIR control line checked at index 4.
  s.second = MSGFLAG_DIR;
  // post_to_base returns 0 when the message was stored and 1 when it was not, as the failure tests
  // show.
  EXPECT_EQ(post_to_base(MessageKind::Netmail, plain_post(s), body(3), ids), 0);
  std::vector<StoredMessage> msgs = netmail(net);
  ASSERT_EQ(msgs.size(), 1u);
  const StoredMessage& m = msgs[0];
  EXPECT_EQ(m.subject, "New files at Somewhere BBS.");
  EXPECT_EQ(m.from, "System Operator");
  EXPECT_EQ(m.to, "Joe User");
  EXPECT_EQ(m.attr, MSGATTR_PVT | MSGATTR_LOC);
  EXPECT_EQ(m.orig.zone, 2);
  EXPECT_EQ(m.orig.net, 240);
  EXPECT_EQ(m.dest.net, 2);
  EXPECT_EQ(m.dest.point, 4);
  // The MSGID at index 2 is not compared here, since its serial varies.
  ASSERT_EQ(m.control.size(), 5u);
  // INTL gives the destination first and the origin second, both without points. The destination
  // point 4 goes to TOPT instead.
  EXPECT_EQ(m.control[0], "INTL 1:2/3 2:240/5824");
  EXPECT_EQ(m.control[1], "TOPT 4");
  EXPECT_EQ(m.control[3], "PID: The FilePellox V1.00-1");
  EXPECT_EQ(m.control[4], "FLAGS DIR");
  EXPECT_EQ(m.text.find("SPLIT"), std::string::npos);
  EXPECT_EQ(m.text.find("---"), std::string::npos);
  EXPECT_EQ(m.text.substr(0, 4), "0  x");
  EXPECT_EQ(m.text.find('\n'), std::string::npos);
  // Three body lines give three CRs, each CRLF having become a lone CR.
  EXPECT_EQ(std::count(m.text.begin(), m.text.end(), '\r'), 3);
  // Exactly one NUL ends the file.
  std::string raw = read_file(net + "/2.msg");
  EXPECT_EQ(raw.back(), '\0');
  EXPECT_NE(raw[raw.size() - 2], '\0');
  // The message text is gone from the scratch directory.
  EXPECT_FALSE(std::filesystem::exists(run_state().scratch_dir + "msg04711.tmp"));
}

TEST_F(Posting, ThreePartSquishMessage) {
  mutable_cfg().announce.msg_max_len = 1024;  // part limit 724: 8 lines of 101
  const std::string base = dir / "squish/announce";
  std::filesystem::create_directories(dir / "squish");
  MessageSettings s = settings(SECTION_SQUISH, base);
  s.origin = "Somewhere BBS, Somewhere";
  EXPECT_EQ(post_to_base(MessageKind::Squish, plain_post(s), body(20), ids), 0);
  SquishBase b = read_squish_base(read_file(base + ".sqd"), read_file(base + ".sqi"));
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(b.messages.size(), 3u);
  std::vector<uint32_t> numbers;
  for (unsigned p = 1; p <= 3; ++p) {
    const SquishMessage& m = b.messages[p - 1];
    EXPECT_EQ(m.header.subject, strfmt("[%u of 3] New files at Somewhere BBS.", p));
    // Squish messages carry SQ_ATTR_UID next to local.
    EXPECT_EQ(m.header.attr, MSGATTR_LOC | SQ_ATTR_UID);
    EXPECT_EQ(m.header.dest.node, 5824);  // Squish: the sender's address
    // Control information: back to back, no line ends.
    EXPECT_EQ(m.control.find_first_of("\r\n"), std::string::npos);
    std::vector<std::string> fields = control_fields(m.control);
    ASSERT_EQ(fields.size(), 3u);
    numbers.push_back(msgid_of(fields[0]));
    // The third field carries the part number and the count as two digits each, e.g. 02/03 for the
    // second part.
    EXPECT_NE(fields[2].find(strfmt(" %02u/03 +++++++++++", p)), std::string::npos) << fields[2];
    // Text: the lines, the tear line, origin and SEEN-BY, then one NUL.
    const std::string tail = "\r--- \"The FilePellox\" V1.00-1\r * Origin: Somewhere BBS, Somewhere (2:240/5824)\r"
                             "SEEN-BY: 240/5824\r" + std::string(1, '\0');
    // Every part ends with the same tear line, origin and SEEN-BY, and only the final NUL may be a
    // NUL.
    ASSERT_GT(m.text.size(), tail.size());
    EXPECT_EQ(m.text.substr(m.text.size() - tail.size()), tail);
    EXPECT_EQ(m.text.find('\0'), m.text.size() - 1);
  }
  // The parts take consecutive MSGID serials from ids.
  EXPECT_EQ(numbers[1], numbers[0] + 1);
  EXPECT_EQ(numbers[2], numbers[0] + 2);
  EXPECT_EQ(b.messages[0].text.substr(0, 3), "0  ");
  EXPECT_EQ(b.messages[1].text.substr(0, 3), "8  ");
  EXPECT_EQ(b.messages[2].text.substr(0, 3), "16 ");
  // The next message of the run continues the numbers.
  EXPECT_EQ(post_to_base(MessageKind::Squish, plain_post(s), body(1), ids), 0);
  b = read_squish_base(read_file(base + ".sqd"), read_file(base + ".sqi"));
  ASSERT_EQ(b.messages.size(), 4u);
  EXPECT_GT(msgid_of(control_fields(b.messages[3].control)[0]), numbers[2]);
}

TEST_F(Posting, SubjectsAndAttributesOfParts) {
  struct Case {
    const char* what;
    uint16_t attrib;
    std::string subject;
    unsigned part, count;
    std::string expected_subject;
    uint32_t expected_attr;
  };
  const std::string s71(71, 's');
  // The 71 s's plus the 11-character prefix [12 of 12] exceed the 71-character limit, so 60 s's
  // remain. FIL and FRQ stay on part 1 only, while a FIL subject stays on every part. URQ becomes
  // 32768 in the 32-bit attribute.
  const Case cases[] = {
      {"one part: no prefix", 257, "Hello", 1, 1, "Hello", 257},
      {"71 characters over 12 parts cut to 71", 257, s71, 12, 12, "[12 of 12] " + std::string(60, 's'), 257},
      {"FIL on part 1", MSGATTR_FIL | MSGATTR_LOC, "C:\\FILES\\A.ZIP", 1, 2, "C:\\FILES\\A.ZIP",
       MSGATTR_FIL | MSGATTR_LOC},
      {"FIL dropped from part 2, subject kept", MSGATTR_FIL | MSGATTR_LOC, "C:\\FILES\\A.ZIP", 2, 2,
       "C:\\FILES\\A.ZIP", MSGATTR_LOC},
      {"URQ is the 32-bit 32768 on part 1", MSGATTR_URQ, "A.ZIP", 1, 3, "A.ZIP", 32768},
      {"FRQ only on part 1", MSGATTR_FRQ | MSGATTR_PVT, "A.ZIP", 3, 3, "A.ZIP", MSGATTR_PVT},
  };
  for (const Case& c : cases) {
    MessageSettings s = settings(SECTION_NETMAIL, "x");
    s.attrib = c.attrib;
    s.subject = c.subject;
    MessageHeader h;
    fill_message_header(s, true, h, c.part, c.count, 0);
    EXPECT_EQ(h.subject, c.expected_subject) << c.what;
    EXPECT_LE(h.subject.size(), 71u) << c.what;
    EXPECT_EQ(h.attr, c.expected_attr) << c.what;
    // The destination zone 1 comes from the settings on every part.
    EXPECT_EQ(h.dest.zone, 1) << c.what;
  }
}

TEST_F(Posting, OriginFromFileOrDefault) {
  const std::string base = dir / "area";
  struct Case {
    const char* what;
    std::string path;    // SQUISHPATH
    std::string sqo;     // origin file written, empty for none
    std::string origin;  // expected origin text
  };
  // The origin file is the area path plus .SQO, with a leading $ left out. A missing file makes
  // read_origin_file return 0, and s.origin stays as it was.
  const Case cases[] = {
      {"no origin file: the default", base, "", "^KD <Esc> <F2> ^Z ^C (damnit!) q e quit exit !Q s"},
      {"first line, cut to 49 and trimmed", base, "  My own BBS   \r\nsecond\r\n", "My own BBS"},
      {"a $ marker is dropped", "$" + base, "Marked\r\n", "Marked"},
  };
  for (const Case& c : cases) {
    // Removing the file first keeps one case's origin file from reaching the next.
    std::filesystem::remove(base + ".SQO");
    if (!c.sqo.empty()) write_file(base + ".SQO", c.sqo);
    MessageSettings s = settings(SECTION_SQUISH, c.path);
    s.origin.clear();
    // A case expecting the default text stands for no origin file.
    if (c.origin.rfind("^KD", 0) == 0) {
      EXPECT_EQ(read_origin_file(s), 0) << c.what;
    } else {
      EXPECT_EQ(read_origin_file(s), 1) << c.what;
      EXPECT_EQ(s.origin, c.origin) << c.what;
    }
  }
  // Posting with an empty origin and no origin file uses the default text.
  std::filesystem::remove(base + ".SQO");
  MessageSettings s = settings(SECTION_SQUISH, base);
  s.origin.clear();
  EXPECT_EQ(post_to_base(MessageKind::Squish, plain_post(s), body(1), ids), 0);
  SquishBase b = read_squish_base(read_file(base + ".sqd"), read_file(base + ".sqi"));
  ASSERT_EQ(b.messages.size(), 1u);
  // The origin line puts the board address in brackets after the origin text.
  EXPECT_NE(b.messages[0].text.find(" * Origin: ^KD <Esc> <F2> ^Z ^C (damnit!) q e quit exit !Q s (2:240/5824)\r"),
            std::string::npos);
}

TEST_F(Posting, AreaThatCannotBeOpenedIsNotPosted) {
  test::Messages messages;
  MessageSettings s = settings(SECTION_SQUISH, dir / "missing/area");
  EXPECT_EQ(post_to_base(MessageKind::Squish, plain_post(s), body(1), ids), 1);
  // Error no.2 is the errno for the missing parent directory of the area.
  EXPECT_TRUE(messages.contains("Can't create \"" + (dir / "missing/area") + "\"! Error no.2:"));
  EXPECT_TRUE(messages.contains("Message not posted completely: nothing stored in"));

  const std::string base = dir / "bad";
  // 256 NUL bytes are not a valid Squish header, so the area is reported defective and nothing is
  // posted.
  write_file(base + ".sqd", std::string(256, '\0'));
  s = settings(SECTION_SQUISH, base);
  EXPECT_EQ(post_to_base(MessageKind::Squish, plain_post(s), body(1), ids), 1);
  EXPECT_TRUE(messages.contains("Squish style message area \"" + base + "\" defective."));
}

TEST_F(Posting, MissingBodyIsNotPosted) {
  test::Messages messages;
  MessageSettings s = settings(SECTION_NETMAIL, dir / "net");
  EXPECT_EQ(post_to_base(MessageKind::Netmail, plain_post(s), dir / "nobody.msg", ids), 1);
  EXPECT_TRUE(messages.contains("Can't open \"" + (dir / "nobody.msg") + "\""));
  // A body that cannot be opened leaves the netmail area without any message.
  EXPECT_TRUE(netmail(dir / "net").empty());
}

// The log is named after run number 4711 and becomes the message text.
TEST_F(Posting, NotifyMessageToTheSysop) {
  mutable_cfg().system.sysop_name = "Jane Sysop";
  mutable_cfg().system.notify_area = dir / "notify";
  write_file(dir / "not04711.log", "Files added: 3\r\n");
  // Neither the announcement templates nor the loaded message section take part.
  write_file(dir / "msghead.txt", "Announcement header\r\n");
  mutable_cfg().announce.layout.header = dir / "msghead.txt";
  // The header template and the loaded Squish sender are set to show the notice ignores them. The
  // check after posting shows the sender setting is left as it was.
  mutable_cfg().squish.from = "Loaded Sender";
  EXPECT_EQ(post_notify_to_base(MessageKind::Squish, dir / "not04711.log", ids), 0);
  EXPECT_EQ(cfg().squish.from, "Loaded Sender");
  SquishBase b = read_squish_base(read_file(dir / "notify.sqd"), read_file(dir / "notify.sqi"));
  ASSERT_EQ(b.messages.size(), 1u);
  EXPECT_EQ(b.messages[0].header.from, "The FilePellox");
  EXPECT_EQ(b.messages[0].header.to, "Jane Sysop");
  EXPECT_EQ(b.messages[0].header.subject, "Pellox's last actions");
  // The notice is fixed: the program as sender, the sysop as recipient, a set subject, and local
  // plus UID.
  EXPECT_EQ(b.messages[0].header.attr, MSGATTR_LOC | SQ_ATTR_UID);
  // The origin text is a carriage return: the tear line alone.
  EXPECT_EQ(b.messages[0].text, "Files added: 3\r\r--- \"The FilePellox\" V1.00-1\r" + std::string(1, '\0'));

  // The same log sent to a netmail area becomes a private, local message to the sysop.
  mutable_cfg().system.notify_area = dir / "notenet";
  EXPECT_EQ(post_notify_to_base(MessageKind::Netmail, dir / "not04711.log", ids), 0);
  std::vector<StoredMessage> msgs = netmail(dir / "notenet");
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].attr, MSGATTR_PVT | MSGATTR_LOC);
  EXPECT_EQ(msgs[0].to, "Jane Sysop");

  // Into a JAM base: a private netmail to the sysop at the board's own address.
  mutable_cfg().system.notify_area = dir / "notejam";
  EXPECT_EQ(post_notify_to_base(MessageKind::Jam, dir / "not04711.log", ids), 0);
  const jam::Base j = jam::read_base(read_file(dir / "notejam.jhr"), read_file(dir / "notejam.jdt"),
                                     read_file(dir / "notejam.jdx"), read_file(dir / "notejam.jlr"), true);
  ASSERT_EQ(j.error, "");
  ASSERT_EQ(j.messages.size(), 1u);
  EXPECT_EQ(j.messages[0].header.attr, jam::ATTR_LOCAL | jam::ATTR_PRIVATE | jam::ATTR_TYPENET);
  EXPECT_EQ(j.messages[0].header.field(jam::SF_SENDERNAME), "The FilePellox");
  EXPECT_EQ(j.messages[0].header.field(jam::SF_RECEIVERNAME), "Jane Sysop");
  EXPECT_EQ(j.messages[0].header.field(jam::SF_SUBJECT), "Pellox's last actions");
  // The destination address equals the origin address: the board's own.
  EXPECT_EQ(j.messages[0].header.field(jam::SF_DADDRESS), j.messages[0].header.field(jam::SF_OADDRESS));
  // An rfind at 0 that returns 0 means the text starts with the log line.
  EXPECT_EQ(j.messages[0].text.rfind("Files added: 3\r", 0), 0u) << j.messages[0].text;
}
