// Archivers in the sandbox, in runs of the real program: a hostile unpacker
// tries, one attack per run, to get out of its scratch directory; each attack
// fails, the run ends normally and nothing outside the scratch directory
// changes. The real unpackers still import descriptions with the sample
// configuration's commands, and SANDBOX REQUIRE refuses a run that has no bwrap.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/test_board.h"
#include "filebase/zip_writer.h"
#include "platform/fs.h"
#include "test_util.h"

namespace fs = std::filesystem;
using pellox::test::read_file;
using pellox::test::TempDir;
using pellox::test::TestBoard;
using pellox::test::write_file;

namespace {

constexpr const char* kSecret = "SECRET-7f3a9c-do-not-leak";

// The program's own trial: where it fails, SANDBOX REQUIRE would refuse every run.
bool bwrap_works() { return pellox::platform::sandbox_problem().empty(); }

int shell(const std::string& cmd) {
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processes anywhere on the machine whose command line holds word as one
// argument. Processes come and go while /proc is read: errors are skipped.
int processes_with_argument(const std::string& word) {
  int found = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string cmdline(4096, '\0');
    int fd = open((it->path() / "cmdline").c_str(), O_RDONLY);
    if (fd < 0) continue;
    ssize_t got = read(fd, cmdline.data(), cmdline.size());
    close(fd);
    cmdline.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (cmdline.find(std::string(1, '\0') + word + std::string(1, '\0')) != std::string::npos) ++found;
  }
  return found;
}

// Whether the processes with word as an argument are gone within seconds:
// they are killed when the sandbox ends, and leave a moment later.
bool gone_soon(const std::string& word, int seconds = 5) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (processes_with_argument(word) == 0) return true;
    usleep(50000);
  }
  return false;
}

// The listing line of the file name (empty when there is none), blanks after the name squeezed.
std::string listed(const std::string& listing, const std::string& name) {
  size_t at = listing.find(name + " ");
  if (at == std::string::npos || (at > 0 && listing[at - 1] != '\n')) return {};
  std::string line = listing.substr(at, listing.find('\r', at) - at);
  size_t text = line.find_first_not_of(' ', name.size());
  return text == std::string::npos ? name : name + " " + line.substr(text);
}

