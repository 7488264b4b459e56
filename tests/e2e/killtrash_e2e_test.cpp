// Kill and trash in a maintenance run of the real program: a one-area board
// with old files, a protected one, a missing one and too many pictures.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

// Fixture for a one-area QBBS board whose maintenance kills files older than 30 days, drops listed
// entries with no file (REMOVEMISSING), trashes into trash(), writes notices to notify.txt and
// turns announcing off.
class KillTrashRun : public ::testing::Test {
 protected:
  void SetUp() override {
    board.add_area("Utilities", "UTIL");
    board.config_sections("LOGLEVEL FULL\r\nNOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA " + board.path("notify.txt") + "\r\n",
                          "[MAINTENANCE]\r\n"
                          "UPDATEAREAFILE YES\r\nBACKUPAREAFILE NO\r\n"
                          "KILLFILE DAYS 30, REMOVEMISSING\r\n"
                          "TRASHPATH " + trash() + "\r\n"
                          "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\nUPDATELIST NO\r\n");
    // KEEP.ZIP is 400 days old, so only its entry here spares it from the 30-day rule; the test
    // looks for the SKIPPED KILLING log line.
    write_file(board.home() + "/nokill.lst", "; never removed\r\nKEEP.ZIP\r\n");
    // Of the two GIFs, LOGO1 is 5 days old and LOGO2 is 2 days old, so with MAXCOUNT 1 LOGO2 stays
    // and LOGO1 goes to the trash.
    write_file(board.home() + "/trashall.lst", "*.GIF, MAXCOUNT 1\r\n");
    fs::create_directories(trash());
    // GONE.ZIP is listed but no file is made for it, which is the missing case that REMOVEMISSING
    // removes.
    board.listing(1,
                  "=== Utility programs ===\r\n"
                  "OLD.ZIP An old tool\r\n"
                  "KEEP.ZIP An old tool to keep\r\n"
                  "FRESH.ZIP A fresh tool\r\n"
                  "GONE.ZIP A lost tool\r\n"
                  "LOGO1.GIF The old logo\r\n"
                  "LOGO2.GIF The new logo\r\n");
    // Ages against the 30-day limit: old.zip at 40 days is killed and fresh.zip at 1 day stays.
    const time_t now = time(nullptr);
    file("old.zip", now - 40 * 86400);
    file("keep.zip", now - 400 * 86400);
    file("fresh.zip", now - 86400);
    file("logo1.gif", now - 5 * 86400);
    file("logo2.gif", now - 2 * 86400);
  }

  // The content "content of <name>" is what the test later reads back from the trash copy.
  void file(const std::string& name, time_t when) { board.file(1, name, "content of " + name, when); }
  std::string area(const std::string& name) const { return board.area_dir(1) + "/" + name; }
  // The trailing slash lets trash() + "logo1.gif" form a path, and the same string is written as
  // TRASHPATH.
  std::string trash() const { return board.path("trash/"); }

  TestBoard board{TestBoard::QBBS};
};

TEST_F(KillTrashRun, RulesListsAndTheTrashReport) {
  // board.printed() is shown when the exit code is not the expected 1.
  ASSERT_EQ(board.run(), 1) << board.printed();
  const std::string log = board.log();

  EXPECT_FALSE(fs::exists(area("old.zip")));
  EXPECT_NE(log.find("Removed \"old.zip\". (Area: \"Utilities\")"), std::string::npos) << log;
  EXPECT_NE(log.find("Reason: File older than 30 days."), std::string::npos);
  EXPECT_TRUE(fs::exists(area("keep.zip")));
  EXPECT_NE(log.find("SKIPPED KILLING \"keep.zip\": Found in NOKILL.LST."), std::string::npos);
  EXPECT_NE(log.find("Removed \"gone.zip\". (Area: \"Utilities\")"), std::string::npos);
  EXPECT_NE(log.find("Reason: File missing in base."), std::string::npos);

  // The older logo went to the trash with a report entry.
  EXPECT_FALSE(fs::exists(area("logo1.gif")));
  EXPECT_EQ(read_file(trash() + "logo1.gif"), "content of logo1.gif");
  const std::string report = read_file(trash() + "files.bbs");
  // The report entry for logo1.gif gives the area, the MAXCOUNT reason and the listing line with
  // its description padded to column 15.
  EXPECT_NE(report.find(" from Area: \"Utilities\"\r\n- Reason: Found more than maxcount=1 files.\r\n-\r\n"
                        "logo1.gif     The old logo\r\n-\r\n"),
            std::string::npos)
      << report;

  // The section header line must survive the rewrite along with the three kept entries.
  const std::string listing = board.listing(1);
  for (const char* kept : {"=== Utility programs ===", "KEEP.ZIP", "FRESH.ZIP", "LOGO2.GIF"})
    EXPECT_NE(listing.find(kept), std::string::npos) << kept << "\n" << listing;
  for (const char* gone : {"OLD.ZIP", "GONE.ZIP", "LOGO1.GIF"})
    EXPECT_EQ(listing.find(gone), std::string::npos) << gone << "\n" << listing;

  const std::string notify = read_file(board.path("notify.txt"));
  EXPECT_NE(notify.find("Trashed \"logo1.gif\". (Area: \"Utilities\")"), std::string::npos) << notify;
  EXPECT_NE(notify.find("Removed \"old.zip\". (Area: \"Utilities\")"), std::string::npos);

  // A second run finds nothing more to do and keeps the trash as it is.
  ASSERT_EQ(board.run(), 1);
  EXPECT_EQ(read_file(trash() + "files.bbs"), report);
  EXPECT_TRUE(fs::exists(area("logo2.gif")));
}

// MAXCOUNT over far more files than a fixed table held: 5000 pictures, the
// newest stays, every other one is removed from the disk and the listing.
TEST(KillTrashLargeArea, MaxcountOneOverFiveThousandFilesKeepsTheNewest) {
  // The same MAXCOUNT rule, but in killall.lst, so surplus pictures are removed rather than
  // trashed.
  TestBoard board{TestBoard::QBBS};
  board.add_area("Pictures", "PICS");
  board.config_sections("LOGLEVEL NORMAL\r\n",
                        "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nBACKUPAREAFILE NO\r\n"
                        "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\nUPDATELIST NO\r\n");
  write_file(board.home() + "/killall.lst", "*.GIF, MAXCOUNT 1\r\n");
  const time_t now = time(nullptr);
  std::string listing;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = pellox::strfmt("P%05d.GIF", i);
    listing += name + " Picture " + std::to_string(i) + "\r\n";
    // Modification times are one minute apart: P00000 is 5000 minutes old and P04999 is 60 seconds
    // old.
    board.file(1, name, "gif", now - (5000 - i) * 60);  // P04999 is the newest
  }
  board.listing(1, listing + "README.TXT Not a picture\r\n");
  board.file(1, "README.TXT", "text");

  ASSERT_EQ(board.run(), 1) << board.printed();
  // README.TXT does not match *.GIF and stays, and the rewrite pads names to a 13-column field.
  EXPECT_EQ(board.listing(1), "P04999.GIF   Picture 4999\r\nREADME.TXT   Not a picture\r\n");
  // What is left is P04999.GIF, README.TXT and the listing file.
  EXPECT_EQ(std::distance(fs::directory_iterator(board.area_dir(1)), {}), 3);  // the two and the listing
}

}  // namespace
