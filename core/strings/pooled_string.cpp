/*
 * Implements the storage, editing, searching and splitting of the pooled strings for both unit
 * types. Assigning non-empty text, appending, prepending and erasing all end in replace_range,
 * which edits an unshared body in place and otherwise builds a new one. resize and make_writable
 * make the same choice for themselves. An edit may move or replace the body, so unit pointers
 * taken earlier must be fetched again afterwards.
 */
#include "core/strings/pooled_string.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/text.h"

namespace servlib {

namespace {

// Sets every bit below the highest set bit.
std::uint32_t smear(std::uint32_t x) {
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return x;
}

// Tells whether p points into the n units at begin, the end position included. std::less_equal
// orders unrelated pointers too, which the built-in operator doesn't promise.
template <class Ch>
bool inside(const Ch* p, const Ch* begin, int n) {
  std::less_equal<const Ch*> le;
  return le(begin, p) && le(p, begin + n);
}

}  // namespace

template <class Ch>
int basic_pooled_string<Ch>::capacity_for(int n) noexcept {
  if constexpr (sizeof(Ch) == 1) {
    // The 4 added units are the spare room: n = 11 gives 15 and a capacity of 16, while n = 12
    // gives 16, smeared to 31, and a capacity of 32.
    const std::uint32_t x = smear(std::uint32_t(n) + 4);
    return static_cast<int>((x + 16) & ~15u);
  } else {
    // Works in bytes, then halves: n = 5 gives 15, so 16 bytes or 8 units; n = 6 gives 17, so 32
    // bytes or 16 units.
    const std::uint32_t x = smear(2 * std::uint32_t(n) + 5);
    return static_cast<int>(((x + 16) & ~15u) / 2);
  }
}

template <class Ch>
string_body_s* basic_pooled_string<Ch>::alloc(int n) {
  const int cap = capacity_for(n);
  body* b = static_cast<body*>(string_pool->alloc(sizeof(body) + std::size_t(cap) * sizeof(Ch)));
  b->length = n;
  b->capacity = cap;
  b->refcount = 1;
  chars(b)[n] = 0;
  return b;
}

// b must be unshared, since other holders would keep the old address if the pool moves it. Callers
// must store the returned pointer. The length stays as it was for them to update.
template <class Ch>
string_body_s* basic_pooled_string<Ch>::reserve(body* b, int n) {
  if (n < b->capacity) return b;
  const int cap = capacity_for(n);
  b = static_cast<body*>(string_pool->realloc(b, sizeof(body) + std::size_t(cap) * sizeof(Ch), false));
  b->capacity = cap;
  return b;
}

template <class Ch>
basic_pooled_string<Ch>::basic_pooled_string(const Ch* text)
    : basic_pooled_string(text, TString<Ch>::textLength(text)) {}

template <class Ch>
basic_pooled_string<Ch>::basic_pooled_string(const Ch* src, int n) : m_body(alloc(n)) {
  if (n) std::memcpy(chars(m_body), src, std::size_t(n) * sizeof(Ch));
}

// The common edit. pos and removeCount must lie within the current length, or tail turns negative.
// Replacing 2 units at 1 in "abcdef" by 3 gives newLen 7 and tail 3.
template <class Ch>
void basic_pooled_string<Ch>::replace_range(int pos, int removeCount, const Ch* src, int n) {
  const int len = length();
  const int newLen = len - removeCount + n;
  const int tail = len - pos - removeCount;
  if (m_body && m_body->refcount < 2) {
    std::basic_string<Ch> own;
    // Both the reallocation and the tail move below could invalidate or overwrite a source inside
    // this body.
    if (n && inside(src, chars(m_body), len)) {  // the new units are our own: copy them first
      own.assign(src, std::size_t(n));
      src = own.data();
    }
    m_body = reserve(m_body, newLen + 1);
    Ch* d = chars(m_body);
    // The tail moves before the new units are written, as a longer insert would overwrite its
    // start. The ranges may overlap, hence memmove.
    if (n != removeCount && tail)
      std::memmove(d + pos + n, d + pos + removeCount, std::size_t(tail) * sizeof(Ch));
    if (n) std::memcpy(d + pos, src, std::size_t(n) * sizeof(Ch));
  } else {
    // Null or shared: build the result in a fresh body; the old one stays for its
    // other holders (and for src, which may point into it) until the release below.
    body* b = alloc(newLen);
    Ch* d = chars(b);
    const Ch* o = c_str();
    if (pos) std::memcpy(d, o, std::size_t(pos) * sizeof(Ch));
    if (n) std::memcpy(d + pos, src, std::size_t(n) * sizeof(Ch));
    if (tail) std::memcpy(d + pos + n, o + pos + removeCount, std::size_t(tail) * sizeof(Ch));
    release();
    m_body = b;
  }
  m_body->length = newLen;
  chars(m_body)[newLen] = 0;
}

template <class Ch>
void basic_pooled_string<Ch>::assign(const Ch* text) {
  const int n = TString<Ch>::textLength(text);
  // Handled here because replace_range would allocate a body for a null string even with nothing
  // to store.
  if (n == 0) {
    if (!m_body) return;
    if (m_body->refcount < 2) {
      m_body->length = 0;
      chars(m_body)[0] = 0;
    } else {
      release();
    }
    return;
  }
  assign(text, n);
}

template <class Ch>
void basic_pooled_string<Ch>::assign(const Ch* src, int n) {
  replace_range(0, length(), src, n);
}

template <class Ch>
void basic_pooled_string<Ch>::append(const Ch* src, int n) {
  replace_range(length(), 0, src, n);
}

template <class Ch>
void basic_pooled_string<Ch>::prepend(const Ch* src, int n) {
  replace_range(0, 0, src, n);
}

template <class Ch>
void basic_pooled_string<Ch>::erase(int pos, int n) {
  replace_range(pos, n, kEmpty, 0);
}

template <class Ch>
void basic_pooled_string<Ch>::resize(unsigned n) {
  const int newLen = static_cast<int>(n);
  const int len = length();
  if (m_body && m_body->refcount < 2) {
    m_body = reserve(m_body, newLen + 1);
  } else {
    body* b = alloc(newLen);
    const int keep = std::min(len, newLen);
    // Copies from the old body, which m_body still holds until the release. A null string has keep
    // 0.
    if (keep) std::memcpy(chars(b), c_str(), std::size_t(keep) * sizeof(Ch));
    release();
    m_body = b;
  }
  m_body->length = newLen;
  chars(m_body)[newLen] = 0;
}

template <class Ch>
void basic_pooled_string<Ch>::append_zeros(int n) {
  const int len = length();
  resize(unsigned(len + n));
  // Fetched after resize, which has made the body private and may have moved it.
  Ch* d = chars(m_body);
  for (int i = 0; i < n; ++i) d[len + i] = Ch('0');
}

// Write through the result before copying the string: a later copy shares these units and would
// show the change.
template <class Ch>
Ch* basic_pooled_string<Ch>::make_writable() {
  if (!m_body) return nullptr;
  if (m_body->refcount > 1) {
    const int len = m_body->length;
    body* b = alloc(len);
    std::memcpy(chars(b), chars(m_body), std::size_t(len) * sizeof(Ch));
    release();
    m_body = b;
  }
  return chars(m_body);
}

template <class Ch>
void basic_pooled_string<Ch>::append_double(double x) {
  // Infinities and NaN append nothing.
  if (!std::isfinite(x)) return;
  // All integer digits and 8 decimals of |x|, rounded from its exact value.
  char digits[400];
  // The largest double has 309 integer digits, so with the point, 8 decimals and the NUL it fits
  // in 400.
  std::snprintf(digits, sizeof digits, "%.8f", std::fabs(x));
  const char* dot = std::strchr(digits, '.');
  Ch out[420];
  int k = 0;
  if (x < 0) out[k++] = Ch('-');
  for (const char* p = digits; p < dot; ++p) out[k++] = Ch(*p);
  int fraction = 8;
  while (fraction > 0 && dot[fraction] == '0') --fraction;
  // fraction is now the count of decimals worth keeping: "2.50000000" leaves 1, "3.00000000"
  // leaves 0 and drops the point.
  if (fraction > 0) {
    out[k++] = Ch('.');
    for (int i = 1; i <= fraction; ++i) out[k++] = Ch(dot[i]);
  }
  append(out, k);
}

template <class Ch>
bool basic_pooled_string<Ch>::equals(const Ch* text) const noexcept {
  return TString<Ch>::compareUnits(c_str(), text) == 0;
}

template <class Ch>
int basic_pooled_string<Ch>::find(int from, const Ch* needle, int needleLen) const noexcept {
  if (!m_body) return (from == 0 && needleLen == 0) ? 0 : -1;
  const int len = m_body->length;
  if (from < 0) from = 0;
  // An empty needle matches at from itself, the end of the string included.
  if (needleLen <= 0) return from <= len ? from : -1;
  const Ch* d = chars(m_body);
  for (int i = from; i < len; ++i) {
    if (d[i] != needle[0]) continue;
    // Later starts leave even fewer units, so the search can stop.
    if (len - i < needleLen) return -1;
    if (std::memcmp(d + i + 1, needle + 1, std::size_t(needleLen - 1) * sizeof(Ch)) == 0) return i;
  }
  return -1;
}

// Each piece is a copy with its own body. "a,,b" split at a comma gives "a", "" and "b"; "a,"
// gives "a" and "".
template <class Ch>
typename basic_pooled_string<Ch>::array basic_pooled_string<Ch>::split(const basic_pooled_string& s,
                                                                      Ch separator) {
  array r(8);
  const int len = s.length();
  if (len == 0) return r;
  const Ch* d = s.c_str();
  int start = 0;
  for (int i = 0; i < len; ++i) {
    if (d[i] == separator) {
      r.push(basic_pooled_string(d + start, i - start));
      start = i + 1;
    }
  }
  r.push(basic_pooled_string(d + start, len - start));
  return r;
}

template <class Ch>
typename basic_pooled_string<Ch>::array basic_pooled_string<Ch>::split_args(
    const basic_pooled_string& s) {
  array r(8);
  const int len = s.length();
  const Ch* d = s.c_str();
  int i = 0;
  while (i < len) {
    if (d[i] == Ch(' ')) {
      ++i;
      continue;
    }
    // A mark counts only at the start of a piece: a"b c" splits into a"b and c". Without a closing
    // mark the piece runs to the end, and two adjacent marks give an empty piece.
    if (d[i] == Ch('"')) {
      const int start = i + 1;
      int j = start;
      while (j < len && d[j] != Ch('"')) ++j;
      r.push(basic_pooled_string(d + start, j - start));
      i = j < len ? j + 1 : len;
    } else {
      const int start = i;
      while (i < len && d[i] != Ch(' ')) ++i;
      r.push(basic_pooled_string(d + start, i - start));
    }
  }
  return r;
}

// Copies the units even when the range covers all of src. The caller keeps 0 <= start <= end <=
// length; start == end gives a body of length 0, not null.
template <class Ch>
basic_pooled_string<Ch> basic_pooled_string<Ch>::substr(const basic_pooled_string& src, int start, int end) {
  if (src.is_null()) return {};
  return basic_pooled_string(src.c_str() + start, end - start);
}

// The member templates are defined in this source file, so these instantiations provide them to
// the rest of the program.
template class basic_pooled_string<char>;
template class basic_pooled_string<char16_t>;

// text must be non-null and zero-terminated, as the view measures it.
string_c narrow_from_wide_text(const char16_t* text) {
  std::string out;
  plat::utf16ToCp1251(std::u16string_view(text), out, '?');
  return string_c(out.data(), static_cast<int>(out.size()));
}

wstring_c wide_from_ansi(const char* chars, int n) {
  std::u16string out;
  plat::cp1251ToUtf16(std::string_view(chars, std::size_t(n)), out);
  return wstring_c(out.data(), static_cast<int>(out.size()));
}

}  // namespace servlib

namespace WString {
void replaceAll(servlib::wstring_c& s, const servlib::wstring_c& findText, const servlib::wstring_c& replText) {
  // Hold our own references: find or repl may be s itself, which the edits change.
  const servlib::wstring_c find(findText), repl(replText);
  const int findLen = find.length();
  // An empty findText would match at every position and the loop would not end.
  if (s.length() == 0 || findLen == 0 || s.length() < findLen) return;
  int pos = 0;
  for (;;) {
    const int p = s.find(pos, find.c_str(), findLen);
    if (p < 0) return;
    s.replace_range(p, findLen, repl.c_str(), repl.length());
    // Resuming after the inserted text ensures an end: "a" to "aa" in "aba" gives "aaba" with pos
    // 2, then "aabaa" with pos 5.
    pos = p + repl.length();
  }
}
}  // namespace WString
