/*
 * Checks the board table: each of the seven rows must be found again by its type and by its exact
 * keyword, and must carry a name and an area-list file; unknown type numbers yield empty strings.
 */
#include "config/boards.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellox;

namespace {

TEST(BoardTraits, EveryRowAnswersForItsCode) {
  ASSERT_EQ(all_boards().size(), 7u);
  for (const BoardTraits& b : all_boards()) {
    SCOPED_TRACE(b.keyword);
    EXPECT_EQ(&board_traits(b.type), &b);
    EXPECT_EQ(board_type_of(b.keyword), b.type);
    // Appending one character must break the match, so the keyword lookup is exact rather than a
    // prefix test.
    EXPECT_EQ(board_type_of(std::string(b.keyword) + "X"), BOARD_NONE);
    EXPECT_STRNE(b.name, "");
    EXPECT_STRNE(b.arealist_file, "");
    // Only the shared database names a file of its own.
    EXPECT_EQ(b.listing == ListingKind::Database, b.database_file != nullptr);
  }
  for (uint16_t unknown : {0, 8, 0xFFFF}) {
    EXPECT_STREQ(board_type_word(unknown), "");
    EXPECT_STREQ(board_name(unknown), "");
    EXPECT_STREQ(arealist_file(unknown), "");
  }
  EXPECT_EQ(board_type_of("pb"), BOARD_PB);
  EXPECT_EQ(board_type_of(""), BOARD_NONE);
}

}  // namespace
