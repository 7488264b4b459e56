// A run killed at any call, or starved of disk from any write on, and then a
// normal run leave the board an uninterrupted run leaves: the same listings,
// descript.ion files, announced files list, messages and file lists, every
// new file announced once per kind, no moved file listed, no temporary file.
// The real program is killed through its seamed build (pellox_seamed) at the
// nth call of each kind, n sampled evenly over what the run makes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "e2e/posting_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace pellox;
using test::Announced;
using test::announced;
using test::count_of;
using test::crashmail_packs;
using test::kPlainProgram;
using test::kSeamedProgram;
using test::posting_board;
using test::read_file;
using test::sample;
using test::TestBoard;
using test::write_file;

namespace {

int shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A GIF header of width x height pixels.
std::string gif(unsigned width, unsigned height) {
  std::string g = "GIF89a";
  g += static_cast<char>(width & 0xFF);
  g += static_cast<char>(width >> 8);
  g += static_cast<char>(height & 0xFF);
  g += static_cast<char>(height >> 8);
  g += std::string("\xf7\0\0", 3);
  return g + std::string(60, '\0');
}

// The board with every writer on: three areas (new uploads with a FILE_ID.DIZ
// and without a description, an archive to repack, a picture, old files to
// kill, a missing one, a picture over its count to trash), descript.ion,
// the listing backup, the announced files list, netmail, Squish, JAM, Hudson
// echomail, the text message, the notify message and the three lists.
// Without moves, the same board without the kill, trash and repack rules and
// the FILE_ID.DIZ import (the upload is listed with its description).
void make_board(TestBoard& board, bool moves) {
  const int util = board.add_area("Utilities", "UTIL");
  const int gfx = board.add_area("Pictures", "GFX");
  const int docs = board.add_area("Documents", "DOCS");
  const time_t now = time(nullptr);
  const time_t old = now - 100 * 86400, recent = now - 3 * 86400, fresh = now - 86400;

  // Without the import, the upload comes with its description in the listing.
  board.listing(util, std::string("-- Utilities --\r\nOLDTOOL.ZIP  An old tool\r\nKEEP.TXT     A text to keep\r\n"
                                  "GONE.ZIP     A lost tool\r\n") +
                          (moves ? "" : "NEWTOOL.ZIP  Newtool 1.0 - does new things for every sysop\r\n"));
  board.file(util, "OLDTOOL.ZIP", "old tool", moves ? old : recent);
  board.file(util, "KEEP.TXT", "keep me\r\n", recent);
  board.file(util, "descript.ion", "keep.txt A text to keep\r\n", recent);
  write_file(board.path("src/FILE_ID.DIZ"), "Newtool 1.0 - does new things\r\nfor every sysop\r\n");
  write_file(board.path("src/newtool.doc"), std::string(3000, 'n') + "\n");
  EXPECT_EQ(shell("cd '" + board.path("src") + "' && zip -q -0 -X '" + board.area_dir(util) +
                  "/NEWTOOL.ZIP' FILE_ID.DIZ newtool.doc && touch -d @" + std::to_string(fresh) + " '" +
                  board.area_dir(util) + "/NEWTOOL.ZIP'"),
            0);
  board.file(util, "PLAIN.DOC", "plain document\r\n", fresh);

  board.listing(gfx, "LOGO1.GIF    The old logo\r\n");
  board.file(gfx, "LOGO1.GIF", gif(320, 200), recent);
  board.file(gfx, "LOGO2.GIF", gif(640, 480), fresh);

  board.listing(docs, "README.TXT   Read me first\r\n");
  board.file(docs, "README.TXT", "read me\r\n", recent);
  board.file(docs, "NEWS.TXT", "news of the day\r\n", fresh);

  const std::string repack = board.path("tools/repack.sh");
  pellox::test::write_zip_to_arj_script(repack, "", true);
  if (moves) write_file(board.home() + "/trashall.lst", "*.GIF, MAXCOUNT 1\r\n");
  write_file(board.home() + "/pellox.old",
             "GONE     ZIP  3\r\nKEEP     TXT  3\r\nLOGO1    GIF  3\r\nOLDTOOL  ZIP  3\r\nREADME   TXT  3\r\n");
  for (const char* d : {"MAIL/NETMAIL", "MAIL/HUDSON", "MAIL/SQUISH", "MAIL/JAM", "TRASH"}) fs::create_directories(board.c() + "/" + d);
  write_file(board.home() + "/msghead.txt", "New files of the Test Board\r\n");
  write_file(board.home() + "/msgarea.txt", "Area ~#: ~A\r\n~!\r\n");
  write_file(board.home() + "/msgfoot.txt", "--- end of the list\r\n");
  write_file(board.home() + "/listhead.txt", "All files of the Test Board\r\n");
  write_file(board.home() + "/listarea.txt", "== ~#: ~A ==\r\n");
  write_file(board.home() + "/listfoot.txt", "-- end --\r\n");

  board.config_sections(
      "SYSOPNAME Test Sysop\r\nBBSNAME The Test Board\r\nBBSADDRESS 2:999/999\r\nLOGLEVEL FULL\r\n"
      "NOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA C:\\PELLOX\\NOTIFY.TXT\r\n",
      std::string("[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nBACKUPAREAFILE YES\r\nADDNEWFILES YES\r\nADDGRAPHINFO YES\r\n"
      "MISSINGDESCR No description available\r\nUSEFILE_ID ") + (moves ? "MISSING" : "NO") + "\r\nDESCRFILENAME file_id.diz\r\n"
      "UNPACKCOMMAND ZIP,unzip -C -o -qq %archive% %descrfiles% -d %temppath%\r\nUNPACKTIMEOUT 30\r\n"
      "SANDBOX OFF\r\nUPDATE4DOSDESCR ALL\r\nREMOVE4DOSDESCR YES\r\n" +
      (moves ? "KILLFILE DAYS 60, REMOVEMISSING\r\nTRASHPATH C:\\TRASH\\\r\n[REPACK]\r\nREPACKCOMMAND " + repack +
                   " %s\r\nREPACKEXTENSION ARJ\r\n"
             : "") +
      "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\n"
      "MSGTYPE TEXT,FIDO,ECHO,SQUISH,JAM\r\nMSGNAME message.txt\r\nECHOPATH C:\\MAIL\\HUDSON\\\r\n"
      "MSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\nMSGLINEFORMAT SIZE,DATE\r\n"
      "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH C:\\MAIL\\NETMAIL\\\r\n"
      "[SQUISH]\r\nSQUISHPATH C:\\MAIL\\SQUISH\\ANNOUNCE\r\nORIGIN The Test Board\r\n"
      "[ECHOMAIL]\r\nBOARD 10\r\nORIGIN The Test Board\r\n"
      "[JAM]\r\nJAMPATH C:\\MAIL\\JAM\\ANNOUNCE\r\nORIGIN The Test Board\r\n"
      "[FILELIST]\r\nCREATEFILELIST YES\r\nLISTHEADER listhead.txt\r\nAREAHEADER listarea.txt\r\nLISTFOOTER listfoot.txt\r\nMAXDAYS 14\r\nLISTLINEFORMAT SIZE,DATE\r\nALLFILESLIST allfiles.txt\r\n"
      "NEWFILESLIST newfiles.txt\r\nINFOFILE fileinfo.txt\r\nAREAINFO ~# ~A (counts left out: they count what the run saw)\r\n");
}


// Copies the board's drive C: with its times (the kill rules go by age).
void copy_board(const TestBoard& from, TestBoard& to) {
  to.copy_from(from);  // the areas; the files again with their times
  ASSERT_EQ(shell("rm -rf '" + to.c() + "' && cp -a '" + from.c() + "' '" + to.c() + "'"), 0);
}

std::string address(const msgapi::NetAddress& a) {
  return strfmt("%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
}

// What differs between two runs that post the same messages: the serial of
// a MSGID (from the clock) and the time of a SPLIT line.
std::string normal_text(std::string text) {
  static const std::regex msgid("(MSGID: [0-9:/.]+) [0-9a-f]{8}");
  static const std::regex split("(SPLIT: )[^@]*@");
  text = std::regex_replace(text, msgid, "$1 <serial>");
  return std::regex_replace(text, split, "$1<when> @");
}

// The board as the comparison sees it: name -> content, normalised where two
// runs may legitimately differ (message dates, MSGID serials, *.MSG numbers,
// the trash report's time, an ARJ archive's own stamp), and every file of the
// board by name, so that a temporary file left anywhere shows.
std::map<std::string, std::string> snapshot(const TestBoard& board) {
  std::map<std::string, std::string> out;
  const std::string c = board.c() + "/";
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(board.path(""))) {
    std::string rel = e.path().string().substr(board.path("").size());
    const std::string name = e.path().filename().string();
    if (rel == "out.txt" || rel == "c/PELLOX/pellox.log" || rel.rfind("src/", 0) == 0 || rel.rfind("tools/", 0) == 0)
      continue;
    if (rel.rfind("c/MAIL/NETMAIL/", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
      names.insert("c/MAIL/NETMAIL/*.msg");  // by number below
      continue;
    }
    names.insert(rel + (e.is_directory() ? "/" : ""));
  }
  for (const std::string& name : names) out["(names)"] += name + "\n";
  for (int n = 1; n <= board.areas(); ++n) {
    const std::string dir = board.area_dir(n) + "/";
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name == "filesbbs.bak" || !e.is_regular_file()) continue;  // the backup: present, by the names
      std::string content = read_file(e.path().string());
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ARJ")
        content = shell("arj t '" + e.path().string() + "' >/dev/null") == 0 ? "a sound ARJ archive" : "a broken ARJ archive";
      out[e.path().string().substr(c.size())] = content;
    }
  }
  static const std::regex trashed("- Trashed .* from Area");
  out["TRASH/files.bbs"] = std::regex_replace(read_file(c + "TRASH/files.bbs"), trashed, "- Trashed <when> from Area");
  for (const char* f : {"pellox.old", "message.txt", "allfiles.txt", "newfiles.txt", "fileinfo.txt", "fileinfo.ans"})
    out[std::string("PELLOX/") + f] = read_file(c + "PELLOX/" + f);

