// The X connection and window under a real window of the display library, for the
// platform's own requests on them (files that include the display library's headers).
#pragma once
#include <X11/Xlib.h>

namespace plat {

// The X display connection and window of `nativeWindow` (an SDL_Window*); false when
// there is none or it is on another kind of display.
bool x11Handles(void* nativeWindow, Display*& display, ::Window& window);

}  // namespace plat
