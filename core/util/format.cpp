/*
 * Builds formatted, encoded and time texts. FormatStringArgs walks a template and lets each
 * FormatArg append itself, then cuts the result to the limit. The functions that fill an out
 * parameter do the work, and the overloads returning a string wrap them. TimeMs stands apart and
 * turns the performance counter into milliseconds.
 */
#include "core/util/format.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/text.h"

void FormatArg::appendTo(std::u16string& out) const {
  switch (kind_) {
    case Kind::None:
      break;
    case Kind::Signed: {
      const std::string s = std::to_string(signed_);
      out.append(s.begin(), s.end());
      break;
    }
    case Kind::Unsigned: {
      const std::string s = std::to_string(unsigned_);
      out.append(s.begin(), s.end());
      break;
    }
    case Kind::Wide:
      out.append(wide_);
      break;
    case Kind::Narrow: {
      std::u16string w;
      plat::cp1251ToUtf16(narrow_, w);
      out += w;
      break;
    }
  }
}

void FormatStringArgs(TString<char16_t>& out, const char16_t* tmpl, const FormatArg* args,
                      std::size_t count) {
  // Built apart from out, so an argument may view the old contents of out until the final assign.
  std::u16string text;
  std::size_t next = 0;
  if (tmpl) {
    for (const char16_t* p = tmpl; *p && text.size() <= size_t(kFormatStringMaxUnits);) {
      // The tests run left to right, so a "<" at the end of the template stops at the NUL. For
      // "a<i>b<s>" with the single argument 7 the result is "a7b".
      if (p[0] == u'<' && (p[1] == u'i' || p[1] == u's' || p[1] == u'S') && p[2] == u'>') {
        if (next < count) args[next++].appendTo(text);
        p += 3;
      } else {
        text += *p++;
      }
    }
  }
  // The loop checks the length only between steps, so one long argument can overshoot the limit.
  if (text.size() > size_t(kFormatStringMaxUnits)) {
    std::size_t cut = kFormatStringMaxUnits;
    // A high surrogate whose low half would be cut off goes as well.
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(cut);
  }
  out.assign(text.data(), static_cast<int>(text.size()));
}

void ToUtf8(TString<char>& out, const TString<char16_t>& text) {
  const std::u16string_view units(text.c_str());  // up to the first NUL
  std::string bytes;
  plat::utf16ToUtf8(units, bytes);
  out.assign(bytes.data(), static_cast<int>(bytes.size()));
}

TString<char> ToUtf8(const TString<char16_t>& text) {
  TString<char> out;
  ToUtf8(out, text);
  return out;
}

void FormatTime(TString<char16_t>& out, const char* format, std::int64_t t) {
  out.clear();
  if (!format) return;
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm local{};
  if (!localtime_r(&tt, &local)) return;
  char buffer[80];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  // Zero means the text did not fit or was empty; the buffer's contents cannot be relied on then,
  // and out stays cleared.
  if (n == 0) return;
  out = wstringFromAscii(buffer, static_cast<int>(n));
}

TString<char16_t> FormatTime(const char* format, std::int64_t t) {
  TString<char16_t> out;
  FormatTime(out, format, t);
  return out;
}

TString<char> HexByte(char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Where char is signed, the byte 0xE9 is negative and would index before the table; as unsigned
  // it gives 14 and 9, "e9".
  const auto b = static_cast<unsigned char>(byte);
  const char text[2] = {kDigits[b >> 4], kDigits[b & 15]};
  return TString<char>(text, 2);
}

// text is taken by value so that out may be the string being encoded; clearing out would otherwise
// lose the input.
void UrlEncode(TString<char>& out, TString<char> text) {
  out.clear();
  const char* d = text.c_str();
  for (int i = 0; i < text.length(); ++i) {
    // Bytes from 0x80 up become negative and fail every range, so they are escaped.
    const signed char c = static_cast<signed char>(d[i]);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                      (c >= 'a' && c <= 'z') || c == '~' || c == '!' || c == '*' ||
                      c == '(' || c == ')' || c == '\'';
    if (keep) {
      out.append(d[i]);
    } else {
      out.append('%');
      out.append(HexByte(d[i]));
    }
  }
}

TString<char> UrlEncode(const TString<char>& text) {
  TString<char> out;
  UrlEncode(out, text);
  return out;
}

bool IsAllDigits(const TString<char16_t>& text) {
  for (int i = 0; i < text.length(); ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  return true;
}

std::int64_t TimeMs() {
  const std::int64_t counter = plat::performanceCounter();
  const std::int64_t freq = plat::performanceFrequency();
  if (freq <= 0) return 0;
  // Whole seconds and the remainder are scaled separately to keep the products small. A counter of
  // 25000000 at 10000000 per second gives 2 * 1000 + 500 = 2500.
  return counter / freq * 1000 + counter % freq * 1000 / freq;
}
