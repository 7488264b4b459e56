// The info file of a file list on arbitrary INFOHEADER, AREAINFO and
// INFOFOOTER texts (as the configuration hands them over): macros, colour
// codes, overlong lines, bytes of every value.
#include "base/state.h"
#include "config/settings.h"
#include "filebase/listing.h"
#include "filelist/lists.h"
#include "fuzz_common.h"
#include "model/filearea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  mutable_cfg() = Config{};
  // The input holds the three texts separated by zero bytes.
  std::string texts[3];
  size_t which = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && which < 2) ++which;
    else texts[which] += static_cast<char>(data[i]);
  }
  FileListSettings& fl = mutable_cfg().filelist;
  const std::string info = fuzz::input_file("info.txt", nullptr, 0);
  fl.all_files_list.clear();
  fl.new_files_list.clear();
  fl.info_file = info;
  fl.info_header = texts[0].substr(0, 1023);
  fl.area_info = texts[1].substr(0, 1023);
  fl.info_footer = texts[2].substr(0, 1023);
  AreaContext ctx;
  ctx.area.number = 7;
  ctx.area.name = "Fuzzed area";
  ctx.counters = AreaCounters{4000000000u, 65535, 65535, 4000000000u, 1, 1, 1, 1};
  ctx.request = RequestStatus{"anyone can request", "anyone"};
  const std::vector<FileEntry> entries;
  try {
    open_lists(1);
    write_area(ctx, entries);
    write_area_info(ctx);
    write_area_info(ctx);
    close_lists();
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
