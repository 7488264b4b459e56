// The program's run on faulty configurations: the reader's errors end it with
// class 2, the error log keeps one line per error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_util.h"

using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

struct Outcome {
  int code = -1;
  std::string out;
};

// Runs pellox in work (also its Workpath) with a clean environment.
Outcome run_pellox(const TempDir& dir) {
  std::string work = dir / "work", temp = dir / "temp";
  std::filesystem::create_directories(temp);
  Outcome o;
  o.code = pellox::test::run_binary(PELLOX_BIN_DIR "/pellox", {}, {{"PELLOX", work + "/"}, {"TMP", temp + "/"}}, work,
                                    dir / "out.txt");
  o.out = read_file(dir / "out.txt");
  return o;
}

TEST(ConfigEndToEnd, LateSystemSectionEndsTheRunWithTwo) {
  TempDir dir;
  write_file(dir / "work/pellox.cfg", "[MAINTENANCE]\r\nADDNEWFILES YES\r\n[SYSTEM]\r\nLOGLEVEL FULL\r\n");
  Outcome r = run_pellox(dir);
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("Line    3: \"[SYSTEM]\" must be defined as first section!"), std::string::npos) << r.out;
  EXPECT_NE(read_file(dir / "work/cfgerror.log").find("Line    3: \"[SYSTEM]\" must be defined as first section!\r\n"),
            std::string::npos);
}

TEST(ConfigEndToEnd, ErrorsAreCountedAndLogged) {
  TempDir dir;
  write_file(dir / "work/pellox.cfg",
             "[SYSTEM]\r\nLOGLEVEL LOUD\r\nTEXTWINDOW NO\r\n[ANNOUNCE]\r\nMSGLINELEN 20\r\nNOSUCHWORD 1\r\n");
  Outcome r = run_pellox(dir);
  EXPECT_EQ(r.code, 2) << r.out;
  // Found in the current directory, the name stays as written.
  EXPECT_NE(r.out.find("\n* 3 errors found in pellox.cfg, check CFGERROR.LOG for details.\n"), std::string::npos)
      << r.out;
  std::string log = read_file(dir / "work/cfgerror.log");
  size_t header = log.find("***\r\n\r\n");
  ASSERT_NE(header, std::string::npos) << log;
  EXPECT_EQ(log.substr(header + 7),
            "Line    2: \"LOGLEVEL\" command accepts \"NORMAL\", \"FULL\" or \"DEBUG\" only.\r\n"
            "Line    5: Value 20 is out of range for \"MSGLINELEN\".\r\n"
            "Line no 6: \"NOSUCHWORD\" is not a valid \"[ANNOUNCE]\" command!\r\n");
}

}  // namespace
