// The in-process clipboard.
#include "platform/clipboard.h"

#include <mutex>

namespace plat {
namespace {

std::mutex g_mutex;
std::optional<std::u16string> g_text;

}  // namespace

void clipboardSetText(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text = std::u16string(text);
}

std::optional<std::u16string> clipboardGetText() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_text;
}

bool clipboardHasText() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_text.has_value();
}

void clipboardClear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text.reset();
}

}  // namespace plat
