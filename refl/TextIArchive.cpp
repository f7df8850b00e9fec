#include "refl/TextIArchive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/memory/heap.h"
#include "platform/fs.h"
#include "refl/Assert.h"
#include "refl/DamagedInput.h"

namespace refl {
namespace {

// n bytes at a and at b alike; names of 4 to 16 bytes in two overlapping words each.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  auto word = [](const char* p, auto bytes) {
    decltype(bytes) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8 && n <= 16)
    return word(a, std::uint64_t()) == word(b, std::uint64_t()) &&
           word(a + n - 8, std::uint64_t()) == word(b + n - 8, std::uint64_t());
  if (n >= 4 && n < 8)
    return word(a, std::uint32_t()) == word(b, std::uint32_t()) &&
           word(a + n - 4, std::uint32_t()) == word(b + n - 4, std::uint32_t());
  return std::memcmp(a, b, n) == 0;
}

inline bool tokenEquals(const Token& t, const char* s, std::size_t n) {
  return t.size() == n && sameBytes(t.start, s, n);
}

// Optional '-', decimal digits; stops at the first other character. The magnitude
// saturates; *overflow tells whether it did.
std::uint64_t parseMagnitude(const Token& t, bool* negative, bool* overflow) {
  const char* p = t.start;
  *negative = false;
  *overflow = false;
  if (p < t.end && *p == '-') {
    *negative = true;
    ++p;
  }
  std::uint64_t v = 0;
  if (t.end - p <= 19) {  // nineteen digits cannot pass 2^64
    for (; p < t.end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + unsigned(*p - '0');
    return v;
  }
  for (; p < t.end && *p >= '0' && *p <= '9'; ++p) {
    unsigned d = unsigned(*p - '0');
    if (v > (UINT64_MAX - d) / 10) {
      *overflow = true;
      v = UINT64_MAX;
    } else if (!*overflow) {
      v = v * 10 + d;
    }
  }
  return v;
}

// strtol with a long of `bits` bits: out-of-range values clamp to the limits.
std::int64_t parseSigned(const Token& t, int bits) {
  bool neg, over;
  std::uint64_t mag = parseMagnitude(t, &neg, &over);
  const std::uint64_t maxPos = (std::uint64_t(1) << (bits - 1)) - 1;
  if (!neg) return std::int64_t(over || mag > maxPos ? maxPos : mag);
  if (over || mag > maxPos + 1) return -std::int64_t(maxPos) - 1;
  return mag == maxPos + 1 ? -std::int64_t(maxPos) - 1 : -std::int64_t(mag);
}

// strtoul with a long of `bits` bits: a leading '-' negates modulo 2^bits, a magnitude
// out of range gives the maximum.
std::uint64_t parseUnsigned(const Token& t, int bits) {
  bool neg, over;
  std::uint64_t mag = parseMagnitude(t, &neg, &over);
  const std::uint64_t maxU = bits == 64 ? UINT64_MAX : (std::uint64_t(1) << bits) - 1;
  if (over || mag > maxU) return maxU;
  return neg ? (0 - mag) & maxU : mag;
}

// The whole token is converted: the fixed form of a large double runs to over 300
// digits, and a cut token would read back a far smaller number. A token that starts with
// a decimal digit (after a '-') is read by from_chars, which rounds exactly as strtod
// does and reads the same prefix of such a token; hexadecimal numbers, the words strtod
// takes (inf, nan), and values from_chars cannot give (past a double's range, below its
// smallest) are left to strtod.
double parseDouble(const Token& t) {
  const char* digits = t.start + (t.start < t.end && *t.start == '-');
  {
    // A token of at most fifteen digits with a point and no exponent is its digits as a
    // whole number over a power of ten: both exact doubles, so the one rounding of the
    // division is the exact rounding strtod gives.
    static constexpr double kTens[16] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t whole = 0;
    int count = 0, decimals = -1;  // -1 before the point
    const char* p = digits;
    for (; p < t.end && count <= 15; ++p) {
      if (*p >= '0' && *p <= '9') {
        whole = whole * 10 + unsigned(*p - '0');
        ++count;
        if (decimals >= 0) ++decimals;
      } else if (*p == '.' && decimals < 0) {
        decimals = 0;
      } else {
        break;
      }
    }
    if (p == t.end && count > 0 && count <= 15) {
      const double value = double(whole) / kTens[decimals < 0 ? 0 : decimals];
      return digits != t.start ? -value : value;
    }
  }
  if (digits < t.end && *digits >= '0' && *digits <= '9' &&
      !(*digits == '0' && digits + 1 < t.end && (digits[1] == 'x' || digits[1] == 'X'))) {
    double value;
    if (std::from_chars(t.start, t.end, value).ec == std::errc()) return value;
  }
  char buf[400];
  if (t.size() < sizeof buf) {
    std::memcpy(buf, t.start, t.size());
    buf[t.size()] = 0;
    return std::strtod(buf, nullptr);
  }
  return std::strtod(std::string(t.start, t.end).c_str(), nullptr);
}

// The tokens of Tokenizer for a walk whose positions never go back, found from bitmaps
// of a window of 64 characters (word characters, spaces, and the quote and backslash
// that stop a string) instead of character by character: the build of a block's index
// reads every token of the block. A token that runs past the window goes on in the next
// one; a token the bitmaps do not settle plainly (a comment, a string with a backslash or
// without its closing quote) is left to Tokenizer, so every token is Tokenizer's own.
class WindowTokenizer {
 public:
  explicit WindowTokenizer(const char* end) : end_(end), scalar_(end) {}

  [[gnu::always_inline]] Token operator()(const char* pos) {
    // A position outside the window (the first, or one past it) loads the window there;
    // unsigned, a position before the window is outside too.
    std::size_t at = std::uintptr_t(pos) - std::uintptr_t(base_);
    if (at >= 64) {
      if (pos >= end_) return scalar(pos);
      load(pos);
      at = 0;
    }
    const std::uint64_t gap = ~space_ >> at;
    if (!gap) return spacesAcross();
    at += unsigned(__builtin_ctzll(gap));
    const char* p = base_ + at;
    if (word_ >> at & 1) {
      const std::uint64_t rest = ~word_ >> at;
      if (!rest) return wordAcross(p);
      return Token{p, p + __builtin_ctzll(rest)};
    }
    if (p >= end_) return Token{end_, end_};
    if (*p == '"') {
      const std::uint64_t rest = stop_ >> at >> 1;
      if (!rest) return stringAcross(p);
      const char* q = p + 1 + __builtin_ctzll(rest);
      return *q == '\\' ? scalar(p) : Token{p, q + 1};
    }
    return *p == '#' ? scalar(p) : Token{p, p + 1};
  }

 private:
  [[gnu::noinline]] Token scalar(const char* p) const { return scalar_(p); }
  // A token or spaces that run to the window's end go on in the windows after it.
  [[gnu::noinline]] Token spacesAcross() {
    do {
      if (end_ - base_ <= 64) return Token{end_, end_};
      load(base_ + 64);
    } while (!~space_);
    return (*this)(base_ + __builtin_ctzll(~space_));
  }
  [[gnu::noinline]] Token wordAcross(const char* p) {
    do load(base_ + 64);  // a word ends inside the text or at its end, where the padding is
    while (!~word_);
    return Token{p, base_ + __builtin_ctzll(~word_)};
  }
  [[gnu::noinline]] Token stringAcross(const char* p) {
    do {
      if (end_ - base_ <= 64) return scalar(p);  // no closing quote before the end
      load(base_ + 64);
    } while (!stop_);
    const char* q = base_ + __builtin_ctzll(stop_);
    return *q == '\\' ? scalar(p) : Token{p, q + 1};
  }
  // Classifies the 64 characters from `at`; those past the end are none of the three.
  void load(const char* at) {
    base_ = at;
    if (end_ - at < 64) {
      loadLast(at);
      return;
    }
    classify(at);
  }
  [[gnu::noinline]] void loadLast(const char* at) {
    alignas(16) char padded[64] = {};
    std::memcpy(padded, at, std::size_t(end_ - at));
    classify(padded);
  }
  void classify(const char* bytes) {
#ifdef __SSE2__
    std::uint64_t word = 0, space = 0, stop = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
      auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
      auto within = [](__m128i t, char top) { return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(top)), t); };
      // Letters; '-', '.' and the digits (0x2D to 0x39 but '/'); '_'.
      const __m128i letter = within(_mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), 'z' - 'a');
      const __m128i number = _mm_andnot_si128(eq('/'), within(_mm_sub_epi8(v, _mm_set1_epi8('-')), '9' - '-'));
      const __m128i w = _mm_or_si128(_mm_or_si128(letter, number), eq('_'));
      const __m128i s = _mm_or_si128(_mm_or_si128(eq(' '), eq('\t')), _mm_or_si128(eq('\r'), eq('\n')));
      const __m128i q = _mm_or_si128(eq('"'), eq('\\'));
      word |= std::uint64_t(unsigned(_mm_movemask_epi8(w))) << (16 * i);
      space |= std::uint64_t(unsigned(_mm_movemask_epi8(s))) << (16 * i);
      stop |= std::uint64_t(unsigned(_mm_movemask_epi8(q))) << (16 * i);
    }
    word_ = word;
    space_ = space;
    stop_ = stop;
