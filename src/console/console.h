// The text console: an 80 x 25 screen of code page 437 cells with colours,
// a current text region with scrolling, framed text windows, progress bars,
// the banner and the paged help screen.
//
// The screen is always kept as a model in memory. How it reaches the user
// depends on the output mode:
//  - Terminal: the model is drawn on the terminal's alternate screen with
//    ANSI sequences after every operation (only cells that changed are sent),
//    characters converted from code page 437 to UTF-8, centred on a terminal
//    larger than 80 x 25. The plain lines (below) are kept meanwhile; when the
//    console closes, the terminal returns to its normal screen and receives
//    them, so that its scrollback holds the whole run.
//  - Plain (standard output is no terminal: cron, pipes): nothing is drawn.
//    Texts given to put_text()/print_text() become plain lines in UTF-8: "\r"
//    and backspace overwrite within the line, "\n" ends it, and a text that
//    ends in "\r" (a progress text) is left out. Windows, bars and the
//    countdown show nothing; sounds are silent; waits do not wait.
//  - None: the model only (tests).
// Positions are counted from 1; columns 1-80, rows 1-25.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellox {

namespace colour {
enum : int {
  black, blue, green, cyan, red, magenta, brown, light_grey,
  dark_grey, light_blue, light_green, light_cyan, light_red, light_magenta, yellow, white,
};
}  // namespace colour

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

// One screen cell: a code page 437 character and its attribute (bits 0-3
// foreground, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The attribute of a text colour on a background: the text colour gives the
// foreground and the blink bit (colour & 0x8F), the background its low three
// bits. So a background of (text colour XOR 127) is black for white text.
uint8_t make_attr(int text_colour, int background);

// ---- output mode --------------------------------------------------------------

enum class ConsoleOutput {
  Auto,      // Terminal when standard output is a terminal, else Plain
  Terminal,
  Plain,
  None,
};

// Chooses the output mode. With a capture string the bytes that would go to
// standard output are appended to it instead (tests); a captured terminal is
// taken to have the given size. Without a call, Auto is used.
void console_set_output(ConsoleOutput mode, std::string* capture = nullptr, int capture_columns = SCREEN_COLUMNS,
                        int capture_rows = SCREEN_ROWS);
// The mode in effect (Auto resolved).
ConsoleOutput console_output();
// True when a key can be waited for: the screen is drawn on a terminal and
// standard input is a terminal too.
bool console_interactive();
// Ends console output: a pending plain line is written; on a terminal the
// colours are reset, the terminal returns to its normal screen and receives
// the run's plain lines, and output goes on as plain lines from then on. Also
// run at normal process exit; the exit routine calls it before ending the
// process.
void console_close();
// The same for a process that a signal handler ends at once: only
// async-signal-safe calls. The plain lines follow unless the handler
// interrupted their collection or console_close() had already begun.
void console_close_now();
// Puts the screen model back to its start (blank, light grey on black, full
// screen region, cursor 1,1) and forgets what the terminal shows (tests).
void console_reset();

// While one or more of these exist, drawing is collected; the terminal is
// updated once when the last one ends.
class ScreenUpdate {
 public:
  ScreenUpdate();
  ~ScreenUpdate();
  ScreenUpdate(const ScreenUpdate&) = delete;
  ScreenUpdate& operator=(const ScreenUpdate&) = delete;
};

// ---- text region, colours, cursor -----------------------------------------------

// Selects the text region (inclusive, absolute positions) and moves the cursor
// to its top-left corner. An invalid region is ignored.
void set_region(int left, int top, int right, int bottom);
void set_text_colour(int text_colour);  // keeps the background
void set_background(int background);    // keeps the text colour and blink
uint8_t text_attribute();
void set_text_attribute(uint8_t attr);
// Clears the region to blanks in the current attribute; cursor to 1,1.
void clear_region();
// Clears from the cursor to the right edge of the region.
void clear_line_end();
// Cursor relative to the region; a position outside the region is ignored.
void move_cursor(int column, int row);
int cursor_column();
int cursor_row();

// Region, attribute and cursor together, for saving around drawing.
struct ConsoleState {
  int left = 1, top = 1, right = SCREEN_COLUMNS, bottom = SCREEN_ROWS;
  uint8_t attr = 0x07;
  int column = 1, row = 1;  // absolute cursor position
  // The row a "\r" returned to the left edge on (0 once the cursor has left
  // it by a line feed, a wrap or a move) and the column after the furthest
  // character written since: a shorter line written over a longer one clears
  // what is left of the longer one when it ends.
  int return_row = 0, return_reach = 0;
};
ConsoleState console_state();
void set_console_state(const ConsoleState& state);

// ---- text ---------------------------------------------------------------------------

// Prints a message text (code page 437) in the current region and colours:
// "\r" returns to column 1, "\n" moves one row down (without a carriage
// return), backspace moves one column left, character 7 rings the bell; a
// line written after a "\r" clears the rest of its row when it ends (with the
// next "\r" or "\n"), so no end of a longer line is left behind; other
// characters are written and the cursor wraps at the region's right edge; the
// region scrolls up when the cursor leaves its bottom row. In Plain mode the
// text also becomes plain lines (see above). report() passes its converted
// screen text here.
void put_text(std::string_view text);
void print_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// As put_text, but drawing only: never written as a plain line.
void draw_text(std::string_view text);
// As put_text, but plain lines only: nothing is drawn (for a text whose plain
// form differs from what the screen shows).
void plain_text(std::string_view text);

// ---- cells ---------------------------------------------------------------------------

