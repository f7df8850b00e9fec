// Plain-text clipboard access.
#pragma once
#include "core/strings/pooled_string.h"

namespace servlib {

// Replaces the clipboard's contents with the text (up to its NUL). Null clears it.
void clipboard_set_text(const char16_t* text);
// The clipboard's text with every "\r\n" turned into "\n", or a null string when the
// clipboard holds no text.
wstring_c clipboard_get_text();

}  // namespace servlib
