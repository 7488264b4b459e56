// Kill and trash: list lines, ages, the rules and their order, count limits,
// missing files, and the moves and deletes that must never lose a file.
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "filebase/killtrash.h"
#include "listing_fixture.h"

using namespace pellox;
namespace fs = std::filesystem;

namespace {

// A local time of the test's zone, as seconds.
int64_t local_time(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

// Sets TZ for the lifetime of the object.
class Zone {
 public:
  explicit Zone(const char* tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~Zone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<test::ScopedEnv> env_;
};

class KillTrash : public test::ListingFixture {
 protected:
  void SetUp() override {
    ListingFixture::SetUp();
    zone.emplace("UTC");
    work.killtrash.forget();
    fs::create_directories(trash.path());
    mutable_cfg().maint.trash_path = trash.path() + "/";
    now = local_time(2026, 6, 15, 12, 0);
  }
  void TearDown() override {
    work.killtrash.forget();
    zone.reset();
    ListingFixture::TearDown();
  }

  // A file of the area, age days old, listed with descr.
  void add(const std::string& name, int age, const std::string& descr = "A file", bool on_disk = true) {
    FileEntry e;
    e.name = name;
    e.time = now - static_cast<int64_t>(age) * 86400;
    e.filedescr = descr;
    e.flags = 0;
    if (on_disk) {
      std::string path = dir / test_lower(name);
      test::write_file(path, "data of " + name);
      utimbuf times{static_cast<time_t>(e.time), static_cast<time_t>(e.time)};
      utime(path.c_str(), &times);
      e.size = static_cast<uint32_t>(fs::file_size(path));
    } else {
      e.size = MISSING_SIZE;
    }
    work.table.entries.push_back(e);
  }
  void comment(const std::string& text) {
    FileEntry e;
    e.size = MISSING_SIZE;
    e.flags = COMMENT_FLAGS;
    e.filedescr = text;
    work.table.entries.push_back(e);
  }
  std::string list(const std::string& name, const std::string& text) {
    test::write_file(dir / ("lists/" + name), text);
    return dir / ("lists/" + name);
  }
  static std::string test_lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const FileEntry& e : entries())
      if (!e.is_comment()) out.push_back(e.name);
    return out;
  }
  bool on_disk(const std::string& name) const { return fs::exists(dir / test_lower(name)); }
  bool in_trash(const std::string& name) const { return fs::exists(trash / name); }

  std::optional<Zone> zone;
  test::TempDir trash;
  int64_t now = 0;
};

// ---- list lines ------------------------------------------------------------------

TEST(ListLine, Parsing) {
  struct Case {
    const char* line;
    bool rule;
    const char* pattern;
    unsigned days, dlds, maxcount;
  } cases[] = {
      {"*.zip, days 90, maxcount 3", true, "*.ZIP", 90, 0, 3},   // upper-cased, limits read
      {"  *.ARJ ,DLDS 5 ; old ones", true, "*.ARJ", 0, 5, 0},    // comment cut, parts trimmed
      {"; only a comment", false, "", 0, 0, 0},
      {"   ", false, "", 0, 0, 0},
      {"README", true, "README", 0, 0, 0},                       // a line without options
      {"*.GIF, SIZE 9, DAYS 7", true, "*.GIF", 7, 0, 0},          // unknown parts are ignored
      {"*.GIF, DAYS -4, DLDS 99999", true, "*.GIF", 0, 65535, 0}, // kept within 0..65535
      {"*.GIF, DAYS", true, "*.GIF", 0, 0, 0},                    // "DAYS" without its blank is no limit
  };
  for (const Case& c : cases) {
    ListRule rule;
    EXPECT_EQ(parse_list_line(c.line, rule), c.rule) << c.line;
    if (!c.rule) continue;
    EXPECT_EQ(rule.pattern, c.pattern) << c.line;
    EXPECT_EQ(rule.days, c.days) << c.line;
    EXPECT_EQ(rule.dlds, c.dlds) << c.line;
    EXPECT_EQ(rule.maxcount, c.maxcount) << c.line;
  }
}

// ---- age -----------------------------------------------------------------------------

TEST(LocalAge, CalendarDaysOfTheLocalZone) {
  Zone zone("EST5");
  const int64_t now = local_time(2026, 3, 2, 0, 30);
  struct Case {
    int64_t file;
    uint32_t age;
  } cases[] = {
      {local_time(2026, 3, 1, 23, 30), 1},  // an hour ago, but yesterday
      {local_time(2026, 3, 2, 0, 10), 0},   // today
      {local_time(2026, 2, 28, 0, 0), 2},   // across the end of February
      {local_time(2025, 3, 2, 0, 30), 365},
      {now + 86400 * 3, 0},                 // a date in the future is age 0, not 65533
  };
  for (const Case& c : cases) EXPECT_EQ(local_age_days(c.file, now), c.age) << c.file;
}

// ---- the rules --------------------------------------------------------------------------

TEST_F(KillTrash, DayLimitIsExclusive) {
  mutable_cfg().maint.kill_days = 30;
  add("EXACT.ZIP", 30);
  add("OLDER.ZIP", 31);
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"EXACT.ZIP"}));
  EXPECT_TRUE(on_disk("EXACT.ZIP"));
  EXPECT_FALSE(on_disk("OLDER.ZIP"));
  EXPECT_TRUE(m.contains("Removed \"older.zip\". (Area: \"Utilities\")"));
  EXPECT_TRUE(m.contains("Reason: File older than 30 days."));
  EXPECT_TRUE(work.table.changed);
  EXPECT_EQ(ctx.counters.lines, 1u);
}

