// Banner, description line, paged screens and the timed key wait.
#include <cstring>

#include "base/state.h"
#include "base/text.h"
#include "console/console.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace pellox {

const char* build_date() { return __DATE__; }
const char* build_time() { return __TIME__; }

void show_banner(const char* variant) {
  const uint8_t before = text_attribute();
  set_text_colour(colour::light_cyan);
  set_background(colour::red);
  print_text("The FilePellox%s %s", variant, kProgramVersion);
  // Only the title stands on red; the date lines go back to the background in effect before, while
  // the attribute's other bits still come from the light green set next.
  set_background((before >> 4) & 0x07);
  set_text_colour(colour::light_green);
  print_text("\r\nCompiled %s at %s.\r\n\r\n", build_date(), build_time());
  set_text_attribute(before);
}

void show_description() {
  const uint8_t before = text_attribute();
  set_text_colour(colour::white);
  put_text("The FilePellox - announcement, filelist and filebase maintenance utility.\r\n");
  set_text_attribute(before);
}

void show_pages(std::span<const char* const> lines, std::span<const ColourPair> colours,
                const std::function<void(const char*)>& print_line) {
  size_t next_colour = 0;
  for (const char* line : lines) {
    if (!line) break;
    // An entry holding just byte 255 moves to the next colour pair; once the pairs run out, the
    // colours stay as they are.
    if (std::strcmp(line, "\xFF") == 0) {
      if (next_colour < colours.size()) {
        set_text_colour(colours[next_colour].text_colour);
        set_background(colours[next_colour].background);
        ++next_colour;
      }
    } else if (line[0] == '!') {
      // The prompt is screen only: the plain lines stay those of a piped run.
      if (console_interactive()) {
        draw_text("-- MORE --");
        countdown_wait(60);
        // Back at column 1, the next printed line overwrites "-- MORE --" and clears the rest of
        // the row when it ends.
        draw_text("\r");
      }
    } else {
      print_line(line);
    }
  }
}

int countdown_wait(int seconds) {
  if (!console_interactive()) return -1;
  platform::KeyboardGuard keyboard;
  const double start = platform::monotonic_seconds();
  int key = -1;
  for (;;) {
    const double elapsed = platform::monotonic_seconds() - start;
    if (elapsed >= seconds) break;
    // The seconds left round up: at 0.3 s elapsed of 60, 60 is shown.
    const int left = seconds - static_cast<int>(elapsed);
    draw_text(strfmt("%3i\b\b\b", left));
    // Wait until the shown number is due to change.
    const double due = seconds - left + 1 - elapsed;
    // The read lasts until the shown number is due to change: at 0.3 s, due is 0.7 s, so 701 ms;
    // the extra millisecond passes the boundary.
    int got = platform::read_key(static_cast<int>(due * 1000) + 1);
    if (got >= 0) {
      key = got;
      break;
    }
    // -1 is a plain timeout and the loop goes on.
    if (got < -1) break;  // a signal (Control-Break) or lost input ends the wait
  }
  draw_text("  0\b\b\b");
  return key;
}

}  // namespace pellox
