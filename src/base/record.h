// Fixed-layout binary records: little-endian numbers and text fields over a
// span of bytes, read and written by offset. Every access is bounds-checked:
// bytes past the end of the span read as 0 and writes past it are dropped, so
// a short or damaged record never reads or writes outside its buffer.
//
// A record is described once, in the header of the code that reads or writes
// it, as a small table of Fields (offset, width and meaning) with a
// static_assert that the fields add up to the record's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pellox {

// A field of a record: where it starts and how many bytes it takes.
struct Field {
  size_t offset;
  size_t width;
  constexpr size_t end() const { return offset + width; }
};

// The fields of a record, in order, one after the other from offset 0 up to
// size: what the size asserts of the record descriptions check.
template <size_t N>
constexpr bool fields_cover(const Field (&fields)[N], size_t size) {
  size_t at = 0;
  for (const Field& f : fields) {
    if (f.offset != at || f.width == 0) return false;
    at = f.end();
  }
  return at == size;
}

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

inline ByteSpan bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
inline MutableByteSpan bytes_of(std::string& s) { return {reinterpret_cast<uint8_t*>(s.data()), s.size()}; }

// ---- numbers ------------------------------------------------------------------

inline uint8_t get8(ByteSpan b, size_t at) { return at < b.size() ? b[at] : 0; }
inline uint16_t get16(ByteSpan b, size_t at) {
  return static_cast<uint16_t>(get8(b, at) | get8(b, at + 1) << 8);
}
inline uint32_t get32(ByteSpan b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}
inline uint16_t get16(std::string_view b, size_t at) { return get16(bytes_of(b), at); }
inline uint32_t get32(std::string_view b, size_t at) { return get32(bytes_of(b), at); }

inline void put8(MutableByteSpan b, size_t at, uint8_t v) {
  if (at < b.size()) b[at] = v;
}
inline void put16(MutableByteSpan b, size_t at, uint16_t v) {
  put8(b, at, static_cast<uint8_t>(v & 0xFF));
  put8(b, at + 1, static_cast<uint8_t>(v >> 8));
}
inline void put32(MutableByteSpan b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void put16(std::string& b, size_t at, uint16_t v) { put16(bytes_of(b), at, v); }
inline void put32(std::string& b, size_t at, uint32_t v) { put32(bytes_of(b), at, v); }

// The same by field (a 1, 2 or 4 byte field).
inline uint8_t get8(ByteSpan b, Field f) { return get8(b, f.offset); }
inline uint16_t get16(ByteSpan b, Field f) { return get16(b, f.offset); }
inline uint32_t get32(ByteSpan b, Field f) { return get32(b, f.offset); }
inline uint8_t get8(std::string_view b, Field f) { return get8(bytes_of(b), f.offset); }
inline uint16_t get16(std::string_view b, Field f) { return get16(bytes_of(b), f.offset); }
inline uint32_t get32(std::string_view b, Field f) { return get32(bytes_of(b), f.offset); }

// ---- text fields --------------------------------------------------------------

// The text of a field of width bytes at at, up to its first NUL or its width
// (a field without a NUL is taken whole).
std::string get_text(ByteSpan b, size_t at, size_t width);
inline std::string get_text(std::string_view b, size_t at, size_t width) { return get_text(bytes_of(b), at, width); }
inline std::string get_text(ByteSpan b, Field f) { return get_text(b, f.offset, f.width); }
inline std::string get_text(std::string_view b, Field f) { return get_text(bytes_of(b), f.offset, f.width); }

// A counted text in a field of width bytes at at: the length byte, then at
// most width - 1 characters, however large the length byte is.
std::string get_counted(ByteSpan b, size_t at, size_t width);
inline std::string get_counted(ByteSpan b, Field f) { return get_counted(b, f.offset, f.width); }
inline std::string get_counted(std::string_view b, Field f) { return get_counted(bytes_of(b), f.offset, f.width); }

// Writes a counted text into a field: the length byte and at most width - 1
// characters (the rest of the field is expected to hold zeros already).
void put_counted(MutableByteSpan b, Field f, std::string_view text);

// Writes text into a field of width bytes at at: at most width - 1 characters,
// so that a NUL ends it (the field is expected to hold zeros already).
void put_text(MutableByteSpan b, size_t at, size_t width, std::string_view text);
inline void put_text(std::string& b, size_t at, size_t width, std::string_view text) {
  put_text(bytes_of(b), at, width, text);
}
inline void put_text(MutableByteSpan b, Field f, std::string_view text) { put_text(b, f.offset, f.width, text); }
inline void put_text(std::string& b, Field f, std::string_view text) { put_text(bytes_of(b), f.offset, f.width, text); }

}  // namespace pellox
