// A kill/trash list file on arbitrary bytes: read it (cut lines, comments,
// options) and look a few names up in it, the way each file of an area is.
#include "config/settings.h"
#include "filebase/killtrash.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  mutable_cfg() = Config{};
  mutable_cfg().lists.killall_lst = fuzz::input_file("killall.lst", data, size);
  KillTrashState state;
  try {
    if (load_killtrash_lists(state).failed()) return 0;
    const KillTrashLists& lists = state.lists;
    std::vector<CountRecord> counts;
    for (const char* name : {"FOO.ZIP", "README", "A.GIF", "[X].ARJ"}) {
      FileEntry entry;
      entry.name = name;
      unsigned days = 0, dlds = 0;
      search_lstfile(lists.killall, entry, days, dlds, &counts);
    }
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
