// End-to-end posting: the real pellox posts netmail and Squish announcements;
// Debian's crashmail packs the netmail; two nodes post into the same bases at
// once; a killed Squish append leaves a readable base.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "msgbase/compose.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"
#include "e2e/lock_barrier.h"
#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace pellox;
using namespace pellox::msgapi;
using test::read_file;
using test::TempDir;
using test::TestBoard;
using test::write_file;

namespace {

// A node of a board: its own home, temporary directory and file area with
// new files; announcements go to the netmail directory and Squish area given.
void node_board(TestBoard& board, const std::string& net, const std::string& squish, int messages = 1,
                const std::string& types = "FIDO,SQUISH") {
  test::node_with_two_new_files(board);
  std::string netmail = "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH " + net + "/\r\n";
  std::string squishmail = "[SQUISH]\r\nSQUISHPATH " + squish + "\r\nORIGIN The Sample Board\r\n";
  for (int n = 2; n <= messages; ++n) {
    netmail += strfmt("MSGNO %d\r\nSUBJECT Netmail %d\r\n", n, n);
    squishmail += strfmt("MSGNO %d\r\nSUBJECT Squish %d\r\n", n, n);
  }
  board.config_sections("SYSOPNAME Jane Sysop\r\nBBSNAME The Sample Board\r\nBBSADDRESS 2:240/5824\r\n"
                        "LOGLEVEL FULL\r\n",
                        "[ANNOUNCE]\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\nMSGTYPE " + types +
                            "\r\nMSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\n" +
                            netmail + squishmail);
}

std::vector<StoredMessage> read_netmail(const std::string& dir, std::string* problems = nullptr) {
  std::vector<StoredMessage> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.size() < 5 || name.substr(name.size() - 4) != ".msg") continue;
    StoredMessage m;
    if (!parse_stored_message(read_file(e.path().string()), m) || m.control.empty() || m.text.empty()) {
      if (problems) *problems += name + " ";
      continue;
    }
    out.push_back(m);
  }
  return out;
}

SquishBase read_base(const std::string& base) {
  return read_squish_base(read_file(base + ".sqd"), read_file(base + ".sqi"));
}

std::string msgid_field(const std::vector<std::string>& fields) {
  for (const std::string& f : fields)
    if (f.rfind("MSGID: ", 0) == 0) return f;
  return {};
}


// Debian's crashmail scans the netmail directory and packs what it exports;
// the packets' bytes (empty when it failed; its log is mail/crashmail.log).
std::string crashmail_packets(const TempDir& mail, const std::string& net) {
  for (const char* d : {"out", "inb", "tmp", "pkt"}) fs::create_directories(mail / d);
  write_file(mail / "crashmail.prefs",
             "SYSOP \"Jane Sysop\"\nLOGFILE \"" + (mail / "crashmail.log") + "\"\nLOGLEVEL 6\n"
             "DUPEFILE \"" + (mail / "dupes") + "\" 200\nDEFAULTZONE 2\n"
             "INBOUND \"" + (mail / "inb") + "\"\nOUTBOUND \"" + (mail / "out") + "\"\n"
             "TEMPDIR \"" + (mail / "tmp") + "\"\nCREATEPKTDIR \"" + (mail / "tmp") + "\"\n"
             "PACKETDIR \"" + (mail / "pkt") + "\"\n"
             "AKA 2:240/5824.0\nDOMAIN \"FidoNet\"\nNODE 2:240/100.0 \"\" \"\" PACKNETMAIL\n"
             "ROUTE \"*:*/*.*\" \"2:240/100.0\" 2:240/5824.0\n"
             "NETMAIL \"NETMAIL\" 2:240/5824.0 MSG \"" + net + "\"\n");
  if (test::run_binary("crashmail", {"SETTINGS", mail / "crashmail.prefs", "SCAN"}, {}, mail.path(),
                       mail / "crashmail.out") != 0)
    return {};
  std::string packet;
  for (auto& e : fs::recursive_directory_iterator(mail / "pkt"))
    if (e.path().extension() == ".pkt") packet += read_file(e.path().string());
  return packet;
}

}  // namespace