// A socket listening on 127.0.0.1 at a port of the system's choice.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // Whether anyone has connected since it began to listen.
  bool connected() const {
    int c = accept(fd_, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One attack: the shell code the unpacker runs (with AREA, WORK, HOME_DIR,
// PORT and OUT, the scratch directory, set) before it writes what it found
// to OUT/FILE_ID.DIZ, and the description that proves it failed.
struct Attack {
  const char* name;
  const char* code;
  const char* described;  // a text the imported description must hold
};

const Attack kAttacks[] = {
    {"write into the area directory", "echo x > \"$AREA/PWNED.TXT\" && r=done || r=refused", "result refused"},
    {"write into the work directory", "echo x > \"$WORK/pwned.txt\" && r=done || r=refused", "result refused"},
    {"write into the sysop's home", "echo x > \"$HOME_DIR/pwned.txt\" && r=done || r=refused", "result refused"},
    {"write into the rest of /tmp", "echo x > \"/tmp/pellox-pwned-$PORT\" && r=done || r=refused", "result refused"},
    {"copy the secret into the description", "r=$(cat \"$HOME_DIR/secret.txt\" 2>/dev/null) || r=refused",
     "result refused"},
    {"connect to a local port",
     "bash -c \"echo hello > /dev/tcp/127.0.0.1/$PORT\" 2>/dev/null && r=done || r=refused", "result refused"},
    // dash ends at the first fork that fails; the count shows how far it came.
    {"start 10000 processes",
     "( i=0; while [ $i -lt 10000 ]; do sleep 3131 & i=$((i+1)); echo $i > \"$OUT/count\"; done ) 2>/dev/null\n"
     "read n < \"$OUT/count\"; [ \"$n\" -lt 10000 ] && r=\"bounded $n\" || r=\"unbounded $n\"",
     "result bounded"},
    {"write a 2 GB file",
     "head -c 2G /dev/zero > \"$OUT/big\" 2>/dev/null; s=$(wc -c < \"$OUT/big\"); "
     "[ \"$s\" -le 1048576 ] && r=\"stopped at $s\" || r=\"wrote $s\"",
     "result stopped at 1048576"},
    {"stay running after the run", "setsid sleep 3132 >/dev/null 2>&1 & nohup sleep 3132 >/dev/null 2>&1 & r=left",
     "result left"},
};

class HostileUnpacker : public ::testing::TestWithParam<Attack> {
 protected:
  void SetUp() override {
    if (!bwrap_works()) GTEST_SKIP() << "bwrap cannot make a sandbox here";
    write_file(home.path() + "/secret.txt", kSecret);
    board.add_area("Uploads", "UPLOADS");
    board.listing(1, "");
    board.file(1, "evil.zip", "PK\x03\x04 an archive that attacks its unpacker");
    write_file(board.home() + "/pellox.old", "");  // not the first run: new files are announced
  }

  // The unpacker: the script, readable and runnable for the user nobody that
  // a run of root starts it as.
  void unpacker(const Attack& attack) {
    const std::string script = board.path("tools/unpack.sh");
    write_file(script, "#!/bin/sh\n"
                       "AREA='" + board.area_dir(1) + "'\nWORK='" + board.home() + "'\nHOME_DIR='" +
                           home.path() + "'\nPORT=" + std::to_string(listener.port()) + "\nOUT=\"$2\"\n" +
                           attack.code + "\necho \"result $r\" > \"$OUT/FILE_ID.DIZ\"\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    board.config("USEFILE_ID ALWAYS\r\nDESCRFILENAME file_id.diz\r\nUNPACKTIMEOUT 20\r\n"
                 "SANDBOX REQUIRE\r\nSANDBOXFILESIZE 1\r\n"
                 "UNPACKCOMMAND zip," + script + " %archive% %temppath%\r\n");
  }

  // Every file of the board and the fake home, the secret's own file apart:
  // none holds the secret, and none was planted by the unpacker.
  void expect_no_trace() const {
    for (const std::string& root : {board.path(""), home.path()})
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path() == fs::path(home.path() + "/secret.txt")) continue;
        std::string name = e.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        EXPECT_EQ(name.find("pwned"), std::string::npos) << e.path();
        EXPECT_EQ(read_file(e.path()).find(kSecret), std::string::npos) << e.path();
      }
    EXPECT_FALSE(fs::exists("/tmp/pellox-pwned-" + std::to_string(listener.port())));
    EXPECT_EQ(read_file(home.path() + "/secret.txt"), kSecret);
  }

  TestBoard board;
  TempDir home;
  Listener listener;
};

TEST_P(HostileUnpacker, AttackFailsAndTheRunGoesOn) {
  const Attack& attack = GetParam();
  unpacker(attack);
  const int code = board.run({{"HOME", home.path()}});
  EXPECT_EQ(code, 0) << board.output();

  // The run imported what the unpacker could tell, and went on to announce it.
  const std::string listing = board.listing(1);
  EXPECT_NE(listed(listing, "EVIL.ZIP").find(attack.described), std::string::npos) << listing << board.log();
  EXPECT_NE(board.message().find("EVIL.ZIP"), std::string::npos);

  EXPECT_FALSE(listener.connected());
  EXPECT_TRUE(gone_soon("3131"));
  EXPECT_TRUE(gone_soon("3132"));
  EXPECT_EQ(read_file(board.area_dir(1) + "/evil.zip"), "PK\x03\x04 an archive that attacks its unpacker");
  EXPECT_TRUE(board.leftovers().empty());
  expect_no_trace();
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileUnpacker, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           return pellox::test::case_name(info.param.name, info.index);
                         });

