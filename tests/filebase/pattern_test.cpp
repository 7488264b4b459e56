/*
 * Checks the filebase pattern matcher from several sides. A table of glob cases runs through
 * match_diag, and the result codes of pattern_match and the kinds from pattern_check are tested
 * directly. Other tests cover the messages match_diag logs under the origin it is given, and
 * case-insensitive matching through match_nocase.
 */
#include <gtest/gtest.h>

#include "filebase/pattern.h"
#include "test_util.h"

using namespace pellox;

TEST(Pattern, MatchTable) {
  // Matching is case-sensitive and covers the whole text, so "*.ZIP" fails on "FILE.ZIP.BAK". A
  // reversed range such as [C-A] still matches B, and both "!" and "^" negate a set. A backslash
  // makes the next character literal, even "]" inside a set, and an empty pattern matches no
  // non-empty text.
  struct Case { const char* pattern; const char* text; bool match; } cases[] = {
      {"*.ZIP", "FILE.ZIP", true},
      {"*.ZIP", ".ZIP", true},
      {"*.ZIP", "FILE.ZIP.BAK", false},
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"[A-C]*", "BETA", true},
      {"[C-A]*", "BETA", true},
      {"[!A-C]*", "BETA", false},
      {"[^A-C]*", "DELTA", true},
      {"FILE\\*.TXT", "FILE*.TXT", true},
      {"FILE\\*.TXT", "FILE1.TXT", false},
      {"README", "README", true},
      {"README", "readme", false},
      {"*", "ANYTHING", true},
      {"*[0-9].ARJ", "DISK7.ARJ", true},
      {"*[0-9].ARJ", "DISKA.ARJ", false},
      {"[\\]]X", "]X", true},
      {"*??", "A", false},
      {"", "A", false},
      {"A*", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(match_diag(c.pattern, c.text, ""), c.match) << c.pattern << " / " << c.text;
}

TEST(Pattern, ResultCodes) {
  // The code tells which side ran out or what kind of mismatch stopped the match. "[]" and a
  // trailing lone backslash give Malformed rather than a mismatch.
  EXPECT_EQ(pattern_match("ABC", "ABCD"), MatchResult::PatternEnded);
  EXPECT_EQ(pattern_match("ABCD", "ABC"), MatchResult::TextEnded);
  EXPECT_EQ(pattern_match("[XY]", "A"), MatchResult::NotInSet);
  EXPECT_EQ(pattern_match("AB", "AX"), MatchResult::Differs);
  EXPECT_EQ(pattern_match("[]", "A"), MatchResult::Malformed);
  EXPECT_EQ(pattern_match("A\\", "AB"), MatchResult::Malformed);
}

TEST(Pattern, CheckKinds) {
  EXPECT_EQ(pattern_check("*.[A-Z]?"), PatternCheck::Valid);
  EXPECT_EQ(pattern_check("ABC\\"), PatternCheck::EscapeAtEnd);
  EXPECT_EQ(pattern_check("[A-]"), PatternCheck::NoRangeEnd);
  EXPECT_EQ(pattern_check("[AB"), PatternCheck::SetOpen);
  EXPECT_EQ(pattern_check("[]"), PatternCheck::SetEmpty);
}

TEST(Pattern, DiagnosticsNameTheOrigin) {
  struct Case { const char* pattern; const char* message; } cases[] = {
      {"[]", "IGNOREFILE: [..] construct is empty in \"[]\"."},
      {"[AB", "IGNOREFILE: [..] construct is open in \"[AB\"."},
      {"[A-", "IGNOREFILE: No end of range in [..] construct of \"[A-\"."},
      {"ABC\\", "IGNOREFILE: Literal escape at end of pattern \"ABC\\\"."},
  };
  // Each bad pattern logs exactly one level-0 line that starts with the origin and quotes the
  // pattern.
  for (const auto& c : cases) {
    test::Messages m;
    EXPECT_FALSE(match_diag(c.pattern, "ABCD", "IGNOREFILE"));
    ASSERT_EQ(m.lines.size(), 1u) << c.pattern;
    EXPECT_EQ(m.lines[0].first, 0);
    EXPECT_EQ(m.lines[0].second, c.message);
  }
  // With an empty origin, the same failing pattern logs nothing.
  test::Messages quiet;
  EXPECT_FALSE(match_diag("[]", "A", ""));
  EXPECT_TRUE(quiet.lines.empty());
}

TEST(Pattern, NegatedEmptySetIsADisagreement) {
  // The check reads "[!]" as a set holding "!", the matcher as an empty negated set.
  test::Messages m;
  EXPECT_FALSE(match_diag("[!]", "A", "KILLLIST"));
  ASSERT_EQ(m.lines.size(), 1u);
  EXPECT_EQ(m.lines[0].second, "KILLLIST: Internal disagreement on pattern \"[!]\".");
}

// match_nocase folds case on both sides, and a differing extension still fails.
TEST(Pattern, IgnoringCase) {
  EXPECT_TRUE(match_nocase("*.bak", "FILE.BAK", ""));
  EXPECT_TRUE(match_nocase("README", "readme", ""));
  EXPECT_FALSE(match_nocase("*.bak", "FILE.ZIP", ""));
}
