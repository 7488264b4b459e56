// The announced files list reader on arbitrary bytes (NORMAL and STRICT by
// the first byte), the look-ups and additions of a run, and the rewrite of
// what was read.
#include "announce/newfiles.h"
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
    files.table.add("NEW.ZIP", OLD_DESCRIBED);
    files.table.note_posted("FOO      ZIP", 3, OLD_REPACKED, "+E1", "N1");
    (void)files.table.pending_keys();
    files.table.start_rewrite({3});
    files.table.record("FOO      ZIP", 3, 0, "+S1");
    files.table.settle_records();
    (void)duplicate_report(files.table);
    (void)write_oldfiles_list(files.table, path + ".new");
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
