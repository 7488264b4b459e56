// The unified diff of two texts from the board (a listing before and after a
// rewrite). Input: a 16-bit little-endian length of the first text, the
// first text, then the second.
#include <algorithm>
#include <string_view>

#include "base/diff.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t first = std::min<size_t>(static_cast<size_t>(data[0] | (data[1] << 8)), size - 2);
  const std::string_view all(reinterpret_cast<const char*>(data) + 2, size - 2);
  (void)pellox::unified_diff(all.substr(0, first), all.substr(first), "files.bbs");
  return 0;
}
