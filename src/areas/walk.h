// The area walk: every area of the board's area list, with the steps a walk asks for.
#pragma once

#include <cstdint>
#include <string_view>

#include "areas/filearea.h"

namespace pellox {

// Walks every area of the area list. pass is WALK_MAINTENANCE or WALK_LIST;
// list_no is the file list to create (0 for none). Returns when the list is exhausted.
void process_base(uint16_t pass, uint16_t list_no);

// True when the exception list names the current area. keyword (for example
// "SKIPLIST") is the origin of any wildcard pattern diagnostics.
bool in_exception_list(std::string_view list, std::string_view keyword);
// The same test for a given area number and name.
bool area_in_list(std::string_view list, uint16_t number, std::string_view name, std::string_view keyword);

}  // namespace pellox
