// Finding messages by MSGID in arbitrary bases of the four kinds (the *.MSG
// directory, the Squish index and frames, the Hudson records and text
// blocks, the JAM headers and index), then the writers' recovery step on them.
// Input: one byte choosing the kind, four little-endian 16-bit lengths of the
// first four files, those files' bytes and the rest as the last file. *.MSG:
// 2.msg, 3.msg, 4.msg, 5.msg, 6.msg; Squish: area.sqd, then area.sqi; Hudson:
// msghdr.bbs, msgidx.bbs, msgtoidx.bbs, msgtxt.bbs, msginfo.bbs; JAM: area.jhr,
// area.jdt, area.jdx, then area.jlr.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "msgbase/msgapi.h"
#include "msgbase/msgbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellox;
  fuzz::prepare();
  if (size < 9) return 0;
  static constexpr MessageKind kKinds[4] = {MessageKind::Netmail, MessageKind::Squish, MessageKind::Echomail,
                                            MessageKind::Jam};
  const int which = data[0] % 4;
  const MessageKind kind = kKinds[which];
  static const char* const kNames[4][5] = {
      {"2.msg", "3.msg", "4.msg", "5.msg", "6.msg"},
      {"area.sqd", "area.sqi", "", "", ""},
      {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs", "msginfo.bbs"},
      {"area.jhr", "area.jdt", "area.jdx", "area.jlr", ""}};
  const char* const* names = kNames[which];
  size_t pos = 9;
  std::string dir;
  for (int i = 0; i < 5; ++i) {
    if (!*names[i]) continue;
    size_t want = i < 4 ? static_cast<size_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8)) : size - pos;
    if ((kind == MessageKind::Squish && i == 1) || (kind == MessageKind::Jam && i == 3)) want = size - pos;
    const size_t n = std::min(want, size - pos);
    const std::string path = fuzz::input_file(names[i], data + pos, n);
    dir = path.substr(0, path.size() - std::string(names[i]).size());
    pos += n;
  }
  const std::string path = kind == MessageKind::Squish || kind == MessageKind::Jam ? dir + "area" : dir;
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
