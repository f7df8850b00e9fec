// The clipboard: UTF-16 text and blocks of registered formats. While the real display is
// open (screen.h) the text is the desktop's, shared with other programs (up to its first
// NUL); otherwise, and for the registered formats, it is shared inside the process.
// Safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace plat {

// Replaces the clipboard's contents with the text (held without a terminator; an
// embedded NUL is kept as a unit of the text).
void clipboardSetText(std::u16string_view text);
// The text, or nothing when the clipboard holds none.
std::optional<std::u16string> clipboardGetText();
bool clipboardHasText();
void clipboardClear();

// Global memory blocks, the unit of clipboard data.
struct GlobalBlock;
using GlobalHandle = GlobalBlock*;
inline constexpr uint32_t GMEM_FIXED = 0x0000;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;

// A block of the size (zeroed with GMEM_ZEROINIT, else unspecified contents); null when
// out of memory.
GlobalHandle globalAlloc(uint32_t flags, std::size_t size);
// The block's bytes, or null for a null handle. Every lock wants one unlock.
void* globalLock(GlobalHandle block);
bool globalUnlock(GlobalHandle block);
std::size_t globalSize(GlobalHandle block);
// Frees a block the caller owns (not one handed to the clipboard); null is returned on
// success, the handle itself on failure.
GlobalHandle globalFree(GlobalHandle block);

// A private clipboard format: the same id for the same name, from the name table of the
// registered window messages. 0 for an empty name.
uint32_t registerClipboardFormat(std::u16string_view name);
// Opens the clipboard for the owner (null is allowed); false while it is open.
bool openClipboard(WindowHandle owner);
bool closeClipboard();
// Puts the block under the format, replacing only that format's block (other formats stay).
// On success the clipboard owns the block; on failure (clipboard not open by the caller,
// format 0, null block) the caller still owns it.
GlobalHandle setClipboardData(uint32_t format, GlobalHandle block);
// The format's block, owned by the clipboard, or null; only while the clipboard is open.
GlobalHandle getClipboardData(uint32_t format);

}  // namespace plat
