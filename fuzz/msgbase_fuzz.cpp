// The message-base readers on arbitrary bytes: a Squish base (the input split
// into .sqd and .sqi at a position taken from its first two bytes) and a
// stored *.MSG message.
#include <string_view>

#include "msgbase/msgapi.h"
#include "msgbase/squish.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox::msgapi;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  StoredMessage m;
  parse_stored_message(in, m);
  if (size >= 2) {
    size_t split = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % (size - 1);
    std::string_view rest = in.substr(2);
    if (split > rest.size()) split = rest.size();
    SquishBase base = read_squish_base(rest.substr(0, split), rest.substr(split));
    (void)base;
  }
  return 0;
}
