// The in-process clipboard.
#include "platform/clipboard.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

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
