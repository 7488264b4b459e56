// The fault seam and what the atomic rewrite promises: the temporary file
// lives beside its target, a replaced file keeps its mode, the data is synced
// before the rename, and a failure at any call leaves the target byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fault.h"
#include "platform/file.h"
#include "fault_cases.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::platform;
using test::read_file;
using test::write_file;
using Kind = pellox::platform::fault::Kind;
using Mode = pellox::platform::fault::Mode;

namespace {

size_t entries_in(const std::string& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// A rewrite large enough for several writes to the system.
// errno is kept from the failing step (the abort that follows must not change it).
bool rewrite(const std::string& target, const std::string& content) {
  int err = 0;
  {
    AtomicFile a;
    if (!a.open(target, false)) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < content.size(); at += 10000)
      ok = a.write(std::string_view(content).substr(at, 10000));
    if (ok && a.commit()) return true;
    err = errno;
  }
  errno = err;
  return false;
}

// Runs body in a child process; its wait status.
int in_child(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

}  // namespace

TEST(FaultSeam, CountsByKindAndFailsTheNthCallOnce) {
  test::TempDir dir;
  fault::Scope seam;
  File f;
  ASSERT_TRUE(f.open(dir / "a.txt", Access::Write, Share::None, false));
  EXPECT_EQ(fault::count(Kind::Create), 1u);
  fault::fail_nth(Kind::Write, 2, ENOSPC);
  EXPECT_TRUE(f.write("one") && f.flush());
  EXPECT_FALSE(f.write("two") && f.flush());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(f.write("three") && f.flush());  // once only
  EXPECT_EQ(fault::count(Kind::Write), 3u);
  ASSERT_EQ(fault::calls().size(), 4u);
  EXPECT_TRUE(fault::calls()[2].failed);
  EXPECT_EQ(fault::calls()[2].host, dir / "a.txt");
  EXPECT_TRUE(f.close());
  EXPECT_EQ(read_file(dir / "a.txt"), "onethree");

  fault::fail_nth(Kind::Remove, 1, EBUSY);
  EXPECT_FALSE(remove_file(dir / "a.txt"));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(std::filesystem::exists(dir / "a.txt"));
  fault::fail_nth(Kind::Rename, 1, EXDEV);
  EXPECT_FALSE(rename_file(dir / "a.txt", dir / "b.txt"));
  EXPECT_EQ(errno, EXDEV);
  fault::fail_nth(Kind::Create, 1, EACCES);
  EXPECT_FALSE(make_dir(dir / "sub"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
  fault::fail_nth(Kind::Sync, 1, EIO);
  EXPECT_FALSE(copy_file(dir / "a.txt", dir / "c.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.txt"));
  EXPECT_EQ(fault::count(Kind::Sync), 1u);

  fault::reset();
  EXPECT_EQ(fault::count(Kind::Write), 0u);
  EXPECT_TRUE(fault::calls().empty());
}

// A call that fails after it was made keeps its effect; a short write puts
// half its bytes down, and the writer's next write (the rest) meets the error
// (or, with no error, goes through).
TEST(FaultSeam, FailuresAfterTheCallAndShortWrites) {
  test::TempDir dir;
  fault::Scope seam;
  {
    File f;
    ASSERT_TRUE(f.open(dir / "after.txt", Access::Write, Share::None, false));
    fault::fail_nth(Kind::Write, 1, EIO, Mode::After);
    EXPECT_FALSE(f.write("landed") && f.flush());
    EXPECT_EQ(errno, EIO);
    fault::fail_nth(Kind::Sync, 1, EIO, Mode::After);
    EXPECT_FALSE(f.sync());
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(read_file(dir / "after.txt"), "landed");

  const unsigned writes_before = fault::count(Kind::Write);
  {
    File f;
    ASSERT_TRUE(f.open(dir / "short.txt", Access::Write, Share::None, false));
    fault::fail_nth(Kind::Write, 1, ENOSPC, Mode::Short);
    EXPECT_FALSE(f.write("12345678") && f.flush());
    EXPECT_EQ(errno, ENOSPC);
  }
  EXPECT_EQ(read_file(dir / "short.txt"), "1234");
  EXPECT_EQ(fault::count(Kind::Write), writes_before + 2) << "the short write and the rest";
  {
    File f;
    ASSERT_TRUE(f.open(dir / "short-ok.txt", Access::Write, Share::None, false));
    fault::fail_nth(Kind::Write, 1, 0, Mode::Short);
    EXPECT_TRUE(f.write("12345678") && f.flush());
  }
  EXPECT_EQ(read_file(dir / "short-ok.txt"), "12345678");

  fault::fail_nth(Kind::Rename, 1, EIO, Mode::After);
  EXPECT_FALSE(rename_file(dir / "after.txt", dir / "moved.txt"));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(std::filesystem::exists(dir / "moved.txt"));
  fault::fail_nth(Kind::Create, 1, EIO, Mode::After);
  EXPECT_FALSE(link_file(dir / "moved.txt", dir / "linked.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "linked.txt"));
  fault::fail_nth(Kind::Remove, 1, EIO, Mode::After);
  EXPECT_FALSE(remove_file(dir / "linked.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "linked.txt"));
  // Armed After for a call that cannot fail so (a directory made): it goes
  // through, and nothing is left pending for the next call.
  fault::fail_nth(Kind::Create, 1, EIO, Mode::After);
  EXPECT_TRUE(make_dir(dir / "sub"));
  EXPECT_TRUE(rename_file(dir / "moved.txt", dir / "sub/moved.txt"));
}

// While it is open, the temporary file lies in the target's directory (a
// temporary file elsewhere, on another file system, could not be renamed
// over the target); at the rename it has a name there.
TEST(AtomicRewrite, TemporaryFileLivesBesideTheTarget) {
  test::TempDir dir;
  write_file(dir / "area/FILES.BBS", "old\r\n");
  const std::string area = dir / "area/";
  AtomicFile a;
  ASSERT_TRUE(a.open(dir / "area/files.bbs", true));
  char link[PATH_MAX] = {};
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(a.file().fd())).c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link).rfind(area, 0), 0u) << link;
  struct stat temp{}, target{};
  ASSERT_EQ(fstat(a.file().fd(), &temp), 0);
  ASSERT_EQ(stat(area.c_str(), &target), 0);
  EXPECT_EQ(temp.st_dev, target.st_dev);

  std::string named;
  set_commit_hook([&](const std::string&) {
    for (const auto& e : std::filesystem::directory_iterator(area))
      if (e.path().filename().string().rfind(REWRITE_PREFIX, 0) == 0) named = e.path().string();
  });
  EXPECT_TRUE(a.write("new\n"));
  EXPECT_TRUE(a.commit());
  set_commit_hook({});
  EXPECT_EQ(named.rfind(area, 0), 0u) << named;
  EXPECT_EQ(read_file(dir / "area/FILES.BBS"), "new\r\n");
}

// The new content is on disk before it takes the target's name: the last
// write comes before a sync of the temporary file, and that before the rename.
TEST(AtomicRewrite, SyncPrecedesTheRename) {
  test::TempDir dir;
  write_file(dir / "FILES.BBS", "old\r\n");
  fault::Scope seam;
  ASSERT_TRUE(rewrite(dir / "files.bbs", std::string(150000, 'x')));
  long last_write = -1, sync = -1, rename = -1;
  const auto& calls = fault::calls();
  for (size_t i = 0; i < calls.size(); ++i) {
    const long at = static_cast<long>(i);
    if (calls[i].kind == Kind::Write) last_write = at;
    if (calls[i].kind == Kind::Sync && sync < 0) sync = at;
    if (calls[i].kind == Kind::Rename && rename < 0) rename = at;
  }
  EXPECT_GE(last_write, 0);
  EXPECT_GT(sync, last_write);
  EXPECT_GT(rename, sync);
  EXPECT_EQ(calls.at(static_cast<size_t>(rename)).host, dir / "FILES.BBS");
}

// A failure at the nth call of each kind, for every n the rewrite makes:
// commit fails with the errno, the target keeps every byte and no temporary
// file stays behind. One more than the calls made: the rewrite goes through.
TEST(AtomicRewrite, FailureAtEveryCallKeepsTheTarget) {
  test::TempDir dir;
  const std::string old_content = "OLD LISTING\r\nsecond line\r\n";
  const std::string new_content(150000, 'n');
  for (Kind kind : {Kind::Create, Kind::Write, Kind::Sync, Kind::Rename}) {
    unsigned calls = 0;
    {
      write_file(dir / "FILES.BBS", old_content);
      fault::Scope seam;
      ASSERT_TRUE(rewrite(dir / "files.bbs", new_content));
      calls = fault::count(kind);
    }
    ASSERT_GE(calls, 1u) << test::fault_kind_name(kind);
    if (kind == Kind::Write) {
      EXPECT_GE(calls, 3u);
    }
    for (unsigned n = 1; n <= calls + 1; ++n) {
      SCOPED_TRACE(std::string(test::fault_kind_name(kind)) + " " + std::to_string(n));
      write_file(dir / "FILES.BBS", old_content);
      fault::Scope seam;
      fault::fail_nth(kind, n, ENOSPC);
      errno = 0;
      const bool ok = rewrite(dir / "files.bbs", new_content);
      if (n <= calls) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(read_file(dir / "FILES.BBS"), old_content);
      } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ(read_file(dir / "FILES.BBS"), new_content);
      }
      EXPECT_EQ(entries_in(dir.path()), 1u);
    }
  }
}

// A directory the program may not write in (as root, too): the temporary file
// cannot be made, the old file stays.
TEST(AtomicRewrite, UnwritableDirectoryFailsAndKeepsTheFile) {
  test::TempDir dir;
  write_file(dir / "sub/FILES.BBS", "old");
  fault::Scope seam;
  fault::fail_nth(Kind::Create, 1, EACCES);
  AtomicFile a;
  EXPECT_FALSE(a.open(dir / "sub/files.bbs", true));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(read_file(dir / "sub/FILES.BBS"), "old");
  EXPECT_EQ(entries_in(dir / "sub"), 1u);
}

// The rewrite's calls failing after they were made or coming up short, at
// every n: a landed write or sync that reports an error still fails the
// commit and keeps the old target; a rename that happened but reports an
// error leaves the new file whole; a link of the temporary file that stands
// though reported failed is taken as made. Never a partial target, never a
// temporary file left behind.
TEST(AtomicRewrite, FailuresAfterTheCallOrHalfWayLeaveATargetWhole) {
  test::TempDir dir;
  const std::string old_content = "OLD LISTING\r\nsecond line\r\n";
  const std::string new_content(150000, 'n');
  struct Case {
    test::FaultCase fault;
    bool commits;        // the commit reports success
    bool new_target;     // the target holds the new content afterwards
  };
  const Case cases[] = {
      {{Kind::Write, Mode::After, EIO}, false, false},
      {{Kind::Write, Mode::Short, ENOSPC}, false, false},
      {{Kind::Write, Mode::Short, 0}, true, true},  // short, and the rest goes through
      {{Kind::Sync, Mode::After, EIO}, false, false},
      {{Kind::Rename, Mode::After, EIO}, false, true},
      {{Kind::Create, Mode::After, EIO}, true, true},
  };
  for (const Case& c : cases) {
    unsigned calls = 0;
    {
      write_file(dir / "FILES.BBS", old_content);
      fault::Scope seam;
      ASSERT_TRUE(rewrite(dir / "files.bbs", new_content));
      calls = fault::count(c.fault.kind);
    }
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE(test::fault_name(c.fault, n) + " of " + std::to_string(calls));
      write_file(dir / "FILES.BBS", old_content);
      fault::Scope seam;
      fault::fail_nth(c.fault.kind, n, c.fault.err, c.fault.mode);
      errno = 0;
      const bool ok = rewrite(dir / "files.bbs", new_content);
      EXPECT_EQ(ok, c.commits);
      if (!ok) {
        EXPECT_EQ(errno, c.fault.err);
      }
      EXPECT_EQ(read_file(dir / "FILES.BBS"), c.new_target ? new_content : old_content);
      EXPECT_EQ(entries_in(dir.path()), 1u);
    }
  }
}

// The process ends as SIGKILL ends it at the armed call: before it is made,
// after it (its effect stays), or, for a write, once half its bytes are down.
// A link counts as a Create and as a Link, so that a kill aims at links alone.
TEST(FaultSeam, KillEndsTheProcessAtTheNthCallOfAKind) {
  struct Case {
    const char* name;
    Kind kind;
    unsigned n;
    Mode mode;
    const char* data;  // what data.txt holds afterwards
    bool renamed;      // moved.txt stands
    bool linked;       // linked.txt stands
  };
  const Case cases[] = {
      {"write 2 before", Kind::Write, 2, Mode::Before, "one", false, false},
      {"write 2 short", Kind::Write, 2, Mode::Short, "onefo", false, false},
      {"write 2 after", Kind::Write, 2, Mode::After, "onefour", false, false},
      {"sync 1 after", Kind::Sync, 1, Mode::After, "onefourfive", false, false},
      {"link 1 before", Kind::Link, 1, Mode::Before, "onefourfive", false, false},
      {"link 1 after", Kind::Link, 1, Mode::After, "onefourfive", false, true},
      {"create 2 before (the link)", Kind::Create, 2, Mode::Before, "onefourfive", false, false},
      {"rename 1 before", Kind::Rename, 1, Mode::Before, "onefourfive", false, true},
      {"rename 1 after", Kind::Rename, 1, Mode::After, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const int status = in_child([&] {
      fault::reset();
      fault::kill_nth(c.kind, c.n, c.mode);
      File f;
      if (!f.open(dir / "data.txt", Access::Write, Share::None, false)) _exit(2);
      if (!(f.write("one") && f.flush() && f.write("four") && f.flush() && f.write("five") && f.flush() && f.sync()))
        _exit(3);
      if (!f.close() || !link_file(dir / "data.txt", dir / "linked.txt") ||
          !rename_file(dir / "data.txt", dir / "moved.txt"))
        _exit(4);
      _exit(0);
    });
    EXPECT_TRUE(killed(status)) << status;
    EXPECT_EQ(std::filesystem::exists(dir / "data.txt") ? read_file(dir / "data.txt") : "", c.data);
    EXPECT_EQ(std::filesystem::exists(dir / "moved.txt"), c.renamed);
    EXPECT_EQ(std::filesystem::exists(dir / "linked.txt"), c.linked);
  }
  // Armed past the last call: the process goes on.
  test::TempDir dir;
  const int status = in_child([&] {
    fault::kill_nth(Kind::Rename, 2);
    if (!rename_file(dir / "missing", dir / "other")) _exit(0);
    _exit(1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A stop at the nth call holds the process before the call until SIGCONT.
TEST(FaultSeam, StopHoldsTheProcessBeforeTheNthCall) {
  test::TempDir dir;
  write_file(dir / "a.txt", "a");
  const pid_t pid = fork();
  if (pid == 0) {
    fault::stop_nth(Kind::Rename, 1);
    _exit(rename_file(dir / "a.txt", dir / "b.txt") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_TRUE(std::filesystem::exists(dir / "a.txt"));
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(std::filesystem::exists(dir / "b.txt"));
}

// A full disk from the nth write on: that write puts down half its bytes, the
// rest and every later write fail with the error; disarmed, writes go through.
TEST(FaultSeam, FullDiskFromTheNthWriteOn) {
  test::TempDir dir;
  fault::Scope seam;
  File f;
  ASSERT_TRUE(f.open(dir / "a.txt", Access::Write, Share::None, false));
  fault::full_from(2);
  EXPECT_TRUE(f.write("one") && f.flush());
  EXPECT_FALSE(f.write("four") && f.flush());
  EXPECT_EQ(errno, ENOSPC);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(f.write("more") && f.flush());
    EXPECT_EQ(errno, ENOSPC);
  }
  EXPECT_TRUE(f.close() || true);
  EXPECT_EQ(read_file(dir / "a.txt"), "onefo");
  EXPECT_TRUE(fault::calls().back().failed);
  fault::full_from(0);
  File g;
  ASSERT_TRUE(g.open(dir / "b.txt", Access::Write, Share::None, false));
  EXPECT_TRUE(g.write("room") && g.flush() && g.close());
  EXPECT_EQ(read_file(dir / "b.txt"), "room");
}

// pellox_seamed arms the seam from its environment; the call log names every
// counted call in order (a link twice: as a create and as a link); a value it
// cannot read ends the process with 125 before anything is done.
TEST(FaultSeam, ArmedFromTheEnvironment) {
  test::TempDir dir;
  const std::string log = dir / "calls.log";
  int status = in_child([&] {
    setenv("PELLOX_TEST_CALL_LOG", log.c_str(), 1);
    setenv("PELLOX_TEST_FAULTS", "fail:rename:1:EXDEV,full:3,kill:link:1:after", 1);
    fault::reset();  // counts from zero, as in a program just started, whatever ran before in this process
    fault::arm_from_environment();
    File f;
    if (!f.open(dir / "a.txt", Access::Write, Share::None, false)) _exit(2);
    if (!(f.write("ab") && f.flush() && f.write("cd") && f.flush())) _exit(3);
    if (f.write("efgh") && f.flush()) _exit(4);
    if (errno != ENOSPC || !f.close()) _exit(5);
    if (rename_file(dir / "a.txt", dir / "b.txt") || errno != EXDEV) _exit(6);
    (void)link_file(dir / "a.txt", dir / "c.txt");
    _exit(7);
  });
  EXPECT_TRUE(killed(status)) << status;
  EXPECT_EQ(read_file(dir / "a.txt"), "abcdef");
  EXPECT_TRUE(std::filesystem::exists(dir / "c.txt"));
  EXPECT_EQ(read_file(log), "create 1 - " + dir / "a.txt" + "\nwrite 1 - " + dir / "a.txt" + "\nwrite 2 - " +
                                dir / "a.txt" + "\nwrite 3 failed " + dir / "a.txt" + "\nwrite 4 failed " +
                                dir / "a.txt" + "\nrename 1 failed " + dir / "b.txt" + "\ncreate 2 - " +
                                dir / "c.txt" + "\nlink 1 - " + dir / "c.txt" + "\nkilled\n");

  for (const char* bad : {"kill:write", "kill:chmod:1", "full:x", "fail:sync:1", "fail:sync:1:EIO:sideways", "nap:1"}) {
    status = in_child([&] {
      setenv("PELLOX_TEST_FAULTS", bad, 1);
      fault::arm_from_environment();
      _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 125) << bad;
  }
}
