// Readers of the board's own area list: one reader for each of the seven board
// types, handing out one used area at a time as a FileArea.
//
// Area lists are outside input: every field is read within its record, a
// length byte larger than its field takes the whole field, and a record cut
// short by the end of the file ends the list (with a level 0 message).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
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

// Record sizes of the binary layouts (0 for the text list of QuickBBS).
size_t arealist_record_size(uint16_t type);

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
  // The extra listing rule: files.N under EXTRALISTPATH makes a CD-ROM area.
  void extra_listing_rule(FileArea& area) const;
  void board_listing(FileArea& area) const;

  AreaListSettings s_;
  std::string file_name_;
  platform::File file_;
  std::string data_;
  size_t pos_ = 0;
  unsigned counted_ = 0;
  uint16_t number_ = 0;
  bool ended_ = false;
};

// The walk's area list, owned by the walk for its duration.
class WalkAreaList {
 public:
  WalkAreaList() = default;
  ~WalkAreaList() { close(); }
  WalkAreaList(const WalkAreaList&) = delete;
  WalkAreaList& operator=(const WalkAreaList&) = delete;

  // Opens the list (fatal exit class 2 with "Can't open" or "Can't read" when
  // that fails), logs "Using listfile", and opens the totalrallye window
  // unless the progress display is off.
  void open();
  // Fills area with the next used area; false at the end of the list.
  bool next(FileArea& area);
  void close();

 private:
  std::unique_ptr<AreaListReader> list_;
  Rallye total_;  // the totalrallye window
  bool total_open_ = false;
};

}  // namespace pellox
