// Descriptions end to end: the real program on a one-area board with archives
// made by the real archivers, pictures, descript.ion and unpackers that hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

class DescriptRun : public ::testing::Test {
 protected:
  void SetUp() override { board.add_area("Uploads", "NEW"); }
  void config(const std::string& maintenance) {
    board.config_sections("LOGLEVEL DEBUG\r\n",
                          "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nBACKUPAREAFILE NO\r\nADDNEWFILES YES\r\n"
                          "DESCRFILENAME file_id.diz,desc.sdi\r\n"
                          "UNPACKCOMMAND ZIP,unzip -C -o -qq %archive% %descrfiles% -d %temppath%\r\n"
                          "UNPACKCOMMAND ARJ,arj e -y %archive% %temppath% %descrfiles%\r\n"
                          "UNPACKCOMMAND LZH,lha xfiqw=%temppath% %archive% %descrfiles%\r\n" +
                              maintenance + "[ANNOUNCE]\r\nCREATEMESSAGE NO\r\n");
  }
  void pack(const std::string& command, const std::string& diz) {
    TempDir src;
    write_file(src / "FILE_ID.DIZ", diz);
    std::string cmd = "cd '" + src.path() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string area(const std::string& name) const { return board.area_dir(1) + "/" + name; }
  std::string listing() const { return board.listing(1); }
  std::string log() const { return board.log(); }
  bool temp_empty() const { return fs::is_empty(board.tmp()); }

  TestBoard board{TestBoard::QBBS};
};

// Whatever STRIPHIASCII says, an imported description brings no control byte
// into files.bbs or descript.ion: a DOS reader that stops at the first
// Ctrl-Z still sees every entry.
TEST_F(DescriptRun, ControlBytesOfImportedDescriptionsNeverReachTheListing) {
  config("UPDATE4DOSDESCR NEW\r\nUSEFILE_ID MISSING\r\nSTRIPHIASCII NO\r\nKEEPDIZ YES\r\n");
  std::string diz = "Tool \xC9";
  for (int c = 0; c < 0x20; ++c) diz += std::string(1, static_cast<char>(c)) + "x";
  diz += "\x7f end\r\nsecond line\r\n";
  pack("zip -q '" + area("ctl.zip") + "' FILE_ID.DIZ", diz);
  board.listing(1, "LAST.TXT The entry after the import\r\n");
  write_file(area("last.txt"), "text");

  EXPECT_EQ(board.run(), 1) << board.printed();
  for (const std::string& name : {std::string("FILES.BBS"), std::string("descript.ion")}) {
    const std::string text = read_file(board.area_dir(1) + "/" + name);
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const bool line_end = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') || (c == '\n' && i > 0 && text[i - 1] == '\r');
      EXPECT_TRUE(line_end || (c >= 0x20 && c != 0x7F)) << name << " byte " << int(c) << " at " << i;
    }
    EXPECT_NE(text.find("Tool \xC9"), std::string::npos) << name << ": " << text;
  }
  // Line feed and carriage return of the description file end its lines.
  const std::string l = listing();
  for (const char* part : {"Tool \xC9", "second line", " end", "LAST.TXT"})
    EXPECT_NE(l.find(part), std::string::npos) << part << "\n" << l;
}

