// A text listing on arbitrary bytes: DOS text mode (CR LF, Ctrl-Z only at the
// real end), the line grammar, download counters and the description limits.
#include "config/settings.h"
#include "filebase/listing.h"
#include "filebase/listing_reader.h"
#include "fuzz_common.h"
#include "model/filearea.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  const std::string path = fuzz::input_file("files.bbs", data, size);
  cfg() = Config{};
  cfg().maint.layout.dl_counter = static_cast<uint16_t>(size % 3);
  FileArea& area = current_area();
  area = FileArea{};
  area.number = 1;
  area.path = path.substr(0, path.size() - 9);
  area.listing = path;
  file_table().reset();
  try {
    platform::File file;
    if (!file.open(path, platform::Access::Read, platform::Share::DenyWrite, true)) return 0;
    TextLineSource source(file, path);
    ListingParser parser(false);
    std::string line;
    while (source.next(line))
      if (!parser.feed(line)) return 0;
    parser.finish();
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
