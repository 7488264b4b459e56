// Announcements exactly once: messages posted under the run journal, and the
// recovery of the announced files list after a run that was cut short.
#include "run/recover.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "announce/msgbody.h"
#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "base/state.h"
#include "config/settings.h"
#include "msgbase/msgapi.h"
#include "msgbase/msgbase.h"
#include "platform/fault.h"
#include "test_util.h"

namespace pellox {
namespace {

using test::read_file;
using test::write_file;

JournalMessage message(const char* key, MessageState state, std::vector<JournalFile> files) {
  JournalMessage m;
  m.key = key;
  m.base = "/nowhere/base";
  m.state = state;
  m.files = std::move(files);
  return m;
}

struct RecordCase {
  const char* name;
  std::string old_list;
  std::vector<JournalMessage> messages;
  std::string expected;
};

// The files of posted messages enter the list as still new, with the keys
// of the messages that announced them (the next run posts them only where
// they are missing). Messages that never reached their base change nothing.
TEST(RecoverMessages, RecordsTheFilesOfPostedMessages) {
  const JournalFile foo{"FOO      ZIP", 3, OLD_REPACKED, ""};
  const JournalFile bar{"BAR      ARJ", 4, OLD_REPACKED | OLD_DESCRIBED, ""};
  const RecordCase cases[] = {
      {"both posted, files not yet listed", "OLD      ZIP  3\r\n",
       {message("N1", MessageState::Posted, {foo, bar}), message("S1", MessageState::Posted, {foo})},
       "BAR      ARJ AW +N1 4\r\nFOO      ZIP A +N1+S1 3\r\nOLD      ZIP  3\r\n"},
      {"second kind never posted", "FOO      ZIP A 3\r\n",
       {message("N1", MessageState::Posted, {foo}), message("S1", MessageState::Planned, {foo})},
       "FOO      ZIP A +N1 3\r\n"},
      {"second kind failed, first one known before", "FOO      ZIP A +E1 3\r\n",
       {message("N1", MessageState::Posted, {foo}), message("S1", MessageState::Failed, {foo})},
       "FOO      ZIP A +E1+N1 3\r\n"},
      {"nothing reached a base", "FOO      ZIP A 3\r\n",
       {message("N1", MessageState::Planned, {foo}), message("S1", MessageState::Posting, {foo})},
       "FOO      ZIP A 3\r\n"},
      {"already recorded by the run", "FOO      ZIP  3\r\n", {message("N1", MessageState::Posted, {foo})},
       "FOO      ZIP  3\r\n"},
      {"the text message moved into place", "FOO      ZIP A 3\r\n",
       {message("T1", MessageState::Posting, {foo})}, "FOO      ZIP A +T1 3\r\n"},
  };
  for (const RecordCase& c : cases) {
    test::TempDir dir;
    const std::string list = dir / "pellox.old";
    write_file(list, c.old_list);
    Journal j;
    j.messages = c.messages;
    for (JournalMessage& m : j.messages)
      if (m.key[0] == 'T') {
        m.source = dir / "gone.msg";
        m.base = dir / "message.txt";
        write_file(m.base, "text");
      }
    settle_journal_messages(j);
    // Twice: a run cut short again after recording changes nothing more.
    for (int pass = 0; pass < 2; ++pass) {
      AnnouncedFiles files;
      ASSERT_FALSE(load_oldfiles(files, list, "", true).failed()) << c.name;
      record_posted_messages(j, files);
      ASSERT_FALSE(write_oldfiles_list(files.table, list).failed());
      EXPECT_EQ(read_file(list), c.expected) << c.name;
      // The table the walk consults knows the keys as well.
      for (const JournalFile& f : c.messages.front().files)
        if (c.expected.find('+') != std::string::npos) {
          EXPECT_NE(files.table.posted(plain_name(f.name)), "") << c.name;
        }
    }
  }
}

// The repacked and described marks a run cut short settled reach the list as
// loaded: the lines (kept for areas not read) and the table the walk consults.
TEST(RecoverMarks, EnterTheLoadedList) {
  test::TempDir dir;
  const std::string list = dir / "pellox.old";
  write_file(list, "DOC      TXT AR 3\r\nOLD      ZIP  3\r\n");
  Journal j;
  j.marks = {{"NEW      ZIP", 3, OLD_REPACKED}, {"DOC      TXT", 3, OLD_DESCRIBED}};
  AnnouncedFiles files;
  ASSERT_FALSE(load_oldfiles(files, list, "", true).failed());
  record_journal_marks(j, files);
  EXPECT_EQ(files.table.find("NEW.ZIP", 0), OLD_REPACKED);
  EXPECT_EQ(files.table.find("DOC.TXT", 0), OLD_DESCRIBED);
  EXPECT_EQ(files.table.find("OLD.ZIP", 0), OLD_REPACKED | OLD_ANNOUNCED);
  ASSERT_FALSE(write_oldfiles_list(files.table, list).failed());
  EXPECT_EQ(read_file(list), "DOC      TXT ARW 3\r\nNEW      ZIP A 3\r\nOLD      ZIP  3\r\n");
}

TEST(RecoverMessages, TextMessageStillInScratchIsNotPosted) {
  test::TempDir dir;
  JournalMessage m = message("T1", MessageState::Posting, {});
  m.source = dir / "tmp00001.msg";
  m.base = dir / "message.txt";
  write_file(m.source, "body");
  EXPECT_FALSE(message_reached_base(m));
  std::filesystem::rename(m.source, m.base);
  EXPECT_TRUE(message_reached_base(m));
}

// A message cut short while posting counts as posted exactly when every
// MSGID of its parts is in its base.
TEST(RecoverMessages, MsgidInTheBaseDecides) {
  test::TempDir dir;
  const std::string base = dir / "netmail";
  std::filesystem::create_directories(base);
  msgapi::OpenedArea opened = msgapi::area_open(base, true, msgapi::AreaType::Sdm);
  ASSERT_TRUE(opened.area);
  std::unique_ptr<msgapi::Message> msg = opened.area->create_message();
  msgapi::MessageHeader header;
  header.from = "Pellox";
  header.to = "Sysop";
  ASSERT_TRUE(msg->write(&header, {}, 5, "\x01MSGID: 2:5020/1042.0 0badcafe\n"));
  ASSERT_TRUE(msg->write(nullptr, std::string("text", 5), 5, {}));
  ASSERT_TRUE(msg->close());
  ASSERT_TRUE(opened.area->close());

  JournalMessage m = message("N1", MessageState::Posting, {});
  m.base = base;
  m.msgids = {"2:5020/1042.0 0badcafe", "2:5020/1042.0 0badcaff"};
  EXPECT_FALSE(message_reached_base(m));  // part 2 missing: posted again whole
  m.msgids = {"2:5020/1042.0 0badcafe"};
  EXPECT_TRUE(message_reached_base(m));
  m.msgids = {"2:5020/1042.0 0badcb00"};
  EXPECT_FALSE(message_reached_base(m));
  m.state = MessageState::Planned;
  m.msgids = {"2:5020/1042.0 0badcafe"};
  EXPECT_FALSE(message_reached_base(m));  // never got as far as its MSGIDs
}

// The key's letter chooses the base that is asked: a JAM message is looked up
// in its JAM base, where a killed append of the part is no message.
TEST(RecoverMessages, JamMsgidInTheBaseDecides) {
  test::TempDir dir;
  const std::string base = dir / "announce";
  std::unique_ptr<msgapi::MessageBase> jam = msgapi::make_base(MessageKind::Jam);
  ASSERT_TRUE(jam->open(base, true, 0).ok());
  msgapi::BaseMessage part;
  part.echomail = true;
  part.header.from = "Pellox";
  part.header.to = "All";
  part.control = "\x01MSGID: 2:5020/1042.0 0badcafe\n";
  part.text = "text\r";
  ASSERT_TRUE(jam->append(part).ok());
  ASSERT_TRUE(jam->close().ok());
  // A second part whose append was cut short before its index record.
  const std::string jhr = test::read_file(base + ".jhr");
  test::write_file(base + ".jhr", jhr + jhr.substr(1024));

  JournalMessage m = message("J1", MessageState::Posting, {});
  m.base = base;
  m.msgids = {"2:5020/1042.0 0badcafe"};
  EXPECT_TRUE(message_reached_base(m));
  m.msgids = {"2:5020/1042.0 0badcafe", "2:5020/1042.0 0badcaff"};
  EXPECT_FALSE(message_reached_base(m));
  m.key = "N1";  // the same MSGID is no netmail
  m.msgids = {"2:5020/1042.0 0badcafe"};
  EXPECT_FALSE(message_reached_base(m));
}

class PostJournaled : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = run_state();
    run_state().scratch_dir = dir / "temp.000/";
    std::filesystem::create_directories(run_state().scratch_dir);
    run_state().run_number = 4242;
    mutable_cfg() = Config{};
    mutable_cfg().announce.list_file = dir / "pellox.old";
    work.files.journal.set_path(journal_path(dir.path() + "/"));
    work.announce.scan.run_new = {{"FOO      ZIP", 3, OLD_REPACKED, ""}, {"BAR      ZIP", 3, OLD_REPACKED, "+N1"}};
  }
  void TearDown() override {
    run_state() = saved_;
    mutable_cfg() = Config{};
  }
  Journal on_disk() {
    Journal j;
    std::string error;
    EXPECT_FALSE(load_journal(journal_path(dir.path() + "/"), j, error).failed()) << error;
    return j;
  }

