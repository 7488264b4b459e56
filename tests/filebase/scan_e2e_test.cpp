// A maintenance run of the real program on a one-area board: the listing is
// read, the missing file kept, a new file added, and the log, the notify
// message and the totals show it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

class ScanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir.path();
    write_file(dir / "work/pellox.cfg",
               "[SYSTEM]\r\n"
               "BBSTYPE QBBS\r\nAREALISTTYPE QBBS\r\n"
               "AREALISTPATH " + d + "/\r\n"
               "LOGFILE pellox.log\r\nLOGLEVEL DEBUG\r\nTEXTWINDOW NO\r\n"
               "NOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA " + d + "/notify.txt\r\n"
               "[MAINTENANCE]\r\n"
               "UPDATEAREAFILE YES\r\nBACKUPAREAFILE NO\r\nADDNEWFILES YES\r\nIGNOREFILE *.tmp, *.bak\r\n"
               "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n");
    for (const char* t : {"msghead.txt", "msgarea.txt", "msgfoot.txt"}) write_file(dir / ("work/" + std::string(t)), "");
    fs::create_directories(dir / "temp");
    write_file(dir / "flsearch.ctl", d + "/files/util 10 Utilities\r\n");
    write_file(dir / "files/util/files.bbs",
               "=== Utility programs ===\r\n"
               "PRESENT.ZIP A present tool\r\n"
               "MISSING.ZIP A missing tool\r\n"
               "   (uploaded by the sysop)\r\n");
    write_file(dir / "files/util/present.zip", std::string(3000, 'p'));
    write_file(dir / "files/util/new.arj", std::string(2000, 'n'));
    write_file(dir / "files/util/old.bak", "backup");
    write_file(dir / "files/util/descript.ion", "new.arj Described elsewhere\r\n");
  }

  int run() {
    return pellox::test::run_binary(PELLOX_BIN_DIR "/pellox", {}, {{"PELLOX", dir / "work/"}, {"TMP", dir / "temp/"}},
                                    dir.path(), dir / "out.txt");
  }

  TempDir dir;
};

TEST_F(ScanRun, ListedMissingAndAddedFiles) {
  EXPECT_EQ(run(), 1) << read_file(dir / "out.txt");
  std::string log = read_file(dir / "work/pellox.log");

  EXPECT_NE(log.find("File added: \"new.arj\". (Area: \"Utilities\")"), std::string::npos) << log;
  EXPECT_EQ(log.find("old.bak"), std::string::npos);
  EXPECT_EQ(log.find("File added: \"descript.ion\""), std::string::npos);
  // Area figures (log only) and the totals block.
  EXPECT_NE(log.find("File count:     2  Rated:     3"), std::string::npos) << log;
  EXPECT_NE(log.find("Files added:     1"), std::string::npos);
  EXPECT_NE(log.find("File count   : 2"), std::string::npos);
  EXPECT_NE(log.find("Rated        : 3"), std::string::npos);
  EXPECT_NE(log.find("Files added  : 1"), std::string::npos);

  std::string notify = read_file(dir / "notify.txt");
  EXPECT_NE(notify.find("File added: \"new.arj\". (Area: \"Utilities\")"), std::string::npos) << notify;

  // The rewritten listing keeps the comments and the missing file and lists the new one.
  std::string listing = read_file(dir / "files/util/files.bbs");
  EXPECT_NE(listing.find("=== Utility programs ===\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("PRESENT.ZIP"), std::string::npos);
  EXPECT_NE(listing.find("MISSING.ZIP"), std::string::npos);
  EXPECT_NE(listing.find("(uploaded by the sysop)"), std::string::npos);
  EXPECT_NE(listing.find("NEW.ARJ"), std::string::npos);
  EXPECT_NE(listing.find("No description available"), std::string::npos);
  EXPECT_EQ(listing.find("OLD.BAK"), std::string::npos);
  EXPECT_EQ(listing.find("DESCRIPT.ION"), std::string::npos);
}

}  // namespace
