// A maintenance run of the real program on a small RemoteAccess board.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

namespace pellox {
namespace {

using test::ra_record;

int run_pellox(const test::TempDir& dir) {
  return test::run_binary(PELLOX_BIN_DIR "/pellox", {}, {{"PELLOX", dir.path() + "/"}, {"TMP", dir / "tmp/"}},
                          dir.path(), dir / "screen.txt");
}

TEST(AreasRun, RemoteAccessBoardMaintenanceWalk) {
  test::TempDir dir;
  const std::string d = dir.path() + "/";
  test::write_file(dir / "util/files.bbs", "TOOL.ZIP    A tool\r\n");
  test::write_file(dir / "util/tool.zip", "12345");
  test::write_file(dir / "priv/files.bbs", "SECRET.ZIP  Secret\r\n");
  test::write_file(dir / "priv/secret.zip", "123");
  test::write_file(dir / "games/files.bbs", "GAME.ZIP    A game\r\n");
  test::write_file(dir / "games/game.zip", "1234567");
  test::write_file(dir / "tmp/.keep", "");
  for (const char* t : {"listhead.txt", "listfoot.txt", "msghead.txt", "msgarea.txt", "msgfoot.txt"})
    test::write_file(dir / t, "");
  test::write_file(dir / "files.ra", ra_record("Utilities", d + "util", 10) + ra_record("", "", 0) +
                                         ra_record("Private", d + "priv", 20) +
                                         ra_record("Games", d + "games", 30));
  test::write_file(dir / "pellox.cfg",
                   "[SYSTEM]\r\n"
                   "BBSTYPE RA\r\n"
                   "AREALISTTYPE RA\r\n"
                   "AREALISTPATH " + d + "\r\n"
                   "LOGFILE " + d + "pellox.log\r\n"
                   "LOGLEVEL DEBUG\r\n"
                   "AREASDIRLIST " + d + "areas.lst\r\n"
                   "TEXTWINDOW NO\r\n"
                   "[MAINTENANCE]\r\n"
                   "SKIPKILLTRASH \"Games\"\r\n"
                   "[ANNOUNCE]\r\n"
                   "CREATEMESSAGE NO\r\n"
                   "[FILELIST]\r\n"
                   "CREATEFILELIST NO\r\n"
                   "MAXLEVEL 25\r\n"
                   "NOFILEREQ 3\r\n");

  int code = run_pellox(dir);
  std::string log = test::read_file(dir / "pellox.log");
  SCOPED_TRACE(log + test::read_file(dir / "screen.txt"));
  ASSERT_EQ(code, 1);
  EXPECT_NE(log.find("Using listfile \"" + d + "files.ra\" (Remote Access-type)."), std::string::npos);
  EXPECT_NE(log.find("Area no.1 (Level 10) \"Utilities\""), std::string::npos);
  EXPECT_NE(log.find("Area no.3 (Level 20) \"Private\""), std::string::npos);
  EXPECT_NE(log.find("Area no.4 (Level 30) \"Games\""), std::string::npos);
  EXPECT_EQ(log.find("Area no.2 "), std::string::npos);
  // The file list level is reported even in a run that makes no list.
  EXPECT_NE(log.find("Skipping listing area no.4: security level (30) too high!"), std::string::npos);
  EXPECT_NE(log.find("Skipping killing/trashing area no.4: found in exception list!"), std::string::npos);
  EXPECT_NE(log.find("Filereq    : no requests"), std::string::npos);
  EXPECT_NE(log.find("Filereq    : anyone can request"), std::string::npos);
  EXPECT_NE(log.find("Totals:"), std::string::npos);
  EXPECT_NE(log.find("File count   : 3"), std::string::npos);
  EXPECT_NE(log.find("Rated        : 3"), std::string::npos);
  // Only the areas anyone may request from, one path per line.
  EXPECT_EQ(test::read_file(dir / "areas.lst"), d + "util/\r\n" + d + "games/\r\n");
}

}  // namespace
}  // namespace pellox
