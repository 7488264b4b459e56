// The run journal's text form, its reader's bounds and its atomic save.
#include "model/journal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault.h"
#include "test_util.h"

namespace pellox {
namespace {

using test::read_file;
using test::write_file;

// Covers every record kind with edge values. These include area 65535 at the 16-bit top, names
// padded to 12 wide, a base with a blank, a description with a line end, a tab and high bytes, and
// a size past 32 bits. A round trip therefore exercises escaping and each number bound.
Journal sample() {
  Journal j;
  JournalMessage m;
  m.key = "N1";
  m.base = "/srv/bbs/net mail/";
  m.state = MessageState::Posting;
  m.msgids = {"2:5020/1042.0 0badcafe", "2:5020/1042.0 0badcaff"};
  // A file entry holds a 12-wide name, an area, flags and its posted keys in the "+key" form that
  // posted_add builds.
  m.files = {{"FOO      ZIP", 3, 1, ""}, {"BAR      ARJ", 65535, 5, "+S1+E2"}};
  j.messages.push_back(m);
  JournalMessage t;
  t.key = "T1";
  t.base = "c:\\msg\\message.txt";
  t.source = "/tmp/temp.001/tmp00001.msg";
  t.state = MessageState::Planned;
  j.messages.push_back(t);
  JournalMove mv;
  mv.op = MoveOp::Trash;
  mv.done = true;
  mv.area = 7;
  mv.area_name = "Games & more 100%";
  mv.dir = "/srv/files/games/";
  mv.name = "OLD.ZIP";
  mv.target = "/srv/trash/old.zip";
  mv.reason = "File older than 10 days";
  mv.description = "A game\n | second line\twith tab \x8E\xE1";
  mv.run = 65535;
  // 2^32 + 7 fails if the size passes through 32 bits anywhere.
  mv.size = 4294967296ull + 7;
  mv.mtime = 1781000000;
  j.moves.push_back(mv);
  JournalMove repack;
  repack.op = MoveOp::Repack;
  repack.area = 7;
  repack.dir = "c:\\files\\games\\";
  repack.name = "NEW.ARJ";
  repack.target = "NEW.ZIP";
  repack.mtime = -5;  // a time before 1970 reads back as written
  repack.flags = 5;
  repack.description = "Described inside";
  j.moves.push_back(repack);
  j.marks.push_back({"NEW      ZIP", 7, 1});
  j.marks.push_back({"READ     ME ", 65535, 5});
  j.lines.push_back({"A LONG NAME.TAR.GZ", 7});
  return j;
}

// Compares field by field. Sizes are asserted first so the loops never index past the shorter
// vector.
void expect_equal(const Journal& a, const Journal& b) {
  ASSERT_EQ(a.messages.size(), b.messages.size());
  for (size_t i = 0; i < a.messages.size(); ++i) {
    const JournalMessage &x = a.messages[i], &y = b.messages[i];
    EXPECT_EQ(x.key, y.key);
    EXPECT_EQ(x.base, y.base);
    EXPECT_EQ(x.source, y.source);
    EXPECT_EQ(x.state, y.state);
    EXPECT_EQ(x.msgids, y.msgids);
    ASSERT_EQ(x.files.size(), y.files.size());
    for (size_t k = 0; k < x.files.size(); ++k) {
      EXPECT_EQ(x.files[k].name, y.files[k].name);
      EXPECT_EQ(x.files[k].area, y.files[k].area);
      EXPECT_EQ(x.files[k].flags, y.files[k].flags);
      EXPECT_EQ(x.files[k].posted, y.files[k].posted);
    }
  }
  ASSERT_EQ(a.moves.size(), b.moves.size());
  for (size_t i = 0; i < a.moves.size(); ++i) {
    const JournalMove &x = a.moves[i], &y = b.moves[i];
    EXPECT_EQ(x.op, y.op);
    EXPECT_EQ(x.done, y.done);
    EXPECT_EQ(x.area, y.area);
    EXPECT_EQ(x.area_name, y.area_name);
    EXPECT_EQ(x.dir, y.dir);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.target, y.target);
    EXPECT_EQ(x.reason, y.reason);
    EXPECT_EQ(x.description, y.description);
    EXPECT_EQ(x.run, y.run);
    EXPECT_EQ(x.size, y.size);
    EXPECT_EQ(x.mtime, y.mtime);
    EXPECT_EQ(x.flags, y.flags);
  }
  ASSERT_EQ(a.marks.size(), b.marks.size());
  for (size_t i = 0; i < a.marks.size(); ++i) {
    EXPECT_EQ(a.marks[i].name, b.marks[i].name);
    EXPECT_EQ(a.marks[i].area, b.marks[i].area);
    EXPECT_EQ(a.marks[i].flags, b.marks[i].flags);
  }
  ASSERT_EQ(a.lines.size(), b.lines.size());
  for (size_t i = 0; i < a.lines.size(); ++i) {
    EXPECT_EQ(a.lines[i].name, b.lines[i].name);
    EXPECT_EQ(a.lines[i].area, b.lines[i].area);
  }
}

TEST(Journal, TextFormRoundTripsEveryByte) {
  const Journal j = sample();
  const std::string text = journal_text(j);
  // One record per line, blanks and line ends inside fields escaped.
  EXPECT_EQ(text.rfind("END\n"), text.size() - 4);
  Journal back;
  std::string error;
  ASSERT_TRUE(parse_journal(text, back, error)) << error;
  expect_equal(j, back);
}

// Pairs the label printed on a failure with a text the reader must refuse.
struct Damaged {
  const char* name;
  std::string text;
};

TEST(Journal, ReaderRefusesWhatIsNotAWholeJournal) {
  const std::string good = journal_text(sample());
  const std::string head = "PELLOX-JOURNAL 1\n";
  // "%20" escapes a blank, so "FOO%20%20%20%20%20%20ZIP" is 12 wide while "FOO" is not. After END
  // only whole MOVE records are accepted, so a MARK there or a move with fields missing is
  // refused.
  const Damaged cases[] = {
      {"empty", ""},
      {"cut before END", good.substr(0, good.size() - 4)},
      {"cut inside a line", good.substr(0, good.size() / 2)},
      {"not a journal", "PELLOX-JOURNAL 2\nEND\n"},
      {"text after END", good + "END\n"},
      {"unknown record", head + "HELLO\nEND\n"},
      {"MSGID before any message", head + "ID x\nEND\n"},
      {"file before any message", head + "FILE FOO%20%20%20%20%20%20ZIP 1 0 %\nEND\n"},
      {"name not 12 wide", head + "MSG N1 POSTED b %\nFILE FOO 1 0 %\nEND\n"},
      {"area beyond 16 bits", head + "MSG N1 POSTED b %\nFILE FOO%20%20%20%20%20%20ZIP 65536 0 %\nEND\n"},
      {"number not decimal", head + "MSG N1 POSTED b %\nFILE FOO%20%20%20%20%20%20ZIP 1x 0 %\nEND\n"},
      {"escape cut", head + "MSG N1 POSTED b%2 %\nEND\n"},
      {"escape not hex", head + "MSG N1 POSTED b%ZZ %\nEND\n"},
      {"unknown state", head + "MSG N1 SENT b %\nEND\n"},
      {"field missing", head + "MSG N1 POSTED b\nEND\n"},
      {"move without name", head + "MOVE KILL PLANNED 1 a /d/ % % % % 1 0 0 0\nEND\n"},
      {"unknown move", head + "MOVE ERASE PLANNED 1 a /d/ F % % % 1 0 0 0\nEND\n"},
      {"trash without target", head + "MOVE TRASH PLANNED 1 a /d/ F % r % 1 0 0 0\nEND\n"},
      {"move without its stamp", head + "MOVE KILL PLANNED 1 a /d/ F % % % 1\nEND\n"},
      {"size negative", head + "MOVE KILL PLANNED 1 a /d/ F % % % 1 -1 0 0\nEND\n"},
      {"time beyond 64 bits", head + "MOVE KILL PLANNED 1 a /d/ F % % % 1 0 9999999999999999999 0\nEND\n"},
      {"time minus zero", head + "MOVE KILL PLANNED 1 a /d/ F % % % 1 0 -0 0\nEND\n"},
      {"run beyond 16 bits", head + "MOVE KILL PLANNED 1 a /d/ F % % % 65536 0 0 0\nEND\n"},
      {"a record other than a move after END", good + "MARK FOO%20%20%20%20%20%20ZIP 1 1\n"},
      {"a damaged move after END", good + "MOVE KILL PLANNED 1 a /d/ F % % % 1 0\n"},
      {"mark name not 12 wide", head + "MARK FOO.ZIP 1 1\nEND\n"},
      {"mark without flags", head + "MARK FOO%20%20%20%20%20%20ZIP 1\nEND\n"},
      {"line without a name", head + "LINE % 1\nEND\n"},
      {"line without its area", head + "LINE FOO.ZIP\nEND\n"},
      {"field too long", head + "MSG " + std::string(5000, 'x') + " POSTED b %\nEND\n"},
      {"empty line", head + "\nEND\n"},
  };
  for (const Damaged& c : cases) {
    // j starts as a full journal, so the empty() check shows that a refused parse clears its
    // output instead of leaving old or half-read data.
    Journal j = sample();
    std::string error;
    EXPECT_FALSE(parse_journal(c.text, j, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(j.empty()) << c.name;
  }
}

// A move is appended behind END and synced; the next full save folds it in.
// An append cut short (no line end) never reached its file and is left out.
TEST(Journal, MovesAppendedBehindTheEnd) {
  test::TempDir dir;
  const std::string path = journal_path(dir.path() + "/");
  JournalKeeper keeper;
  keeper.set_path(path);
  keeper.data() = sample();
  JournalMove added = keeper.data().moves.back();
  keeper.data().moves.pop_back();
  // record() writes a whole save. record_move() then appends just the newest move, so the file
  // keeps the snapshot byte for byte and continues with "MOVE ".
  ASSERT_TRUE(keeper.record());
  const std::string snapshot = read_file(path);
  keeper.data().moves.push_back(added);
  ASSERT_TRUE(keeper.record_move());
  const std::string appended = read_file(path);
  ASSERT_EQ(appended.compare(0, snapshot.size(), snapshot), 0);
  EXPECT_EQ(appended.compare(snapshot.size(), 5, "MOVE "), 0);

  Journal loaded;
  std::string error;
  // Loading folds the appended move back in, giving the whole sample.
  ASSERT_FALSE(load_journal(path, loaded, error).failed()) << error;
  expect_equal(loaded, sample());
  Journal cut;
  // Dropping the final "\n" cuts the appended move short. The parser still accepts the text and
  // leaves that move out, one fewer than the sample.
  ASSERT_TRUE(parse_journal(appended.substr(0, appended.size() - 1), cut, error)) << error;
  EXPECT_EQ(cut.moves.size(), sample().moves.size() - 1);

  // A journal with no file yet gets its first move in a whole save.
  JournalKeeper fresh;
  // No file exists yet, so record_move falls back to a whole save that ends in "END\n".
  fresh.set_path(dir / "second.jnl");
  fresh.data().moves.push_back(added);
  ASSERT_TRUE(fresh.record_move());
  EXPECT_EQ(read_file(dir / "second.jnl").rfind("END\n"), read_file(dir / "second.jnl").size() - 4);
}

TEST(Journal, PostedKeys) {
  // Keys are joined as "+key" and a repeated key is not added twice. posted_has matches whole keys
  // only, so "S1" and "N" are not found in "+N1+S12". An empty string yields no keys.
  std::string posted;
  posted_add(posted, "N1");
  posted_add(posted, "S12");
  posted_add(posted, "N1");
  EXPECT_EQ(posted, "+N1+S12");
  EXPECT_TRUE(posted_has(posted, "S12"));
  EXPECT_FALSE(posted_has(posted, "S1"));
  EXPECT_FALSE(posted_has(posted, "N"));
  EXPECT_EQ(posted_keys(posted), (std::vector<std::string>{"N1", "S12"}));
  EXPECT_TRUE(posted_keys("").empty());
}

TEST(Journal, SaveReplacesAtomicallyAndAnEmptyJournalRemovesTheFile) {
  test::TempDir dir;
  const std::string path = journal_path(dir.path() + "/");
  JournalKeeper keeper;
  keeper.set_path(path);
  keeper.data() = sample();
  ASSERT_TRUE(keeper.record());
  const std::string saved = read_file(path);
  // A save writes exactly journal_text's form.
  EXPECT_EQ(saved, journal_text(sample()));

  // A failing rename leaves the journal as it was, and the keeper remembers it.
  keeper.data().moves.clear();
  {
    platform::fault::Scope scope;
    // With the first rename failing with ENOSPC, record() returns false. failed() stays set
    // afterwards, and the file on disk still holds the earlier save byte for byte.
    platform::fault::fail_nth(platform::fault::Kind::Rename, 1, ENOSPC);
    platform::fault::fail_nth(platform::fault::Kind::Create, 0, 0);
    EXPECT_FALSE(keeper.record());
  }
  EXPECT_TRUE(keeper.failed());
  EXPECT_EQ(read_file(path), saved);

  Journal loaded;
  std::string error;
  ASSERT_FALSE(load_journal(path, loaded, error).failed()) << error;
  expect_equal(loaded, sample());

  // Saving an empty journal removes the file. Loading a missing file is not a failure and yields
  // an empty journal.
  keeper.data() = Journal{};
  EXPECT_TRUE(keeper.record());
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_FALSE(load_journal(path, loaded, error).failed());
  EXPECT_TRUE(loaded.empty());

  // A header followed by a cut record makes load_journal fail and fill in an error.
  write_file(path, "PELLOX-JOURNAL 1\nMSG");
  EXPECT_TRUE(load_journal(path, loaded, error).failed());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pellox
