// Readers of the board's own area list: one reader for each of the seven board
// types, handing out one used area at a time as a FileArea.
//
// Area lists are outside input: every field is read within its record, a
// length byte larger than its field takes the whole field, and a record cut
// short by the end of the file ends the list (with a level 0 message).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/record.h"
#include "model/filearea.h"
#include "platform/file.h"

namespace pellox {

// What the readers take from the configuration.
struct AreaListSettings {
  uint16_t list_type = BOARD_NONE;   // AREALISTTYPE: which list and layout is read
  uint16_t bbs_type = BOARD_NONE;    // BBSTYPE: whose listings are maintained
  std::string list_path;             // AREALISTPATH, ends in a separator
  std::string extra_list_path;       // EXTRALISTPATH, ends in a separator (or empty)
  uint16_t extra_type = BOARD_NONE;  // EXTRAAREAFILETYPE
  std::string workpath;              // the program's work directory (WC3.x allfiles.dat)

  static AreaListSettings from_config();
};

// The area records of the binary lists. All numbers are little-endian; a
// counted text is a length byte and the characters, a zero-terminated text
// fills its field up to its first zero byte. The field named in each layout's
// kUsed marks a used record by a first byte other than 0.
namespace arealist {

// SuperBBS "flsearch.bbs": 253-byte records, no header.
namespace sbbs {
inline constexpr Field kName{0, 61};       // counted, up to 60 characters
inline constexpr Field kPath{61, 80};      // counted; length 0 = empty record
inline constexpr Field kLevel{141, 2};     // 16-bit
inline constexpr Field kUnread{143, 11};
inline constexpr Field kAttribute{154, 1};
inline constexpr Field kListing{155, 98};  // counted; empty or "*..." = files.bbs in the directory
inline constexpr Field kFields[] = {kName, kPath, kLevel, kUnread, kAttribute, kListing};
inline constexpr size_t kSize = 253;
inline constexpr Field kUsed = kPath;
static_assert(fields_cover(kFields, kSize));
}  // namespace sbbs

// ProBoard "filecfg.pro": 266-byte records, no header.
namespace pb {
inline constexpr Field kName{0, 80};     // zero-terminated
inline constexpr Field kListing{80, 80}; // zero-terminated, taken unchanged
inline constexpr Field kPath{160, 80};   // zero-terminated; empty = empty record
inline constexpr Field kLevel{240, 2};   // 16-bit
inline constexpr Field kUnread1{242, 4};
inline constexpr Field kCdrom{246, 1};   // 1: CD-ROM area
inline constexpr Field kUnread2{247, 19};
inline constexpr Field kFields[] = {kName, kListing, kPath, kLevel, kUnread1, kCdrom, kUnread2};
inline constexpr size_t kSize = 266;
inline constexpr Field kUsed = kPath;
static_assert(fields_cover(kFields, kSize));
}  // namespace pb

// Remote Access "files.ra": 126-byte records, no header.
namespace ra {
inline constexpr Field kName{0, 32};    // counted
inline constexpr Field kPath{32, 82};   // counted; length 0 = empty record
inline constexpr Field kLevel{114, 2};  // 16-bit
inline constexpr Field kUnread{116, 10};
inline constexpr Field kFields[] = {kName, kPath, kLevel, kUnread};
inline constexpr size_t kSize = 126;
inline constexpr Field kUsed = kPath;
static_assert(fields_cover(kFields, kSize));
}  // namespace ra

// RoboBBS "filearea.def": a 251-byte header record, then 251-byte records.
namespace rbbs {
inline constexpr size_t kHeaderSize = 251;
inline constexpr Field kName{0, 47};   // counted, up to 46 characters
inline constexpr Field kLevel{47, 1};  // 8-bit
inline constexpr Field kUnread{48, 1};
inline constexpr Field kDir{49, 202};  // counted; "directory" or "directory;suffix"; length 0 = empty record
inline constexpr Field kFields[] = {kName, kLevel, kUnread, kDir};
inline constexpr size_t kSize = 251;
inline constexpr Field kUsed = kDir;
static_assert(fields_cover(kFields, kSize));
}  // namespace rbbs

// WME "filearea.bbs": 429-byte records, no header.
namespace wme {
inline constexpr Field kName{0, 82};   // zero-terminated; empty = empty record
inline constexpr Field kPath{82, 41};  // zero-terminated
inline constexpr Field kLevel{123, 2}; // 16-bit
inline constexpr Field kUnread{125, 304};
inline constexpr Field kFields[] = {kName, kPath, kLevel, kUnread};
inline constexpr size_t kSize = 429;
inline constexpr Field kUsed = kName;
static_assert(fields_cover(kFields, kSize));
}  // namespace wme

// WC3.x "filearea.dat": 303-byte records, no header; no level.
namespace wc3x {
inline constexpr Field kName{0, 31};    // counted, up to 30 characters; length 0 = empty record
inline constexpr Field kPath{31, 272};  // counted
inline constexpr Field kFields[] = {kName, kPath};
inline constexpr size_t kSize = 303;
inline constexpr Field kUsed = kName;
static_assert(fields_cover(kFields, kSize));
}  // namespace wc3x

}  // namespace arealist

class AreaListReader {
 public:
  enum OpenResult { OPEN_OK = 0, OPEN_FAILED = 1, READ_FAILED = 2 };

  explicit AreaListReader(AreaListSettings settings);

  // Opens the area list file (others may read but not write), reads it and
  // counts its used areas. On failure errno tells why.
  OpenResult open();
  // Takes the list's contents directly instead of a file (as read in binary
  // mode, or in text mode for QuickBBS).
  void load(std::string contents);
  void close();

  // The full name of the area list file.
  const std::string& file_name() const { return file_name_; }
  // Used areas of the list, for the progress display.
  unsigned counted() const { return counted_; }

  // Fills area with the next used area; false at the end of the list.
  bool next(FileArea& area);

 private:
  // Reads the next record into area; false at the end of the list.
  bool read_record(FileArea& area);
  bool read_binary(FileArea& area);
  bool read_qbbs(FileArea& area);
  void count_areas();
  // The listing of an area whose list is of another board than BBSTYPE.
  void foreign_listing(FileArea& area) const;

  AreaListSettings s_;
  std::string file_name_;
  platform::File file_;
  std::string data_;
  size_t pos_ = 0;
  unsigned counted_ = 0;
  uint16_t number_ = 0;
  bool ended_ = false;
};

// The walk's area list: opens it (fatal exit class 2 with "Can't open" or
// "Can't read" when that fails), logs "Using listfile", and opens the
// totalrallye window unless the progress display is off.
void open_arealist();
// The next used area into current_area(); false at the end of the list.
bool next_area();
void close_arealist();

}  // namespace pellox
