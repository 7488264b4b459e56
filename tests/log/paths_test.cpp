#include <gtest/gtest.h>

#include <filesystem>

#include "base/state.h"
#include "log/paths.h"
#include "platform/fault.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;

TEST(Paths, DirPartAndSeparators) {
  EXPECT_EQ(dir_part("C:\\RA\\Files\\FILES.BBS"), "c:\\ra\\files\\");
  EXPECT_EQ(dir_part("/srv/bbs/files.bbs"), "/srv/bbs/");
  EXPECT_EQ(dir_part("files.bbs"), "\\");
  std::string p = "C:\\RA";
  add_backslash(p);
  EXPECT_EQ(p, "c:\\ra\\");
  p = "/srv/bbs";
  add_backslash(p);
  EXPECT_EQ(p, "/srv/bbs/");
  p = "c:\\ra\\\\";
  strip_backslashes(p);
  EXPECT_EQ(p, "c:\\ra");
  EXPECT_EQ(join_path("/srv", "x"), "/srv/x");
  EXPECT_EQ(name_part("c:\\ra\\foo.zip"), "foo.zip");
}

TEST(Paths, CheckFileAndDirReportInTheFixedForm) {
  test::TempDir dir;
  test::write_file(dir / "Pellox.CFG", "x");
  test::Messages m;
  EXPECT_EQ(check_file(dir.path() + "/pellox.cfg", "CONFIG"), 0);
  EXPECT_EQ(check_file("", "CONFIG"), 0);
  EXPECT_EQ(check_file(dir.path() + "/Missing.cfg", "LOGFILE"), 1);
  ASSERT_EQ(m.lines.size(), 1u);
  EXPECT_EQ(m.lines[0].second, "LOGFILE \"" + dir.path() + "/Missing.cfg\": Error no.2: No such file or directory");
  EXPECT_EQ(check_file(dir.path() + "/nope", ""), 1);  // quiet without a name
  EXPECT_EQ(m.lines.size(), 1u);

  EXPECT_EQ(check_dir(dir.path() + "/pellox.cfg", "X"), 0);   // its directory exists
  EXPECT_EQ(check_dir(dir.path() + "/no/such.log", "LOGFILE"), 1);
  EXPECT_EQ(m.lines.back().second, "LOGFILE \"" + dir.path() + "/no\": Error no.2: No such file or directory");
  EXPECT_EQ(check_dir("/file.log", "ROOT"), 0);  // a file in the root tests the root itself
}

TEST(Paths, CheckDirOnADriveRoot) {
  test::TempDir dir;
  test::ScopedEnv drive("PELLOX_DRIVE_D", dir.path());
  test::Messages m;
  EXPECT_EQ(check_dir("d:\\file.log", "LOGFILE"), 0);
  unsetenv("PELLOX_DRIVE_E");
  EXPECT_EQ(check_dir("e:\\file.log", "LOGFILE"), 1);
  ASSERT_GE(m.lines.size(), 2u);
  EXPECT_EQ(m.lines[m.lines.size() - 2].second, "LOGFILE \"e:\\\": Error no.2: No such file or directory");
  // The unmapped drive names the variable to set.
  EXPECT_EQ(m.lines.back().second, "  Drive E: is not mapped: set PELLOX_DRIVE_E to the directory that holds it.");
  // A mapped drive names the host path that was tried, in its real case.
  std::filesystem::create_directories(dir / "Files");
  EXPECT_EQ(check_dir("d:\\files\\nosuch\\x.log", "AREALISTPATH"), 1);
  EXPECT_EQ(m.lines.back().second,
            "  \"d:\\files\\nosuch\" is \"" + dir.path() + "/Files/nosuch\" on this machine (PELLOX_DRIVE_D).");
}

