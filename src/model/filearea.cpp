// The context the steps that do not take it as a parameter yet reach.
#include "model/filearea.h"

namespace pellox {

namespace {

// What the accessors reach outside a walk.
AreaContext g_own_context;
RunTotals g_own_totals;
// What they reach: the walk's context and the run's totals while a walk runs.
AreaContext* g_context = &g_own_context;
RunTotals* g_totals = &g_own_totals;

}  // namespace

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
