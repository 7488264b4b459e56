#include "install/arj_header.h"

#include <algorithm>

#include "install/crc32.h"

namespace pellox::install {

namespace {

uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The zero-terminated text starting at pos; false when no zero follows.
bool take_text(std::span<const uint8_t> b, size_t& pos, size_t keep, std::string& out) {
  auto end = std::find(b.begin() + static_cast<std::ptrdiff_t>(pos), b.end(), uint8_t{0});
  if (end == b.end()) return false;
  const size_t len = static_cast<size_t>(end - b.begin()) - pos;
  out.assign(reinterpret_cast<const char*>(b.data() + pos), std::min(len, keep));
  pos += len + 1;
  return true;
}

}  // namespace

bool parse_basic_header(std::span<const uint8_t> b, ArjHeader& h) {
  if (b.size() < kMinFirstHeader) return false;
  h.first_size = b[0];
  if (h.first_size < kMinFirstHeader || h.first_size > b.size()) return false;
  h.archiver_version = b[1];
  h.min_version = b[2];
  h.host_os = b[3];
  h.flags = b[4];
  h.method = b[5];
  h.file_type = b[6];
  h.time_stamp = le32(b, 8);
  h.compressed = le32(b, 12);
  h.original = le32(b, 16);
  h.crc = le32(b, 20);
  h.entry_pos = le16(b, 24);
  h.access_mode = le16(b, 26);
  h.host_data = le16(b, 28);
  size_t pos = h.first_size;
  return take_text(b, pos, kMaxName, h.name) && take_text(b, pos, kMaxComment, h.comment);
}

std::optional<size_t> find_main_header(std::span<const uint8_t> head) {
  if (head.size() < 2) return std::nullopt;
  const size_t limit = std::min(head.size() - 2, kMainHeaderSearch);
  for (size_t pos = 0; pos < limit; ++pos) {
    if (head[pos] != 0x60 || head[pos + 1] != 0xEA) continue;
    if (pos + 4 > head.size()) break;
    const size_t size = le16(head, pos + 2);
    if (size > kMaxBasicHeader || pos + 4 + size + 4 > head.size()) continue;
    if (crc32_of(head.data() + pos + 4, size) == le32(head, pos + 4 + size)) return pos;
  }
  return std::nullopt;
}

DosTime dos_time(uint32_t stamp) {
  const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  return DosTime{1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2};
}

}  // namespace pellox::install
