// The walk's progress display as the steps it runs see it (the directory scan,
// the announce scan). The area walk owns the windows and installs the display
// while it runs; without one the calls do nothing.
#pragma once

#include <functional>

namespace pellox {

struct WalkDisplay {
  std::function<void(int amount)> area_step;  // advance the area's progress bar
  std::function<void()> refresh_totals;       // redraw the running-totals window
};
void install_walk_display(const WalkDisplay& display);

// Whether the progress windows are shown (TEXTWINDOW).
bool progress_display_on();
// Advances the area's progress bar (no effect when it is not open).
void area_progress_step(int amount);
// Redraws the running-totals window of the maintenance walk with the current
// figures (no effect when it is not open).
void refresh_info_window();

}  // namespace pellox
