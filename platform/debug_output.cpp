/*
 * Sends each diagnostic text to the one installed sink, or without a sink to standard error as
 * UTF-8, flushed at once; installing a sink hands back the previous one, so a caller can restore
 * it.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/text.h"

namespace plat {

namespace {
DebugOutputSink g_sink;
}  // namespace

void outputDebugString(std::u16string_view text) {
  if (g_sink) {
    g_sink(text);
    return;
  }
  const std::string utf8 = utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

DebugOutputSink setDebugOutputSink(DebugOutputSink sink) { return std::exchange(g_sink, std::move(sink)); }

}  // namespace plat
