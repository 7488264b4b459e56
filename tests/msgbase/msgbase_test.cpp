// The message-base interface: the writer chosen by kind stores a message in
// its own format, and the same kind finds it again by its MSGID.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/msgapi.h"
#include "msgbase/jam.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::msgapi;
using test::read_file;

namespace {

BaseMessage message(const std::string& msgid) {
  BaseMessage m;
  // 0x100 is the local bit of the *.MSG attributes, as the JAM test below spells out, so the base
  // stores a locally written message.
  m.header.attr = 0x100;
  m.header.from = "Sysop";
  m.header.to = "All";
  m.header.subject = "New files";
  m.header.orig = {2, 5020, 1042, 0};
  m.header.dest = {2, 5020, 1, 0};
  m.header.written.tm_year = m.header.arrived.tm_year = 126;
  m.header.written.tm_mday = m.header.arrived.tm_mday = 1;
  m.board = 3;
  // The control lines start with Ctrl-A and end with a line feed. The MSGID line is the one that
  // find_msgids later matches.
  m.control = "\x01MSGID: " + msgid + "\n\x01PID: The FilePellox V1.00-1\n";
  m.text = "A line\r";
  // The closing NUL is appended as a char. Putting it inside the literal would end the const char*
  // there, so the += would never copy it.
  m.text += '\0';
  return m;
}

// One message kind per case. path is what open, find_msgids and recover_base are given, and stored
// is the file whose raw bytes must hold the header strings.
struct KindCase {
  MessageKind kind;
  const char* path;    // under the temporary directory
  const char* stored;  // the file that holds the message
};

TEST(MessageBaseByKind, StoresInItsFormatAndFindsByMsgid) {
  // Netmail numbers its first message 2.msg. The Hudson path ends in a separator because it names
  // the directory that holds the base files.
  const KindCase cases[] = {
      {MessageKind::Netmail, "netmail", "netmail/2.msg"},
      {MessageKind::Squish, "area", "area.sqd"},
      {MessageKind::Echomail, "hudson/", "hudson/msghdr.bbs"},
      {MessageKind::Jam, "jam/area", "jam/area.jhr"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.path);
    test::TempDir dir;
    // Each TempDir is new, so the parent directories of the Hudson and JAM bases are made for
    // every case. The netmail directory is left for open with create to make.
    std::filesystem::create_directories(dir / "hudson");
    std::filesystem::create_directories(dir / "jam");
    const std::string path = dir / c.path;
    // make_base gives no base for a kind without one (Text, as the last test shows), hence the
    // ASSERT before it is used.
    std::unique_ptr<MessageBase> base = make_base(c.kind);
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->open(path, true, 1000).ok());
    ASSERT_TRUE(base->append(message("2:5020/1042.0 0000abcd")).ok());
    ASSERT_TRUE(base->close().ok());
    // Searching the raw file for the subject and sender shows that both are stored as plain bytes
    // in that format's own file.
    const std::string stored = read_file(dir / c.stored);
    EXPECT_NE(stored.find("New files"), std::string::npos);
    EXPECT_NE(stored.find("Sysop"), std::string::npos);

    // The second MSGID differs only in its last hex digit, and it must not be found. found answers
    // the ids in the order they were given.
    MsgidLookup found = find_msgids(c.kind, path, {"2:5020/1042.0 0000abcd", "2:5020/1042.0 0000abce"});
    ASSERT_TRUE(found.result.ok());
    EXPECT_EQ(found.found, (std::vector<bool>{true, false}));
    // recover_base is also run on a sound, closed base and must succeed there.
    EXPECT_TRUE(recover_base(c.kind, path).ok());
  }
}

// Two appends in one open must both be counted by the Squish base header, or the strict reader
// would not return two messages.
TEST(MessageBaseByKind, SquishHeaderCountsTheAppend) {
  test::TempDir dir;
  std::unique_ptr<MessageBase> base = make_base(MessageKind::Squish);
  ASSERT_TRUE(base->open(dir / "area", true, 1000).ok());
  ASSERT_TRUE(base->append(message("2:5020/1042.0 00000001")).ok());
  ASSERT_TRUE(base->append(message("2:5020/1042.0 00000002")).ok());
  ASSERT_TRUE(base->close().ok());
  // read_squish_base parses the .sqd and .sqi contents together and leaves error empty when they
  // agree.
  SquishBase read = read_squish_base(read_file(dir / "area.sqd"), read_file(dir / "area.sqi"));
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[1].header.subject, "New files");
}

