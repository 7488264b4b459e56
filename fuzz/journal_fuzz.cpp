// The run journal reader on arbitrary bytes; what it accepts must read back
// the same after writing.
#include <cstdlib>

#include "fuzz_common.h"
#include "model/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  Journal journal;
  std::string error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!parse_journal(text, journal, error)) return 0;
  Journal again;
  if (!parse_journal(journal_text(journal), again, error)) std::abort();
  if (journal_text(again) != journal_text(journal)) std::abort();
  return 0;
}
