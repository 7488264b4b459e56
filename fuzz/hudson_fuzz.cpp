// The Hudson base layer on arbitrary base files: the count check, the
// information record and the index read before a message is appended.
// Input: four little-endian 16-bit lengths (msghdr.bbs, msgidx.bbs,
// msgtoidx.bbs, msgtxt.bbs), those files' bytes in that order, and the rest
// as msginfo.bbs.
#include <algorithm>
#include <string>

#include "fuzz_common.h"
#include "msgbase/hudson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  if (size < 8) return 0;
  const char* names[] = {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"};
  size_t pos = 8;
  std::string dir;
  for (int i = 0; i < 4; ++i) {
    size_t want = static_cast<size_t>(data[2 * i] | (data[2 * i + 1] << 8));
    size_t n = std::min(want, size - pos);
    std::string path = fuzz::input_file(names[i], data + pos, n);
    dir = path.substr(0, path.size() - std::string(names[i]).size());
    pos += n;
  }
  fuzz::input_file("msginfo.bbs", data + pos, size - pos);

  hudson::Message m;
  m.board = 1 + data[0] % 200;
  m.to = "ALL";
  m.text = "Fuzz\n";
  try {
    hudson::Base base;
    if (base.open(dir, 0)) base.append(m);
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
