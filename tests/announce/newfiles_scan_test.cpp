// Finding the new files of an area: what is recorded with which letters, what
// is announced, the message body, and the end of the run.
#include <gtest/gtest.h>

#include "announce/msgbody.h"
#include "announce/newfiles.h"
#include "announce/oldfiles.h"
#include "base/state.h"
#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/listing.h"
#include "model/filearea.h"
#include "msgbase/textmsg.h"
#include "test_util.h"

using namespace pellox;
using test::read_file;
using test::write_file;

namespace {

// Every entry carries the same fixed time, so results never depend on the clock.
FileEntry file(const std::string& name, uint32_t size = 1000, const std::string& descr = "A file") {
  FileEntry e;
  e.name = name;
  e.size = size;
  e.filedescr = descr;
  e.time = 739000000;
  time_t t = static_cast<time_t>(e.time);
  localtime_r(&t, &e.tm);
  return e;
}

// Recognised as a comment by MISSING_SIZE and COMMENT_FLAGS; the scans record it under no name.
FileEntry comment(const std::string& text) {
  FileEntry e;
  e.size = MISSING_SIZE;
  e.flags = COMMENT_FLAGS;
  e.filedescr = text;
  return e;
}

class AreaScan : public ::testing::Test {
 protected:
  // The run state is saved and restored in TearDown because the scratch directory and run number
  // below change it for the whole process.
  void SetUp() override {
    saved_state_ = run_state();
    // The exit routine of the fatal cases removes the scratch directory, so it
    // is not the directory that holds the lists.
    run_state().scratch_dir = dir / "temp.000/";
    std::filesystem::create_directories(run_state().scratch_dir);
    // The run number names the scratch files tmp00777.old and ann00777.tmp that area_list() and
    // announce_list() read.
    run_state().run_number = 777;
    mutable_cfg() = Config{};
    mutable_cfg().announce.list_file = dir / "pellox.old";
    mutable_cfg().announce.msg_name = dir / "message.txt";
    mutable_cfg().announce.layout.area_template = dir / "msgarea.txt";
    // With min_files 1 a single new file is enough for a message; FewerThanMinFiles raises it.
    mutable_cfg().announce.min_files = 1;
    mutable_cfg().announce.msg_type = MSGTYPE_TEXT;
    // The area template puts only the part between HEADSTART and HEADEND into the message, with
    // ~#, ~A and ~N filled per area.
    write_file(dir / "msgarea.txt", "HEADSTART\r\nArea ~#: ~A (~N new)\r\n~!\r\nHEADEND\r\n");
  }
  // TearDown restores the run state and defaults the settings, whether or not the test got that
  // far.
  void TearDown() override {
    (void)run.body.close();  // a test that failed may leave it open
    run_state() = saved_state_;
    mutable_cfg() = Config{};
  }

  // Scans one area as the walk does: counters reset, skips decided, totals summed.
  unsigned scan(uint16_t number, std::vector<FileEntry> entries, bool skip_announce = false) {
    // A fresh AreaContext resets the counters, which the test then reads for this area alone.
    ctx = AreaContext{};
    ctx.area.number = number;
    ctx.area.name = "Area " + std::to_string(number);
    ctx.skips.announce = skip_announce;
    work.table.entries = std::move(entries);
    FileFault fault;
    unsigned n = get_newfiles(run, ctx, work, fault);
    EXPECT_FALSE(fault.failed()) << fault.path;
    // A skipped area adds nothing to the run totals, which finish() passes on to
    // finish_announcements.
    if (!skip_announce) {
      totals.new_count += ctx.counters.new_count;
      totals.new_size += ctx.counters.new_size;
    }
    return n;
  }

  // The area's records as "NAME letters" lines.
  std::vector<std::string> recorded() const {
    // The letters are what announce_letters makes of each record's flags; an empty string is a
    // file announced.
    std::vector<std::string> out;
    for (const AreaRecord& r : run.scan.records) out.push_back(r.name + " " + announce_letters(r.flags));
    return out;
  }
  // The finish of the run's announcing with post_messages.
  int finish(const std::function<void()>& post_messages) {
    // post_messages stands for the posting step; the return value is the run's exit code.
    FileFault fault;
    int code = finish_announcements(run, totals, post_messages, fault);
    EXPECT_FALSE(fault.failed()) << fault.path;
    return code;
  }