#else
    word_ = space_ = stop_ = 0;
    for (int i = 0; i < 64; ++i) {
      const char c = bytes[i];
      word_ |= std::uint64_t(kTokenWord.table[static_cast<unsigned char>(c)]) << i;
      space_ |= std::uint64_t(c == ' ' || c == '\t' || c == '\r' || c == '\n') << i;
      stop_ |= std::uint64_t(c == '"' || c == '\\') << i;
    }
#endif
  }

  const char* base_ = nullptr;  // the window's first character
  std::uint64_t word_ = 0, space_ = 0, stop_ = 0;
  const char* end_;
  Tokenizer scalar_;
};

// Whether the text from p, a place where no block, list or string is open, ends with one
// still open (a file cut short): brackets counted outside strings and "#" comments, the
// strings' escapes skipped as Tokenizer skips them (a "\x" takes two characters after it).
bool endsOpen(const char* p, const char* end) {
  int depth = 0;
  bool inString = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (inString) {
      if (c == '\\') {
        if (p + 1 < end && (*++p == 'x' || *p == 'X') && p + 1 < end) ++p;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '#') {
      while (p + 1 < end && p[1] != '\n') ++p;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return inString || depth > 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

TextIArchive::TextIArchive() : Archive(INPUT | TEXT) {}

TextIArchive::~TextIArchive() { release(); }

void TextIArchive::release() {
  // Told when the reading is over, after what the reading itself found.
  if (text_ && (endSettled_ ? endsOpen_ : endsOpen(whole_, end_)))
    reportDamagedInput("refl::TextIArchive", "the text ends inside a block, a list or a string (cut short?)");
  if (owned_ && text_) MemFree(const_cast<char*>(text_));
  text_ = end_ = whole_ = settleFrom_ = nullptr;
  endSettled_ = endsOpen_ = false;
  owned_ = false;
}

void TextIArchive::settleEnd() {
  endsOpen_ = endsOpen(whole_, end_);
  endSettled_ = true;
  settleFrom_ = end_;  // a whole value ends before it
}

bool TextIArchive::load(const char* fileName) {
  std::vector<std::uint8_t> bytes;
  if (!fileName || !plat::readWholeFile(fileName, bytes)) return false;
  if (bytes.empty()) return false;
  char* buffer = static_cast<char*>(MemCalloc(bytes.size() + 1, 1));
  if (!buffer) {
    REFL_FAIL("refl::TextIArchive::load", "buffer");
    return false;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  fileName_ = fileName;
  return open(bytes.size(), buffer, true);
}

bool TextIArchive::open(std::size_t size, const char* text, bool owned) {
  if (size == 0 || !text) {
    if (owned && text) MemFree(const_cast<char*>(text));
    return false;
  }
  release();
  text_ = text;
  owned_ = owned;
  const void* nul = std::memchr(text, 0, size);
  end_ = nul ? static_cast<const char*>(nul) : text + size;
  whole_ = text_;
  settleFrom_ = end_ - std::min(kShortRest, end_ - text_);
  if (settleFrom_ == text_) settleEnd();
  linePos_ = nullptr;
  lineAtPos_ = 1;
  stack_.clear();
  Token first = tokenize(text_);
  stack_.push_back(Level{first.start});
  token_ = Token{first.start, first.start};
  return true;
}

bool TextIArchive::isBoolWord(const Token& t) {
  static const char* const kBools[] = {"true", "True", "TRUE", "false", "False", "FALSE"};
  for (const char* b : kBools)
    if (tokenEquals(t, b, std::strlen(b))) return true;
  return false;
}

int TextIArchive::lineOf(const char* pos) const {
  const char* p = text_;
  int line = 1;
  if (linePos_ && linePos_ <= pos) {
    p = linePos_;
    line = lineAtPos_;
  }
  for (; p && p < pos && p < end_; ++p)
    if (*p == '\n') ++line;
  linePos_ = p;
  lineAtPos_ = line;
  return line;
}

std::string TextIArchive::levelLine() const {
  return fileName_ + ": " + std::to_string(stack_.empty() ? 0 : lineOf(stack_.back().start)) + " line";
}

std::string TextIArchive::placeOf(const char* name) const {
  std::string place;
  const auto add = [&](const std::string& part) { place += (place.empty() ? "" : ", ") + part; };
  for (std::size_t k = 1; k < stack_.size(); ++k) {
    const Level& level = stack_[k];
    if (level.name && *level.name) add(level.name);
    if (level.element != kNoElement) add("element " + std::to_string(level.element + 1));
  }
  if (name && *name) add(name);
  return place.empty() ? "the text" : place;
}

void TextIArchive::wrongShape(const char* name, const char* expected) {
  const Token found = token_;
  std::string shape;
  if (found.empty() || isClose(found)) {
    shape = "nothing";
  } else if (found.is('{')) {
    shape = "a block";
  } else if (found.is('[')) {
    shape = "a list";
  } else if (*found.start == '"') {
    shape = "a string";
  } else if (kTokenWord.table[static_cast<unsigned char>(*found.start)]) {
    constexpr std::size_t kLongest = 40;
    shape = found.size() > kLongest ? std::string(found.start, kLongest) + "..." : std::string(found.start, found.end);
  } else {
    shape = "'" + std::string(found.start, found.end) + "'";
  }
  const std::string message = "line " + std::to_string(lineOf(found.start)) + ": " + placeOf(name) + ": " + shape +
                              " where " + expected + " belongs";
  reportDamagedInput("refl::TextIArchive::operator ()", message.c_str());
  putBack();
  if (!found.empty() && !isClose(found)) skipValue();
}

void TextIArchive::namedElement(const Token& name) {
  if (stack_.empty() || stack_.back().element == kNoElement) return;
  constexpr std::size_t kLongest = 40;
  const std::string shown =
      name.size() > kLongest ? std::string(name.start, kLongest) + "..." : std::string(name.start, name.end);
  const std::string message = "line " + std::to_string(lineOf(name.start)) + ": " + placeOf(nullptr) +
                              ": an entry named " + shown + " where an element belongs";
  reportDamagedInput("refl::TextIArchive::operator ()", message.c_str());
}

void TextIArchive::expect() {
  if (token_.is('=')) return;
  const char* lineEnd = token_.start;
  while (lineEnd < end_ && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
  std::string message = "Error parsing file, expected '=' at line " +
                        std::to_string(lineOf(token_.start)) + ":\n" +
                        std::string(token_.start, lineEnd);
  REFL_FAIL_TEXT("refl::TextIArchive::expect", "0", message.c_str());
  putBack();
}

bool TextIArchive::openContainerBracket() {
  read();
  if (token_.is('[')) return true;
  putBack();
  return false;
}

bool TextIArchive::tooDeep() {
  // The root is a level of its own.
  if (stack_.size() <= kArchiveMaxNesting) return false;
  const std::string message = levelLine() + ": " + kArchiveTooDeep;
  reportDamagedInput("refl::TextIArchive::operator ()", message.c_str());
  closeBracket();
  return true;
}

bool TextIArchive::closeBracket() {
  int depth = 0;
  for (;;) {
    read();
    if (token_.empty()) {
      std::string message = levelLine() + ": End of file while no matching bracket found";
      REFL_FAIL_TEXT("refl::TextIArchive::closeBracket", "0", message.c_str());
      return false;
    }
    if (token_.is('{') || token_.is('[')) {
      ++depth;
    } else if (isClose(token_)) {
      if (depth == 0) return token_.is('}');
      --depth;
    }
  }
}

void TextIArchive::skipValue() {
  read();
  if (token_.is('{')) {
    closeBracket();
    return;
  }
  // A value missing before the bracket that closes its block (`x = }`): the bracket is
  // the block's, not the value's. The outermost level has no bracket of its own: one
  // there is a stray, taken as the value as before.
  if (isClose(token_) && stack_.size() > 1) {
    putBack();
    return;
  }
  putBack();
  if (openContainerBracket()) {
    closeBracket();
    return;
  }
  read();
}

// The entries of a block in text order: where each starts and, for a named one, where
// its "=" stands; entries of one name chained in text order, the first of each name in an
// open-addressed table.
struct TextIArchive::BlockIndex {
  static constexpr std::uint8_t kFarEquals = UINT8_MAX;
  // Positions are offsets into the text (16 bytes an entry instead of 40: a large block's
  // index is built and searched through the cache).
  struct Entry {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // where its value ends
    std::uint32_t hash = 0;
    std::uint16_t nameLength = 0;  // 0 for an entry without a name
    bool unique = false;  // the only entry of its name
    // From the name's end to its "=" when nearer than kFarEquals; a farther one is found
    // by reading the token after the name again.
    std::uint8_t equalsGap = 0;
    bool operator==(const Entry&) const = default;
  };
  static constexpr std::size_t kLongestText = UINT32_MAX, kLongestName = UINT16_MAX;
  const char* text = nullptr;  // where the offsets count from
  const char* at(std::uint32_t offset) const { return text + offset; }
  std::uint32_t offsetOf(const char* p) const { return std::uint32_t(p - text); }
  std::vector<Entry> entries;
  // For each entry of a name written more than once, the next entry of that name or -1;
  // empty while every name is written once.
  std::vector<std::int32_t> nextSame;
  const char* close = nullptr;  // the block's closing bracket; null when the text ends it
  // A slot holds what a look-up of a name needs from its first entry, so a look-up in a
  // random order touches the slot and the text, not a third place (the entry).
  // An empty slot is zero bytes (a name is never empty), so an empty table is a memset.
  struct Slot {
    int entry;  // the first entry of a name
    std::uint32_t hash;  // its name's hash, so most probes stop without the text
    std::uint32_t start;  // where that entry's name starts
    std::uint16_t nameLength;  // 0 for an empty slot
    bool unique;  // the only entry of its name
    std::uint8_t equalsGap;  // from the name's end to its "=", when nearer than kFarEquals
  };
  std::unique_ptr<Slot[]> slots;
  std::size_t slotMask = 0;  // the slot count less one, a power of two less one
  mutable std::size_t after = 0;  // the entry after the one found last, where reading goes on

  // Sixteen bytes at a time (the last sixteen overlapping the ones before) folded by one
  // wide multiplication each, whose two halves carry every bit of both words: a name of
  // up to sixteen bytes costs one multiplication.
  static std::uint32_t hashOf(const char* p, std::size_t n) {
    auto load = [](const char* at, std::size_t bytes) {
      std::uint64_t w = 0;
      std::memcpy(&w, at, bytes);
      return w;
    };
    auto fold = [](std::uint64_t a, std::uint64_t b) {
      const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
      return std::uint64_t(product) ^ std::uint64_t(product >> 64);
    };
    constexpr std::uint64_t kA = 0xA0761D6478BD642Full, kB = 0xE7037ED1A0B428DBull, kC = 0x8EBC6AF09C88C6E3ull;
    std::uint64_t seed = kC ^ n, a = 0, b = 0;
    if (n > 16) {
      for (std::size_t i = 0; i + 16 < n; i += 16) seed = fold(load(p + i, 8) ^ kA, load(p + i + 8, 8) ^ seed);
      a = load(p + n - 16, 8);
      b = load(p + n - 8, 8);
    } else if (n >= 8) {
      a = load(p, 8);
      b = load(p + n - 8, 8);
    } else if (n >= 4) {
      a = load(p, 4);
      b = load(p + n - 4, 4);
    } else if (n > 0) {
      a = std::uint64_t(static_cast<unsigned char>(p[0])) << 16 | std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8 |
          static_cast<unsigned char>(p[n - 1]);
    }
    const std::uint64_t h = fold(a ^ kA, b ^ seed ^ kB);
    return std::uint32_t(h ^ (h >> 32));
  }
  // The slot of a name: the one holding its first entry, or the empty one it would take.
  std::size_t slotOf(const char* p, std::size_t n, std::uint32_t h) const {
    const std::size_t mask = slotMask;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.nameLength == 0) return i;
      if (slot.hash == h && std::size_t(slot.nameLength) == n && sameBytes(at(slot.start), p, n)) return i;
    }
  }
};

template <class Tokens>
const char* TextIArchive::valueEnd(const char* pos, Tokens& tokenize) const {
  Token t = tokenize(pos);
  if (!t.is('{') && !t.is('[')) return t.end;
  int depth = 0;
  for (;;) {
    t = tokenize(t.end);
    if (t.empty()) return nullptr;
    if (t.is('{') || t.is('[')) {
      ++depth;
    } else if (isClose(t) && depth-- == 0) {
      return t.end;
    }
  }
}

// The walk of findName over the block from its start, without reading: every entry up
// to the closing bracket or the end of the text. False where the walk would report (a
// name without "=", brackets that do not close). `tokenize` gives Tokenizer's tokens for
// positions that never go back.
template <class Tokens>
[[gnu::flatten]] bool TextIArchive::buildIndex(BlockIndex& index, Tokens& tokenize) const {
  if (std::size_t(end_ - text_) > BlockIndex::kLongestText) return false;
  index.text = text_;
  const char* pos = stack_.back().start;
  for (;;) {
    const Token t = tokenize(pos);
    if (t.empty()) break;
    if (isClose(t)) {
      index.close = t.start;
      break;
    }
    // Made in place (a copy of a just-written entry stalls the processor); a damaged
    // block's index is dropped whole.
    BlockIndex::Entry& e = index.entries.emplace_back();
    e.start = index.offsetOf(t.start);
    const char* value = t.start;
    if (isName(t)) {
      const Token equals = tokenAfterName(t, tokenize);
      if (!equals.is('=') || t.size() > BlockIndex::kLongestName) return false;
      const std::size_t gap = std::size_t(equals.start - t.end);
      e.equalsGap = gap < BlockIndex::kFarEquals ? std::uint8_t(gap) : BlockIndex::kFarEquals;
      e.nameLength = std::uint16_t(t.size());
      e.hash = BlockIndex::hashOf(t.start, t.size());
      value = equals.end;
    }
    // A value that is not a block is its one token; a closing bracket where the value
    // belongs is the block's, below the outermost level (as skipValue reads it).
    const Token v = tokenize(value);
    pos = v.is('{') || v.is('[') ? valueEnd(value, tokenize) : isClose(v) && stack_.size() > 1 ? value : v.end;
    if (!pos) return false;
    e.end = index.offsetOf(pos);
  }
  std::size_t size = 16;
  while (size < index.entries.size() + index.entries.size() / 2) size *= 2;
  index.slots.reset(new BlockIndex::Slot[size]);
  std::memset(static_cast<void*>(index.slots.get()), 0, size * sizeof(BlockIndex::Slot));
  index.slotMask = size - 1;
  // From the last entry back, each in front of the later ones of its name: the slot ends
  // with the first, and every chain runs in text order. The slots of the entries eight
  // ahead are fetched while these go in.
  for (std::size_t k = index.entries.size(); k-- > 0;) {
    if (k >= 8) __builtin_prefetch(&index.slots[index.entries[k - 8].hash & (size - 1)], 1);
    BlockIndex::Entry& e = index.entries[k];
    if (!e.nameLength) continue;
    BlockIndex::Slot& slot = index.slots[index.slotOf(index.at(e.start), e.nameLength, e.hash)];
    e.unique = slot.nameLength == 0;
    if (!e.unique) {
      if (index.nextSame.empty()) index.nextSame.assign(index.entries.size(), -1);
      index.nextSame[k] = slot.entry;
      index.entries[std::size_t(slot.entry)].unique = false;
    }
    slot = {int(k), e.hash, e.start, e.nameLength, e.unique, e.equalsGap};
  }
  return true;
}

int TextIArchive::findIndexed(const BlockIndex& index, std::string_view name) {
  // The name's slot is fetched first: in a random order it is not in the cache, and the
  // checks below run while it comes.
  const std::uint32_t hash = BlockIndex::hashOf(name.data(), name.size());
  // The "=" after an indexed name: the build saw it there.
  auto equalsOf = [&](std::uint32_t nameStart, std::uint16_t length, std::uint8_t gap) {
    const char* nameEnd = index.at(nameStart + length);
    return gap != BlockIndex::kFarEquals ? nameEnd + gap : tokenAfterName(Token{index.at(nameStart), nameEnd}).start;
  };
  __builtin_prefetch(&index.slots[hash & index.slotMask]);
  std::size_t from = 0;  // the entry the walk would test first
  const char* start;     // where it would stop after a full circle
  const std::size_t after = index.after;
  if (after > 0 && after < index.entries.size() && token_.end == index.at(index.entries[after - 1].end)) {
    // Right after the value of the entry found last: the next entry is where reading
    // stands, without reading its first token again.
    from = after;
    start = index.at(index.entries[after].start);
  } else if (const Token t = tokenize(token_.end); t.empty()) {
    // The walk starts again at the block's first token.
    if (index.close || index.entries.empty()) return -1;
    start = index.at(index.entries[0].start);
  } else if (t.start == index.close) {
    start = t.start;
  } else if (after < index.entries.size() && index.at(index.entries[after].start) == t.start) {
    from = after;
    start = t.start;
  } else {
    const std::uint32_t offset = index.offsetOf(t.start);
    auto it = std::lower_bound(index.entries.begin(), index.entries.end(), offset,
                               [](const BlockIndex::Entry& e, std::uint32_t p) { return e.start < p; });
    if (it == index.entries.end() || it->start != offset) return -1;  // inside an entry
    from = std::size_t(it - index.entries.begin());
    start = t.start;
  }
  // The entry where the reading stands, and the one before the entry found last (a
  // block read backwards), are tried before the table: found there when the name is theirs
  // and the rule below would give them.
  auto isNamed = [&](std::size_t k) {
    const BlockIndex::Entry& e = index.entries[k];
    return e.hash == hash && e.nameLength == name.size() && sameBytes(index.at(e.start), name.data(), name.size());
  };
  int found = -1;
  if (from < index.entries.size() && isNamed(from)) {
    found = int(from);
  } else if (const std::size_t before = index.after - 2;
             index.after >= 2 && before < index.entries.size() && index.entries[before].unique && isNamed(before)) {
    found = int(before);
  } else {
    const BlockIndex::Slot& slot = index.slots[index.slotOf(name.data(), name.size(), hash)];
    if (slot.nameLength == 0) {
      token_ = Token{start, start};
      return 0;
    }
    found = slot.entry;
    if (slot.unique) {
      // The name's only entry, its "=" known from the slot when near the name: the entry
      // is not read here. It is fetched for the next look-up, which starts at it.
      __builtin_prefetch(&index.entries[std::size_t(found)]);
      __builtin_prefetch(&index.entries[std::size_t(found)] + 1);
      index.after = std::size_t(found) + 1;
      const char* equals = equalsOf(slot.start, slot.nameLength, slot.equalsGap);
      token_ = Token{equals, equals + 1};
      return 1;
    }
    // The first from the block's start, unless one follows `from`.
    for (int k = found; k >= 0; k = index.nextSame[std::size_t(k)]) {
      if (std::size_t(k) >= from) {
        found = k;
        break;
      }
    }
  }
  const BlockIndex::Entry& e = index.entries[std::size_t(found)];
  const char* equals = equalsOf(e.start, e.nameLength, e.equalsGap);
  token_ = Token{equals, equals + 1};
  index.after = std::size_t(found) + 1;
  return 1;
}

bool TextIArchive::findName(const char* name) {
  if (stack_.empty()) {
    REFL_FAIL("refl::TextIArchive::findName", "!stack_.empty()");
    return false;
  }
  const char* blockStart = stack_.back().start;
  if (!text_ || blockStart >= end_) return false;
  const bool wantName = name && *name;
  const std::size_t nameLen = wantName ? std::strlen(name) : 0;

  // A field that is not where the reading stands would cost a walk around the block;
  // the block's index answers as the walk would.
  if (wantName) {
    Level& level = stack_.back();
    if (!level.index && !level.unindexable) {
      const Token next = tokenize(token_.end);
      if (tokenEquals(next, name, nameLen) && isName(next)) {
        // The field is where the reading stands, as the walk's first step finds it.
        token_ = tokenAfterName(next);
        if (!token_.is('=')) expect();
        return true;
      }
      auto index = std::make_shared<BlockIndex>();
      WindowTokenizer tokens(end_);
      if (buildIndex(*index, tokens)) {
        level.index = std::move(index);
      } else {
        level.unindexable = true;
      }
    }
    if (level.index) {
      const int r = findIndexed(*level.index, std::string_view(name, nameLen));
      if (r >= 0) return r == 1;
    }
  }

  read();
  if (token_.empty()) {
    rewind();
    read();
    if (token_.empty()) return false;
  }

  const char* start = token_.start;  // where the search began
  int rewinds = 0;
  bool justRewound = false;
  if (!wantName) {
    if (isName(token_)) {
      namedElement(token_);
      read();
      expect();
      skipValue();
    } else {
      const bool closing = isClose(token_);
      putBack();
      return !closing;
    }
  } else if (isName(token_)) {
    const bool found = tokenEquals(token_, name, nameLen);
    read();
    expect();
    if (found) return true;
    skipValue();
  } else if (isClose(token_)) {
    rewind();
    ++rewinds;
    justRewound = true;
  } else {
    putBack();
    skipValue();
  }

  for (;;) {
    read();
    if (token_.empty() || (isClose(token_) && token_.start != start)) {
      if (token_.empty() && justRewound) return false;  // the block holds nothing
      if (rewinds > 0) {
        // A second wrap without meeting the start again: brackets in this block do not
        // balance, so the start cannot be reached. End the search.
        std::string message = levelLine() + ": Unbalanced brackets while searching a field";
        REFL_FAIL_TEXT("refl::TextIArchive::findName", "0", message.c_str());
        token_ = Token{start, start};
        return false;
      }
      rewind();
      ++rewinds;
      justRewound = true;
      continue;
    }
    justRewound = false;
    if (token_.start == start) {
      putBack();
      return false;  // one full circle
    }
    if (!wantName) {
      if (!isName(token_)) {
        putBack();
        return true;
      }
      namedElement(token_);
      read();
      if (token_.empty()) return false;
      expect();
      skipValue();
      continue;
    }
    if (isName(token_)) {
      const bool found = tokenEquals(token_, name, nameLen);
      read();
      expect();
      if (found) return true;
      skipValue();
    } else {
      putBack();
      skipValue();
    }
  }
}

bool TextIArchive::indexBuildsAgree(std::size_t size, const char* text) {
  TextIArchive ar;
  if (!ar.open(size, text, false)) return true;
  // The outermost block and the blocks of the first brackets, as the reader opens them.
  const Tokenizer tokenize(ar.end_);
  std::vector<const char*> starts{ar.stack_.back().start};
  for (Token t = tokenize(ar.text_); !t.empty() && starts.size() < 64; t = tokenize(t.end))
    if (t.is('{') || t.is('[')) starts.push_back(t.end);
  for (const char* start : starts) {
    ar.stack_.back().start = start;
    BlockIndex walked, chunked;
    Tokenizer scalar(ar.end_);
    WindowTokenizer windows(ar.end_);
    const bool built = ar.buildIndex(walked, scalar);
    if (ar.buildIndex(chunked, windows) != built) return false;
    if (built && (walked.entries != chunked.entries || walked.close != chunked.close || walked.nextSame != chunked.nextSame))
      return false;
  }
  return true;
}

void TextIArchive::checkValueToken() {
  if (!token_.empty()) return;
  std::string message = levelLine() + ": End of file while reading element's value";
  REFL_FAIL_TEXT("refl::TextIArchive::checkValueToken", "0", message.c_str());
}

bool TextIArchive::valueToken(const char* name, const char* expected) {
  if (!findName(name)) return false;
  read();
  if (token_.empty()) {
    checkValueToken();
    return true;
  }
  // A number or a bool is one word; a string, a block or a list is no value of it.
  if (!kTokenWord.table[static_cast<unsigned char>(*token_.start)]) {
    wrongShape(name, expected);
    return false;
  }
  tookValue();
  return true;
}

bool TextIArchive::operator()(char& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = static_cast<char>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(signed char& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = static_cast<signed char>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(unsigned char& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = static_cast<unsigned char>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(short& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = static_cast<short>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(unsigned short& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = static_cast<unsigned short>(parseUnsigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(unsigned long long& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = parseUnsigned(token_, 64);
  return true;
}
bool TextIArchive::operator()(long long& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = parseSigned(token_, 64);
  return true;
}
bool TextIArchive::operator()(unsigned int& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = static_cast<unsigned int>(parseUnsigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(int& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  value = static_cast<int>(parseSigned(token_, 32));
  return true;
}
// A value that is not a number ("-nan", as a float the program never keeps) is read as
// missing: the field keeps what it had. Kept, it would be written back at every save of
// the file, where the writer refuses it, and it would place or size whatever reads it
// nowhere.
bool TextIArchive::operator()(double& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  const double read = token_.empty() ? 0.0 : parseDouble(token_);
  if (std::isnan(read)) return false;
  value = read;
  return true;
}
bool TextIArchive::operator()(float& value, const char* name, const char*) {
  if (!valueToken(name, "a number")) return false;
  const double read = token_.empty() ? 0.0 : parseDouble(token_);
  if (std::isnan(read)) return false;
  value = static_cast<float>(read);
  return true;
}
bool TextIArchive::operator()(bool& value, const char* name, const char*) {
  if (!valueToken(name, "true or false")) return false;
  value = tokenEquals(token_, "true", 4) || tokenEquals(token_, "True", 4) ||
          tokenEquals(token_, "TRUE", 4);
  return true;
}

bool TextIArchive::operator()(std::string& value, const char* name, const char*) {
  if (!findName(name)) return false;
  read();
  if (token_.empty()) return false;
  if (*token_.start != '"') {
    wrongShape(name, "a string");
    return false;
  }
  tookValue();
  if (token_.size() < 2 || token_.end[-1] != '"') {
    // A quote never closed: the text ends inside the string (a file cut short). Damaged
    // input, not a fault of the program: a warning, collected by a file's scope.
    reportDamagedInput("refl::TextIArchive::operator ()", "Reached end of file while reading string");
    return false;
  }
  unescape(value, token_.start + 1, token_.end - 1);
  return true;
}

void TextIArchive::unescape(std::string& out, const char* begin, const char* end) {
  if (!std::memchr(begin, '\\', std::size_t(end - begin))) {
    out.assign(begin, end);
    return;
  }
  out.clear();
  out.reserve(std::size_t(end - begin));
  for (const char* p = begin; p < end; ++p) {
    // The characters up to the next backslash stand for themselves.
    const void* slash = std::memchr(p, '\\', std::size_t(end - p));
    const char* run = slash ? static_cast<const char*>(slash) : end;
    out.append(p, run);
    p = run;
    if (p + 1 >= end) break;  // the end, or a backslash right before the closing quote
    char e = *++p;
    switch (e) {
      case '0':
        out.push_back('\0');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x':
        if (end - (p + 1) >= 2) {
          out.push_back(char(hexValue(p[1]) << 4 | hexValue(p[2])));
          p += 2;
        } else {
          out.push_back('x');
        }
        break;
      default:  // '"', '\'', '\\' and every other character stand for themselves
        out.push_back(e);
        break;
    }
  }
}

bool TextIArchive::operator()(const Serializer& ser, const char* name, const char*) {
  if (!findName(name)) return false;
  read();
  if (!token_.is('{')) {
    if (token_.empty())
      putBack();
    else
      wrongShape(name, "a block");
    return false;
  }
  if (tooDeep()) return false;
  stack_.push_back(Level{token_.end, name});
  ser(*this);
  REFL_CHECK("refl::TextIArchive::operator ()", !stack_.empty());
  if (!stack_.empty()) stack_.pop_back();
  bool closed = closeBracket();
  REFL_CHECK("refl::TextIArchive::operator ()", closed);
  if (closed) tookValue();
  return true;
}

bool TextIArchive::operator()(ContainerSerializationInterface& ser, const char* name, const char*) {
  if (!findName(name)) return false;
  read();
  if (!token_.is('[')) {
    if (token_.empty())
      putBack();
    else
      wrongShape(name, "a list");
    return false;
  }
  if (tooDeep()) return false;
  stack_.push_back(Level{token_.end, name});
  std::size_t count = ser.size();
  std::size_t index = 0;
  for (;;) {
    read();
    if (token_.is('}')) {
      REFL_FAIL("refl::TextIArchive::operator ()",
                "0 && \"Syntax error: closing container with '}'\"");
      stack_.pop_back();
      return false;
    }
    if (token_.is(']')) break;
    if (token_.empty()) {
      REFL_FAIL("refl::TextIArchive::operator ()",
                "0 && \"Reached end of file while reading container!\"");
      stack_.pop_back();
      return false;
    }
    putBack();
    if (index == count && !ser.isFixedSize()) count = index + 1;
    const char* before = token_.end;
    if (index < count) {
      stack_.back().element = index;
      ser(*this, "", "");
      // An element that did not move the reading forward (absent, or found by a search
      // that wrapped back to an earlier element) is skipped, so the loop always ends.
      if (token_.end <= before) {
        token_ = Token{before, before};
        skipValue();
      }
    } else {
      skipValue();
    }
    ser.next();
    ++index;
  }
  if (index < count) ser.resize(index);
  stack_.pop_back();
  tookValue();
  return true;
}

}  // namespace refl
