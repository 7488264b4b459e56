// Writes the web page of a synthetic board (areas of files with varied
// descriptions) for the page's benchmark (scripts/bench-html.sh), and prints
// how long writing it took.
//
//   pellox_html_page_bench PAGE [areas] [files-per-area]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/state.h"
#include "base/text.h"
#include "filebase/listing.h"
#include "filelist/html.h"
#include "log/output.h"
#include "model/filearea.h"

using namespace pellox;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pellox_html_page_bench PAGE [areas] [files-per-area]\n");
    return 2;
  }
  // std::atoi yields 0 for text that is not a number, so a bad argument gives zero areas or files
  // instead of an error; missing arguments give 100 areas of 1000 files.
  const int areas = argc > 2 ? std::atoi(argv[2]) : 100;
  const int files = argc > 3 ? std::atoi(argv[3]) : 1000;
  set_silent(true);
  const std::time_t now = std::time(nullptr);
  // Today is the whole days since the epoch, cut to 16 bits; for example a now of 1728000 seconds
  // gives day 20.
  run_state().today = static_cast<uint16_t>(now / 86400);
  static const char* words[] = {"tool",  "utility", "game",  "picture", "archive", "sysop", "editor", "door",
                                "modem", "driver",  "text",  "source",  "viewer",  "menu",  "font",   "music"};
  HtmlListOptions options;
  options.board_name = "Benchmark Board";
  options.max_days = 10;
  options.missing_text = "<offline>";
  options.now = now;
  // The clock starts before the HtmlList is built, so the time covers construction, every
  // write_area, finish_page and commit.
  const auto start = std::chrono::steady_clock::now();
  HtmlList page(argv[1], options);
  unsigned serial = 0;
  // Areas are numbered from 1, and the name word is words[a % 16], so area 17 is "Area of utility
  // files 17".
  for (int a = 1; a <= areas; ++a) {
    AreaContext ctx;
    ctx.area.number = static_cast<uint16_t>(a);
    ctx.area.name = strfmt("Area of %s files %d", words[a % 16], a);
    ctx.request.short_text = "anyone";
    std::vector<FileEntry> entries(static_cast<size_t>(files));
    for (FileEntry& e : entries) {
      // The serial runs across all areas, so names stay unique on the whole page: the first file
      // is F0000001.ZIP.
      ++serial;
      e.name = strfmt("F%07u.ZIP", serial);
      // Ages cycle through 0 to 399 days by serial % 400; serial 401 is one day old.
      e.time = now - static_cast<int64_t>(serial % 400) * 86400;
      const std::time_t t = static_cast<std::time_t>(e.time);
      localtime_r(&t, &e.tm);
      // Sizes range from 1000 to 900999 bytes.
      e.size = 1000 + serial % 900000;
      // Words are picked by base-16 digits of the serial; serial 17 gives "[17] A utility utility
      // for the tool, version 8.3" then "With sysop and picture support".
      e.filedescr = strfmt("[%02u] A %s %s for the %s, version %u.%u\nWith %s and %s support", serial % 50,
                           words[serial % 16], words[(serial / 16) % 16], words[(serial / 256) % 16], serial % 9,
                           serial % 7, words[(serial / 3) % 16], words[(serial / 5) % 16]);
    }
    page.write_area(ctx, entries);
  }
  page.finish_page();
  page.commit();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The serial ends at areas times files, the total written.
  std::printf("page: %d areas x %d files = %u files, written in %.0f ms\n", areas, files, serial, ms);
  return 0;
}
