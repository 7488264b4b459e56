// The listing of one file area in memory: the file table, its description pool
// accounting and the download counter rule. The area counters it fills are
// those of model/filearea.h.
//
// The run's table (in its AreaWork) is refilled for every area and stays
// filled after getactdir() returns, for the later steps of the walk
// (announcing, file lists, rewrite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "config/settings.h"
#include "model/filearea.h"
#include "platform/file.h"

namespace pellox {

// Size value of a file that the listing names but that is not in the area
// directory; comment entries carry it as well.
constexpr uint32_t MISSING_SIZE = 0x8D67FFFF;
// Announce flags of a comment entry.
constexpr uint16_t COMMENT_FLAGS = 0xFFFF;

// Announce flags, held in FileEntry::flags and in the announced files list.
enum : uint16_t {
  OLD_REPACKED = 1,
  OLD_ANNOUNCED = 2,
  OLD_DESCRIBED = 4,
};

// Limits of one line. The file table and its descriptions grow with the area.
constexpr size_t MAX_DESCR = 1023;       // characters of one description
constexpr size_t MAX_LISTING_LINE = 1022;  // characters of one listing line as read
constexpr size_t MAKEBUFF_SIZE = 4096;   // the line buffer
constexpr size_t LINEBUFF_SIZE = 1024;   // the description being assembled

// One listing line: a file entry (name set) or a comment line (name empty).
struct FileEntry {
  std::string name;       // upper case, at most 12 characters; empty for a comment
  std::tm tm{};           // the file's date in local time
  int64_t time = 0;       // the file's date as calendar time in seconds
  uint32_t size = 0;      // bytes; MISSING_SIZE for a missing file or a comment
  std::string filedescr;  // description; several lines are separated by "\n"
  uint16_t flags = 0;     // announce flags; COMMENT_FLAGS for a comment

  bool is_comment() const { return name.empty(); }
  bool is_missing() const { return size == MISSING_SIZE; }
};

// The file table of the current area.
struct FileTable {
  std::vector<FileEntry> entries;  // in listing order
  bool changed = false;            // the listing must be rewritten
  // The listing's state when it was opened for reading: a rewrite replaces
  // it only while it is still in that state.
  platform::FileStamp listing_stamp;

  // Empties the table for a new area.
  void reset();
};

// How a download counter is written: brackets, digits, and the RBBS listing
// form (value right-aligned in 4 characters).
struct CounterStyle {
  char left = '[';
  char right = ']';
  int digits = 2;      // COUNTERLEN, 1 to 5
  bool rbbs = false;   // a listing (not a file list) of an RBBS board
};

// The download counter at the start of text: true when text begins with the
// left bracket, a decimal number (blanks around it allowed) and the right
// bracket; value is that number. Other bracketed text ("[Win95]") is no
// counter.
bool parse_dl_counter(const std::string& text, const CounterStyle& style, long& value);

// The counter style of the configuration for lines written for board (the RBBS
// form applies to listings, layout kind LAYOUT_LISTING, of RBBS boards only).
CounterStyle counter_style(uint16_t board, uint16_t layout_kind);

// Applies a counter mode (DlCounterMode) to text (IGNORE leaves it, STRIP removes the counter,
// FIT rewrites it in the standard form, cut to room - 1 characters) and returns
// the counter's value, 0 when there is none.
long handle_dl_counter(std::string& text, int mode, size_t room, const CounterStyle& style);

}  // namespace pellox