  // Netmail in number order.
  std::vector<unsigned> numbers;
  for (const auto& e : fs::directory_iterator(c + "MAIL/NETMAIL")) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") numbers.push_back(std::stoul(name));
  }
  std::sort(numbers.begin(), numbers.end());
  std::string netmail;
  for (unsigned number : numbers) {
    msgapi::StoredMessage m;
    if (!msgapi::parse_stored_message(read_file(c + "MAIL/NETMAIL/" + std::to_string(number) + ".msg"), m)) {
      netmail += "unreadable message\n";
      continue;
    }
    netmail += "from " + m.from + " " + address(m.orig) + " to " + m.to + " " + address(m.dest) + " subject " +
               m.subject + strfmt(" attr %04x\n", m.attr);
    for (const std::string& line : m.control) netmail += normal_text(line) + "\n";
    netmail += normal_text(m.text) + "\n";
  }
  out["MAIL/NETMAIL"] = netmail;
  out["MAIL/NETMAIL packed by crashmail"] = crashmail_packs(c + "MAIL/NETMAIL", numbers.size());

  const msgapi::SquishBase squish =
      msgapi::read_squish_base(read_file(c + "MAIL/SQUISH/announce.sqd"), read_file(c + "MAIL/SQUISH/announce.sqi"));
  std::string sq = squish.error.empty() ? "" : "error: " + squish.error + "\n";
  for (const msgapi::SquishMessage& m : squish.messages)
    sq += strfmt("uid %u ", m.umsgid) + "from " + m.header.from + " to " + m.header.to + " subject " +
          m.header.subject + strfmt(" attr %x\n", m.header.attr) + normal_text(m.control) + "\n" +
          normal_text(m.text) + "\n";
  out["MAIL/SQUISH"] = sq;

  // JAM: the fields that do not change with the clock, and the subfields.
  std::string jm;
  if (fs::exists(c + "MAIL/JAM/announce.jhr")) {
    const jam::Base jb = test::read_jam(c + "MAIL/JAM/announce");
    jm = jb.error.empty() ? "" : "error: " + jb.error + "\n";
    jm += strfmt("active %u\n", jb.header.active);
    for (const jam::Message& m : jb.messages) {
      jm += strfmt("no.%u attr %x index %08x\n", m.number, m.header.attr, m.index_crc);
      for (const jam::Subfield& f : m.header.subfields)
        jm += strfmt("  %u ", f.id) + normal_text(f.id == jam::SF_MSGID ? "MSGID: " + f.data : f.data) + "\n";
      jm += normal_text(m.text) + "\n";
    }
  }
  out["MAIL/JAM"] = jm;

  const test::HudsonBase hudson = test::read_hudson(c + "MAIL/HUDSON");
  std::string hu;
  for (const std::string& p : hudson.problems) hu += "problem: " + p + "\n";
  hu += strfmt("low %u high %u total %u board10 %u unused %zu\n", hudson.low, hudson.high, hudson.total,
               hudson.boards[9], hudson.unused_blocks);
  for (const test::HudsonMessage& m : hudson.messages)
    hu += strfmt("no.%u board %u attr %u/%u ", m.number, m.board, m.attrib, m.net_attrib) + "from " + m.from +
          " to " + m.to + " subject " + m.subject + "\n" + normal_text(m.text) + "\n";
  out["MAIL/HUDSON"] = hu;
  return out;
}

