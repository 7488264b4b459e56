// The real pellox-install: dialogues typed in tmux, and a run with its keys
// piped in. The distribution archive is the one the build packs with arj
// (pellox.dat beside the binary); drive C: is a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_util.h"
#include "tmux_util.h"

namespace pellox {
namespace {

namespace fs = std::filesystem;

// Drives the built installer end to end with drive C: mapped to a temporary directory through
// PELLOX_DRIVE_C. Each InstallDialogue test starts it in a tmux pane and answers prompts in order,
// waiting for each text before typing its keys. It then reads the exit code the shell wrote to
// rc_file and checks the files left under the target. The InstallPiped tests instead pipe every
// key at once through printf and search the plain output, which ends with "rc=" and the code.
// SetUp skips when tmux or pellox.dat is absent, and start() relies on the drive directory SetUp
// creates.
const std::string kBin = PELLOX_BIN_DIR;

// Only the names directly inside dir, not recursively; a directory that does not exist makes
// directory_iterator throw, failing the test.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class InstallDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    if (!fs::exists(kBin + "/pellox.dat")) GTEST_SKIP() << "no pellox.dat (arj is not installed)";
    fs::create_directories(drive);
  }
  // Starts the installer in a fresh pane.
  void start() {
    // The echo after the installer stores its exit code in rc_file, which finish() parses once the
    // pane's command has ended.
    tmux = std::make_unique<test::Tmux>(dir);
    ASSERT_TRUE(tmux->start("cd " + kBin + " && PELLOX_DRIVE_C=" + drive + " ./pellox-install; echo $? > " + rc_file));
  }
  // Waits for text on the screen, then types keys.
  void answer(const std::string& text, const std::string& keys) {
    // An ASSERT inside a void helper returns only from this helper, so the test goes on; the
    // captured screen in the message shows where the dialogue stopped.
    ASSERT_TRUE(tmux->wait_for(text)) << "waiting for \"" << text << "\":\n" << tmux->capture();
    tmux->keys(keys);
  }
  // The screen is kept before reading the code so failing expectations can print it; std::stoi
  // throws when rc_file is empty or missing, e.g. after a failed wait.
  int finish() {
    EXPECT_TRUE(tmux->wait());
    last_screen = tmux->capture();
    return std::stoi(test::read_file(rc_file));
  }
  // The keys up to the directory, with the default drive and directory.
  void through_directory(const char* language, const char* build) {
    answer("Please choose language:", language);
    answer(std::string(language) == "2" ? "Computer hat 386 CPU oder besser" : "386 CPU or better detected", build);
    answer(std::string(language) == "2" ? "Weiter mit [ENTER]" : "Press [ENTER] to continue", "Enter");
    answer(std::string(language) == "2" ? "Laufwerk (Default" : "Enter drive letter", "Enter");
    answer(std::string(language) == "2" ? "In welchen Pfad" : "In which path", "Enter");
  }
  // With no name this is the installation directory itself.
  std::string target(const std::string& name = "") const { return drive + "/pellox" + (name.empty() ? "" : "/" + name); }

  test::TempDir dir;
  std::string drive = dir / "c";
  std::string rc_file = dir / "rc";
  std::unique_ptr<test::Tmux> tmux;
  std::string last_screen;
};

