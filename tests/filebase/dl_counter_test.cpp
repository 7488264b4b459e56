/*
 * Checks how handle_dl_counter reads, rewrites or strips a download counter at the start of a
 * description. Each case gives input text, mode and style, then expects the rewritten text and the
 * returned count. The returned count is 0 when no counter is found. The last test checks that a
 * long text is cut to fit the room given.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "filebase/listing.h"

using namespace pellox;

namespace {

// One row of the table: the input text, the mode and the counter style, then the expected text and
// the expected return value.
struct CounterCase {
  const char* in;
  int mode;
  CounterStyle style;
  const char* out;
  long value;
};

class DlCounter : public ::testing::TestWithParam<CounterCase> {};

TEST_P(DlCounter, AppliesMode) {
  const CounterCase& c = GetParam();
  std::string text = c.in;
  // The room of 1024 is larger than any text in the table, so only the mode and the style shape
  // the result.
  EXPECT_EQ(handle_dl_counter(text, c.mode, 1024, c.style), c.value);
  EXPECT_EQ(text, c.out);
}

// With the default style, 5 is written as "[05]"; rbbs writes it as "[   5]"; angle writes 7 as
// "<007>".
const CounterStyle def{};
const CounterStyle rbbs{'[', ']', 2, true};
const CounterStyle angle{'<', '>', 3, false};

// Under DL_FIT a counter must open the text and hold only digits, perhaps with blanks, to be
// rewritten; anything else gets "[00] " put in front. DL_STRIP removes only such a counter and the
// blanks after it. DL_IGNORE leaves the text alone but still returns the count, capped at
// 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Modes, DlCounter,
    ::testing::Values(CounterCase{"[5] Tool", DL_FIT, def, "[05] Tool", 5},
                      CounterCase{"Tool", DL_FIT, def, "[00] Tool", 0},
                      CounterCase{"[5]  Tool", DL_FIT, def, "[05] Tool", 5},
                      CounterCase{"[123]Tool", DL_FIT, def, "[123] Tool", 123},
                      CounterCase{"[5]", DL_FIT, def, "[05] ", 5},
                      CounterCase{"[5] Tool", DL_FIT, rbbs, "[   5] Tool", 5},
                      CounterCase{"<7> Tool", DL_FIT, angle, "<007> Tool", 7},
                      CounterCase{"[5 Tool", DL_FIT, def, "[00] [5 Tool", 0},
                      CounterCase{"[5]  Tool", DL_STRIP, def, "Tool", 5},
                      CounterCase{"Tool [5]", DL_STRIP, def, "Tool [5]", 0},
                      // Only a bracketed number is a counter; other bracketed text stays.
                      CounterCase{"[x] Tool", DL_STRIP, def, "[x] Tool", 0},
                      CounterCase{"[Win95] Cool tool", DL_STRIP, def, "[Win95] Cool tool", 0},
                      CounterCase{"[Win95] Cool tool", DL_FIT, def, "[00] [Win95] Cool tool", 0},
                      CounterCase{"[00] [Win95] Cool tool", DL_FIT, def, "[00] [Win95] Cool tool", 0},
                      CounterCase{"[] Tool", DL_STRIP, def, "[] Tool", 0},
                      CounterCase{"[ 7 ] Tool", DL_STRIP, def, "Tool", 7},
                      CounterCase{"[   5] Tool", DL_FIT, rbbs, "[   5] Tool", 5},
                      CounterCase{"[1 2] Tool", DL_IGNORE, def, "[1 2] Tool", 0},
                      CounterCase{"[12] Nice", DL_IGNORE, def, "[12] Nice", 12},
                      CounterCase{"[99999999999999] Big", DL_IGNORE, def, "[99999999999999] Big", 2147483647}),
    [](const auto& info) { return pellox::test::case_name(info.param.in, info.index); });

// 2000 'x's plus the counter go far past the room of 1024, so the result stops one short of it, at
// 1023 characters, with the counter still at its head.
TEST(DlCounterRoom, FitCutsToRoomLessOne) {
  std::string text = "[5] " + std::string(2000, 'x');
  handle_dl_counter(text, DL_FIT, 1024, def);
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.substr(0, 5), "[05] ");
}

}  // namespace