TEST_F(KillTrash, FutureDateIsNotOld) {
  mutable_cfg().maint.kill_days = 1;
  add("FUTURE.ZIP", -400);
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"FUTURE.ZIP"}));
}

TEST_F(KillTrash, DownloadLimits) {
  mutable_cfg().maint.kill_dlds = 3;
  add("POPULAR.ZIP", 1, "[05] Often fetched");
  add("RARE.ZIP", 1, "[01] Seldom fetched");
  add("NOCOUNT.ZIP", 1, "No counter at all");
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"POPULAR.ZIP"}));
  EXPECT_TRUE(m.contains("Reason: Less than 3 downloads."));

  // Both limits: old and seldom fetched.
  work.table.reset();
  mutable_cfg().maint.kill_days = 10;
  add("NEWRARE.ZIP", 5, "[00] New");
  add("OLDRARE.ZIP", 20, "[00] Old");
  add("OLDPOP.ZIP", 20, "[09] Old but fetched");
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"NEWRARE.ZIP", "OLDPOP.ZIP"}));
  EXPECT_TRUE(m.contains("Reason: Less than 3 downloads in 10 days."));
}

// Both limits at N and N + 1: the rule needs more than DAYS days and fewer
// than DLDS downloads; a file at exactly either limit stays.
TEST_F(KillTrash, DaysAndDownloadsAtTheirLimits) {
  mutable_cfg().maint.kill_days = 10;
  mutable_cfg().maint.kill_dlds = 3;
  add("ATDAYS.ZIP", 10, "[02] Exactly DAYS old, seldom fetched");
  add("OVER.ZIP", 11, "[02] One day more, seldom fetched");
  add("ATDLDS.ZIP", 11, "[03] One day more, exactly DLDS downloads");
  add("BOTH.ZIP", 10, "[03] Exactly at both limits");
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"ATDAYS.ZIP", "ATDLDS.ZIP", "BOTH.ZIP"}));
  EXPECT_FALSE(on_disk("OVER.ZIP"));
  EXPECT_TRUE(m.contains("Reason: Less than 3 downloads in 10 days."));
}

TEST_F(KillTrash, NokillProtectsAndLogsSkipped) {
  mutable_cfg().maint.kill_days = 30;
  mutable_cfg().lists.nokill_lst = list("nokill.lst", "KEEP*.ZIP\r\n");
  add("KEEPME.ZIP", 100);
  add("LOSEME.ZIP", 100);
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"KEEPME.ZIP"}));
  EXPECT_TRUE(m.contains("SKIPPED KILLING \"keepme.zip\": Found in NOKILL.LST."));
}

