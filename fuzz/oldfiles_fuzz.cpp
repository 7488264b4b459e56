// The announced files list reader on arbitrary bytes: lines, letters, area
// numbers, text-mode line ends and Ctrl-Z bytes.
#include "announce/oldfiles.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  const std::string path = fuzz::input_file("pellox.old", data, size);
  try {
    load_oldfiles(path, "news.*,*.gif", size % 2 == 0);
    for (const OldFileLine& line : oldfiles_lines()) find_oldfile(plain_name(line.name), 0);
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
