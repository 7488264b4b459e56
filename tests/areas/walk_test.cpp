/*
 * Tests three levels of the area walk. First, how area_in_list reads exception lists. Second, how
 * decide_skips and choose_request_status turn the global settings into per-purpose skips and
 * request texts for one area. Third, full process_base maintenance walks over a RemoteAccess area
 * list built in a temporary directory. The fixtures save the global cfg() (and run_state()) and
 * restore them in TearDown, because every test changes the same shared settings. test::Messages
 * captures log lines with their level, so tests can check each skip message. The death tests send
 * messages to stderr so EXPECT_EXIT can match the "Can't open" text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "announce/newfiles.h"
#include "areas/walk.h"
#include "base/state.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "log/output.h"
#include "platform/fs.h"
#include "e2e/test_board.h"
#include "test_util.h"

namespace pellox {
namespace {

// ---- the exception test ---------------------------------------------------------

struct ExceptionCase {
  // The exception list text that is parsed.
  const char* list;
  unsigned number;
  const char* name;
  // Whether area_in_list must report that the list names this area.
  bool named;
};

TEST(ExceptionList, NamesAreasByNumberRangeNameAndPattern) {
  const char* mixed = "1-3, 7, \"Games\", 'UTIL*', 20-";
  const ExceptionCase cases[] = {
      {mixed, 1, "Docs", true},
      {mixed, 2, "Docs", true},
      {mixed, 3, "Docs", true},
      {mixed, 4, "Docs", false},
      {mixed, 7, "Docs", true},
      {mixed, 8, "games", true},          // quoted names ignore case
      {mixed, 9, "Games 2", false},       // but must match whole
      {mixed, 10, "Utilities", true},     // pattern, any case
      {mixed, 11, "My utils", false},
      {mixed, 19, "Docs", false},
      {mixed, 20, "Docs", true},          // 20- means 20 and above
      {mixed, 65535, "Docs", true},
      {"", 1, "Docs", false},             // an empty list names nothing
      {"0", 0, "Docs", false},
      {"0", 1, "Docs", false},
      {"abc", 1, "abc", false},           // unquoted text is a number: 0
      {"-5", 1, "Docs", true},            // -5 means 1 to 5
      {"-5", 5, "Docs", true},
      {"-5", 6, "Docs", false},
      {" 12 ,13", 13, "Docs", true},      // items are trimmed
      {"12", 112, "Docs", false},
      {"\"Games", 1, "Games", false},     // no closing quote: read as a number
      {"\"Games", 0, "Games", false},
      {"5-3", 4, "Docs", false},          // an empty range
      {"'G?mes'", 3, "GAMES", true},
      {"\"\"", 3, "", true},
      {"99999999999999999999", 1, "Docs", false},  // no overflow
      {",,, 4", 4, "Docs", true},
  };
  for (const ExceptionCase& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + std::to_string(c.number) + " " + c.name);
    // The number is cast to uint16_t, as area numbers are 16-bit; 65535 is the top value tested.
    // Among the cases, "12" not matching 112 shows that numbers compare whole, and ",,, 4" shows
    // that empty items are passed over.
    EXPECT_EQ(area_in_list(c.list, static_cast<uint16_t>(c.number), c.name, "SKIPUPDATE"), c.named);
  }
}

// ---- skip decisions and request status --------------------------------------------

// The messages as "level text".
std::vector<std::string> texts(const test::Messages& msgs) {
  std::vector<std::string> out;
  // Each line becomes "level text", e.g. "2 Skipping listing area no.5: ...", so whole message
  // sequences compare as one vector.
  for (const auto& [level, text] : msgs.lines) out.push_back(std::to_string(level) + " " + text);
  return out;
}

class WalkDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cfg();
    Config& c = mutable_cfg();
    c.filelist = FileListSettings{};
    c.announce = AnnounceSettings{};
    c.maint = MaintenanceSettings{};
    c.repack = RepackSettings{};
    // Area file updates and a repack command are switched on so that, by default, neither purpose
    // is skipped for being switched off.
    c.maint.update_area_file = true;
    c.repack.command = "repack %s";
    area_ = FileArea{};
    area_.number = 5;
    area_.name = "Utilities";
    area_.path = "c:\\util\\";
    area_.level = 10;
  }
  void TearDown() override { mutable_cfg() = saved_; }
  AreaSkips decide(uint16_t pass, bool list_active) {
    // The active-list count is 1 or 0 to match the flag; the announce create_message setting is
    // passed separately.
    return decide_skips(area_, WalkContext{pass, static_cast<uint16_t>(list_active ? 1 : 0), list_active},
                        cfg().announce.create_message);
  }
  Config saved_;
  FileArea area_;
};

TEST_F(WalkDecisions, MaintenanceWalkRunsEveryPurposeOfAPlainArea) {
  test::Messages msgs;
  AreaSkips s = decide(WALK_MAINTENANCE, true);
  // All five flags false means no purpose is skipped.
  EXPECT_FALSE(s.list || s.announce || s.update || s.repack || s.killtrash);
  EXPECT_TRUE(texts(msgs).empty());
  // Without a file list, listing is skipped silently.
  s = decide(WALK_MAINTENANCE, false);
  EXPECT_TRUE(s.list);
  EXPECT_FALSE(s.announce);
  EXPECT_TRUE(texts(msgs).empty());
}

TEST_F(WalkDecisions, ListWalkOnlyLists) {
  test::Messages msgs;
  // A list walk skips every other purpose silently and keeps only listing.
  AreaSkips s = decide(WALK_LIST, true);
  EXPECT_FALSE(s.list);
  EXPECT_TRUE(s.announce && s.update && s.repack && s.killtrash);
  EXPECT_TRUE(texts(msgs).empty());
}

TEST_F(WalkDecisions, LevelAboveMaxLevelIsReportedInEveryWalk) {
  test::Messages msgs;
  mutable_cfg().filelist.max_level = 5;
  mutable_cfg().announce.max_level = 9;
  AreaSkips s = decide(WALK_LIST, false);
  // Level 10 is above both limits. Listing and announcing are each reported at level 2; the other
  // purposes are skipped silently by the list walk, so all() holds with only two messages.
  EXPECT_TRUE(s.all());
  EXPECT_EQ(texts(msgs), (std::vector<std::string>{
                            "2 Skipping listing area no.5: security level (10) too high!",
                            "2 Skipping announcing area no.5: security level (10) too high!"}));
}

TEST_F(WalkDecisions, ExceptionListsAreLoggedPerPurpose) {
  test::Messages msgs;
  // Each list names area 5 a different way: by number, by pattern, by range, by quoted name in
  // another case, and by open range.
  mutable_cfg().filelist.skip_list = "5";
  mutable_cfg().announce.skip_announce = "'UTIL*'";
  mutable_cfg().maint.skip_update = "1-9";
  mutable_cfg().repack.skip_repack = "\"UTILITIES\"";
  mutable_cfg().maint.skip_killtrash = "5-";
  AreaSkips s = decide(WALK_MAINTENANCE, true);
  EXPECT_TRUE(s.all());
  EXPECT_EQ(texts(msgs), (std::vector<std::string>{
                            "2 Skipping listing area no.5: found in exception list!",
                            "2 Skipping announcing area no.5: found in exception list!",
                            "2 Skipping updating area no.5: found in exception list!",
                            "2 Skipping repacking area no.5: found in exception list!",
                            "2 Skipping killing/trashing area no.5: found in exception list!"}));
}

TEST_F(WalkDecisions, CdRomAreaIsNeverRepackedOrKilledAndLogsNothingForThat) {
  test::Messages msgs;
  // A CD-ROM area skips repacking and killing/trashing outright, so their exception lists give no
  // message.
  area_.cdrom = 1;
  mutable_cfg().repack.skip_repack = "5";
  mutable_cfg().maint.skip_killtrash = "5";
  AreaSkips s = decide(WALK_MAINTENANCE, true);
  EXPECT_TRUE(s.repack && s.killtrash);
  EXPECT_FALSE(s.update || s.announce || s.list);
  EXPECT_TRUE(texts(msgs).empty());
}

TEST_F(WalkDecisions, SwitchedOffPurposesAreSkippedWithoutMessages) {
  test::Messages msgs;
  // With both update_list and create_message off, announcing is switched off. As with update and
  // repack, the exception lists naming area 5 then add no message.
  mutable_cfg().announce.update_list = false;
  mutable_cfg().announce.create_message = false;
  mutable_cfg().maint.update_area_file = false;
  mutable_cfg().repack.command.clear();
  mutable_cfg().announce.skip_announce = "5";
  mutable_cfg().maint.skip_update = "5";
  mutable_cfg().repack.skip_repack = "5";
  AreaSkips s = decide(WALK_MAINTENANCE, false);
  EXPECT_TRUE(s.announce && s.update && s.repack && s.list);
  // Killing/trashing has no switch cleared here and no exception list, so it still runs.
  EXPECT_FALSE(s.killtrash);
  EXPECT_TRUE(texts(msgs).empty());
}

TEST_F(WalkDecisions, RequestStatusTakesTheFirstListThatNamesTheArea) {
  FileListSettings& f = mutable_cfg().filelist;
  RequestStatus r = choose_request_status(area_);
  EXPECT_EQ(r.long_text, f.req_ok_msg);
  EXPECT_EQ(r.short_text, f.short_req_ok_msg);
  f.pwd_file_req = "5";
  // The area is named by pwd_file_req, so the password-only texts are chosen.
  r = choose_request_status(area_);
  EXPECT_EQ(r.long_text, f.pwd_only_msg);
  EXPECT_EQ(r.short_text, f.short_pwd_only_msg);
  f.no_file_req = "\"utilities\"";
  // The area is now named by both lists and gets the no-request texts, so no_file_req is checked
  // before pwd_file_req.
  r = choose_request_status(area_);
  EXPECT_EQ(r.long_text, f.no_req_msg);
  EXPECT_EQ(r.short_text, f.short_no_req_msg);
}

}  // namespace
}  // namespace pellox

// ---- a maintenance walk over a small RemoteAccess board ---------------------------

namespace pellox {
namespace {

using test::ra_record;

class RaWalk : public ::testing::Test {
 protected:
  // The fixture builds an RA board whose area list (files.ra), scratch directory and extra list
  // path are all the temporary directory. Announcing is off, so a walk only lists and maintains.
  void SetUp() override {
    saved_cfg_ = cfg();
    saved_state_ = run_state();
    mutable_cfg() = Config{};
    Config& c = mutable_cfg();
    c.system.bbs_type = BOARD_RA;
    c.system.area_list_type = BOARD_RA;
    c.system.area_list_path = dir.path() + "/";
    c.system.areas_dir_list = dir.path() + "/areas.lst";
    c.system.text_window = false;
    c.announce.update_list = false;
    c.announce.create_message = false;
    c.maint.extra_list_path = dir.path() + "/";
    run_state().scratch_dir = dir.path() + "/";
    // The run number names the directory list file, dir04711.lst.
    run_state().run_number = 4711;
  }
  void TearDown() override {
    mutable_cfg() = saved_cfg_;
    run_state() = saved_state_;
  }
  // Creates the subdirectory's files.bbs with the given content and returns the area path without
  // a trailing slash, for ra_record.
  std::string area(const std::string& sub, const std::string& listing) {
    test::write_file(dir / (sub + "/files.bbs"), listing);
    return dir.path() + "/" + sub;
  }
  std::string dir_list() const { return dir.path() + "/dir04711.lst"; }
  AnnounceRun announce;
  test::TempDir dir;
  Config saved_cfg_;
  RunState saved_state_;
  RunWork run;
};

TEST_F(RaWalk, WritesTheDirectoryListOfRequestableAreasAndCountsTotals) {
  std::string list = ra_record("Utilities", area("util", "A.ZIP Tool\r\n"), 10) +
                     ra_record("", "", 0) +
                     ra_record("Private", area("priv", "B.ZIP Secret\r\n"), 10) +
                     ra_record("Hidden", area("hide", "C.ZIP Hidden\r\n"), 50000) +
                     ra_record("Games", area("games", "D.ZIP Game\r\n"), 20);
  test::write_file(dir / "files.ra", list);
  test::write_file(dir / "util/a.zip", "12345");
  test::write_file(dir / "games/d.zip", "123");
  mutable_cfg().filelist.no_file_req = "3";
  mutable_cfg().maint.skip_killtrash = "4";
  // A stale directory list from an earlier run must be replaced, not appended to.
  test::write_file(dir_list(), "left over from an earlier run\n");

  test::Messages msgs;
  process_base(run, WALK_MAINTENANCE, 0);

  EXPECT_TRUE(msgs.contains("Using listfile \"" + dir.path() + "/files.ra\" (Remote Access-type)."));
  EXPECT_TRUE(msgs.contains("Skipping listing area no.4: security level (50000) too high!"));
  EXPECT_TRUE(msgs.contains("Skipping killing/trashing area no.4: found in exception list!"));
  // Area 3 has no requests, area 4 is skipped by every purpose.
  EXPECT_EQ(test::read_file(dir_list()), dir.path() + "/util/\r\n" + dir.path() + "/games/\r\n");
  EXPECT_EQ(run.totals.rated, 3u);
  EXPECT_EQ(run.totals.count, 2u);
  // The two files present on disk are counted, and their sizes 5 and 3 bytes give 8.
  EXPECT_EQ(run.totals.size, 8u);
}

// An area whose level equals a MAXLEVEL is still listed and announced; one
// level above it is skipped, for either purpose, in the same walk.
TEST_F(RaWalk, LevelLimitEdge) {
  test::write_file(dir / "files.ra", ra_record("Below", area("below", "A.ZIP Tool\r\n"), 99) +
                                         ra_record("At", area("at", "B.ZIP Tool\r\n"), 100) +
                                         ra_record("Above", area("above", "C.ZIP Tool\r\n"), 101) +
                                         ra_record("Top", area("top", "D.ZIP Tool\r\n"), 65535));
  Config& c = mutable_cfg();
  // Levels 99 and 100 must pass and 101 must not, so the comparison with MAXLEVEL lets an equal
  // level through.
  c.filelist.max_level = 100;
  c.announce.max_level = 100;
  c.announce.update_list = true;
  test::Messages msgs;
  process_base(run, WALK_MAINTENANCE, 0);
  for (const char* purpose : {"listing", "announcing"}) {
    SCOPED_TRACE(purpose);
    const std::string skip = std::string("Skipping ") + purpose + " area no.";
    EXPECT_FALSE(msgs.contains(skip + "1:"));
    EXPECT_FALSE(msgs.contains(skip + "2:"));
    EXPECT_TRUE(msgs.contains(skip + "3: security level (101) too high!"));
    EXPECT_TRUE(msgs.contains(skip + "4: security level (65535) too high!"));
  }
  // At the 16-bit top value, even level 65535 passes. The messages are cleared so that only the
  // second walk is checked.
  c.filelist.max_level = 65535;
  c.announce.max_level = 65535;
  msgs.lines.clear();
  process_base(run, WALK_MAINTENANCE, 0);
  EXPECT_FALSE(msgs.contains("too high!"));
}

// Each area directory is read once per area, however many listed files are
// missing: the one reading answers the listing's look-ups, the search for new
// files and the paths of the rewrite and its backup.
TEST_F(RaWalk, ReadsEachAreaDirectoryOncePerAreaWhateverIsMissing) {
  struct AreaCase {
    const char* sub;
    unsigned listed;
    unsigned missing;
  } cases[] = {{"full", 12, 0}, {"some", 12, 5}, {"gone", 12, 12}};
  std::string list;
  for (const AreaCase& a : cases) {
    std::string listing;
    for (unsigned i = 0; i < a.listed; ++i) {
      std::string name = "file" + std::to_string(i) + ".zip";
      listing += "FILE" + std::to_string(i) + ".ZIP Listed file\r\n";
      // Only files from index "missing" up are created, so the first "missing" listed files are
      // absent.
      if (i >= a.missing) test::write_file(dir / (std::string(a.sub) + "/" + name), "data");
    }
    list += ra_record(a.sub, area(a.sub, listing), 10);
    test::write_file(dir / (std::string(a.sub) + "/upload.zip"), "new");
  }
  test::write_file(dir / "files.ra", list);
  Config& c = mutable_cfg();
  c.maint.update_area_file = true;
  c.maint.backup_area_file = true;
  c.maint.add_new_files = true;
  c.maint.missing_descr = "No description";

  std::map<std::string, unsigned> reads;
  // The observer counts reads per directory path, which ends in a slash. It is cleared afterward
  // so later tests are not observed.
  platform::set_dir_read_observer([&](const std::string& host) { ++reads[host]; });
  process_base(run, WALK_MAINTENANCE, 0);
  platform::set_dir_read_observer({});

  for (const AreaCase& a : cases) {
    SCOPED_TRACE(a.sub);
    EXPECT_EQ(reads[dir / (std::string(a.sub) + "/")], 1u);
    std::string rewritten = test::read_file(dir / (std::string(a.sub) + "/files.bbs"));
    EXPECT_NE(rewritten.find("UPLOAD.ZIP"), std::string::npos) << rewritten;
    EXPECT_TRUE(std::filesystem::exists(dir / (std::string(a.sub) + "/filesbbs.bak")));
  }
  EXPECT_EQ(run.totals.added, 3u);
  // 12 from "full" plus 7 present in "some", plus the three uploads, which are also the three
  // added files.
  EXPECT_EQ(run.totals.count, 12u + 7u + 3u);  // present listed files and the uploads
}

TEST_F(RaWalk, MissingAreaListEndsTheRunWithCantOpen) {
  auto walk = [this] {
    // The hook prints messages to stderr, where EXPECT_EXIT looks for its pattern; it is installed
    // inside the child that runs the walk.
    set_message_hook([](int, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    process_base(run, WALK_MAINTENANCE, 0);
  };
  // Without files.ra the open fails with errno 2, and the run exits with code 2.
  EXPECT_EXIT(walk(), ::testing::ExitedWithCode(2), "Can't open \".*/files.ra\"! Error no.2: ");
}

// A comment list that is there but cannot be opened ends the run from the
// walk, with the text, error number and class the file base hands up.
TEST_F(RaWalk, UnopenableCommentListEndsTheRun) {
  test::write_file(dir / "files.ra", ra_record("Utilities", area("util", "A.ZIP Tool\r\n"), 10));
  test::write_file(dir / "plain", "a file, not a directory");
  // Reading 4DOS descriptions makes the walk open comment_lst. Its path goes through a regular
  // file, so the open fails with ENOTDIR (20).
  mutable_cfg().maint.use_4dos_descr = true;
  mutable_cfg().lists.comment_lst = dir / "plain/comment.lst";
  auto walk = [this] {
    set_message_hook([](int, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    process_base(run, WALK_MAINTENANCE, 0);
  };
  EXPECT_EXIT(walk(), ::testing::ExitedWithCode(2), "Can't open \".*/plain/comment.lst\"! Error no.20: ");
}

}  // namespace
}  // namespace pellox