TEST_F(KillTrash, TrashWinsOverKill) {
  mutable_cfg().maint.kill_days = 5;
  mutable_cfg().maint.trash_days = 5;
  add("BOTH.ZIP", 9, "Old tool");
  test::Messages m;
  killtrash(now);
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(in_trash("both.zip"));
  EXPECT_TRUE(m.contains("Trashed \"both.zip\". (Area: \"Utilities\")"));
  EXPECT_FALSE(m.contains("Removed"));
  std::string report = test::read_file(trash / "files.bbs");
  EXPECT_NE(report.find(" from Area: \"Utilities\"\r\n- Reason: File older than 5 days.\r\n-\r\n"
                        "both.zip      Old tool\r\n-\r\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.rfind("- Trashed ", 0), 0u);
}

TEST_F(KillTrash, ListLines) {
  struct Case {
    const char* killall;
    const char* trashall;
    const char* file;
    int age;
    const char* descr;
    bool killed, trashed;
    const char* reason;
  } cases[] = {
      // a killall.lst line without options kills every matching file at once
      {"*.EXE\r\n", "", "TOOL.EXE", 0, "x", true, false, "Reason: File found in KILLALL.LST."},
      // a trashall.lst line with DAYS 10 for *.ARJ and an 11-day-old B.ARJ
      {"", "*.ARJ, DAYS 10\r\n", "B.ARJ", 11, "x", false, true, "Reason: File older than 10 days (Found in list)."},
      {"", "*.ARJ, DAYS 10\r\n", "C.ARJ", 10, "x", false, false, nullptr},
      // a *.ZIP limit is not lent to a later *.ARJ line
      {"*.ZIP, DAYS 30\r\n*.ARJ, DLDS 3\r\n", "", "A.ARJ", 40, "[05] x", false, false, nullptr},
      {"*.ZIP, DAYS 30\r\n*.ARJ, DLDS 3\r\n", "", "D.ARJ", 1, "[01] x", true, false,
       "Reason: Less than 3 downloads (Found in list)."},
      // the first matching line decides
      {"*.ZIP, DAYS 30\r\nOLD.ZIP\r\n", "", "OLD.ZIP", 2, "x", false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    work.table.reset();
    work.killtrash.forget();
    mutable_cfg().lists.killall_lst = *c.killall ? list("killall.lst", c.killall) : "";
    mutable_cfg().lists.trashall_lst = *c.trashall ? list("trashall.lst", c.trashall) : "";
    add(c.file, c.age, c.descr);
    test::Messages m;
    killtrash(now);
    EXPECT_EQ(names().empty(), c.killed || c.trashed);
    EXPECT_EQ(in_trash(test_lower(c.file)), c.trashed);
    EXPECT_EQ(on_disk(c.file), !c.killed && !c.trashed);
    if (c.reason) {
      EXPECT_TRUE(m.contains(c.reason));
    }
  }
}

TEST_F(KillTrash, MaxcountKeepsTheNewest) {
  mutable_cfg().lists.trashall_lst = list("trashall.lst", "*.GIF, MAXCOUNT 2\r\n");
  for (int i = 1; i <= 5; ++i) add("PIC" + std::to_string(i) + ".GIF", 10 - i);  // PIC5 is the newest
  add("OTHER.ZIP", 50);
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"PIC4.GIF", "PIC5.GIF", "OTHER.ZIP"}));
  for (const char* gone : {"pic1.gif", "pic2.gif", "pic3.gif"}) EXPECT_TRUE(in_trash(gone)) << gone;
  EXPECT_TRUE(m.contains("Reason: Found more than maxcount=2 files."));
}

// MAXCOUNT at N and N + 1: exactly N matching files all stay; one more and
// the oldest goes.
TEST_F(KillTrash, MaxcountAtItsLimitAndOneMore) {
  mutable_cfg().lists.killall_lst = list("killall.lst", "*.GIF, MAXCOUNT 3\r\n");
  for (int count : {3, 4}) {
    SCOPED_TRACE(count);
    work.table.reset();
    work.killtrash.forget();
    std::vector<std::string> expected;
    for (int i = 1; i <= count; ++i) {
      const std::string name = "PIC" + std::to_string(i) + ".GIF";
      add(name, 10 - i);  // PIC1 is the oldest
      if (count == 3 || i > 1) expected.push_back(name);
    }
    killtrash(now);
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(on_disk("PIC1.GIF"), count == 3);
  }
}

