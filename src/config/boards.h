// What the program knows about each board type, one row per board: its
// keyword, name, area list, listing and the rules its listings follow. Every
// other place asks this table; the record readers (areas/arealist.cpp for the
// area lists, filebase/listing_reader.cpp for the record listings) are chosen
// by board type in one place each.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pellox {

// Board software whose area list and listings are used. 0 = not set.
enum BoardType : uint16_t {
  BOARD_NONE = 0,
  BOARD_SBBS = 1,
  BOARD_QBBS = 2,
  BOARD_PB = 3,
  BOARD_RA = 4,
  BOARD_RBBS = 5,
  BOARD_WME = 6,
  BOARD_WC3X = 7,
};

// How a board keeps the listing of an area.
enum class ListingKind : uint8_t {
  Text,      // a text file per area (files.bbs and its kin)
  Records,   // a file of fixed records per area
  Database,  // one shared database of every area, read but never written
};

// Where the listing of an area is, when the area list is of another board.
enum class ForeignListing : uint8_t {
  Keep,          // as the area list reader found it
  FilesBbs,      // files.bbs in the area directory, unless the list names one itself
  ExtraRule,     // files.N under EXTRALISTPATH (a CD-ROM area) or files.bbs in the area
  NumberedFile,  // filearea.N beside the area list
};

// The name of the extra listing (EXTRAAREAFILETYPE) of an area.
enum class ExtraListing : uint8_t {
  None,          // never written
  FilesBbs,      // files.bbs in the area directory
  FilesNumber,   // files.N under EXTRALISTPATH with EXTRAFILESPECNAME, else files.bbs
  NumberedFile,  // filearea.N under EXTRALISTPATH
};

// How a board lays out and reads its listings.
struct ListingRules {
  int descr_width = 57;            // description width
  int descr_column = 34;           // continuation column
  const char* header_mark = " \b"; // mark before header lines written to a listing
  char cont_char = ' ';            // continuation character: ' ', '+', 0 or '\r'
  bool fit_counter = false;        // the download counter is always fitted (FILEDLCOUNTER FIT)
  char long_descr_mark = 0;        // forced LONGDESCRMARK; 0 leaves the configured one
  bool bare_mark = false;          // a marked continuation starts at column 0, without a blank
  bool cdrom_size_date = false;    // CD-ROM listing lines carry size and date after the name
  bool counter_first = false;      // the download counter leads the description (own style)
  bool drops_comments = false;     // comment lines are not written to a listing
  bool plain_area_block = false;   // a listing is written without the area template
};

struct BoardTraits {
  BoardType type;
  const char* keyword;          // the configuration word: "SBBS" ... "WC3X"
  const char* name;             // the name in messages: "SuperBBS" ...
  const char* arealist_file;    // the area list in AREALISTPATH
  const char* home_env;         // the environment variable naming the board's directory, or nullptr
  bool list_names_listing;      // the area list says where each area's listing is
  ListingKind listing;
  const char* database_file;    // the shared listing database in the work directory (Database)
  ForeignListing foreign;
  ExtraListing extra;
  ListingRules rules;
};

// The row of a board type; the empty row (keyword "", name "") for 0 and unknown codes.
const BoardTraits& board_traits(uint16_t type);
// The rows of the seven board types, in the order of their codes.
std::span<const BoardTraits> all_boards();

// Board type word ("SBBS" ... "WC3X", any case) to its code; 0 when unknown.
uint16_t board_type_of(std::string_view word);
// The word of a board type code ("SBBS" ... "WC3X"); "" for 0 or unknown codes.
inline const char* board_type_word(uint16_t code) { return board_traits(code).keyword; }
// The name used in messages: "SuperBBS", "QuickBBS", "ProBoard", "Remote Access",
// "RoboBBS", "WME", "WC3.x"; "" for an unknown code.
inline const char* board_name(uint16_t type) { return board_traits(type).name; }
// The board's area list file: "flsearch.bbs", "flsearch.ctl", "filecfg.pro",
// "files.ra", "filearea.def", "filearea.bbs", "filearea.dat"; "" when unknown.
inline const char* arealist_file(uint16_t type) { return board_traits(type).arealist_file; }
// Whether the board keeps a text listing per area.
inline bool has_text_listing(uint16_t type) { return board_traits(type).listing == ListingKind::Text; }

}  // namespace pellox
