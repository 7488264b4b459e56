// Framed text windows, progress bars and the running-totals window.
#include <algorithm>
#include <cstdarg>
#include <new>

#include "base/text.h"
#include "console/console.h"

namespace pellox {

namespace {

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD', kVertical = '\xBA';
constexpr char kFullBlock = '\xDB', kShade = '\xB2', kLowerHalf = '\xDC', kUpperHalf = '\xDF';
constexpr uint8_t kShadowMask = 135;

// The rectangle saved under a window: the frame plus the shadow column on the
// right and the shadow row below, clipped to the screen.
struct Rect {
  // Screen cells counted from 1, both corners inclusive. A window at column 10, row 5, width 20,
  // height 6 has its frame on columns 10 to 31 and rows 5 to 10, with shadow column 32 and shadow
  // row 11.
  int left, top, right, bottom;
};

Rect saved_rect(const TextWindow& w) {
  return Rect{w.column, w.row, std::min(w.column + w.width + 2, SCREEN_COLUMNS),
              std::min(w.row + w.height, SCREEN_ROWS)};
}

void darken(int column, int row) {
  // Shadow cells past the screen edge, as for a window touching the right or bottom border, are
  // skipped.
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) return;
  Cell c = screen_cell(column, row);
  write_at(column, row, std::string(1, static_cast<char>(c.ch)), static_cast<uint8_t>(c.attr & kShadowMask));
}

// Gives width + 2 characters: the two end characters around width fill characters. A negative
// width leaves just the two ends.
std::string border_row(char left, char fill, char right, int width) {
  std::string row(1, left);
  row.append(static_cast<size_t>(std::max(width, 0)), fill);
  row += right;
  return row;
}

// Kept separate because window_title draws it again first, which wipes out a longer earlier title
// before the new one is centred.
void draw_top_border(const TextWindow& w) {
  write_at(w.column, w.row, border_row(kTopLeft, kHorizontal, kTopRight, w.width),
           make_attr(w.frame_colour, w.background));
}

uint8_t bar_attr(const Rallye& r) { return make_attr(r.text_colour, r.text_colour ^ 127); }

// Written over the bottom border, row + 4 of the five-row bar window, leaving three border cells
// before the right corner. Up to 999, %3i keeps the field four characters wide, so each value
// overwrites the last.
void draw_percent(const Rallye& r) {
  write_at(r.column + r.width - 6, r.row + 4, strfmt("%3i%%", r.percent), make_attr(r.text_colour, r.background));
}

// Blanks the rest of the window's current contents row (a shorter text must
// not leave the end of a longer one behind).
void window_clear_line_end(const TextWindow& w) {
  // At column 1 nothing was written on the row, and past the width the row is full, so nothing is
  // blanked. With width 58 and the cursor at 20, it writes 39 blanks starting at screen column
  // w.column + 20.
  if (w.cursor_column <= 1 || w.cursor_column > w.width) return;
  write_at(w.column + w.cursor_column, w.row + w.cursor_row,
           std::string(static_cast<size_t>(w.width - w.cursor_column + 1), ' '),
           make_attr(w.text_colour, w.background));
}

long savings_percent(unsigned long before, unsigned long after) {
  // Truncated integer percent: before 1000 and after 751 give 100 - 75 = 25. A zero original size
  // gives 0 instead of dividing by zero.
  if (before == 0) return 0;
  return 100 - static_cast<long>(after * 100 / before);
}

}  // namespace

