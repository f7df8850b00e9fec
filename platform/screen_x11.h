// What the screen asks of an X display that SDL does not tell.
#pragma once

namespace plat {

// Whether a window manager runs on the display of a real window (an SDL_Window*): one
// that announces itself on the root window. True on displays other than X (their own
// compositor places windows); false on an X display nobody manages, where requests for
// full screen, maximising or minimising reach nobody and the window is placed by its
// owner alone.
bool windowManagerRuns(void* nativeWindow);

}  // namespace plat
