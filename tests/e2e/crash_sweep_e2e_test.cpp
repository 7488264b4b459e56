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
#include <vector>

#include "base/text.h"
#include "e2e/lock_barrier.h"
#include "e2e/test_board.h"
#include "msgbase/hudson_reader.h"
#include "msgbase/msgapi.h"
#include "msgbase/squish.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace pellox;
using test::read_file;
using test::TestBoard;
using test::write_file;

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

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
// the listing backup, the announced files list, netmail, Squish, Hudson
// echomail, the text message, the notify message and the three lists.
void make_board(TestBoard& board) {
  const int util = board.add_area("Utilities", "UTIL");
  const int gfx = board.add_area("Pictures", "GFX");
  const int docs = board.add_area("Documents", "DOCS");
  const time_t now = time(nullptr);
  const time_t old = now - 100 * 86400, recent = now - 3 * 86400, fresh = now - 86400;

  board.listing(util, "-- Utilities --\r\nOLDTOOL.ZIP  An old tool\r\nKEEP.TXT     A text to keep\r\n"
                      "GONE.ZIP     A lost tool\r\n");
  board.file(util, "OLDTOOL.ZIP", "old tool", old);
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
  write_file(repack,
             "#!/bin/sh\n"
             "# repack.sh ARCHIVE: converts a ZIP archive into an ARJ archive beside it.\n"
             "set -e\n"
             "a=\"$1\"; d=$(dirname \"$a\"); b=$(basename \"$a\"); n=${b%%.*}\n"
             "mkdir \"$d/unpacked\"\n"
             "cd \"$d/unpacked\"\n"
             "unzip -qq \"$a\"\n"
             "arj a -y \"../$n.arj\" * >/dev/null\n"
             "touch -r \"$a\" \"../$n.arj\"  # the upload's date, in every run\n"
             "rm \"$a\"\n");
  fs::permissions(repack, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  write_file(board.home() + "/trashall.lst", "*.GIF, MAXCOUNT 1\r\n");
  write_file(board.home() + "/pellox.old",
             "GONE     ZIP  3\r\nKEEP     TXT  3\r\nLOGO1    GIF  3\r\nOLDTOOL  ZIP  3\r\nREADME   TXT  3\r\n");
  for (const char* d : {"MAIL/NETMAIL", "MAIL/HUDSON", "MAIL/SQUISH", "TRASH"}) fs::create_directories(board.c() + "/" + d);
  write_file(board.home() + "/msghead.txt", "New files of the Test Board\r\n");
  write_file(board.home() + "/msgarea.txt", "Area ~#: ~A\r\n~!\r\n");
  write_file(board.home() + "/msgfoot.txt", "--- end of the list\r\n");
  write_file(board.home() + "/listhead.txt", "All files of the Test Board\r\n");
  write_file(board.home() + "/listarea.txt", "== ~#: ~A ==\r\n");
  write_file(board.home() + "/listfoot.txt", "-- end --\r\n");

  board.config_sections(
      "SYSOPNAME Test Sysop\r\nBBSNAME The Test Board\r\nBBSADDRESS 2:999/999\r\nLOGLEVEL FULL\r\n"
      "NOTIFYMSGTYPE TEXT\r\nNOTIFYMSGAREA C:\\PELLOX\\NOTIFY.TXT\r\n",
      "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nBACKUPAREAFILE YES\r\nADDNEWFILES YES\r\nADDGRAPHINFO YES\r\n"
      "MISSINGDESCR No description available\r\nUSEFILE_ID MISSING\r\nDESCRFILENAME file_id.diz\r\n"
      "UNPACKCOMMAND ZIP,unzip -C -o -qq %archive% %descrfiles% -d %temppath%\r\nUNPACKTIMEOUT 30\r\n"
      "SANDBOX OFF\r\nUPDATE4DOSDESCR ALL\r\nREMOVE4DOSDESCR YES\r\nKILLFILE DAYS 60, REMOVEMISSING\r\n"
      "TRASHPATH C:\\TRASH\\\r\n"
      "[REPACK]\r\nREPACKCOMMAND " + repack + " %s\r\nREPACKEXTENSION ARJ\r\n"
      "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\n"
      "MSGTYPE TEXT,FIDO,ECHO,SQUISH\r\nMSGNAME message.txt\r\nECHOPATH C:\\MAIL\\HUDSON\\\r\n"
      "MSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\nMSGLINEFORMAT SIZE,DATE\r\n"
      "[NETMAIL]\r\nTO Joe User\r\nDESTADDR 2:240/100\r\nNETPATH C:\\MAIL\\NETMAIL\\\r\n"
      "[SQUISH]\r\nSQUISHPATH C:\\MAIL\\SQUISH\\ANNOUNCE\r\nORIGIN The Test Board\r\n"
      "[ECHOMAIL]\r\nBOARD 10\r\nORIGIN The Test Board\r\n"
      "[FILELIST]\r\nCREATEFILELIST YES\r\nLISTHEADER listhead.txt\r\nAREAHEADER listarea.txt\r\nLISTFOOTER listfoot.txt\r\nMAXDAYS 14\r\nLISTLINEFORMAT SIZE,DATE\r\nALLFILESLIST allfiles.txt\r\n"
      "NEWFILESLIST newfiles.txt\r\nINFOFILE fileinfo.txt\r\nAREAINFO ~# ~A (counts left out: they count what the run saw)\r\n");
}


// Copies the board's drive C: with its times (the kill rules go by age).
void copy_board(const TestBoard& from, TestBoard& to) {
  to.copy_from(from);  // the areas; the files again with their times
  ASSERT_EQ(shell("rm -rf '" + to.c() + "' && cp -a '" + from.c() + "' '" + to.c() + "'"), 0);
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

const char* const kSeamed = PELLOX_BIN_DIR "/pellox_seamed";
const char* const kPlain = PELLOX_BIN_DIR "/pellox";
// The files the run announces, and where.
const char* const kAnnounced[] = {"NEWTOOL.ARJ", "LOGO2.GIF"};
const char* const kKinds[] = {"MAIL/NETMAIL", "MAIL/SQUISH", "MAIL/HUDSON", "PELLOX/message.txt"};

// The board of an uninterrupted run, and how many calls of each kind it makes.
struct Reference {
  TestBoard start;  // the board before the run
  std::map<std::string, std::string> after;
  std::map<std::string, unsigned> calls;
  std::string error;

  Reference() {
    make_board(start);
    TestBoard plain;
    copy_board(start, plain);
    plain.program(kPlain);
    const int code = plain.run();
    if (code != 0) error = "the uninterrupted run ended with " + std::to_string(code) + "\n" + plain.output();
    after = snapshot(plain);
    for (const char* file : kAnnounced)
      for (const char* kind : kKinds)
        if (count_of(after[kind], file) != 1) error += std::string(file) + " not announced once in " + kind + "\n";

    TestBoard counted;
    copy_board(start, counted);
    counted.program(kSeamed);
    const std::string log = counted.path("calls.log");
    if (counted.run({{"PELLOX_TEST_CALL_LOG", log}}) != code) error += "the seamed run ended otherwise\n";
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind;
      unsigned n = 0;
      words >> kind >> n;
      calls[kind] = std::max(calls[kind], n);
    }
  }
};

Reference& reference() {
  static Reference r;
  return r;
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

// One point of the sweep: the run with the seam armed as faults, then (after
// the disk has room again) a normal run; "" when the board then equals the
// uninterrupted run's, else what differs.
std::string sweep_point(const std::string& faults, bool killed) {
  TestBoard board;
  copy_board(reference().start, board);
  board.program(kSeamed);
  const int status = wait_status(board.start({{"PELLOX_TEST_FAULTS", faults}}));
  std::string out;
  if (killed && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
    out += "the run was not killed (status " + std::to_string(status) + ")\n";
  if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 2))
    out += "the run on a full disk ended with " +
           (WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status))) +
           ", not 2\n";
  board.program(kPlain);
  board.clear_printed();
  const int code = board.run();
  if (code != 0 && code != 1) out += "the next run ended with " + std::to_string(code) + "\n";
  out += difference(reference().after, snapshot(board));
  if (!out.empty()) {
    const std::string log = board.log();
    out += "--- log of both runs:\n" + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  return out;
}

