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

#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TempDir;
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
    const std::string d = dir.path();
    const std::string area = d + "/files/util";
    write_file(dir / "tools/repack.sh",
               "#!/bin/sh\n"
               "# repack.sh ARCHIVE: converts a ZIP archive into an ARJ archive beside it.\n"
               "set -e\n"
               "a=\"$1\"; d=$(dirname \"$a\"); b=$(basename \"$a\"); n=${b%%.*}\n"
               "case \"$b\" in hang*) sleep 60 ;; esac\n"
               "mkdir \"$d/unpacked\"\n"
               "cd \"$d/unpacked\"\n"
               "unzip -qq \"$a\"\n"
               "arj a -y \"../$n.arj\" * >/dev/null\n"
               "rm \"$a\"\n");
    fs::permissions(dir / "tools/repack.sh", fs::perms::owner_all);
    write_file(dir / "work/pellox.cfg",
               "[SYSTEM]\r\n"
               "BBSTYPE QBBS\r\nAREALISTTYPE QBBS\r\n"
               "AREALISTPATH " + d + "/\r\n"
               "LOGFILE pellox.log\r\nLOGLEVEL FULL\r\nTEXTWINDOW NO\r\n"
               "NOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA " + d + "/notify.txt\r\n"
               "[MAINTENANCE]\r\n"
               "UPDATEAREAFILE YES\r\nBACKUPAREAFILE NO\r\nUPDATE4DOSDESCR NEW\r\nUNPACKTIMEOUT 2\r\n"
               "TRASHPATH " + d + "/trash/\r\n"
               "[REPACK]\r\nREPACKCOMMAND " + d + "/tools/repack.sh %s\r\nREPACKEXTENSION ARJ\r\n"
               "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n");
    for (const char* t : {"msghead.txt", "msgarea.txt", "msgfoot.txt"}) write_file(dir / ("work/" + std::string(t)), "");
    write_file(dir / "work/pellox.old", "");  // not the first run: new files are repacked
    fs::create_directories(dir / "temp");
    fs::create_directories(dir / "trash");
    write_file(dir / "flsearch.ctl", area + " 10 Utilities\r\n");
    write_file(area + "/files.bbs",
               "NEWTOOL.ZIP A new tool\r\n"
               "CLASH.ZIP Its ARJ name is taken\r\n"
               "CLASH.ARJ The other archive\r\n"
               "HANGME.ZIP Its conversion hangs\r\n"
               "README.TXT Plain text\r\n");
    write_file(area + "/descript.ion", "newtool.zip A new tool\r\nreadme.txt Plain text\r\n");
    write_file(dir / "src/readme.doc", std::string(4000, 'r') + "\n" + std::string(4000, 'e') + "\n");
    for (const char* name : {"newtool.zip", "clash.zip", "hangme.zip"})
      EXPECT_EQ(shell("cd '" + d + "/src' && zip -q -0 '" + area + "/" + name + "' readme.doc"), 0);
    write_file(area + "/clash.arj", "not really an arj");
    write_file(area + "/readme.txt", "Just text\r\n");
    zip_size = fs::file_size(area + "/newtool.zip");
  }

  int run() {
    std::string cmd = "cd '" + dir.path() + "/work' && env -i PATH=\"$PATH\" TZ=UTC PELLOX='" + dir.path() +
                      "/work/' TMP='" + dir.path() + "/temp/' " PELLOX_BIN_DIR "/pellox > ../out.txt 2>&1";
    return shell(cmd);
  }
  std::string area(const std::string& name) const { return dir / ("files/util/" + name); }

  TempDir dir;
  uintmax_t zip_size = 0;
};

TEST_F(RepackRun, ZipBecomesArjEverywhere) {
  ASSERT_EQ(run(), 1) << read_file(dir / "out.txt");
  const std::string log = read_file(dir / "work/pellox.log");

  // The archive was converted: a real ARJ archive holding the file.
  ASSERT_FALSE(fs::exists(area("newtool.zip"))) << log;
  ASSERT_TRUE(fs::exists(area("newtool.arj"))) << log;
  EXPECT_EQ(shell("arj t '" + area("newtool.arj") + "' >/dev/null"), 0);
  const uintmax_t arj_size = fs::file_size(area("newtool.arj"));
  EXPECT_NE(log.find("Repacking \"newtool.zip\" to ARJ..."), std::string::npos) << log;
  EXPECT_NE(log.find("Repack success! New filename: \"newtool.arj\"."), std::string::npos);

  const std::string listing = read_file(area("files.bbs"));
  EXPECT_NE(listing.find("NEWTOOL.ARJ"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("NEWTOOL.ZIP"), std::string::npos) << listing;
  const std::string descript = lower(read_file(area("descript.ion")));
  EXPECT_NE(descript.find("newtool.arj a new tool"), std::string::npos) << descript;
  EXPECT_EQ(descript.find("newtool.zip"), std::string::npos) << descript;
  const std::string old = read_file(dir / "work/pellox.old");
  EXPECT_NE(old.find("NEWTOOL  ARJ"), std::string::npos) << old;
  EXPECT_EQ(old.find("NEWTOOL  ZIP"), std::string::npos) << old;

  // The existing CLASH.ARJ was not overwritten; CLASH.ZIP stays.
  EXPECT_EQ(read_file(area("clash.arj")), "not really an arj");
  EXPECT_TRUE(fs::exists(area("clash.zip")));
  EXPECT_NE(log.find("Repacking \"clash.zip\" skipped: \"clash.arj\" exists already. (Area no.1)"), std::string::npos);

  // The hanging conversion was stopped; the archive stays and is not trashed.
  EXPECT_TRUE(fs::exists(area("hangme.zip")));
  EXPECT_TRUE(fs::is_empty(dir / "trash"));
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

  const std::string notify = read_file(dir / "notify.txt");
  EXPECT_NE(notify.find("Repacked \""), std::string::npos) << notify;

  // Every file has been through the repack step: the next run repacks nothing.
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(read_file(dir / "work/pellox.log").find("Repacking \"clash.zip\"", log.size()), std::string::npos);
}

}  // namespace
