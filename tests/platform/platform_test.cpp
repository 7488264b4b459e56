#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/file.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
using namespace pellox::platform;
using test::read_file;
using test::write_file;

namespace {

// A board tree with mixed-case names as a DOS copy would leave them.
class MixedCaseTree : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "FILES.BBS", "FOO.ZIP  A tool\r\n");
    write_file(dir / "Util/Foo.ZIP", "zipdata");
    write_file(dir / "Util/A long name.txt", "x");
    write_file(dir / "Util/descript.ion", "FOO.ZIP A tool\r\n");
    forget_dir_cache();
  }
  test::TempDir dir;
};

std::vector<std::string> names(const std::vector<DosEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(MixedCaseTree, LowerCaseDosPathsReachMixedCaseFiles) {
  auto h = host_path(dir.path() + "\\util\\foo.zip");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, dir / "Util/Foo.ZIP");

  File f;
  ASSERT_TRUE(f.open(dir.path() + "/files.bbs", Access::Read, Share::DenyWrite, true));
  std::string line;
  ASSERT_TRUE(f.gets(line, 100));
  EXPECT_EQ(line, "FOO.ZIP  A tool\n");
}

TEST_F(MixedCaseTree, DriveLetterMapping) {
  test::ScopedEnv drive("PELLOX_DRIVE_C", dir.path());
  EXPECT_EQ(host_path("c:\\util\\foo.zip"), dir / "Util/Foo.ZIP");
  EXPECT_EQ(host_path("C:/UTIL/FOO.ZIP"), dir / "Util/Foo.ZIP");
  EXPECT_TRUE(is_dir("c:\\util\\"));

  // Writing through the DOS path updates the existing file, whatever its case.
  File w;
  ASSERT_TRUE(w.open("c:\\files.bbs", Access::Write, Share::Exclusive, true));
  ASSERT_TRUE(w.write("NEW.ZIP  Fresh\n"));
  ASSERT_TRUE(w.close());
  EXPECT_EQ(read_file(dir / "FILES.BBS"), "NEW.ZIP  Fresh\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "files.bbs"));

  // A new file gets its name exactly as written and is found again at once.
  ASSERT_TRUE(w.open("c:\\util\\new.txt", Access::Write, Share::Exclusive, false));
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(std::filesystem::exists(dir / "Util/new.txt"));
  EXPECT_TRUE(is_file("C:\\UTIL\\NEW.TXT"));
}

TEST_F(MixedCaseTree, UnmappedDriveFailsLikeAMissingPath) {
  unsetenv("PELLOX_DRIVE_Q");
  errno = 0;
  EXPECT_FALSE(host_path("q:\\files\\files.bbs"));
  EXPECT_EQ(errno, ENOENT);
  File f;
  EXPECT_FALSE(f.open("q:\\files.bbs", Access::Read, Share::DenyWrite, true));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exists("q:\\"));
}

TEST_F(MixedCaseTree, DosListingShowsOnlyDosNames) {
  std::vector<DosEntry> entries;
  std::vector<std::string> detail;
  set_detail_logger([&](const std::string& s) { detail.push_back(s); });
  ASSERT_TRUE(list_dir(dir.path() + "/util", entries));
  set_detail_logger({});
  EXPECT_EQ(names(entries), (std::vector<std::string>{"DESCRIPT.ION", "FOO.ZIP"}));
  for (const auto& e : entries) {
    if (e.name == "FOO.ZIP") {
      EXPECT_EQ(e.size, 7u);
      EXPECT_EQ(e.host_name, "Foo.ZIP");
      EXPECT_EQ(e.attrib & ATTR_HIDDEN, 0);
    } else {
      EXPECT_NE(e.attrib & ATTR_HIDDEN, 0) << "descript.ion is always hidden";
    }
  }
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_NE(detail[0].find("A long name.txt"), std::string::npos);
}

TEST_F(MixedCaseTree, SnapshotAnswersLookUpsAsPathsResolve) {
  write_file(dir / "Util/BAR.zip", "b");
  write_file(dir / "Util/bar.ZIP", "bb");
  DirSnapshot snap;
  ASSERT_TRUE(snap.read(dir.path() + "/util"));
  struct Case { const char* name; const char* host; uint64_t size; } cases[] = {
      {"FOO.ZIP", "Foo.ZIP", 7},                 // any case reaches the one name on disk
      {"Foo.ZIP", "Foo.ZIP", 7},
      {"bar.ZIP", "bar.ZIP", 2},                 // several: the exact name first
      {"BAR.ZIP", "BAR.zip", 1},                 // else the first in byte order
      {"A LONG NAME.TXT", "A long name.txt", 1}, // no DOS name, but a path reaches it
      {"MISSING.ZIP", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DosEntry* e = snap.find(c.name);
    if (!c.host) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->host_name, c.host);
    EXPECT_EQ(e->size, c.size);
  }
  std::vector<std::string> dos;
  for (const DosEntry* e : snap.dos_entries()) dos.push_back(e->name);
  std::sort(dos.begin(), dos.end());
  EXPECT_EQ(dos, (std::vector<std::string>{"BAR.ZIP", "DESCRIPT.ION", "FOO.ZIP"}));

  DirSnapshot none;
  EXPECT_FALSE(none.read(dir.path() + "/nowhere"));
  EXPECT_EQ(none.error(), ENOENT);
  EXPECT_EQ(none.find("FOO.ZIP"), nullptr);
}

