/*
 * Checks the text-mode window layer against the in-memory screen. Each test opens a window over a
 * screen filled with 'x' in kBackdrop, draws into it, reads the cells back through screen_cell and
 * then closes it. Closing must put back every cell it covered, and backdrop_everywhere confirms
 * that nothing was left behind. Window drawing must also leave alone the caller's region, colour
 * and cursor, which SetUp sets and expect_caller_state checks after the drawing.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace pellox {
namespace {

constexpr uint8_t kBackdrop = 0x1F;  // white on blue, under every window

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the reset so that the tests see the drawing only through screen_cell.
    console_set_output(ConsoleOutput::None);
    console_reset();
    // A known pattern on every row, so any cell a window changes and fails to restore stands out.
    for (int row = 1; row <= SCREEN_ROWS; ++row) write_at(1, row, std::string(SCREEN_COLUMNS, 'x'), kBackdrop);
    // The caller's region is rows 21-25. The cursor set next is relative to it: row 2 of a region
    // whose top is 21 is screen row 22, which is what expect_caller_state checks.
    set_region(1, 21, 80, 25);
    set_text_attribute(make_attr(colour::white, colour::black));
    move_cursor(4, 2);
  }
  void TearDown() override { console_reset(); }

  // Reads the characters of one row from column first to column last, both included and 1-based.
  static std::string text(int row, int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(screen_cell(c, row).ch);
    return s;
  }
  static bool all_attr(int row, int first, int last, uint8_t attr) {
    for (int c = first; c <= last; ++c)
      if (screen_cell(c, row).attr != attr) return false;
    return true;
  }
  static bool backdrop_everywhere() {
    for (int row = 1; row <= SCREEN_ROWS; ++row)
      if (text(row, 1, 80) != std::string(80, 'x') || !all_attr(row, 1, 80, kBackdrop)) return false;
    return true;
  }
  // The caller's region, colours and cursor are untouched by window drawing.
  static void expect_caller_state() {
    ConsoleState s = console_state();
    EXPECT_EQ(s.top, 21);
    EXPECT_EQ(s.attr, make_attr(colour::white, colour::black));
    EXPECT_EQ(s.column, 4);
    EXPECT_EQ(s.row, 22);
  }
};

TEST_F(WindowTest, FrameShadowAndClose) {
  TextWindow w;
  // Width 5 and height 4 give a frame over columns 2-8 (five inner columns plus two borders) and
  // rows 2-5. A return of 0 means the window opened.
  ASSERT_EQ(window_open(w, colour::white, colour::cyan, colour::yellow, 2, 2, 5, 4, 0), 0);
  const uint8_t frame = make_attr(colour::yellow, colour::cyan);
  EXPECT_EQ(text(2, 2, 8), "\xC9\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(text(3, 2, 8), "\xBA     \xBA");
  EXPECT_EQ(text(4, 2, 8), "\xBA     \xBA");
  EXPECT_EQ(text(5, 2, 8), "\xC8\xCD\xCD\xCD\xCD\xCD\xBC");
  for (int row = 2; row <= 5; ++row) EXPECT_TRUE(all_attr(row, 2, 8, frame)) << row;
  // Shadow: column 9 from row 3 and row 6 from column 3 keep their characters,
  // attribute ANDed with 135.
  for (int row = 3; row <= 6; ++row) EXPECT_EQ(screen_cell(9, row), (Cell{'x', kBackdrop & 135})) << row;
  EXPECT_EQ(text(6, 3, 9), "xxxxxxx");
  EXPECT_TRUE(all_attr(6, 3, 9, kBackdrop & 135));
  EXPECT_EQ(screen_cell(9, 2).attr, kBackdrop);   // beside the top border: no shadow
  EXPECT_EQ(screen_cell(2, 6).attr, kBackdrop);   // below the left border: no shadow
  EXPECT_EQ(screen_cell(10, 4).attr, kBackdrop);
  // The saved cells cover the frame plus its shadow: (7 + 1) columns by (4 + 1) rows gives 40.
  EXPECT_EQ(w.saved.size(), 8u * 5u);
  expect_caller_state();

  // Closing restores the screen and also resets every field of the window, emptying saved.
  window_close(w);
  EXPECT_TRUE(backdrop_everywhere());
  EXPECT_EQ(w.column, 1);
  EXPECT_EQ(w.row, 1);
  EXPECT_EQ(w.cursor_column, 1);
  EXPECT_EQ(w.cursor_row, 1);
  EXPECT_EQ(w.width, 0);
  EXPECT_EQ(w.height, 0);
  EXPECT_EQ(w.text_colour, 0);
  EXPECT_EQ(w.background, 0);
  EXPECT_TRUE(w.saved.empty());
  expect_caller_state();
}

TEST_F(WindowTest, ClippedAtTheScreenEdge) {
  TextWindow w;
  // Here the frame would reach column 81 and the shadow column 82, and the shadow row would be row
  // 26. Both are clipped to the 80 by 25 screen.
  ASSERT_EQ(window_open(w, colour::white, colour::cyan, colour::yellow, 75, 22, 5, 4, 0), 0);
  EXPECT_EQ(w.saved.size(), 6u * 4u);  // columns 75-80, rows 22-25
  EXPECT_EQ(text(22, 75, 80), "\xC9\xCD\xCD\xCD\xCD\xCD");
  EXPECT_EQ(text(25, 75, 80), "\xC8\xCD\xCD\xCD\xCD\xCD");
  // The text starts in the contents at column 76 of row 23 and is cut at the screen edge, so only
  // five characters show.
  window_print(w, "0123456789");
  EXPECT_EQ(text(23, 76, 80), "01234");
  window_close(w);
  EXPECT_TRUE(backdrop_everywhere());
}

TEST_F(WindowTest, TitleIsCentredAndCut) {
  TextWindow w;
  ASSERT_EQ(window_open(w, colour::black, colour::light_grey, colour::light_blue, 18, 8, 20, 12, 0), 0);
  // The title is formatted printf-style. It is written centred over the top border in its own
  // colours.
  window_title(w, colour::white, colour::red, "%s:", "Totals");
  // Column 18 + (20 - 7) / 2 + 1 = 25.
  EXPECT_EQ(text(8, 18, 39), "\xC9\xCD\xCD\xCD\xCD\xCD\xCDTotals:\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_TRUE(all_attr(8, 25, 31, make_attr(colour::white, colour::red)));
  EXPECT_TRUE(all_attr(8, 32, 39, make_attr(colour::light_blue, colour::light_grey)));
  // A title wider than the 20 inner columns is cut to 20 and fully replaces the border between the
  // corners.
  window_title(w, colour::white, colour::red, "%s", "A title that is longer than twenty");
  EXPECT_EQ(text(8, 18, 39), "\xC9" "A title that is long\xBB");  // no leftovers of the old one
  // The start column is 18 + (20 - 2) / 2 + 1 = 28, so nine border characters fill columns 19-27
  // before the title.
  window_title(w, colour::white, colour::red, "ab");
  EXPECT_EQ(text(8, 18, 39), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD" "ab\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  expect_caller_state();
  window_close(w);
}

TEST_F(WindowTest, PrintCutsOrWrapsInsideTheContents) {
  // no_cut is passed on to window_open. With 0 a line is cut at the window width; with 1 it wraps
  // onto the next row.
  struct Case {
    int no_cut;
    std::string row1, row2;
    int cursor_column, cursor_row;
  };
  const Case cases[] = {
      {0, "0123456789", "          ", 1, 2},  // cut to the width; a full row moves to the next
      {1, "0123456789", "AB        ", 3, 2},
  };
  for (const Case& c : cases) {
    TextWindow w;
    // Column 30, width 10 and height 4 give contents at columns 31-40 and rows 6-7.
    ASSERT_EQ(window_open(w, colour::yellow, colour::blue, colour::white, 30, 5, 10, 4, c.no_cut), 0);
    // Twelve characters into ten columns: cut, the cursor lands at column 1 of row 2 because row 1
    // is full; wrapped, "AB" goes to row 2 and the cursor stops at column 3.
    window_print(w, "%s", "0123456789AB");
    EXPECT_EQ(text(6, 31, 40), c.row1);
    EXPECT_EQ(text(7, 31, 40), c.row2);
    EXPECT_EQ(w.cursor_column, c.cursor_column);
    EXPECT_EQ(w.cursor_row, c.cursor_row);
    EXPECT_TRUE(all_attr(6, 31, 40, make_attr(colour::yellow, colour::blue)));
    EXPECT_EQ(text(6, 30, 30), "\xBA");  // the frame is not written over
    EXPECT_EQ(text(6, 41, 41), "\xBA");
    // The position is relative to the contents: column 5 is screen column 31 + 4 = 35, and row 1
    // is screen row 6.
    window_goto(w, 5, 1);
    // -1 keeps the current background, which stays blue.
    window_colours(w, colour::light_red, -1);
    window_print(w, "Z");
    EXPECT_EQ(screen_cell(35, 6), (Cell{'Z', make_attr(colour::light_red, colour::blue)}));
    expect_caller_state();
    window_close(w);
    EXPECT_TRUE(backdrop_everywhere());
  }
}

TEST_F(WindowTest, PrintScrollsOnlyTheContents) {
  TextWindow w;
  ASSERT_EQ(window_open(w, colour::yellow, colour::blue, colour::white, 30, 5, 10, 4, 1), 0);
  // Three lines in two content rows: "three" scrolls "one" out, while the border rows 5 and 8 stay
  // as they are.
  window_print(w, "one\r\ntwo\r\nthree");
  EXPECT_EQ(text(6, 31, 40), "two       ");
  EXPECT_EQ(text(7, 31, 40), "three     ");
  EXPECT_EQ(text(5, 30, 41), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(text(8, 30, 30), "\xC8");
  window_close(w);
}

TEST_F(WindowTest, RallyeBarAtFiftyPercent) {
  Rallye r;
  // A bar window is always five rows high (rows 3-7 here). Its bar takes columns 12-61 of row 5,
  // and the percentage sits in columns 56-59 of the bottom border.
  ASSERT_EQ(rallye_open(r, colour::white, colour::green, colour::yellow, 10, 3, 52), 0);
  EXPECT_EQ(r.height, 5);
  const std::string empty_bar(50, '\xB2');
  EXPECT_EQ(text(5, 12, 61), empty_bar);
  EXPECT_EQ(text(7, 56, 59), "  0%");
  // 50 percent of the 50 bar cells fills 25 of them.
  rallye_set(r, 50);
  EXPECT_EQ(r.percent, 50);
  EXPECT_EQ(text(5, 12, 61), std::string(25, '\xDB') + std::string(25, '\xB2'));
  EXPECT_EQ(text(5, 11, 11), " ");
  EXPECT_EQ(text(7, 56, 59), " 50%");
  // The bar: white on (white XOR 127) = black; the percentage on the window background.
  EXPECT_TRUE(all_attr(5, 12, 61, 0x0F));
  EXPECT_TRUE(all_attr(7, 56, 59, make_attr(colour::white, colour::green)));
  // The bar's shadow: black half blocks on the window background.
  EXPECT_EQ(screen_cell(62, 5), (Cell{0xDC, make_attr(0, colour::green)}));
  EXPECT_EQ(text(6, 13, 62), std::string(50, '\xDF'));
  EXPECT_TRUE(all_attr(6, 13, 62, make_attr(0, colour::green)));
  EXPECT_EQ(text(5, 63, 63), "\xBA");

  // The step adds to the current value: 50 + 20 = 70 percent, which fills 35 cells.
  rallye_step(r, 20);
  EXPECT_EQ(text(5, 12, 61), std::string(35, '\xDB') + std::string(15, '\xB2'));
  EXPECT_EQ(text(7, 56, 59), " 70%");
  // 70 + 60 = 130 percent. The text shows 130%, but the bar stops at 50 cells and its shadow cell
  // at column 62 survives.
  rallye_step(r, 60);  // beyond 100: the bar stays inside its row
  EXPECT_EQ(text(5, 12, 62), std::string(50, '\xDB') + "\xDC");
  EXPECT_EQ(text(7, 56, 59), "130%");
  // A negative value draws an empty bar.
  rallye_set(r, -5);
  EXPECT_EQ(text(5, 12, 61), empty_bar);
  // window_title takes the bar window as well as a plain window.
  window_title(r, colour::white, colour::magenta, "Area no.%u (Level %u) \"%s\"", 3u, 10u, "Games");
  expect_caller_state();
  rallye_close(r);
  // Closing also resets the percentage to 0.
  EXPECT_EQ(r.percent, 0);
  EXPECT_TRUE(backdrop_everywhere());
}

TEST_F(WindowTest, InfoWindowFillsItsTenRows) {
  TextWindow w;
  // The frame runs from column 18 to column 77, giving 58 inner columns. The title starts at 18 +
  // (58 - 7) / 2 + 1 = 44, after 25 border characters.
  ASSERT_EQ(info_window_open(w), 0);
  EXPECT_EQ(text(8, 18, 77), "\xC9" + std::string(25, '\xCD') + "Totals:" + std::string(26, '\xCD') + "\xBB");
  InfoFigures f;
  f.request = "Free download";
  f.area_size = 2048, f.total_size = 10240;
  f.area_count = 3, f.total_count = 30;
  f.area_rated = 2, f.total_rated = 20;
  f.area_downloads = 7, f.total_downloads = 70, f.lines = 12;
  f.converted = 1, f.skipped = 2;
  f.size_before = 1000, f.size_after = 750;
  f.area_added = 4, f.total_added = 40;
  f.area_new = 5, f.total_new = 50;
  f.area_new_size = 4096, f.total_new_size = 8192;
  // Fills all ten content rows, rows 9-18 and columns 19-76.
  info_window_refresh(w, f);
  const char* const rows[] = {
      "Filereq    : Free download                                ",
      "Size :           2 kBytes  File count:     3  Rated:     2",
      "Total:          10 kBytes  File count:    30  Rated:    20",
      "Downloads:       7         Total:         70  Lines:    12",
      "Converted:       1         Skipped:        2              ",
      "Orig size:    1000  bytes  New size:     750  bytes       ",
      "Savings:       250  bytes  25%                            ",
      "Files added:     4         Total:         40              ",
      "New files:       5         Total:         50              ",
      "New size:        4 KBytes  Total:          8 KBytes       ",
  };
  // Sizes are shown in kBytes: 2048 gives 2 and 10240 gives 10. The savings are 1000 - 750 = 250
  // bytes, which is 25 percent of the original size.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(text(9 + i, 19, 76), rows[i]) << "row " << i + 1;
  // Ten rows exactly fill the contents, so the bottom border at row 19 is not scrolled away.
  EXPECT_EQ(text(19, 18, 19), "\xC8\xCD");  // the bottom border stays: nothing scrolled
  EXPECT_TRUE(all_attr(12, 19, 76, make_attr(colour::black, colour::light_grey)));

  // A shorter request text leaves nothing of the longer one.
  f.request = "";
  // Redraws the request row padded to the full width, so nothing of the longer text stays on
  // screen.
  info_fill_area(w, f);
  EXPECT_EQ(text(9, 19, 76), "Filereq    : " + std::string(45, ' '));
  f.size_before = 0;
  // With an original size of 0 the savings come out as 0 - 750 = -750, and the percentage is shown
  // as 0.
  info_fill_repack(w, f);
  EXPECT_EQ(text(15, 19, 76), "Savings:      -750  bytes  0%                             ");
  expect_caller_state();
  window_close(w);
  EXPECT_TRUE(backdrop_everywhere());
}

}  // namespace
}  // namespace pellox