TEST_F(InstallDialogue, FreshInstallInEnglish) {
  start();
  // Build key "2" is answered at the 386 prompt; the "/386" check below confirms which build was
  // installed.
  through_directory("Enter", "2");
  answer("This directory does not exist. Should INSTALL create it for you? (y/N)", "y");
  answer("** Installation complete! **", "Enter");
  EXPECT_EQ(finish(), 0) << last_screen;
  EXPECT_EQ(names_in(target()), (std::set<std::string>{"pellox", "pellox.cfg", "pellox.doc", "supfiles"}));
  EXPECT_EQ(names_in(target("supfiles")), (std::set<std::string>{"deutsch.arj", "english.arj"}));
  // The 386 build under the main program's name, ready to run.
  struct stat st{};
  ASSERT_EQ(stat(target("pellox").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_NE(test::read_file(target("pellox")).find("/386"), std::string::npos);
  EXPECT_EQ(test::read_file(target("pellox.cfg")), test::read_file(PELLOX_SOURCE_DIR "/pellox.cfg"));
}

// The same target is installed twice, so the second round sees the first round's files and takes
// the next free backup digit.
TEST_F(InstallDialogue, UpgradesInGermanKeepTheConfiguration) {
  test::write_file(target("pellox.cfg"), "my own configuration\r\n");
  test::write_file(target("pellox"), "old program");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    start();
    through_directory("2", "1");
    answer("Installation von \"The FilePellox\"", "a");
    answer("** Installation beendet **", "Enter");
    EXPECT_EQ(finish(), 0) << last_screen;
  }
  // First upgrade: the own configuration as pellox.cf0; second: the first
  // upgrade's as pellox.cf1. The program is replaced without a backup.
  EXPECT_EQ(test::read_file(target("pellox.cf0")), "my own configuration\r\n");
  EXPECT_EQ(test::read_file(target("pellox.cf1")), test::read_file(PELLOX_SOURCE_DIR "/pellox.cfg"));
  EXPECT_EQ(test::read_file(target("pellox.cfg")), test::read_file(PELLOX_SOURCE_DIR "/pellox.cfg"));
  EXPECT_EQ(names_in(target()),
            (std::set<std::string>{"pellox", "pellox.cfg", "pellox.cf0", "pellox.cf1", "pellox.dok", "pellox.do0", "supfiles"}));
  EXPECT_EQ(test::read_file(target("pellox")).find("/386"), std::string::npos);  // the 286 build
}

TEST_F(InstallDialogue, AnewAfterConfirmation) {
  test::write_file(target("pellox.cfg"), "old configuration");
  start();
  through_directory("Enter", "Enter");
  // "a" at this prompt followed by "y" at the overwrite warning replaces the old configuration
  // without a backup: the names match a fresh install, with no pellox.cf0.
  answer("install anew or quit (u/a/Q)?", "a");
  answer("will be overwritten.", "y");
  answer("** Installation complete! **", "Enter");
  EXPECT_EQ(finish(), 0) << last_screen;
  EXPECT_EQ(names_in(target()), (std::set<std::string>{"pellox", "pellox.cfg", "pellox.doc", "supfiles"}));
  EXPECT_EQ(test::read_file(target("pellox.cfg")), test::read_file(PELLOX_SOURCE_DIR "/pellox.cfg"));
}

TEST_F(InstallDialogue, QuitLeavesEverythingAsItWas) {
  test::write_file(target("pellox.cfg"), "old configuration");
  start();
  through_directory("Enter", "Enter");
  answer("install anew or quit (u/a/Q)?", "q");
  // Quitting ends with exit code 2 and leaves the old configuration byte for byte.
  EXPECT_EQ(finish(), 2);
  EXPECT_NE(last_screen.find("INSTALL aborted."), std::string::npos) << last_screen;
  EXPECT_NE(last_screen.find("Installation incomplete."), std::string::npos) << last_screen;
  EXPECT_EQ(names_in(target()), (std::set<std::string>{"pellox.cfg"}));
  EXPECT_EQ(test::read_file(target("pellox.cfg")), "old configuration");
}

TEST_F(InstallDialogue, RefusedAnewKeepsFiles) {
  test::write_file(target("pellox.cfg"), "old configuration");
  start();
  through_directory("Enter", "Enter");
  answer("install anew or quit (u/a/Q)?", "a");
  answer("will be overwritten.", "n");
  // Refusing the overwrite also ends with code 2 and installs nothing beside the existing file.
  EXPECT_EQ(finish(), 2);
  EXPECT_EQ(names_in(target()), (std::set<std::string>{"pellox.cfg"}));
}

// Without a terminal the keys come from standard input and every text is a plain line.
TEST(InstallPiped, ForeignDirectoryKeepsTheUsersFiles) {
  if (!fs::exists(kBin + "/pellox.dat")) GTEST_SKIP() << "no pellox.dat (arj is not installed)";
  test::TempDir dir;
  test::write_file(dir / "c/bbs/pellox.doc", "the user's own notes");
  // English, 286 build, information, drive C:, directory \bbs, "not empty: continue", completion.
  const std::string out = test::run_output("cd " + kBin + " && printf '1\\r\\r\\r\\\\bbs\\ry\\r' | PELLOX_DRIVE_C=" + (dir / "c") +
                                           " ./pellox-install; echo \"rc=$?\"");
  EXPECT_NE(out.find("\"C:\\bbs\" is not empty. Continue anyway (y/N)?"), std::string::npos) << out;
  // The lines break where the window breaks them, not inside words run together.
  EXPECT_NE(out.find("unpack all files and put them into\nthat directory."), std::string::npos) << out;
  // The user's existing pellox.doc is renamed to pellox.do0 before the new one is written, and
  // both messages appear on consecutive lines.
  EXPECT_NE(out.find("\nRenamed old file to \"c:\\bbs\\pellox.do0\".\nInstalling \"C:\\bbs\\pellox.doc\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_EQ(test::read_file(dir / "c/bbs/pellox.do0"), "the user's own notes");
  // No scratch directory temp.000 is left in the target after a successful run.
  EXPECT_FALSE(fs::exists(dir / "c/bbs/temp.000"));
}

TEST(InstallPiped, DamagedArchiveEndsWithCode3AndNoScratchDirectory) {
  test::TempDir dir;
  if (!fs::exists(kBin + "/pellox.dat")) GTEST_SKIP() << "no pellox.dat (arj is not installed)";
  std::string dat = test::read_file(kBin + "/pellox.dat");
  // XOR-ing the middle byte with 0x55 damages the copy while keeping its length.
  dat[dat.size() / 2] ^= 0x55;
  test::write_file(dir / "pellox.dat", dat);
  fs::create_directories(dir / "c/pellox");
  // The installer is started in dir, where the damaged copy lies, not in kBin.
  const std::string out = test::run_output("cd " + dir.path() + " && printf '1\\r\\r\\r\\r' | PELLOX_DRIVE_C=" + (dir / "c") + " " +
                                           kBin + "/pellox-install; echo \"rc=$?\"");
  EXPECT_NE(out.find("rc=3"), std::string::npos) << out;
  EXPECT_NE(out.find("Installation incomplete."), std::string::npos) << out;
  // The failed run leaves nothing in the target directory.
  EXPECT_TRUE(fs::is_empty(dir / "c/pellox")) << out;
}

TEST(InstallPiped, UnmappedDriveIsInvalid) {
  if (!fs::exists(kBin + "/pellox.dat")) GTEST_SKIP() << "no pellox.dat (arj is not installed)";
  const std::string out =
      test::run_output("cd " + kBin + " && printf '1\\r\\rq' | env -u PELLOX_DRIVE_Q ./pellox-install; echo \"rc=$?\"");
  EXPECT_NE(out.find("Invalid drive!"), std::string::npos) << out;
  EXPECT_NE(out.find("rc=3"), std::string::npos) << out;
}

}  // namespace
}  // namespace pellox
