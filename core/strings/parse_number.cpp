/*
 * Reads a double from text by skipping blanks, taking a sign, then trying hexadecimal, binary and
 * decimal in that order. The first form that fits decides the result. Input that fits none gives
 * 0, so the result alone can't tell a failure from a written zero. The wide overload narrows its
 * text and passes it on.
 */
#include "core/strings/parse_number.h"

#include <charconv>
#include <string>

namespace servlib {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double parse_number(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  const std::string_view s = t.substr(i);
  const double sign = neg ? -1.0 : 1.0;

  // Hexadecimal: "0x" or "$" prefix.
  std::size_t hexStart = std::string_view::npos;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    hexStart = 2;
  else if (s.size() > 1 && s[0] == '$')
    hexStart = 1;
  if (hexStart != std::string_view::npos && hexDigit(s[hexStart]) >= 0) {
    double v = 0;
    for (std::size_t k = hexStart; k < s.size() && hexDigit(s[k]) >= 0; ++k) v = v * 16 + hexDigit(s[k]);
    return sign * v;
  }
  if (hexStart == 1) return 0;  // "$" without digits

  // Binary: digits 0 and 1 followed by the suffix "b".
  std::size_t k = 0;
  while (k < s.size() && (s[k] == '0' || s[k] == '1')) ++k;
  // The suffix decides: "101b" goes 1, 2, 5, while "102b" stops at the 2 and is read as decimal
  // 102.
  if (k > 0 && k < s.size() && (s[k] == 'b' || s[k] == 'B')) {
    double v = 0;
    for (std::size_t j = 0; j < k; ++j) v = v * 2 + (s[j] - '0');
    return sign * v;
  }

  // Decimal or floating point.
  const bool startsNumber = !s.empty() && (isDigit(s[0]) || (s[0] == '.' && s.size() > 1 && isDigit(s[1])));
  // from_chars also accepts "inf", "nan" and its own minus, so this test is what makes "--5" give
  // 0.
  if (!startsNumber) return 0;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // A value out of double's range, such as "1e999", also gives 0.
  if (r.ec != std::errc()) return 0;
  return sign * v;
}

double parse_number(std::u16string_view text) {
  // Every character that can belong to a number is ASCII; others end the number.
  std::string narrow;
  narrow.reserve(text.size());
  // Plain truncation would turn U+0130 into "0"; 0x7f matches no digit, sign or blank.
  for (char16_t c : text) narrow.push_back(c < 0x80 ? char(c) : '\x7f');
  return parse_number(std::string_view(narrow));
}

}  // namespace servlib
