// UTF-8, UTF-16 and Windows-1251 conversions.
#include "platform/text.h"

#include <array>

namespace plat {
namespace {

// Converts text between byte strings and UTF-16, which is the middle form: no function here goes
// straight from UTF-8 to Windows-1251. The string converters clear the output, walk the input
// once, put a substitute where something cannot be converted and go on, so a false result still
// comes with the whole text. The UTF-8 side works through code points, decoded and appended by the
// helpers, while the Windows-1251 side maps one byte to one unit. narrowToWide and wideToNarrow
// only pick a converter by code page number.
constexpr char16_t kReplacement = 0xFFFD;

// Upper half of Windows-1251 (bytes 0x80..0xBF); 0xC0..0xFF are U+0410..U+044F in order.
// 0x98 is unassigned.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Writes one to four bytes by the size of cp: U+20AC takes the three-byte branch and gives E2 82
// AC. Surrogates and values above U+10FFFF are not checked here, so the caller must keep them out.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The subtraction leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, which gives
    // D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

// Decodes one well-formed sequence at in[i]; returns its length, or 0 when the bytes
// there do not start one (the caller then replaces the single byte at i).
size_t decodeUtf8(std::string_view in, size_t i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
  const uint8_t lead = b(i);
  size_t len;
  uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, cp = lead & 0x07;
  } else {
    return 0;  // a continuation byte, an overlong two-byte lead or a lead above U+10FFFF
  }
  // This comes before the loop so that it cannot read past the end. A cut-off E2 82 fails here,
  // and the caller then replaces both bytes, one at a time.
  if (in.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t c = b(i + k);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below the
  // minimum of 0x800 for three bytes, and ED A0 80 decodes to the surrogate D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool utf8ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  // Enough for any input, since no sequence yields more units than it has bytes.
  out.reserve(in.size());
  bool ok = true;
  for (size_t i = 0; i < in.size();) {
    uint32_t cp = 0;
    const size_t len = decodeUtf8(in, i, cp);
    if (len == 0) {
      // Stepping a single byte lets decoding resume at the next valid lead. A U+FFFD properly
      // encoded in the input takes the other branch and leaves the result true.
      out.push_back(kReplacement);
      ok = false;
      ++i;
    } else {
      appendUtf16(out, cp);
      i += len;
    }
  }
  return ok;
}

std::u16string utf8ToUtf16(std::string_view in) {
  std::u16string out;
  utf8ToUtf16(in, out);
  return out;
}

bool utf16ToUtf8(std::u16string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  bool ok = true;
  for (size_t i = 0; i < in.size(); ++i) {
    const uint32_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of i then skips the low
      // surrogate, which would otherwise be replaced as a lone one.
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUtf8(out, kReplacement);
      ok = false;
    } else {
      appendUtf8(out, u);
    }
  }
  return ok;
}

std::string utf16ToUtf8(std::u16string_view in) {
  std::string out;
  utf16ToUtf8(in, out);
  return out;
}

char16_t cp1251ToUnit(uint8_t byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
  return kCp1251High[byte - 0x80];
}

int unitToCp1251(char16_t unit) {
  if (unit < 0x80) return unit;
  if (unit >= 0x0410 && unit <= 0x044F) return 0xC0 + (unit - 0x0410);
  // Without this test the search below would find U+FFFD in the table and return 0x98 as if it
  // were a valid byte.
  if (unit == kReplacement) return -1;  // marks the unassigned byte in the table
  // The position in the table gives the byte: U+2116 is at index 57, so the result is 0xB9.
  for (size_t k = 0; k < kCp1251High.size(); ++k) {
    if (kCp1251High[k] == unit) return static_cast<int>(0x80 + k);
  }
  return -1;
}

bool cp1251ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  bool ok = true;
  for (char c : in) {
    const char16_t u = cp1251ToUnit(static_cast<uint8_t>(c));
    if (u == kReplacement) ok = false;
    out.push_back(u);
  }
  return ok;
}

bool utf16ToCp1251(std::u16string_view in, std::string& out, char defaultChar,
                   bool* usedDefault) {
  out.clear();
  out.reserve(in.size());
  bool used = false;
  // Units are mapped singly, so a character outside the BMP, a surrogate pair, becomes two default
  // characters.
  for (char16_t u : in) {
    const int b = unitToCp1251(u);
    if (b < 0) {
      out.push_back(defaultChar);
      used = true;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  if (usedDefault) *usedDefault = used;
  return !used;
}

bool narrowToWide(uint32_t codePage, std::string_view in, std::u16string& out) {
  if (codePage == kCodePageAnsi) return cp1251ToUtf16(in, out);
  if (codePage == kCodePageUtf8) return utf8ToUtf16(in, out);
  out.clear();
  return false;
}

bool wideToNarrow(uint32_t codePage, std::u16string_view in, std::string& out,
                  bool* usedDefault) {
  // Set up front because only the Windows-1251 path writes the flag. With UTF-8 it stays false
  // even when a lone surrogate makes the result false.
  if (usedDefault) *usedDefault = false;
  if (codePage == kCodePageAnsi) return utf16ToCp1251(in, out, '?', usedDefault);
  if (codePage == kCodePageUtf8) return utf16ToUtf8(in, out);
  out.clear();
  return false;
}

}  // namespace plat
