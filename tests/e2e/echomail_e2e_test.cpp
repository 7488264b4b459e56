// End-to-end echomail: the real pellox posts announcements into a Hudson base
// over several runs, two nodes at once, and runs killed or starved of disk at
// chosen writes of an append; the tests' own reader walks what they left.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "e2e/lock_barrier.h"
#include "e2e/test_board.h"
#include "msgbase/hudson_reader.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace pellox;
using test::read_file;
using test::TempDir;
using test::TestBoard;
using test::write_file;

namespace {

const char* const kBaseFiles[] = {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msginfo.bbs", "msgtxt.bbs"};

// A board of one area with files new to the announced files list, whose
// echomail announcements (messages 1 to count, boards 10, 11, ...) go to the
// Hudson base in base_dir.
void echomail_board(TestBoard& board, const std::string& base_dir, int count, int files = 2,
                    const std::string& announce = "") {
  int a = board.add_area("Utilities", "UTIL");
  std::string listing;
  for (int f = 1; f <= files; ++f) {
    std::string name = strfmt("TOOL%02d.ZIP", f);
    listing += name + "  A useful tool, number " + std::to_string(f) + ", for the sysop and the users\r\n";
    board.file(a, name, "PK");
  }
  board.listing(a, listing);
  std::string echomail = "[ECHOMAIL]\r\nBOARD 10\r\nORIGIN The Test Board\r\n";
  for (int n = 2; n <= count; ++n) echomail += strfmt("MSGNO %d\r\nBOARD %d\r\nSUBJECT Echomail %d\r\n", n, 9 + n, n);
  board.config("", "MSGTYPE ECHO\r\nECHOPATH " + base_dir + "/\r\n" + announce + echomail);
}

// Every file is new again for the next run.
// Every file is new again: the announced files list is emptied and the run
// journal, which remembers what a killed run had posted, goes too.
void forget_announced(TestBoard& board) {
  write_file(board.home() + "/pellox.old", "");
  fs::remove(board.home() + "/pellox.jnl");
}

// The next run's output and log start empty.
void clear_output(TestBoard& board) {
  board.clear_printed();
  fs::remove(board.home() + "/pellox.log");
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const char* name : kBaseFiles)
    if (fs::exists(dir + "/" + name)) out[name] = read_file(dir + "/" + name);
  return out;
}

// Every message the real program writes: control lines first, the
// announcement, the origin block last.
void expect_complete(const test::HudsonMessage& m) {
  EXPECT_EQ(m.text.rfind("\x01MSGID: 2:999/999.0 ", 0), 0u) << m.number;
  const std::string end = " * Origin: The Test Board (2:999/999)\rSEEN-BY: 999/999\r";
  ASSERT_GE(m.text.size(), end.size()) << m.number;
  EXPECT_EQ(m.text.substr(m.text.size() - end.size()), end) << m.number;
  EXPECT_EQ(m.attrib, 96);
}

std::string msgid_of(const std::string& text) {
  size_t at = text.find("\x01MSGID: ");
  size_t end = at == std::string::npos ? at : text.find('\r', at);
  return end == std::string::npos ? "" : text.substr(at + 8, end - at - 8);
}

}  // namespace

// Three runs post into one base, the first with a message of several parts;
// our own reader finds every message complete and the counts in agreement.
TEST(EchomailEndToEnd, BaseWrittenOverSeveralRunsReadsBack) {
  TempDir mail;
  TestBoard board;
  echomail_board(board, mail.path(), 3, 30, "MSGMAXLEN 1\r\n");
  size_t expected = 0;
  for (int run = 1; run <= 3; ++run) {
    forget_announced(board);
    ASSERT_EQ(board.run(), 0) << board.output();
    test::HudsonBase b = test::read_hudson(mail.path());
    EXPECT_TRUE(b.problems.empty()) << "run " << run << ": " << ::testing::PrintToString(b.problems);
    EXPECT_EQ(b.unused_blocks, 0u);
    if (run == 1) expected = b.messages.size();
    ASSERT_EQ(b.messages.size(), expected * run) << "run " << run;
    EXPECT_EQ(b.total, b.messages.size());
    EXPECT_EQ(b.high, b.messages.size());
    for (const test::HudsonMessage& m : b.messages) expect_complete(m);
  }
  // The body of 30 files was divided: the parts carry SPLIT lines.
  test::HudsonBase b = test::read_hudson(mail.path());
  EXPECT_GT(expected, 3u);
  EXPECT_NE(b.messages[0].text.find("\x01SPLIT: "), std::string::npos);
  // Every message of a run takes the same body, in as many parts.
  for (unsigned board = 10; board <= 12; ++board) EXPECT_EQ(b.boards[board - 1], expected) << board;
  const std::string out = board.output();
  EXPECT_NE(out.find("Creating echomail message no.3."), std::string::npos);
  EXPECT_NE(out.find("Posting echomail message in board no.12."), std::string::npos);
  EXPECT_NE(out.find("Created new message base files in path"), std::string::npos);
  EXPECT_NE(out.find("No errors, created message(s)."), std::string::npos);
}

