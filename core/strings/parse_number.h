// servlib::parse_number: a number written in one of the text forms the data and the
// player's commands use.
#pragma once
#include <string_view>

namespace servlib {

// Leading blanks and tabs are skipped and an optional "+" or "-" read; then
//   "0x" / "0X" or "$" followed by hexadecimal digits,
//   binary digits followed by "b" or "B" (as the settings tree writes them),
//   or a decimal or floating-point number ("12", "-3.5", "1e3", ".5").
// Text after the number is ignored. 0 when nothing parses.
double parse_number(std::string_view text);
double parse_number(std::u16string_view text);

}  // namespace servlib
