// The screen model, the text region, and how the model reaches the user.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>

#include "base/text.h"
#include "console/console.h"
#include "console/cp437.h"
#include "platform/terminal.h"

namespace pellox {

namespace {

constexpr int kCells = SCREEN_COLUMNS * SCREEN_ROWS;
constexpr Cell kBlank{' ', 0x07};

struct Console {
  std::array<Cell, kCells> cells;
  ConsoleState st;

  ConsoleOutput mode = ConsoleOutput::Auto;
  std::string* capture = nullptr;
  bool started = false;
  int held = 0;  // open ScreenUpdate scopes

  // What the terminal shows (valid only when shown_valid).
  std::array<Cell, kCells> shown;
  bool shown_valid = false;
  int term_columns = 0, term_rows = 0;
  int term_cursor_column = 0, term_cursor_row = 0;  // where the terminal cursor was left

  // The plain line being built and the write position in it.
  std::string plain_line;
  size_t plain_pos = 0;

  // Screens saved around child processes.
  std::vector<std::pair<ConsoleState, std::array<Cell, kCells>>> child_saves;

  Console() { cells.fill(kBlank); }
};

Console& con() {
  static Console c;
  return c;
}

Cell& cell_at(Console& c, int column, int row) { return c.cells[(row - 1) * SCREEN_COLUMNS + (column - 1)]; }

bool on_screen(int column, int row) {
  return column >= 1 && column <= SCREEN_COLUMNS && row >= 1 && row <= SCREEN_ROWS;
}

void emit(Console& c, std::string_view bytes) {
  if (bytes.empty()) return;
  if (c.capture)
    c.capture->append(bytes);
  else
    platform::write_stdout(bytes);
}

void close_at_exit() { console_close(); }

// Resolves the output mode on first use and hooks the console into the
// process exit.
Console& ready() {
  Console& c = con();
  if (!c.started) {
    c.started = true;
    if (c.mode == ConsoleOutput::Auto)
      c.mode = platform::stdout_is_terminal() ? ConsoleOutput::Terminal : ConsoleOutput::Plain;
    std::atexit(close_at_exit);
  }
  return c;
}

// ---- rendering ------------------------------------------------------------------

// Colour numbers of the ANSI palette for the 8 base colours of the screen.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_sgr(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  if (attr & 0x80) out += "5;";
  out += std::to_string((fg & 8 ? 90 : 30) + kAnsi[fg & 7]);
  out += ';';
  out += std::to_string(40 + kAnsi[bg]);
  out += 'm';
}

void append_move(std::string& out, int column, int row) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

void append_glyph(std::string& out, uint8_t ch) { append_cp437_utf8(out, ch); }

// Sends the cells that differ from what the terminal shows, then puts the
// terminal cursor on the screen cursor. A terminal with fewer than 25 rows
// shows the bottom rows (where the messages are); one narrower than 80
// columns shows the left columns.
void render(Console& c) {
  if (c.mode != ConsoleOutput::Terminal || c.held > 0) return;
  int columns = SCREEN_COLUMNS, rows = SCREEN_ROWS;
  if (!c.capture && !platform::terminal_size(columns, rows)) columns = SCREEN_COLUMNS, rows = SCREEN_ROWS;
  columns = std::min(columns, SCREEN_COLUMNS);
  rows = std::min(rows, SCREEN_ROWS);
  std::string out;
  bool full = !c.shown_valid || columns != c.term_columns || rows != c.term_rows;
  if (full) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    c.term_columns = columns;
    c.term_rows = rows;
    c.term_cursor_column = c.term_cursor_row = 0;
  }
  const int hidden = SCREEN_ROWS - rows;
  int sgr = -1;
  bool drew = false;
  for (int row = hidden + 1; row <= SCREEN_ROWS; ++row) {
    int at = 0;  // terminal column the cursor is on in this row, 0 unknown
    for (int column = 1; column <= columns; ++column) {
      const int i = (row - 1) * SCREEN_COLUMNS + (column - 1);
      const Cell& cell = c.cells[i];
      if (!full && c.shown[i] == cell) continue;
      if (!drew) {
        out += "\x1b[?25l";
        drew = true;
      }
      // A short gap of unchanged cells in the current colours is cheaper to
      // write again than to jump over.
      if (at > 0 && at < column && column - at <= 4) {
        bool same = true;
        for (int k = at; k < column && same; ++k) same = c.cells[(row - 1) * SCREEN_COLUMNS + (k - 1)].attr == sgr;
        if (same)
          for (; at < column; ++at) append_glyph(out, c.cells[(row - 1) * SCREEN_COLUMNS + (at - 1)].ch);
      }
      if (at != column) append_move(out, column, row - hidden);
      if (cell.attr != sgr) {
        append_sgr(out, cell.attr);
        sgr = cell.attr;
      }
      append_glyph(out, cell.ch);
      c.shown[i] = cell;
      at = column + 1 <= columns ? column + 1 : 0;
    }
  }
  if (full) std::copy(c.cells.begin(), c.cells.end(), c.shown.begin());
  c.shown_valid = true;
  if (drew) {
    c.term_cursor_column = c.term_cursor_row = 0;
    if (sgr != c.st.attr) append_sgr(out, c.st.attr);
  }
  const int cursor_row = c.st.row - hidden;
  if (cursor_row >= 1 && c.st.column <= columns &&
      (c.st.column != c.term_cursor_column || cursor_row != c.term_cursor_row)) {
    append_move(out, c.st.column, cursor_row);
    c.term_cursor_column = c.st.column;
    c.term_cursor_row = cursor_row;
  }
  if (drew) out += "\x1b[?25h";
  emit(c, out);
}

