/*
 * Turns a short text into a float by cutting it at commas, then at colons, and reading the pieces
 * as decimal numbers. evaluate calls itself on the comma part it draws, so a part may itself be a
 * range. A plain number leaves the caller's random state untouched.
 */
#include "audio/random_spec.h"

#include <climits>

#include "core/math/float_math.h"
#include "core/math/random.h"

namespace RandomSpec {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    parts.push_back(text.substr(from, i - from));
    from = i + 1;
  }
  // Runs even when the text ends in a separator, so "3," gives "3" and an empty part.
  parts.push_back(text.substr(from));
  return parts;
}

bool parseNumber(std::string_view text, float& out) {
  if (text.empty()) return false;
  size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) i = 1;
  double value = 0;
  double scale = 1;
  bool decimals = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      decimals = true;  // a second point changes nothing
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (decimals) {
      scale /= 10;
      value += (c - '0') * scale;
    } else {
      value = value * 10 + (c - '0');
    }
  }
  out = static_cast<float>(negative ? -value : value);
  return true;
}

namespace {

float numberOr(std::string_view text, float def) {
  // A failed parse leaves v at def, so the result needs no test.
  float v = def;
  parseNumber(text, v);
  return v;
}

}  // namespace

float evaluate(uint32_t* random, std::string_view text, float def) {
  const std::vector<std::string_view> choices = split(text, ',');
  if (choices.empty()) return def;
  if (choices.size() > 1) {
    // Commas bind loosest: "2:4,10" draws "2:4" or "10" first, and only then a value within the
    // range.
    const uint64_t pick = RandomBelow(random, choices.size());
    return evaluate(random, choices[pick], 0.0f);
  }
  const std::vector<std::string_view> range = split(text, ':');
  if (range.size() == 2) {
    const float a = numberOr(range[0], def);
    const float b = numberOr(range[1], def);
    const auto u = static_cast<float>(RandomBelow(random, uint64_t(1) << 32));
    // As floats, the largest draw and the divisor both round to 4294967296, so the quotient can
    // reach 1 and the result b.
    return a + (b - a) * u / 4294967295.0f;
  }
  if (range.size() == 3) {
    const float a = numberOr(range[0], def);
    const float step = numberOr(range[1], 1.0f);
    const float b = numberOr(range[2], def);
    // A step of 0, an end below the start or a count beyond the int range (INT_MIN
    // here) leaves a range that holds only its start.
    const int count = step == 0.0f ? 0 : FloatToIntTrunc((b - a) / step);
    if (count < 1) return a;
    // A negative step counts down: "9:-2:1" gives a count of 4 and so 9, 7, 5 or 3.
    return a + step * static_cast<float>(RandomBelow(random, static_cast<uint64_t>(count)));
  }
  // Four or more colon parts also end here; the colons make the parse fail, which gives def.
  return numberOr(text, def);
}

}  // namespace RandomSpec