// What differs between two snapshots, shortly.
std::string difference(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got) {
  std::string out;
  for (const auto& [key, value] : want) {
    auto it = got.find(key);
    if (it == got.end()) {
      out += key + ": missing\n";
    } else if (key == "(names)" && it->second != value) {
      std::set<std::string> a, b;
      std::istringstream ia(value), ib(it->second);
      for (std::string l; std::getline(ia, l);) a.insert(l);
      for (std::string l; std::getline(ib, l);) b.insert(l);
      for (const std::string& l : a)
        if (!b.count(l)) out += "file missing: " + l + "\n";
      for (const std::string& l : b)
        if (!a.count(l)) out += "file left over: " + l + "\n";
    } else if (it->second != value) {
      out += key + ":\n--- uninterrupted run:\n" + value + "\n--- interrupted and repeated:\n" + it->second + "\n";
    }
  }
  for (const auto& [key, value] : got)
    if (!want.count(key)) out += key + ": extra\n";
  return out;
}


int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Where the run announces its new files.
const char* const kKinds[] = {"MAIL/NETMAIL", "MAIL/SQUISH", "MAIL/JAM", "MAIL/HUDSON", "PELLOX/message.txt"};

// The board of an uninterrupted run, and how many calls of each kind it makes.
struct Reference {
  TestBoard start;  // the board before the run
  std::map<std::string, std::string> after;
  std::map<std::string, unsigned> calls;
  std::string error;

