// The area walk: every area of the board's area list, with the steps a walk asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "announce/newfiles.h"
#include "filebase/area_work.h"
#include "model/filearea.h"

namespace pellox {

// What a run keeps across its walks and hands to each: the run totals, the
// file-base work and the announcing (its table, new-file search and message
// body). The run owns one (run/driver).
struct RunWork {
  RunTotals totals;
  AreaWork files;
  AnnounceRun announce;
};

// Walks every area of the area list. pass is WALK_MAINTENANCE or WALK_LIST;
// list_no is the file list to create (0 for none). Returns when the list is exhausted.
void process_base(RunWork& run, uint16_t pass, uint16_t list_no);

// True when the exception list names the area. keyword (for example
// "SKIPLIST") is the origin of any wildcard pattern diagnostics.
bool in_exception_list(const FileArea& area, std::string_view list, std::string_view keyword);
// The same test for a given area number and name.
bool area_in_list(std::string_view list, uint16_t number, std::string_view name, std::string_view keyword);

// The five skip decisions for the area in the walk, with their level 2 log
// lines. messages: whether the run creates announcement messages.
AreaSkips decide_skips(const FileArea& area, const WalkContext& walk, bool messages);
// The request status of the area: NOFILEREQ, else PWDFILEREQ, else OK.
RequestStatus choose_request_status(const FileArea& area);

// The run's directory list of the areas, "<temp dir>dir<run number>.lst".
std::string dir_list_path();

}  // namespace pellox
