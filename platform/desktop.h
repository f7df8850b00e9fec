// The windows the platform shows of its own on a real display: popup menus and the
// common file dialogs, drawn and run by the desktop's toolkit (GTK 3 on X11).
//
// They are used only when the client has a real display: the screen service is open on
// an X11 display (screen.h), and the caller is the thread that reads the main window's
// events (before there is a main window, the first thread that asks). The toolkit starts
// the first time one of them is asked for, never earlier; when it cannot start, or the
// display is not X11, or the screen is closed, every function answers "not here" and the
// caller keeps its headless behaviour.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/filedialog.h"
#include "platform/menu.h"

namespace plat {

// Whether the desktop's windows serve the calling thread now; starts the toolkit on the
// first yes.
bool desktopReady();

// Shows the popup menu at the display point and runs its own loop until the user
// chooses a command (its id) or cancels (0: Escape, a click outside, the menu could not
// take the pointer). Nothing when the desktop does not serve the caller.
std::optional<uint32_t> desktopTrackPopup(const std::vector<MenuEntry>& items, Point at);

// Runs a modal file dialog for the request until the user confirms or cancels.
// Nothing when the desktop does not serve the caller.
std::optional<FileDialogAnswer> desktopFileDialog(const FileDialogRequest& request);

// What a menu item's text shows: the label without its "&" marks ("&&" is one "&"),
// the character the mark underlines (lower case; 0 when none), the position of that
// character in the label (-1 when none) and the part after the first TAB.
struct MenuLabel {
  std::u16string label;
  char16_t mnemonic = 0;
  int underlined = -1;
  std::u16string shortcut;
};
MenuLabel parseMenuLabel(std::u16string_view text);

// Whether a file name matches one pattern of a file dialog's filter ("*.txt",
// "*.dds;*.tga", "*.*" for everything): "*" and "?" wildcards, case ignored.
bool filterMatches(std::u16string_view patterns, std::u16string_view name);

}  // namespace plat
