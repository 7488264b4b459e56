#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "areas/walk.h"
#include "config/settings.h"
#include "run/output.h"

namespace pellox {
namespace {

// ---- the exception test ---------------------------------------------------------

struct ExceptionCase {
  const char* list;
  unsigned number;
  const char* name;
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
    EXPECT_EQ(area_in_list(c.list, static_cast<uint16_t>(c.number), c.name, "SKIPUPDATE"), c.named);
  }
}

// ---- skip decisions and request status --------------------------------------------

class Messages {
 public:
  Messages() {
    set_message_hook([this](int level, const std::string& text) { lines.push_back(std::to_string(level) + " " + text); });
  }
  ~Messages() { set_message_hook({}); }
  std::vector<std::string> lines;
};

class WalkDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cfg();
    Config& c = cfg();
    c.filelist = FileListSettings{};
    c.announce = AnnounceSettings{};
    c.maint = MaintenanceSettings{};
    c.repack = RepackSettings{};
    c.maint.update_area_file = true;
    c.repack.command = "repack %s";
    area_ = FileArea{};
    area_.number = 5;
    area_.name = "Utilities";
    area_.path = "c:\\util\\";
    area_.level = 10;
  }
  void TearDown() override {
    cfg() = saved_;
    walk_context() = WalkContext{};
  }
  AreaSkips decide(uint16_t pass, bool list_active) {
    walk_context() = WalkContext{pass, static_cast<uint16_t>(list_active ? 1 : 0), list_active};
    current_area() = area_;
    return decide_skips();
  }
  Config saved_;
  FileArea area_;
};

TEST_F(WalkDecisions, MaintenanceWalkRunsEveryPurposeOfAPlainArea) {
  Messages msgs;
  AreaSkips s = decide(WALK_MAINTENANCE, true);
  EXPECT_FALSE(s.list || s.announce || s.update || s.repack || s.killtrash);
  EXPECT_TRUE(msgs.lines.empty());
  // Without a file list, listing is skipped silently.
  s = decide(WALK_MAINTENANCE, false);
  EXPECT_TRUE(s.list);
  EXPECT_FALSE(s.announce);
  EXPECT_TRUE(msgs.lines.empty());
}

TEST_F(WalkDecisions, ListWalkOnlyLists) {
  Messages msgs;
  AreaSkips s = decide(WALK_LIST, true);
  EXPECT_FALSE(s.list);
  EXPECT_TRUE(s.announce && s.update && s.repack && s.killtrash);
  EXPECT_TRUE(msgs.lines.empty());
}

TEST_F(WalkDecisions, LevelAboveMaxLevelIsReportedInEveryWalk) {
  Messages msgs;
  cfg().filelist.max_level = 5;
  cfg().announce.max_level = 9;
  AreaSkips s = decide(WALK_LIST, false);
  EXPECT_TRUE(s.all());
  EXPECT_EQ(msgs.lines, (std::vector<std::string>{
                            "2 Skipping listing area no.5: security level (10) too high!",
                            "2 Skipping announcing area no.5: security level (10) too high!"}));
}

TEST_F(WalkDecisions, ExceptionListsAreLoggedPerPurpose) {
  Messages msgs;
  cfg().filelist.skip_list = "5";
  cfg().announce.skip_announce = "'UTIL*'";
  cfg().maint.skip_update = "1-9";
  cfg().repack.skip_repack = "\"UTILITIES\"";
  cfg().maint.skip_killtrash = "5-";
  AreaSkips s = decide(WALK_MAINTENANCE, true);
  EXPECT_TRUE(s.all());
  EXPECT_EQ(msgs.lines, (std::vector<std::string>{
                            "2 Skipping listing area no.5: found in exception list!",
                            "2 Skipping announcing area no.5: found in exception list!",
                            "2 Skipping updating area no.5: found in exception list!",
                            "2 Skipping repacking area no.5: found in exception list!",
                            "2 Skipping killing/trashing area no.5: found in exception list!"}));
}

TEST_F(WalkDecisions, CdRomAreaIsNeverRepackedOrKilledAndLogsNothingForThat) {
  Messages msgs;
  area_.cdrom = 1;
  cfg().repack.skip_repack = "5";
  cfg().maint.skip_killtrash = "5";
  AreaSkips s = decide(WALK_MAINTENANCE, true);
  EXPECT_TRUE(s.repack && s.killtrash);
  EXPECT_FALSE(s.update || s.announce || s.list);
  EXPECT_TRUE(msgs.lines.empty());
}

TEST_F(WalkDecisions, SwitchedOffPurposesAreSkippedWithoutMessages) {
  Messages msgs;
  cfg().announce.update_list = false;
  cfg().announce.create_message = false;
  cfg().maint.update_area_file = false;
  cfg().repack.command.clear();
  cfg().announce.skip_announce = "5";
  cfg().maint.skip_update = "5";
  cfg().repack.skip_repack = "5";
  AreaSkips s = decide(WALK_MAINTENANCE, false);
  EXPECT_TRUE(s.announce && s.update && s.repack && s.list);
  EXPECT_FALSE(s.killtrash);
  EXPECT_TRUE(msgs.lines.empty());
}

TEST_F(WalkDecisions, RequestStatusTakesTheFirstListThatNamesTheArea) {
  current_area() = area_;
  FileListSettings& f = cfg().filelist;
  RequestStatus r = choose_request_status();
  EXPECT_EQ(r.long_text, f.req_ok_msg);
  EXPECT_EQ(r.short_text, f.short_req_ok_msg);
  f.pwd_file_req = "5";
  r = choose_request_status();
  EXPECT_EQ(r.long_text, f.pwd_only_msg);
  EXPECT_EQ(r.short_text, f.short_pwd_only_msg);
  f.no_file_req = "\"utilities\"";
  r = choose_request_status();
  EXPECT_EQ(r.long_text, f.no_req_msg);
  EXPECT_EQ(r.short_text, f.short_no_req_msg);
}

}  // namespace
}  // namespace pellox
