#include "core/util/clipboard_text.h"

#include <string>

#include "platform/clipboard.h"

namespace servlib {

void clipboard_set_text(const char16_t* text) {
  if (!text) {
    plat::clipboardClear();
    return;
  }
  plat::clipboardSetText(std::u16string_view(text));
}

wstring_c clipboard_get_text() {
  const std::optional<std::u16string> text = plat::clipboardGetText();
  if (!text) return {};
  // The text ends at its first NUL, as a Unicode text block does.
  const std::u16string_view whole(text->c_str());
  std::u16string out;
  out.reserve(whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == u'\r' && i + 1 < whole.size() && whole[i + 1] == u'\n') continue;
    out += whole[i];
  }
  return wstring_c(out.data(), static_cast<int>(out.size()));
}

}  // namespace servlib