TEST_F(MixedCaseTree, SnapshotReadsExtendedAttributesOnlyWhenAsked) {
  ASSERT_TRUE(set_attrib(dir / "Util/Foo.ZIP", ATTR_HIDDEN));
  uint8_t attrib = 0;
  if (!get_attrib(dir / "Util/Foo.ZIP", attrib) || !(attrib & ATTR_HIDDEN))
    GTEST_SKIP() << "file system keeps no DOS attributes";
  DirSnapshot snap;
  ASSERT_TRUE(snap.read(dir / "util"));
  const DosEntry* foo = snap.find("FOO.ZIP");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->attrib & ATTR_HIDDEN, 0) << "not read with the listing";
  EXPECT_NE(snap.attributes(*foo) & ATTR_HIDDEN, 0);
  const DosEntry* descript = snap.find("descript.ion");
  ASSERT_NE(descript, nullptr);
  EXPECT_NE(descript->attrib & ATTR_HIDDEN, 0) << "descript.ion is always hidden";
}

// A cached directory answers every later path into it: a missing name is a
// miss, not a new reading; only a fresh reading or forgetting shows what other
// programs changed.
TEST_F(MixedCaseTree, CachedDirectoryIsReadOnceAndMissesStayMisses) {
  unsigned reads = 0;
  set_dir_read_observer([&](const std::string& host) {
    if (host == dir / "Util/") ++reads;
  });
  DirSnapshot snap;
  ASSERT_TRUE(snap.read(dir / "util"));
  EXPECT_EQ(host_path(dir.path() + "/util/foo.zip"), dir / "Util/Foo.ZIP");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host_path(dir.path() + "/util/gone.zip"), dir / "Util/gone.zip");
  EXPECT_EQ(reads, 1u);

  write_file(dir / "Util/LATE.ZIP", "from another program");
  EXPECT_FALSE(is_file(dir.path() + "/util/late.zip"));
  forget_dir(dir.path() + "/util/");
  EXPECT_TRUE(is_file(dir.path() + "/util/late.zip"));
  EXPECT_EQ(reads, 2u);
  set_dir_read_observer({});
}