  test::TempDir dir;
  RunState saved_;
  RunWork work;
  MessageIds ids;
};

// The journal names the message and its files before the poster runs, and
// the MSGIDs before the first part is stored.
TEST_F(PostJournaled, JournalHoldsTheMessageBeforeItIsStored) {
  Journal seen_before, seen_at_parts;
  int result = post_journaled(work, ids, 'S', 1, "/srv/squish/ann", [&](const std::string& body) {
    EXPECT_EQ(body, message_body_path());
    seen_before = on_disk();
    FidoAddress from;
    from.zone = 2;
    from.net = 5020;
    from.node = 1042;
    ids.set_msgid(0x0badcafe);
    EXPECT_TRUE(ids.announce_parts(from, 2));
    seen_at_parts = on_disk();
    return 0;
  });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(seen_before.messages.size(), 1u);
  EXPECT_EQ(seen_before.messages[0].state, MessageState::Planned);
  EXPECT_EQ(seen_before.messages[0].key, "S1");
  ASSERT_EQ(seen_before.messages[0].files.size(), 2u);
  ASSERT_EQ(seen_at_parts.messages.size(), 1u);
  EXPECT_EQ(seen_at_parts.messages[0].state, MessageState::Posting);
  EXPECT_EQ(seen_at_parts.messages[0].msgids,
            (std::vector<std::string>{"2:5020/1042.0 0badcafe", "2:5020/1042.0 0badcaff"}));
  EXPECT_EQ(on_disk().messages.at(0).state, MessageState::Posted);
  EXPECT_TRUE(work.announce.outcome.at("S1"));

  // A message that already announced a file leaves it out of its journal entry.
  EXPECT_EQ(post_journaled(work, ids, 'N', 1, "/srv/net", [](const std::string&) { return 0; }), 0);
  ASSERT_EQ(on_disk().messages.size(), 2u);
  ASSERT_EQ(on_disk().messages[1].files.size(), 1u);
  EXPECT_EQ(on_disk().messages[1].files[0].name, "FOO      ZIP");

  messages_recorded(work.files.journal);
  EXPECT_FALSE(std::filesystem::exists(journal_path(dir.path() + "/")));
}

