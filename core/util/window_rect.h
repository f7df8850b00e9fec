// Placing a window rectangle on the monitors.
#pragma once
#include "platform/types.h"

namespace servlib {

// Keeps a window reachable: at least 700 x 400, at most the size of the virtual
// desktop, and moved as little as possible so that its top 20 pixels and at least 100
// pixels of its width (50 at the right edge) lie on some monitor's work area. Without
// monitors only the minimum size is applied.
void fit_window_rect(plat::Rect& r);

// 0, 0, primary screen width, primary screen height.
void screen_rect(plat::Rect& r);

}  // namespace servlib