// ---- plain lines -----------------------------------------------------------------

void plain_end_line(Console& c) {
  std::string line = c.plain_line;
  trim_right(line);
  std::string out = cp437_to_utf8(line);
  out += '\n';
  emit(c, out);
  c.plain_line.clear();
  c.plain_pos = 0;
}

void plain_feed(Console& c, std::string_view text) {
  if (text.empty() || text.back() == '\r') return;
  for (char ch : text) {
    switch (ch) {
      case '\r':
        c.plain_pos = 0;
        break;
      case '\n':
        plain_end_line(c);
        break;
      case '\b':
        if (c.plain_pos > 0) --c.plain_pos;
        break;
      case '\a':
        break;
      default:
        if (c.plain_pos < c.plain_line.size())
          c.plain_line[c.plain_pos] = ch;
        else
          c.plain_line += ch;
        ++c.plain_pos;
    }
  }
}

// ---- the region -------------------------------------------------------------------

void scroll_region(Console& c) {
  const ConsoleState& s = c.st;
  for (int row = s.top; row < s.bottom; ++row)
    for (int column = s.left; column <= s.right; ++column) cell_at(c, column, row) = cell_at(c, column, row + 1);
  for (int column = s.left; column <= s.right; ++column) cell_at(c, column, s.bottom) = Cell{' ', s.attr};
}

void line_feed(Console& c) {
  if (c.st.row < c.st.bottom)
    ++c.st.row;
  else
    scroll_region(c);
}

void region_text(Console& c, std::string_view text) {
  ConsoleState& s = c.st;
  for (char ch : text) {
    switch (ch) {
      case '\r':
        s.column = s.left;
        break;
      case '\n':
        line_feed(c);
        break;
      case '\b':
        if (s.column > s.left) --s.column;
        break;
      case '\a':
        console_beep(0, 0);
        break;
      default:
        cell_at(c, s.column, s.row) = Cell{static_cast<uint8_t>(ch), s.attr};
        if (++s.column > s.right) {
          s.column = s.left;
          line_feed(c);
        }
    }
  }
}

bool valid_state(const ConsoleState& s) {
  return s.left >= 1 && s.left <= s.right && s.right <= SCREEN_COLUMNS && s.top >= 1 && s.top <= s.bottom &&
         s.bottom <= SCREEN_ROWS;
}

// ---- around child processes ---------------------------------------------------------

// The child writes to a clean full screen in the current colours.
}  // namespace

void child_screen_save() {
  Console& c = ready();
  c.child_saves.emplace_back(c.st, c.cells);
  set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
  clear_region();
  if (c.mode == ConsoleOutput::Terminal) {
    std::string out;
    append_sgr(out, c.st.attr);
    out += "\x1b[H";
    emit(c, out);
  }
}

void child_screen_restore() {
  Console& c = ready();
  if (c.child_saves.empty()) return;
  c.st = c.child_saves.back().first;
  c.cells = c.child_saves.back().second;
  c.child_saves.pop_back();
  c.shown_valid = false;  // the child wrote on the terminal
  render(c);
}

uint8_t make_attr(int text_colour, int background) {
  return static_cast<uint8_t>((text_colour & 0x8F) | ((background << 4) & 0x70));
}

void console_set_output(ConsoleOutput mode, std::string* capture) {
  Console& c = ready();
  c.mode = mode;
  if (c.mode == ConsoleOutput::Auto)
    c.mode = platform::stdout_is_terminal() ? ConsoleOutput::Terminal : ConsoleOutput::Plain;
  c.capture = capture;
  c.shown_valid = false;
}

ScreenUpdate::ScreenUpdate() { ++ready().held; }

ScreenUpdate::~ScreenUpdate() {
  Console& c = con();
  if (--c.held == 0) render(c);
}

ConsoleOutput console_output() { return ready().mode; }

bool console_interactive() {
  Console& c = ready();
  return c.mode == ConsoleOutput::Terminal && !c.capture && platform::stdin_is_terminal();
}

