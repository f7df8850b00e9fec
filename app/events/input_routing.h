// The input rules of the message pump and the window procedure, as plain functions.
//
// The pump offers every key and mouse message it read to the lists 12 and 11 before it
// dispatches the message; the window procedure's message handler offers them to the
// lists 14 and 13 through TranslateInputMessage, where the input module listens. Both
// apply the keys the whole program treats alike: Print Screen (Windows often sends only
// its key-up, so every message becomes a press followed by a release), Alt+F4 (closes
// through WM_CLOSE), Win+D and Win+M (minimise and toggle the desktop).
//
// The restart message (kRestartMessage) is handled by the window procedure. Only this
// process can post to its own window queues (the window system has no way in from
// outside), so a restart cannot be requested by another program.
#pragma once
#include <cstdint>

#include "platform/window.h"

constexpr std::uint32_t kRestartMessage = 0xFFFF;

// The pump's routing of one message it read (lists 12 and 11). Answers whether the
// message is to be dispatched. Messages other than key and mouse messages answer true.
bool RoutePumpMessage(const plat::Message& msg, plat::WindowHandle mainWindow);

// The message handler's routing (lists 14 and 13); the key record and the screen
// conversion use the main window. Answers true when the message was consumed: after
// Alt+F4, after Win+D/Win+M, when a list answered bit 4 (for Print Screen either of its
// two calls); mouse messages answer the list's bit 4 (false while the lists are not
// enabled); other messages false.
bool TranslateInputMessage(plat::WindowHandle mainWindow, std::uint32_t message, std::uintptr_t wParam,
                           std::intptr_t lParam);

// True for the mouse messages the routing hands to the mouse lists.
bool IsRoutedMouseMessage(std::uint32_t message);
