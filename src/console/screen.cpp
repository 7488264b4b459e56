// The screen model, the text region, and how the model reaches the user.
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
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
  int capture_columns = SCREEN_COLUMNS, capture_rows = SCREEN_ROWS;
  bool started = false;
  int held = 0;  // open ScreenUpdate scopes

  // What the terminal shows (valid only when shown_valid).
  std::array<Cell, kCells> shown;
  bool shown_valid = false;
  bool alternate = false;           // the terminal is on its alternate screen
  int term_columns = 0, term_rows = 0;  // the terminal's whole size
  int term_cursor_column = 0, term_cursor_row = 0;  // where the terminal cursor was left

  // The plain line being built and the write position in it.
  std::string plain_line;
  size_t plain_pos = 0;
  // On a terminal: the finished plain lines, for the normal screen at the end.
  std::string transcript;

  // Screens saved around child processes.
  std::vector<std::pair<ConsoleState, std::array<Cell, kCells>>> child_saves;

  Console() { cells.fill(kBlank); }
};

Console& con() {
  static Console c;
  return c;
}

// What a signal handler that ends the process may look at (console_close_now):
// whether the alternate screen is shown, whether the transcript is being
// changed, and whether console_close() has begun.
volatile std::sig_atomic_t g_alternate = 0;
volatile std::sig_atomic_t g_transcript_busy = 0;
volatile std::sig_atomic_t g_closing = 0;
const std::string* g_transcript = nullptr;

// Leaves the alternate screen: colours reset and the cursor shown first (a
// drawing cut short may have hidden it).
constexpr std::string_view kLeaveAlternate = "\x1b[0m\x1b[?25h\x1b[?1049l";

Cell& cell_at(Console& c, int column, int row) { return c.cells[(row - 1) * SCREEN_COLUMNS + (column - 1)]; }

bool on_screen(int column, int row) {
  return column >= 1 && column <= SCREEN_COLUMNS && row >= 1 && row <= SCREEN_ROWS;
}

