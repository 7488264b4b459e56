// ARJ header blocks.
//
// Every header block: id 0x60 0xEA, a 16-bit basic header size (0 ends the
// archive, at most 2600), the basic header, its CRC-32, then extended headers
// (16-bit size, data, CRC-32; a size of 0 ends them). All numbers are
// little-endian. The basic header (offsets from its start):
//
//   0  1  first header size: offset of the name (at least 30)
//   1  1  archiver version          2  1  minimum version to extract
//   3  1  host OS (0 MS-DOS, 2 Unix) 4  1  flags (0x01 garbled, 0x10 "/" paths)
//   5  1  method                    6  1  file type (0 binary, 1 text)
//   7  1  reserved                  8  4  time stamp (MS-DOS date and time;
//                                            Unix time from a Unix host)
//  12  4  compressed size          16  4  original size
//  20  4  file CRC-32              24  2  entry position in name
//  26  2  file access mode         28  2  host data
//  first header size: name, zero-terminated; then the comment, zero-terminated
//
// The first block of an archive is the main header (archive name, creation
// time, comment); each further block is a file header followed by exactly
// "compressed size" bytes of data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/record.h"

namespace pellox::install {

// The fixed part of the basic header (the table above).
namespace basic {
inline constexpr Field kFirstSize{0, 1};
inline constexpr Field kArchiverVersion{1, 1};
inline constexpr Field kMinVersion{2, 1};
inline constexpr Field kHostOs{3, 1};
inline constexpr Field kFlags{4, 1};
inline constexpr Field kMethod{5, 1};
inline constexpr Field kFileType{6, 1};
inline constexpr Field kReserved{7, 1};
inline constexpr Field kTimeStamp{8, 4};
inline constexpr Field kCompressed{12, 4};
inline constexpr Field kOriginal{16, 4};
inline constexpr Field kCrc{20, 4};
inline constexpr Field kEntryPos{24, 2};
inline constexpr Field kAccessMode{26, 2};
inline constexpr Field kHostData{28, 2};
inline constexpr Field kFields[] = {kFirstSize, kArchiverVersion, kMinVersion, kHostOs,   kFlags,
                                    kMethod,    kFileType,        kReserved,   kTimeStamp, kCompressed,
                                    kOriginal,  kCrc,             kEntryPos,   kAccessMode, kHostData};
inline constexpr size_t kSize = 30;
static_assert(fields_cover(kFields, kSize));
}  // namespace basic

// The block's start: the id and the basic header size.
namespace block {
inline constexpr Field kId{0, 2};
inline constexpr Field kBasicSize{2, 2};
inline constexpr Field kFields[] = {kId, kBasicSize};
inline constexpr size_t kSize = 4;
static_assert(fields_cover(kFields, kSize));
}  // namespace block

constexpr uint16_t kHeaderId = 0xEA60;
constexpr size_t kMaxBasicHeader = 2600;
constexpr size_t kMinFirstHeader = basic::kSize;
constexpr size_t kMaxName = 512;
constexpr size_t kMaxComment = 2048;
// How far into a file the main header is searched for (after a
// self-extracting stub).
constexpr size_t kMainHeaderSearch = 25000;

enum : uint8_t { HOST_MSDOS = 0, HOST_UNIX = 2 };
enum : uint8_t { FLAG_GARBLED = 0x01, FLAG_PATHSYM = 0x10 };

struct ArjHeader {
  uint8_t first_size = 0;
  uint8_t archiver_version = 0;
  uint8_t min_version = 0;
  uint8_t host_os = 0;
  uint8_t flags = 0;
  uint8_t method = 0;
  uint8_t file_type = 0;
  uint32_t time_stamp = 0;
  uint32_t compressed = 0;
  uint32_t original = 0;
  uint32_t crc = 0;
  uint16_t entry_pos = 0;
  uint16_t access_mode = 0;
  uint16_t host_data = 0;
  std::string name;
  std::string comment;
};

// Takes the fields of a basic header. False ("Bad header") when it is
// shorter than the fixed fields, the first header size lies outside
// kMinFirstHeader .. size, or the name or the comment does not end inside it.
bool parse_basic_header(std::span<const uint8_t> basic, ArjHeader& out);

// The offset of the main header in the first bytes of a file: the first
// 0x60 0xEA before kMainHeaderSearch (and before the end less 2) whose size
// is at most 2600 and whose basic header matches its CRC-32.
std::optional<size_t> find_main_header(std::span<const uint8_t> head);

// MS-DOS packed date and time.
struct DosTime {
  unsigned year, month, day, hour, minute, second;
};
DosTime dos_time(uint32_t stamp);

}  // namespace pellox::install
