/*
 * Stops in an attached debugger by raising SIGTRAP on the calling thread.
 */
#include "platform/debug_break.h"

#include <csignal>

namespace plat {

void debugBreak() { std::raise(SIGTRAP); }

}  // namespace plat
