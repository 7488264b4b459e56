// Little-endian fields of the message-base records, over byte strings. Reads
// are given the bounds checked by their callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellox::msgapi {

inline uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
inline uint32_t get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
inline void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// A NUL-terminated text of a field of width bytes: at most width-1 characters.
inline void put_text(std::string& b, size_t at, size_t width, std::string_view text) {
  size_t n = text.size() < width ? text.size() : width - 1;
  for (size_t i = 0; i < n; ++i) b[at + i] = text[i];
}
// The text of a field, up to its first NUL or its width.
inline std::string get_text(std::string_view b, size_t at, size_t width) {
  std::string_view f = b.substr(at, width);
  size_t nul = f.find('\0');
  return std::string(f.substr(0, nul));
}

}  // namespace pellox::msgapi