// Runs the points; says how many ran and which failed, with the first
// failure's difference in full.
void sweep(const std::string& what, const std::vector<std::string>& faults, bool killed) {
  ASSERT_EQ(reference().error, "");
  std::vector<std::string> failed;
  std::string first;
  std::set<std::string> kinds;
  for (const std::string& f : faults) {
    const std::string diff = sweep_point(f, killed);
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

struct KillCase {
  const char* kind;
  const char* mode;  // "" (before the call) or ":after"
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.kind << c.mode; }

class KilledAt : public ::testing::TestWithParam<KillCase> {};

}  // namespace

TEST_P(KilledAt, EveryKindOfCallThenANormalRun) {
  const KillCase c = GetParam();
  const unsigned total = reference().calls[c.kind];
  ASSERT_GT(total, 0u) << c.kind;
  std::vector<std::string> faults;
  for (unsigned n : sample(total, 24)) faults.push_back(std::string("kill:") + c.kind + ":" + std::to_string(n) + c.mode);
  sweep(std::string("kill at ") + c.kind + c.mode + " (of " + std::to_string(total) + ")", faults, true);
}

INSTANTIATE_TEST_SUITE_P(CrashSweep, KilledAt,
                         ::testing::Values(KillCase{"write", ""}, KillCase{"sync", ""}, KillCase{"rename", ""},
                                           KillCase{"link", ""}, KillCase{"remove", ""}, KillCase{"create", ""},
                                           KillCase{"rename", ":after"}, KillCase{"write", ":short"}),
                         [](const auto& info) { return std::string(info.param.kind) + (*info.param.mode ? "_" + std::string(info.param.mode + 1) : ""); });

TEST(CrashSweep, FullDiskFromEveryWriteThenANormalRun) {
  const unsigned total = reference().calls["write"];
  std::vector<std::string> faults;
  for (unsigned n : sample(total, 24)) faults.push_back("full:" + std::to_string(n));
  sweep("full disk from write n (of " + std::to_string(total) + ")", faults, false);
}

namespace {

// A board of one area with a new upload whose announcements go to netmail,
// to a Hudson base and to a Squish base (the kinds in types).
void posting_board(TestBoard& board, const std::string& types) {
  const int util = board.add_area("Utilities", "UTIL");
  board.listing(util, "TOOL.ZIP     A tool\r\n");
  board.file(util, "TOOL.ZIP", "PK");
  write_file(board.home() + "/pellox.old", "");
  for (const char* d : {"MAIL/NETMAIL", "MAIL/HUDSON", "MAIL/SQUISH"}) fs::create_directories(board.c() + "/" + d);
  board.config_sections("SYSOPNAME Test Sysop\r\nBBSNAME The Test Board\r\nBBSADDRESS 2:999/999\r\nLOGLEVEL FULL\r\n",
                        "[MAINTENANCE]\r\nUPDATEAREAFILE YES\r\nADDNEWFILES YES\r\n"
                        "[ANNOUNCE]\r\nUPDATELIST YES\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\n"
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

// Netmail is posted, then the Hudson base turns out damaged: the netmail
// stands alone over two runs while the base stays damaged, and the echomail
// follows once when the base is mended; neither kind posts twice.
TEST(TwoKinds, TheSecondFailsTheFirstIsPostedOnce) {
  TestBoard board;
  posting_board(board, "FIDO,ECHO");
  // A base with another board's message, its header file one record short.
  {
    TestBoard other;
    posting_board(other, "ECHO");
    other.listing(1, "OTHER.ZIP    Another tool\r\n");
    fs::remove(other.area_dir(1) + "/TOOL.ZIP");
    other.file(1, "OTHER.ZIP", "PK");
    ASSERT_EQ(other.run(), 0) << other.output();
    fs::copy(other.c() + "/MAIL/HUDSON", board.c() + "/MAIL/HUDSON", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
  }
  const std::string hdr_path = board.c() + "/MAIL/HUDSON/msghdr.bbs";
  const std::string hdr = read_file(hdr_path);
  ASSERT_EQ(hdr.size(), 187u);
  write_file(hdr_path, "");

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " with the damaged base");
    EXPECT_EQ(board.run(), 2) << board.output();
    const Announced a = announced(board, "TOOL.ZIP");
    EXPECT_EQ(a.netmail, 1u);
    EXPECT_EQ(read_file(hdr_path), "") << "the damaged base is left as it is";
  }
  write_file(hdr_path, hdr);
  for (int run = 3; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " with the mended base");
    EXPECT_LE(board.run(), 1) << board.output();
    const Announced a = announced(board, "TOOL.ZIP");
    EXPECT_EQ(a.problems, "");
    EXPECT_EQ(a.netmail, 1u);
    EXPECT_EQ(a.hudson, 1u);
  }
  EXPECT_EQ(test::read_hudson(board.c() + "/MAIL/HUDSON").messages.size(), 2u);
}

// An upload processor appends to the listing under its lock and drops the
// file while a run works: the run is held (the seam's stop) at calls spread
// over all it makes, the upload happens, the run goes on. Over that run and
// the next, the upload is listed once and announced once per kind, and the
// files the run found are announced once too.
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
  }
}
