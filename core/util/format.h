// Text formatting and encodings for player-visible texts, reports and queries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/strings/tstring.h"

// One value for FormatString: an integer, a wide text or a narrow (ANSI) text.
class FormatArg {
 public:
  enum class Kind { None, Signed, Unsigned, Wide, Narrow };

  FormatArg() = default;
  template <class T>
    requires std::is_integral_v<T>
  FormatArg(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      signed_ = v;
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = v;
    }
  }
  FormatArg(const char16_t* s) : kind_(Kind::Wide), wide_(s ? s : u"(null)") {}  // NOLINT
  FormatArg(const TString<char16_t>& s) : kind_(Kind::Wide), wide_(s.view()) {}  // NOLINT
  FormatArg(const std::u16string& s) : kind_(Kind::Wide), wide_(s) {}            // NOLINT
  FormatArg(std::u16string_view s) : kind_(Kind::Wide), wide_(s) {}              // NOLINT
  FormatArg(const char* s) : kind_(Kind::Narrow), narrow_(s ? s : "(null)") {}   // NOLINT
  FormatArg(const TString<char>& s) : kind_(Kind::Narrow), narrow_(s.view()) {}  // NOLINT
  FormatArg(const std::string& s) : kind_(Kind::Narrow), narrow_(s) {}           // NOLINT

  // Appends the value's text: decimal for integers, wide texts as they are, narrow
  // texts from the ANSI code page.
  void appendTo(std::u16string& out) const;

 private:
  Kind kind_ = Kind::None;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  std::u16string_view wide_;
  std::string_view narrow_;
};

// Longest FormatString result, in UTF-16 units.
constexpr int kFormatStringMaxUnits = 2047;

// The template with its placeholders "<i>" (an integer), "<s>" (a wide text) and "<S>"
// (a narrow text) replaced by the arguments in order of appearance; every other
// character, "%" included, is copied as it is. A placeholder without an argument gives
// nothing; each argument is written by its own kind, whatever the placeholder says. The
// result is cut to kFormatStringMaxUnits units, never inside a surrogate pair.
void FormatStringArgs(TString<char16_t>& out, const char16_t* tmpl, const FormatArg* args,
                      std::size_t count);

template <class... A>
void FormatString(TString<char16_t>& out, const char16_t* tmpl, const A&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  FormatStringArgs(out, tmpl, list, sizeof...(A));
}
template <class... A>
TString<char16_t> FormatString(const char16_t* tmpl, const A&... args) {
  TString<char16_t> out;
  FormatString(out, tmpl, args...);
  return out;
}

// UTF-8 bytes of the text up to its first NUL (a lone surrogate becomes U+FFFD).
void ToUtf8(TString<char>& out, const TString<char16_t>& text);
TString<char> ToUtf8(const TString<char16_t>& text);

// The local time of t (seconds since 1970) formatted by strftime into at most 79 bytes,
// widened by the ASCII rule (bytes of 0x80 and above become "?"). Empty when the time
// cannot be represented or the text does not fit.
void FormatTime(TString<char16_t>& out, const char* format, std::int64_t t);
TString<char16_t> FormatTime(const char* format, std::int64_t t);

// Two lower-case hexadecimal digits of the byte.
TString<char> HexByte(char byte);

// Percent-encoding: digits, "A"-"Z", "a"-"z" and ~ ! * ( ) ' stay; every other byte
// becomes "%" and HexByte of it.
void UrlEncode(TString<char>& out, TString<char> text);
TString<char> UrlEncode(const TString<char>& text);

// True when every character is a decimal digit (so also for the empty text).
bool IsAllDigits(const TString<char16_t>& text);

// Milliseconds of the performance counter: counter * 1000 / frequency, without
// overflowing for any counter value.
std::int64_t TimeMs();
