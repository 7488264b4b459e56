// A night with nothing new: the listings, their backup and the file lists
// keep their bytes, inodes and modification times; only the log and the
// last-run stamp are written. A night with an upload rewrites them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "e2e/test_board.h"
#include "test_util.h"

namespace pellox {
namespace {

using test::TestBoard;

struct Seen {
  ino_t inode;
  long long mtime_ns;
  std::string bytes;
  bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> look(const std::vector<std::string>& paths) {
  std::map<std::string, Seen> out;
  for (const std::string& p : paths) {
    struct stat st{};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    out[p] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, test::read_file(p)};
  }
  return out;
}

TEST(QuietNight, LeavesListingsAndListsAsTheyWere) {
  TestBoard board;
  const int a = board.add_area("Utilities", "UTIL");
  const int b = board.add_area("Games", "GAMES");
  board.listing(a, "TOOL.ZIP    A tool\r\n");
  board.file(a, "tool.zip");
  board.file(a, "upload.zip");  // unlisted: added by the first night
  board.listing(b, "GAME.ZIP    A game\r\n");
  board.file(b, "game.zip");
  const std::string lists = board.path("lists");
  test::write_file(lists + "/.keep", "");
  for (const char* t : {"listhead.txt", "listfoot.txt"}) test::write_file(board.home() + "/" + t, "");
  board.config("BACKUPAREAFILE YES\r\n", "[FILELIST]\r\nLISTNO 1\r\nALLFILESLIST " + lists +
                                             "/allfiles.txt\r\nNEWFILESLIST " + lists + "/newfiles.txt\r\n");
  ASSERT_LE(board.run(), 1) << board.printed();
  ASSERT_LE(board.run(), 1) << board.printed();  // the listings now hold what the nights add

  const std::vector<std::string> kept = {board.listing_path(a), board.listing_path(b),
                                         board.area_dir(a) + "/filesbbs.bak", lists + "/allfiles.txt",
                                         lists + "/newfiles.txt", board.home() + "/pellox.old"};
  const auto before = look(kept);
  const std::string log_before = board.log();
  ASSERT_LE(board.run(), 1) << board.printed();
  EXPECT_EQ(look(kept), before);
  EXPECT_GT(board.log().size(), log_before.size());  // the night is logged all the same

  // An upload changes its area's listing and the lists, and only those.
  board.file(b, "new.zip");
  ASSERT_LE(board.run(), 1) << board.printed();
  const auto after = look(kept);
  EXPECT_NE(after.at(board.listing_path(b)).inode, before.at(board.listing_path(b)).inode);
  EXPECT_NE(after.at(board.listing_path(b)).bytes.find("NEW.ZIP"), std::string::npos);
  EXPECT_EQ(after.at(board.listing_path(a)), before.at(board.listing_path(a)));
  EXPECT_NE(after.at(lists + "/allfiles.txt").bytes, before.at(lists + "/allfiles.txt").bytes);
}

}  // namespace
}  // namespace pellox
