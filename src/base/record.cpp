/*
 * Reads and writes text fields of fixed-layout records. Every read is first clipped to the bytes
 * that exist, and every write goes through put8, which drops bytes past the span.
 */
#include "base/record.h"

#include <algorithm>

namespace pellox {

namespace {

// The part of a field that lies within the bytes.
ByteSpan field_bytes(ByteSpan b, size_t at, size_t width) {
  // A field starting at or past the end reads as empty; a field cut short by the end keeps its
  // remaining bytes.
  if (at >= b.size()) return {};
  return b.subspan(at, std::min(width, b.size() - at));
}

}  // namespace

std::string get_text(ByteSpan b, size_t at, size_t width) {
  ByteSpan f = field_bytes(b, at, width);
  auto end = std::find(f.begin(), f.end(), uint8_t{0});
  return std::string(f.begin(), end);
}

std::string get_counted(ByteSpan b, size_t at, size_t width) {
  if (width == 0) return {};
  ByteSpan f = field_bytes(b, at, width);
  if (f.empty()) return {};
  // With width 5 and a length byte of 200, at most 4 characters are read, and fewer when the span
  // ends sooner.
  size_t len = std::min<size_t>(f[0], width - 1);
  ByteSpan text = f.subspan(1, std::min(len, f.size() - 1));
  return std::string(text.begin(), text.end());
}

void put_counted(MutableByteSpan b, Field f, std::string_view text) {
  if (f.width == 0) return;
  size_t n = std::min(text.size(), f.width - 1);
  put8(b, f.offset, static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) put8(b, f.offset + 1 + i, static_cast<uint8_t>(text[i]));
}

void put_text(MutableByteSpan b, size_t at, size_t width, std::string_view text) {
  if (width == 0) return;
  // No NUL is written: with width 5 and "abcdefg" only "abcd" goes in, and the fifth byte must
  // already be zero to end the text.
  size_t n = std::min(text.size(), width - 1);
  for (size_t i = 0; i < n; ++i) put8(b, at + i, static_cast<uint8_t>(text[i]));
}

}  // namespace pellox
