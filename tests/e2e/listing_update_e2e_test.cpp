// The listing rewrite seen from outside: the real program on a small
// RemoteAccess board in a temporary directory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::write_file;

namespace {

// RemoteAccess area list record: counted name (32), counted path (82), level, rest zero.
std::string ra_record(const std::string& name, const std::string& path) {
  std::string rec(126, '\0');
  rec[0] = static_cast<char>(name.size());
  rec.replace(1, name.size(), name);
  rec[32] = static_cast<char>(path.size());
  rec.replace(33, path.size(), path);
  rec[114] = 10;
  return rec;
}

class ListingBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "temp");
    fs::create_directories(dir / "lists");
    for (const char* t : {"msghead.txt", "msgarea.txt", "msgfoot.txt"}) write_file(dir / ("work/" + std::string(t)), "");
    write_file(dir / "ra/files.ra", ra_record("Utilities", area()));
    write_file(dir / "work/filearea.txt",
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

  std::string area() const { return dir / "files/util/"; }
  std::string listing() const { return area() + "files.bbs"; }

  void config(const std::string& maintenance) {
    write_file(dir / "work/pellox.cfg",
               "[SYSTEM]\r\nBBSTYPE RA\r\nAREALISTTYPE RA\r\nAREALISTPATH " + dir.path() +
                   "/ra/\r\nLOGFILE pellox.log\r\nTEXTWINDOW NO\r\n"
                   "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\nAREAHEADER filearea.txt\r\n" +
                   maintenance + "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n");
  }

  // Runs the program in the board's directory with a clean environment.
  int run(const std::string& args = "") {
    std::string cmd = "cd '" + dir.path() + "' && env -i PATH=\"$PATH\" TZ=UTC PELLOX='" + dir.path() +
                      "/work/' TMP='" + dir.path() + "/temp/' '" PELLOX_BIN_DIR "/pellox' " + args +
                      " >'" + dir.path() + "/out.txt' 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() const { return read_file(dir / "out.txt") + read_file(dir / "work/pellox.log"); }

  TempDir dir;
};

const char* kOldListing =
    "TOOL.ZIP     A small tool that does a great many useful things for the sysop and\r\n"
    "             + for the users of the board alike\r\n";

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
  EXPECT_EQ(read_file(area() + "filesbbs.bak"), kOldListing);

  // Untouched since that run and nothing added: the listing stays as it is.
  fs::remove(area() + "filesbbs.bak");
  std::string before = read_file(listing());
  auto mtime = fs::last_write_time(listing());
  EXPECT_EQ(run(), 1) << output();
  EXPECT_EQ(read_file(listing()), before);
  EXPECT_EQ(fs::last_write_time(listing()), mtime);
  EXPECT_FALSE(fs::exists(area() + "filesbbs.bak"));
}

TEST_F(ListingBoard, UpdatingOffByCommandLine) {
  config("");
  write_file(area() + "new.zip", "PK");
  EXPECT_EQ(run("/a0"), 1) << output();
  EXPECT_EQ(read_file(listing()), kOldListing);
  EXPECT_FALSE(fs::exists(area() + "filesbbs.bak"));
}

std::string record(const std::string& name, const std::string& text) {
  std::string r(102, '\0');
  r.replace(0, name.size(), name);
  r.replace(22, text.size(), text);
  return r;
}

TEST_F(ListingBoard, ExtraWmeListingHoldsOneRecordPerLine) {
  config("EXTRAAREAFILETYPE WME\r\nEXTRALISTPATH " + dir.path() + "/lists\r\n");
  write_file(listing(), "-- Tools of the trade --\r\n" + std::string(kOldListing));
  EXPECT_EQ(run(), 1) << output();
  std::string bytes = read_file(dir / "lists/filearea.1");
  EXPECT_EQ(bytes, record("TOOL.ZIP", "A small tool that does a great many useful") +
                       record("", "things for the sysop and for the users of") +
                       record("", "the board alike"))
      << output();
  EXPECT_FALSE(fs::exists(dir / "lists/filesbbs.bak"));
}

TEST_F(ListingBoard, ExtraListingOfTheOwnFormatIsNotWritten) {
  config("UPDATEAREAFILE NO\r\n");
  EXPECT_EQ(run("/oRA"), 1) << output();
  EXPECT_EQ(read_file(listing()), kOldListing);
}

}  // namespace
