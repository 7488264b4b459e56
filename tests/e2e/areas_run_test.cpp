// A maintenance run of the real program on a small RemoteAccess board.
#include <gtest/gtest.h>

#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

namespace pellox {
namespace {

using test::TestBoard;

// Builds a RemoteAccess board with three used areas and one blank record, runs the program and
// checks the log and the AREASDIRLIST file it writes.
TEST(AreasRun, RemoteAccessBoardMaintenanceWalk) {
  TestBoard board;
  const int util = board.add_area("Utilities", "UTIL");
  board.listing(util, "TOOL.ZIP    A tool\r\n");
  board.file(util, "tool.zip", "12345");
  // The blank record still takes a number, so it is area no.2 and Private becomes area no.3. The
  // log never mentions it.
  board.level(board.add_raw_area("", ""), 0);  // an unused record
  const int priv = board.add_area("Private", "PRIV");
  board.level(priv, 20);
  board.listing(priv, "SECRET.ZIP  Secret\r\n");
  board.file(priv, "secret.zip", "123");
  const int games = board.add_area("Games", "GAMES");
  board.level(games, 30);
  board.listing(games, "GAME.ZIP    A game\r\n");
  board.file(games, "game.zip", "1234567");
  for (const char* t : {"listhead.txt", "listfoot.txt"}) test::write_file(board.home() + "/" + t, "");
  const std::string dir_list = board.path("areas.lst");
  // MAXLEVEL 25 leaves the level-30 Games area out of the list level, and SKIPKILLTRASH names
  // Games as an exception. AREASDIRLIST gives the file read back at the end.
  board.config_sections("LOGLEVEL DEBUG\r\nAREASDIRLIST " + dir_list + "\r\n",
                        "[MAINTENANCE]\r\n"
                        "SKIPKILLTRASH \"Games\"\r\n"
                        "[ANNOUNCE]\r\n"
                        "CREATEMESSAGE NO\r\n"
                        "[FILELIST]\r\n"
                        "CREATEFILELIST NO\r\n"
                        "MAXLEVEL 25\r\n"
                        "NOFILEREQ 3\r\n");

  int code = board.run();
  std::string log = board.log();
  SCOPED_TRACE(board.output());
  ASSERT_EQ(code, 1);
  EXPECT_NE(log.find("Using listfile \"c:\\ra\\files.ra\" (Remote Access-type)."), std::string::npos);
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
  // One file in each of the three used areas.
  EXPECT_NE(log.find("File count   : 3"), std::string::npos);
  EXPECT_NE(log.find("Rated        : 3"), std::string::npos);
  // Only the areas anyone may request from, one path per line.
  EXPECT_EQ(test::read_file(dir_list), "c:\\files\\util\\\r\nc:\\files\\games\\\r\n");
}

}  // namespace
}  // namespace pellox