TEST(Paths, WorkpathResolution) {
  test::TempDir dir;
  test::write_file(dir / "HEADER.TPL", "x");
  run_state().workpath = dir.path() + "/";
  std::string p = "pellox.log";
  EXPECT_EQ(in_workpath_check(p, "LOGFILE"), 0);
  EXPECT_EQ(p, dir.path() + "/pellox.log");
  std::string dest;
  EXPECT_EQ(resolve_file(dest, "header.tpl", "MSGHEADER"), 0);
  EXPECT_EQ(dest, dir.path() + "/header.tpl");
  test::Messages m;
  EXPECT_EQ(resolve_file(dest, "footer.tpl", "MSGFOOTER"), 1);
  EXPECT_TRUE(m.contains("MSGFOOTER \"" + dir.path() + "/footer.tpl\": Error no.2"));
  // Then beside the configuration (the installed templates in /etc/pellox/);
  // one in the work directory comes first.
  test::write_file(dir / "etc/footer.tpl", "x");
  test::write_file(dir / "etc/HEADER.TPL", "x");
  run_state().config_dir = dir.path() + "/etc/";
  EXPECT_EQ(resolve_file(dest, "footer.tpl", "MSGFOOTER"), 0);
  EXPECT_EQ(dest, dir.path() + "/etc/footer.tpl");
  EXPECT_EQ(resolve_file(dest, "header.tpl", "MSGHEADER"), 0);
  EXPECT_EQ(dest, dir.path() + "/header.tpl");
  run_state().config_dir.clear();
}

TEST(Paths, ScratchDirectoriesAndClearing) {
  test::TempDir dir;
  std::string base = dir.path() + "/";
  auto first = make_scratch_dir(base);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, base + "temp.000/");
  auto second = make_scratch_dir(base);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, base + "temp.001/");

  test::write_file(*first + "A.TXT", "x");
  test::write_file(*first + "Long name.txt", "x");
  test::write_file(*first + "sub/B.TXT", "x");
  EXPECT_TRUE(platform::set_attrib(*first + "A.TXT", platform::ATTR_READONLY));
  EXPECT_EQ(clear_dir(*first, true), 0);
  EXPECT_TRUE(std::filesystem::is_empty(*first));
}

// A run's scratch directory is emptied with its lock file last: a run killed
// on the way (or an entry that cannot go) leaves the lock file, by which the
// next run knows the directory for one left behind.
TEST(Paths, ScratchDirectoryLosesItsLockFileLast) {
  namespace fault = platform::fault;
  test::TempDir dir;
  auto scratch = make_scratch_dir(dir.path() + "/");
  ASSERT_TRUE(scratch);
  test::write_file(*scratch + "tmp00001.old", "x");
  test::write_file(*scratch + "tmp00001.msg", "x");
  test::write_file(*scratch + "temp.000/FILE_ID.DIZ", "x");
  std::string lock;
  for (const auto& e : std::filesystem::directory_iterator(*scratch))
    if (e.path().extension() == ".lck") lock = e.path().string();
  ASSERT_FALSE(lock.empty());
  {
    test::Messages quiet;
    fault::Scope seam;
    fault::fail_nth(fault::Kind::Remove, 1, EACCES);
    EXPECT_FALSE(clear_scratch_dir(*scratch));
  }
  EXPECT_TRUE(std::filesystem::exists(lock)) << "the lock file went while something stayed";
  {
    fault::Scope seam;
    ASSERT_TRUE(clear_scratch_dir(*scratch));
    const auto& calls = fault::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, fault::Kind::Remove);
    EXPECT_EQ(calls.back().host, lock);
  }
  EXPECT_TRUE(std::filesystem::is_empty(*scratch));
}

// A run that sweeps a scratch directory left behind removes its lock file last
// as well: killed on the way, it leaves a directory that still has its lock,
// not one that looks like a run making its lock right now.
TEST(Paths, SweptScratchDirectoryLosesItsLockFileLast) {
  namespace fault = platform::fault;
  test::TempDir dir;
  const std::string base = dir.path() + "/";
  test::write_file(base + "temp.000/run00001.lck", "");  // its run no longer holds it
  test::write_file(base + "temp.000/temp.000/FILE_ID.DIZ", "x");
  for (int n = 0; n < 20; ++n) test::write_file(base + "temp.000/tmp000" + std::to_string(10 + n) + ".old", "x");
  {
    test::Messages quiet;
    fault::Scope seam;
    EXPECT_EQ(sweep_scratch_dirs(base), 1u);
    std::vector<std::string> removed;
    for (const auto& c : fault::calls())
      if (c.kind == fault::Kind::Remove) removed.push_back(c.host);
    ASSERT_GE(removed.size(), 2u);
    EXPECT_EQ(removed[removed.size() - 2], base + "temp.000/run00001.lck");
    EXPECT_EQ(removed.back(), base + "temp.000");
  }
  EXPECT_FALSE(std::filesystem::exists(base + "temp.000"));
}
