// Repacking in a maintenance run of the real program: ZIP uploads become ARJ
// archives through a small wrapper around unzip and arj (Debian's arj 3.10).
// The listing, descript.ion and the announced files list carry the new name;
// a ZIP whose ARJ name is taken and one whose conversion hangs stay as they are.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RepackRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string repack = board.path("tools/repack.sh");
    pellox::test::write_zip_to_arj_script(repack, "case \"$b\" in hang*) sleep 60 ;; esac\n");
    board.add_area("Utilities", "UTIL");
    board.config_sections("LOGLEVEL FULL\r\nNOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA " + board.path("notify.txt") + "\r\n",
                          "[MAINTENANCE]\r\n"
                          "UPDATEAREAFILE YES\r\nBACKUPAREAFILE NO\r\nUPDATE4DOSDESCR NEW\r\nUNPACKTIMEOUT 2\r\n"
                          "TRASHPATH " + trash() + "\r\n"
                          "[REPACK]\r\nREPACKCOMMAND " + repack + " %s\r\nREPACKEXTENSION ARJ\r\n"
                          "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n");
    write_file(board.home() + "/pellox.old", "");  // not the first run: new files are repacked
    fs::create_directories(trash());
    board.listing(1,
                  "NEWTOOL.ZIP A new tool\r\n"
                  "CLASH.ZIP Its ARJ name is taken\r\n"
                  "CLASH.ARJ The other archive\r\n"
                  "HANGME.ZIP Its conversion hangs\r\n"
                  "README.TXT Plain text\r\n");
    board.file(1, "descript.ion", "newtool.zip A new tool\r\nreadme.txt Plain text\r\n");
    write_file(board.path("src/readme.doc"), std::string(4000, 'r') + "\n" + std::string(4000, 'e') + "\n");
    for (const char* name : {"newtool.zip", "clash.zip", "hangme.zip"})
      EXPECT_EQ(shell("cd '" + board.path("src") + "' && zip -q -0 '" + area(name) + "' readme.doc"), 0);
    board.file(1, "clash.arj", "not really an arj");
    board.file(1, "readme.txt", "Just text\r\n");
    zip_size = fs::file_size(area("newtool.zip"));
  }

  std::string area(const std::string& name) const { return board.area_dir(1) + "/" + name; }
  std::string trash() const { return board.path("trash/"); }

  TestBoard board{TestBoard::QBBS};
  uintmax_t zip_size = 0;
};

TEST_F(RepackRun, ZipBecomesArjEverywhere) {
  // The repack of hangme.zip fails: an error of the run.
  ASSERT_EQ(board.run(), 2) << board.printed();
  const std::string log = board.log();

  // The archive was converted: a real ARJ archive holding the file.
  ASSERT_FALSE(fs::exists(area("newtool.zip"))) << log;
  ASSERT_TRUE(fs::exists(area("newtool.arj"))) << log;
  EXPECT_EQ(shell("arj t '" + area("newtool.arj") + "' >/dev/null"), 0);
  const uintmax_t arj_size = fs::file_size(area("newtool.arj"));
  EXPECT_NE(log.find("Repacking \"newtool.zip\" to ARJ..."), std::string::npos) << log;
  EXPECT_NE(log.find("Repack success! New filename: \"newtool.arj\"."), std::string::npos);

  const std::string listing = board.listing(1);
  EXPECT_NE(listing.find("NEWTOOL.ARJ"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("NEWTOOL.ZIP"), std::string::npos) << listing;
  const std::string descript = lower(read_file(area("descript.ion")));
  EXPECT_NE(descript.find("newtool.arj a new tool"), std::string::npos) << descript;
  EXPECT_EQ(descript.find("newtool.zip"), std::string::npos) << descript;
  const std::string old = board.list();
  EXPECT_NE(old.find("NEWTOOL  ARJ"), std::string::npos) << old;
  EXPECT_EQ(old.find("NEWTOOL  ZIP"), std::string::npos) << old;

  // The existing CLASH.ARJ was not overwritten; CLASH.ZIP stays.
  EXPECT_EQ(read_file(area("clash.arj")), "not really an arj");
  EXPECT_TRUE(fs::exists(area("clash.zip")));
  EXPECT_NE(log.find("Repacking \"clash.zip\" skipped: \"clash.arj\" exists already. (Area no.1)"), std::string::npos);

  // The hanging conversion was stopped; the archive stays and is not trashed.
  EXPECT_TRUE(fs::exists(area("hangme.zip")));
  EXPECT_TRUE(fs::is_empty(trash()));
  EXPECT_NE(log.find("Unable to repack \"hangme.zip\"! Error no.-1: Stopped after 2 seconds."), std::string::npos);

  // Text is never handed to the archiver.
  EXPECT_EQ(log.find("Repacking \"readme.txt\""), std::string::npos);
  EXPECT_TRUE(fs::exists(area("readme.txt")));

  // The totals: one converted, two skipped, and the sizes.
  EXPECT_NE(log.find("Converted    : 1"), std::string::npos) << log;
  EXPECT_NE(log.find("Skipped      : 2"), std::string::npos);
  EXPECT_NE(log.find("Original size: " + std::to_string(zip_size) + " bytes"), std::string::npos);
  EXPECT_NE(log.find("New size     : " + std::to_string(arj_size) + " bytes"), std::string::npos);
  const long long saved = static_cast<long long>(zip_size) - static_cast<long long>(arj_size);
  EXPECT_NE(log.find("Savings size : " + std::to_string(saved) + " bytes"), std::string::npos);
  EXPECT_GT(saved, 0);  // the ZIP was stored, the ARJ compressed

  const std::string notify = read_file(board.path("notify.txt"));
  EXPECT_NE(notify.find("Repacked \""), std::string::npos) << notify;

  // Every file has been through the repack step: the next run repacks nothing.
  ASSERT_EQ(board.run(), 1);
  EXPECT_EQ(board.log().find("Repacking \"clash.zip\"", log.size()), std::string::npos);
}

}  // namespace