// A header file one record short: reported, the base left byte for byte as
// it was, the files stay unannounced and the run ends with errorlevel 2.
TEST(EchomailEndToEnd, BaseWithDisagreeingCountsIsLeftUntouched) {
  TempDir mail;
  TestBoard board;
  echomail_board(board, mail.path(), 2);
  forget_announced(board);
  ASSERT_EQ(board.run(), 0) << board.output();
  std::string hdr = read_file(mail / "msghdr.bbs");
  write_file(mail / "msghdr.bbs", hdr.substr(0, hdr.size() - 187));
  const auto damaged = snapshot(mail.path());
  forget_announced(board);
  clear_output(board);
  EXPECT_EQ(board.run(), 2) << board.output();
  EXPECT_NE(board.output().find("Hudson base index files have wrong size. Run fix utility!"), std::string::npos);
  EXPECT_EQ(board.output().find("No errors, created message(s)."), std::string::npos);
  EXPECT_EQ(snapshot(mail.path()), damaged);

  // Mended, the base takes the announcement of the files the failed run kept new.
  write_file(mail / "msghdr.bbs", hdr);
  EXPECT_EQ(board.run(), 0) << board.output();
  test::HudsonBase b = test::read_hudson(mail.path());
  EXPECT_TRUE(b.problems.empty()) << ::testing::PrintToString(b.problems);
  ASSERT_EQ(b.messages.size(), 4u);
  EXPECT_NE(b.messages[3].text.find("TOOL01.ZIP"), std::string::npos);
}

// Two nodes, each with its own work directory, post 20 messages each into
// one base at the same time: all 40 there once, the counts agreeing. The
// base's lock, held by the test until both have come to post, makes them
// start posting together; neither writes while it is held.
TEST(EchomailEndToEnd, TwoNodesPostIntoOneBaseAtOnce) {
  TempDir mail;
  TestBoard a, b;
  echomail_board(a, mail.path(), 20);
  echomail_board(b, mail.path(), 20);
  forget_announced(a);
  forget_announced(b);
  test::LockBarrier barrier(mail / "msginfo.bbs", 406, 2);
  ASSERT_TRUE(barrier.held());
  pid_t pa = a.start(), pb = b.start();
  EXPECT_TRUE(barrier.wait_for({{&a, pa}, {&b, pb}}, "Posting echomail message in board no.10."));
  for (const auto& [name, bytes] : snapshot(mail.path())) EXPECT_EQ(bytes, "") << name << " written under the lock";
  barrier.release();
  EXPECT_EQ(TestBoard::wait(pa), 0) << a.output();
  EXPECT_EQ(TestBoard::wait(pb), 0) << b.output();
  test::HudsonBase base = test::read_hudson(mail.path());
  EXPECT_TRUE(base.problems.empty()) << ::testing::PrintToString(base.problems);
  ASSERT_EQ(base.messages.size(), 40u);
  EXPECT_EQ(base.total, 40u);
  std::set<std::string> ids;
  for (const test::HudsonMessage& m : base.messages) {
    expect_complete(m);
    ids.insert(msgid_of(m.text));
  }
  EXPECT_EQ(ids.size(), 40u);
  for (unsigned board = 10; board <= 29; ++board) EXPECT_EQ(base.boards[board - 1], 2u) << board;
}

// A run killed (SIGKILL) at the first or second write to each of the five
// files: the messages before stay byte for byte, and the next run undoes the
// unfinished append and posts into a sound base.
TEST(EchomailEndToEnd, RunKilledAtAnyWriteOfAnAppend) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  TestBoard board;
  echomail_board(board, mail.path(), 3);
  forget_announced(board);
  ASSERT_EQ(board.run(), 0) << board.output();
  const auto baseline = snapshot(mail.path());
  const size_t before = test::read_hudson(mail.path()).messages.size();

  for (const char* name : kBaseFiles) {
    for (int when = 1; when <= 2; ++when) {
      SCOPED_TRACE(strfmt("killed at write %d to %s", when, name));
      for (const auto& [file, bytes] : baseline) write_file(mail / file, bytes);
      forget_announced(board);
      board.wrap({"strace", "-qq", "-o", "/dev/null", "-P", mail / name, "-e", "trace=write", "-e",
                  strfmt("inject=write:signal=KILL:when=%d", when)});
      EXPECT_EQ(board.run(), -1) << board.output();
      board.wrap({});

      const auto left = snapshot(mail.path());
      for (const char* f : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"})
        EXPECT_EQ(left.at(f).substr(0, baseline.at(f).size()), baseline.at(f)) << f;
      test::HudsonBase b = test::read_hudson(mail.path());
      for (size_t i = 0; i < before; ++i) expect_complete(b.messages.at(i));

      // The messages the information record counts stay; the next run undoes
      // what the killed append left and appends to a sound base.
      size_t counted = 0;
      for (const test::HudsonMessage& m : b.messages) counted += b.has_info && m.number <= b.high;
      forget_announced(board);
      clear_output(board);
      EXPECT_EQ(board.run(), 0) << board.output();
      test::HudsonBase after = test::read_hudson(mail.path());
      EXPECT_TRUE(after.problems.empty()) << ::testing::PrintToString(after.problems);
      EXPECT_EQ(after.unused_blocks, 0u);
      EXPECT_EQ(after.messages.size(), counted + 3);
    }
  }
}

