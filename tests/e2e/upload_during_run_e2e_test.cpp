// An upload processor (another program that appends to a listing under its
// lock and drops the file) at work while a run of the real program works:
// nothing it adds is lost, listed twice or announced twice. The run is held
// at chosen calls through its seamed build (pellox_seamed).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/test_board.h"
#include "msgbase/hudson_reader.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"
#include "platform/file.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace pellox;
using test::read_file;
using test::TestBoard;
using test::write_file;

namespace {

const char* const kSeamed = PELLOX_BIN_DIR "/pellox_seamed";
const char* const kPlain = PELLOX_BIN_DIR "/pellox";

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Debian's crashmail reads a copy of the netmail directory and packs every
// message for 2:240/100; "" when it does, else what went wrong.
std::string crashmail_packs(const std::string& netmail, size_t messages) {
  if (std::system("command -v crashmail >/dev/null 2>&1") != 0) return "";  // checked where it is installed
  test::TempDir mail;
  for (const char* d : {"net", "out", "inb", "tmp", "pkt"}) fs::create_directories(mail / d);
  for (const auto& e : fs::directory_iterator(netmail))
    if (e.path().extension() == ".msg") fs::copy_file(e.path(), mail / ("net/" + e.path().filename().string()));
  write_file(mail / "crashmail.prefs",
             "SYSOP \"Test Sysop\"\nLOGFILE \"" + (mail / "crashmail.log") + "\"\nLOGLEVEL 6\n"
             "DUPEFILE \"" + (mail / "dupes") + "\" 200\nDEFAULTZONE 2\n"
             "INBOUND \"" + (mail / "inb") + "\"\nOUTBOUND \"" + (mail / "out") + "\"\n"
             "TEMPDIR \"" + (mail / "tmp") + "\"\nCREATEPKTDIR \"" + (mail / "tmp") + "\"\n"
             "PACKETDIR \"" + (mail / "pkt") + "\"\n"
             "AKA 2:999/999.0\nDOMAIN \"FidoNet\"\nNODE 2:240/100.0 \"\" \"\" PACKNETMAIL\n"
             "ROUTE \"*:*/*.*\" \"2:240/100.0\" 2:999/999.0\n"
             "NETMAIL \"NETMAIL\" 2:999/999.0 MSG \"" + (mail / "net") + "\"\n");
  const int code = test::run_binary("crashmail", {"SETTINGS", mail / "crashmail.prefs", "SCAN"}, {}, mail.path(),
                                    mail / "crashmail.out");
  const std::string log = read_file(mail / "crashmail.log");
  if (code != 0) return "crashmail ended with " + std::to_string(code) + ": " + read_file(mail / "crashmail.out");
  if (count_of(log, "Exporting message #") != messages) return "crashmail exported otherwise:\n" + log;
  return "";
}

// n from 1 to total, at most points of them, evenly spaced with the first and the last.
std::vector<unsigned> sample(unsigned total, unsigned points) {
  std::vector<unsigned> out;
  if (total <= points) {
    for (unsigned n = 1; n <= total; ++n) out.push_back(n);
    return out;
  }
  for (unsigned i = 0; i < points; ++i) out.push_back(1 + i * (total - 1) / (points - 1));
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A board of one area with a new upload whose announcements go to netmail,
// to a Hudson base and to a Squish base (the kinds in types).
void posting_board(TestBoard& board, const std::string& types) {
  const int util = board.add_area("Utilities", "UTIL");
  board.listing(util, "TOOL.ZIP     A tool\r\n");
  board.file(util, "TOOL.ZIP", "PK");
  board.file(util, "NEW.ZIP", "PK new");  // on disk, not yet listed: the run adds it
  write_file(board.home() + "/pellox.old", "");
  for (const char* d : {"MAIL/NETMAIL", "MAIL/HUDSON", "MAIL/SQUISH"}) fs::create_directories(board.c() + "/" + d);
  board.config_sections("SYSOPNAME Test Sysop\r\nBBSNAME The Test Board\r\nBBSADDRESS 2:999/999\r\nLOGLEVEL FULL\r\n",
                        "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\n"
                        "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\nANNOUNCEMISSING YES\r\n"
                        "MSGTYPE " + types + "\r\nECHOPATH C:\\MAIL\\HUDSON\\\r\nMSGHEADER msghead.txt\r\n"
                        "AREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\n"
                        "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH C:\\MAIL\\NETMAIL\\\r\n"
                        "[SQUISH]\r\nSQUISHPATH C:\\MAIL\\SQUISH\\ANNOUNCE\r\nORIGIN The Test Board\r\n"
                        "[ECHOMAIL]\r\nBOARD 10\r\nORIGIN The Test Board\r\n");
}

// How often name is announced in the board's netmail, Hudson and Squish bases,
// each read by the project's strict readers ("" problems when they read).
struct Announced {
  size_t netmail = 0, hudson = 0, squish = 0;
  std::string problems;
};
Announced announced(const TestBoard& board, const std::string& name) {
  Announced a;
  const std::string c = board.c() + "/";
  size_t messages = 0;
  for (const auto& e : fs::directory_iterator(c + "MAIL/NETMAIL")) {
    if (e.path().extension() != ".msg") continue;
    msgapi::StoredMessage m;
    if (!msgapi::parse_stored_message(read_file(e.path().string()), m)) a.problems += e.path().string() + " unreadable\n";
    a.netmail += count_of(m.text, name);
    ++messages;
  }
  a.problems += crashmail_packs(c + "MAIL/NETMAIL", messages);
  if (fs::exists(c + "MAIL/HUDSON/msginfo.bbs")) {
    const test::HudsonBase h = test::read_hudson(c + "MAIL/HUDSON");
    for (const std::string& p : h.problems) a.problems += "Hudson: " + p + "\n";
    for (const test::HudsonMessage& m : h.messages) a.hudson += count_of(m.text, name);
  }
  if (fs::exists(c + "MAIL/SQUISH/announce.sqd")) {
    const msgapi::SquishBase sq =
        msgapi::read_squish_base(read_file(c + "MAIL/SQUISH/announce.sqd"), read_file(c + "MAIL/SQUISH/announce.sqi"));
    if (!sq.error.empty()) a.problems += "Squish: " + sq.error + "\n";
    for (const msgapi::SquishMessage& m : sq.messages) a.squish += count_of(m.text, name);
  }
  return a;
}

}  // namespace

// An upload processor appends to the listing under its lock and drops the
// file while a run works: the run is held (the seam's stop) at calls spread
// over all it makes, the upload happens, the run goes on. Over that run and
// the next, the upload is listed once and announced once per kind, and the
// files the run found are announced once too, never before they are listed.
TEST(UploadProcessor, FilesAddedDuringTheRunAreListedAndAnnouncedOnce) {
  std::map<std::string, unsigned> calls;
  {
    TestBoard counted;
    posting_board(counted, "FIDO,SQUISH");
    counted.program(kSeamed);
    const std::string log = counted.path("calls.log");
    ASSERT_EQ(counted.run({{"PELLOX_TEST_CALL_LOG", log}}), 0) << counted.output();
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind;
      unsigned n = 0;
      words >> kind >> n;
      calls[kind] = std::max(calls[kind], n);
    }
  }
  std::vector<std::string> points;
  for (const char* kind : {"create", "rename", "write"})
    for (unsigned n : sample(calls[kind], 8)) points.push_back(std::string("stop:") + kind + ":" + std::to_string(n));
  std::cout << "upload processor: " << points.size() << " moments of the run\n";
  for (const std::string& point : points) {
    SCOPED_TRACE("upload at " + point);
    TestBoard board;
    posting_board(board, "FIDO,SQUISH");
    board.program(kSeamed);
    const std::string listing = board.listing_path(1);
    const pid_t run = board.start({{"PELLOX_TEST_FAULTS", point}});
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    // The upload processor: another process, waiting for the listing's lock.
    const pid_t upload = fork();
    if (upload == 0) {
      for (int tries = 0; tries < 6000; ++tries) {
        platform::File f;
        if (f.open(listing, platform::Access::Append, platform::Share::Exclusive, false)) {
          write_file(board.area_dir(1) + "/UPLOAD.ZIP", "PK uploaded");
          const bool ok = f.write("UPLOAD.ZIP   Uploaded during the run\r\n") && f.close();
          _exit(ok ? 0 : 1);
        }
        usleep(5000);
      }
      _exit(2);
    }
    // Where the run holds the listing's lock, the upload waits for it.
    int uploaded = -1;
    for (int i = 0; i < 100 && uploaded < 0; ++i) {
      if (waitpid(upload, &status, WNOHANG) == upload) uploaded = WIFEXITED(status) ? WEXITSTATUS(status) : 99;
      usleep(10000);
    }
    kill(run, SIGCONT);
    EXPECT_LE(TestBoard::wait(run), 1) << board.output();
    if (uploaded < 0) uploaded = TestBoard::wait(upload);
    EXPECT_EQ(uploaded, 0);
    // What the run announced, its listing shows: where the upload made it
    // leave the listing alone, the file it had added waits for the next run.
    const Announced early = announced(board, "NEW.ZIP");
    if (early.netmail + early.squish > 0) {
      EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 1u) << board.log();
    }
    board.program(kPlain);
    EXPECT_LE(board.run(), 1) << board.output();