  explicit Reference(bool moves) {
    make_board(start, moves);
    TestBoard plain;
    copy_board(start, plain);
    plain.program(kPlainProgram);
    const int code = plain.run();
    if (code != 0) error = "the uninterrupted run ended with " + std::to_string(code) + "\n" + plain.output();
    after = snapshot(plain);
    for (const std::string& left : plain.leftovers()) error += "the uninterrupted run left " + left + "\n";
    for (const char* file : {moves ? "NEWTOOL.ARJ" : "NEWTOOL.ZIP", "LOGO2.GIF"})
      for (const char* kind : kKinds)
        if (count_of(after[kind], file) != 1)
          error += std::string(file) + " not announced once in " + kind + ":\n" + after[kind] + "\n";

    TestBoard counted;
    copy_board(start, counted);
    counted.program(kSeamedProgram);
    const std::string log = counted.path("calls.log");
    if (counted.run({{"PELLOX_TEST_CALL_LOG", log}}) != code) error += "the seamed run ended otherwise\n";
    calls = test::call_counts(log);
  }
};

// Built by each test for itself: a board kept between tests would depend on
// what the tests before it left in the temporary directory.
Reference reference(bool moves) { return Reference(moves); }

// One point of the sweep: the run with the seam armed as faults, then (after
// the disk has room again) a normal run; "" when the board then equals the
// uninterrupted run's, else what differs.
std::string sweep_point(const Reference& reference, const std::string& faults, bool killed) {
  TestBoard board;
  copy_board(reference.start, board);
  board.program(kSeamedProgram);
  const int status = wait_status(board.start({{"PELLOX_TEST_FAULTS", faults}}));
  std::string out;
  if (killed && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
    out += "the run was not killed (status " + std::to_string(status) + ")\n";
  if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 2))
    out += "the run on a full disk ended with " +
           (WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status))) +
           ", not 2\n";
  board.program(kPlainProgram);
  board.clear_printed();
  const int code = board.run();
  if (code != 0 && code != 1) out += "the next run ended with " + std::to_string(code) + "\n";
  out += difference(reference.after, snapshot(board));
  if (!out.empty()) {
    const std::string log = board.log();
    out += "--- log of both runs:\n" + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  return out;
}

