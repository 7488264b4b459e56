// What the end-to-end tests of interrupted runs share: a small board that
// posts netmail, Hudson echomail, Squish and JAM announcements, how often a file
// is announced in each base (read by the project's strict readers and by
// Debian's crashmail), the calls of a seamed run counted from its call log,
// and points sampled evenly over them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/test_board.h"
#include "msgbase/hudson_reader.h"
#include "msgbase/jam.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"
#include "test_util.h"

namespace pellox::test {

inline const char* const kSeamedProgram = PELLOX_BIN_DIR "/pellox_seamed";
inline const char* const kPlainProgram = PELLOX_BIN_DIR "/pellox";

// n from 1 to total, at most points of them, evenly spaced with the first and the last.
inline std::vector<unsigned> sample(unsigned total, unsigned points) {
  std::vector<unsigned> out;
  if (total <= points) {
    for (unsigned n = 1; n <= total; ++n) out.push_back(n);
    return out;
  }
  for (unsigned i = 0; i < points; ++i) out.push_back(1 + i * (total - 1) / (points - 1));
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// How many calls of each kind ("write", "sync", ...) a seamed run's call log holds.
inline std::map<std::string, unsigned> call_counts(const std::string& call_log) {
  std::map<std::string, unsigned> calls;
  std::istringstream in(read_file(call_log));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    unsigned n = 0;
    words >> kind >> n;
    calls[kind] = std::max(calls[kind], n);
  }
  return calls;
}

// Debian's crashmail reads a copy of the netmail directory and packs every
// message for 2:240/100; "" when it does (or is not installed), else what went wrong.
inline std::string crashmail_packs(const std::string& netmail, size_t messages) {
  namespace fs = std::filesystem;
  if (std::system("command -v crashmail >/dev/null 2>&1") != 0) return "";  // checked where it is installed
  TempDir mail;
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
  const int code = run_binary("crashmail", {"SETTINGS", mail / "crashmail.prefs", "SCAN"}, {}, mail.path(),
                              mail / "crashmail.out");
  const std::string log = read_file(mail / "crashmail.log");
  if (code != 0) return "crashmail ended with " + std::to_string(code) + ": " + read_file(mail / "crashmail.out");
  if (count_of(log, "Exporting message #") != messages) return "crashmail exported otherwise:\n" + log;
  return "";
}

// A JAM base (its path without extension) read by the strict reader.
inline jam::Base read_jam(const std::string& base) {
  return jam::read_base(read_file(base + ".jhr"), read_file(base + ".jdt"), read_file(base + ".jdx"),
                        read_file(base + ".jlr"), true);
}

// A board of one area with a new upload (and a file on disk the run adds to
// the listing) whose announcements go to netmail,
// to a Hudson base, to a Squish base and to a JAM base (the kinds in types).
inline void posting_board(TestBoard& board, const std::string& types) {
  const int util = board.add_area("Utilities", "UTIL");
  board.listing(util, "TOOL.ZIP     A tool\r\n");
  board.file(util, "TOOL.ZIP", "PK");
  board.file(util, "NEW.ZIP", "PK new");  // on disk, not yet listed: the run adds it
  write_file(board.home() + "/pellox.old", "");
  for (const char* d : {"MAIL/NETMAIL", "MAIL/HUDSON", "MAIL/SQUISH", "MAIL/JAM"})
    std::filesystem::create_directories(board.c() + "/" + d);
  board.config_sections("SYSOPNAME Test Sysop\r\nBBSNAME The Test Board\r\nBBSADDRESS 2:999/999\r\nLOGLEVEL FULL\r\n",
                        "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\n"
                        "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\nANNOUNCEMISSING YES\r\n"
                        "MSGTYPE " + types + "\r\nECHOPATH C:\\MAIL\\HUDSON\\\r\nMSGHEADER msghead.txt\r\n"
                        "AREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\n"
                        "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH C:\\MAIL\\NETMAIL\\\r\n"
                        "[SQUISH]\r\nSQUISHPATH C:\\MAIL\\SQUISH\\ANNOUNCE\r\nORIGIN The Test Board\r\n"
                        "[ECHOMAIL]\r\nBOARD 10\r\nORIGIN The Test Board\r\n"
                        "[JAM]\r\nJAMPATH C:\\MAIL\\JAM\\ANNOUNCE\r\nORIGIN The Test Board\r\n");
}

// How often name is announced in the board's netmail, Hudson, Squish and JAM bases,
// each read by the project's strict readers ("" problems when they read).
struct Announced {
  size_t netmail = 0, hudson = 0, squish = 0, jam = 0;
  std::string problems;
};
inline Announced announced(const TestBoard& board, const std::string& name) {
  namespace fs = std::filesystem;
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
    const HudsonBase h = read_hudson(c + "MAIL/HUDSON");
    for (const std::string& p : h.problems) a.problems += "Hudson: " + p + "\n";
    for (const HudsonMessage& m : h.messages) a.hudson += count_of(m.text, name);
  }
  if (fs::exists(c + "MAIL/SQUISH/announce.sqd")) {
    const msgapi::SquishBase sq =
        msgapi::read_squish_base(read_file(c + "MAIL/SQUISH/announce.sqd"), read_file(c + "MAIL/SQUISH/announce.sqi"));
    if (!sq.error.empty()) a.problems += "Squish: " + sq.error + "\n";
    for (const msgapi::SquishMessage& m : sq.messages) a.squish += count_of(m.text, name);
  }
  if (fs::exists(c + "MAIL/JAM/announce.jhr")) {
    const jam::Base b = read_jam(c + "MAIL/JAM/announce");
    if (!b.error.empty()) a.problems += "JAM: " + b.error + "\n";
    for (const jam::Message& m : b.messages) a.jam += count_of(m.text, name);
  }
  return a;
}

}  // namespace pellox::test
