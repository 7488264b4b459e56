// Journaled moves: how a move of a run cut short is settled from what the
// file system shows, and how a settled move reaches the area's table.
#include "filebase/moves.h"

#include <utime.h>

#include <filesystem>

#include "filebase/killtrash.h"
#include "listing_fixture.h"
#include "log/command.h"
#include "platform/fault.h"

using namespace pellox;
namespace fs = std::filesystem;

using test::count_of;

namespace {

// What lies where a move left things: nothing, the file as the move
// recorded it, or another file.
enum Present { None, Recorded, Other };

struct SettleCase {
  const char* what;
  MoveOp op;
  bool same_name;  // a repack to the same name
  bool done;
  Present source;  // the file in the area (a repack: the old archive)
  Present target;  // in the trash (a repack: the new archive)
  bool copy;       // the temporary copy of a move across file systems
  bool reported;   // the trash report holds the entry already
  MoveSettled expect;
  bool source_after, target_after;
  size_t report_entries;
};

class SettleMove : public test::ListingFixture {
 protected:
  void SetUp() override {
    ListingFixture::SetUp();
    fs::create_directories(trash_dir);
  }

  void put(const std::string& path, Present what, const std::string& content) {
    if (what == None) return;
    test::write_file(path, what == Recorded ? content : content + " changed by someone else");
    utimbuf times{kTime, kTime};
    utime(path.c_str(), &times);
  }

  static constexpr time_t kTime = 1781000000;
  test::TempDir root;
  std::string trash_dir = root / "trash/";
};

TEST_F(SettleMove, EachStateOfTheFileSystemGoesOneWay) {
  const SettleCase cases[] = {
      {"kill: the file is still there", MoveOp::Kill, false, false, Recorded, None, false, false,
       MoveSettled::Back, true, false, 0},
      {"kill: the file is gone", MoveOp::Kill, false, false, None, None, false, false, MoveSettled::Forward, false,
       false, 0},
      {"trash: a copy cut short", MoveOp::Trash, false, false, Recorded, None, true, false, MoveSettled::Back, true,
       false, 0},
      {"trash: copied, source not yet removed", MoveOp::Trash, false, false, Recorded, Recorded, false, false,
       MoveSettled::Back, true, false, 0},
      {"trash: another file took the name", MoveOp::Trash, false, false, Recorded, Other, false, false,
       MoveSettled::Back, true, true, 0},
      {"trash: moved, no report entry", MoveOp::Trash, false, false, None, Recorded, false, false,
       MoveSettled::Forward, false, true, 1},
      {"trash: moved and reported, not marked done", MoveOp::Trash, false, false, None, Recorded, false, true,
       MoveSettled::Forward, false, true, 1},
      {"trash: done", MoveOp::Trash, false, true, None, Recorded, false, false, MoveSettled::Forward, false, true, 0},
      {"trash: done, a new upload of the name", MoveOp::Trash, false, true, Recorded, Recorded, false, false,
       MoveSettled::Back, true, true, 0},
      {"repack: nothing placed", MoveOp::Repack, false, false, Recorded, None, true, false, MoveSettled::Back, true,
       false, 0},
      {"repack: placed, old not yet removed", MoveOp::Repack, false, false, Recorded, Recorded, false, false,
       MoveSettled::Back, true, false, 0},
      {"repack: another file of the new name", MoveOp::Repack, false, false, Recorded, Other, false, false,
       MoveSettled::Back, true, true, 0},
      {"repack: old removed", MoveOp::Repack, false, false, None, Recorded, false, false, MoveSettled::Forward, false,
       true, 0},
      {"repack: old gone, new not ours", MoveOp::Repack, false, false, None, Other, false, false, MoveSettled::Back,
       false, true, 0},
      {"repack: done", MoveOp::Repack, false, true, None, Other, false, false, MoveSettled::Forward, false, true, 0},
      {"repack to one name: still the old archive", MoveOp::Repack, true, false, Other, None, true, false,
       MoveSettled::Back, true, false, 0},
      {"repack to one name: the new archive", MoveOp::Repack, true, false, Recorded, None, false, false,
       MoveSettled::Forward, true, false, 0},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(trash_dir);
    fs::create_directories(trash_dir);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());

    JournalMove m;
    m.op = c.op;
    m.done = c.done;
    m.area = 3;
    m.area_name = "Utilities";
    m.dir = dir.path() + "/";
    m.name = c.op == MoveOp::Repack ? "OLD.ARJ" : "OLD.ZIP";
    m.reason = "File older than 30 days";
    m.description = "An old tool";
    m.run = 4711;
    const std::string content = c.op == MoveOp::Repack ? "new archive" : "the old tool";
    m.size = content.size();
    m.mtime = kTime;
    std::string source = dir / (c.op == MoveOp::Repack ? "old.arj" : "old.zip");
    std::string target;
    if (c.op == MoveOp::Trash) {
      m.target = trash_dir + "old.zip";
      target = m.target;
      put(source, c.source, content);
      put(target, c.target, content);
    } else if (c.op == MoveOp::Repack) {
      m.target = c.same_name ? "OLD.ARJ" : "OLD.ZIP";
      target = dir / "old.zip";
      put(source, c.source, content);
      put(target, c.target, content);
    } else {
      put(source, c.source, content);
    }
    const std::string copy = move_copy_path(c.op == MoveOp::Trash ? m.target : target, m.run);
    if (c.copy) test::write_file(copy, "half a cop");
    if (c.reported) {
      ASSERT_FALSE(write_trash_report(trash_dir, m.area_name, "old.zip", m.description, m.reason).failed());
    }

    FileFault fault;
    EXPECT_EQ(settle_move(m, fault), c.expect);
    EXPECT_FALSE(fault.failed());
    if (c.expect == MoveSettled::Forward) {
      EXPECT_TRUE(m.done);
    }
    EXPECT_EQ(fs::exists(source), c.source_after);
    if (!target.empty()) {
      EXPECT_EQ(fs::exists(target), c.target_after);
    }
    EXPECT_FALSE(fs::exists(copy));
    const std::string report = test::read_file(trash_dir + "files.bbs");
    EXPECT_EQ(count_of(report, "- Reason: File older than 30 days\r\n-\r\nold.zip       An old tool\r\n"),
              c.report_entries)
        << report;
  }
}