TEST(PostingEndToEnd, NetmailIsPackedByCrashmail) {
  if (std::system("command -v crashmail >/dev/null 2>&1") != 0) GTEST_SKIP() << "crashmail is not installed";
  TempDir mail;
  const std::string net = mail / "netmail", squish = mail / "squish/announce";
  fs::create_directories(net);
  fs::create_directories(mail / "squish");
  TestBoard node;
  node_board(node, net, squish);
  ASSERT_EQ(node.run(), 0) << node.output();
  EXPECT_NE(node.log().find("Creating fido style message no.1."), std::string::npos);
  EXPECT_NE(node.log().find("No errors, created message(s)."), std::string::npos);
  ASSERT_TRUE(fs::exists(net + "/2.msg"));
  SquishBase base = read_base(squish);
  ASSERT_EQ(base.error, "");
  ASSERT_EQ(base.messages.size(), 1u);
  EXPECT_NE(base.messages[0].text.find("TOOL.ZIP"), std::string::npos);
  EXPECT_NE(base.messages[0].text.find(" * Origin: The Sample Board (2:240/5824)\r"), std::string::npos);

  const std::string packet = crashmail_packets(mail, net);
  ASSERT_FALSE(packet.empty()) << read_file(mail / "crashmail.log");
  EXPECT_NE(read_file(mail / "crashmail.log").find("Exporting message #2 from \"Jane Sysop\" to \"Joe User\" at 2:240/100"),
            std::string::npos)
      << read_file(mail / "crashmail.log");
  EXPECT_NE(packet.find(std::string("Joe User\0Jane Sysop\0New files at The Sample Board.\0", 51)), std::string::npos);
  EXPECT_NE(packet.find("\x01MSGID: 2:240/5824.0 "), std::string::npos);
  EXPECT_NE(packet.find("Header of the announcement\r"), std::string::npos);
  EXPECT_NE(packet.find("TOOL.ZIP"), std::string::npos);
}

TEST(PostingEndToEnd, TwoNodesPostIntoTheSameBasesAtOnce) {
  TempDir mail;
  const std::string net = mail / "netmail", squish = mail / "squish/announce";
  fs::create_directories(net);
  fs::create_directories(mail / "squish");
  TestBoard a, b;
  node_board(a, net, squish, 20);
  node_board(b, net, squish, 20);
  // The Squish base's lock, held until both nodes have come to post into it,
  // makes them post together; neither writes while it is held.
  test::LockBarrier barrier(squish + ".sqd", 0, 1);
  ASSERT_TRUE(barrier.held());
  pid_t pa = a.start(), pb = b.start();
  EXPECT_TRUE(barrier.wait_for({{&a, pa}, {&b, pb}}, "Creating squish style message no.1."));
  EXPECT_EQ(read_file(squish + ".sqd"), "") << "written under the lock";
  barrier.release();
  EXPECT_EQ(TestBoard::wait(pa), 0) << a.output();
  EXPECT_EQ(TestBoard::wait(pb), 0) << b.output();

  std::string problems;
  std::vector<StoredMessage> msgs = read_netmail(net, &problems);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(msgs.size(), 40u);
  SquishBase base = read_base(squish);
  ASSERT_EQ(base.error, "");
  EXPECT_EQ(base.messages.size(), 40u);

  // No MSGID is handed out twice in a base, though both nodes post at once.
  std::set<std::string> net_ids, squish_ids;
  for (const StoredMessage& m : msgs) net_ids.insert(msgid_field(m.control));
  for (const SquishMessage& m : base.messages) squish_ids.insert(msgid_field(control_fields(m.control)));
  EXPECT_EQ(net_ids.size(), 40u);
  EXPECT_EQ(squish_ids.size(), 40u);
  EXPECT_FALSE(net_ids.count("") || squish_ids.count(""));
}

TEST(PostingEndToEnd, KilledSquishAppendLeavesAReadableBase) {
  // Each run posts 30 messages; it is killed after a growing delay, at a
  // different point of its appends each time. Whatever it completed is there
  // and the base reads without error.
  TempDir mail;
  const std::string net = mail / "netmail", squish = mail / "squish/announce";
  fs::create_directories(net);
  fs::create_directories(mail / "squish");
  size_t before = 0;
  for (int round = 0; round < 6; ++round) {
    TestBoard node;
    node_board(node, net, squish, 30, "SQUISH");
    pid_t pid = node.start();
    // Wait until this run has begun to post, then kill it a little later.
    for (int i = 0; i < 2000; ++i) {
      SquishBase b = read_base(squish);
      if (fs::exists(squish + ".sqd") && b.messages.size() > before) break;
      usleep(1000);
    }
    usleep(static_cast<useconds_t>(round * 3000));
    kill(pid, SIGKILL);
    TestBoard::wait(pid);
    SquishBase b = read_base(squish);
    ASSERT_EQ(b.error, "") << "round " << round;
    EXPECT_GE(b.messages.size(), before) << "round " << round;
    for (const SquishMessage& m : b.messages) {
      ASSERT_GE(m.text.size(), 2u);
      EXPECT_EQ(m.text.back(), '\0');
      EXPECT_NE(m.text.find("SEEN-BY: 240/5824\r"), std::string::npos);
    }
    before = b.messages.size();
  }
  // The kills did cut runs short.
  EXPECT_LT(before, 6u * 30u);
  // A later run appends to what the killed ones left.
  TestBoard last;
  node_board(last, net, squish, 1, "SQUISH");
  EXPECT_EQ(last.run(), 0) << last.output();
  SquishBase b = read_base(squish);
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.messages.size(), before + 1);
}

