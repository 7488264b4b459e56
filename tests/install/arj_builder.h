// Builds ARJ archives byte by byte for tests: a main header and file entries
// with given (already compressed) data, CRCs filled in unless a test wants
// them wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/crc32.h"

namespace pellox::test {

struct ArjEntry {
  std::string name;
  std::string data;               // the compressed bytes as stored
  uint32_t original = 0;          // original size
  uint32_t crc = 0;               // CRC-32 of the original data
  uint8_t method = 0;
  uint8_t file_type = 0;
  uint8_t host_os = 2;
  uint8_t flags = 0;
  uint8_t archiver_version = 11;
  uint8_t min_version = 1;
  uint16_t access_mode = 0100644;
  uint32_t time_stamp = 0x5A8C6000;  // 12-04-2025 12:00:00
  uint8_t first_size = 30;
};

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One header block: id, size, basic header, CRC, no extended headers.
inline std::string arj_header_block(const ArjEntry& e, uint8_t file_type_override = 0xFF) {
  std::string b;
  b += static_cast<char>(e.first_size);
  b += static_cast<char>(e.archiver_version);
  b += static_cast<char>(e.min_version);
  b += static_cast<char>(e.host_os);
  b += static_cast<char>(e.flags);
  b += static_cast<char>(e.method);
  b += static_cast<char>(file_type_override == 0xFF ? e.file_type : file_type_override);
  b += '\0';
  put32(b, e.time_stamp);
  put32(b, static_cast<uint32_t>(e.data.size()));
  put32(b, e.original);
  put32(b, e.crc);
  put16(b, 0);
  put16(b, e.access_mode);
  put16(b, 0);
  b.resize(e.first_size, '\0');
  b += e.name;
  b += '\0';
  b += '\0';  // comment
  std::string out;
  put16(out, 0xEA60);
  put16(out, static_cast<uint32_t>(b.size()));
  out += b;
  put32(out, install::crc32_of(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
  put16(out, 0);  // no extended headers
  return out;
}

// A stored entry of the given content.
inline ArjEntry stored_entry(const std::string& name, const std::string& content) {
  ArjEntry e;
  e.name = name;
  e.data = content;
  e.original = static_cast<uint32_t>(content.size());
  e.crc = install::crc32_of(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  return e;
}

inline std::string make_arj(const std::vector<ArjEntry>& entries) {
  ArjEntry main;
  main.name = "test.arj";
  main.first_size = 34;
  main.host_os = 0;  // MS-DOS: the creation time is a DOS date and time
  std::string out = arj_header_block(main, 2);
  for (const auto& e : entries) out += arj_header_block(e) + e.data;
  put16(out, 0xEA60);
  put16(out, 0);
  return out;
}

}  // namespace pellox::test
