// End to end: the real program on a copy of the sample board, twice. The first
// run creates the announced files list and no message; a new file arrives; the
// second run announces it in the text message.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

#include "test_util.h"

using pellox::test::read_file;

namespace {

namespace fs = std::filesystem;

class SampleBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(PELLOX_SOURCE_DIR "/sample/board", board(), fs::copy_options::recursive);
    fs::create_directories(dir / "tmp");
    // As the sample run makes them: the netmail directory and the Hudson base's directory.
    fs::create_directories(board() + "/MAIL/NETMAIL");
    fs::create_directories(board() + "/MAIL/MSGBASE");
  }

  std::string board() const { return dir / "c"; }
  std::string home() const { return dir / "c/PELLOX"; }

  // Runs pellox in the board's directory; returns its exit code.
  int run_pellox() {
    pid_t pid = pellox::test::start_binary(PELLOX_BIN_DIR "/pellox", {},
                                           {{"PELLOX_DRIVE_C", board()}, {"PELLOX", home()}, {"TMP", dir / "tmp"}},
                                           board(), dir / "output.txt", true);
    return pellox::test::wait_binary(pid);
  }

  std::string output() const { return read_file(dir / "output.txt"); }

  pellox::test::TempDir dir;
};

TEST_F(SampleBoard, SecondRunAnnouncesTheFileThatArrived) {
  ASSERT_EQ(run_pellox(), 1) << output();
  EXPECT_FALSE(fs::exists(home() + "/message.txt"));
  const std::string first = read_file(home() + "/pellox.old");
  EXPECT_EQ(first,
            "FAQ      TXT  4\r\n"
            "LOGO     GIF  2\r\n"
            "PKTOOLS  ZIP  1\r\n"
            "README   TXT  1\r\n"
            "RULES    TXT  4\r\n")
      << output();

  fs::copy_file(PELLOX_SOURCE_DIR "/sample/incoming/NEWTOOL.ZIP", board() + "/FILES/UTIL/NEWTOOL.ZIP");
  std::ofstream(board() + "/FILES/UTIL/FILES.BBS", std::ios::binary | std::ios::app)
      << read_file(PELLOX_SOURCE_DIR "/sample/incoming/FILES.BBS");
  ASSERT_EQ(run_pellox(), 0) << output();

  const std::string message = read_file(home() + "/message.txt");
  EXPECT_NE(message.find(" Area   1: Utilities"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\nNEWTOOL.ZIP       305 "), std::string::npos) << message;
  EXPECT_NE(message.find("\r\n                               areas\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("NewTool 1.0 - checks the listings of your file\r\n"), std::string::npos) << message;
  EXPECT_EQ(message.find("PKTOOLS.ZIP"), std::string::npos) << message;
  EXPECT_EQ(message.find("msgarea"), std::string::npos) << "template text outside HEADSTART leaked";

  EXPECT_EQ(read_file(home() + "/pellox.old"),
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
  ASSERT_EQ(run_pellox(), 1) << output();
}

}  // namespace
