/*
 * Exercises text helpers (justify, fixed_name, cut_at_mark, trimming, case search, ANSI macros),
 * FidoNet address parsing, formatting and completion, and the three-way table sort and search;
 * every test calls a function directly on literal input and compares the result, with no shared
 * state.
 */
#include <gtest/gtest.h>

#include "base/address.h"
#include "base/text.h"

using namespace pellox;

TEST(Justify, WidensLeftmostGapsFirst) {
  // Extra blanks go to the leftmost gaps first: "a b c" to width 8 needs 3 more blanks, giving 3
  // and 2 blanks in the two gaps.
  struct Case { const char* in; size_t width; const char* out; } cases[] = {
      {"a b c", 8, "a   b  c"},
      {"a b c", 9, "a    b  c"},
      {"a b c", 5, "a b c"},       // already wide enough
      {"abc", 10, "abc"},          // no blank: unchanged
      {"one two", 12, "one      two"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    justify(s, c.width);
    EXPECT_EQ(s, c.out) << c.in << " to " << c.width;
  }
}

TEST(FixedName, ColumnsForBaseAndExtension) {
  EXPECT_EQ(fixed_name("README"), "README      ");
  // Eight columns for the base name, a blank, then three for the extension, 12 in all; the text
  // after a blank is ignored.
  EXPECT_EQ(fixed_name("FILE.ZIP"), "FILE     ZIP");
  EXPECT_EQ(fixed_name("FOO.A"), "FOO      A  ");
  EXPECT_EQ(fixed_name("ABCDEFGH.TXT extra"), "ABCDEFGH TXT");
  EXPECT_EQ(fixed_name(""), "            ");
}

TEST(CutAtMark, PlainMarkCutsTildeMarkBreaks) {
  std::string s = "Great tool --- uploaded by Joe";
  // A plain mark matches in any case and cuts the text before it, dropping the blank before the
  // mark; the result is empty.
  EXPECT_FALSE(cut_at_mark(s, "--- UPLOADED", 100));
  EXPECT_EQ(s, "Great tool");

  s = "First part. Second part";
  auto pos = cut_at_mark(s, "~second", 100);
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, 12u);
  // A mark starting with '~' does not cut: a line feed is put in before the found text, and the
  // returned 12 is the offset of that text in the original string.
  EXPECT_EQ(s, "First part. \nSecond part");

  s = "Second at start";
  EXPECT_FALSE(cut_at_mark(s, "~second", 100));  // no line feed at position 0
  s = "abcdefghij";
  EXPECT_FALSE(cut_at_mark(s, "~xyz", 6));
  // With size 6, the mark is not found and the text is cut to 4 characters, size - 2.
  EXPECT_EQ(s, "abcd");  // limited to size - 2
  s = "keep";
  EXPECT_FALSE(cut_at_mark(s, "", 10));
  EXPECT_EQ(s, "keep");
}

TEST(TextHelpers, TrimWidthAndCase) {
  std::string s = " \t x y \r\n";
  trim(s);
  EXPECT_EQ(s, "x y");
  s = "abc";
  set_width(s, 5);
  EXPECT_EQ(s, "abc  ");
  set_width(s, 2);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(find_nocase("Hello World", "WORLD"), 6u);
  EXPECT_EQ(find_nocase("Hello", "xyz"), std::string::npos);
  EXPECT_EQ(first_nonblank("   \tX"), 'X');
  // After 30 characters the search stops and returns a blank, even though an 'X' follows.
  EXPECT_EQ(first_nonblank(std::string(40, ' ') + "X"), ' ');  // gives up after 30
  // At most size - 1 characters are kept: "abcdef" with 4 gives "abc".
  EXPECT_EQ(copy_bounded("abcdef", 4), "abc");
  EXPECT_TRUE(is_name_char('\x8e'));  // code page 437 A umlaut
  EXPECT_TRUE(is_name_char('~'));
  EXPECT_FALSE(is_name_char(' '));
  EXPECT_FALSE(is_name_char('*'));
}

TEST(AnsiExpand, MacrosToEscapesAndRemoved) {
  std::string esc, plain;
  ansi_expand("%fgred%ab%NORMAL%", esc, plain);
  // Macro names match in any case: fgred becomes the red escape and NORMAL the reset, while the
  // plain output drops both.
  EXPECT_EQ(esc, "\x1b[31mab\x1b[0m");
  EXPECT_EQ(plain, "ab");
  ansi_expand("100% sure %BGWHITE", esc, plain);
  // An unclosed or unknown macro and a lone percent sign are kept unchanged, in both outputs.
  EXPECT_EQ(esc, "100% sure %BGWHITE");
  EXPECT_EQ(plain, esc);
}

TEST(Address, ParseKeepsFieldsTheTextDoesNotGive) {
  FidoAddress a;
  parse_address("2:5/6.7@net", a);
  EXPECT_EQ(a, (FidoAddress{2, 5, 6, 7, "net"}));
  parse_address("10/20", a);
  // The text gives only net and node, so the zone and domain from the earlier parse stay; the
  // point is reset to 0.
  EXPECT_EQ(a, (FidoAddress{2, 10, 20, 0, "net"}));
  parse_address("2:2426/1010", a);
  EXPECT_EQ(a.net, 2426);
  EXPECT_EQ(a.node, 1010);
}

TEST(Address, FormatAndComplete) {
  struct Case { FidoAddress a; const char* text; } cases[] = {
      {{0, 0, 5, 1, ""}, "5.1"},
      {{0, 0, 0, 1, ""}, "0"},
      {{2, 5, 6, 7, "net"}, "2:5/6.7@net"},
      {{0, 5, 6, 0, ""}, "5/6"},
      {{2, 0, 6, 0, ""}, "2:0/6"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_address(c.a), c.text);
  FidoAddress bbs{2, 240, 1, 0, ""};
  FidoAddress partial{0, 0, 5, 0, ""};
  // The return value 1 marks a changed address, and the partial address becomes equal to the
  // board's; a full address returns 0 and stays the same.
  EXPECT_EQ(complete_address(partial, bbs), 1);
  EXPECT_EQ(partial, bbs);
  FidoAddress full{1, 2, 3, 4, ""};
  EXPECT_EQ(complete_address(full, bbs), 0);
  EXPECT_EQ(full, (FidoAddress{1, 2, 3, 4, ""}));
}

#include "base/table.h"

TEST(Table, SortAndSearchWithThreeWayCompare) {
  std::vector<std::string> t = {"PEAR", "APPLE", "FIG", "KIWI"};
  // The comparator returns negative, zero or positive, like strcmp; table_search gives a pointer
  // to the match or nullptr, also on an empty table.
  auto cmp = [](const std::string& a, const std::string& b) { return a.compare(b); };
  table_sort(t, cmp);
  EXPECT_EQ(t, (std::vector<std::string>{"APPLE", "FIG", "KIWI", "PEAR"}));
  ASSERT_NE(table_search(std::string("KIWI"), t, cmp), nullptr);
  EXPECT_EQ(*table_search(std::string("KIWI"), t, cmp), "KIWI");
  EXPECT_EQ(table_search(std::string("LIME"), t, cmp), nullptr);
  std::vector<std::string> empty;
  EXPECT_EQ(table_search(std::string("X"), empty, cmp), nullptr);
}
