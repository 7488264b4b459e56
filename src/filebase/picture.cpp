/*
 * Turns the first bytes of a picture file into a short description. picture_summary identifies GIF
 * or PCX by leading bytes and a minimum length, then a formatter reads fields at fixed offsets. A
 * PCX window with inverted bounds yields nothing.
 */
#include "filebase/picture.h"

#include <cstdint>

#include "base/record.h"
#include "base/text.h"

namespace pellox {

namespace {

// GIF header offsets.
constexpr size_t kGifVersion = 3, kGifWidth = 6, kGifHeight = 8, kGifFlags = 10, kGifHeaderSize = 13;
// PCX header offsets.
constexpr size_t kPcxVersion = 1, kPcxXmin = 4, kPcxYmin = 6, kPcxXmax = 8, kPcxYmax = 10, kPcxPalette = 68;
constexpr size_t kPcxHeaderSize = 70;
constexpr unsigned char kPcxMark = 10;

std::string gif_summary(std::span<const unsigned char> h) {
  std::string version;
  // Unprintable version bytes become "?", so the summary stays plain text.
  for (size_t i = kGifVersion; i < kGifVersion + 3; ++i)
    version += (h[i] >= 0x20 && h[i] < 0x7F) ? static_cast<char>(h[i]) : '?';
  int colours = 2 << (h[kGifFlags] & 7);
  return strfmt("GIF %s, (%u*%u*%i) ", version.c_str(), get16(h, kGifWidth), get16(h, kGifHeight), colours);
}

std::optional<std::string> pcx_summary(std::span<const unsigned char> h) {
  const unsigned char version = h[kPcxVersion];
  const char* name = "";
  unsigned colours = 16;
  // Version 1 and unknown versions get no name, and only version 5 raises the colour count to 256.
  switch (version) {
    case 0: name = "V2.5"; break;
    case 1: break;
    case 2: case 3: name = "V2.8"; break;
    case 4: name = "WIN"; break;
    case 5: name = "V3.0"; colours = 256; break;
    default: break;
  }
  const char* palette = "";
  // The palette field is read for every version except 3 and 4, and its value 9 resets the count
  // to 16 even for version 5.
  if (version != 3 && version != 4) {
    switch (get16(h, kPcxPalette)) {
      case 0: palette = "VGA"; break;
      case 1: palette = "color/BW"; break;
      case 2: palette = "grayscale"; break;
      case 5: palette = "EGA"; break;
      case 9: colours = 16; break;
      default: break;
    }
  }
  // Computed in long, so an Xmax below Xmin gives a negative width instead of wrapping: Xmin 10
  // and Xmax 5 give -4.
  const long width = static_cast<long>(get16(h, kPcxXmax)) - static_cast<long>(get16(h, kPcxXmin)) + 1;
  const long height = static_cast<long>(get16(h, kPcxYmax)) - static_cast<long>(get16(h, kPcxYmin)) + 1;
  if (width <= 0 || height <= 0) return std::nullopt;  // a window turned inside out is no picture
  return strfmt("PCX %s, (%ld*%ld*%u) %s ", name, width, height, colours, palette);
}

}  // namespace

std::optional<std::string> picture_summary(std::span<const unsigned char> header) {
  if (header.size() >= kGifHeaderSize && header[0] == 'G' && header[1] == 'I' && header[2] == 'F')
    return gif_summary(header);
  // A PCX needs all 70 header bytes and the value 10 as its first byte.
  if (header.size() >= kPcxHeaderSize && header[0] == kPcxMark) return pcx_summary(header);
  return std::nullopt;
}

}  // namespace pellox
