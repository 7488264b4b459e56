// The area walk: every area of the board's area list, with the steps a walk asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/filearea.h"

namespace pellox {

struct AnnounceRun;

// Walks every area of the area list. pass is WALK_MAINTENANCE or WALK_LIST;
// list_no is the file list to create (0 for none); announce is the run's
// announcing (its table, new-file search and message body). Returns when the
// list is exhausted.
void process_base(uint16_t pass, uint16_t list_no, AnnounceRun& announce);

// True when the exception list names the current area. keyword (for example
// "SKIPLIST") is the origin of any wildcard pattern diagnostics.
bool in_exception_list(std::string_view list, std::string_view keyword);
// The same test for a given area number and name.
bool area_in_list(std::string_view list, uint16_t number, std::string_view name, std::string_view keyword);

// The five skip decisions for the current area in the running walk (see
// walk_context()), with their level 2 log lines. messages: whether the run
// creates announcement messages.
AreaSkips decide_skips(bool messages);
// The request status of the current area: NOFILEREQ, else PWDFILEREQ, else OK.
RequestStatus choose_request_status();

// The run's directory list of the areas, "<temp dir>dir<run number>.lst".
std::string dir_list_path();

}  // namespace pellox