// The cell at an absolute position; a blank cell outside the screen.
Cell screen_cell(int column, int row);
// Writes characters at an absolute position in one attribute without moving
// the cursor and without wrapping; what lies outside the screen is dropped.
void write_at(int column, int row, std::string_view text, uint8_t attr);
// Copies the rectangle (inclusive, clipped to the screen) row by row.
std::vector<Cell> save_rect(int left, int top, int right, int bottom);
// Puts back cells saved by save_rect with the same rectangle.
void restore_rect(int left, int top, int right, int bottom, const std::vector<Cell>& cells);

// ---- sound and keyboard -------------------------------------------------------------

// A tone: the terminal bell in Terminal mode, silent otherwise.
void console_beep(unsigned hz, unsigned ms);
// A key (0-255, Enter is 13) within timeout_ms (negative: no limit), or -1.
// Without a keyboard -1 at once.
int console_read_key(int timeout_ms);

// ---- framed windows -----------------------------------------------------------------

// One framed window. The frame's top-left corner is at (column, row); width is
// the inner width, height counts the rows from the top to the bottom border.
// The contents area is columns column+1 .. column+width and rows
// row+1 .. row+height-2; the cursor is relative to it.
struct TextWindow {
  int text_colour = 0;
  int background = 0;
  int frame_colour = 0;
  int column = 1;
  int row = 1;
  int width = 0;
  int title_colour = 0;
  int title_background = 0;
  std::vector<Cell> saved;  // the screen under the window and its shadow
  int height = 0;
  int cursor_column = 1;
  int cursor_row = 1;
  int no_cut = 0;           // 0: each printed text is cut to the inner width
};

// A progress window: a window of height 5 with a bar.
struct Rallye : TextWindow {
  int percent = 0;
};

// Saves the screen under the window and its one-cell shadow (clipped to the
// screen), darkens the shadow and draws the double-line frame in the frame
// colour on the background. Returns 0, or 1 when the copy of the screen cannot
// be allocated (nothing is drawn then).
int window_open(TextWindow& w, int text_colour, int background, int frame_colour, int column, int row,
                int width, int height, int no_cut);
// Redraws the top border and writes the formatted title (cut to the width)
// centred on it.
void window_title(TextWindow& w, int title_colour, int title_background, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Prints formatted text at the window's cursor inside the contents area (cut
// to the width unless no_cut is set; wraps and scrolls inside the area).
void window_print(TextWindow& w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void window_goto(TextWindow& w, int column, int row);
// Changes the contents colours; a background of -1 keeps the old one.
void window_colours(TextWindow& w, int text_colour, int background);
// Puts the saved cells back and resets the record (column, row and the cursor
// fields 1, everything else 0).
void window_close(TextWindow& w);

// Opens a progress window of height 5 with an empty bar and "  0%".
int rallye_open(Rallye& r, int text_colour, int background, int frame_colour, int column, int row, int width);
// Sets the percentage and redraws the bar and "%3i%%".
void rallye_set(Rallye& r, int percent);
// Adds to the percentage and redraws.
void rallye_step(Rallye& r, int amount);
void rallye_close(Rallye& r);

// ---- the running-totals window of the area walk ---------------------------------------

// The figures it shows. Sizes are in bytes; the window shows kilobytes where
// its texts say so. The totals are those of the run including the area.
struct InfoFigures {
  std::string request;               // the area's long request text
  unsigned long area_size = 0, total_size = 0;
  unsigned area_count = 0, total_count = 0;
  unsigned area_rated = 0, total_rated = 0;
  unsigned area_downloads = 0;
  unsigned long total_downloads = 0;
  unsigned lines = 0;                // the area's listing lines
  unsigned converted = 0, skipped = 0;
  unsigned long size_before = 0, size_after = 0;  // of the repacked archives
  unsigned area_added = 0, total_added = 0;
  unsigned area_new = 0, total_new = 0;
  unsigned long area_new_size = 0, total_new_size = 0;
};

// Opens the window (column 18, row 8, width 58, height 12, black on light grey
// with a light blue frame) and shows its title "Totals:". Returns as window_open.
int info_window_open(TextWindow& w);
// The four fills: rows 1-4 (request text, area and run figures), rows 5-7
// (repacking), row 8 (files added), rows 9-10 (new files).
void info_fill_area(TextWindow& w, const InfoFigures& f);
void info_fill_repack(TextWindow& w, const InfoFigures& f);
void info_fill_added(TextWindow& w, const InfoFigures& f);
void info_fill_new(TextWindow& w, const InfoFigures& f);
// All four fills.
void info_window_refresh(TextWindow& w, const InfoFigures& f);

// ---- banner, description, pages, countdown ---------------------------------------------

// The build date as "May 27 1993" and time as "20:15:22".
const char* build_date();
const char* build_time();
// Title "The FilePellox<variant> V1.00-1" in light cyan on red, then in light
// green on the previous background "Compiled <date> at <time>." and an empty
// line; the colours in effect before are restored.
void show_banner(const char* variant);
// The program description line, in white.
void show_description();

struct ColourPair {
  int text_colour;
  int background;
};
// Prints the lines through print_line (the caller's output sink). An entry that is the single
// character 255 switches to the next colour pair; an entry starting with "!"
// shows "-- MORE --", waits with countdown_wait(60) and returns to column 1
// (only when a key can be waited for); a null entry ends the table.
void show_pages(std::span<const char* const> lines, std::span<const ColourPair> colours,
                const std::function<void(const char*)>& print_line);

// A child program gets the whole screen: child_screen_save keeps the screen
// and clears it, child_screen_restore puts it back. Whoever starts child
// programs calls them around each one.
void child_screen_save();
void child_screen_restore();
// Counts down from seconds, showing "%3i\b\b\b" each second, until a key is
// pressed; then shows "  0\b\b\b". Returns the key or -1. Without a keyboard
// and terminal it returns -1 at once and shows nothing.
int countdown_wait(int seconds);

}  // namespace pellox
