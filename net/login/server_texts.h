// The texts of the servers' result codes. Some hold markers for values sent after the
// code: "<s>" for a string and "<i>" for a 32-bit integer, which the session fills.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/strings/tstring.h"

struct ServerText {
  std::int32_t code;
  std::u16string_view text;
};

// Codes 1 to 108 in order, each once.
extern const ServerText kServerTexts[108];

// The text of a code, as a new string; the empty text for a code without one. Unknown
// codes are only looked up: asking for them adds nothing anywhere.
WideString serverErrorText(std::int32_t code);
