// The archive test of the repack step on arbitrary leading bytes.
#include <string_view>

#include "filebase/repack.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellox::fuzz::prepare();
  std::string_view head(reinterpret_cast<const char*>(data), size);
  pellox::archive_signature(head.substr(0, pellox::ARCHIVE_HEAD_BYTES));
  return 0;
}
