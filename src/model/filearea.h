// The file area the walk works on and the figures kept for it.
//
// The walk owns an AreaContext for the area in hand, refills it for every area
// and hands it to each of its steps.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"

namespace pellox {

// The board types and their traits live in config/boards.h.

// Security level of an area whose record carries none.
inline constexpr uint16_t NO_LEVEL = 32000;

struct FileArea {
  uint16_t number = 0;    // position in the area list, counted from 1 (empty records count)
  std::string name;       // title, up to 80 characters
  std::string path;       // area directory, lower case, ends with a separator; empty = empty record
  std::string listing;    // full path of the area's listing, lower case
  uint16_t level = NO_LEVEL;
  uint16_t attribute = 0; // SuperBBS attribute byte; 0 for other boards
  int16_t cdrom = 0;      // 1: the listing lives apart from the files (CD-ROM area)
  bool is_cdrom() const { return cdrom == 1; }
};

// Per-area counters, reset at the start of each area. They are 32 bits wide
// (wider than the board's own 16-bit figures) so that sums over large file
// bases never wrap.
struct AreaCounters {
  uint32_t size = 0;       // bytes of listed files that exist on disk
  uint32_t count = 0;      // listed files that exist on disk ("File count")
  uint32_t rated = 0;      // file entries of the listing ("Rated")
  uint32_t downloads = 0;  // sum of the download counters
  uint32_t lines = 0;      // entries in the file table (files and comments)
  uint32_t added = 0;      // files added to the listing in this area
  uint32_t new_count = 0;  // new files found for announcing
  uint32_t new_size = 0;   // bytes of those new files
};

// Run totals. size, count, rated and downloads are reset at the start of every
// walk; added, new_count and new_size count for the whole run.
struct RunTotals {
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t rated = 0;
  uint32_t downloads = 0;
  uint32_t added = 0;
  uint32_t new_count = 0;
  uint32_t new_size = 0;
  // Areas the maintenance walk left out without an error: excluded by the
  // configuration, or on a CD-ROM that is not mounted.
  uint32_t skipped_areas = 0;
  // Files of the area directories that no listing of the board can hold (no 8.3 name).
  uint32_t skipped_files = 0;
};

// The per-area decisions of the walk: set means the step is skipped.
struct AreaSkips {
  bool list = true;
  bool announce = true;
  bool update = true;
  bool repack = true;
  bool killtrash = true;
  bool all() const { return list && announce && update && repack && killtrash; }
};

// How the area's files may be requested: long text (up to 80 characters) and
// short text (up to 10), taken from the current file list's settings.
struct RequestStatus {
  std::string long_text;
  std::string short_text;
};

// Pass codes of the area walk.
enum WalkPass : uint16_t {
  WALK_MAINTENANCE = 0,  // listings, descriptions, kill/trash, repack, announce scan, first file list
  WALK_LIST = 1,         // one further file list
};

// The walk that is running: its pass code and file list.
struct WalkContext {
  uint16_t pass = WALK_MAINTENANCE;
  uint16_t list_no = 0;      // number of the file list made in this walk, 0 for none
  bool list_active = false;  // list_no > 0 and the list's CREATEFILELIST is set
};

// What the walk knows of the area it works on, handed to each of its steps.
// The walk owns one for the area in hand and refills it for the next; the run
// totals are the run's and are passed beside it.
struct AreaContext {
  FileArea area;
  AreaCounters counters;
  AreaSkips skips;
  RequestStatus request;
  WalkContext walk;
};

}  // namespace pellox
