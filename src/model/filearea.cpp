// Storage of the current area and its figures.
#include "model/filearea.h"

namespace pellox {

namespace {

FileArea g_area;
AreaCounters g_counters;
RunTotals g_totals;
AreaSkips g_skips;
RequestStatus g_request;
WalkContext g_walk;

}  // namespace

FileArea& current_area() { return g_area; }
AreaCounters& area_counters() { return g_counters; }
RunTotals& run_totals() { return g_totals; }
AreaSkips& area_skips() { return g_skips; }
RequestStatus& request_status() { return g_request; }
WalkContext& walk_context() { return g_walk; }

}  // namespace pellox
