// servlib::string_c and servlib::wstring_c: the pooled strings of the core library
// (settings tree, file access, paths, the upload client).
//
// A pooled string is one pointer to a reference-counted body from the string pool; a
// null pointer is the empty string. Copies share the body; every edit first gives the
// string a private body when the body is shared (copy-on-write). Because the bodies
// come from the pool, which locks, these strings may be created and freed on any
// thread; the reference counts themselves are plain integers, so one string value and
// its copies belong to one thread at a time.
//
// Capacities are powers of two of at least 16 bytes of units, computed from the
// requested length (not from the block), so growth doubles.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/memory/pools.h"
#include "core/strings/ptr_array.h"
#include "core/strings/tstring.h"

namespace servlib {

// Body header; the units follow it. length < capacity; the units are NUL-terminated.
struct string_body_s {
  std::int32_t length;
  std::int32_t capacity;  // units, the NUL included
  std::int32_t refcount;
};

template <class S>
class string_array_t;
template <class Ch>
class basic_pooled_string;
basic_pooled_string<char> narrow_from_wide_text(const char16_t* text);
basic_pooled_string<char16_t> wide_from_ansi(const char* chars, int n);

template <class Ch>
class basic_pooled_string {
  static_assert(std::is_same_v<Ch, char> || std::is_same_v<Ch, char16_t>);

 public:
  using body = string_body_s;
  using array = string_array_t<basic_pooled_string>;

  basic_pooled_string() noexcept : m_body(nullptr) {}
  // A new body with the units; an empty source gives a body of length 0.
  basic_pooled_string(const Ch* text);  // NOLINT
  basic_pooled_string(const Ch* chars, int n);
  basic_pooled_string(const basic_pooled_string& o) noexcept : m_body(o.m_body) {
    if (m_body) ++m_body->refcount;
  }
  basic_pooled_string(basic_pooled_string&& o) noexcept : m_body(o.m_body) { o.m_body = nullptr; }
  ~basic_pooled_string() { release(); }
  basic_pooled_string& operator=(const basic_pooled_string& o) noexcept {
    if (m_body != o.m_body) {
      if (o.m_body) ++o.m_body->refcount;
      release();
      m_body = o.m_body;
    }
    return *this;
  }
  basic_pooled_string& operator=(basic_pooled_string&& o) noexcept {
    if (this != &o) {
      release();
      m_body = o.m_body;
      o.m_body = nullptr;
    }
    return *this;
  }

  // --- bodies -------------------------------------------------------------------------
  // Capacity (in units) of a body that must hold n units plus room: the smallest power
  // of two of at least 16 bytes that exceeds the request.
  static int capacity_for(int n) noexcept;
  // A new body of length n, refcount 1, NUL at n; the n units are not initialised.
  static body* alloc(int n);
  // A body with capacity > n: b itself when it is large enough, else b resized in the
  // pool with its content kept.
  static body* reserve(body* b, int n);
  static Ch* chars(body* b) noexcept {
    return reinterpret_cast<Ch*>(reinterpret_cast<char*>(b) + sizeof(body));
  }
  static const Ch* chars(const body* b) noexcept {
    return reinterpret_cast<const Ch*>(reinterpret_cast<const char*>(b) + sizeof(body));
  }

  // Drops the reference; the last one returns the body to the pool. The string is null.
  void release() noexcept {
    if (m_body) {
      if (m_body->refcount == 1)
        string_pool_free(m_body);
      else
        --m_body->refcount;
      m_body = nullptr;
    }
  }

  // --- access -------------------------------------------------------------------------
  const Ch* c_str() const noexcept { return m_body ? chars(m_body) : kEmpty; }
  int length() const noexcept { return m_body ? m_body->length : 0; }
  bool is_null() const noexcept { return m_body == nullptr; }
  bool empty() const noexcept { return length() == 0; }
  const body* get_body() const noexcept { return m_body; }
  int capacity() const noexcept { return m_body ? m_body->capacity : 0; }
  int refcount() const noexcept { return m_body ? m_body->refcount : 0; }
  Ch operator[](int i) const noexcept { return c_str()[i]; }
  std::basic_string_view<Ch> view() const noexcept {
    return {c_str(), static_cast<std::size_t>(length())};
  }

  // --- editing (copy-on-write) --------------------------------------------------------
  // Copies a zero-terminated text. An empty text leaves an unshared body with length 0
  // and makes a shared string null.
  void assign(const Ch* text);
  void assign(const Ch* chars, int n);
  void append(const Ch* chars, int n);
  void append(Ch ch) { append(&ch, 1); }
  // Appends n "0" units.
  void append_zeros(int n);
  // Sets the length to n keeping the first min(old, n) units; units beyond the old
  // length are left for the caller to fill.
  void resize(unsigned n);
  void prepend(const Ch* chars, int n);
  // Removes n units at pos.
  void erase(int pos, int n);
  void erase_front(int n) { erase(0, n); }
  // Replaces removeCount units at pos by n units.
  void replace_range(int pos, int removeCount, const Ch* chars, int n);
  // The units made private (same length), for in-place edits such as case mapping;
  // null for a null string.
  Ch* make_writable();
  // Appends the fixed-point text of x rounded to 8 decimals, trailing zeros and a
  // trailing point removed (2.5 -> "2.5", 3.0 -> "3", 0.000000001 -> "0").
  void append_double(double x);

