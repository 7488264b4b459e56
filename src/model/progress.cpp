/*
 * Keeps one copy of the walk's installed display callbacks and forwards each progress call to
 * them; a callback that is not set makes its call do nothing.
 */
#include "model/progress.h"

#include "config/settings.h"

namespace pellox {

namespace {
WalkDisplay g_display;
}

void install_walk_display(const WalkDisplay& display) { g_display = display; }

bool progress_display_on() { return cfg().system.text_window; }

void area_progress_step(int amount) {
  if (g_display.area_step) g_display.area_step(amount);
}

void refresh_info_window() {
  if (g_display.refresh_totals) g_display.refresh_totals();
}

}  // namespace pellox