// The Text kind has no base, and recover_base succeeds for it even on a path that does not exist.
// A missing base of the other kinds is not an error for lookup: every id is reported not found.
TEST(MessageBaseByKind, TextHasNoBaseAndMissingBasesHoldNothing) {
  EXPECT_FALSE(make_base(MessageKind::Text));
  EXPECT_TRUE(recover_base(MessageKind::Text, "/nowhere").ok());
  test::TempDir dir;
  for (MessageKind kind : {MessageKind::Netmail, MessageKind::Squish, MessageKind::Jam}) {
    MsgidLookup found = find_msgids(kind, dir / "missing", {"2:5020/1042.0 00000001"});
    EXPECT_TRUE(found.result.ok());
    EXPECT_EQ(found.found, std::vector<bool>{false});
    // Without create a missing base is not made.
    EXPECT_FALSE(make_base(kind)->open(dir / "missing", false, 1000).ok());
    // The failed open must not leave a file or directory behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  }
}

// A JAM base holds netmail or echomail: the header fields become subfields,
// the *.MSG bits JAM bits, the control lines subfields of their own, and the
// strict reader takes the base.
TEST(MessageBaseByKind, JamNetmailAndEchomail) {
  // attr is what the *.MSG bits and FLAGS line must become. The index CRC differs between cases
  // because the recipient does: Sysop for netmail, All for echomail.
  struct Case {
    bool echomail;
    uint32_t attr;       // JAM attribute bits expected
    const char* dest;    // DADDRESS, "" for none
    uint32_t index_crc;  // of the recipient
  } cases[] = {
      {false, jam::ATTR_LOCAL | jam::ATTR_PRIVATE | jam::ATTR_CRASH | jam::ATTR_DIRECT | jam::ATTR_TYPENET,
       "2:5020/1.3", 0x754FADB6},
      {true, jam::ATTR_LOCAL | jam::ATTR_TYPEECHO, "", 0xC4E78E22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echomail);
    test::TempDir dir;
    BaseMessage m = message("2:5020/1042.0 0000abcd");
    m.echomail = c.echomail;
    // In the echomail case only LOCAL survives, next to TYPEECHO, so private and crash are carried
    // over to netmail only.
    m.header.attr = 0x0001 | 0x0002 | 0x0100;  // private, crash, local
    m.header.to = c.echomail ? "All" : "Sysop";
    // The point 3 shows up in the netmail DADDRESS as 2:5020/1.3. Echomail gets no DADDRESS at
    // all.
    m.header.dest = {2, 5020, 1, 3};
    // The literal is split after \x01 so that F is not read as a further hex digit of the escape.
    // The lines mix CR ends with fields back to back.
    m.control += "\x01INTL 2:5020/1 2:5020/1042\r\x01" "FLAGS DIR\x01TOPT 3\r";
    m.text = "First line\rSecond line\r";
    // Only echomail gets a tear line, origin and SEEN-BY. The SEEN-BY line must move into its own
    // subfield and leave the text.
    if (c.echomail) m.text += "--- The FilePellox\r * Origin: Somewhere (2:5020/1042)\rSEEN-BY: 5020/1042\r";
    m.text += '\0';
    std::unique_ptr<MessageBase> base = make_base(MessageKind::Jam);
    ASSERT_TRUE(base->open(dir / "area", true, 1000).ok());
    ASSERT_TRUE(base->append(m).ok());
    ASSERT_TRUE(base->close().ok());
    // Appending creates the lastread file as well, which the reader below is given.
    EXPECT_TRUE(std::filesystem::exists(dir / "area.jlr"));
    jam::Base read = jam::read_base(read_file(dir / "area.jhr"), read_file(dir / "area.jdt"),
                                    read_file(dir / "area.jdx"), read_file(dir / "area.jlr"), true);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.messages.size(), 1u);
    const jam::Message& got = read.messages[0];
    EXPECT_EQ(got.header.attr, c.attr);
    EXPECT_EQ(got.index_crc, c.index_crc);
    EXPECT_EQ(got.header.field(jam::SF_SENDERNAME), "Sysop");
    EXPECT_EQ(got.header.field(jam::SF_SUBJECT), "New files");
    // OADDRESS is written without the point .0 of the origin.
    EXPECT_EQ(got.header.field(jam::SF_OADDRESS), "2:5020/1042");
    EXPECT_EQ(got.header.field(jam::SF_DADDRESS), c.dest);
    EXPECT_EQ(got.header.field(jam::SF_MSGID), "2:5020/1042.0 0000abcd");
    EXPECT_EQ(got.header.msgid_crc, jam::jam_crc("2:5020/1042.0 0000abcd"));
    EXPECT_EQ(got.header.field(jam::SF_PID), "The FilePellox V1.00-1");
    EXPECT_EQ(got.header.field(jam::SF_FLAGS), "");  // DIR became the bit
    // The INTL line is absorbed into the addresses and must not survive as a subfield.
    for (const jam::Subfield& f : got.header.subfields) EXPECT_NE(f.data.substr(0, 4), "INTL");
    EXPECT_EQ(got.header.field(jam::SF_SEENBY2D), c.echomail ? "5020/1042" : "");
    EXPECT_EQ(got.text.substr(0, 23), "First line\rSecond line\r");
    EXPECT_EQ(got.text.find("SEEN-BY"), std::string::npos);
  }
}

}  // namespace
