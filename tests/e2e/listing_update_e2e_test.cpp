// The listing rewrite seen from outside: the real program on a small
// RemoteAccess board in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

// Fixture for the default board with one area, a header template in filearea.txt, and a listing
// whose description goes on in a "+" continuation line at column 13.
class ListingBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    board.add_area("Utilities", "UTIL");
    fs::create_directories(board.path("lists"));
    // Only lines between HEADSTART and HEADEND are used; ~# and ~B come out as "Area   1:" and
    // "Utilities" in the expected listing.
    write_file(board.home() + "/filearea.txt",
               "Lines before the start are not written\r\n"
               "HEADSTART\r\n"
               "Area ~#: ~B\r\n"
               "\r\n"
               "~!\r\n"
               "HEADEND\r\n");
    write_file(listing(),
               "TOOL.ZIP     A small tool that does a great many useful things for the sysop and\r\n"
               "             + for the users of the board alike\r\n");
    write_file(area() + "tool.zip", "PK");
  }

  std::string area() const { return board.area_dir(1) + "/"; }
  // The listing named in lower case, and so its backup.
  std::string listing() const { return area() + "files.bbs"; }

  // The maintenance text goes after the fixed options and before [ANNOUNCE]; the first section is
  // empty.
  void config(const std::string& maintenance) {
    board.config_sections("", "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\nAREAHEADER filearea.txt\r\n" +
                                  maintenance + "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n");
  }

  // The args are passed to the program as command-line switches.
  int run(const std::vector<std::string>& args = {}) { return board.run_args(args); }
  std::string output() const { return board.output(); }

  TestBoard board;
};

// These are the bytes SetUp writes, used to show that a listing was left untouched.
const char* kOldListing =
    "TOOL.ZIP     A small tool that does a great many useful things for the sysop and\r\n"
    "             + for the users of the board alike\r\n";

// The rewrite joins the continuation line into the description and wraps it again at the listing
// width; NEW.ZIP gets the default text.
TEST_F(ListingBoard, AddedFileRewritesTheListingWithHeaderWrapAndBackup) {
  config("");
  write_file(area() + "new.zip", "PK");
  EXPECT_EQ(run(), 1) << output();
  EXPECT_EQ(read_file(listing()),
            " \bArea   1:                                Utilities\r\n"
            " \b\r\n"
            "TOOL.ZIP     A small tool that does a great many useful\r\n"
            "                               things for the sysop and for the users of the\r\n"
            "                               board alike\r\n"
            "NEW.ZIP      No description available\r\n")
      << output();
  // The backup holds the listing as it was before the rewrite.
  EXPECT_EQ(read_file(area() + "filesbbs.bak"), kOldListing);

  // Untouched since that run and nothing added: the listing stays as it is.
  fs::remove(area() + "filesbbs.bak");
  // The content and the modification time are both kept, so that a rewrite of the same bytes would
  // still be seen.
  std::string before = read_file(listing());
  auto mtime = fs::last_write_time(listing());
  EXPECT_EQ(run(), 1) << output();
  EXPECT_EQ(read_file(listing()), before);
  EXPECT_EQ(fs::last_write_time(listing()), mtime);
  // No new backup appears, which shows that the second run did not rewrite the listing.
  EXPECT_FALSE(fs::exists(area() + "filesbbs.bak"));
}

TEST_F(ListingBoard, UpdatingOffByCommandLine) {
  config("");
  write_file(area() + "new.zip", "PK");
  // /a0 overrides UPDATEAREAFILE YES: NEW.ZIP is not added and no backup is made.
  EXPECT_EQ(run({"/a0"}), 1) << output();
  EXPECT_EQ(read_file(listing()), kOldListing);
  EXPECT_FALSE(fs::exists(area() + "filesbbs.bak"));
}

// Builds one 102-byte zero-filled WME record, with the name at offset 0 and the text at offset 22.
std::string record(const std::string& name, const std::string& text) {
  std::string r(102, '\0');
  r.replace(0, name.size(), name);
  r.replace(22, text.size(), text);
  return r;
}

TEST_F(ListingBoard, ExtraWmeListingHoldsOneRecordPerLine) {
  // The WME copy goes to lists/filearea.1, and the section header line before TOOL.ZIP does not
  // become a record.
  config("EXTRAAREAFILETYPE WME\r\nEXTRALISTPATH " + board.path("lists") + "\r\n");
  write_file(listing(), "-- Tools of the trade --\r\n" + std::string(kOldListing));
  EXPECT_EQ(run(), 1) << output();
  std::string bytes = read_file(board.path("lists/filearea.1"));
  // Each wrapped description line is a record of its own, with an empty name after the first.
  EXPECT_EQ(bytes, record("TOOL.ZIP", "A small tool that does a great many useful") +
                       record("", "things for the sysop and for the users of") +
                       record("", "the board alike"))
      << output();
  EXPECT_FALSE(fs::exists(board.path("lists/filesbbs.bak")));
}

TEST_F(ListingBoard, ExtraListingOfTheOwnFormatIsNotWritten) {
  config("UPDATEAREAFILE NO\r\n");
  // With UPDATEAREAFILE NO and /oRA, files.bbs keeps its old bytes.
  EXPECT_EQ(run({"/oRA"}), 1) << output();
  EXPECT_EQ(read_file(listing()), kOldListing);
}

}  // namespace
