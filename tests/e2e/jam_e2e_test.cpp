// End-to-end JAM posting: the real pellox posts into a JAM echomail base and
// a JAM netmail base; our strict reader judges the bytes and Debian's
// jamnntpd, a real JAM reader, serves every article over NNTP; two nodes post
// into one base at once; a damaged base is refused and left as it was.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/text.h"
#include "msgbase/jam.h"
#include "e2e/lock_barrier.h"
#include "e2e/test_board.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace pellox;
using test::read_file;
using test::TempDir;
using test::TestBoard;
using test::write_file;

namespace {

constexpr const char* kJamnntpd = "/usr/sbin/jamnntpd";

// A node with two new files; its [JAM] section posts message 1 into the
// echomail base echo and, when net is given, message 2 into the netmail base
// net; extra numbers post further echomail messages.
void jam_board(TestBoard& board, const std::string& echo, const std::string& net = "", int extra = 0) {
  test::node_with_two_new_files(board);
  std::string jam = "[JAM]\r\nJAMPATH " + echo + "\r\nSUBJECT New files in JAM\r\nORIGIN The Sample Board\r\n";
  if (!net.empty())
    jam += "MSGNO 2\r\nJAMPATH " + net + "\r\nJAMTYPE NETMAIL\r\nTO Joe User\r\nDESTADDR 2:240/100\r\n"
           "SUBJECT Netmail in JAM\r\n";
  for (int n = 0; n < extra; ++n) jam += strfmt("MSGNO %d\r\nJAMPATH %s\r\nSUBJECT Echo %d\r\n", n + 3, echo.c_str(), n + 3);
  board.config_sections("SYSOPNAME Jane Sysop\r\nBBSNAME The Sample Board\r\nBBSADDRESS 2:240/5824\r\n"
                        "LOGLEVEL FULL\r\n",
                        "[ANNOUNCE]\r\nCREATEMESSAGE YES\r\nMINFILES 1\r\nLISTFILE pellox.old\r\nMSGTYPE JAM\r\n"
                        "MSGHEADER msghead.txt\r\nAREAHEADER msgarea.txt\r\nMSGFOOTER msgfoot.txt\r\n" + jam);
}

struct JamFiles {
  std::string jhr, jdt, jdx, jlr;
};

JamFiles files_of(const std::string& base) {
  return {read_file(base + ".jhr"), read_file(base + ".jdt"), read_file(base + ".jdx"), read_file(base + ".jlr")};
}

jam::Base read_strict(const std::string& base) {
  const JamFiles f = files_of(base);
  return jam::read_base(f.jhr, f.jdt, f.jdx, f.jlr, true);
}

// ---- jamnntpd ---------------------------------------------------------------

// One NNTP session's lines.
class NntpClient {
 public:
  explicit NntpClient(int fd) : fd_(fd) {}
  ~NntpClient() { close(fd_); }
  bool line(std::string& out) {
    out.clear();
    for (;;) {
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        out = buf_.substr(0, nl);
        if (!out.empty() && out.back() == '\r') out.pop_back();
        buf_.erase(0, nl + 1);
        return true;
      }
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool send(const std::string& command) {
    const std::string bytes = command + "\r\n";
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // A command's status line and, for a multi-line answer (status 2xx), its lines.
  std::string ask(const std::string& command, std::vector<std::string>* body = nullptr) {
    std::string status;
    if (!send(command) || !line(status)) return "";
    if (body && status.size() >= 1 && status[0] == '2') {
      std::string l;
      while (line(l) && l != ".") body->push_back(l.rfind("..", 0) == 0 ? l.substr(1) : l);
    }
    return status;
  }

 private:
  int fd_;
  std::string buf_;
};

// Connects to port on the loopback of this network namespace, trying while
// the server starts (bounded: 500 tries).
int connect_loopback(uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    usleep(10000);
  }
  return -1;
}

// A copy of a base as jamnntpd's amd64 build reads it: index records of 16
// bytes, the 8 of the record and 8 unused.
void padded_copy(const std::string& from, const std::string& to) {
  for (const char* ext : {".jhr", ".jdt", ".jlr"}) fs::copy_file(from + ext, to + ext);
  const std::string jdx = read_file(from + ".jdx");
  std::string wide;
  for (size_t i = 0; i + 8 <= jdx.size(); i += 8) wide += jdx.substr(i, 8) + std::string(8, '\0');
  write_file(to + ".jdx", wide);
}

// What a session found; error says why there is none.
struct Served {
  std::string error;
  std::string transcript;  // every status and article line
};

// In a child process of our own in a new user and network namespace (only a
// loopback there): brings the loopback up, starts jamnntpd with the test's
// own configuration in dir, logs in as joe, reads every article of groups and writes the
// transcript to dir/transcript. "skip: ..." when namespaces are not allowed.
Served serve_and_read(const std::string& dir, const std::vector<std::string>& groups) {
  const std::string transcript = dir + "/transcript";
  const pid_t child = fork();
  if (child == 0) {
    std::string out;
    auto finish = [&](const std::string& text, int code) {
      write_file(transcript, text);
      _exit(code);
    };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 && unshare(CLONE_NEWNET) != 0) finish("namespaces", 3);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) finish("loopback flags", 3);
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) finish("loopback up", 3);
    close(s);
    const pid_t server = fork();
    if (server == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      const int log = open((dir + "/jamnntpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      const std::string g = dir + "/groups", a = dir + "/allow", u = dir + "/users", x = dir + "/xlat",
                        l = dir + "/jamnntpd.log";
      execl(kJamnntpd, kJamnntpd, "-p", "5119", "-g", g.c_str(), "-a", a.c_str(), "-u", u.c_str(), "-x", x.c_str(),
            "-l", l.c_str(), "-noecholog", static_cast<char*>(nullptr));
      _exit(127);
    }
    const int fd = connect_loopback(5119);
    if (fd < 0) {
      kill(server, SIGTERM);
      finish("no connection", 4);
    }
    {
      NntpClient c(fd);
      std::string greeting;
      c.line(greeting);
      out += greeting + "\n";
      // Netmail is shown only to a reader logged in under its sender's or recipient's name.
      out += c.ask("AUTHINFO USER joe") + "\n";
      out += c.ask("AUTHINFO PASS test") + "\n";
      for (const std::string& group : groups) {
        const std::string status = c.ask("GROUP " + group);
        out += status + "\n";
        // "211 count first last group"
        unsigned count = 0, first = 0, last = 0;
        if (std::sscanf(status.c_str(), "211 %u %u %u", &count, &first, &last) != 3) continue;
        for (unsigned n = first; count > 0 && n <= last; ++n) {
          std::vector<std::string> article;
          out += c.ask(strfmt("ARTICLE %u", n), &article) + "\n";
          for (const std::string& l : article) out += l + "\n";
        }
      }
      c.ask("QUIT");
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    finish(out, 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Served served;
  served.transcript = read_file(transcript);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 3) served.error = "skip: no private network namespace here (" + served.transcript + ")";
  else if (code != 0)
    served.error = strfmt("jamnntpd session failed (status %d): ", status) + served.transcript +
                   read_file(dir + "/jamnntpd.out") + read_file(dir + "/jamnntpd.log");
  return served;
}

}  // namespace

TEST(JamEndToEnd, EchomailAndNetmailAreReadByJamnntpd) {
  TempDir mail;
  fs::create_directories(mail / "jam");
  const std::string echo = mail / "jam/announce", net = mail / "jam/netmail";
  TestBoard node;
  jam_board(node, echo, net);
  ASSERT_EQ(node.run(), 0) << node.output();

  // Our strict reader: every byte as a writer of new messages must leave it.
  for (const std::string& base : {echo, net}) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(fs::exists(base + ".jlr"));
    jam::Base b = read_strict(base);
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(b.messages.size(), 1u);
  }
  const jam::Message e = read_strict(echo).messages[0], n = read_strict(net).messages[0];
  EXPECT_EQ(e.header.attr, jam::ATTR_LOCAL | jam::ATTR_TYPEECHO);
  EXPECT_EQ(e.header.field(jam::SF_RECEIVERNAME), "ALL");
  EXPECT_EQ(e.header.field(jam::SF_OADDRESS), "2:240/5824");
  EXPECT_EQ(e.header.field(jam::SF_SEENBY2D), "240/5824");
  EXPECT_NE(e.text.find(" * Origin: The Sample Board (2:240/5824)\r"), std::string::npos) << e.text;
  EXPECT_EQ(n.header.attr, jam::ATTR_LOCAL | jam::ATTR_PRIVATE | jam::ATTR_TYPENET);
  EXPECT_EQ(n.header.field(jam::SF_RECEIVERNAME), "Joe User");
  EXPECT_EQ(n.index_crc, jam::jam_crc("Joe User"));
  EXPECT_EQ(n.header.field(jam::SF_DADDRESS), "2:240/100");
  EXPECT_EQ(n.text.find("Origin"), std::string::npos);
  for (const jam::Message* m : {&e, &n}) {
    EXPECT_EQ(m->header.field(jam::SF_SENDERNAME), "Jane Sysop");
    EXPECT_NE(m->text.find("TOOL.ZIP"), std::string::npos);
    EXPECT_EQ(m->header.field(jam::SF_MSGID).rfind("2:240/5824", 0), 0u) << m->header.field(jam::SF_MSGID);
  }
  // Both messages are announced: the next run posts nothing.
  EXPECT_EQ(node.list().find("TOOL     ZIP A"), std::string::npos) << node.list();

  if (access(kJamnntpd, X_OK) != 0) GTEST_SKIP() << "jamnntpd is not installed";
  TempDir served;
  padded_copy(echo, served / "announce");
  padded_copy(net, served / "netmail");
  write_file(served / "groups", "JAM.ANNOUNCE A 2:240/5824 " + (served / "announce") + "\n!JAM.NETMAIL A 2:240/5824 " +
                                    (served / "netmail") + "\n");
  write_file(served / "allow", "127.0.0.1 * -\n");
  write_file(served / "users", "joe test * - \"Joe User\"\n");
  // Plain 8-bit text both ways (jamnntpd refuses a session without a charset for posting).
  write_file(served / "xlat", "defaultread LATIN-1\nread LATIN-1 iso-8859-1\ndefaultpost iso-8859-1\n"
                              "post iso-8859-1 LATIN-1\n");
  const Served s = serve_and_read(served.path(), {"JAM.ANNOUNCE", "JAM.NETMAIL"});
  if (s.error.rfind("skip: ", 0) == 0) GTEST_SKIP() << s.error;
  ASSERT_EQ(s.error, "");
  const std::string& t = s.transcript;
  EXPECT_NE(t.find("211 1 1 1 JAM.ANNOUNCE"), std::string::npos) << t;
  EXPECT_NE(t.find("211 1 1 1 JAM.NETMAIL"), std::string::npos) << t;
  EXPECT_NE(t.find("From: Jane Sysop <"), std::string::npos) << t;
  EXPECT_NE(t.find("Subject: New files in JAM"), std::string::npos) << t;
  EXPECT_NE(t.find("Subject: Netmail in JAM"), std::string::npos) << t;
  EXPECT_NE(t.find("Header of the announcement"), std::string::npos) << t;
  EXPECT_NE(t.find(" * Origin: The Sample Board (2:240/5824)"), std::string::npos) << t;
  size_t tools = 0;
  for (size_t at = t.find("A tool"); at != std::string::npos; at = t.find("A tool", at + 1)) ++tools;
  EXPECT_EQ(tools, 2u) << t;
}

TEST(JamEndToEnd, TwoNodesPostIntoOneBaseAtOnce) {
  TempDir mail;
  const std::string echo = mail / "announce";
  {
    // The base exists, so that the test can hold its lock as a writer does.
    jam::Area area;
    std::tm now{};
    ASSERT_TRUE(area.open(echo, true, 0, now).ok());
  }
  TestBoard a, b;
  jam_board(a, echo, "", 19);
  jam_board(b, echo, "", 19);
  test::LockBarrier barrier(echo + ".jhr", 0, 1);
  ASSERT_TRUE(barrier.held());
  const std::string before = read_file(echo + ".jhr");
  pid_t pa = a.start(), pb = b.start();
  EXPECT_TRUE(barrier.wait_for({{&a, pa}, {&b, pb}}, "Creating JAM message no.1."));
  EXPECT_EQ(read_file(echo + ".jhr"), before) << "written under the lock";
  barrier.release();
  EXPECT_EQ(TestBoard::wait(pa), 0) << a.output();
  EXPECT_EQ(TestBoard::wait(pb), 0) << b.output();

  jam::Base base = read_strict(echo);
  ASSERT_EQ(base.error, "");
  ASSERT_EQ(base.messages.size(), 40u);
  std::set<std::string> ids;
  for (const jam::Message& m : base.messages) ids.insert(m.header.field(jam::SF_MSGID));
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_FALSE(ids.count(""));
}

TEST(JamEndToEnd, DamagedBaseIsLeftAsItWasAndItsFilesStayNew) {
  TempDir mail;
  const std::string echo = mail / "announce";
  {
    jam::Area area;
    std::tm now{};
    ASSERT_TRUE(area.open(echo, true, 0, now).ok());
  }
  // An index record that points past the end of the headers.
  write_file(echo + ".jdx", std::string("\x22\x8E\xE7\xC4\x00\x10\x00\x00", 8));
  const JamFiles before = files_of(echo);
  TestBoard node;
  jam_board(node, echo);
  EXPECT_EQ(node.run(), 2) << node.output();
  EXPECT_NE(node.log().find("JAM message base \"" + echo + "\" defective: message 1, header at 4096: "),
            std::string::npos)
      << node.log();
  EXPECT_NE(node.log().find("Message not posted completely"), std::string::npos);
  const JamFiles after = files_of(echo);
  EXPECT_EQ(after.jhr, before.jhr);
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_EQ(after.jlr, before.jlr);
  EXPECT_NE(node.list().find("TOOL     ZIP A"), std::string::npos) << node.list();
}