TEST(PostingEndToEnd, MessageNotPostedKeepsTheFilesNew) {
  TempDir mail;
  write_file(mail / "bad.sqd", std::string(256, '\0'));  // a defective base
  fs::create_directories(mail / "netmail");
  TestBoard node;
  node_board(node, mail / "netmail", mail / "bad");
  EXPECT_EQ(node.run(), 2) << node.output();
  EXPECT_NE(node.log().find("Squish style message area \"" + (mail / "bad") + "\" defective."), std::string::npos)
      << node.log();
  EXPECT_NE(node.log().find("Message not posted completely"), std::string::npos);
  EXPECT_EQ(node.log().find("created message(s)"), std::string::npos);
  // The netmail went out, but the files stay unannounced for the next run.
  EXPECT_TRUE(fs::exists(mail / "netmail/2.msg"));
  EXPECT_NE(node.list().find("TOOL     ZIP A"), std::string::npos) << node.list();
}

// A run killed around the netmail's link to its number (the message synced in
// its temporary file, linked or not, the temporary name removed or not): the
// next run leaves no temporary file, every message file is whole, and
// crashmail packs them.
TEST(PostingEndToEnd, KilledNetmailPostIsMendedAndPacked) {
  if (std::system("command -v crashmail >/dev/null 2>&1") != 0) GTEST_SKIP() << "crashmail is not installed";
  // Where the netmail's calls fall in a run: from the call log of one.
  std::string link_n, sync_n, remove_n;
  {
    TempDir mail;
    const std::string net = mail / "netmail";
    fs::create_directories(net);
    TestBoard probe;
    node_board(probe, net, mail / "squish/announce", 1, "FIDO");
    probe.program(PELLOX_BIN_DIR "/pellox_seamed");
    ASSERT_EQ(probe.run({{"PELLOX_TEST_CALL_LOG", mail / "calls.log"}}), 0) << probe.output();
    std::istringstream log(read_file(mail / "calls.log"));
    std::string line, temp;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      std::string kind, n, how, host;
      if (!(fields >> kind >> n >> how) || !std::getline(fields >> std::ws, host)) continue;
      const std::string name = fs::path(host).filename();
      if (kind == "sync" && name.rfind("pellox-", 0) == 0 && fs::path(host).parent_path() == net) {
        sync_n = n;
        temp = host;
      }
      if (kind == "link" && host == net + "/2.msg") link_n = n;
      if (kind == "remove" && !temp.empty() && host == temp) remove_n = n;
    }
    ASSERT_FALSE(link_n.empty() || sync_n.empty() || remove_n.empty()) << read_file(mail / "calls.log");
  }
  for (const std::string& fault : {"kill:sync:" + sync_n + ":after", "kill:link:" + link_n + ":before",
                                  "kill:link:" + link_n + ":after", "kill:remove:" + remove_n + ":before"}) {
    SCOPED_TRACE(fault);
    TempDir mail;
    const std::string net = mail / "netmail";
    fs::create_directories(net);
    TestBoard board;
    node_board(board, net, mail / "squish/announce", 1, "FIDO");
    board.program(PELLOX_BIN_DIR "/pellox_seamed");
    EXPECT_EQ(board.run({{"PELLOX_TEST_FAULTS", fault}}), -1) << board.output();
    board.program(PELLOX_BIN_DIR "/pellox");
    ASSERT_LE(board.run(), 1) << board.output();

    for (auto& e : fs::directory_iterator(net)) {
      const std::string name = e.path().filename();
      EXPECT_TRUE(name == "pellox.seq" || e.path().extension() == ".msg") << name << " left in the netmail directory";
    }
    std::string problems;
    EXPECT_GE(read_netmail(net, &problems).size(), 1u);
    EXPECT_EQ(problems, "");
    const std::string packet = crashmail_packets(mail, net);
    const std::string header("Joe User\0Jane Sysop\0New files at The Sample Board.\0", 51);
    ASSERT_NE(packet.find(header), std::string::npos) << read_file(mail / "crashmail.log");
  }
}

