#include <gtest/gtest.h>

#include <filesystem>

#include "log/command.h"
#include "log/output.h"
#include "log/paths.h"
#include "platform/fs.h"
#include "test_util.h"

using namespace pellox;
namespace fs = std::filesystem;

TEST(RunCommand, ArgumentsAreLiteralAndNoShellRuns) {
  test::TempDir dir;
  std::string d = dir.path();
  int rc = run_command("touch " + d + "/a;b " + d + "/$(id)  " + d + "/c&d " + d + "/`x`");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(fs::exists(d + "/a;b"));
  EXPECT_TRUE(fs::exists(d + "/$(id)"));
  EXPECT_TRUE(fs::exists(d + "/c&d"));
  EXPECT_TRUE(fs::exists(d + "/`x`"));
  EXPECT_EQ(std::distance(fs::directory_iterator(d), {}), 4);  // two blanks made no empty argument
}

TEST(RunCommand, ExitCodesAndMissingProgram) {
  EXPECT_EQ(run_command("false"), 1);
  EXPECT_EQ(run_command("no-such-program-here x"), -1);
  EXPECT_EQ(run_command(""), -1);
}

TEST(RunCommand, AtMostFortyNineArguments) {
  test::TempDir dir;
  std::string line = "touch";
  for (int i = 1; i <= 55; ++i) line += " " + dir.path() + "/f" + std::to_string(i);
  EXPECT_EQ(run_command(line), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 49);
  EXPECT_FALSE(fs::exists(dir.path() + "/f50"));
}

TEST(MoveFile, RenameOrCopyThenDelete) {
  test::TempDir dir;
  test::write_file(dir / "src.txt", "payload");
  EXPECT_EQ(move_file(dir / "src.txt", dir / "dst.txt"), 0);
  EXPECT_EQ(test::read_file(dir / "dst.txt"), "payload");
  EXPECT_FALSE(fs::exists(dir / "src.txt"));

  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  std::string other = "/dev/shm/pellox-move-" + std::to_string(platform::run_number());
  fs::create_directories(other);
  EXPECT_EQ(move_file(dir / "dst.txt", other + "/moved.txt"), 0);
  EXPECT_EQ(test::read_file(other + "/moved.txt"), "payload");
  EXPECT_FALSE(fs::exists(dir / "dst.txt"));
  fs::remove_all(other);
}

TEST(MoveFile, UncreatableDestinationKeepsTheSource) {
  test::TempDir dir;
  test::write_file(dir / "src.txt", "payload");
  test::Messages m;
  EXPECT_EQ(move_file(dir / "src.txt", dir / "no/such/dir/dst.txt"), 1);
  EXPECT_TRUE(m.contains("Unable to move \"" + dir / "src.txt" + "\"! Error no.2: No such file or directory"));
  EXPECT_EQ(test::read_file(dir / "src.txt"), "payload");
}

