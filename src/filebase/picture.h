// Picture headers: the summary a GIF or PCX picture gets in its description.
//
// GIF (the header and logical screen descriptor, 13 bytes):
//   offset  width  meaning
//        0      3  "GIF"
//        3      3  version, "87a" or "89a"
//        6      2  logical screen width, little-endian
//        8      2  logical screen height, little-endian
//       10      1  packed flags; the low three bits n give 2 << n colours
//
// PCX (the first 70 bytes of its 128-byte header are used):
//   offset  width  meaning
//        0      1  the value 10
//        1      1  version (table in picture.cpp)
//        4      2  Xmin, little-endian
//        6      2  Ymin
//        8      2  Xmax
//       10      2  Ymax
//       68      2  palette information
// Width is Xmax - Xmin + 1, height Ymax - Ymin + 1.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace pellox {

// Bytes of a picture file read for its summary.
constexpr size_t PICTURE_HEADER_READ = 70;

// The summary text for the first bytes of a picture, such as
// "GIF 89a, (640*480*256) " or "PCX V3.0, (640*480*256) color/BW ". Nothing for
// bytes that are no GIF or PCX header, or too short to hold one.
std::optional<std::string> picture_summary(std::span<const unsigned char> header);

}  // namespace pellox
