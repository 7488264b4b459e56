// The program's run on faulty configurations: the reader's errors end it with
// class 2, the error log keeps one line per error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

TEST(ConfigEndToEnd, LateSystemSectionEndsTheRunWithTwo) {
  TestBoard board;
  write_file(board.home() + "/pellox.cfg", "[MAINTENANCE]\r\nADDNEWFILES YES\r\n[SYSTEM]\r\nLOGLEVEL FULL\r\n");
  EXPECT_EQ(board.run(), 2) << board.printed();
  const std::string out = board.printed();
  EXPECT_NE(out.find("Line    3: \"[SYSTEM]\" must be defined as first section!"), std::string::npos) << out;
  EXPECT_NE(read_file(board.home() + "/cfgerror.log")
                .find("Line    3: \"[SYSTEM]\" must be defined as first section!\r\n"),
            std::string::npos);
}

TEST(ConfigEndToEnd, ErrorsAreCountedAndLogged) {
  TestBoard board;
  write_file(board.home() + "/pellox.cfg",
             "[SYSTEM]\r\nLOGLEVEL LOUD\r\nTEXTWINDOW NO\r\n[ANNOUNCE]\r\nMSGLINELEN 20\r\nNOSUCHWORD 1\r\n");
  EXPECT_EQ(board.run(), 2) << board.printed();
  const std::string out = board.printed();
  // Found in the current directory, the name stays as written.
  EXPECT_NE(out.find("\n* 3 errors found in pellox.cfg, check CFGERROR.LOG for details.\n"), std::string::npos)
      << out;
  std::string log = read_file(board.home() + "/cfgerror.log");
  size_t header = log.find("***\r\n\r\n");
  ASSERT_NE(header, std::string::npos) << log;
  EXPECT_EQ(log.substr(header + 7),
            "Line    2: \"LOGLEVEL\" command accepts \"NORMAL\", \"FULL\" or \"DEBUG\" only.\r\n"
            "Line    5: Value 20 is out of range for \"MSGLINELEN\".\r\n"
            "Line no 6: \"NOSUCHWORD\" is not a valid \"[ANNOUNCE]\" command!\r\n");
}

// A configuration error log that cannot be opened ends the run with the
// reason, before the error count.
TEST(ConfigEndToEnd, ErrorLogThatCannotBeOpenedEndsTheRunWithTwo) {
  TestBoard board;
  write_file(board.home() + "/pellox.cfg", "[SYSTEM]\r\nLOGLEVEL LOUD\r\n");
  std::filesystem::create_directory(board.home() + "/cfgerror.log");
  EXPECT_EQ(board.run(), 2) << board.printed();
  const std::string out = board.printed();
  EXPECT_NE(out.find("Can't open \"" + board.home() + "/cfgerror.log\"! Error no.21: Is a directory"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("error found in"), std::string::npos) << out;
}

}  // namespace
