#include "interface/blockpar/tblockpar.h"

#include <array>
#include <climits>
#include <cstring>
#include <emmintrin.h>
#include <cstddef>
#include <new>
#include <utility>

#include "core/strings/static_object.h"

namespace {

// Byte classes of the scanner, one table look-up per byte.
enum : unsigned char {
  kBlank = 1,      // space, tab, CR, LF
  kEndsName = 2,   // "=", "{", CR, LF, and "/" when a comment starts there
  kEndsValue = 4,  // "{", "}", CR, LF, and "/" when a comment starts there
};
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t'}) t[c] = kBlank;
  for (unsigned char c : {'\r', '\n'}) t[c] = kBlank | kEndsName | kEndsValue;
  t[static_cast<unsigned char>('=')] = kEndsName;
  t[static_cast<unsigned char>('{')] = kEndsName | kEndsValue;
  t[static_cast<unsigned char>('}')] = kEndsValue;
  t[static_cast<unsigned char>('/')] = kEndsName | kEndsValue;
  return t;
}();

bool isBlank(char c) { return kByteClass[static_cast<unsigned char>(c)] & kBlank; }
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "//" or "/*" starts at p.
bool commentAt(const char* p, const char* end) {
  return end - p >= 2 && p[0] == '/' && (p[1] == '/' || p[1] == '*');
}

// Skips blanks and comments. A line comment stops before its line break (a blank, skipped
// next); a block comment without its "*/" runs to the end.
// Always inlined: each place that skips a gap gets its own branches, so the predictor
// learns the gaps typical of that place (an indentation before a name, none before "=").
[[gnu::always_inline]] inline const char* skipGap(const char* p, const char* end) {
  for (;;) {
    while (p < end && isBlank(*p)) ++p;
    if (!commentAt(p, end)) return p;
    const bool line = p[1] == '/';
    p += 2;
    if (line) {
      while (p < end && *p != '\n' && *p != '\r') ++p;
    } else {
      while (end - p >= 2 && !(p[0] == '*' && p[1] == '/')) ++p;
      p = end - p >= 2 ? p + 2 : end;
    }
  }
}

// The first byte of [p, end) of the class, where a "/" counts only as a comment's start.
// Sixteen bytes are looked at together while that many remain: line breaks, slashes and
// the two other bytes that end a name or a value are searched for at once.
template <char StopA, char StopB>
const char* scanTo(const char* p, const char* end) {
  constexpr unsigned char cls = StopA == '=' ? kEndsName : kEndsValue;
  const __m128i a = _mm_set1_epi8(StopA), b = _mm_set1_epi8(StopB), cr = _mm_set1_epi8('\r'),
                lf = _mm_set1_epi8('\n'), slash = _mm_set1_epi8('/');
  for (;;) {
    for (;;) {
      if (end - p < 16) {
        while (p < end && !(kByteClass[static_cast<unsigned char>(*p)] & cls)) ++p;
        if (p == end) return p;
        break;
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                                       _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                                    _mm_cmpeq_epi8(v, slash)));
      const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (bits) {
        p += __builtin_ctz(bits);
        break;
      }
      p += 16;
    }
    if (*p != '/' || commentAt(p, end)) return p;
    ++p;  // a slash that starts no comment is part of the text
  }
}

// The first Byte in [p, end), or end; sixteen bytes at a time while that many remain.
template <char Byte>
const char* findByte(const char* p, const char* end) {
  const __m128i b = _mm_set1_epi8(Byte);
  for (; end - p >= 16; p += 16) {
    const unsigned bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), b)));
    if (bits) return p + __builtin_ctz(bits);
  }
  while (p < end && *p != Byte) ++p;
  return p;
}

const char* skipSpacesAndTabs(const char* p, const char* end) {
  while (p < end && isSpaceOrTab(*p)) ++p;
  return p;
}