TEST_F(KillTrash, ProtectedFilesAreNeverTakenByMaxcount) {
  mutable_cfg().lists.killall_lst = list("killall.lst", "*.GIF, MAXCOUNT 1\r\n");
  mutable_cfg().lists.nokill_lst = list("nokill.lst", "LOGO.GIF\r\n");
  add("LOGO.GIF", 300);
  add("OLD.GIF", 20);
  add("NEW.GIF", 1);
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"LOGO.GIF", "NEW.GIF"}));
  EXPECT_TRUE(m.contains("SKIPPED KILLING \"logo.gif\": Found in NOKILL.LST."));
}

TEST_F(KillTrash, RemoveMissingDropsOnlyTheEntry) {
  mutable_cfg().maint.kill_remove_missing = true;
  comment("=== Tools ===");
  add("GONE.ZIP", 1, "Lost file", false);
  add("HERE.ZIP", 1);
  test::Messages m;
  killtrash(now);
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_TRUE(entries()[0].is_comment());
  EXPECT_EQ(names(), (std::vector<std::string>{"HERE.ZIP"}));
  EXPECT_TRUE(on_disk("HERE.ZIP"));
  EXPECT_TRUE(m.contains("Removed \"gone.zip\". (Area: \"Utilities\")"));
  EXPECT_TRUE(m.contains("Reason: File missing in base."));
  EXPECT_TRUE(fs::is_empty(trash.path()));
}

TEST_F(KillTrash, RemoveMissingNeverPurgesAnUnreachableArea) {
  mutable_cfg().maint.kill_remove_missing = true;
  add("ONE.ZIP", 1, "x", false);
  add("TWO.ZIP", 1, "x", false);
  // The listing is kept elsewhere and the area's directory is an empty mount point.
  fs::remove_all(dir.path());
  fs::create_directories(dir.path());
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"ONE.ZIP", "TWO.ZIP"}));
  EXPECT_TRUE(m.contains("Area no.3: \"" + ctx.area.path + "\" cannot be reached; missing files stay listed."));
  // A directory that is not there at all.
  fs::remove_all(dir.path());
  killtrash(now);
  EXPECT_EQ(names().size(), 2u);
  fs::create_directories(dir.path());
}

TEST_F(KillTrash, FailingTrashMoveKeepsEverything) {
  mutable_cfg().maint.trash_days = 1;
  mutable_cfg().maint.trash_path = trash / "no-such-dir/";
  add("KEEP.ZIP", 5);
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"KEEP.ZIP"}));
  EXPECT_TRUE(on_disk("KEEP.ZIP"));
  EXPECT_FALSE(fs::exists(trash / "files.bbs"));
  EXPECT_TRUE(m.contains("Unable to move \"" + ctx.area.path + "keep.zip\"! Error no.2"));
  EXPECT_FALSE(work.table.changed);
}

TEST_F(KillTrash, TrashNeverReplacesAFileThere) {
  mutable_cfg().maint.trash_days = 1;
  test::write_file(trash / "dup.zip", "trashed last week");
  test::write_file(trash / "dup~1.zip", "and the week before");
  add("DUP.ZIP", 5, "Fresh copy");
  test::Messages m;
  killtrash(now);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(test::read_file(trash / "dup.zip"), "trashed last week");
  EXPECT_EQ(test::read_file(trash / "dup~1.zip"), "and the week before");
  EXPECT_EQ(test::read_file(trash / "dup~2.zip"), "data of DUP.ZIP");
  EXPECT_NE(test::read_file(trash / "files.bbs").find("dup~2.zip     Fresh copy\r\n"), std::string::npos);
  EXPECT_TRUE(m.contains("\"dup.zip\" is in the trash directory as \"dup~2.zip\"."));
}

// A taken name gets "~N" within the 8 characters of a DOS base name: the
// base is cut to make room, at N = 1 and where N gains a digit.
TEST_F(KillTrash, TrashNameKeepsItsBaseWithinEightCharacters) {
  mutable_cfg().maint.trash_days = 1;
  test::write_file(trash / "longname.zip", "taken");
  for (int n = 1; n <= 9; ++n) test::write_file(trash / strfmt("longna~%d.zip", n), "taken");
  for (const char* taken : {"sevench.zip", "abc.zip", "noext"}) test::write_file(trash / taken, "taken");
  struct Case {
    const char* name;
    const char* trashed_as;
  } cases[] = {
      {"LONGNAME.ZIP", "longn~10.zip"},  // ~1 to ~9 taken: five characters of the base are left
      {"SEVENCH.ZIP", "sevenc~1.zip"},   // seven characters: cut to six
      {"ABC.ZIP", "abc~1.zip"},          // room enough: nothing cut
      {"NOEXT", "noext~1"},
  };
  for (const Case& c : cases) add(c.name, 5);
  test::Messages m;
  killtrash(now);
  EXPECT_TRUE(names().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::read_file(trash / c.trashed_as), std::string("data of ") + c.name);
    EXPECT_TRUE(m.contains("\"" + to_lower(c.name) + "\" is in the trash directory as \"" + c.trashed_as + "\"."));
  }
}