void emit(Console& c, std::string_view bytes) {
  if (bytes.empty()) return;
  if (c.capture)
    c.capture->append(bytes);
  else
    (void)platform::write_stdout(bytes);  // the terminal is the last place to report to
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
// terminal cursor on the screen cursor. The first drawing switches to the
// alternate screen. A terminal larger than 80 x 25 shows the screen centred;
// one with fewer than 25 rows shows the bottom rows (where the messages are);
// one narrower than 80 columns shows the left columns.
void render(Console& c) {
  if (c.mode != ConsoleOutput::Terminal || c.held > 0) return;
  int width = c.capture_columns, height = c.capture_rows;
  if (!c.capture && !platform::terminal_size(width, height)) width = SCREEN_COLUMNS, height = SCREEN_ROWS;
  const int columns = std::min(width, SCREEN_COLUMNS);
  const int rows = std::min(height, SCREEN_ROWS);
  const int left = (width - columns) / 2, top = (height - rows) / 2;  // cells before the screen
  std::string out;
  bool full = !c.shown_valid || width != c.term_columns || height != c.term_rows;
  if (full) {
    if (!c.alternate) {
      out += "\x1b[?1049h";
      c.alternate = true;
      g_alternate = 1;
    }
    out += "\x1b[0m\x1b[H\x1b[2J";
    c.term_columns = width;
    c.term_rows = height;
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
      if (at != column) append_move(out, left + column, top + row - hidden);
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
    append_move(out, left + c.st.column, top + cursor_row);
    c.term_cursor_column = c.st.column;
    c.term_cursor_row = cursor_row;
  }
  if (drew) out += "\x1b[?25h";
  emit(c, out);
}

// ---- plain lines -----------------------------------------------------------------

// A finished plain line goes out at once, or on a terminal into the
// transcript for the normal screen.
void plain_end_line(Console& c) {
  std::string line = c.plain_line;
  trim_right(line);
  std::string out = cp437_to_utf8(line);
  out += '\n';
  if (c.mode == ConsoleOutput::Terminal) {
    g_transcript_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    c.transcript += out;
    g_transcript = &c.transcript;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_transcript_busy = 0;
  } else {
    emit(c, out);
  }
  c.plain_line.clear();
  c.plain_pos = 0;
}

bool keeps_plain_lines(const Console& c) {
  return c.mode == ConsoleOutput::Plain || c.mode == ConsoleOutput::Terminal;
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

// Ends a line written after a "\r": the rest of the row beyond it is cleared.
void end_returned_line(Console& c) {
  ConsoleState& s = c.st;
  if (s.return_row != s.row || s.return_reach == 0) return;
  for (int column = s.return_reach; column <= s.right; ++column) cell_at(c, column, s.row) = Cell{' ', s.attr};
}

void region_text(Console& c, std::string_view text) {
  ConsoleState& s = c.st;
  for (char ch : text) {
    switch (ch) {
      case '\r':
        end_returned_line(c);
        s.column = s.left;
        s.return_row = s.row;
        s.return_reach = 0;
        break;
      case '\n':
        end_returned_line(c);
        line_feed(c);
        s.return_row = 0;
        break;
      case '\b':
        if (s.column > s.left) --s.column;
        break;
      case '\a':
        console_beep(0, 0);
        break;
      default:
        cell_at(c, s.column, s.row) = Cell{static_cast<uint8_t>(ch), s.attr};
        if (s.return_row == s.row) s.return_reach = std::max(s.return_reach, s.column + 1);
        if (++s.column > s.right) {
          s.column = s.left;
          line_feed(c);
          s.return_row = 0;
        }
    }
  }
}

bool valid_state(const ConsoleState& s) {
  return s.left >= 1 && s.left <= s.right && s.right <= SCREEN_COLUMNS && s.top >= 1 && s.top <= s.bottom &&
         s.bottom <= SCREEN_ROWS;
}

// ---- around child processes ---------------------------------------------------------

}  // namespace

void child_screen_save() {
  Console& c = ready();
  c.child_saves.emplace_back(c.st, c.cells);
  set_region(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
  clear_region();
  // The child writes on the whole terminal, cleared in the current colours.
  if (c.mode == ConsoleOutput::Terminal) {
    std::string out;
    append_sgr(out, c.st.attr);
    out += "\x1b[H\x1b[2J";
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

void console_set_output(ConsoleOutput mode, std::string* capture, int capture_columns, int capture_rows) {
  Console& c = ready();
  c.mode = mode;
  if (c.mode == ConsoleOutput::Auto)
    c.mode = platform::stdout_is_terminal() ? ConsoleOutput::Terminal : ConsoleOutput::Plain;
  c.capture = capture;
  c.capture_columns = std::max(capture_columns, 1);
  c.capture_rows = std::max(capture_rows, 1);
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
  if (c.mode == ConsoleOutput::Terminal) {
    g_closing = 1;
    if (c.alternate)
      emit(c, kLeaveAlternate);
    else if (c.shown_valid)
      emit(c, "\x1b[0m");
    c.alternate = false;
    g_alternate = 0;
    c.shown_valid = false;
    emit(c, c.transcript);
    c.transcript.clear();
    c.transcript.shrink_to_fit();
    // Whatever comes later stands on the normal screen as plain lines.
    c.mode = ConsoleOutput::Plain;
    g_closing = 0;
  }
  platform::restore_terminal();
}

void console_close_now() {
  if (g_alternate) {
    // CAN first: it cancels an escape sequence the signal may have cut short.
    (void)platform::write_stdout("\x18");  // the terminal is the last place to report to
    (void)platform::write_stdout(kLeaveAlternate);  // the terminal is the last place to report to
    g_alternate = 0;
    // the terminal is the last place to report to
    if (!g_transcript_busy && !g_closing && g_transcript) (void)platform::write_stdout(*g_transcript);
  }
  platform::restore_terminal();
}

void console_reset() {
  Console& c = ready();
  c.cells.fill(kBlank);
  c.st = ConsoleState{};
  c.shown_valid = false;
  c.alternate = false;
  g_alternate = 0;
  c.plain_line.clear();
  c.plain_pos = 0;
  c.transcript.clear();
  c.child_saves.clear();
}

void set_region(int left, int top, int right, int bottom) {
  Console& c = ready();
  ConsoleState s = c.st;
  s.left = left, s.top = top, s.right = right, s.bottom = bottom;
  if (!valid_state(s)) return;
  s.column = left;
  s.row = top;
  s.return_row = 0;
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
  s.return_row = 0;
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
  s.return_row = 0;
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
  if (keeps_plain_lines(c)) plain_feed(c, text);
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

void plain_text(std::string_view text) {
  Console& c = ready();
  if (keeps_plain_lines(c)) plain_feed(c, text);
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