// The disk fills up at a write of an append (injected ENOSPC at each file,
// and a real file-size limit): the message is reported as not written, the
// base is as it was before that message, and the next run appends to it.
TEST(EchomailEndToEnd, DiskFullMidAppendLeavesASoundBase) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  TempDir mail;
  TestBoard board;
  echomail_board(board, mail.path(), 3, 20);
  forget_announced(board);
  ASSERT_EQ(board.run(), 0) << board.output();
  size_t count = test::read_hudson(mail.path()).messages.size();

  std::vector<std::vector<std::string>> wrappers;
  for (const char* name : kBaseFiles)
    wrappers.push_back({"strace", "-qq", "-o", "/dev/null", "-P", mail / name, "-e", "trace=write", "-e",
                        "inject=write:error=ENOSPC:when=2"});
  // A file-size limit that lets the text file take one more message but not
  // two (the log, cleared before each run, stays below it).
  const size_t message_bytes = test::read_hudson(mail.path()).messages[0].block_count * 256u;
  wrappers.push_back({"prlimit", "--fsize=LIMIT", "--"});

  for (auto wrapper : wrappers) {
    SCOPED_TRACE(::testing::PrintToString(wrapper));
    const auto before = snapshot(mail.path());
    clear_output(board);
    if (wrapper[0] == "prlimit") {
      wrapper[1] = strfmt("--fsize=%zu", before.at("msgtxt.bbs").size() + message_bytes * 3 / 2);
    }
    forget_announced(board);
    board.wrap(wrapper);
    EXPECT_EQ(board.run(), 2) << board.output();
    board.wrap({});
    const std::string out = board.output();
    EXPECT_NE(out.find("Can't write \""), std::string::npos) << out;
    EXPECT_NE(out.find(wrapper[0] == "prlimit" ? "File too large" : "No space left on device"), std::string::npos);
    EXPECT_NE(out.find("Message not posted completely"), std::string::npos);
    test::HudsonBase b = test::read_hudson(mail.path());
    EXPECT_TRUE(b.problems.empty()) << ::testing::PrintToString(b.problems);
    // The first message of the run went in whole; the failed one left nothing.
    EXPECT_GE(b.messages.size(), count + 1);
    EXPECT_LT(b.messages.size(), count + 3);
    for (const test::HudsonMessage& m : b.messages) expect_complete(m);
    for (const auto& [file, bytes] : before)
      if (file != "msginfo.bbs") {
        EXPECT_EQ(read_file(mail / file).substr(0, bytes.size()), bytes) << file;
      }
    count = b.messages.size();
  }
  forget_announced(board);
  EXPECT_EQ(board.run(), 0) << board.output();
  test::HudsonBase b = test::read_hudson(mail.path());
  EXPECT_TRUE(b.problems.empty());
  EXPECT_EQ(b.messages.size(), count + 3);
}

// The notify message of kind ECHO goes to board NOTIFYMSGAREA of the base.
TEST(EchomailEndToEnd, NotifyMessageIntoTheBase) {
  TempDir mail;
  TestBoard board;
  echomail_board(board, mail.path(), 1);
  board.config("", "MSGTYPE ECHO\r\nECHOPATH " + mail.path() + "/\r\n[ECHOMAIL]\r\nBOARD 10\r\nORIGIN The Test Board\r\n",
               "NOTIFYMSGTYPE ECHO\r\nNOTIFYMSGAREA 42\r\n");
  forget_announced(board);
  ASSERT_EQ(board.run(), 0) << board.output();
  test::HudsonBase b = test::read_hudson(mail.path());
  EXPECT_TRUE(b.problems.empty()) << ::testing::PrintToString(b.problems);
  ASSERT_EQ(b.messages.size(), 2u);
  expect_complete(b.messages[0]);
  const test::HudsonMessage& n = b.messages[1];
  EXPECT_EQ(n.board, 42);
  EXPECT_EQ(n.from, "The FilePellox");
  EXPECT_EQ(n.to, "Test Sysop");
  EXPECT_EQ(n.subject, "Pellox's last actions");
  EXPECT_EQ(n.text.find(" * Origin:"), std::string::npos);
  EXPECT_NE(n.text.find("\r--- \"The FilePellox\" V1.00-1\r"), std::string::npos);
}