TEST_F(DescriptRun, ArchivesPicturesAndDescriptIon) {
  config("UPDATE4DOSDESCR NEW\r\nUSE4DOSDESCR YES\r\nUSEFILE_ID MISSING\r\nADDGRAPHINFO YES\r\n");
  board.listing(1, "LISTED.TXT A file listed by the sysop\r\n");
  write_file(area("listed.txt"), "text");
  pack("zip -q '" + area("tool.zip") + "' FILE_ID.DIZ", "Zipped tool\r\nversion 2\r\n");
  pack("arj a -y '" + area("tool.arj") + "' FILE_ID.DIZ", "Arjed tool\r\n");
  write_file(area("tool.lzh"), pellox::test::lzh_archive({{"FILE_ID.DIZ", "Lharced tool\r\n"}}));
  write_file(area("broken.zip"), "PK\x03\x04 damaged");
  write_file(area("empty.zip"), pellox::test::zip_archive({{"README.TXT", "no description file"}}));
  std::string gif = std::string("GIF89a\x80\x02\xe0\x01\xf7\0\0", 13) + std::string(60, '\0');
  write_file(area("logo.gif"), gif);

  // The damaged archive is an error of every run that tries it.
  EXPECT_EQ(board.run(), 2) << board.printed();
  std::string l = listing();
  EXPECT_NE(l.find("TOOL.ZIP"), std::string::npos) << l;
  EXPECT_NE(l.find("Zipped tool version 2"), std::string::npos) << l;
  EXPECT_NE(l.find("Arjed tool"), std::string::npos) << l;
  EXPECT_NE(l.find("Lharced tool"), std::string::npos) << l;
  EXPECT_NE(l.find("GIF 89a, (640*480*256)"), std::string::npos) << l;
  for (const char* name : {"BROKEN.ZIP", "EMPTY.ZIP"}) {  // unpacker fails / no description file
    size_t at = l.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_NE(l.substr(at, l.find('\n', at) - at).find("No description available"), std::string::npos) << l;
  }
  EXPECT_NE(log().find("Description (\"file_id.diz\") added to \"tool.arj\": Arjed tool"), std::string::npos);
  EXPECT_TRUE(temp_empty());

  // descript.ion was created hidden and holds the listed and the imported descriptions.
  std::string ion = read_file(area("descript.ion"));
  EXPECT_NE(log().find("Created \"descript.ion\" for area no.1."), std::string::npos);
  EXPECT_NE(ion.find("listed.txt A file listed by the sysop\r\n"), std::string::npos) << ion;
  EXPECT_NE(ion.find("tool.zip Zipped tool version 2\r\n"), std::string::npos) << ion;
  EXPECT_NE(ion.find("logo.gif GIF 89a, (640*480*256)\r\n"), std::string::npos) << ion;
  EXPECT_EQ(ion.find("broken.zip"), std::string::npos) << ion;  // the missing text is never written
  char attr[8] = {};
  if (getxattr(area("descript.ion").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1) > 0) {
    EXPECT_STREQ(attr, "0x02");
  }

  // A later upload is added to both, and the lines stay in step.
  pack("zip -q '" + area("later.zip") + "' FILE_ID.DIZ", "Later upload\r\n");
  EXPECT_EQ(board.run(), 2) << board.printed();
  std::string ion2 = read_file(area("descript.ion"));
  EXPECT_EQ(ion2.substr(0, ion.size()), ion);  // earlier lines unchanged
  EXPECT_EQ(ion2.substr(ion.size()), "later.zip Later upload\r\n");
  EXPECT_NE(listing().find("Later upload"), std::string::npos);

  // /d0 turns the descript.ion update off for one run.
  pack("zip -q '" + area("quiet.zip") + "' FILE_ID.DIZ", "Quiet upload\r\n");
  EXPECT_EQ(board.run_args({"/d0"}), 2) << board.printed();
  EXPECT_EQ(read_file(area("descript.ion")), ion2);
  EXPECT_NE(listing().find("Quiet upload"), std::string::npos);
}

