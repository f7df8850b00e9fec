// Handle types shared by the platform services.
#pragma once
#include <cstdint>

namespace plat {

// A window of the platform's window system. Owned by the window system; code above
// holds it as an opaque handle, as Windows code holds an HWND.
struct Window;
using WindowHandle = Window*;

}  // namespace plat