// The entry of a trashed file cut short while it was appended is taken out
// before it is written whole; text that is not that entry stays, and an
// entry written after it starts a line of its own.
TEST_F(SettleMove, ReportEntryCutShort) {
  const std::string report = trash_dir + "files.bbs";
  const std::string before = "- Trashed 01-01-26/09:00 from Area: \"Games\"\r\n- Reason: Old\r\n-\r\nx.zip         X\r\n-\r\n";
  struct Cut {
    const char* what;
    std::string tail;
    bool dropped;
  };
  const Cut cuts[] = {
      {"inside the date", "- Trashed 01-01-26/10", true},
      {"inside the reason", "- Trashed 01-01-26/10:00 from Area: \"Utilities\"\r\n- Reason: Go", true},
      {"inside the description", "- Trashed 01-01-26/10:00 from Area: \"Utilities\"\r\n- Reason: Gone\r\n-\r\nold.zip       An o", true},
      {"another file's entry", "- Trashed 01-01-26/10:00 from Area: \"Utilities\"\r\n- Reason: Gone\r\n-\r\nnew.zip   ", false},
      {"the sysop's own line", "Kept by hand", false},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    test::write_file(report, before + c.tail);
    ASSERT_FALSE(drop_cut_trash_report(trash_dir, "Utilities", "old.zip", "An old tool", "Gone").failed());
    EXPECT_EQ(test::read_file(report), c.dropped ? before : before + c.tail);
  }
  ASSERT_FALSE(write_trash_report(trash_dir, "Utilities", "old.zip", "An old tool", "Gone").failed());
  EXPECT_NE(test::read_file(report).find("Kept by hand\r\n- Trashed "), std::string::npos);
  EXPECT_TRUE(trash_report_holds(trash_dir, "Utilities", "old.zip", "Gone"));
  EXPECT_FALSE(trash_report_holds(trash_dir, "Utilities", "new.zip", "Gone"));
}

