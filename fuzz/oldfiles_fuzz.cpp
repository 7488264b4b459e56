// The announced files list reader on arbitrary bytes (NORMAL and STRICT by
// the first byte).
#include "announce/oldfiles.h"
#include "config/settings.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  if (size < 1) return 0;
  fuzz::prepare();
  mutable_cfg() = Config{};
  const std::string path = fuzz::input_file("pellox.old", data + 1, size - 1);
  try {
    AnnouncedFiles files;
    if (load_oldfiles(files, path, "*.NFO", data[0] & 1).failed()) return 0;
    files.table.find("FOO.ZIP", 0);
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
