// The game windows port the shell installs: the windows the session opens on its own,
// the storage windows' answers, and (as their classes are built) the game's window
// classes by kind; kinds without a class of their own are plain windows of their name.
#pragma once
#include "windows/inventory/storage_windows.h"

class ShellWindowsPort final : public StorageWindowsPort {};
