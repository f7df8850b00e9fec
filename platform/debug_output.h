// The debugger output: one text at a time, as a program sends diagnostics to an attached
// debugger. Texts go to standard error (as UTF-8) unless a sink is installed; tests
// install one to capture them.
#pragma once
#include <functional>
#include <string_view>

namespace plat {

using DebugOutputSink = std::function<void(std::u16string_view text)>;

// Sends text to the sink, or to standard error without one. Main thread only.
void outputDebugString(std::u16string_view text);

// Installs a sink; an empty one restores standard error. Returns the previous sink.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

}  // namespace plat
