// Areas larger than any fixed table: one of 1001 files, one of 10 000 files
// with 200-character descriptions and one of 100 000 files are read,
// rewritten and announced by the real program like any other.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "e2e/test_board.h"
#include "test_util.h"

namespace pellox {
namespace {

using test::TestBoard;

std::string description(int i) {
  std::string text = strfmt("Description of file %05d ", i);
  return text + std::string(200 - text.size(), 'x');
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(LargeAreas, AreReadRewrittenAndAnnouncedWhole) {
  TestBoard board;
  const int small = board.add_area("Thousand and one", "SMALL");
  const int large = board.add_area("Ten thousand", "LARGE");
  std::string small_listing, large_listing;
  for (int i = 0; i < 1001; ++i) {
    const std::string name = strfmt("A%04d.ZIP", i);
    small_listing += name + " File " + std::to_string(i) + "\r\n";
    board.file(small, to_lower(name));
  }
  for (int i = 0; i < 10000; ++i) {
    const std::string name = strfmt("B%05d.ZIP", i);
    large_listing += name + " " + description(i) + "\r\n";
    board.file(large, to_lower(name));
  }
  board.listing(small, small_listing);
  board.listing(large, large_listing);
  board.config();
  ASSERT_EQ(board.run(), 1) << board.printed();
  EXPECT_EQ(count_of(board.list(), "\r\n"), 11001u);

  // New files, listed with descriptions, in both areas; one unlisted file in
  // the large area makes its listing be rewritten.
  board.listing(small, small_listing + "NEWSMALL.ZIP New in the small area\r\n");
  board.file(small, "newsmall.zip");
  board.listing(large, large_listing + "NEWLARGE.ZIP " + description(10000) + "\r\n");
  board.file(large, "newlarge.zip");
  board.file(large, "unlisted.zip");
  ASSERT_EQ(board.run(), 0) << board.printed();

  const std::string log = board.log();
  EXPECT_EQ(log.find("Array too large"), std::string::npos);
  EXPECT_EQ(log.find("Out of memory"), std::string::npos);
  const std::string message = board.message();
  EXPECT_NE(message.find("NEWSMALL.ZIP"), std::string::npos) << message;
  EXPECT_NE(message.find("NEWLARGE.ZIP"), std::string::npos) << message;
  EXPECT_EQ(message.find("B09999.ZIP"), std::string::npos);
  EXPECT_EQ(count_of(board.list(), "\r\n"), 11004u);

  const std::string rewritten = board.listing(large);
  EXPECT_EQ(count_of(rewritten, "\r\nB"), 9999u);  // every entry but the first follows a line end
  EXPECT_NE(rewritten.find("\r\nUNLISTED.ZIP"), std::string::npos);
  // The descriptions come back whole (wrapped onto the listing's lines).
  EXPECT_EQ(count_of(rewritten, "Description of file "), 10001u);
  EXPECT_EQ(count_of(rewritten, "x"), 10001u * (200 - description(0).find('x')));
  EXPECT_NE(rewritten.find("Description of file 09999"), std::string::npos);
}

// One area of 100 000 files, the last ten of them new uploads the sysop has
// listed: the run reads the whole area and announces just the new ones.
TEST(LargeAreas, AHundredThousandFilesInOneArea) {
  TestBoard board;
  const int area = board.add_area("Mirror", "MIRROR");
  std::string listing;
  listing.reserve(100000 * 24);
  for (int i = 0; i < 99990; ++i) {
    const std::string name = strfmt("M%06d.ZIP", i);
    listing += name + " Mirrored file " + std::to_string(i) + "\r\n";
    board.file(area, to_lower(name));
  }
  board.listing(area, listing);
  board.config();
  ASSERT_EQ(board.run(), 1) << board.printed();  // the first run only learns what is there
  for (int i = 99990; i < 100000; ++i) {
    const std::string name = strfmt("M%06d.ZIP", i);
    listing += name + " New upload " + std::to_string(i) + "\r\n";
    board.file(area, to_lower(name));
  }
  board.listing(area, listing);
  ASSERT_EQ(board.run(), 0) << board.printed();
  EXPECT_EQ(count_of(board.listing(area), ".ZIP "), 100000u);
  EXPECT_EQ(count_of(board.list(), "\r\n"), 100000u);
  const std::string message = board.message();
  EXPECT_NE(message.find("M099990.ZIP"), std::string::npos) << message;
  EXPECT_NE(message.find("M099999.ZIP"), std::string::npos) << message;
  EXPECT_EQ(message.find("M099989.ZIP"), std::string::npos);
}

}  // namespace
}  // namespace pellox
