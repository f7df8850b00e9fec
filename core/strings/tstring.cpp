#include "core/strings/tstring.h"

#include <cmath>

namespace {

// Decimal digits of a magnitude, least significant first, into out; returns the count.
template <class Ch>
int digitsReversed(std::uint64_t v, Ch* out) {
  int n = 0;
  do {
    out[n++] = Ch('0' + int(v % 10));
    v /= 10;
  } while (v);
  return n;
}

template <class Ch>
TString<Ch> decimalText(std::int64_t value) {
  Ch tmp[24];
  const bool neg = value < 0;
  const std::uint64_t mag = neg ? 0 - std::uint64_t(value) : std::uint64_t(value);
  const int n = digitsReversed(mag, tmp);
  TString<Ch> r;
  r.resizeUninit(n + (neg ? 1 : 0));
  Ch* d = r.writableData();
  int k = 0;
  if (neg) d[k++] = Ch('-');
  for (int i = n - 1; i >= 0; --i) d[k++] = tmp[i];
  return r;
}

// 10^-n by repeated squaring of 0.1 in extended precision (1 for n <= 0).
long double pow10neg(int n) {
  long double r = 1;
  long double b = 0.1;  // the double constant, widened
  while (n > 0) {
    if (n & 1) r *= b;
    b *= b;
    n >>= 1;
  }
  return r;
}

// formatFloat keeps at most this many decimals (the callers ask for 0 to 4); with it the
// scaled mantissa below fits 128 bits.
constexpr int kMostDecimals = 19;

struct Scaled {
  std::int64_t whole;       // the integer part
  std::uint64_t fraction;   // the kept decimals as one integer
};

// magnitude (at most 2^53) times 10^decimals, rounded half away from zero in exact
// arithmetic, split into its integer part and its decimals.
Scaled roundedScaled(double magnitude, int decimals) {
  using u128 = unsigned __int128;
  int exponent = 0;
  const double mantissa = std::frexp(magnitude, &exponent);  // magnitude = mantissa * 2^exponent
  u128 n = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));  // exact: 53 bits
  std::uint64_t unit = 1;
  for (int k = 0; k < decimals; ++k) unit *= 10;
  n *= unit;                         // below 2^53 * 10^19 < 2^117
  const int shift = 53 - exponent;   // the scaled value is n / 2^shift
  u128 q;
  if (shift <= 0) {
    q = n << -shift;
  } else if (shift >= 118) {
    q = 0;  // below half a unit of the last kept decimal
  } else {
    q = n >> shift;
    const u128 rest = n - (q << shift);
    if (rest >= (u128(1) << (shift - 1))) ++q;
  }
  return {static_cast<std::int64_t>(q / unit), static_cast<std::uint64_t>(q % unit)};
}

}  // namespace

namespace tstring_detail {
TString<char> decimalNarrow(std::int64_t value) { return decimalText<char>(value); }
}  // namespace tstring_detail

TString<char> operator+(const TString<char>& a, int value) {
  TString<char> r(a);
  r.append(TString<char>::fromInt(value));
  return r;
}

TString<char16_t> operator+(char16_t ch, const TString<char16_t>& b) {
  TString<char16_t> r;
  r.reserve(b.length() + 1);
  r.append(ch);
  r.append(b);
  return r;
}

TString<char16_t> wstringFromAscii(const char* chars, int n) {
  TString<char16_t> r;
  r.resizeUninit(n);
  char16_t* d = r.writableData();
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(chars[i]);
    d[i] = c < 0x80 ? char16_t(c) : u'?';
  }
  return r;
}
TString<char16_t> wstringFromAscii(const char* text) {
  return wstringFromAscii(text, static_cast<int>(std::strlen(text)));
}
TString<char16_t> wstringFromAscii(const TString<char>& s) {
  return wstringFromAscii(s.c_str(), s.length());
}
TString<char16_t> wstringFromAscii(const std::string& s) {
  return wstringFromAscii(s.data(), static_cast<int>(s.size()));
}

