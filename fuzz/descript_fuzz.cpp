// descript.ion and comment.lst parsing, look-ups and rewrites on arbitrary
// bytes, and the decoding of an extracted description file.
#include "config/settings.h"
#include "filebase/descript.h"
#include "filebase/descript_import.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  mutable_cfg() = Config{};
  const std::string raw(reinterpret_cast<const char*>(data), size);
  for (bool comment_list : {false, true}) {
    DescriptionFile f;
    f.parse(raw, comment_list);
    for (const char* name : {"FOO.ZIP", "LOGO.GIF", "README", ""}) (void)f.find(name, true, "");
    const bool added = f.append("NEW.ZIP", "A new line");
    f.rename("FOO.ZIP", "FOO.ARJ");
    f.remove("LOGO.GIF");
    // What is written reads back with the added line.
    DescriptionFile again;
    again.parse(f.bytes(), comment_list);
    if (added && !again.find("NEW.ZIP", false, "")) __builtin_trap();
  }
  mutable_cfg().maint.strip_hiascii = size % 2;
  mutable_cfg().maint.keep_diz = size % 3 == 0;
  if (decode_description_file(raw).size() > MAX_DESCR) __builtin_trap();
  return 0;
}
