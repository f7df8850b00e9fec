// Stopping in the debugger.
#pragma once

namespace plat {

// A breakpoint: an attached debugger stops here; without one the trap is an unhandled
// fault and the process ends through whatever crash handling is installed.
void debugBreak();

}  // namespace plat