    EXPECT_EQ(count_of(board.listing(1), "UPLOAD.ZIP"), 1u) << board.listing(1);
    EXPECT_EQ(count_of(board.listing(1), "TOOL.ZIP"), 1u) << board.listing(1);
    const Announced up = announced(board, "UPLOAD.ZIP"), tool = announced(board, "TOOL.ZIP");
    EXPECT_EQ(up.problems, "");
    EXPECT_EQ(up.netmail, 1u) << board.log();
    EXPECT_EQ(up.squish, 1u);
    EXPECT_EQ(tool.netmail, 1u);
    EXPECT_EQ(tool.squish, 1u);
    const Announced added = announced(board, "NEW.ZIP");
    EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 1u) << board.listing(1);
    EXPECT_EQ(added.netmail, 1u) << board.log();
    EXPECT_EQ(added.squish, 1u);
  }
}

// A careless upload processor appends to the listing without its lock while
// the run writes the listing's successor: the run leaves the listing as it is,
// so the file it had added for it is neither announced nor recorded in that
// run, and the next run lists and announces it once.
TEST(UploadProcessor, FileOfAListingLeftAloneWaitsForTheNextRun) {
  std::string point;
  {
    TestBoard counted;
    posting_board(counted, "FIDO,SQUISH");
    counted.program(kSeamed);
    const std::string log = counted.path("calls.log");
    ASSERT_EQ(counted.run({{"PELLOX_TEST_CALL_LOG", log}}), 0) << counted.output();
    std::istringstream in(read_file(log));
    const std::string temp_prefix = counted.area_dir(1) + "/" + platform::REWRITE_PREFIX;
    for (std::string line; point.empty() && std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind, n, how, host;
      words >> kind >> n >> how >> host;
      if (kind == "create" && host.rfind(temp_prefix, 0) == 0) point = "stop:create:" + n;
    }
    ASSERT_FALSE(point.empty()) << read_file(log);
  }
  TestBoard board;
  posting_board(board, "FIDO,SQUISH");
  board.program(kSeamed);
  const pid_t run = board.start({{"PELLOX_TEST_FAULTS", point}});
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  write_file(board.area_dir(1) + "/UPLOAD.ZIP", "PK uploaded");
  write_file(board.listing_path(1), board.listing(1) + "UPLOAD.ZIP   Uploaded during the run\r\n");
  kill(run, SIGCONT);
  EXPECT_LE(TestBoard::wait(run), 1) << board.output();
  EXPECT_NE(board.log().find("was changed by another program during this run"), std::string::npos) << board.log();
  EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 0u) << board.listing(1);
  Announced first = announced(board, "NEW.ZIP");
  EXPECT_EQ(first.netmail + first.squish, 0u) << board.log();
  EXPECT_EQ(read_file(board.home() + "/pellox.old").find("NEW.ZIP"), std::string::npos);

  board.program(kPlain);
  EXPECT_LE(board.run(), 1) << board.output();
  EXPECT_EQ(count_of(board.listing(1), "NEW.ZIP"), 1u) << board.listing(1);
  EXPECT_EQ(count_of(board.listing(1), "UPLOAD.ZIP"), 1u) << board.listing(1);
  for (const char* name : {"NEW.ZIP", "UPLOAD.ZIP", "TOOL.ZIP"}) {
    SCOPED_TRACE(name);
    const Announced a = announced(board, name);
    EXPECT_EQ(a.problems, "");
    EXPECT_EQ(a.netmail, 1u) << board.log();
    EXPECT_EQ(a.squish, 1u);
  }
}
