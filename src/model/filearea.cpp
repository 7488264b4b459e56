// Storage of the current area and its figures, and the board type tables.
#include "model/filearea.h"

namespace pellox {

namespace {

struct BoardInfo {
  const char* name;
  const char* arealist;
};

constexpr BoardInfo kBoards[] = {
    {"", ""},
    {"SuperBBS", "flsearch.bbs"},
    {"QuickBBS", "flsearch.ctl"},
    {"ProBoard", "filecfg.pro"},
    {"Remote Access", "files.ra"},
    {"RoboBBS", "filearea.def"},
    {"WME", "filearea.bbs"},
    {"WC3.x", "filearea.dat"},
};

const BoardInfo& board(uint16_t type) {
  return type < sizeof kBoards / sizeof kBoards[0] ? kBoards[type] : kBoards[0];
}

FileArea g_area;
AreaCounters g_counters;
RunTotals g_totals;
AreaSkips g_skips;
RequestStatus g_request;
WalkContext g_walk;

}  // namespace

const char* board_name(uint16_t type) { return board(type).name; }
const char* arealist_file(uint16_t type) { return board(type).arealist; }

FileArea& current_area() { return g_area; }
AreaCounters& area_counters() { return g_counters; }
RunTotals& run_totals() { return g_totals; }
AreaSkips& area_skips() { return g_skips; }
RequestStatus& request_status() { return g_request; }
WalkContext& walk_context() { return g_walk; }

}  // namespace pellox