// The end of [begin, end) without its trailing spaces and tabs.
const char* trimEnd(const char* begin, const char* end) {
  while (end > begin && isSpaceOrTab(end[-1])) --end;
  return end;
}

// Truncated toward zero; INT_MIN when the value does not fit, as the x86 conversion gives.
int truncToInt(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

AString key(std::string_view name) { return AString(name.data(), static_cast<int>(name.size())); }

struct EmptyBlockTag {};

}  // namespace

// Entries of one tree, made in chunks that grow from a few entries to 256: a small file
// takes little, a layout of thousands of entries a few dozen blocks, and the tree goes in
// one pass over its chunks instead of a release per entry. A chunk stays well below the
// size the C library maps fresh pages for, so a tree parsed again reuses warm memory.
struct TBlockPar::Arena {
  struct Chunk {
    Chunk* older;
  };
  static constexpr std::size_t kHead = (sizeof(Chunk) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);

  Chunk* newest = nullptr;
  Entry* free = nullptr;
  Entry* end = nullptr;
  std::size_t nextChunk = 4;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (newest) {
      Chunk* older = newest->older;
      ::operator delete(newest);
      newest = older;
    }
  }
  // Storage for one entry, not constructed.
  void* take() {
    if (free == end) {
      void* block = ::operator new(kHead + nextChunk * sizeof(Entry));
      auto* c = static_cast<Chunk*>(block);
      c->older = newest;
      newest = c;
      free = reinterpret_cast<Entry*>(static_cast<char*>(block) + kHead);
      end = free + nextChunk;
      if (nextChunk < 256) nextChunk *= 2;
    }
    return free++;
  }
};

void TBlockPar::releaseArena() noexcept {
  delete arena_;
  arena_ = nullptr;
}

void TBlockPar::dropEntries() noexcept {
  for (Entry* e = first_; e;) {
    Entry* next = e->next;
    e->~Entry();
    e = next;
  }
  first_ = last_ = nullptr;
  if (indexed_) index_.clear();
  indexed_ = false;
  count_ = 0;
}

void TBlockPar::clear() {
  dropEntries();
  if (!borrowsArena_) releaseArena();
  text_.clear();
  number_ = kNoValue;
}

TBlockPar& TBlockPar::append(const char* name, int length) {
  if (!arena_) arena_ = new Arena;
  Entry* e = new (arena_->take()) Entry;
  e->name.assign(name, length);
  e->block.arena_ = arena_;
  e->block.borrowsArena_ = true;
  if (last_)
    last_->next = e;
  else
    first_ = e;
  last_ = e;
  ++count_;
  if (indexed_) index_.findOrInsert(e->name)->value = &e->block;
  return e->block;
}

void TBlockPar::buildIndex() const {
  for (Entry* x = first_; x; x = x->next) index_.findOrInsert(x->name)->value = &x->block;
  indexed_ = true;
}

TBlockPar& TBlockPar::addEntry(std::string_view name, std::string_view value) {
  TBlockPar& child = append(name.data(), static_cast<int>(name.size()));
  child.text_.assign(value.data(), static_cast<int>(value.size()));
  child.number_ = kNotConverted;
  return child;
}

int TBlockPar::entryCount() const noexcept { return count_; }

namespace {
// Set when a parse meets the end of its text inside something still open.
thread_local bool t_endedInside = false;
// Set when that end came from blocks nested deeper than kMaxNesting.
thread_local bool t_tooDeep = false;
// The entry whose plain value the end of the text ended, if any.
thread_local TBlockPar* t_cutValue = nullptr;
}  // namespace

bool TBlockPar::endedInside() { return t_endedInside; }

bool TBlockPar::nestedTooDeep() { return t_tooDeep; }

static_assert(TBlockPar::kMaxNesting == 256, "the damage text names the bound");

const char* TBlockPar::damage() {
  return t_tooDeep ? "blocks nested deeper than 256 levels" : "the text ends inside a block (cut short?)";
}