TString<char16_t> formatNumberGrouped(int value, bool group) {
  if (!group) return decimalText<char16_t>(value);
  const bool neg = value < 0;
  const std::uint64_t mag = neg ? 0 - std::uint64_t(std::int64_t(value)) : std::uint64_t(value);
  char16_t digits[16];
  const int n = digitsReversed(mag, digits);
  char16_t out[32];
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && i % 3 == 0) out[k++] = u' ';
    out[k++] = digits[i];
  }
  if (neg) out[k++] = u'-';
  std::reverse(out, out + k);
  return TString<char16_t>(out, k);
}

TString<char16_t> Int64ToWString(std::int64_t value) { return decimalText<char16_t>(value); }

TString<char16_t> formatFloat(int decimals, double value) {
  // A non-finite value has no digits; an infinity would otherwise recurse for ever
  // through the exponent form.
  if (!std::isfinite(value)) return {};
  long double x = value;
  if (std::fabs(x) > 1000000000.0L) {
    const float lg = static_cast<float>(std::log10(std::fabs(x)));
    const int e = static_cast<int>(std::floor(lg));
    TString<char16_t> r = formatFloat(decimals, static_cast<double>(x * pow10neg(e)));
    r.append(u'e');
    r.append(decimalText<char16_t>(e));
    return r;
  }
  // Rounded in exact terms: the value's binary expansion decides, so an exact half goes
  // away from zero whatever the size of the integer part.
  const int kept = std::clamp(decimals, 0, kMostDecimals);
  const Scaled scaled = roundedScaled(std::fabs(value), kept);
  TString<char16_t> r;
  if (value < 0) r.append(u'-');
  r.append(decimalText<char16_t>(scaled.whole));
  if (kept > 0) {
    r.append(u'.');
    char16_t digits[kMostDecimals];
    std::uint64_t f = scaled.fraction;
    for (int k = kept - 1; k >= 0; --k) {
      digits[k] = char16_t(u'0' + int(f % 10));
      f /= 10;
    }
    r.append(digits, kept);
    int len = r.length();
    const char16_t* c = r.c_str();
    while (c[len - 1] == u'0') --len;
    if (c[len - 1] == u'.') --len;
    r.truncate(len);
  }
  return r;
}

char* UIntToDecimal(std::uint32_t value, char (&buffer)[12], int* size) {
  buffer[11] = 0;
  char* p = buffer + 11;
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value);
  if (size) *size = static_cast<int>(buffer + 12 - p);
  return p;
}

char16_t* UIntToDecimal(std::uint32_t value, char16_t (&buffer)[12], int* size) {
  buffer[11] = 0;
  char16_t* p = buffer + 11;
  do {
    *--p = char16_t(u'0' + value % 10);
    value /= 10;
  } while (value);
  if (size) *size = static_cast<int>(buffer + 12 - p) * int(sizeof(char16_t));
  return p;
}

void BytesToHex(const void* bytes, int n, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < n; ++i) {
    out[2 * i] = kDigits[b[i] >> 4];
    out[2 * i + 1] = kDigits[b[i] & 15];
  }
}

TStringSplitter::TStringSplitter(const char16_t* text) : m_cursor(text), m_separator(u'\n') {
  next();
}

const TString<char16_t>& TStringSplitter::next() {
  const char16_t* start = m_cursor;
  const char16_t* p = m_cursor;
  for (;;) {
    if (*p == m_separator) {
      if (p == start) {  // empty line: skip it
        start = ++p;
        continue;
      }
      m_token.assign(start, static_cast<int>(p - start));
      m_cursor = p + 1;
      return m_token;
    }
    if (*p == 0) {
      m_token.assign(start, static_cast<int>(p - start));
      m_cursor = p;
      return m_token;
    }
    ++p;
  }
}
