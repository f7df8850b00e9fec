// The entities' lines in the chat: a built-in template localized, then filled with the
// values in order of appearance, and a line of the chat store on a channel with an empty
// author.
#pragma once
#include <string>
#include <string_view>

#include "app/localization/localization.h"
#include "core/util/format.h"
#include "net/session/ports.h"

template <class... A>
std::u16string LocalizedLine(std::u16string_view source, const A&... args) {
  const WideString localized = Localize(source);
  TString<char16_t> out;
  FormatString(out, localized.c_str(), args...);
  return std::u16string(out.view());
}

inline void ChatLine(const std::u16string& text, int channel) { chatPort().addMessage(text, channel, u""); }