TBlockPar::Cursor TBlockPar::parse(const char* text, int length) {
  t_endedInside = false;
  t_tooDeep = false;
  clear();
  Cursor c{text, text + (length > 0 ? length : 0), this, true};
  c.next();
  return c;
}

bool TBlockPar::parseEntry(TBlockPar& b, const char*& position, const char* end) {
  return entry(b, position, end, 0) == Step::More;
}

const char* TBlockPar::parseBlock(TBlockPar& b, const char* position, const char* end) {
  return block(b, position, end, 1);
}

bool TBlockPar::parseWhole(TBlockPar& b, const char* text, const char* end) {
  t_endedInside = false;
  t_tooDeep = false;
  t_cutValue = nullptr;
  block(b, text, end, 1);
  if (!t_endedInside) return true;
  // Cut short: a plain value the end of the text cut may be half a value (a file name
  // cut to the name of no file), and is not taken.
  if (t_cutValue) {
    t_cutValue->text_.clear();
    t_cutValue->number_ = kNoValue;
  }
  return false;
}

const char* TBlockPar::block(TBlockPar& b, const char* p, const char* end, int depth) {
  if (depth > kMaxNesting) {
    t_endedInside = true;
    t_tooDeep = true;
    return nullptr;
  }
  for (;;) {
    switch (entry(b, p, end, depth)) {
      case Step::More: break;
      case Step::Closed: return p;
      case Step::Ended: return nullptr;
    }
  }
}

// p is at the "{" of child's block.
TBlockPar::Step TBlockPar::childBlock(TBlockPar& child, const char*& p, const char* end, int depth) {
  const char* after = block(child, p + 1, end, depth + 1);
  if (!after) {
    t_endedInside = true;
    p = end;
    return Step::Ended;
  }
  p = after;
  return Step::More;
}

TBlockPar::Step TBlockPar::entry(TBlockPar& b, const char*& p, const char* end, int depth) {
  p = skipGap(p, end);
  if (p == end) return Step::Ended;
  if (*p == '}') {
    ++p;
    return Step::Closed;
  }

  // The name runs to "=", "{", a line break or a comment; a "}" is part of it.
  const char* name = p;
  p = scanTo<'=', '{'>(p, end);
  const char* nameEnd = trimEnd(name, p);
  p = skipGap(p, end);
  TBlockPar& child = b.append(name, static_cast<int>(nameEnd - name));
  if (p == end) return Step::Ended;
  if (*p == '{') return childBlock(child, p, end, depth);
  if (*p != '=') return Step::More;  // a name alone; the next entry starts here

  p = skipSpacesAndTabs(p + 1, end);
  child.number_ = kNotConverted;
  if (p < end && *p == '`') {
    // Backquoted: everything up to the next single backquote, lines included; "``" is one
    // backquote. Without its closing backquote the value holds the rest of the text.
    ++p;
    // The closing backquote first, so the value is made in one piece.
    const char* q = p;
    int doubled = 0;
    for (;;) {
      q = findByte<'`'>(q, end);
      if (end - q < 2 || q[1] != '`') break;
      ++doubled;
      q += 2;
    }
    const int length = static_cast<int>(q - p) - doubled;
    if (doubled == 0) {
      child.text_.assign(p, length);
    } else {
      // Short values (most) are put together on the stack and assigned at once.
      char shortValue[256];
      const bool onStack = length <= static_cast<int>(sizeof shortValue);
      if (!onStack) child.text_.reserve(length);
      int made = 0;
      for (const char* part = p;;) {
        const char* tick = findByte<'`'>(part, q);
        const int n = static_cast<int>(tick - part) + (tick < q ? 1 : 0);  // one of a pair
        if (onStack)
          std::memcpy(shortValue + made, part, static_cast<std::size_t>(n));
        else
          child.text_.append(part, n);
        made += n;
        if (tick == q) break;
        part = tick + 2;
      }
      if (onStack) child.text_.assign(shortValue, made);
    }
    if (q == end) {
      t_endedInside = true;
      p = end;
      return Step::Ended;
    }
    p = q + 1;
    p = skipSpacesAndTabs(p, end);
    if (p < end && *p == '{') return childBlock(child, p, end, depth);
    return Step::More;
  }

  // Plain: up to a line break, a brace or a comment, trailing blanks removed.
  const char* value = p;
  p = scanTo<'{', '}'>(p, end);
  child.text_.assign(value, static_cast<int>(trimEnd(value, p) - value));
  if (p == end) t_cutValue = &child;
  p = skipGap(p, end);
  if (p == end) return Step::Ended;
  if (*p == '{') return childBlock(child, p, end, depth);
  return Step::More;
}

