// The JAM reader on arbitrary bytes: three little-endian 16-bit lengths
// (.jhr, .jdt, .jdx), those files' bytes in that order, and the rest as the
// .jlr; read loose and strict. Then the writer's open (its check and
// recovery) on the same files.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "msgbase/jam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  if (size < 6) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view parts[4];
  const char* names[] = {"fuzz.jhr", "fuzz.jdt", "fuzz.jdx", "fuzz.jlr"};
  size_t pos = 6;
  std::string path;
  for (int i = 0; i < 4; ++i) {
    const size_t want = i < 3 ? static_cast<size_t>(data[2 * i] | (data[2 * i + 1] << 8)) : size;
    const size_t n = std::min(want, size - pos);
    parts[i] = in.substr(pos, n);
    path = fuzz::input_file(names[i], data + pos, n);
    pos += n;
  }
  for (bool strict : {false, true}) (void)jam::read_base(parts[0], parts[1], parts[2], parts[3], strict);
  try {
    jam::Area area;
    if (area.open(path.substr(0, path.size() - 4), false, 0, std::tm{})) (void)area.close();
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
