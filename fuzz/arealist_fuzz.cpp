// The seven area list readers on arbitrary bytes: the first byte picks the
// board type, the rest is the list's contents.
#include "areas/arealist.h"
#include "config/settings.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  if (size < 1) return 0;
  fuzz::prepare();
  mutable_cfg() = Config{};
  AreaListSettings s;
  s.list_type = static_cast<uint16_t>(1 + data[0] % 7);
  s.bbs_type = static_cast<uint16_t>(1 + (data[0] / 7) % 7);
  s.list_path = "/nonexistent/";
  s.extra_list_path = (data[0] & 0x80) ? "/nonexistent/extra/" : "";
  s.workpath = "/nonexistent/work/";
  try {
    AreaListReader reader(s);
    reader.load(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    FileArea area;
    for (int i = 0; i < 100000 && reader.next(area); ++i) {
    }
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
