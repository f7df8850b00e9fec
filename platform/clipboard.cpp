// The clipboard: text on the desktop's clipboard while the real display is open, in the
// process otherwise; the private formats' blocks in the process.
#include "platform/clipboard.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/screen.h"
#include "platform/text.h"
#include "platform/window.h"

namespace plat {

struct GlobalBlock {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

namespace {

std::mutex g_mutex;
std::optional<std::u16string> g_text;
bool g_open = false;
// Blocks handed to the clipboard, freed when replaced or at exit.
std::map<uint32_t, std::unique_ptr<GlobalBlock>> g_blocks;

// The desktop's text, when the display is open: other programs paste it and give theirs.
// It goes as UTF-8 up to its first NUL (where a text block of the system ends too).
bool setDesktopText(std::u16string_view text) {
  return setScreenClipboardText(utf16ToUtf8(text.substr(0, text.find(u'\0'))));
}

}  // namespace

void clipboardSetText(std::u16string_view text) {
  const bool desktop = setDesktopText(text);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (desktop)
    g_text.reset();
  else
    g_text = std::u16string(text);
}

std::optional<std::u16string> clipboardGetText() {
  std::optional<std::string> desktop;
  if (screenClipboardText(desktop)) {
    if (!desktop) return std::nullopt;
    // Bytes of another program that are not UTF-8 come as U+FFFD each.
    std::u16string text;
    utf8ToUtf16(*desktop, text);
    return text;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_text;
}

bool clipboardHasText() { return clipboardGetText().has_value(); }

void clipboardClear() {
  setScreenClipboardText(std::string());
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text.reset();
}

GlobalHandle globalAlloc(uint32_t flags, std::size_t size) {
  auto* block = new (std::nothrow) GlobalBlock;
  if (block == nullptr) return nullptr;
  block->bytes.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
  if (!block->bytes) {
    delete block;
    return nullptr;
  }
  if ((flags & GMEM_ZEROINIT) != 0) std::memset(block->bytes.get(), 0, size);
  block->size = size;
  return block;
}

void* globalLock(GlobalHandle block) { return block != nullptr ? block->bytes.get() : nullptr; }

bool globalUnlock(GlobalHandle block) { return block != nullptr; }

std::size_t globalSize(GlobalHandle block) { return block != nullptr ? block->size : 0; }

GlobalHandle globalFree(GlobalHandle block) {
  delete block;
  return nullptr;
}

uint32_t registerClipboardFormat(std::u16string_view name) { return registerWindowMessage(name); }

bool openClipboard(WindowHandle /*owner*/) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_open) return false;
  g_open = true;
  return true;
}

bool closeClipboard() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open) return false;
  g_open = false;
  return true;
}

GlobalHandle setClipboardData(uint32_t format, GlobalHandle block) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open || format == 0 || block == nullptr) return nullptr;
  std::unique_ptr<GlobalBlock>& slot = g_blocks[format];
  if (slot.get() != block) slot.reset(block);
  return block;
}

GlobalHandle getClipboardData(uint32_t format) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_open) return nullptr;
  auto it = g_blocks.find(format);
  return it != g_blocks.end() ? it->second.get() : nullptr;
}

}  // namespace plat
