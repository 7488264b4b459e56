// The configuration reader on arbitrary bytes.
#include "config/readcfg.h"
#include "config/settings.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  mutable_cfg() = Config{};
  mutable_cfg().file_name = fuzz::input_file("pellox.cfg", data, size);
  (void)readcfg();  // the result only reports: the reader must not crash
  return 0;
}
