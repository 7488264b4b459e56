// Template files on arbitrary bytes: the area template with its "~" macros is
// expanded for an area of two files, and the same file is copied as a header.
#include <vector>

#include "announce/format.h"
#include "announce/template.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "fuzz_common.h"
#include "model/filearea.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  if (size < 1) return 0;
  fuzz::prepare();
  mutable_cfg() = Config{};
  AreaContext ctx;
  ctx.area.number = 7;
  ctx.area.name = "Fuzzed area";
  ctx.area.path = "/nonexistent/";
  const std::string tpl = fuzz::input_file("area.tpl", data + 1, size - 1);
  const std::string out_path = fuzz::input_file("out.txt", nullptr, 0);
  ListLayout layout;
  layout.kind = (data[0] & 1) ? LAYOUT_FILELIST : LAYOUT_MESSAGE;
  layout.area_template = tpl;
  layout.line_len = static_cast<int16_t>(20 + data[0] % 60);
  layout.columns = static_cast<uint16_t>(data[0] >> 1);
  FileEntry a, b;
  a.name = "FOO.ZIP";
  a.size = 1234;
  a.filedescr = "A tool with a long description that wraps over more than one line of the output file";
  b.name = "BAR.TXT";
  b.size = 99;
  b.filedescr = "Text";
  EntryList entries{&a, &b};
  try {
    platform::File out;
    if (!out.open(out_path, platform::Access::Create, platform::Share::Exclusive, true)) return 0;
    write_area_block(out, out_path, layout, own_listing_style(cfg()), ctx, entries);
    copy_templates(out, out_path, tpl);
    (void)out.close();  // only the template reading is under test
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
