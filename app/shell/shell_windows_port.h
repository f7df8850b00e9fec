// The game windows port the shell installs: the windows the session opens on its own,
// the storage and service windows' answers, and (as their classes are built) the game's
// window classes by kind; kinds without a class of their own are plain windows of their
// name.
#pragma once
#include "windows/services/services_windows.h"

class ShellWindowsPort final : public ServicesWindowsPort {};