TEST(DosNames, ValidityTable) {
  struct Case { const char* name; bool ok; } cases[] = {
      {"FOO.ZIP", true}, {"README", true}, {"A.B", true}, {"ABCDEFGH.TXT", true},
      {"ABCDEFGHI.TXT", false}, {"FOO.ZIPX", false}, {"A long name.txt", false},
      {".hidden", false}, {"FOO.TAR.GZ", false}, {"FOO.", true}, {"A+B.ZIP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dos_name(c.name), c.ok) << c.name;
}

TEST(Attributes, ReadOnlyAndHiddenRoundTrip) {
  test::TempDir dir;
  write_file(dir / "a.txt", "x");
  uint8_t a = 0;
  ASSERT_TRUE(set_attrib(dir / "a.txt", ATTR_READONLY | ATTR_HIDDEN));
  ASSERT_TRUE(get_attrib(dir / "a.txt", a));
  EXPECT_NE(a & ATTR_READONLY, 0);
  // Hidden needs user extended attributes, which some file systems lack.
  write_file(dir / "probe", "");
  if (setxattr((dir / "probe").c_str(), "user.test", "1", 1, 0) == 0) {
    EXPECT_NE(a & ATTR_HIDDEN, 0);
  }
  ASSERT_TRUE(set_attrib(dir / "a.txt", 0));
  ASSERT_TRUE(get_attrib(dir / "a.txt", a));
  EXPECT_EQ(a & (ATTR_READONLY | ATTR_HIDDEN), 0);
}

TEST(TextMode, CrLfAndCtrlZ) {
  test::TempDir dir;
  write_file(dir / "t.txt", "one\r\ntwo\nthree\rx\r\n\x1a\r\n");
  File f;
  ASSERT_TRUE(f.open(dir / "t.txt", Access::Read, Share::DenyWrite, true));
  std::string all = f.read_all();
  EXPECT_EQ(all, "one\ntwo\nthree\rx\n");
  EXPECT_TRUE(f.close());

  ASSERT_TRUE(f.open(dir / "t.txt", Access::Read, Share::None, false));
  EXPECT_EQ(f.read_all().size(), 21u);  // binary mode passes every byte
  EXPECT_TRUE(f.close());

  ASSERT_TRUE(f.open(dir / "w.txt", Access::Write, Share::Exclusive, true));
  EXPECT_TRUE(f.printf("%s\n%d\n", "line", 42));
  ASSERT_TRUE(f.close());
  EXPECT_EQ(read_file(dir / "w.txt"), "line\r\n42\r\n");
}

// A CR LF whose CR is the last byte of one read of the file and whose LF is
// the first of the next is one line end, for whole-file reads, line reads and
// reads of a given size alike; so is one a byte before or after that edge.
TEST(TextMode, CrLfAcrossTheReadBuffer) {
  test::TempDir dir;
  constexpr size_t kChunk = 65536;  // the size of one read
  for (size_t at : {kChunk - 2, kChunk - 1, kChunk, 2 * kChunk - 1}) {
    SCOPED_TRACE(at);
    write_file(dir / "t.txt", std::string(at, 'a') + "\r\nb\r\n");
    const std::string want = std::string(at, 'a') + "\nb\n";
    File f;
    ASSERT_TRUE(f.open(dir / "t.txt", Access::Read, Share::None, true));
    EXPECT_EQ(f.read_all(), want);
    ASSERT_TRUE(f.seek(0));
    std::string line, lines;
    while (f.gets(line, 1000)) lines += line;
    EXPECT_EQ(lines, want);
    ASSERT_TRUE(f.seek(0));
    std::string sized(want.size() + 10, '\0');
    sized.resize(f.read(sized.data(), sized.size()));
    EXPECT_EQ(sized, want);
  }
}

// A file that another program made in a directory whose listing is cached
// is found once that program has run through run_child, as every outside
// program of a run does.
TEST(DirCache, FileMadeByAChildProgramIsFound) {
  test::TempDir dir;
  write_file(dir / "area/FILES.BBS", "x");
  std::vector<DosEntry> entries;
  ASSERT_TRUE(list_dir(dir / "area", entries));
  EXPECT_FALSE(is_file(dir / "area/late.zip"));
  ChildOptions options;
  options.timeout_seconds = 10;
  ChildResult r = run_child({"touch", dir / "area/LATE.ZIP"}, options);
  ASSERT_EQ(r.status, ChildResult::Exited);
  EXPECT_TRUE(is_file(dir / "area/late.zip"));
  EXPECT_EQ(host_path(dir / "area/late.zip"), dir / "area/LATE.ZIP");
}

// A child that names the directories it changes makes only their listings
// (and those below them) be read again; an area it was not given stays cached.
TEST(DirCache, AChildForgetsOnlyTheDirectoriesItChanges) {
  test::TempDir dir;
  write_file(dir / "area/FILES.BBS", "x");
  write_file(dir / "scratch/sub/OLD.TXT", "x");
  std::map<std::string, unsigned> reads;
  set_dir_read_observer([&](const std::string& host) { ++reads[host]; });
  std::vector<DosEntry> entries;
  ASSERT_TRUE(list_dir(dir / "area", entries));
  EXPECT_FALSE(is_file(dir / "scratch/sub/new.txt"));
  ChildOptions options;
  options.timeout_seconds = 10;
  options.changes = {dir / "scratch"};
  ChildResult r = run_child({"touch", dir / "scratch/sub/NEW.TXT"}, options);
  ASSERT_EQ(r.status, ChildResult::Exited);
  EXPECT_TRUE(is_file(dir / "scratch/sub/new.txt"));
  EXPECT_TRUE(is_file(dir / "area/files.bbs"));
  EXPECT_EQ(reads[dir / "area/"], 1u);
  EXPECT_EQ(reads[dir / "scratch/sub/"], 2u);
  set_dir_read_observer({});
}

// A sandboxed child starts, fails and exits as a plain one does, in the
// caller's terms: a missing program is not started, an exit code passes
// through, and the working directory is the one place it writes to.
TEST(SandboxedChild, StartsAndEndsLikeAPlainOne) {
  if (!sandbox_problem().empty()) GTEST_SKIP() << sandbox_problem();
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::create_directory(dir / "work");
  ChildOptions options;
  options.cwd = dir / "work";
  options.timeout_seconds = 10;
  options.sandbox = ChildSandbox{};
  options.sandbox->writable = {dir / "work"};

  ChildResult missing = run_child({"no-such-program-here"}, options);
  EXPECT_EQ(missing.status, ChildResult::NotStarted);
  EXPECT_EQ(missing.error, ENOENT);

  ChildResult r = run_child({"sh", "-c", "echo in > made; echo out > ../escaped; exit 3"}, options);
  ASSERT_EQ(r.status, ChildResult::Exited);
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(std::filesystem::exists(dir / "work/made"));
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped"));
}

TEST(TextMode, GetsSplitsLongLines) {
  test::TempDir dir;
  write_file(dir / "t.txt", "abcdefgh\nij");
  File f;
  ASSERT_TRUE(f.open(dir / "t.txt", Access::Read, Share::None, true));
  std::string line;
  ASSERT_TRUE(f.gets(line, 5));
  EXPECT_EQ(line, "abcd");
  ASSERT_TRUE(f.gets(line, 5));
  EXPECT_EQ(line, "efgh");
  ASSERT_TRUE(f.gets(line, 5));
  EXPECT_EQ(line, "\n");
  ASSERT_TRUE(f.gets(line, 5));
  EXPECT_EQ(line, "ij");  // last line without a line end is kept
  EXPECT_FALSE(f.gets(line, 5));
}

TEST(ShareModes, SecondProcessCannotWriteWhileReaderDeniesWrites) {
  test::TempDir dir;
  write_file(dir / "files.bbs", "x");
  File reader;
  ASSERT_TRUE(reader.open(dir / "files.bbs", Access::Read, Share::DenyWrite, true));
  pid_t pid = fork();
  if (pid == 0) {
    File w, r;
    bool write_ok = w.open(dir / "files.bbs", Access::Write, Share::Exclusive, true);
    bool read_ok = r.open(dir / "files.bbs", Access::Read, Share::DenyWrite, true);
    _exit((write_ok ? 1 : 0) | (read_ok ? 0 : 2) | (!write_ok && errno == EACCES ? 0 : 4));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: write allowed, 2: shared read refused";
  EXPECT_EQ(read_file(dir / "files.bbs"), "x");
  EXPECT_TRUE(reader.close());
  File w;
  EXPECT_TRUE(w.open(dir / "files.bbs", Access::Write, Share::Exclusive, true));
}

TEST(AtomicRewrite, CommitReplacesAbortKeeps) {
  test::TempDir dir;
  write_file(dir / "FILES.BBS", "old\r\n");
  {
    AtomicFile a;
    ASSERT_TRUE(a.open(dir.path() + "/files.bbs", true));
    EXPECT_TRUE(a.write("half"));
    // destroyed without commit: the old file stays, no temporary is left
  }
  EXPECT_EQ(read_file(dir / "FILES.BBS"), "old\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  AtomicFile a;
  ASSERT_TRUE(a.open(dir.path() + "/files.bbs", true));
  EXPECT_TRUE(a.write("new\n"));
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(read_file(dir / "FILES.BBS"), "new\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A replaced file keeps its mode; a new one gets what the umask allows. The
// umask while replacing would give 0600, so that each kept mode shows.
TEST(AtomicRewrite, ModesOfReplacedAndNewFiles) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const mode_t old_mask = umask(077);
  for (fs::perms mode : {fs::perms(0644), fs::perms(0444), fs::perms(0664)}) {
    write_file(dir / "LIST.TXT", "old");
    fs::permissions(dir / "LIST.TXT", mode);
    AtomicFile a;
    ASSERT_TRUE(a.open(dir / "list.txt", true));
    EXPECT_TRUE(a.write("new\n"));
    ASSERT_TRUE(a.commit());
    EXPECT_EQ(fs::status(dir / "LIST.TXT").permissions(), mode);
    fs::permissions(dir / "LIST.TXT", fs::perms::owner_all);
    fs::remove(dir / "LIST.TXT");
  }
  umask(022);
  AtomicFile a;
  ASSERT_TRUE(a.open(dir / "new.txt", true));
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(fs::status(dir / "new.txt").permissions(), fs::perms(0644));
  umask(old_mask);
}

TEST(Facts, SystemFacts) {
  EXPECT_EQ(run_number(), static_cast<unsigned>(getpid()) & 0xFFFFu);
  EXPECT_EQ(program_dir().back(), '/');
  const SystemName sys = system_name();
  EXPECT_EQ(sys.kernel, "Linux");
  EXPECT_NE(sys.release, "unknown");
  EXPECT_NE(sys.machine, "unknown");
  uint64_t bytes = 0;
  EXPECT_TRUE(free_space("/tmp", bytes));
  EXPECT_GT(bytes, 0u);
}
