// Test-only program: draws what a run shows on the console (banner, a titled
// progress window at 50 per cent, messages) so that the tests can look at a
// real terminal and at the plain output without one. With "--wait" it waits
// for a key on a terminal before it ends, so that the screen can be read
// while it is shown.
#include <cstring>

#include "console/console.h"

int main(int argc, char** argv) {
  using namespace pellox;
  set_background(colour::blue);
  clear_region();
  show_banner("/286");
  show_description();
  set_region(1, 21, 80, 25);
  set_text_colour(colour::white);
  set_background(colour::black);
  clear_region();
  Rallye r;
  if (rallye_open(r, colour::white, colour::green, colour::yellow, 10, 6, 52) != 0) return 3;
  window_title(r, colour::white, colour::magenta, "Area no.%u (Level %u) \"%s\"", 1u, 10u, "Demo area");
  rallye_set(r, 50);
  put_text("\xFE Demo message\r\n");
  put_text("Wait\r");
  put_text("Wait, a longer line\r");
  put_text("\xFE Done.\r\n");
  if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) console_read_key(-1);
  return 0;
}