TEST_F(KillTrash, VanishedFilesAreSkipped) {
  mutable_cfg().maint.kill_days = 1;
  mutable_cfg().maint.trash_dlds = 2;
  add("KILLME.ZIP", 5, "[05] x");
  add("TRASHME.ZIP", 0, "[00] x");
  // Another node removed both after the listing was read.
  fs::remove(dir / "killme.zip");
  fs::remove(dir / "trashme.zip");
  test::Messages m;
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"KILLME.ZIP", "TRASHME.ZIP"}));
  EXPECT_TRUE(m.contains("\"killme.zip\" is no longer in area no.3; left for the next run."));
  EXPECT_TRUE(m.contains("\"trashme.zip\" is no longer in area no.3; left for the next run."));
}

TEST_F(KillTrash, ListsAreReadOncePerRun) {
  mutable_cfg().maint.kill_days = 1000;
  mutable_cfg().lists.killall_lst = list("killall.lst", "*.BAK\r\n");
  mutable_cfg().lists.nokill_lst = list("nokill.lst", "README\r\n");
  unsigned before = work.killtrash.reads;
  for (int area = 0; area < 3; ++area) {
    work.table.reset();
    for (int i = 0; i < 20; ++i) add("F" + std::to_string(i) + ".ZIP", 1);
    killtrash(now);
  }
  EXPECT_EQ(work.killtrash.reads - before, 2u);
}

// The two failures that end the run come back as faults that name the file
// and carry the error number; the walk ends the run with them.
TEST_F(KillTrash, UnreadableListAndUnwritableTrashReportAreFaults) {
  test::write_file(dir / "plain", "a file, not a directory");
  mutable_cfg().maint.kill_days = 1;
  mutable_cfg().lists.nokill_lst = dir / "plain/nokill.lst";
  add("OLD.ZIP", 5);
  FileFault fault = killtrash_dldatetime(ctx, work, now);
  ASSERT_TRUE(fault.failed());
  EXPECT_STREQ(fault.fmt, "Can't open \"%s\"! Error no.%i: %s");
  EXPECT_EQ(fault.path, dir / "plain/nokill.lst");
  EXPECT_EQ(fault.err, ENOTDIR);
  EXPECT_EQ(names(), (std::vector<std::string>{"OLD.ZIP"}));
  EXPECT_TRUE(on_disk("OLD.ZIP"));

  // The report goes to files.bbs in the trash directory: a directory there
  // cannot be appended to. The file is in the trash, its entry still listed.
  mutable_cfg().lists.nokill_lst.clear();
  mutable_cfg().maint.kill_days = 0;
  mutable_cfg().maint.trash_days = 1;
  fs::create_directories(trash / "files.bbs");
  fault = killtrash_dldatetime(ctx, work, now);
  ASSERT_TRUE(fault.failed());
  EXPECT_EQ(fault.path, trash / "files.bbs");
  EXPECT_EQ(fault.err, EISDIR);
  EXPECT_EQ(names(), (std::vector<std::string>{"OLD.ZIP"}));
  EXPECT_TRUE(fs::exists(trash / "old.zip"));
}

// MAXCOUNT 1 over more files than the old table of 100 count records held:
// only the newest stays; a name listed twice is counted once.
TEST_F(KillTrash, MaxcountOverManyFilesKeepsTheNewest) {
  mutable_cfg().lists.killall_lst = list("killall.lst", "*.GIF, MAXCOUNT 1\r\n");
  for (int i = 0; i < 101; ++i) add("P" + std::to_string(i) + ".GIF", 200 - i);  // P100 is the newest
  work.table.entries.push_back(work.table.entries.back());
  killtrash(now);
  EXPECT_EQ(names(), (std::vector<std::string>{"P100.GIF", "P100.GIF"}));
}

}  // namespace