double TBlockPar::number() const {
  if (number_ == kNotConverted) number_ = parseNumber(text_.view());
  return number_ == kNoValue ? 0.0 : number_;
}

const TBlockPar* TBlockPar::find(std::string_view name) const {
  if (count_ >= kIndexFrom) {
    if (!indexed_) buildIndex();
    const auto* node = index_.find(key(name));
    return node ? node->value : nullptr;
  }
  const TBlockPar* found = nullptr;
  for (const Entry* e = first_; e; e = e->next)
    if (e->name.view() == name) found = &e->block;
  return found;
}

const TBlockPar& TBlockPar::getBlock(std::string_view name) const {
  if (const TBlockPar* b = find(name)) return *b;
  return staticObject<EmptyBlockTag, TBlockPar>();
}

AString TBlockPar::getString(std::string_view name, const AString& def) const {
  const TBlockPar* b = find(name);
  return b && b->hasValue() ? b->text_ : def;
}

double TBlockPar::getNumber(std::string_view name, double def) const {
  const TBlockPar* b = find(name);
  return b && b->hasValue() ? b->number() : def;
}

float TBlockPar::getFloat(std::string_view name, float def) const {
  const TBlockPar* b = find(name);
  return b && b->hasValue() ? static_cast<float>(b->number()) : def;
}

int TBlockPar::getInt(std::string_view name, int def) const {
  const TBlockPar* b = find(name);
  return b && b->hasValue() ? truncToInt(b->number()) : def;
}

void TBlockPar::readShorts(std::string_view name, int n, short* out) const {
  const TBlockPar* b = find(name);
  if (!b || !b->hasValue() || b->text_.empty()) return;
  std::string_view parts[4];
  const int count = SplitText(b->text_.view(), ',', parts, n);
  for (int i = 0; i < count; ++i) out[i] = static_cast<short>(truncToInt(parseNumber(parts[i])));
}

Tvec<short, 2> TBlockPar::getVec2s(std::string_view name, Tvec<short, 2> def) const {
  short v[2] = {def.x, def.y};
  readShorts(name, 2, v);
  return {v[0], v[1]};
}

std::array<short, 4> TBlockPar::getVec4s(std::string_view name, std::array<short, 4> def) const {
  readShorts(name, 4, def.data());
  return def;
}

double TBlockPar::parseNumber(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  p = skipSpacesAndTabs(p, end);
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  double value = 0;
  while (p < end && isDigit(*p)) value = value * 10 + (*p++ - '0');
  if (p < end && *p == '.') {
    double step = 1;
    for (++p; p < end && isDigit(*p); ++p) {
      step *= 0.1;
      value += step * (*p - '0');
    }
  }
  return negative ? -value : value;
}

int SplitText(std::string_view text, char separator, std::string_view* parts, int maxParts) {
  int n = 0;
  std::size_t start = 0;
  while (n < maxParts) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts[n++] = text.substr(start);
      break;
    }
    parts[n++] = text.substr(start, at - start);
    start = at + 1;
  }
  return n;
}