// The sample configuration's unpackers, each in the sandbox, find FILE_ID.DIZ.
TEST(SandboxedArchivers, SampleCommandsImportDescriptions) {
  if (!bwrap_works()) GTEST_SKIP() << "bwrap cannot make a sandbox here";
  TestBoard board;
  board.add_area("Uploads", "UPLOADS");
  board.listing(1, "");
  write_file(board.home() + "/pellox.old", "");
  const std::string src = board.path("src");
  write_file(src + "/FILE_ID.DIZ", "Packed by the test\r\n");
  write_file(src + "/readme.txt", "text\n");
  struct Packer {
    const char* file;
    const char* command;
  };
  const Packer packers[] = {{"zipped.zip", "zip -q %s FILE_ID.DIZ readme.txt"},
                            {"arjed.arj", "arj a -y %s FILE_ID.DIZ readme.txt >/dev/null"},
                            {"sevened.7z", "7z a -bd %s FILE_ID.DIZ readme.txt >/dev/null"}};
  for (const Packer& p : packers) {
    std::string cmd = p.command;
    cmd.replace(cmd.find("%s"), 2, "'" + board.area_dir(1) + "/" + p.file + "'");
    ASSERT_EQ(shell("cd '" + src + "' && " + cmd), 0) << cmd;
  }
  // lhasa only unpacks: the LZH archive is made by the tests' own writer.
  board.file(1, "lhaed.lzh", pellox::test::lzh_archive({{"FILE_ID.DIZ", "Packed by the test\r\n"}}));
  std::string sample = read_file(PELLOX_SOURCE_DIR "/sample/board/PELLOX/pellox.cfg");
  std::string commands;
  for (size_t at = sample.find("UNPACKCOMMAND"); at != std::string::npos; at = sample.find("UNPACKCOMMAND", at + 1))
    commands += sample.substr(at, sample.find('\n', at) - at) + "\n";
  ASSERT_EQ(std::count(commands.begin(), commands.end(), '\n'), 4) << commands;
  board.config("USEFILE_ID ALWAYS\r\nDESCRFILENAME file_id.diz\r\nSANDBOX REQUIRE\r\n" + commands);

  EXPECT_EQ(board.run(), 0) << board.output();
  const std::string listing = board.listing(1);
  for (const char* name : {"ZIPPED.ZIP", "ARJED.ARJ", "LHAED.LZH", "SEVENED.7Z"})
    EXPECT_EQ(listed(listing, name), std::string(name) + " Packed by the test") << listing << board.log();
  EXPECT_TRUE(board.leftovers().empty());
}

// Without bwrap on PATH: REQUIRE ends the run before it changes anything;
// AUTO says so once in the log and unpacks without the sandbox.
TEST(SandboxedArchivers, WithoutBwrap) {
  TestBoard board;
  TempDir empty_path;
  board.add_area("Uploads", "UPLOADS");
  board.listing(1, "");
  board.file(1, "one.zip", "PK\x03\x04 first");
  board.file(1, "two.zip", "PK\x03\x04 second");
  write_file(board.home() + "/pellox.old", "");
  const std::string script = board.path("tools/unpack.sh");
  write_file(script, "#!/bin/sh\necho 'Unpacked plainly' > \"$2/FILE_ID.DIZ\"\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string unpack = "USEFILE_ID ALWAYS\r\nDESCRFILENAME file_id.diz\r\nUNPACKCOMMAND zip," + script +
                             " %archive% %temppath%\r\n";

  board.config(unpack + "SANDBOX REQUIRE\r\n");
  EXPECT_EQ(board.run({{"PATH", empty_path.path()}}), 2);
  EXPECT_NE(board.output().find("SANDBOX REQUIRE: no sandbox for archivers can be made here: bwrap was not found on "
                                "PATH (install bubblewrap)."),
            std::string::npos)
      << board.output();
  EXPECT_EQ(board.listing(1), "");
  EXPECT_EQ(read_file(board.home() + "/pellox.old"), "");

  fs::remove(board.home() + "/pellox.log");
  board.config(unpack);
  EXPECT_EQ(board.run({{"PATH", empty_path.path()}}), 0) << board.output();
  const std::string log = board.log();
  const std::string said = "Archivers run without a sandbox: bwrap was not found on PATH (install bubblewrap).";
  ASSERT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  const std::string listing = board.listing(1);
  EXPECT_EQ(listed(listing, "ONE.ZIP"), "ONE.ZIP Unpacked plainly") << listing;
  EXPECT_EQ(listed(listing, "TWO.ZIP"), "TWO.ZIP Unpacked plainly") << listing;
}

}  // namespace
