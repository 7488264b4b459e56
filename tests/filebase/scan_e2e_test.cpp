// A maintenance run of the real program on a one-area board: the listing is
// read, the missing file kept, a new file added, and the log, the notify
// message and the totals show it.
#include <gtest/gtest.h>

#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

using pellox::test::read_file;
using pellox::test::TestBoard;

namespace {

class ScanRun : public ::testing::Test {
 protected:
  void SetUp() override {
    board.add_area("Utilities", "UTIL");
    board.config_sections("LOGLEVEL DEBUG\r\nNOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA " + board.path("notify.txt") + "\r\n",
                          "[MAINTENANCE]\r\n"
                          "UPDATEAREAFILE YES\r\nBACKUPAREAFILE NO\r\nADDNEWFILES YES\r\nIGNOREFILE *.tmp, *.bak\r\n"
                          "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n");
    board.listing(1,
                  "=== Utility programs ===\r\n"
                  "PRESENT.ZIP A present tool\r\n"
                  "MISSING.ZIP A missing tool\r\n"
                  "   (uploaded by the sysop)\r\n");
    board.file(1, "present.zip", std::string(3000, 'p'));
    board.file(1, "new.arj", std::string(2000, 'n'));
    board.file(1, "old.bak", "backup");
    board.file(1, "descript.ion", "new.arj Described elsewhere\r\n");
  }

  TestBoard board{TestBoard::QBBS};
};

TEST_F(ScanRun, ListedMissingAndAddedFiles) {
  EXPECT_EQ(board.run(), 1) << board.printed();
  std::string log = board.log();

  EXPECT_NE(log.find("File added: \"new.arj\". (Area: \"Utilities\")"), std::string::npos) << log;
  EXPECT_EQ(log.find("old.bak"), std::string::npos);
  EXPECT_EQ(log.find("File added: \"descript.ion\""), std::string::npos);
  // Area figures (log only) and the totals block.
  EXPECT_NE(log.find("File count:     2  Rated:     3"), std::string::npos) << log;
  EXPECT_NE(log.find("Files added:     1"), std::string::npos);
  EXPECT_NE(log.find("File count   : 2"), std::string::npos);
  EXPECT_NE(log.find("Rated        : 3"), std::string::npos);
  EXPECT_NE(log.find("Files added  : 1"), std::string::npos);

  std::string notify = read_file(board.path("notify.txt"));
  EXPECT_NE(notify.find("File added: \"new.arj\". (Area: \"Utilities\")"), std::string::npos) << notify;

  // The rewritten listing keeps the comments and the missing file and lists the new one.
  std::string listing = board.listing(1);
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