  std::string area_list() const { return read_file(dir / "temp.000/tmp00777.old"); }
  std::string announce_list() const { return read_file(dir / "temp.000/ann00777.tmp"); }
  std::string old_list() const { return read_file(dir / "pellox.old"); }

  test::TempDir dir;
  RunState saved_state_;
  AnnounceRun run;
  AreaContext ctx;
  AreaWork work;
  RunTotals totals;
};

// Without an announced files list the run is a first run: it creates no messages, yet the
// create_message setting stays true.
TEST_F(AreaScan, FirstRunRecordsEveryFileAsAnnouncedAndCreatesNoMessage) {
  check_first_run(run.announced);
  EXPECT_TRUE(run.announced.first_run);
  EXPECT_FALSE(creates_messages(run.announced));
  EXPECT_TRUE(cfg().announce.create_message);  // the setting stays as read
  ASSERT_FALSE(run.body.open(run.announced).failed());
  EXPECT_EQ(run.body.file(), nullptr);

  // The comment is not recorded; the area list writes names in padded 8+3 form under the area
  // number, and nothing is new.
  EXPECT_EQ(scan(3, {file("FOO.ZIP"), comment("--- Tools ---"), file("README")}), 0u);
  EXPECT_EQ(area_list(), "> AREANO 3 <\r\nFOO      ZIP \r\nREADME       \r\n");
  // Exit code 1 with no message; every file enters the list announced under area 3.
  EXPECT_EQ(finish({}), 1);
  EXPECT_EQ(old_list(), "FOO      ZIP  3\r\nREADME        3\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "message.txt"));
}

TEST_F(AreaScan, NewFilesGoToTheBodyAndTheTextMessage) {
  write_file(dir / "pellox.old", "OLD      ZIP  3\r\n");
  check_first_run(run.announced);
  ASSERT_FALSE(read_oldfiles(run.announced).failed());
  ASSERT_FALSE(run.body.open(run.announced).failed());
  ASSERT_NE(run.body.file(), nullptr);

  // The flags come from the list just read, so OLD.ZIP counts as announced.
  FileEntry old = file("OLD.ZIP");
  old.flags = run.announced.table.find(old.name, 0);
  // One new file: the count is 1 and the size 2048, and the file is also written to the announce
  // list.
  EXPECT_EQ(scan(3, {old, file("NEW.ZIP", 2048, "Brand new tool")}), 1u);
  EXPECT_EQ(ctx.counters.new_count, 1u);
  EXPECT_EQ(ctx.counters.new_size, 2048u);
  EXPECT_EQ(announce_list(), "NEW.ZIP\r\n");
  // A skipped area yields no new files, nor any message lines.
  EXPECT_EQ(scan(4, {file("OTHER.ZIP")}, /*skip_announce=*/true), 0u);

  // Posting writes the text message, and afterwards the message body file is gone.
  EXPECT_EQ(finish([] { write_text_message(); }), 0);
  const std::string message = read_file(dir / "message.txt");
  EXPECT_NE(message.find("Area   3: Area 3"), std::string::npos) << message;
  EXPECT_NE(message.find("NEW.ZIP      Brand new tool\r\n"), std::string::npos) << message;
  EXPECT_EQ(message.find("OLD.ZIP"), std::string::npos);
  EXPECT_EQ(message.find("OTHER.ZIP"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(message_body_path()));
  // The new file is now announced; the file of the skipped area stays new.
  EXPECT_EQ(old_list(), "NEW      ZIP  3\r\nOLD      ZIP  3\r\nOTHER    ZIP A 4\r\n");
}

TEST_F(AreaScan, FewerThanMinFilesKeepsThemNewAndEndsWithOne) {
  write_file(dir / "pellox.old", "OLD      ZIP  3\r\n");
  check_first_run(run.announced);
  ASSERT_FALSE(run.body.open(run.announced).failed());
  mutable_cfg().announce.min_files = 5;
  EXPECT_EQ(scan(3, {file("ONE.ZIP"), file("TWO.ZIP")}), 2u);
  EXPECT_EQ(scan(4, {file("THREE.ZIP")}), 1u);
  EXPECT_EQ(finish({}), 1);
  EXPECT_EQ(old_list(), "ONE      ZIP A 3\r\nTHREE    ZIP A 4\r\nTWO      ZIP A 3\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "message.txt"));
}

TEST_F(AreaScan, MessageNotPostedCompletelyKeepsTheFilesNewAndEndsWithTwo) {
  write_file(dir / "pellox.old", "OLD      ZIP  3\r\n");
  check_first_run(run.announced);
  ASSERT_FALSE(run.body.open(run.announced).failed());
  scan(3, {file("NEW.ZIP")});
  EXPECT_EQ(finish([&] {
              run.outcome["N1"] = false;
              run.body.note_incomplete();
            }),
            EXIT_ERROR);
  EXPECT_EQ(old_list(), "NEW      ZIP A 3\r\n");
}

// One kind failing never re-posts the kinds that succeeded: the file stays
// new with the keys that announced it, and the next run gives only the
// failed message a body with it.
TEST_F(AreaScan, AFailedKindKeepsTheFileNewForItAlone) {
  write_file(dir / "pellox.old", "OLD      ZIP  3\r\n");
  check_first_run(run.announced);
  ASSERT_FALSE(run.body.open(run.announced).failed());
  scan(3, {file("NEW.ZIP")});
  EXPECT_EQ(finish([&] {
              run.outcome["N1"] = true;
              run.outcome["S1"] = false;
              run.body.note_incomplete();
            }),
            EXIT_ERROR);
  EXPECT_EQ(old_list(), "NEW      ZIP A +N1 3\r\n");

  // The next run: the netmail has its own body without the file; Squish
  // gets it; once Squish is posted the file is announced.
  std::filesystem::remove(dir / "temp.000/tmp00777.old");
  run.scan = NewFileScan{};
  run.outcome.clear();
  totals = RunTotals{};
  ASSERT_FALSE(read_oldfiles(run.announced).failed());
  ASSERT_FALSE(run.body.open(run.announced).failed());
  FileEntry again = file("NEW.ZIP");
  again.flags = run.announced.table.find(again.name, 0);
  EXPECT_EQ(scan(3, {again}), 1u);
  bool netmail_has_files = true, squish_has_files = false;
  (void)run.body.body_for("N1", netmail_has_files);
  const std::string squish_body = run.body.body_for("S1", squish_has_files);
  EXPECT_FALSE(netmail_has_files);
  EXPECT_TRUE(squish_has_files);
  EXPECT_EQ(squish_body, message_body_path());
  // Once S1 is posted the file loses both "A" and "+N1" and is announced.
  EXPECT_EQ(finish([&] { run.outcome["S1"] = true; }), 0);
  EXPECT_EQ(old_list(), "NEW      ZIP  3\r\n");
}

// The body file must still be there while the posting step runs; it is checked before the text
// message is written.
TEST_F(AreaScan, PostsMailBeforeTheTextMessage) {
  write_file(dir / "pellox.old", "");
  check_first_run(run.announced);
  ASSERT_FALSE(run.body.open(run.announced).failed());
  scan(1, {file("NEW.ZIP")});
  bool body_there_for_mail = false;
  EXPECT_EQ(finish([&] {
              body_there_for_mail = std::filesystem::exists(message_body_path());
              write_text_message();
            }),
            0);
  EXPECT_TRUE(body_there_for_mail);
  EXPECT_TRUE(std::filesystem::exists(dir / "message.txt"));
}

struct LetterCase {
  const char* name;
  // Flags the file gets from the table, before the scan.
  uint16_t old_flags;      // flags from the announced files list
  bool update_list;
  const char* never;       // ANNOUNCENEVER
  std::string descr;
  bool announce_missing;
  uint32_t size;
  bool is_new;
  const char* letters;     // letters of the record
};

class RecordLetters : public AreaScan, public ::testing::WithParamInterface<LetterCase> {};

// Each case scans one file in area 2 and checks both whether it is new and the letters of its one
// record.
TEST_P(RecordLetters, RecordAndDecision) {
  const LetterCase& c = GetParam();
  mutable_cfg().announce.update_list = c.update_list;
  mutable_cfg().announce.announce_never = c.never;
  mutable_cfg().announce.announce_missing = c.announce_missing;
  FileEntry e = file("PIC.GIF", c.size, c.descr);
  e.flags = c.old_flags;
  EXPECT_EQ(scan(2, {e}), c.is_new ? 1u : 0u);
  EXPECT_EQ(recorded(), std::vector<std::string>{std::string("PIC      GIF ") + c.letters});
}

// Cases: OLD_DESCRIBED adds "W"; a new file gets "A" only without update_list; ANNOUNCENEVER, a
// description meaning none is available (case and counter aside) and a missing size keep a file
// from being new and record it "A", though announce_missing lets the no-description one count as
// new.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLetters,
    ::testing::Values(
        LetterCase{"Announced", OLD_ANNOUNCED | OLD_REPACKED, true, "", "A picture", false, 10, false, ""},
        LetterCase{"Described", OLD_ANNOUNCED | OLD_DESCRIBED, true, "", "A picture", false, 10, false, "W"},
        LetterCase{"NewWithUpdateList", 0, true, "", "A picture", false, 10, true, ""},
        LetterCase{"NewWithoutUpdateList", 0, false, "", "A picture", false, 10, true, "A"},
        LetterCase{"NeverAnnounced", 0, true, "*.zip, *.gif", "A picture", false, 10, false, "A"},
        LetterCase{"NoDescription", 0, true, "", "[00] no description AVAILABLE", false, 10, false, "A"},
        LetterCase{"NoDescriptionAnnounced", 0, true, "", "No description available", true, 10, true, ""},
        LetterCase{"MissingFile", 0, true, "", "A picture", false, MISSING_SIZE, false, "A"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name matching announce_always is new in every run even though the list already names it;
// TOOL.ZIP stays announced.
TEST_F(AreaScan, AnnounceAlwaysMakesAFileNewInEveryRun) {
  write_file(dir / "pellox.old", "NEWS     TXT  1\r\nTOOL     ZIP  1\r\n");
  mutable_cfg().announce.announce_always = "news*";
  ASSERT_FALSE(read_oldfiles(run.announced).failed());
  std::vector<FileEntry> entries{file("NEWS.TXT"), file("TOOL.ZIP")};
  for (FileEntry& e : entries) e.flags = run.announced.table.find(e.name, 0);
  EXPECT_EQ(scan(1, entries), 1u);
  EXPECT_EQ(run.scan.new_files.at(0)->name, "NEWS.TXT");
}

TEST_F(AreaScan, StrictModeTellsRenamedFilesApart) {
  write_file(dir / "pellox.old", "FOO      ARJ  1\r\n");
  // The list is read again for each mode: in mode 0 FOO.ZIP matches the listed FOO.ARJ and is not
  // new, in mode 1 it is new.
  for (uint16_t strict : {0, 1}) {
    mutable_cfg().announce.scan_mode = strict;
    ASSERT_FALSE(read_oldfiles(run.announced).failed());
    FileEntry e = file("FOO.ZIP");
    e.flags = run.announced.table.find(e.name, 0);
    EXPECT_EQ(scan(1, {e}), strict ? 1u : 0u) << "scan mode " << strict;
  }
}

// The records and the new files of an area grow with it: past the old limit
// of 1000 every file is recorded and announced.
TEST_F(AreaScan, LargeAreaIsRecordedAndAnnouncedWhole) {
  std::vector<FileEntry> entries;
  // 1001 names F00000.ZIP to F01000.ZIP, with only the first already announced, giving 1000 new
  // files and 1001 records.
  for (size_t i = 0; i < 1001; ++i) entries.push_back(file(strfmt("F%05zu.ZIP", i)));
  entries.front().flags = OLD_ANNOUNCED;
  EXPECT_EQ(scan(1, entries), 1000u);
  EXPECT_EQ(run.scan.records.size(), 1001u);
  EXPECT_EQ(run.scan.new_files.back()->name, "F01000.ZIP");
}

// Patterns written for the plain name count as well as those for the padded form.
TEST_F(AreaScan, AnnouncePatternsMatchThePlainName) {
  write_file(dir / "pellox.old", "NEWS     TXT  1\r\nTOOL     ZIP  1\r\nLOGO     GIF  1\r\n");
  mutable_cfg().announce.announce_always = "news.*";
  mutable_cfg().announce.announce_never = "logo.gif";
  ASSERT_FALSE(read_oldfiles(run.announced).failed());
  std::vector<FileEntry> entries{file("NEWS.TXT"), file("TOOL.ZIP"), file("LOGO.GIF")};
  for (FileEntry& e : entries) e.flags = run.announced.table.find(e.name, 0);
  // The list's flags are cleared for LOGO.GIF so that only the announce_never pattern keeps it
  // from being new.
  entries[2].flags = 0;  // a new picture
  EXPECT_EQ(scan(1, entries), 1u);
  EXPECT_EQ(run.scan.new_files.at(0)->name, "NEWS.TXT");
}

}  // namespace
