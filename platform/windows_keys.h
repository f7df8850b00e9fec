// The two Windows keys (Super_L and Super_R on an X display) kept from the desktop while
// the game's window is full screen.
#pragma once

namespace plat {

// Holds (or lets go of) the two Windows keys for a real window (an SDL_Window*) on an X
// display: a passive grab of those keys alone, with any modifiers, on the window. The
// display gives them to the game only while its window has the keyboard's focus, so the
// desktop's shortcuts that begin with them (Super with a letter) do not fire over the
// game, and every other key, Alt+Tab among them, stays the desktop's to take. Nothing is
// held actively: a box the game shows takes the keys as any window does, and a game that
// stops answering (stopped, hung, in a debugger) holds at most a Windows key while it is
// pressed on it. Whether the keys are held as asked (false on a display other than X, or
// when another program holds them on the window already).
bool holdWindowsKeys(void* nativeWindow, bool hold);

}  // namespace plat
