// The unified diff of a listing's old and new text, as the plan shows it.
#include "base/diff.h"

#include <gtest/gtest.h>

#include <string>

using pellox::unified_diff;

namespace {

struct DiffCase {
  const char* name;
  const char* before;
  const char* after;
  const char* diff;  // without the two name lines; "" for none
};

const DiffCase kCases[] = {
    {"Same", "A\r\nB\r\n", "A\r\nB\r\n", ""},
    {"LineEndsOnlyDiffer", "A\r\nB\r\n", "A\nB\n", ""},
    {"AddedAtEnd", "A\r\nB\r\n", "A\r\nB\r\nC\r\n", "@@ -1,2 +1,3 @@\n A\n B\n+C\n"},
    {"IntoEmpty", "", "A\r\n", "@@ -0,0 +1,1 @@\n+A\n"},
    {"AllRemoved", "A\r\n", "", "@@ -1,1 +0,0 @@\n-A\n"},
    {"ChangedInMiddle", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nX\n6\n7\n8\n9\n",
     "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
    // Changes further apart than twice the context are two hunks.
    {"TwoHunks", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", "A\nb\nc\nd\ne\nf\ng\nh\ni\nJ\n",
     "@@ -1,4 +1,4 @@\n-a\n+A\n b\n c\n d\n@@ -7,4 +7,4 @@\n g\n h\n i\n-j\n+J\n"},
    // A kept line between a removal and an addition is matched, not replaced.
    {"Interleaved", "x\nk\ny\n", "k\nz\n", "@@ -1,3 +1,2 @@\n-x\n k\n-y\n+z\n"},
};

class UnifiedDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiff, ShowsTheChangedLines) {
  const DiffCase& c = GetParam();
  const std::string want = *c.diff ? std::string("--- f\n+++ f\n") + c.diff : std::string();
  EXPECT_EQ(unified_diff(c.before, c.after, "f"), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnifiedDiff, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A change too large to match line by line is still complete and ordered.
TEST(UnifiedDiffLarge, WholeMiddleReplacedBeyondTheWorkLimit) {
  std::string before = "head\n", after = "head\n";
  for (int i = 0; i < 3000; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  before += "tail\n";
  after += "tail\n";
  const std::string diff = unified_diff(before, after, "f");
  EXPECT_EQ(diff.substr(0, 34), "--- f\n+++ f\n@@ -1,3002 +1,3002 @@\n");
  EXPECT_LT(diff.find("-old 2999\n"), diff.find("+new 0\n"));
  EXPECT_NE(diff.find(" tail\n"), std::string::npos);
}

}  // namespace
