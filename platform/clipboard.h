// The clipboard: UTF-16 text shared inside the process. Safe from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Replaces the clipboard's contents with the text (held without a terminator; an
// embedded NUL is kept as a unit of the text).
void clipboardSetText(std::u16string_view text);
// The text, or nothing when the clipboard holds none.
std::optional<std::u16string> clipboardGetText();
bool clipboardHasText();
void clipboardClear();

}  // namespace plat