namespace {

// One line of the seamed program's call log: "KIND N HOW HOST".
struct LoggedCall {
  std::string kind, host;
};

std::vector<LoggedCall> read_call_log(const std::string& path) {
  std::vector<LoggedCall> calls;
  std::istringstream log(read_file(path));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string kind, n, how, host;
    if (fields >> kind >> n >> how && std::getline(fields >> std::ws, host)) calls.push_back({kind, host});
  }
  return calls;
}

// "" when the last write of host before call number at is followed by a sync
// of host before it (or host was not written), else what is wrong.
std::string synced_before(const std::vector<LoggedCall>& calls, const std::string& host, size_t at) {
  long written = -1, synced = -1;
  for (size_t i = 0; i < at; ++i) {
    if (calls[i].host != host) continue;
    if (calls[i].kind == "write") written = static_cast<long>(i);
    if (calls[i].kind == "sync") synced = static_cast<long>(i);
  }
  if (written > synced)
    return fs::path(host).filename().string() + " not synced before " + calls[at].kind + " of " +
           fs::path(calls[at].host).filename().string() + " (call " + std::to_string(at) + ")\n";
  return "";
}

}  // namespace

// A real run posting two netmail and two Squish messages, the Squish base new:
// before the link that gives a *.MSG file its number, and before the base
// header that counts a Squish message (the last write of the data file in
// each append), the data it makes visible and the MSGID numbers it uses are
// synced; the new base's data file is synced before its link, and the header
// after it is written. A kill cannot show a missing sync, so the order is read
// from the seamed program's call log.
TEST(PostingEndToEnd, DataAndNumbersAreSyncedBeforeTheMessageIsVisible) {
  TempDir mail;
  const std::string net = mail / "netmail", squish = mail / "squish/announce";
  fs::create_directories(net);
  fs::create_directories(mail / "squish");
  TestBoard board;
  node_board(board, net, squish, 2);
  board.program(PELLOX_BIN_DIR "/pellox_seamed");
  ASSERT_EQ(board.run({{"PELLOX_TEST_CALL_LOG", mail / "calls.log"}}), 0) << board.output();
  const std::vector<LoggedCall> calls = read_call_log(mail / "calls.log");
  const std::string sqd = squish + ".sqd", sqi = squish + ".sqi", squish_seq = squish + ".seq";
  const std::string net_seq = net + "/pellox.seq";

  std::string problems;
  unsigned links = 0, headers = 0;
  std::string temp;
  long segment_end = -1;  // the header write of the Squish append in progress
  for (size_t i = 0; i < calls.size(); ++i) {
    const LoggedCall& c = calls[i];
    const fs::path p(c.host);
    if (c.kind == "write" && p.parent_path() == net && p.filename().string().rfind("pellox-", 0) == 0) temp = c.host;
    if (c.kind == "write" && p.parent_path() == mail / "squish" && p.filename().string().rfind("pellox-", 0) == 0)
      temp = c.host;
    if (c.kind == "link" && p.parent_path() == net && p.extension() == ".msg") {
      ++links;
      problems += synced_before(calls, temp, i) + synced_before(calls, net_seq, i);
    }
    if (c.kind == "link" && c.host == sqd) problems += synced_before(calls, temp, i);
    // A Squish append: the numbers reserved, then its writes up to the base
    // header, the last write of the data file before the next reservation.
    if (c.kind == "write" && c.host == squish_seq) segment_end = -1;
    if (c.kind == "write" && c.host == sqd) {
      long next = -1;
      for (size_t j = i + 1; j < calls.size() && !(calls[j].kind == "write" && calls[j].host == squish_seq); ++j)
        if (calls[j].kind == "write" && calls[j].host == sqd) next = static_cast<long>(j);
      if (next < 0 && segment_end < 0) {
        segment_end = static_cast<long>(i);
        ++headers;
        problems += synced_before(calls, sqi, i) + synced_before(calls, sqd, i) + synced_before(calls, squish_seq, i);
        bool header_synced = false;
        for (size_t j = i + 1; j < calls.size() && !header_synced; ++j)
          header_synced = calls[j].kind == "sync" && calls[j].host == sqd;
        if (!header_synced) problems += "Squish base header not synced (call " + std::to_string(i) + ")\n";
      }
    }
  }
  EXPECT_EQ(links, 2u);
  EXPECT_EQ(headers, 2u);
  EXPECT_EQ(problems, "");
}
