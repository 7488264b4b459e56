// The listing reader on arbitrary bytes: the first byte picks the board type
// (text listings, WME records, the WC3.x database) and the counter mode, the
// rest is the listing; every line goes through the line grammar into the
// file table.
#include "config/settings.h"
#include "filebase/area_work.h"
#include "filebase/listing.h"
#include "filebase/listing_reader.h"
#include "fuzz_common.h"
#include "model/filearea.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  if (size < 1) return 0;
  fuzz::prepare();
  mutable_cfg() = Config{};
  const uint16_t board = static_cast<uint16_t>(1 + data[0] % 7);
  mutable_cfg().system.bbs_type = board;
  mutable_cfg().maint.layout.dl_counter = static_cast<uint16_t>((data[0] >> 3) % 3);
  AreaContext ctx;
  ctx.area.number = 1;
  ctx.area.path = "/nonexistent/";
  ctx.area.cdrom = (data[0] & 0x80) ? 1 : 0;
  AreaWork work;
  const std::string path = fuzz::input_file("files.bbs", data + 1, size - 1);
  try {
    platform::File file;
    const bool text = board != BOARD_WME && board != BOARD_WC3X;
    if (!file.open(path, platform::Access::Read, platform::Share::DenyWrite, text)) return 0;
    auto source = make_line_source(board, file, path, 1);
    ListingParser parser(ctx, work, true);
    std::string line;
    while (source->next(line)) parser.feed(line);
    parser.finish();
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
