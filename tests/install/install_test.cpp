// Backup names, program files and moving the unpacked tree into the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "install/install.h"
#include "test_util.h"

namespace pellox::install {
namespace {

namespace fs = std::filesystem;

// Each case gives a path, the names that already exist and the name backup_name must pick. A
// number overwrites the end of the extension, so one digit replaces the last character and two
// digits the last two. For example, "pellox.cfg" with pellox.cf0 to cf9 taken gives "pellox.c10".
// A path with no extension gets ".000", and a dot in a directory name is not an extension.
TEST(BackupName, FreeNamesInOrder) {
  struct Case {
    const char* path;
    std::set<std::string> existing;
    const char* expected;
  };
  // The original name plus cf0 to cf9 use up every one-digit number, which forces the two-digit
  // form.
  std::set<std::string> cfg_upto_9{"pellox.cfg"};
  for (int i = 0; i <= 9; ++i) cfg_upto_9.insert("pellox.cf" + std::to_string(i));
  // The original name plus every numbered form from x.ab0 through x.a99 to x.999 leave backup_name
  // no free name, so it must return an empty string.
  std::set<std::string> all_taken{"x.abc"};
  for (int i = 0; i <= 999; ++i) all_taken.insert(i < 10 ? "x.ab" + std::to_string(i) : i < 100 ? "x.a" + std::to_string(i) : "x." + std::to_string(i));
  const Case cases[] = {
      {"pellox.cfg", {}, "pellox.cfg"},                                   // free: keeps its name
      {"pellox.cfg", {"pellox.cfg"}, "pellox.cf0"},                       // first upgrade
      {"pellox.cfg", {"pellox.cfg", "pellox.cf0"}, "pellox.cf1"},         // second upgrade
      {"pellox.cfg", cfg_upto_9, "pellox.c10"},                           // two digits
      {"readme", {"readme"}, "readme.000"},                               // no extension
      {"readme", {"readme", "readme.000"}, "readme.001"},
      {"c:\\my.dir\\readme", {"c:\\my.dir\\readme"}, "c:\\my.dir\\readme.000"},  // a dot in a directory does not count
      {"x.abc", all_taken, ""},                                           // all taken
  };
  for (const auto& c : cases) {
    // Existence is answered from the case's set, so no file system is touched, and the path is
    // printed on a mismatch.
    EXPECT_EQ(backup_name(c.path, [&](const std::string& n) { return c.existing.count(n) > 0; }), c.expected) << c.path;
  }
}

// The result rests on the last path component only. A bare name in either case or a name ending in
// ".exe" counts as a program. ".exe" in a directory name or in the middle of a name does not.
TEST(ProgramFile, ToldByTheFilesOwnName) {
  EXPECT_TRUE(is_program_file("pellox"));
  EXPECT_TRUE(is_program_file("PEL386"));
  EXPECT_TRUE(is_program_file("c:\\pellox\\pellox.exe"));
  EXPECT_FALSE(is_program_file("c:\\tools.exe\\pellox.cfg"));
  EXPECT_FALSE(is_program_file("readme.exe.txt"));
  EXPECT_FALSE(is_program_file("pellox.cfg"));
}

// Source and target trees share the same names at the top level and in a subdirectory. The
// target's configuration is spelled in upper case, so matching between the two trees has to ignore
// case.
class MoveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir / "from/pellox.cfg", "new cfg");
    test::write_file(dir / "from/pellox", "new program");
    test::write_file(dir / "from/supfiles/english.arj", "new lang");
    test::write_file(dir / "to/PELLOX.CFG", "old cfg");
    test::write_file(dir / "to/pellox", "old program");
    test::write_file(dir / "to/supfiles/english.arj", "old lang");
  }
  // "C:\pellox" is only the path shown in messages. Every text the callback shows is joined into
  // one returned string so tests can search it.
  std::string move(InstallMode mode) {
    platform::Dir from, to;
    EXPECT_TRUE(from.open(dir / "from"));
    EXPECT_TRUE(to.open(dir / "to"));
    std::string shown;
    move_tree(from, to, "C:\\pellox", mode, Lang::English, [&](const std::string& s) { shown += s; });
    return shown;
  }
  // Lists only the direct entries of one subdirectory, without recursing.
  std::set<std::string> names(const std::string& sub) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / sub)) out.insert(e.path().filename().string());
    return out;
  }
  test::TempDir dir;
};

// In Upgrade mode the old configuration is renamed to a backup that keeps its upper-case spelling.
// The program and the subdirectory file are replaced without a backup. The rename message shows
// the backup path in lower case, just before the install line.
TEST_F(MoveTree, UpgradeKeepsOldFilesButReplacesProgramsAndSubdirectories) {
  const std::string shown = move(InstallMode::Upgrade);
  EXPECT_EQ(test::read_file(dir / "to/pellox.cfg"), "new cfg");
  EXPECT_EQ(test::read_file(dir / "to/PELLOX.CF0"), "old cfg");
  EXPECT_EQ(test::read_file(dir / "to/pellox"), "new program");
  EXPECT_EQ(test::read_file(dir / "to/supfiles/english.arj"), "new lang");
  EXPECT_EQ(names("to"), (std::set<std::string>{"PELLOX.CF0", "pellox", "pellox.cfg", "supfiles"}));
  EXPECT_NE(shown.find("\n\rRenamed old file to \"c:\\pellox\\pellox.cf0\".\n\rInstalling \"C:\\pellox\\pellox.cfg\""),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\n\rInstalling \"C:\\pellox\\supfiles\\english.arj\""), std::string::npos) << shown;
  // The source subdirectory is left empty, so files are moved rather than copied.
  EXPECT_TRUE(fs::is_empty(dir / "from/supfiles"));
}

// Anew makes no backups, so the target holds exactly the three new names.
TEST_F(MoveTree, AnewReplaces) {
  move(InstallMode::Anew);
  EXPECT_EQ(names("to"), (std::set<std::string>{"pellox", "pellox.cfg", "supfiles"}));
  EXPECT_EQ(test::read_file(dir / "to/pellox.cfg"), "new cfg");
}

// Keep backs up every file it replaces. The program has no extension and becomes "pellox.000", and
// the subdirectory file becomes "english.ar0".
TEST_F(MoveTree, ForeignDirectoryKeepsEveryReplacedFile) {
  move(InstallMode::Keep);
  EXPECT_EQ(test::read_file(dir / "to/pellox.000"), "old program");
  EXPECT_EQ(test::read_file(dir / "to/PELLOX.CF0"), "old cfg");
  EXPECT_EQ(test::read_file(dir / "to/supfiles/english.ar0"), "old lang");
  EXPECT_EQ(test::read_file(dir / "to/supfiles/english.arj"), "new lang");
}

// The target's subdirectory is replaced by a symlink. move_tree must abort with InstallExit code 3
// and a message beginning "Can't install". Nothing may be written where the link points.
// rfind(prefix, 0) == 0 tests that the message starts with the prefix.
TEST_F(MoveTree, SymbolicLinkInTheTargetIsNotFollowed) {
  fs::remove_all(dir / "to/supfiles");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "to/supfiles");
  try {
    move(InstallMode::Anew);
    ADD_FAILURE() << "no abort";
  } catch (const InstallExit& e) {
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.message.rfind("Can't install \"C:\\pellox\\supfiles\"! Error no.", 0), 0u) << e.message;
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace pellox::install
