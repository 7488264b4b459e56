// Repacking with a real command (a small shell script): names, archive
// detection, the exit code table, the statistics, and every way a repack
// must leave the archive where it was.
#include <sys/stat.h>

#include <filesystem>

#include "base/state.h"
#include "filebase/killtrash.h"
#include "filebase/repack.h"
#include "listing_fixture.h"
#include "log/output.h"

using namespace pellox;
namespace fs = std::filesystem;

namespace {

// Everything from the first dot is replaced by the new extension, and the extension is added when
// there is no dot. A name that already has it stays the same.
TEST(RepackName, CutAtTheFirstDot) {
  struct Case {
    const char* name;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"FOO.ARJ", "ZIP", "FOO.ZIP"},
      {"FOO.TAR.GZ", "ZIP", "FOO.ZIP"},
      {"README", "ZIP", "README.ZIP"},
      {"FOO.ZIP", "ZIP", "FOO.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(repacked_name(c.name, c.ext), c.expected) << c.name;
}

// archive_signature decides from the leading bytes alone. The tar and zoo heads carry their marks
// past the start, so a caller must pass enough of the file. A head cut short, or an empty one, is
// not an archive.
TEST(ArchiveSignature, LeadingBytes) {
  std::string tar(512, '\0');
  tar.replace(257, 5, "ustar");
  std::string zoo(40, 'x');
  zoo.replace(20, 4, "\xDC\xA7\xC4\xFD");
  struct Case {
    std::string head;
    bool archive;
  } cases[] = {
      {"PK\x03\x04rest", true},
      {"\x60\xEA\x29\x00", true},                    // ARJ
      {std::string("\x25\x1a-lh5-\x00", 8), true},   // LHA
      {"Rar!\x1a\x07\x00", true},
      {"7z\xBC\xAF\x27\x1C", true},
      {"\x1F\x8B\x08", true},                        // gzip
      {tar, true},
      {zoo, true},
      {std::string("\x1A\x08PROG.EXE\0\0\0\0\0\0", 16), true},  // ARC
      {std::string("\x1A\x08 text\0 more text", 18), false},   // a Ctrl-Z and text
      {"GIF89a", false},
      {"Just a text file\r\n", false},
      {"PK", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_signature(c.head), c.archive) << c.head;
}

class Repack : public test::ListingFixture {
 protected:
  // Saves the global run state for TearDown and points temporary files at this test's directory.
  // It also sets a 2-second timeout and a command that passes the archive path to the script, and
  // starts the notify log empty.
  void SetUp() override {
    ListingFixture::SetUp();
    saved_ = run_state();
    run_state().temp_base = temp.path() + "/";
    run_state().scratch_dir.clear();
    run_state().repack = RepackTotals{};
    fs::create_directories(trash.path());
    mutable_cfg().maint.trash_path = trash.path() + "/";
    mutable_cfg().maint.unpack_timeout = 2;
    mutable_cfg().repack.command = tools / "repack.sh %s";
    mutable_cfg().repack.extension = "ZIP";
    // The script records its calls beside itself, where a sandbox would not let it write.
    mutable_cfg().maint.sandbox = SANDBOX_OFF;
    set_notify_type(MSGTYPE_TEXT);
    fs::remove(notify_log_name());
  }
  // Undoes SetUp: removes the notify log, resets the notify type and sandbox setting, and restores
  // the saved run state before the fixture's own teardown.
  void TearDown() override {
    fs::remove(notify_log_name());
    set_notify_type(0);
    mutable_cfg().maint.sandbox = SANDBOX_AUTO;
    run_state() = saved_;
    ListingFixture::TearDown();
  }

  // The repack command: a shell script whose first argument is the archive.
  void script(const std::string& body) {
    // Each script first appends its arguments to "ran" in the tools directory. ran() thus tells
    // whether the command was called, and the file holds the path it was given.
    test::write_file(tools / "repack.sh", "#!/bin/sh\necho \"$@\" >> '" + tools / "ran" + "'\n" + body);
    fs::permissions(tools / "repack.sh", fs::perms::owner_all);
  }
  // Converts "$1" to <base>.zip beside it with `bytes` bytes and removes "$1".
  void converter(int bytes) {
    // ${b%%.*} keeps the base name up to its first dot, so "foo.arj" becomes "foo.zip" in the same
    // directory.
    script("d=$(dirname \"$1\"); b=$(basename \"$1\"); n=${b%%.*}\n"
           "head -c " + std::to_string(bytes) + " /dev/zero > \"$d/$n.zip\"\nrm \"$1\"\n");
  }
  // Writes the file under the lowercased name while the entry keeps the given name. The returned
  // reference points into the table's vector, and a later push_back can invalidate it.
  FileEntry& add(const std::string& name, const std::string& content, const std::string& descr = "A tool") {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    test::write_file(dir / lower, content);
    FileEntry e;
    e.name = name;
    e.size = static_cast<uint32_t>(content.size());
    e.time = 1700000000;
    e.filedescr = descr;
    work.table.entries.push_back(e);
    return work.table.entries.back();
  }
  // Builds a file of `size` bytes that opens with the ARJ bytes listed in the signature table;
  // size must be at least 2.
  static std::string arj(size_t size) { return std::string("\x60\xEA", 2) + std::string(size - 2, 'a'); }
  bool ran() const { return fs::exists(tools / "ran"); }
  // Whether a scratch directory of an archiver run is left over.
  bool scratch_left() const {
    for (const auto& e : fs::directory_iterator(temp.path()))
      if (e.path().filename().string().rfind("temp.", 0) == 0) return true;
    return false;
  }
  std::string notify() const { return test::read_file(notify_log_name()); }

  test::TempDir temp, trash, tools;
  RunState saved_;
};

// Both expected percentages fit 100 minus new*100/orig in integer division. Here that is 100 -
// 10000/1002 = 100 - 9 = 91, and for the growing file below it is 100 - 5000/10 = -400.
TEST_F(Repack, ConvertsAndReportsTheSaving) {
  converter(100);
  add("FOO.ARJ", arj(1002));
  test::Messages m;
  ASSERT_EQ(repack(work.table.entries[0]), REPACK_DONE);
  const FileEntry& e = entries()[0];
  EXPECT_EQ(e.name, "FOO.ZIP");
  EXPECT_EQ(e.size, 100u);
  EXPECT_FALSE(fs::exists(dir / "foo.arj"));
  EXPECT_EQ(fs::file_size(dir / "foo.zip"), 100u);
  EXPECT_TRUE(work.table.changed);
  EXPECT_TRUE(m.contains("Repacking \"foo.arj\" to ZIP..."));
  EXPECT_TRUE(m.contains("Repack success! New filename: \"foo.zip\"."));
  EXPECT_TRUE(m.contains("Orig size:    1002  bytes  New size:     100  bytes"));
  EXPECT_TRUE(m.contains("Savings:       902  bytes  91%   "));
  EXPECT_NE(notify().find("Repacked \"" + ctx.area.path + "foo.zip\" to ZIP. (Area no.3)"), std::string::npos)
      << notify();
  const RepackTotals& t = run_state().repack;
  EXPECT_EQ(t.converted, 1u);
  EXPECT_EQ(t.skipped, 0u);
  EXPECT_EQ(t.orig_size, 1002u);
  EXPECT_EQ(t.new_size, 100u);
  // The command worked on a copy in the run's scratch directory, which is gone again.
  std::string argument = test::read_file(tools / "ran");
  // The argument starts with the canonical temp directory plus "temp.", so the command worked on a
  // scratch copy, not the area file.
  EXPECT_EQ(argument.rfind(fs::canonical(temp.path()).string() + "/temp.", 0), 0u) << argument;
  EXPECT_FALSE(scratch_left());
}

TEST_F(Repack, SeveralDotsAndAGrowingFile) {
  converter(50);
  add("FOO.TAR.GZ", "\x1F\x8B" + std::string(8, 'g'));
  test::Messages m;
  ASSERT_EQ(repack(work.table.entries[0]), REPACK_DONE);
  EXPECT_EQ(entries()[0].name, "FOO.ZIP");
  EXPECT_TRUE(m.contains("Savings:       -40  bytes  -400%   "));
}

// Each repack_msgs entry holds an exit code, its text, and whether the file is trashed. Code 3
// keeps the archive and its entry, code 9 trashes it with its text as the reason, and the unlisted
// code 7 is trashed as unknown. All three count as skipped.
TEST_F(Repack, ExitCodeTable) {
  mutable_cfg().repack_msgs = {{"Damaged archive", 3, false}, {"Not a zip", 9, true}};
  struct Case {
    int code;
    int result;
    const char* log;
    const char* reason;  // in the trash report
  } cases[] = {
      {3, REPACK_NOT, "Unable to repack \"bad.arj\"! Error no.3: Damaged archive.", nullptr},
      {9, REPACK_TRASHED, "Unable to repack \"bad.arj\"! Error no.9: Not a zip.", "- Reason: Not a zip\r\n"},
      {7, REPACK_TRASHED, "Unable to repack \"bad.arj\"! Error no.7: Unknown error code (7)..",
       "- Reason: Unknown error code (7).\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Table and trash are emptied for each case, so the checks for a trash report and for removed
    // entries see only this case.
    work.table.reset();
    fs::remove_all(trash.path());
    fs::create_directories(trash.path());
    script("exit " + std::to_string(c.code) + "\n");
    add("BAD.ARJ", arj(300));
    test::Messages m;
    EXPECT_EQ(repack(work.table.entries[0]), c.result);
    EXPECT_TRUE(m.contains(c.log));
    EXPECT_EQ(entries().empty(), c.result == REPACK_TRASHED);
    EXPECT_EQ(fs::exists(dir / "bad.arj"), c.result != REPACK_TRASHED);
    if (c.reason) {
      EXPECT_NE(test::read_file(trash / "files.bbs").find(c.reason), std::string::npos);
      EXPECT_TRUE(m.contains("Trashed \"bad.arj\". (Area: \"Utilities\")"));
    } else {
      EXPECT_FALSE(fs::exists(trash / "files.bbs"));
      EXPECT_NE(notify().find("Unable to repack \"bad.arj\". (Area no.3): Damaged archive."), std::string::npos);
    }
  }
  EXPECT_EQ(run_state().repack.skipped, 3u);
  EXPECT_EQ(run_state().repack.converted, 0u);
}

// The trash path does not exist, so trashing fails and the result falls back to REPACK_NOT with
// file and entry kept.
TEST_F(Repack, TrashThatFailsKeepsTheEntry) {
  script("exit 7\n");
  mutable_cfg().maint.trash_path = trash / "gone/";
  add("BAD.ARJ", arj(300));
  EXPECT_EQ(repack(work.table.entries[0]), REPACK_NOT);
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_TRUE(fs::exists(dir / "bad.arj"));
}

// An existing foo.zip stops the repack before the command runs; the archive keeps its name and
// size and counts as skipped.
TEST_F(Repack, ExistingTargetIsNeverOverwritten) {
  converter(10);
  add("FOO.ARJ", arj(300));
  test::write_file(dir / "foo.zip", "the other file");
  test::Messages m;
  EXPECT_EQ(repack(work.table.entries[0]), REPACK_NOT);
  EXPECT_FALSE(ran());
  EXPECT_EQ(entries()[0].name, "FOO.ARJ");
  EXPECT_EQ(test::read_file(dir / "foo.zip"), "the other file");
  EXPECT_EQ(fs::file_size(dir / "foo.arj"), 300u);
  EXPECT_TRUE(m.contains("Repacking \"foo.arj\" skipped: \"foo.zip\" exists already. (Area no.3)"));
  EXPECT_EQ(run_state().repack.skipped, 1u);

  // Listed under that name but missing on disk counts as taken as well.
  fs::remove(dir / "foo.zip");
  // An entry listed as MISSING_SIZE still claims the name, so the command is not run either.
  FileEntry listed;
  listed.name = "FOO.ZIP";
  listed.size = MISSING_SIZE;
  work.table.entries.push_back(listed);
  EXPECT_EQ(repack(work.table.entries[0]), REPACK_NOT);
  EXPECT_FALSE(ran());
}

// A timeout at the 2-second limit, no output, an empty file, or a symlink each leave the original
// archive and its entry. In every case no new file is made, nothing goes to the trash, and no
// scratch directory is left.
TEST_F(Repack, ArchiveStaysWhenTheCommandFailsToDeliver) {
  struct Case {
    const char* what;
    std::string body;
    const char* log;
  } cases[] = {
      {"hangs", "sleep 30\n", "Unable to repack \"foo.arj\"! Error no.-1: Stopped after 2 seconds."},
      {"makes nothing", "exit 0\n", "Unable to repack \"foo.arj\"! No new archive \"foo.zip\" was made."},
      {"makes an empty file", "d=$(dirname \"$1\"); : > \"$d/foo.zip\"\n", "No new archive \"foo.zip\" was made"},
      {"makes a link", "d=$(dirname \"$1\"); ln -s /etc/passwd \"$d/foo.zip\"\n", "No new archive \"foo.zip\" was made"},
  };
  mutable_cfg().repack_msgs.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work.table.reset();
    script(c.body);
    add("FOO.ARJ", arj(300));
    test::Messages m;
    EXPECT_EQ(repack(work.table.entries[0]), REPACK_NOT);
    EXPECT_TRUE(m.contains(c.log));
    EXPECT_EQ(entries()[0].name, "FOO.ARJ");
    EXPECT_EQ(fs::file_size(dir / "foo.arj"), 300u);
    EXPECT_FALSE(fs::exists(dir / "foo.zip"));
    EXPECT_FALSE(fs::exists(trash / "foo.arj"));
  }
  EXPECT_FALSE(scratch_left());
}

// A command that cannot start is reported as error -1 with the system's message, and the file
// stays.
TEST_F(Repack, CommandThatCannotStartTrashesNothing) {
  mutable_cfg().repack.command = "no-such-archiver-here %s";
  add("FOO.ARJ", arj(300));
  test::Messages m;
  EXPECT_EQ(repack(work.table.entries[0]), REPACK_NOT);
  EXPECT_TRUE(m.contains("Unable to repack \"foo.arj\"! Error no.-1: No such file or directory."));
  EXPECT_TRUE(fs::exists(dir / "foo.arj"));
}

// The GIF is neither handed over nor counted as skipped. A text file counts as an archive once its
// extension has an unpack command, so it is converted.
TEST_F(Repack, OnlyArchivesAreHandedToTheCommand) {
  converter(10);
  add("README.TXT", "Just text\r\n");
  add("LOGO.GIF", "GIF89a....");
  mutable_cfg().maint.unpack_cmd = {{"txt", "type %archive%"}};  // an unpack command makes it an archive
  EXPECT_EQ(repack(work.table.entries[1]), REPACK_NOT);
  EXPECT_FALSE(ran());
  EXPECT_EQ(run_state().repack.skipped, 0u);
  EXPECT_EQ(repack(work.table.entries[0]), REPACK_DONE);
  EXPECT_TRUE(ran());
}

// When the name already has the repack extension, the command rewrites the file in place, and the
// entry keeps its name with the new size.
TEST_F(Repack, SameNameReplacesTheArchiveItself) {
  script("head -c 20 /dev/zero > \"$1\"\n");  // recompressed in place
  add("FOO.ZIP", "PK\x03\x04" + std::string(200, 'z'));
  ASSERT_EQ(repack(work.table.entries[0]), REPACK_DONE);
  EXPECT_EQ(entries()[0].name, "FOO.ZIP");
  EXPECT_EQ(fs::file_size(dir / "foo.zip"), 20u);
}

}  // namespace
