// GIF and PCX header summaries on arbitrary bytes.
#include <span>

#include "filebase/picture.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)pellox::picture_summary(std::span<const unsigned char>(data, size));
  return 0;
}