TEST_F(DescriptRun, UnpackersThatHangAreStoppedAndTheRunGoesOn) {
  config("USEFILE_ID MISSING\r\nUNPACKTIMEOUT 1\r\n");
  // Stand-ins for the configured commands: one never ends (and leaves a child
  // behind), one asks a question and gets end of input at once.
  write_file(board.path("hang.sh"), "#!/bin/sh\nsleep 300 &\nsleep 300\n");
  write_file(board.path("ask.sh"), "#!/bin/sh\necho 'Overwrite (y/n)?'\nread answer || exit 3\nexit 0\n");
  chmod(board.path("hang.sh").c_str(), 0755);
  chmod(board.path("ask.sh").c_str(), 0755);
  std::string cfg = read_file(board.home() + "/pellox.cfg");
  cfg.replace(cfg.find("unzip -C"), cfg.find("\r\n", cfg.find("unzip -C")) - cfg.find("unzip -C"),
              board.path("hang.sh"));
  cfg.replace(cfg.find("arj e -y"), cfg.find("\r\n", cfg.find("arj e -y")) - cfg.find("arj e -y"),
              board.path("ask.sh") + " %archive%");
  write_file(board.home() + "/pellox.cfg", cfg);
  board.listing(1, "");
  pack("zip -q '" + area("hang.zip") + "' FILE_ID.DIZ", "Never read\r\n");
  pack("arj a -y '" + area("ask.arj") + "' FILE_ID.DIZ", "Never read\r\n");
  write_file(area("next.lzh"), pellox::test::lzh_archive({{"FILE_ID.DIZ", "Still imported\r\n"}}));

  auto start = std::chrono::steady_clock::now();
  // The stopped unpacker is an error of the run; the question never reaches the screen.
  EXPECT_EQ(board.run(), 2) << board.printed();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(log().find("did not end within 1 seconds and was stopped"), std::string::npos) << log();
  EXPECT_NE(log().find("No description imported from \"hang.zip\": the unpacker \"" + board.path("hang.sh") +
                       "\" did not end within 1 seconds. (Area no.1)"),
            std::string::npos) << log();
  EXPECT_EQ(board.printed().find("Overwrite (y/n)?"), std::string::npos) << board.printed();
  EXPECT_NE(log().find("ask.sh: Overwrite (y/n)?"), std::string::npos) << log();
  std::string l = listing();
  EXPECT_NE(l.find("Still imported"), std::string::npos) << l;
  EXPECT_EQ(l.find("Never read"), std::string::npos) << l;
  EXPECT_TRUE(temp_empty());
}

// A damaged archive is named once, with the unpacker's exit code and its
// first words, and makes the run end with errorlevel 2; an archive that
// merely holds no description file is no error at all.
TEST_F(DescriptRun, DamagedArchivesAreReportedOnceAsErrors) {
  config("USEFILE_ID MISSING\r\n");
  board.listing(1, "");
  TempDir src;
  write_file(src / "readme.txt", "no description here\r\n");
  std::string cmd = "cd '" + src.path() + "' && zip -q '" + area("plain.zip") + "' readme.txt && arj a -y '" +
                    area("plain.arj") + "' readme.txt >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(board.run(), 1) << board.printed();
  EXPECT_EQ(log().find("No description imported"), std::string::npos) << log();

  std::string junk(300, '\x5a');
  write_file(area("bad.zip"), "PK\x03\x04" + junk);
  write_file(area("bad.arj"), junk);
  EXPECT_EQ(board.run(), 2) << board.printed();
  const std::string l = log();
  for (const char* name : {"bad.zip", "bad.arj"}) {
    const std::string line = std::string("No description imported from \"") + name + "\": the unpacker ";
    size_t at = l.find(line);
    ASSERT_NE(at, std::string::npos) << l;
    EXPECT_EQ(l.find(line, at + 1), std::string::npos) << "reported twice: " << name;
  }
  EXPECT_NE(l.find("the unpacker \"unzip\" ended with exit code 9. (Area no.1)"), std::string::npos) << l;
  EXPECT_NE(l.find("unzip: "), std::string::npos) << l;  // its complaint, in the log
  EXPECT_NE(l.find("Error! 2 error message(s)"), std::string::npos) << l;
  EXPECT_EQ(board.printed().find("End-of-central-directory"), std::string::npos) << board.printed();
  EXPECT_TRUE(temp_empty());
}

}  // namespace
