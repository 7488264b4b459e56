/*
 * Holds one fixed row of traits for each of the seven board types and the lookups over them.
 * board_traits turns a code into a row by index (code minus one) and falls back to an empty row
 * for anything else. all_boards hands out the whole table, and board_type_of searches it by
 * keyword. A compile-time check keeps each row at the index of its code, which the index lookup
 * depends on.
 */
#include "config/boards.h"

#include "base/text.h"

namespace pellox {

namespace {

// Returned for code 0 and for unknown codes. Callers then get empty strings for keyword, name and
// area list, nullptr for home_env and database_file, and the default ListingRules, never a null
// reference.
constexpr BoardTraits kNoBoard{.type = BOARD_NONE,
                               .keyword = "",
                               .name = "",
                               .arealist_file = "",
                               .home_env = nullptr,
                               .list_names_listing = false,
                               .listing = ListingKind::Text,
                               .database_file = nullptr,
                               .foreign = ForeignListing::Keep,
                               .extra = ExtraListing::None,
                               .rules = {}};

// One row per board type, in the order of the codes. The environment
// variables are searched in this order when no board type is configured.
constexpr BoardTraits kBoards[] = {
    {.type = BOARD_SBBS,
     .keyword = "SBBS",
     .name = "SuperBBS",
     .arealist_file = "flsearch.bbs",
     .home_env = "SBBS",
     .list_names_listing = true,
     .listing = ListingKind::Text,
     .database_file = nullptr,
     .foreign = ForeignListing::FilesBbs,
     .extra = ExtraListing::FilesBbs,
     .rules = {}},
    {.type = BOARD_QBBS,
     .keyword = "QBBS",
     .name = "QuickBBS",
     .arealist_file = "flsearch.ctl",
     .home_env = "QBBS",
     .list_names_listing = true,
     .listing = ListingKind::Text,
     .database_file = nullptr,
     .foreign = ForeignListing::FilesBbs,
     .extra = ExtraListing::FilesBbs,
     .rules = {}},
    {.type = BOARD_PB,
     .keyword = "PB",
     .name = "ProBoard",
     .arealist_file = "filecfg.pro",
     .home_env = "PB",
     .list_names_listing = true,
     .listing = ListingKind::Text,
     .database_file = nullptr,
     .foreign = ForeignListing::FilesBbs,
     .extra = ExtraListing::FilesBbs,
     .rules = {.descr_width = 63,
               .descr_column = 29,
               .header_mark = "\b",
               .cont_char = '+',
               .bare_mark = true,
               .cdrom_size_date = true}},
    {.type = BOARD_RA,
     .keyword = "RA",
     .name = "Remote Access",
     .arealist_file = "files.ra",
     .home_env = "RA",
     .list_names_listing = false,
     .listing = ListingKind::Text,
     .database_file = nullptr,
     .foreign = ForeignListing::ExtraRule,
     .extra = ExtraListing::FilesNumber,
     .rules = {.descr_width = 59, .descr_column = 31}},
    {.type = BOARD_RBBS,
     .keyword = "RBBS",
     .name = "RoboBBS",
     .arealist_file = "filearea.def",
     .home_env = nullptr,
     .list_names_listing = false,
     .listing = ListingKind::Text,
     .database_file = nullptr,
     .foreign = ForeignListing::ExtraRule,
     .extra = ExtraListing::FilesNumber,
     .rules = {.cont_char = '\0',
               .fit_counter = true,
               .counter_first = true,
               .drops_comments = true,
               .plain_area_block = true}},
    {.type = BOARD_WME,
     .keyword = "WME",
     .name = "WME",
     .arealist_file = "filearea.bbs",
     .home_env = nullptr,
     .list_names_listing = false,
     .listing = ListingKind::Records,
     .database_file = nullptr,
     .foreign = ForeignListing::NumberedFile,
     .extra = ExtraListing::NumberedFile,
     .rules = {.descr_width = 43, .descr_column = 0, .cont_char = '\r', .long_descr_mark = '\r'}},
    {.type = BOARD_WC3X,
     .keyword = "WC3X",
     .name = "WC3.x",
     .arealist_file = "filearea.dat",
     .home_env = nullptr,
     .list_names_listing = false,
     .listing = ListingKind::Database,
     .database_file = "allfiles.dat",
     .foreign = ForeignListing::Keep,
     .extra = ExtraListing::None,
     .rules = {.descr_column = 0, .cont_char = '\r', .long_descr_mark = '\r'}},
};

// Row i must carry code i+1: row 0 is SBBS = 1 and row 6 is WC3X = 7. board_traits indexes by
// that, so a new board has to be appended with the next code.
constexpr bool rows_in_code_order() {
  for (size_t i = 0; i < std::size(kBoards); ++i)
    if (kBoards[i].type != i + 1) return false;
  return true;
}
static_assert(rows_in_code_order(), "board rows must be in the order of their codes, from 1");

}  // namespace

const BoardTraits& board_traits(uint16_t type) {
  // Index lookup: type 3 gives kBoards[2], ProBoard, while 0 and anything above the row count,
  // such as 8, get kNoBoard. The lower bound also keeps type - 1 from indexing before the table.
  return type >= 1 && type <= std::size(kBoards) ? kBoards[type - 1] : kNoBoard;
}

std::span<const BoardTraits> all_boards() { return kBoards; }

uint16_t board_type_of(std::string_view word) {
  // Case is ignored by upper-casing the word once, since every keyword in the table is upper case:
  // "pb" finds PB and yields 3. Blanks are not trimmed, so " PB" matches nothing and gives
  // BOARD_NONE.
  std::string up = to_upper(word);
  for (const BoardTraits& b : kBoards)
    if (up == b.keyword) return b.type;
  return BOARD_NONE;
}

}  // namespace pellox
