// End to end: the real program on a copy of the sample board, twice. The first
// run creates the announced files list and no message; a new file arrives; the
// second run announces it in the text message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

using pellox::test::read_file;

namespace {

namespace fs = std::filesystem;

class SampleBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    board.copy_sample();
    // As the sample run: started on drive C:, home and scratch base named
    // without the trailing "/".
    board.run_in(board.c());
  }

  int run_pellox() { return board.run({{"PELLOX", board.home()}, {"TMP", board.tmp()}}); }
  std::string home() const { return board.home(); }

  pellox::test::TestBoard board;
};

TEST_F(SampleBoard, SecondRunAnnouncesTheFileThatArrived) {
  ASSERT_EQ(run_pellox(), 1) << board.printed();
  EXPECT_FALSE(fs::exists(home() + "/message.txt"));
  const std::string first = board.list();
  EXPECT_EQ(first,
            "FAQ      TXT  4\r\n"
            "LOGO     GIF  2\r\n"
            "PKTOOLS  ZIP  1\r\n"
            "README   TXT  1\r\n"
            "RULES    TXT  4\r\n")
      << board.printed();

  fs::copy_file(PELLOX_SOURCE_DIR "/sample/incoming/NEWTOOL.ZIP", board.c() + "/FILES/UTIL/NEWTOOL.ZIP");
  std::ofstream(board.c() + "/FILES/UTIL/FILES.BBS", std::ios::binary | std::ios::app)
      << read_file(PELLOX_SOURCE_DIR "/sample/incoming/FILES.BBS");
  ASSERT_EQ(run_pellox(), 0) << board.printed();

  const std::string message = board.message();
  EXPECT_NE(message.find(" Area   1: Utilities"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\nNEWTOOL.ZIP       305 "), std::string::npos) << message;
  EXPECT_NE(message.find("\r\n                               areas\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("NewTool 1.0 - checks the listings of your file\r\n"), std::string::npos) << message;
  EXPECT_EQ(message.find("PKTOOLS.ZIP"), std::string::npos) << message;
  EXPECT_EQ(message.find("msgarea"), std::string::npos) << "template text outside HEADSTART leaked";

  EXPECT_EQ(board.list(),
            "FAQ      TXT  4\r\n"
            "LOGO     GIF  2\r\n"
            "NEWTOOL  ZIP  1\r\n"
            "PKTOOLS  ZIP  1\r\n"
            "README   TXT  1\r\n"
            "RULES    TXT  4\r\n");

  // Both runs wrote the file lists: every file, the new ones, the info file and its twin.
  EXPECT_NE(read_file(home() + "/allfiles.txt").find("\r\nRULES.TXT "), std::string::npos);
  EXPECT_NE(read_file(home() + "/newfiles.txt").find("\r\nNEWTOOL.ZIP "), std::string::npos);
  EXPECT_NE(read_file(home() + "/fileinfo.txt").find("  4 Documents "), std::string::npos);
  EXPECT_NE(read_file(home() + "/fileinfo.ans").find("\x1b[33m  4\x1b[0m Documents "), std::string::npos);

  // A third run finds nothing new.
  ASSERT_EQ(run_pellox(), 1) << board.printed();
}

}  // namespace