void console_close() {
  Console& c = con();
  if (!c.plain_line.empty()) plain_end_line(c);
  if (c.mode == ConsoleOutput::Terminal && c.shown_valid) {
    emit(c, "\x1b[0m");
    c.shown_valid = false;
  }
  platform::restore_terminal();
}

void console_reset() {
  Console& c = ready();
  c.cells.fill(kBlank);
  c.st = ConsoleState{};
  c.shown_valid = false;
  c.plain_line.clear();
  c.plain_pos = 0;
  c.child_saves.clear();
}

void set_region(int left, int top, int right, int bottom) {
  Console& c = ready();
  ConsoleState s = c.st;
  s.left = left, s.top = top, s.right = right, s.bottom = bottom;
  if (!valid_state(s)) return;
  s.column = left;
  s.row = top;
  c.st = s;
  render(c);
}

void set_text_colour(int text_colour) {
  Console& c = ready();
  c.st.attr = static_cast<uint8_t>((c.st.attr & 0x70) | (text_colour & 0x8F));
}

void set_background(int background) {
  Console& c = ready();
  c.st.attr = static_cast<uint8_t>((c.st.attr & 0x8F) | ((background << 4) & 0x70));
}

uint8_t text_attribute() { return ready().st.attr; }
void set_text_attribute(uint8_t attr) { ready().st.attr = attr; }

void clear_region() {
  Console& c = ready();
  ConsoleState& s = c.st;
  for (int row = s.top; row <= s.bottom; ++row)
    for (int column = s.left; column <= s.right; ++column) cell_at(c, column, row) = Cell{' ', s.attr};
  s.column = s.left;
  s.row = s.top;
  render(c);
}

void clear_line_end() {
  Console& c = ready();
  for (int column = c.st.column; column <= c.st.right; ++column) cell_at(c, column, c.st.row) = Cell{' ', c.st.attr};
  render(c);
}

void move_cursor(int column, int row) {
  Console& c = ready();
  ConsoleState& s = c.st;
  if (column < 1 || row < 1 || column > s.right - s.left + 1 || row > s.bottom - s.top + 1) return;
  s.column = s.left + column - 1;
  s.row = s.top + row - 1;
  render(c);
}

int cursor_column() {
  Console& c = ready();
  return c.st.column - c.st.left + 1;
}

int cursor_row() {
  Console& c = ready();
  return c.st.row - c.st.top + 1;
}

ConsoleState console_state() { return ready().st; }

void set_console_state(const ConsoleState& state) {
  Console& c = ready();
  if (!valid_state(state) || state.column < state.left || state.column > state.right || state.row < state.top ||
      state.row > state.bottom)
    return;
  c.st = state;
  render(c);
}

void put_text(std::string_view text) {
  Console& c = ready();
  if (c.mode == ConsoleOutput::Plain) plain_feed(c, text);
  region_text(c, text);
  render(c);
}

void print_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vstrfmt(fmt, ap);
  va_end(ap);
  put_text(text);
}

void draw_text(std::string_view text) {
  Console& c = ready();
  region_text(c, text);
  render(c);
}

Cell screen_cell(int column, int row) {
  Console& c = ready();
  return on_screen(column, row) ? cell_at(c, column, row) : kBlank;
}

void write_at(int column, int row, std::string_view text, uint8_t attr) {
  Console& c = ready();
  for (char ch : text) {
    if (on_screen(column, row)) cell_at(c, column, row) = Cell{static_cast<uint8_t>(ch), attr};
    ++column;
  }
  render(c);
}

std::vector<Cell> save_rect(int left, int top, int right, int bottom) {
  Console& c = ready();
  left = std::max(left, 1), top = std::max(top, 1);
  right = std::min(right, SCREEN_COLUMNS), bottom = std::min(bottom, SCREEN_ROWS);
  std::vector<Cell> out;
  if (left > right || top > bottom) return out;
  out.reserve(static_cast<size_t>((right - left + 1) * (bottom - top + 1)));
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) out.push_back(cell_at(c, column, row));
  return out;
}

void restore_rect(int left, int top, int right, int bottom, const std::vector<Cell>& cells) {
  Console& c = ready();
  left = std::max(left, 1), top = std::max(top, 1);
  right = std::min(right, SCREEN_COLUMNS), bottom = std::min(bottom, SCREEN_ROWS);
  if (left > right || top > bottom) return;
  if (cells.size() != static_cast<size_t>((right - left + 1) * (bottom - top + 1))) return;
  size_t i = 0;
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) cell_at(c, column, row) = cells[i++];
  render(c);
}

void console_beep(unsigned, unsigned) {
  Console& c = ready();
  if (c.mode == ConsoleOutput::Terminal) emit(c, "\a");
}

int console_read_key(int timeout_ms) {
  Console& c = ready();
  if (c.capture) return -1;
  platform::KeyboardGuard guard;
  int key = platform::read_key(timeout_ms);
  return key < 0 ? -1 : key;
}

}  // namespace pellox