TEST_F(PostJournaled, AFailedMessageIsRecordedAsFailed) {
  EXPECT_EQ(post_journaled(work, ids, 'E', 2, "/srv/hudson", [](const std::string&) { return 1; }), 1);
  EXPECT_FALSE(work.announce.outcome.at("E2"));
  EXPECT_TRUE(work.announce.body.incomplete());
  EXPECT_EQ(on_disk().messages.at(0).state, MessageState::Failed);
}

// When the journal cannot be written the message is not posted at all.
TEST_F(PostJournaled, NoJournalNoMessage) {
  bool posted = false;
  platform::fault::Scope scope;
  platform::fault::fail_nth(platform::fault::Kind::Rename, 1, ENOSPC);
  EXPECT_EQ(post_journaled(work, ids, 'N', 1, "/srv/net",
                           [&](const std::string&) {
                             posted = true;
                             return 0;
                           }),
            1);
  EXPECT_FALSE(posted);
  EXPECT_FALSE(work.announce.outcome.at("N1"));
  EXPECT_TRUE(work.files.journal.failed());
}

// Recovery at start-up settles the messages of the run cut short once and
// keeps them in the journal until the run's list is written.
TEST_F(PostJournaled, RecoverySettlesOnceAndKeepsTheJournal) {
  Journal j;
  j.messages.push_back(message("N1", MessageState::Posted, {{"NEW      ZIP", 5, OLD_REPACKED, ""}}));
  j.messages.push_back(message("S1", MessageState::Posting, {{"NEW      ZIP", 5, OLD_REPACKED, ""}}));
  j.messages.back().msgids = {"2:5020/1042.0 0badcafe"};
  ASSERT_FALSE(save_journal(journal_path(dir.path() + "/"), j).failed());
  JournalKeeper keeper;
  keeper.set_path(journal_path(dir.path() + "/"));
  recover_messages(keeper);
  ASSERT_EQ(on_disk().messages.size(), 2u);
  EXPECT_EQ(on_disk().messages[0].state, MessageState::Posted);
  EXPECT_EQ(on_disk().messages[1].state, MessageState::Failed);  // its base does not exist
  messages_recorded(keeper);
  EXPECT_FALSE(std::filesystem::exists(journal_path(dir.path() + "/")));
}

}  // namespace
}  // namespace pellox
