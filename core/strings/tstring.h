// TString: the engine's string of 8-bit (Windows-1251) or UTF-16 units.
//
// Up to 15 units live inside the object; a longer text lives in a reference-counted
// body that copies share until one of them writes (copy-on-write). A body's capacity is
// whatever its block really holds (MemBlockSize), so the allocator's slack is used
// before the next reallocation. An all-zero TString is a valid empty string: static
// storage that is reset by zero-filling relies on it.
//
// Reference counts are plain integers: a string and every copy sharing its body belong
// to one thread at a time.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/memory/small_alloc.h"

// Header of a shared body; the units follow it directly.
struct TStringBodyHeader {
  std::int32_t refcount;
  std::int32_t capacity;  // units the body holds, not counting the NUL
};

template <class Ch>
class TString;
namespace tstring_detail {
TString<char> decimalNarrow(std::int64_t value);
}  // namespace tstring_detail

template <class Ch>
class TString {
  static_assert(std::is_same_v<Ch, char> || std::is_same_v<Ch, char16_t>);

 public:
  using Body = TStringBodyHeader;
  static constexpr int kInlineCapacity = 15;

  TString() noexcept : m_length(0), m_body(nullptr) { m_inline[0] = 0; }
  TString(const Ch* text) : TString() { assign(text, textLength(text)); }  // NOLINT
  TString(const Ch* chars, int n) : TString() { assign(chars, n); }
  TString(std::basic_string_view<Ch> v) : TString() { assign(v.data(), int(v.size())); }  // NOLINT

  TString(const TString& o) noexcept : m_length(o.m_length), m_body(o.m_body) {
    if (m_body)
      ++m_body->refcount;
    else
      copyInline(o);
  }
  TString(TString&& o) noexcept : m_length(o.m_length), m_body(o.m_body) {
    if (!m_body) copyInline(o);
    o.m_body = nullptr;
    o.m_length = 0;
    o.m_inline[0] = 0;
  }
  ~TString() { dropBody(); }

  TString& operator=(const TString& o) noexcept {
    if (o.m_body) {
      Body* shared = o.m_body;
      ++shared->refcount;  // before the drop: a self-assignment stays harmless
      dropBody();
      m_body = shared;
      m_length = o.m_length;
    } else if (this != &o) {
      dropBody();
      copyInline(o);
      m_length = o.m_length;
    }
    return *this;
  }
  TString& operator=(TString&& o) noexcept {
    if (this != &o) {
      dropBody();
      m_length = o.m_length;
      m_body = o.m_body;
      if (!m_body) copyInline(o);
      o.m_body = nullptr;
      o.m_length = 0;
      o.m_inline[0] = 0;
    }
    return *this;
  }
  TString& operator=(const Ch* text) {
    assign(text, textLength(text));
    return *this;
  }

  // --- access -------------------------------------------------------------------------
  const Ch* c_str() const noexcept { return m_body ? bodyChars(m_body) : m_inline; }
  int length() const noexcept { return m_length; }
  bool empty() const noexcept { return m_length == 0; }
  Ch operator[](int i) const noexcept { return c_str()[i]; }
  std::basic_string_view<Ch> view() const noexcept {
    return {c_str(), static_cast<std::size_t>(m_length)};
  }
  // Units the string holds without growing: the body's capacity, or 15 inline.
  int capacity() const noexcept { return m_body ? m_body->capacity : kInlineCapacity; }
  // Number of strings sharing the body (0 while inline).
  int shareCount() const noexcept { return m_body ? m_body->refcount : 0; }
  bool isInline() const noexcept { return m_body == nullptr; }

  // --- editing ------------------------------------------------------------------------
  void assign(const Ch* chars, int n) {
    if (n <= kInlineCapacity) {
      // Copy before dropping the body: the source may lie inside it.
      std::memmove(m_inline, chars, std::size_t(n) * sizeof(Ch));
      m_inline[n] = 0;
      dropBody();
      m_length = n;
      return;
    }
    assignToBody(chars, n);
  }

  // Guarantees capacity >= n; returns the capacity. A shared body that is already large
  // enough stays shared.
  int reserve(int n) {
    const int cap = capacity();
    if (n <= cap) return cap;
    const std::int64_t grown = std::int64_t(cap) * 3 / 2;
    const std::int64_t want = std::max<std::int64_t>(n, grown);
    if (!m_body) {
      Body* b = allocBody(want);
      b->refcount = 1;
      std::memcpy(bodyChars(b), m_inline, std::size_t(m_length + 1) * sizeof(Ch));
      m_body = b;
    } else if (m_body->refcount == 1) {
      m_body = static_cast<Body*>(MemRenew(m_body, bodyBytes(want)));
    } else {
      Body* b = allocBody(want);
      b->refcount = 1;
      std::memcpy(bodyChars(b), bodyChars(m_body), std::size_t(m_length + 1) * sizeof(Ch));
      --m_body->refcount;
      m_body = b;
    }
    m_body->capacity = blockCapacity(m_body);
    return m_body->capacity;
  }