// Runs the points; says how many ran and which failed, with the first
// failure's difference in full.
void sweep(const Reference& reference, const std::string& what, const std::vector<std::string>& faults,
           bool killed) {
  ASSERT_EQ(reference.error, "");
  std::vector<std::string> failed;
  std::string first;
  std::set<std::string> kinds;
  for (const std::string& f : faults) {
    const std::string diff = sweep_point(reference, f, killed);
    if (diff.empty()) continue;
    // The point and the first lines of what differs, without the log.
    std::string brief;
    std::istringstream lines(diff.substr(0, diff.find("--- log of both runs")));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '-' && line.back() == ':') brief += " " + line;
      else if (line.rfind("file ", 0) == 0 || line.rfind("the ", 0) == 0) brief += " [" + line + "]";
    failed.push_back(f + ":" + brief);
    // Each kind of difference in full once, the first with the log.
    if (kinds.insert(brief).second)
      first += "\n" + f + ":\n" + (first.empty() ? diff : diff.substr(0, diff.find("--- log of both runs")));
  }
  std::cout << "crash sweep, " << what << ": " << faults.size() << " points ran, " << failed.size() << " failed\n";
  std::string list;
  for (const std::string& f : failed) list += "  " + f + "\n";
  EXPECT_TRUE(failed.empty()) << list << "each kind of difference once:" << first;
}

const char* board_name(bool moves) { return moves ? "EveryWriter" : "WithoutMoves"; }

struct KillCase {
  const char* kind;
  const char* mode;  // "" (before the call), ":after" or ":short"
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.kind << c.mode; }

class KilledAt : public ::testing::TestWithParam<std::tuple<KillCase, bool>> {};
class FullDiskFrom : public ::testing::TestWithParam<bool> {};

constexpr unsigned kPoints = 16;  // sampled calls of each kind

}  // namespace

TEST_P(KilledAt, EveryKindOfCallThenANormalRun) {
  const auto [c, moves] = GetParam();
  const Reference& ref = reference(moves);
  ASSERT_EQ(ref.error, "");
  const unsigned total = ref.calls.count(c.kind) ? ref.calls.at(c.kind) : 0;
  ASSERT_GT(total, 0u) << c.kind;
  std::vector<std::string> faults;
  for (unsigned n : sample(total, kPoints))
    faults.push_back(std::string("kill:") + c.kind + ":" + std::to_string(n) + c.mode);
  sweep(ref, std::string(board_name(moves)) + ", kill at " + c.kind + c.mode + " (of " + std::to_string(total) + ")",
        faults, true);
}