  // --- comparison and search ----------------------------------------------------------
  // Unit-by-unit comparison with a zero-terminated text (a null string equals "").
  bool equals(const Ch* text) const noexcept;
  // False when the lengths differ, else the units are compared.
  bool equals_chars(int n, const Ch* chars) const noexcept {
    return length() == n && std::memcmp(c_str(), chars, std::size_t(n) * sizeof(Ch)) == 0;
  }
  // Equal by body, or by units.
  bool operator==(const basic_pooled_string& o) const noexcept {
    return m_body == o.m_body || equals_chars(o.length(), o.c_str());
  }
  // First index of ch, -1 when absent or null.
  int find_char(Ch ch) const noexcept {
    const int n = length();
    const Ch* d = c_str();
    for (int i = 0; i < n; ++i)
      if (d[i] == ch) return i;
    return -1;
  }
  // First index >= from of the needle, -1 when absent.
  int find(int from, const Ch* needle, int needleLen) const noexcept;

  // --- splitting ----------------------------------------------------------------------
  // Splits at every separator; empty pieces are kept and the rest after the last
  // separator is always a piece. A null or empty string gives no pieces.
  static array split(const basic_pooled_string& s, Ch separator);
  // Splits at "\\".
  static array split_path(const basic_pooled_string& s) { return split(s, Ch('\\')); }
  // Splits a command line: blanks separate pieces; a piece that starts with a double
  // quotation mark runs to the next one and keeps its blanks but not the marks.
  static array split_args(const basic_pooled_string& s);

  // Units [start, end) of src; a null source gives null.
  static basic_pooled_string substr(const basic_pooled_string& src, int start, int end);

  // --- conversions --------------------------------------------------------------------
  static basic_pooled_string from_tstring(const TString<Ch>& s) {
    return basic_pooled_string(s.c_str(), s.length());
  }
  // Narrow pooled string from a UTF-16 text, in the ANSI code page (unmappable units
  // become "?").
  template <class C = Ch>
    requires std::is_same_v<C, char>
  static basic_pooled_string from_wide(const char16_t* text) {
    return narrow_from_wide_text(text);
  }
  // The text converted from the ANSI code page to UTF-16.
  template <class C = Ch>
    requires std::is_same_v<C, char>
  basic_pooled_string<char16_t> toWide() const {
    return wide_from_ansi(c_str(), length());
  }

 private:
  static constexpr Ch kEmpty[1] = {0};
  // Prepares the body for a result of newLen units whose first `keep` units are the
  // current ones (null: fresh body; unshared: reserve; shared: fresh body with the kept
  // units copied). Returns the writable units; the length is set to newLen.
  Ch* edit(int newLen, int keep);

  body* m_body;
};

using string_c = basic_pooled_string<char>;
using wstring_c = basic_pooled_string<char16_t>;

// An array of pooled strings: a ptr_array_c (spare 8) of string objects, each a block
// of the string pool holding a body pointer. Pushing shares the body; erasing, clearing
// and destroying release the strings and their objects.
template <class S>
class string_array_t {
 public:
  string_array_t() = default;
  explicit string_array_t(std::uint32_t initialCapacity) : m_items(initialCapacity) {}
  string_array_t(string_array_t&&) noexcept = default;
  string_array_t& operator=(string_array_t&& o) noexcept {
    if (this != &o) {
      destroy_items();
      m_items = std::move(o.m_items);
    }
    return *this;
  }
  ~string_array_t() { destroy_items(); }

  std::uint32_t count() const noexcept { return m_items.count(); }
  std::uint32_t capacity() const noexcept { return m_items.capacity(); }
  const S& operator[](std::uint32_t i) const noexcept { return *m_items[i]; }
  S& operator[](std::uint32_t i) noexcept { return *m_items[i]; }

  void push(const S& s) {
    S* obj = new (string_pool->alloc(sizeof(S))) S(s);
    m_items.push(obj);
  }
  void erase(std::uint32_t i) {
    destroy_one(m_items[i]);
    m_items.removeAt(i);
  }
  // Releases every string and object; the slots are zero-filled and the storage kept.
  void clear() {
    for (std::uint32_t i = 0; i < m_items.count(); ++i) {
      destroy_one(m_items[i]);
      m_items[i] = nullptr;
    }
    m_items.reset_count();
  }

 private:
  static void destroy_one(S* obj) {
    if (!obj) return;
    obj->~S();
    string_pool->free(obj);
  }
  void destroy_items() {
    for (std::uint32_t i = m_items.count(); i-- > 0;) destroy_one(m_items[i]);
    m_items.release_storage();
  }

  ptr_array_c<S, ptr_growth::spare8> m_items;
};

using string_array_c = string_array_t<string_c>;
using wstring_array_c = string_array_t<wstring_c>;

}  // namespace servlib

namespace WString {
// First index >= from of the needle in s, -1 when absent (a null s gives 0 for an empty
// search from 0).
inline int find(const servlib::wstring_c& s, int from, const char16_t* needle, int needleLen) {
  return s.find(from, needle, needleLen);
}
// Replaces every occurrence of find in s by repl, left to right, never searching the
// inserted text.
void replaceAll(servlib::wstring_c& s, const servlib::wstring_c& find, const servlib::wstring_c& repl);
}  // namespace WString