  // Gives the string a private body when its body is shared.
  void detach() {
    if (!m_body || m_body->refcount <= 1) return;
    const int cap = m_body->capacity;
    Body* b = allocBody(cap);
    b->refcount = 1;
    b->capacity = cap;
    std::memcpy(bodyChars(b), bodyChars(m_body), std::size_t(m_length + 1) * sizeof(Ch));
    --m_body->refcount;
    m_body = b;
  }

  void append(const Ch* chars, int n) {
    if (!m_body && m_length + n <= kInlineCapacity) {
      // The source cannot overlap the free inline units it is copied to.
      std::memcpy(m_inline + m_length, chars, std::size_t(n) * sizeof(Ch));
      m_length += n;
      m_inline[m_length] = 0;
      return;
    }
    appendToBody(chars, n);
  }
  void append(const Ch* text) { append(text, textLength(text)); }
  void append(const TString& s) { append(s.c_str(), s.length()); }
  void append(Ch ch) { append(&ch, 1); }
  TString& operator+=(const TString& s) {
    append(s);
    return *this;
  }
  TString& operator+=(const Ch* text) {
    append(text);
    return *this;
  }
  TString& operator+=(Ch ch) {
    append(ch);
    return *this;
  }

  // Appends 2n upper-case hexadecimal digits of the bytes, in memory order.
  void appendHex(const void* bytes, int n);

  // Replaces removeCount units at pos by n units.
  void splice(int pos, int removeCount, const Ch* chars, int n) {
    std::basic_string<Ch> own;
    if (offsetInside(chars) >= 0) {  // the new text is part of this string: copy it first
      own.assign(chars, std::size_t(n));
      chars = own.data();
    }
    reserve(m_length - removeCount + n);
    if (m_body) detach();
    Ch* d = m_body ? bodyChars(m_body) : m_inline;
    if (n != removeCount) {
      const int tail = m_length - pos - removeCount;
      std::memmove(d + pos + n, d + pos + removeCount, std::size_t(tail) * sizeof(Ch));
    }
    std::memcpy(d + pos, chars, std::size_t(n) * sizeof(Ch));
    m_length += n - removeCount;
    d[m_length] = 0;
  }

  // Replaces every occurrence of find by repl, left to right; inserted text is never
  // searched again, so replacing "%" by "%%" ends. An empty find changes nothing.
  void replace(const Ch* find, int findLen, const Ch* repl, int replLen) {
    if (findLen <= 0) return;
    int pos = 0;
    for (;;) {
      const int p = findChars(find, findLen, pos);
      if (p < 0) return;
      splice(p, findLen, repl, replLen);
      pos = p + replLen;
    }
  }
  void replace(const Ch* find, const Ch* repl) {
    replace(find, textLength(find), repl, textLength(repl));
  }
  void replace(const TString& find, const TString& repl) {
    replace(find.c_str(), find.length(), repl.c_str(), repl.length());
  }

  // Index of the first occurrence of the zero-terminated text at or after from, or -1.
  int find(const Ch* text, int from = 0) const { return findChars(text, textLength(text), from); }
  int findChar(Ch ch, int from = 0) const {
    const Ch* d = c_str();
    for (int i = std::max(from, 0); i < m_length; ++i)
      if (d[i] == ch) return i;
    return -1;
  }
  // Writable pointer to the last unit (the body is made private first); null when empty.
  Ch* last() {
    if (m_length == 0) return nullptr;
    detach();
    return (m_body ? bodyChars(m_body) : m_inline) + m_length - 1;
  }

  // Makes the string empty: a shared body is dropped; a private one is kept for reuse.
  void clear() {
    if (m_body && m_body->refcount > 1) {
      dropBody();
      m_length = 0;
      m_inline[0] = 0;
      return;
    }
    m_length = 0;
    if (m_body)
      bodyChars(m_body)[0] = 0;
    else
      m_inline[0] = 0;
  }

  // Cuts the string to n units (n <= length).
  void truncate(int n) {
    if (n == m_length) return;
    detach();
    m_length = n;
    (m_body ? bodyChars(m_body) : m_inline)[n] = 0;
  }