INSTANTIATE_TEST_SUITE_P(CrashSweep, KilledAt,
                         ::testing::Combine(::testing::Values(KillCase{"write", ""}, KillCase{"sync", ""},
                                                              KillCase{"rename", ""}, KillCase{"link", ""},
                                                              KillCase{"remove", ""}, KillCase{"create", ""},
                                                              KillCase{"rename", ":after"}, KillCase{"write", ":short"}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           const KillCase c = std::get<0>(info.param);
                           return std::string(board_name(std::get<1>(info.param))) + "_" + c.kind +
                                  (*c.mode ? "_" + std::string(c.mode + 1) : "");
                         });

TEST_P(FullDiskFrom, EveryWriteThenANormalRun) {
  const bool moves = GetParam();
  const Reference& ref = reference(moves);
  ASSERT_EQ(ref.error, "");
  const unsigned total = ref.calls.count("write") ? ref.calls.at("write") : 0;
  std::vector<std::string> faults;
  for (unsigned n : sample(total, kPoints)) faults.push_back("full:" + std::to_string(n));
  sweep(ref, std::string(board_name(moves)) + ", full disk from write n (of " + std::to_string(total) + ")", faults,
        false);
}

INSTANTIATE_TEST_SUITE_P(CrashSweep, FullDiskFrom, ::testing::Bool(),
                         [](const auto& info) { return std::string(board_name(info.param)); });

namespace {

// A second kind whose base is damaged: its directory, the type that posts
// there, the file that is damaged (cut to nothing) and its messages read back.
struct DamagedKind {
  const char* type;
  const char* dir;
  const char* file;
  size_t Announced::*count;
  size_t (*messages)(const TestBoard& board);
};

void PrintTo(const DamagedKind& k, std::ostream* os) { *os << k.type; }

size_t hudson_messages(const TestBoard& board) { return test::read_hudson(board.c() + "/MAIL/HUDSON").messages.size(); }
size_t squish_messages(const TestBoard& board) {
  const std::string base = board.c() + "/MAIL/SQUISH/announce";
  return msgapi::read_squish_base(read_file(base + ".sqd"), read_file(base + ".sqi")).messages.size();
}
size_t jam_messages(const TestBoard& board) { return test::read_jam(board.c() + "/MAIL/JAM/announce").messages.size(); }

class TwoKinds : public ::testing::TestWithParam<DamagedKind> {};

}  // namespace

// Netmail is posted, then the echomail, Squish or JAM base turns out damaged (it
// holds another board's message, one of its files cut to nothing): the
// netmail stands alone over two runs while the base stays damaged, and the
// second kind follows once when the base is mended; neither kind posts twice.
// The base's message count takes in the other board's message: ours is the
// one that announces TOOL.ZIP.
TEST_P(TwoKinds, TheSecondFailsTheFirstIsPostedOnce) {
  const DamagedKind k = GetParam();
  TestBoard board;
  posting_board(board, std::string("FIDO,") + k.type);
  {
    TestBoard other;
    posting_board(other, k.type);
    other.listing(1, "OTHER.ZIP    Another tool\r\n");
    fs::remove(other.area_dir(1) + "/TOOL.ZIP");
    other.file(1, "OTHER.ZIP", "PK");
    ASSERT_EQ(other.run(), 0) << other.output();
    fs::copy(other.c() + "/MAIL/" + k.dir, board.c() + "/MAIL/" + k.dir,
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    ASSERT_EQ(k.messages(board), 1u);
  }
  const std::string damaged = board.c() + "/MAIL/" + k.dir + "/" + k.file;
  const std::string mended = read_file(damaged);
  ASSERT_FALSE(mended.empty());
  write_file(damaged, "");

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " with the damaged base");
    EXPECT_EQ(board.run(), 2) << board.output();
    const Announced a = announced(board, "TOOL.ZIP");
    EXPECT_EQ(a.netmail, 1u);
    EXPECT_EQ(read_file(damaged), "") << "the damaged base is left as it is";
  }
  write_file(damaged, mended);
  for (int run = 3; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " with the mended base");
    EXPECT_LE(board.run(), 1) << board.output();
    const Announced a = announced(board, "TOOL.ZIP");
    EXPECT_EQ(a.problems, "");
    EXPECT_EQ(a.netmail, 1u);
    EXPECT_EQ(a.*k.count, 1u);
    EXPECT_EQ(k.messages(board), 2u) << "the other board's message and ours";
  }
  EXPECT_EQ(count_of(board.list(), "TOOL     ZIP"), 1u) << board.list();
  EXPECT_EQ(board.list().find(" +"), std::string::npos) << "no kind left to announce it:\n" << board.list();
}

INSTANTIATE_TEST_SUITE_P(CrashSweep, TwoKinds,
                         ::testing::Values(DamagedKind{"ECHO", "HUDSON", "msghdr.bbs", &Announced::hudson, hudson_messages},
                                           DamagedKind{"ECHO", "HUDSON", "msgtxt.bbs", &Announced::hudson, hudson_messages},
                                           DamagedKind{"ECHO", "HUDSON", "msgidx.bbs", &Announced::hudson, hudson_messages},
                                           DamagedKind{"SQUISH", "SQUISH", "announce.sqi", &Announced::squish,
                                                       squish_messages},
                                           DamagedKind{"JAM", "JAM", "announce.jdx", &Announced::jam, jam_messages}),
                         [](const auto& info) { return test::case_name(std::string(info.param.type) + " " + info.param.file, info.index); });
