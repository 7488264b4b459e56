// What keeps data safe at the platform layer: Ctrl-Z only at the real end of a
// text file, directories never opened as files, drive paths kept on their
// drive, rewrites that notice other writers, locks, and what killed runs leave.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/file.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::platform;
using test::read_file;
using test::write_file;

namespace {

namespace fs = std::filesystem;

struct CtrlZCase {
  const char* bytes;
  size_t size;
  const char* text;  // what text mode reads
};

class CtrlZ : public ::testing::TestWithParam<CtrlZCase> {};

TEST_P(CtrlZ, EndsTheFileOnlyWhereNothingButLineEndsFollow) {
  test::TempDir dir;
  write_file(dir / "t.txt", std::string(GetParam().bytes, GetParam().size));
  File f;
  ASSERT_TRUE(f.open(dir / "t.txt", Access::Read, Share::DenyWrite, true));
  EXPECT_EQ(f.read_all(), GetParam().text);
}

#define BYTES(s) s, sizeof(s) - 1
INSTANTIATE_TEST_SUITE_P(
    TextMode, CtrlZ,
    ::testing::Values(
        // A stray Ctrl-Z in a line is a character; the lines after it stay.
        CtrlZCase{BYTES("A.ZIP Tool \x1a v2\r\nB.ZIP Next\r\n"), "A.ZIP Tool \x1a v2\nB.ZIP Next\n"},
        // The DOS end-of-file mark, alone or followed by line ends and more marks.
        CtrlZCase{BYTES("A\r\n\x1a"), "A\n"},
        CtrlZCase{BYTES("A\r\n\x1a\r\n\x1a\x1a\n"), "A\n"},
        CtrlZCase{BYTES("A\x1a"), "A"},
        // Several marks before more text are all characters.
        CtrlZCase{BYTES("\x1a\x1a\r\nX"), "\x1a\x1a\nX"}));
#undef BYTES

TEST(CtrlZ, MarkBeyondTheReadBufferIsFound) {
  test::TempDir dir;
  // The look-ahead crosses the 64 KiB read buffer twice.
  std::string text = "A\x1a" + std::string(70000, '\n') + "B" + std::string(70000, '\n') + "\x1a";
  write_file(dir / "t.txt", text);
  File f;
  ASSERT_TRUE(f.open(dir / "t.txt", Access::Read, Share::None, true));
  EXPECT_EQ(f.read_all(), text.substr(0, text.size() - 1));
}

TEST(Opening, DirectoriesAndEmptyPathsAreNoFiles) {
  test::TempDir dir;
  fs::create_directories(dir / "area");
  File f;
  EXPECT_FALSE(f.open(dir / "area", Access::Read, Share::DenyWrite, true));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(f.open("", Access::Read, Share::DenyWrite, true));
  EXPECT_EQ(errno, ENOENT);

  AtomicFile a;
  EXPECT_FALSE(a.open(dir / "area", true));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(a.open("", true));
  EXPECT_TRUE(fs::is_directory(dir / "area"));
}

struct DrivePathCase {
  const char* dos;
  const char* host;  // below the mapped directory
};

class DrivePaths : public ::testing::TestWithParam<DrivePathCase> {};

TEST_P(DrivePaths, DotDotStaysOnTheDrive) {
  test::TempDir dir;
  fs::create_directories(dir / "c/FILES/UTIL");
  forget_dir_cache();
  test::ScopedEnv drive("PELLOX_DRIVE_C", dir / "c");
  auto h = host_path(GetParam().dos);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, dir / ("c/" + std::string(GetParam().host)));
}

INSTANTIATE_TEST_SUITE_P(
    Resolution, DrivePaths,
    ::testing::Values(DrivePathCase{"C:\\..\\outside\\", "outside/"},
                      DrivePathCase{"C:\\..\\..\\..\\etc\\passwd", "etc/passwd"},
                      DrivePathCase{"c:\\files\\..\\..\\files\\util\\x.zip", "FILES/UTIL/x.zip"},
                      DrivePathCase{"C:\\FILES\\UTIL\\..\\..\\..\\", ""},
                      DrivePathCase{"C:/files/./util/../util/", "FILES/UTIL/"}));

TEST(DrivePaths, HostPathsStayAsWritten) {
  EXPECT_EQ(host_path("/tmp/../tmp/x"), "/tmp/../tmp/x");
}