// A move is in the journal file before its file is touched; a journal that
// cannot be written leaves the file where it is.
TEST_F(SettleMove, NoJournalNoMove) {
  const std::string path = journal_path(root.path() + "/");
  work.journal.set_path(path);
  test::write_file(dir / "old.zip", "the old tool");
  FileEntry e;
  e.name = "OLD.ZIP";
  e.size = 12;
  work.table.entries = {e};
  {
    platform::fault::Scope scope;
    platform::fault::full_from(1);
    EXPECT_EQ(kill_file(ctx, work, 0, "Too old"), 1);
  }
  EXPECT_TRUE(fs::exists(dir / "old.zip"));
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_TRUE(work.journal.failed());
  EXPECT_TRUE(work.journal.data().moves.empty());

  EXPECT_EQ(kill_file(ctx, work, 0, "Too old"), 0);
  EXPECT_FALSE(fs::exists(dir / "old.zip"));
  Journal saved;
  std::string error;
  ASSERT_FALSE(load_journal(path, saved, error).failed()) << error;
  ASSERT_EQ(saved.moves.size(), 1u);
  EXPECT_EQ(saved.moves[0].op, MoveOp::Kill);
  EXPECT_EQ(saved.moves[0].name, "OLD.ZIP");
}

class ApplyMoves : public test::ListingFixture {};

// Settled moves reach the table once the area is read; they leave the
// journal only once the listing is written; the flags they settled enter it
// before that and leave it again when the listing is not written.
TEST_F(ApplyMoves, TableFollowsAndTheJournalWaitsForTheListing) {
  mutable_cfg().maint.update_area_file = true;
  test::write_file(dir / "files.bbs", "GONE.ZIP Killed\r\nOLD.ARJ To be zipped\r\nSTAYS.ZIP Left alone\r\n");
  test::write_file(dir / "old.zip", "zipped");
  test::write_file(dir / "stays.zip", "s");
  Journal& j = work.journal.data();
  JournalMove kill;
  kill.op = MoveOp::Kill;
  kill.done = true;
  kill.dir = dir.path() + "/";
  kill.name = "GONE.ZIP";
  JournalMove repack = kill;
  repack.op = MoveOp::Repack;
  repack.name = "OLD.ARJ";
  repack.target = "OLD.ZIP";
  JournalMove elsewhere = kill;
  elsewhere.dir = "/srv/files/other/";
  elsewhere.name = "STAYS.ZIP";
  j.moves = {kill, repack, elsewhere};

  ASSERT_TRUE(read_area());
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_EQ(entries()[0].name, "OLD.ZIP");
  EXPECT_EQ(entries()[0].size, 6u);
  EXPECT_TRUE(entries()[0].flags & OLD_REPACKED);
  EXPECT_EQ(entries()[0].filedescr, "To be zipped");
  EXPECT_EQ(entries()[1].name, "STAYS.ZIP");
  EXPECT_TRUE(work.table.changed);

  // The flags enter the journal before the listing is written, and leave it
  // again when the listing was not written.
  ASSERT_TRUE(journal_area_marks(work));
  EXPECT_EQ(j.marks.size(), 1u);
  area_moves_written(work, ctx.area, false);
  EXPECT_EQ(j.moves.size(), 3u);
  EXPECT_TRUE(j.marks.empty());

  ASSERT_TRUE(read_area());
  ASSERT_TRUE(journal_area_marks(work));
  area_moves_written(work, ctx.area, true);
  ASSERT_EQ(j.moves.size(), 1u);
  EXPECT_EQ(j.moves[0].name, "STAYS.ZIP");
  ASSERT_EQ(j.marks.size(), 1u);
  EXPECT_EQ(j.marks[0].name, "OLD      ZIP");
  EXPECT_EQ(j.marks[0].flags, OLD_REPACKED);
}

// Moves and lines of a directory that is no longer an area would stay in the
// journal for ever: a whole walk drops them and keeps those of its areas.
TEST_F(ApplyMoves, WalkForgetsAreasThatAreGone) {
  Journal& j = work.journal.data();
  JournalMove here;
  here.done = true;
  here.dir = ctx.area.path;
  here.name = "HERE.ZIP";
  JournalMove gone = here;
  gone.dir = "/srv/files/removed/";
  gone.name = "GONE.ZIP";
  j.moves = {here, gone};
  j.lines = {{"HERE.ZIP", ctx.area.number}, {"GONE.ZIP", 999}};
  test::Messages m;
  forget_moves_of_gone_areas(work, {ctx.area});
  ASSERT_EQ(j.moves.size(), 1u);
  EXPECT_EQ(j.moves[0].name, "HERE.ZIP");
  ASSERT_EQ(j.lines.size(), 1u);
  EXPECT_EQ(j.lines[0].name, "HERE.ZIP");
  EXPECT_TRUE(m.contains("\"gone.zip\" of \"/srv/files/removed/\" was moved by a run that ended early"));
}

}  // namespace
