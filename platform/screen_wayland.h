// What the screen asks of a Wayland display that SDL does not tell.
#pragma once
#include <string>

namespace plat {

// Whether the compositor the environment names offers to inhibit its keyboard shortcuts
// for a window (the keyboard-shortcuts inhibitor SDL's keyboard grab asks for). Asked
// once, on a connection of its own; false where no compositor answers.
bool waylandInhibitsShortcuts();

// Whether a compositor answers on the socket the environment names (WAYLAND_DISPLAY in
// XDG_RUNTIME_DIR): a connection is made and closed again.
bool waylandAnswers();

// Whether a window of the compositor the environment names shows a picture: SDL's
// Wayland driver shows one only through a renderer (the window's framebuffer is a
// renderer's texture), which needs the system's graphics library. Tried on a hidden
// window in a process of its own (this program started again), so that this one loads
// that library only for a display that shows the window: the library keeps blocks of the
// program's allocator for the whole process. `why` says what failed.
bool waylandShowsPictures(std::string& why);
// For tests: the try is that program instead (given the same arguments).
void setWaylandProbe(const char* program);

// Watches the Wayland connection of a real window (an SDL_Window*) from now on; null, or
// a window of another display, watches none.
void watchWaylandDisplay(void* nativeWindow);
// Whether the connection watched has gone: the compositor ended or closed it (a Wayland
// display never comes back to a client). Reads nothing of it; any thread.
bool waylandDisplayLost();

}  // namespace plat