// Another program appends to the target between the rewrite's read and its rename.
TEST(AtomicRewrite, TargetChangedMeanwhileIsLeftAlone) {
  test::TempDir dir;
  write_file(dir / "files.bbs", "A.ZIP Tool\r\n");
  FileStamp read;
  ASSERT_TRUE(stamp_of(dir / "files.bbs", read));
  ASSERT_TRUE(read.exists());

  AtomicFile a;
  ASSERT_TRUE(a.open(dir / "files.bbs", true));
  a.expect_target(read);
  EXPECT_TRUE(a.write("A.ZIP Tool, rewritten\n"));
  set_commit_hook([&](const std::string&) {
    std::ofstream(dir / "files.bbs", std::ios::app | std::ios::binary) << "B.ZIP Uploaded\r\n";
  });
  EXPECT_FALSE(a.commit());
  set_commit_hook({});
  EXPECT_TRUE(a.target_changed());
  EXPECT_EQ(read_file(dir / "files.bbs"), "A.ZIP Tool\r\nB.ZIP Uploaded\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << "temporary file left";

  // Another writer holds the target's lock (an upload processor appending):
  // its change may land any moment, so the target is left to it.
  ASSERT_TRUE(stamp_of(dir / "files.bbs", read));
  ASSERT_TRUE(a.open(dir / "files.bbs", true));
  a.expect_target(read);
  EXPECT_TRUE(a.write("C.ZIP Rewritten\n"));
  {
    File upload;
    ASSERT_TRUE(upload.open(dir / "files.bbs", Access::Append, Share::Exclusive, false));
    EXPECT_FALSE(a.commit());
    EXPECT_TRUE(a.target_changed());
  }
  EXPECT_EQ(read_file(dir / "files.bbs"), "A.ZIP Tool\r\nB.ZIP Uploaded\r\n");

  // Unchanged since it was read: replaced.
  ASSERT_TRUE(stamp_of(dir / "files.bbs", read));
  ASSERT_TRUE(a.open(dir / "files.bbs", true));
  a.expect_target(read);
  EXPECT_TRUE(a.write("new\n"));
  EXPECT_TRUE(a.commit());
  EXPECT_EQ(read_file(dir / "files.bbs"), "new\r\n");
}

// Runs body in a child process and returns its exit code.
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StaleRewrites, OnlyThoseOfEndedProcessesAreRemoved) {
  test::TempDir dir;
  write_file(dir / "files.bbs", "x");
  // A killed rewrite: a named temporary file that nobody holds.
  write_file(dir / ".pellox-rewrite-dead01", "half");
  forget_dir_cache();
  // A rewrite in progress in this process, linked under its name as at commit time.
  AtomicFile live;
  ASSERT_TRUE(live.open(dir / "files.bbs", true));
  set_commit_hook([&](const std::string&) {
    // Another run's clean-up at the worst moment: the live file is named now.
    EXPECT_EQ(in_child([&] { return static_cast<int>(remove_stale_rewrites(dir.path()).size()); }), 0);
  });
  EXPECT_TRUE(live.write("whole\n"));
  std::vector<std::string> removed = remove_stale_rewrites(dir.path());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], dir / ".pellox-rewrite-dead01");
  EXPECT_TRUE(live.commit());
  set_commit_hook({});
  EXPECT_EQ(read_file(dir / "files.bbs"), "whole\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(LockFiles, HeldByOneProcessAtATime) {
  test::TempDir dir;
  LockFile lock;
  ASSERT_TRUE(lock.try_lock(dir / "pellox.old.lck"));
  ASSERT_TRUE(lock.write_note("run 00042 (process 42)\n"));
  EXPECT_EQ(in_child([&] {
              LockFile other;
              bool taken = other.try_lock(dir / "pellox.old.lck");
              return taken ? 1 : (errno == EACCES ? 0 : 2);
            }),
            0);
  EXPECT_EQ(LockFile::read_note(dir / "pellox.old.lck"), "run 00042 (process 42)\n");
  lock.release();
  EXPECT_EQ(in_child([&] {
              LockFile other;
              return other.try_lock(dir / "pellox.old.lck") ? 0 : 1;
            }),
            0);

  // Created already held; an existing name is never taken over.
  LockFile created;
  ASSERT_TRUE(created.create_locked(dir / "run00001.lck"));
  EXPECT_EQ(in_child([&] {
              LockFile other;
              return other.try_lock(dir / "run00001.lck", false) ? 1 : 0;
            }),
            0);
  LockFile again;
  EXPECT_FALSE(again.create_locked(dir / "run00001.lck"));
  EXPECT_EQ(errno, EEXIST);
}

}  // namespace
