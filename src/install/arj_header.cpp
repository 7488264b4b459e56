/*
 * Reads ARJ header blocks from raw bytes. parse_basic_header copies the fixed fields of a basic
 * header, then reads the name and the comment as two zero-terminated texts starting at the first
 * header size. find_main_header scans the first bytes of a file for the first block whose size and
 * CRC-32 both check out. dos_time unpacks an MS-DOS time stamp.
 */
#include "install/arj_header.h"

#include <algorithm>

#include "install/crc32.h"

namespace pellox::install {

namespace {

// The zero-terminated text starting at pos; false when no zero follows.
bool take_text(std::span<const uint8_t> b, size_t& pos, size_t keep, std::string& out) {
  auto end = std::find(b.begin() + static_cast<std::ptrdiff_t>(pos), b.end(), uint8_t{0});
  if (end == b.end()) return false;
  const size_t len = static_cast<size_t>(end - b.begin()) - pos;
  // The text is cut to keep characters, but pos still moves past the whole text and its zero, so
  // the comment is read from its true start; for example "AB\0" at pos 30 with keep 1 gives "A"
  // and pos 33.
  out.assign(reinterpret_cast<const char*>(b.data() + pos), std::min(len, keep));
  pos += len + 1;
  return true;
}

}  // namespace

bool parse_basic_header(std::span<const uint8_t> b, ArjHeader& h) {
  if (b.size() < kMinFirstHeader) return false;
  h.first_size = get8(b, basic::kFirstSize);
  // The name starts at first_size, so a value below the fixed fields would overlap them. A value
  // past the end leaves no room for the texts; at exactly b.size(), take_text finds no zero and
  // fails.
  if (h.first_size < kMinFirstHeader || h.first_size > b.size()) return false;
  h.archiver_version = get8(b, basic::kArchiverVersion);
  h.min_version = get8(b, basic::kMinVersion);
  h.host_os = get8(b, basic::kHostOs);
  h.flags = get8(b, basic::kFlags);
  h.method = get8(b, basic::kMethod);
  h.file_type = get8(b, basic::kFileType);
  h.time_stamp = get32(b, basic::kTimeStamp);
  h.compressed = get32(b, basic::kCompressed);
  h.original = get32(b, basic::kOriginal);
  h.crc = get32(b, basic::kCrc);
  h.entry_pos = get16(b, basic::kEntryPos);
  h.access_mode = get16(b, basic::kAccessMode);
  h.host_data = get16(b, basic::kHostData);
  size_t pos = h.first_size;
  return take_text(b, pos, kMaxName, h.name) && take_text(b, pos, kMaxComment, h.comment);
}

std::optional<size_t> find_main_header(std::span<const uint8_t> head) {
  if (head.size() < 2) return std::nullopt;
  // The size check above keeps head.size() - 2 from wrapping; the limit keeps pos + 1 inside head
  // for the two id bytes.
  const size_t limit = std::min(head.size() - 2, kMainHeaderSearch);
  for (size_t pos = 0; pos < limit; ++pos) {
    if (head[pos] != 0x60 || head[pos + 1] != 0xEA) continue;
    // The 16-bit size field at pos + 2 must also lie inside head.
    if (pos + 4 > head.size()) break;
    const size_t size = get16(head, pos + block::kBasicSize.offset);
    // A candidate whose basic header and 4-byte CRC do not fit wholly in head is passed over, and
    // the search goes on.
    if (size > kMaxBasicHeader || pos + 4 + size + 4 > head.size()) continue;
    // The CRC covers only the basic header bytes, not the id or the size field.
    if (crc32_of(head.data() + pos + 4, size) == get32(head, pos + 4 + size)) return pos;
  }
  return std::nullopt;
}

DosTime dos_time(uint32_t stamp) {
  const uint32_t date = stamp >> 16, time = stamp & 0xFFFF;
  // Seconds are stored halved in 5 bits, so only even seconds appear; time 0x7BC3 gives hour 15,
  // minute 30, second 6.
  return DosTime{1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2};
}

}  // namespace pellox::install
