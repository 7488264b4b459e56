// A minimal writer of stored (uncompressed) ZIP archives for tests that need
// member names no archiver would write: names that climb out with "..",
// absolute names, and symbolic links (Unix mode in the external attributes,
// which unzip restores as links).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellox::test {

struct ZipMember {
  std::string name;
  std::string data;       // for a link: its target
  bool symlink = false;
};

inline uint32_t zip_crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string zip_archive(const std::vector<ZipMember>& members) {
  auto le16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
  };
  std::string body, central;
  for (const ZipMember& m : members) {
    const uint32_t offset = static_cast<uint32_t>(body.size());
    const uint32_t crc = zip_crc32(m.data);
    const uint32_t size = static_cast<uint32_t>(m.data.size());
    // Local file header: signature, version needed, flags, method 0 (stored),
    // time, date, CRC, sizes, name length, extra length, name.
    le32(body, 0x04034B50);
    le16(body, 10);
    le16(body, 0);
    le16(body, 0);
    le16(body, 0);
    le16(body, 0x21);
    le32(body, crc);
    le32(body, size);
    le32(body, size);
    le16(body, static_cast<uint32_t>(m.name.size()));
    le16(body, 0);
    body += m.name + m.data;
    // Central directory entry: made by Unix (3) so the mode bits count.
    le32(central, 0x02014B50);
    le16(central, 0x031E);
    le16(central, 10);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0x21);
    le32(central, crc);
    le32(central, size);
    le32(central, size);
    le16(central, static_cast<uint32_t>(m.name.size()));
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le32(central, (m.symlink ? 0120777u : 0100644u) << 16);
    le32(central, offset);
    central += m.name;
  }
  std::string out = body + central;
  // End of central directory.
  le32(out, 0x06054B50);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<uint32_t>(members.size()));
  le16(out, static_cast<uint32_t>(members.size()));
  le32(out, static_cast<uint32_t>(central.size()));
  le32(out, static_cast<uint32_t>(body.size()));
  le16(out, 0);
  return out;
}

// A level-0 LZH archive of stored (-lh0-) members, which lha/lhasa extract
// (lhasa itself cannot create archives).
inline std::string lzh_archive(const std::vector<ZipMember>& members) {
  auto crc16 = [](const std::string& data) {
    uint32_t crc = 0;
    for (unsigned char c : data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
  };
  auto le16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
  };
  std::string out;
  for (const ZipMember& m : members) {
    // Header from offset 2: method, packed and original size, DOS time stamp,
    // attribute, level 0, name length, name, CRC-16 of the data.
    std::string h = "-lh0-";
    le32(h, static_cast<uint32_t>(m.data.size()));
    le32(h, static_cast<uint32_t>(m.data.size()));
    le32(h, 0x5A210000);
    h += '\x20';
    h += '\0';
    h += static_cast<char>(m.name.size());
    h += m.name;
    le16(h, crc16(m.data));
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    out += static_cast<char>(h.size());
    out += static_cast<char>(sum & 0xFF);
    out += h + m.data;
  }
  out += '\0';
  return out;
}

}  // namespace pellox::test
