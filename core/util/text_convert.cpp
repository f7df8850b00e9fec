/*
 * Turns Windows-1251 text into UTF-16 and back, and maps case in both forms. A byte changes case
 * by way of UTF-16: it is widened, passed through to_lower or to_upper, and narrowed again. Those
 * two handle ASCII by arithmetic and look up other units in tables. The string overloads call
 * make_writable before they write in place. Conversion errors go to error_hook, which may be
 * unset.
 */
#include "core/util/text_convert.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/memory/pools.h"
#include "platform/text.h"

namespace servlib {
namespace {

struct CasePair {
  char16_t from;
  char16_t to;
};

#include "core/util/case_table.inc"

// Binary search, so the table must be sorted by from in ascending order; a unit without an entry
// comes back unchanged.
template <size_t N>
char16_t lookup(const CasePair (&table)[N], char16_t c) {
  const CasePair* end = table + N;
  const CasePair* it =
      std::lower_bound(table, end, c, [](const CasePair& p, char16_t v) { return p.from < v; });
  return it != end && it->from == c ? it->to : c;
}

void report_conversion_error(const char* name) {
  std::string text = "MultiByteToWideChar error: ";
  text += name;
  if (error_hook) error_hook(text.c_str());
}

// A mapped unit that has no byte in the code page leaves c as it was. For upper case, 0xE0 widens
// to U+0430, maps to U+0410 and comes back as 0xC0.
char narrow_case(char c, char16_t (*map)(char16_t)) {
  const char16_t wide = map(plat::cp1251ToUnit(static_cast<uint8_t>(c)));
  const int back = plat::unitToCp1251(wide);
  return back >= 0 ? static_cast<char>(back) : c;
}

}  // namespace

char16_t to_lower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return lookup(kToLower, c);
}

char16_t to_upper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  return lookup(kToUpper, c);
}

int to_wide(char16_t* dst, int dstChars, const char* src, int srcBytes) {
  // Tested before the pointers, so a zero count with a null pointer returns 0 without a report.
  if (dstChars == 0 || srcBytes == 0) return 0;
  if (!dst || !src || dstChars < 0) {
    if (dst && dstChars > 0) dst[0] = 0;
    report_conversion_error("ERROR_INVALID_PARAMETER");
    return 0;
  }
  const size_t n = srcBytes < 0 ? std::strlen(src) : static_cast<size_t>(srcBytes);
  std::u16string wide;
  if (!plat::cp1251ToUtf16(std::string_view(src, n), wide)) {
    dst[0] = 0;
    report_conversion_error("ERROR_NO_UNICODE_TRANSLATION");
    return 0;
  }
  // The extra unit is the NUL: five units need a dstChars of 6. The test precedes the copy, so dst
  // never holds a cut-off text.
  if (wide.size() + 1 > static_cast<size_t>(dstChars)) {
    dst[0] = 0;
    report_conversion_error("ERROR_INSUFFICIENT_BUFFER");
    return 0;
  }
  std::memcpy(dst, wide.data(), wide.size() * sizeof(char16_t));
  dst[wide.size()] = 0;
  return static_cast<int>(wide.size());
}

wstring_c to_wide(const string_c& s) {
  if (s.is_null()) return {};
  std::u16string wide;
  if (!plat::cp1251ToUtf16(s.view(), wide)) report_conversion_error("ERROR_NO_UNICODE_TRANSLATION");
  return wstring_c(wide.data(), static_cast<int>(wide.size()));
}

string_c to_narrow(const wstring_c& s) {
  if (s.is_null()) return {};
  std::string narrow;
  plat::utf16ToCp1251(s.view(), narrow, '?');
  return string_c(narrow.data(), static_cast<int>(narrow.size()));
}

void make_lower(char16_t* chars, int n) {
  for (int i = 0; i < n; ++i) chars[i] = to_lower(chars[i]);
}

void make_upper(char16_t* chars) {
  if (chars) chars[0] = to_upper(chars[0]);
}

void make_lower(string_c& s) {
  char* d = s.make_writable();
  if (!d) return;
  for (int i = 0, n = s.length(); i < n; ++i) d[i] = narrow_case(d[i], to_lower);
}

void make_upper(string_c& s) {
  char* d = s.make_writable();
  if (!d) return;
  for (int i = 0, n = s.length(); i < n; ++i) d[i] = narrow_case(d[i], to_upper);
}

void make_lower(wstring_c& s) {
  char16_t* d = s.make_writable();
  if (d) make_lower(d, s.length());
}

void slashes_to_backslashes(wstring_c& s) {
  const int first = s.find_char(u'/');
  if (first < 0) return;
  char16_t* d = s.make_writable();
  for (int i = first, n = s.length(); i < n; ++i)
    if (d[i] == u'/') d[i] = u'\\';
}

}  // namespace servlib
