// Finding messages by MSGID in arbitrary bases of the three kinds (the *.MSG
// directory, the Squish index and frames, the Hudson records and text
// blocks), then the writers' recovery step on them.
// Input: one byte choosing the kind, four little-endian 16-bit lengths of the
// first four files, those files' bytes and the rest as the last file. *.MSG:
// 2.msg, 3.msg, 4.msg, 5.msg, 6.msg; Squish: area.sqd, then area.sqi; Hudson:
// msghdr.bbs, msgidx.bbs, msgtoidx.bbs, msgtxt.bbs, msginfo.bbs.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "msgbase/msgapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  using msgapi::BaseKind;
  fuzz::prepare();
  if (size < 9) return 0;
  const BaseKind kind = data[0] % 3 == 0 ? BaseKind::Sdm : data[0] % 3 == 1 ? BaseKind::Squish : BaseKind::Hudson;
  static const char* const kNames[3][5] = {
      {"2.msg", "3.msg", "4.msg", "5.msg", "6.msg"},
      {"area.sqd", "area.sqi", "", "", ""},
      {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs", "msginfo.bbs"}};
  const char* const* names = kNames[static_cast<int>(kind)];
  size_t pos = 9;
  std::string dir;
  for (int i = 0; i < 5; ++i) {
    if (!*names[i]) continue;
    size_t want = i < 4 ? static_cast<size_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8)) : size - pos;
    if (kind == BaseKind::Squish && i == 1) want = size - pos;
    const size_t n = std::min(want, size - pos);
    const std::string path = fuzz::input_file(names[i], data + pos, n);
    dir = path.substr(0, path.size() - std::string(names[i]).size());
    pos += n;
  }
  const std::string path = kind == BaseKind::Squish ? dir + "area" : dir;
  const std::vector<std::string> ids = {"2:5020/1042.0 0000000a", "1:1/1 12345678"};
  try {
    (void)msgapi::find_msgids(kind, path, ids, 0);
    // The recovery step of the writers on the same files (it may cut them).
    (void)msgapi::recover_base(kind, path, 0);
  } catch (const fuzz::RunEnded&) {
  }
  msgapi::MsgidScan scan(ids);
  scan.scan(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
