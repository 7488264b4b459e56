// The area's "descript.ion" and the comment list "comment.lst".
//
// The full handling (lookups, removal, renaming, creating descript.ion) is not
// built yet; the functions below keep the calls of the directory scan in place
// and report that descript.ion is not in use.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellox {

// State of the current area.
struct AreaDescriptions {
  bool open = false;  // descript.ion is open
  bool fill = false;  // listed files' descriptions are appended to descript.ion
};

AreaDescriptions& area_descriptions();

// Prepares descript.ion and comment.lst for the current area; pass is the walk's
// pass code. Returns 0, or non-zero when the area must be skipped.
int open_area_descriptions(uint16_t pass);
// Adds a line for the file to descript.ion unless it has one.
void append_description(std::string_view name, std::string_view descr);
// Closes descript.ion and the comment list.
void close_area_descriptions();

}  // namespace pellox