// A move killed while copying across file systems leaves its copy beside the
// target; the next run removes copies of other runs and nothing else.
TEST(MoveFile, CopiesOfRunsThatEndedEarlyAreSwept) {
  test::TempDir dir;
  const std::string own = pellox::name_part(move_copy_path(dir / "x", platform::run_number()));
  const std::string other = platform::run_number() == 12 ? ".pellox-move-00013.tmp" : ".pellox-move-00012.tmp";
  for (const std::string& name : {other, own, std::string(".pellox-move-1x345.tmp"), std::string("notify.txt")})
    test::write_file(dir / name, "x");
  test::Messages m;
  EXPECT_EQ(sweep_move_copies(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(dir / other));
  EXPECT_TRUE(fs::exists(dir / own));
  EXPECT_TRUE(fs::exists(dir / ".pellox-move-1x345.tmp"));
  EXPECT_TRUE(fs::exists(dir / "notify.txt"));
  EXPECT_TRUE(m.contains("left behind by a run that ended early"));
}

TEST(RunProgram, NoStandardInputOwnDirectoryAndTimeLimit) {
  test::TempDir dir;
  platform::ChildOptions in_dir;
  in_dir.cwd = dir.path();
  in_dir.timeout_seconds = 10;
  // cat reads /dev/null and ends at once instead of waiting for input; the
  // argument with a blank stays one argument; the file lands in cwd.
  platform::ChildResult r = run_program({"sh", "-c", "cat > 'out file'; pwd >> 'out file'"}, in_dir);
  ASSERT_EQ(r.status, platform::ChildResult::Exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(test::read_file(dir / "out file"), fs::canonical(dir.path()).string() + "\n");

  // A program that never ends is stopped with its whole process group.
  platform::ChildOptions quick;
  quick.timeout_seconds = 1;
  r = run_program({"sh", "-c", "sleep 60 & sleep 60; echo late > " + dir / "late"}, quick);
  EXPECT_EQ(r.status, platform::ChildResult::TimedOut);
  EXPECT_FALSE(fs::exists(dir / "late"));

  r = run_program({"no-such-program-here"}, quick);
  EXPECT_EQ(r.status, platform::ChildResult::NotStarted);
  EXPECT_EQ(r.error, ENOENT);
  r = run_program({"sh", "-c", "kill -9 $$"}, quick);
  EXPECT_EQ(r.status, platform::ChildResult::Signalled);
  EXPECT_EQ(r.code, 9);
}

TEST(MoveFile, KeepExistingNeverReplaces) {
  test::TempDir dir;
  test::write_file(dir / "src.txt", "new");
  test::write_file(dir / "dst.txt", "old");
  test::Messages m;
  EXPECT_EQ(move_file(dir / "src.txt", dir / "dst.txt", MoveMode::KeepExisting), 1);
  EXPECT_EQ(test::read_file(dir / "dst.txt"), "old");
  EXPECT_EQ(test::read_file(dir / "src.txt"), "new");
  EXPECT_TRUE(m.contains("Unable to move \"" + dir / "src.txt" + "\"! Error no.17: File exists"));

  // Across file systems the copy never replaces it either, and leaves no temporary file.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  std::string other = "/dev/shm/pellox-keep-" + std::to_string(platform::run_number());
  fs::create_directories(other);
  test::write_file(other + "/dst.txt", "old");
  EXPECT_EQ(move_file(dir / "src.txt", other + "/dst.txt", MoveMode::KeepExisting), 1);
  EXPECT_EQ(test::read_file(other + "/dst.txt"), "old");
  EXPECT_EQ(test::read_file(dir / "src.txt"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(other), {}), 1);
  EXPECT_EQ(move_file(dir / "src.txt", other + "/fresh.txt", MoveMode::KeepExisting), 0);
  EXPECT_EQ(test::read_file(other + "/fresh.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "src.txt"));
  fs::remove_all(other);
}

// What a program prints is caught, never shown raw nor logged by itself; the
// caller logs the first lines (made printable) of a run that failed; a chatty
// program never blocks on it.
TEST(RunProgram, OutputIsCaughtAndAFailureLogsItsFirstLines) {
  test::TempDir dir;
  ASSERT_TRUE(open_log_file(dir / "run.log"));
  set_log_level(1);
  platform::ChildOptions options;
  options.timeout_seconds = 20;
  platform::ChildResult r =
      run_program({"sh", "-c", "echo 'bad \033[1m archive'; echo 'second complaint' >&2; exit 3"}, options);
  ASSERT_EQ(r.status, platform::ChildResult::Exited);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.output, "bad \033[1m archive\nsecond complaint\n");
  log_child_output(0, "sh", r.output);
  r = run_program({"sh", "-c", "head -c 1000000 /dev/zero; exit 0"}, options);
  EXPECT_EQ(r.status, platform::ChildResult::Exited);
  EXPECT_EQ(r.output.size(), platform::kChildOutputKept);
  close_logs();
  set_log_level(0);
  const std::string log = test::read_file(dir / "run.log");
  EXPECT_NE(log.find("sh: bad [1m archive\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("sh: second complaint\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\0'), std::string::npos);  // output is logged only when asked for
}
