/*
 * Reads number texts, hashes bytes and converts doubles to integers. Each text reader is one
 * template over the character type, and the exported overloads further down pick the narrow or
 * wide instance. An integer text first becomes an unsigned 64-bit magnitude, which is then
 * narrowed and negated for the wanted type.
 */
#include "core/storage/parse.h"

#include <climits>
#include <cmath>
#include <type_traits>

namespace servlib {

namespace {

template <class Ch>
int digit_value(Ch c) {
  if (c >= Ch('0') && c <= Ch('9')) return int(c - Ch('0'));
  if (c >= Ch('a') && c <= Ch('f')) return int(c - Ch('a')) + 10;
  if (c >= Ch('A') && c <= Ch('F')) return int(c - Ch('A')) + 10;
  return -1;
}

template <class Ch>
bool is_hex_letter(Ch c) {
  return (c >= Ch('a') && c <= Ch('f')) || (c >= Ch('A') && c <= Ch('F'));
}

// Digits of one radix, all of them valid and at least one; wraps modulo 2^64.
template <class Ch>
bool digits_in_radix(std::basic_string_view<Ch> s, int radix, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (Ch c : s) {
    const int d = digit_value(c);
    if (d < 0 || d >= radix) return false;
    v = v * std::uint64_t(radix) + std::uint64_t(d);
  }
  out = v;
  return true;
}

// The order of the tests settles ambiguous texts. A prefix wins over a suffix, so "0x1b" is 27.
// Without a prefix "1b" is binary 1, while "2b" fails as binary, goes on to the letter scan and
// becomes 0x2b, which is 43. Only the b suffix falls through: h and o are no hexadecimal digits,
// so a failure there is final.
template <class Ch>
bool parse_magnitude(std::basic_string_view<Ch> s, std::uint64_t& out) {
  if (s.empty()) return false;
  if (s[0] == Ch('$')) return digits_in_radix(s.substr(1), 16, out);
  if (s.size() >= 2 && s[0] == Ch('0') && (s[1] == Ch('x') || s[1] == Ch('X')))
    return digits_in_radix(s.substr(2), 16, out);
  const Ch last = s.back();
  const auto body = s.substr(0, s.size() - 1);
  if (last == Ch('h') || last == Ch('H')) return digits_in_radix(body, 16, out);
  if (last == Ch('o') || last == Ch('O')) return digits_in_radix(body, 8, out);
  if ((last == Ch('b') || last == Ch('B')) && digits_in_radix(body, 2, out)) return true;
  for (Ch c : s)
    if (is_hex_letter(c)) return digits_in_radix(s, 16, out);
  return digits_in_radix(s, 10, out);
}

template <class T, class Ch>
bool parse_integer(std::basic_string_view<Ch> s, T& value) {
  bool negative = false;
  if constexpr (std::is_signed_v<T>) {
    if (!s.empty() && s[0] == Ch('-')) {
      negative = true;
      s.remove_prefix(1);
    }
  }
  std::uint64_t m = 0;
  if (!parse_magnitude(s, m)) return false;
  using U = std::make_unsigned_t<T>;
  // Narrowing and negation are done unsigned, where wrapping is defined. For 32 bits "4294967297"
  // keeps its low half, 1, and "-2147483648" becomes 0x80000000, which negates to itself.
  U u = U(m);
  if (negative) u = U(U(0) - u);
  value = T(u);
  return true;
}

template <class Ch>
double pow10_of(int k) {
  double p = 1.0;
  while (k-- > 0) p *= 10.0;
  return p;
}

template <class Ch>
double strict_decimal(std::basic_string_view<Ch> s) {
  double v = 0.0;
  int places = 0;
  bool point = false;
  for (Ch c : s) {
    if (c == Ch('.')) {
      point = true;
    } else if (c >= Ch('0') && c <= Ch('9')) {
      v = v * 10.0 + double(c - Ch('0'));
      if (point) ++places;
    } else {
      return 0.0;
    }
  }
  // One division at the end: "2.50" collects 250 and two places, giving 250 / 100 = 2.5. A second
  // point changes nothing, so "1.2.3" is 1.23.
  return places ? v / pow10_of<Ch>(places) : v;
}

template <class Ch>
float to_float(std::basic_string_view<Ch> s) {
  if (!s.empty() && s[0] == Ch('-')) return -float(strict_decimal(s.substr(1)));
  return float(strict_decimal(s));
}

template <class Ch>
double lenient_double(std::basic_string_view<Ch> s) {
  double whole = 0.0, fraction = 0.0;
  int places = 0;
  bool point = false, negative = false;
  for (Ch c : s) {
    if (c >= Ch('0') && c <= Ch('9')) {
      const int d = int(c - Ch('0'));
      if (point)
        fraction += d / pow10_of<Ch>(++places);
      else
        whole = whole * 10.0 + d;
    } else if (c == Ch('.')) {
      point = true;
    } else if (c == Ch('-')) {
      negative = true;
    }
  }
  const double v = whole + fraction;
  return negative ? -v : v;
}

struct crc_table {
  std::uint32_t t[256];
  constexpr crc_table() : t() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};
constexpr crc_table kCrc;

}  // namespace

// The type of v selects width and sign handling: "-1" is read by the signed forms, while the
// unsigned ones refuse the minus as no digit.
bool parse_int(std::string_view t, std::int32_t& v) { return parse_integer(t, v); }
bool parse_int(std::u16string_view t, std::int32_t& v) { return parse_integer(t, v); }
bool parse_uint(std::string_view t, std::uint32_t& v) { return parse_integer(t, v); }
bool parse_uint(std::u16string_view t, std::uint32_t& v) { return parse_integer(t, v); }
bool parse_int64(std::string_view t, std::int64_t& v) { return parse_integer(t, v); }
bool parse_int64(std::u16string_view t, std::int64_t& v) { return parse_integer(t, v); }
bool parse_uint64(std::string_view t, std::uint64_t& v) { return parse_integer(t, v); }
bool parse_uint64(std::u16string_view t, std::uint64_t& v) { return parse_integer(t, v); }

double parse_decimal(std::string_view t) { return strict_decimal(t); }
double parse_decimal(std::u16string_view t) { return strict_decimal(t); }
float text_to_float(std::string_view t) { return to_float(t); }
float text_to_float(std::u16string_view t) { return to_float(t); }
double text_to_double(std::string_view t) { return lenient_double(t); }
double text_to_double(std::u16string_view t) { return lenient_double(t); }

std::uint32_t storage_crc(const void* data, std::size_t n) {
  std::uint32_t h = 0xFFFFFFFFu;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The shift empties the low byte, so the next index uses the low byte of the table entry just
  // mixed in. A single byte 0xFF picks entry 0, which is 0, leaving 0xFFFFFF00 and the result
  // 0x000000FF.
  for (std::size_t i = 0; i < n; ++i) h = (h << 8) ^ kCrc.t[(h & 0xFF) ^ p[i]];
  return ~h;
}

std::int32_t round_to_int32(double x) {
  // A negated range test, so that NaN, which fails both comparisons, ends here too. The upper
  // bound is exclusive because 2147483647.5 would round to 2147483648.
  if (!(x >= -2147483648.5 && x < 2147483647.5)) return INT32_MIN;
  const double r = std::nearbyint(x);
  if (r < -2147483648.0 || r > 2147483647.0) return INT32_MIN;
  return std::int32_t(r);
}

std::int64_t trunc_to_int64(double x) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return std::int64_t(x);
}

}  // namespace servlib