// Returns 1 when the area under the window cannot be saved; then nothing is drawn and saved stays
// empty. The fields are set first because saved_rect and the drawing read them from w.
int window_open(TextWindow& w, int text_colour, int background, int frame_colour, int column, int row, int width,
                int height, int no_cut) {
  w.text_colour = text_colour;
  w.background = background;
  w.frame_colour = frame_colour;
  w.column = column;
  w.row = row;
  w.width = width;
  w.height = height;
  w.no_cut = no_cut;
  w.cursor_column = 1;
  w.cursor_row = 1;
  ScreenUpdate update;
  const Rect r = saved_rect(w);
  try {
    // Saved, shadow included, before anything is drawn, so window_close puts back exactly what was
    // under the window.
    w.saved = save_rect(r.left, r.top, r.right, r.bottom);
  } catch (const std::bad_alloc&) {
    w.saved.clear();
    return 1;
  }
  // Shadow: the row below and the column to the right keep their characters
  // but lose background and intensity.
  for (int c = column + 1; c <= column + width + 2; ++c) darken(c, row + height);
  // The right shadow column starts on the window's second row, and the bottom shadow row starts
  // one column right of the frame, so the shadow sits offset down and to the right.
  for (int rw = row + 1; rw < row + height; ++rw) darken(column + width + 2, rw);
  const uint8_t frame = make_attr(frame_colour, background);
  draw_top_border(w);
  // Height 5 gives side rows row + 1 to row + 3, with the bottom border on row + 4. Height 2 gives
  // no side rows.
  for (int rw = row + 1; rw <= row + height - 2; ++rw)
    write_at(column, rw, border_row(kVertical, ' ', kVertical, width), frame);
  if (height >= 2) write_at(column, row + height - 1, border_row(kBottomLeft, kHorizontal, kBottomRight, width), frame);
  return 0;
}

// Width 58 and the seven-character "Totals:" put the title at column + (58 - 7) / 2 + 1 = column +
// 26.
void window_title(TextWindow& w, int title_colour, int title_background, const char* fmt, ...) {
  w.title_colour = title_colour;
  w.title_background = title_background;
  va_list ap;
  va_start(ap, fmt);
  std::string title = vstrfmt(fmt, ap);
  va_end(ap);
  if (title.size() > static_cast<size_t>(std::max(w.width, 0))) title.resize(static_cast<size_t>(std::max(w.width, 0)));
  ScreenUpdate update;
  draw_top_border(w);
  const int length = static_cast<int>(title.size());
  write_at(w.column + (w.width - length) / 2 + 1, w.row, title, make_attr(title_colour, title_background));
}

void window_print(TextWindow& w, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vstrfmt(fmt, ap);
  va_end(ap);
  // The cut counts the whole formatted text, line ends included, and is skipped when no_cut is
  // set.
  if (!w.no_cut && text.size() > static_cast<size_t>(std::max(w.width, 0)))
    text.resize(static_cast<size_t>(std::max(w.width, 0)));
  // The caller's console state is put back at the end, so printing in a window leaves the caller's
  // area and cursor as they were.
  const ConsoleState caller = console_state();
  ConsoleState area;
  area.left = w.column + 1;
  area.top = w.row + 1;
  area.right = std::min(w.column + w.width, SCREEN_COLUMNS);
  area.bottom = std::min(w.row + w.height - 2, SCREEN_ROWS);
  area.attr = make_attr(w.text_colour, w.background);
  area.column = area.left;
  area.row = area.top;
  // A window lower than three rows, or one starting off screen, prints nothing, and its cursor
  // stays put.
  if (area.left > area.right || area.top > area.bottom || area.left < 1 || area.top < 1) return;  // no contents area
  ScreenUpdate update;
  set_console_state(area);
  // The window cursor counts from 1, 1 at the contents' top-left. It is read back afterwards so
  // the next print continues where this one stopped.
  move_cursor(w.cursor_column, w.cursor_row);
  draw_text(text);
  w.cursor_column = cursor_column();
  w.cursor_row = cursor_row();
  set_console_state(caller);
}

void window_goto(TextWindow& w, int column, int row) {
  w.cursor_column = column;
  w.cursor_row = row;
}

// A background of -1 keeps the current one. Only later prints use the new colours.
void window_colours(TextWindow& w, int text_colour, int background) {
  w.text_colour = text_colour;
  if (background != -1) w.background = background;
}

void window_close(TextWindow& w) {
  const Rect r = saved_rect(w);
  // The rectangle comes from the window's current fields, so they must still match those given to
  // window_open.
  restore_rect(r.left, r.top, r.right, r.bottom, w.saved);
  w.saved.clear();
  w.saved.shrink_to_fit();
  w = TextWindow{};
  w.column = w.row = w.cursor_column = w.cursor_row = 1;
}

