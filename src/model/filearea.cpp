// The board type tables, and the context the unconverted steps reach.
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

// What the accessors reach outside a walk.
AreaContext g_own_context;
RunTotals g_own_totals;
// What they reach: the walk's context and the run's totals while a walk runs.
AreaContext* g_context = &g_own_context;
RunTotals* g_totals = &g_own_totals;

}  // namespace

const char* board_name(uint16_t type) { return board(type).name; }
const char* arealist_file(uint16_t type) { return board(type).arealist; }

FileArea& current_area() { return g_context->area; }
AreaCounters& area_counters() { return g_context->counters; }
RunTotals& run_totals() { return *g_totals; }
AreaSkips& area_skips() { return g_context->skips; }
RequestStatus& request_status() { return g_context->request; }
WalkContext& walk_context() { return g_context->walk; }
AreaContext& bound_area_context() { return *g_context; }

AreaContextBinding::AreaContextBinding(AreaContext& ctx) : previous_(g_context) { g_context = &ctx; }
AreaContextBinding::~AreaContextBinding() { g_context = previous_; }

RunTotalsBinding::RunTotalsBinding(RunTotals& totals) : previous_(g_totals) { g_totals = &totals; }
RunTotalsBinding::~RunTotalsBinding() { g_totals = previous_; }

}  // namespace pellox
