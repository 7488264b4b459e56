// The web page on arbitrary board text: names, descriptions (with download
// counters, ANSI sequences and control bytes) and area names go through the
// page writer; nothing may read out of bounds, and no byte below 0x20 other
// than a line feed, and no unescaped markup character, may reach the page.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/state.h"
#include "filebase/listing.h"
#include "filelist/html.h"
#include "fuzz_common.h"
#include "model/filearea.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  if (size < 1) return 0;
  fuzz::prepare();
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string escaped = html_board_text(text);
  for (char c : escaped)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"') std::abort();

  // Split the input into a few entries: the first line names the area.
  std::vector<FileEntry> entries;
  size_t start = 0;
  std::string area_name;
  while (start <= text.size() && entries.size() < 16) {
    size_t end = text.find('\r', start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (area_name.empty()) {
      area_name = piece;
    } else {
      FileEntry e;
      e.name = piece.substr(0, 12);
      e.filedescr = piece.size() > 12 ? piece.substr(12) : "";
      e.size = (data[0] & 1) ? MISSING_SIZE : static_cast<uint32_t>(piece.size());
      if (data[0] & 2) e.name.clear();  // a comment line
      entries.push_back(e);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string path = fuzz::input_file("files.html", nullptr, 0);
  try {
    HtmlListOptions options;
    options.board_name = area_name;
    options.new_only = (data[0] & 4) != 0;
    options.missing_text = "<offline>";
    AreaContext ctx;
    ctx.area.number = 1;
    ctx.area.name = area_name;
    HtmlList page(path, options);
    page.write_area(ctx, entries);
    page.finish_page();
    page.commit();
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