// Five rows: the bar on row + 2, a half-block shadow to its right and below it, and the percentage
// on the bottom border. Returns 1 when the window cannot be opened.
int rallye_open(Rallye& r, int text_colour, int background, int frame_colour, int column, int row, int width) {
  r.percent = 0;
  ScreenUpdate update;
  if (window_open(r, text_colour, background, frame_colour, column, row, width, 5, 0) != 0) return 1;
  const size_t bar = static_cast<size_t>(std::max(width - 2, 0));
  write_at(column + 2, row + 2, std::string(bar, kShade), bar_attr(r));
  const uint8_t shadow = make_attr(text_colour ^ 127, background);
  write_at(column + width, row + 2, std::string(1, kLowerHalf), shadow);
  write_at(column + 3, row + 3, std::string(bar, kUpperHalf), shadow);
  draw_percent(r);
  return 0;
}

void rallye_set(Rallye& r, int percent) {
  r.percent = percent;
  ScreenUpdate update;
  const int bar = std::max(r.width - 2, 0);
  // Counts whole cells only: width 42 gives a 40-cell bar, and 37 percent fills 1480 / 100 = 14
  // cells. The bar is clamped, but the stored and shown percent keep the raw value.
  const int full = std::clamp(percent * bar / 100, 0, bar);
  std::string cells(static_cast<size_t>(full), kFullBlock);
  cells.append(static_cast<size_t>(bar - full), kShade);
  write_at(r.column + 2, r.row + 2, cells, bar_attr(r));
  draw_percent(r);
}

void rallye_step(Rallye& r, int amount) { rallye_set(r, r.percent + amount); }

void rallye_close(Rallye& r) {
  window_close(r);
  // window_close resets only the TextWindow fields, so percent is cleared here.
  r.percent = 0;
}

int info_window_open(TextWindow& w) {
  // 58 columns by 12 rows at column 18, row 8, which gives ten contents rows.
  if (window_open(w, colour::black, colour::light_grey, colour::light_blue, 18, 8, 58, 12, 0) != 0) return 1;
  window_title(w, colour::white, colour::light_grey, "Totals:");
  return 0;
}

void info_fill_area(TextWindow& w, const InfoFigures& f) {
  ScreenUpdate update;
  window_goto(w, 1, 1);
  window_print(w, "Filereq    : %s", f.request.c_str());
  window_clear_line_end(w);
  window_print(w, "\n\r");
  // Each of these three formats comes to exactly 58 characters, the contents width, and none ends
  // in a line end. A figure wider than its field lengthens the text, and window_print cuts it at
  // 58.
  window_print(w, "Size : %11lu kBytes  File count: %5u  Rated: %5u", f.area_size / 1024, f.area_count, f.area_rated);
  window_print(w, "Total: %11lu kBytes  File count: %5u  Rated: %5u", f.total_size / 1024, f.total_count,
               f.total_rated);
  window_print(w, "Downloads: %7u         Total:%11lu  Lines: %5u", f.area_downloads, f.total_downloads, f.lines);
}

void info_fill_repack(TextWindow& w, const InfoFigures& f) {
  ScreenUpdate update;
  window_goto(w, 1, 5);
  window_print(w, "Converted: %7u         Skipped: %8u", f.converted, f.skipped);
  window_print(w, "\n\r");
  window_print(w, "Orig size: %7lu  bytes  New size: %7lu  bytes", f.size_before, f.size_after);
  window_print(w, "\n\r");
  // The trailing blanks overwrite digits left by a longer earlier percentage.
  window_print(w, "Savings: %9li  bytes  %li%%   ", static_cast<long>(f.size_before - f.size_after),
               savings_percent(f.size_before, f.size_after));
}

void info_fill_added(TextWindow& w, const InfoFigures& f) {
  ScreenUpdate update;
  window_goto(w, 1, 8);
  window_print(w, "Files added: %5u         Total: %10u", f.area_added, f.total_added);
}

void info_fill_new(TextWindow& w, const InfoFigures& f) {
  ScreenUpdate update;
  window_goto(w, 1, 9);
  window_print(w, "New files:   %5u         Total: %10u", f.area_new, f.total_new);
  window_print(w, "\n\r");
  window_print(w, "New size: %8lu KBytes  Total: %10lu KBytes", f.area_new_size / 1024, f.total_new_size / 1024);
}

// Each section places its own cursor with window_goto (rows 1, 5, 8 and 9), so they can also be
// drawn alone or in any order.
void info_window_refresh(TextWindow& w, const InfoFigures& f) {
  ScreenUpdate update;
  info_fill_area(w, f);
  info_fill_repack(w, f);
  info_fill_added(w, f);
  info_fill_new(w, f);
}

}  // namespace pellox