  // --- comparison ---------------------------------------------------------------------
  bool equals(const Ch* chars, int n) const noexcept {
    return m_length == n && bytesEqual(c_str(), chars, std::size_t(n) * sizeof(Ch));
  }
  // Unit-by-unit comparison with a zero-terminated text; the length is not consulted.
  bool equals(const Ch* text) const noexcept { return compareUnits(c_str(), text) == 0; }
  bool differs(const Ch* text) const noexcept { return !equals(text); }
  bool operator==(const TString& o) const noexcept { return equals(o.c_str(), o.m_length); }

  // Equality of two byte ranges. Short ranges (the usual keys and names) are compared
  // with a few overlapping word loads inside the ranges, longer ones by memcmp.
  static bool bytesEqual(const void* a, const void* b, std::size_t n) noexcept {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    if (n >= 8) {
      if (n > 32) return std::memcmp(p, q, n) == 0;
      std::uint64_t diff = load64(p) ^ load64(q);
      diff |= load64(p + n - 8) ^ load64(q + n - 8);
      if (n > 16) {
        diff |= load64(p + 8) ^ load64(q + 8);
        diff |= load64(p + n - 16) ^ load64(q + n - 16);
      }
      return diff == 0;
    }
    if (n >= 4) return ((load32(p) ^ load32(q)) | (load32(p + n - 4) ^ load32(q + n - 4))) == 0;
    if (n == 0) return true;
    return p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1];
  }
  bool operator!=(const TString& o) const noexcept { return !(*this == o); }
  // True when a sorts before b (unsigned units, up to the first NUL).
  static bool compare(const TString& a, const TString& b) noexcept {
    return compareUnits(a.c_str(), b.c_str()) < 0;
  }

  // --- numbers and conversions --------------------------------------------------------
  // Blanks and tabs, an optional sign, decimal digits up to the first other unit; no
  // digits give 0. The value wraps in 32 bits.
  int toInt() const noexcept { return static_cast<int>(parseDecimal()); }
  std::int64_t toInt64() const noexcept { return parseDecimal(); }

  // A new string with the same units that shares nothing with s.
  static TString clone(const TString& s) {
    TString r;
    r.assign(s.c_str(), s.length());
    return r;
  }

  // Decimal text, "-" first for negatives.
  static TString fromInt(int value)
    requires std::is_same_v<Ch, char>
  {
    return tstring_detail::decimalNarrow(value);
  }
  static TString fromInt64(std::int64_t value)
    requires std::is_same_v<Ch, char>
  {
    return tstring_detail::decimalNarrow(value);
  }
  // ASCII narrowing: units below 0x80 stay, every other unit becomes "?".
  static TString fromWide(const char16_t* chars, int n)
    requires std::is_same_v<Ch, char>
  {
    TString r;
    r.resizeUninit(n);
    char* d = r.m_body ? bodyChars(r.m_body) : r.m_inline;
    for (int i = 0; i < n; ++i) d[i] = chars[i] < 0x80 ? char(chars[i]) : '?';
    return r;
  }
  static TString fromWide(const char16_t* text)
    requires std::is_same_v<Ch, char>
  {
    return fromWide(text, TString<char16_t>::textLength(text));
  }
  static TString fromWide(const TString<char16_t>& s)
    requires std::is_same_v<Ch, char>
  {
    return fromWide(s.c_str(), s.length());
  }

  // Length of a zero-terminated text.
  static int textLength(const Ch* text) noexcept {
    if constexpr (std::is_same_v<Ch, char>) {
      return static_cast<int>(std::strlen(text));
    } else {
      return static_cast<int>(std::char_traits<char16_t>::length(text));
    }
  }
  // Standard zero-terminated comparison on unsigned units.
  static int compareUnits(const Ch* a, const Ch* b) noexcept {
    using U = std::make_unsigned_t<Ch>;
    for (;; ++a, ++b) {
      const U x = U(*a), y = U(*b);
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
  }

  // Sets the length to n with the units left unwritten (a NUL is written at n); the
  // caller fills them. For the conversions and number formatting of this module.
  void resizeUninit(int n) {
    if (n <= kInlineCapacity) {
      dropBody();
      m_length = n;
      m_inline[n] = 0;
      return;
    }
    reserve(n);
    detach();
    m_length = n;
    bodyChars(m_body)[n] = 0;
  }
  // Writable units after resizeUninit or truncate (the body is private by then).
  Ch* writableData() {
    detach();
    return m_body ? bodyChars(m_body) : m_inline;
  }

 private:
  // An inline text up to its terminator: the bytes past it were never written.
  void copyInline(const TString& o) noexcept {
    std::memcpy(m_inline, o.m_inline, std::size_t(o.m_length + 1) * sizeof(Ch));
  }
  static Ch* bodyChars(Body* b) noexcept {
    return reinterpret_cast<Ch*>(reinterpret_cast<char*>(b) + sizeof(Body));
  }
  static const Ch* bodyChars(const Body* b) noexcept {
    return reinterpret_cast<const Ch*>(reinterpret_cast<const char*>(b) + sizeof(Body));
  }
  // Block bytes for a body of capacity n: 8 header bytes, n units and the NUL.
  static std::size_t bodyBytes(std::int64_t n) noexcept {
    return sizeof(Body) + std::size_t(n + 1) * sizeof(Ch);
  }
  // The capacity a body's block really offers.
  static std::int32_t blockCapacity(const Body* b) noexcept {
    const std::size_t units = (MemBlockSize(b) - sizeof(Body)) / sizeof(Ch) - 1;
    return units > std::size_t(INT32_MAX) ? INT32_MAX : std::int32_t(units);
  }
  static Body* allocBody(std::int64_t capacity) {
    return static_cast<Body*>(::operator new(bodyBytes(capacity)));
  }
  // The paths that need a body stay out of line: they allocate anyway, and inlined
  // into callers with short literal sources they only trip the optimiser's bounds
  // warnings for a branch that cannot run.
  [[gnu::noinline]] void assignToBody(const Ch* chars, int n) {
    reserve(n);
    detach();
    Ch* d = bodyChars(m_body);
    std::memmove(d, chars, std::size_t(n) * sizeof(Ch));
    d[n] = 0;
    m_length = n;
  }
  [[gnu::noinline]] void appendToBody(const Ch* chars, int n) {
    // The source may be this string's own text: growing may move the block, so find it
    // again by its offset afterwards.
    const std::ptrdiff_t off = offsetInside(chars);
    reserve(m_length + n);
    detach();
    Ch* d = bodyChars(m_body);
    if (off >= 0) chars = d + off;
    std::memmove(d + m_length, chars, std::size_t(n) * sizeof(Ch));
    m_length += n;
    d[m_length] = 0;
  }
  static std::uint64_t load64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint32_t load32(const unsigned char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  void dropBody() noexcept {
    if (m_body) {
      if (--m_body->refcount == 0) ::operator delete(m_body);
      m_body = nullptr;
    }
  }
  // Offset of p inside this string's units (the NUL included), or -1.
  std::ptrdiff_t offsetInside(const Ch* p) const noexcept {
    const Ch* d = c_str();
    std::less_equal<const Ch*> le;
    if (le(d, p) && le(p, d + m_length)) return p - d;
    return -1;
  }
  int findChars(const Ch* text, int n, int from) const noexcept {
    if (from < 0) from = 0;
    const Ch* d = c_str();
    for (int i = from; i + n <= m_length; ++i)
      if (std::memcmp(d + i, text, std::size_t(n) * sizeof(Ch)) == 0) return i;
    return -1;
  }
  std::int64_t parseDecimal() const noexcept {
    const Ch* p = c_str();
    while (*p == Ch(' ') || *p == Ch('\t')) ++p;
    bool neg = false;
    if (*p == Ch('-') || *p == Ch('+')) neg = *p++ == Ch('-');
    std::uint64_t v = 0;
    while (*p >= Ch('0') && *p <= Ch('9')) v = v * 10 + std::uint64_t(*p++ - Ch('0'));
    if (neg) v = 0 - v;
    return static_cast<std::int64_t>(v);
  }

  Ch m_inline[kInlineCapacity + 1];
  std::int32_t m_length;
  Body* m_body;

  template <class>
  friend class TString;
};

using AString = TString<char>;
using WideString = TString<char16_t>;

// --- concatenation --------------------------------------------------------------------
template <class Ch>
TString<Ch> operator+(const TString<Ch>& a, const TString<Ch>& b) {
  TString<Ch> r;
  r.reserve(a.length() + b.length());
  r.append(a);
  r.append(b);
  return r;
}
template <class Ch>
TString<Ch> operator+(const TString<Ch>& a, const Ch* b) {
  TString<Ch> r(a);
  r.append(b);
  return r;
}
template <class Ch>
TString<Ch> operator+(const Ch* a, const TString<Ch>& b) {
  TString<Ch> r(a);
  r.append(b);
  return r;
}
// Narrow string followed by the decimal text of an int.
TString<char> operator+(const TString<char>& a, int value);
// A wide unit followed by a wide string.
TString<char16_t> operator+(char16_t ch, const TString<char16_t>& b);

// --- free helpers ---------------------------------------------------------------------
// Units [start, min(end, length)); the caller keeps start <= end.
template <class Ch>
TString<Ch> wstringSubstr(const TString<Ch>& src, int start, int end) {
  end = std::min(end, src.length());
  return TString<Ch>(src.c_str() + start, end - start);
}

// Removes units that occur in the zero-terminated set from both ends.
template <class Ch>
void wstringTrim(TString<Ch>& s, const Ch* set) {
  auto inSet = [set](Ch c) {
    for (const Ch* p = set; *p; ++p)
      if (*p == c) return true;
    return false;
  };
  const Ch* d = s.c_str();
  int last = s.length() - 1;
  while (last >= 0 && inSet(d[last])) --last;
  if (last < 0) {
    s.clear();
    return;
  }
  s.truncate(last + 1);
  d = s.c_str();
  int first = 0;
  while (first < s.length() && inSet(d[first])) ++first;
  static constexpr Ch kNothing[1] = {0};
  if (first > 0) s.splice(0, first, kNothing, 0);
}

template <class Ch>
void wstringClear(TString<Ch>& s) {
  s.clear();
}

// True when a sorts before b (ordinal, unsigned 16-bit units).
inline bool wstringCompare(const TString<char16_t>& a, const TString<char16_t>& b) {
  return TString<char16_t>::compare(a, b);
}

// ASCII widening: bytes below 0x80 become that unit, every other byte "?".
TString<char16_t> wstringFromAscii(const char* chars, int n);
TString<char16_t> wstringFromAscii(const char* text);
TString<char16_t> wstringFromAscii(const TString<char>& s);
TString<char16_t> wstringFromAscii(const std::string& s);
inline TString<char16_t> wstringFromStdString(const std::string& s) { return wstringFromAscii(s); }
// ASCII narrowing of a UTF-16 text (TString<char>::fromWide).
inline TString<char> stringFromWide(const char16_t* text) { return TString<char>::fromWide(text); }

// Decimal text; with group set, one blank between groups of three digits counted from
// the units digit (the sign belongs to no group): -12345 gives "-12 345".
TString<char16_t> formatNumberGrouped(int value, bool group);
TString<char16_t> Int64ToWString(std::int64_t value);

// Fixed-point text rounded half away from zero to `decimals` decimals, trailing zeros and
// a trailing point removed; magnitudes above 1e9 as mantissa, "e" and exponent. NaN and
// the infinities give the empty text.
TString<char16_t> formatFloat(int decimals, double x);
// The same with the value first, the order most callers write.
inline TString<char16_t> formatFloat(double x, int decimals) { return formatFloat(decimals, x); }

// Writes a NUL at buffer[11] and the digits right-aligned before it; returns the first
// digit. *size receives the digits with their NUL: in units for the narrow form, in
// bytes for the wide one.
char* UIntToDecimal(std::uint32_t value, char (&buffer)[12], int* size);
char16_t* UIntToDecimal(std::uint32_t value, char16_t (&buffer)[12], int* size);

// 2n upper-case hexadecimal digits, high nibble first, bytes in memory order; no NUL.
void BytesToHex(const void* bytes, int n, char* out);

template <class Ch>
void TString<Ch>::appendHex(const void* bytes, int n) {
  static_assert(std::is_same_v<Ch, char>, "hex digits are appended to narrow strings");
  const int old = m_length;
  if (m_body || old + 2 * n > kInlineCapacity) {
    reserve(old + 2 * n);
    detach();
  }
  Ch* d = m_body ? bodyChars(m_body) : m_inline;
  BytesToHex(bytes, n, d + old);
  m_length = old + 2 * n;
  d[m_length] = 0;
}

namespace WString {
inline int toInt(const TString<char16_t>& s) { return s.toInt(); }
inline std::int64_t toInt64(const TString<char16_t>& s) { return s.toInt64(); }
}  // namespace WString

// Walks a zero-terminated UTF-16 text line by line (separator: line feed). Empty lines
// are skipped; a carriage return before the line feed stays in the line. An empty
// token means the text is exhausted.
class TStringSplitter {
 public:
  explicit TStringSplitter(const char16_t* text);
  // Moves to the next line and returns it.
  const TString<char16_t>& next();
  const TString<char16_t>& token() const { return m_token; }

 private:
  const char16_t* m_cursor;
  char16_t m_separator;
  TString<char16_t> m_token;
};
