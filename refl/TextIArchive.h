// TextIArchive: reads the indented text of TextOArchive back into objects.
//
// The whole text is held in memory and read as tokens. A field is looked up by name in
// the block being read, starting after the previous field and wrapping once to the
// block's start, so fields may come in any order, unknown fields are skipped and
// missing fields leave values unchanged. '#' where a token may start begins a comment
// that runs to the end of the line. Parse errors are reported and reading goes on.
//
// The text ends at its size or at its first zero byte, whichever comes first; nothing
// past it is read, and a truncated or unbalanced text ends every search with a report
// and a false result.
#pragma once
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "refl/Archive.h"

namespace refl {

struct Token {
  const char* start = nullptr;
  const char* end = nullptr;

  bool empty() const { return start == end; }
  std::size_t size() const { return std::size_t(end - start); }
  bool is(char c) const { return end - start == 1 && *start == c; }
};

// The characters of a word token.
struct TokenWordSet {
  bool table[256] = {};
  constexpr TokenWordSet() {
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    table[int('_')] = table[int('-')] = table[int('.')] = true;
  }
};
inline constexpr TokenWordSet kTokenWord{};

// Splits a text into tokens: quoted strings, words of [A-Za-z0-9_.-], and single
// characters; whitespace and comments between them are skipped. At the end of the
// text it returns an empty token. Always inline: the reader calls it three times a field,
// and a token handed back through memory is read back wider than it was written, which
// stalls the processor.
class Tokenizer {
 public:
  explicit Tokenizer(const char* end) : end_(end) {}
  [[gnu::always_inline]] Token operator()(const char* pos) const;

 private:
  static bool isWord(char c);
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  // The end of the word that starts at p.
  const char* wordEnd(const char* p) const;

  const char* end_;
};

inline bool Tokenizer::isWord(char c) { return kTokenWord.table[static_cast<unsigned char>(c)]; }

inline const char* Tokenizer::wordEnd(const char* p) const {
#ifdef __SSE2__
  // Sixteen characters at a time while sixteen remain: letters, digits and "_.-".
  while (end_ - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto within = [](__m128i t, char top) { return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(top)), t); };
    const __m128i letter = within(_mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), 'z' - 'a');
    const __m128i digit = within(_mm_sub_epi8(v, _mm_set1_epi8('0')), '9' - '0');
    const __m128i mark = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('.'))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    const unsigned other = ~unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), mark))) & 0xFFFFu;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end_ && isWord(*p)) ++p;
  return p;
}

inline Token Tokenizer::operator()(const char* pos) const {
  const char* p = pos;
  for (;;) {
    while (p < end_ && isSpace(*p)) ++p;
    if (p < end_ && *p == '#') {
      while (p < end_ && *p != '\n') ++p;
      continue;
    }
    break;
  }
  Token t{p, p};
  if (p >= end_) return t;
  char c = *p;
  if (c == '"') {
    ++p;
#ifdef __SSE2__
    // Sixteen characters at a time to the first quote or backslash.
    while (end_ - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned stop = unsigned(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
      if (stop) {
        p += __builtin_ctz(stop);
        break;
      }
      p += 16;
    }
#endif
    while (p < end_) {
      char q = *p++;
      if (q == '"') break;
      if (q == '\\') {
        if (p >= end_) break;
        char e = *p++;
        if ((e == 'x' || e == 'X') && p < end_) ++p;
      }
    }
  } else if (isWord(c)) {
    p = wordEnd(p + 1);
  } else {
    ++p;
  }
  t.end = p;
  return t;
}

class TextIArchive : public Archive {
 public:
  TextIArchive();
  ~TextIArchive() override;

  // Reads the whole file; false when it cannot be read or is empty.
  bool load(const char* fileName);
  // Reads a caller's text of size bytes (zero-terminated or not); owned texts were
  // allocated with MemAlloc and are freed with MemFree. A size of 0 gives false. A
  // caller's text stays until the archive is released (destroyed or opened again): a
  // reading that stopped far from its end has the rest looked at then, for a cut end.
  bool open(std::size_t size, const char* text, bool owned);

  using Archive::operator();
  bool operator()(ContainerSerializationInterface& ser, const char* name, const char* label) override;
  bool operator()(const Serializer& ser, const char* name, const char* label) override;
  bool operator()(char& value, const char* name, const char* label) override;
  bool operator()(signed char& value, const char* name, const char* label) override;
  bool operator()(unsigned char& value, const char* name, const char* label) override;
  bool operator()(short& value, const char* name, const char* label) override;
  bool operator()(unsigned short& value, const char* name, const char* label) override;
  bool operator()(unsigned long long& value, const char* name, const char* label) override;
  bool operator()(long long& value, const char* name, const char* label) override;
  bool operator()(unsigned int& value, const char* name, const char* label) override;
  bool operator()(int& value, const char* name, const char* label) override;
  bool operator()(double& value, const char* name, const char* label) override;
  bool operator()(float& value, const char* name, const char* label) override;
  bool operator()(std::string& value, const char* name, const char* label) override;
  bool operator()(bool& value, const char* name, const char* label) override;

  // Decodes the characters between a quoted token's quotes.
  static void unescape(std::string& out, const char* begin, const char* end);

  // For tests: the index of the outermost block and of the blocks of the first 63
  // brackets, made by the fast build and by the token-at-a-time walk; false when any
  // entry, closing bracket or refusal differs.
  static bool indexBuildsAgree(std::size_t size, const char* text);

 private:
  struct BlockIndex;
  static constexpr std::size_t kNoElement = std::size_t(-1);
  struct Level {
    explicit Level(const char* s, const char* n = nullptr) : start(s), name(n) {}
    const char* start;
    // The field whose block or list this is (empty for an element), and in a list the
    // element being read: where a report says the damage is.
    const char* name;
    std::size_t element = kNoElement;
    // The block's fields by name, made by the first search that does not find its field
    // where the reading stands; `unindexable` when the block's text is damaged, where
    // only the walk gives the reports and the positions it always gave.
    std::shared_ptr<BlockIndex> index;
    bool unindexable = false;
  };

  void release();
  void read() { token_ = tokenize(token_.end); }
  // The value just taken ends at token_.end. At the outermost level, before the text's
  // end (a string that ends there may lack its closing quote), the text up to it is whole;
  // once what is left after that is short, whether the text ends open is settled at once.
  void tookValue() {
    const char* at = token_.end;
    if (stack_.size() != 1 || at <= whole_ || at >= end_) return;
    whole_ = at;
    if (at >= settleFrom_) settleEnd();
  }
  void settleEnd();
  void putBack() { token_.end = token_.start; }
  void rewind() { token_ = Token{stack_.back().start, stack_.back().start}; }
  [[gnu::always_inline]] Token tokenize(const char* pos) const { return Tokenizer(end_)(pos); }
  // A word that starts with a letter and is not one of the bool words.
  static bool isName(const Token& t) {
    if (t.empty()) return false;
    const char c = *t.start;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return (t.size() != 4 && t.size() != 5) || !isBoolWord(t);
  }
  static bool isBoolWord(const Token& t);
  static bool isClose(const Token& t) { return t.is('}') || t.is(']'); }

  bool findName(const char* name);
  // The search of findName answered from the block's index: 1 found, 0 absent, -1 when the
  // index cannot answer from where the reading stands (the walk does).
  int findIndexed(const BlockIndex& index, std::string_view name);
  template <class Tokens>
  bool buildIndex(BlockIndex& index, Tokens& tokenize) const;
  // The token after a name, where its "=" should be, from `tokenize` (the reader's own
  // tokenizer when not given). The " = " the writer puts after a name is taken as it stands.
  template <class Tokens>
  [[gnu::always_inline]] Token tokenAfterName(const Token& name, Tokens& tokenize) const {
    if (end_ - name.end >= 2 && name.end[0] == ' ' && name.end[1] == '=') return Token{name.end + 1, name.end + 2};
    return tokenize(name.end);
  }
  [[gnu::always_inline]] Token tokenAfterName(const Token& name) const {
    const Tokenizer tokenize(end_);
    return tokenAfterName(name, tokenize);
  }
  // The end of the value that starts at `pos`, as skipValue reads it; null when its
  // brackets do not close.
  template <class Tokens>
  const char* valueEnd(const char* pos, Tokens& tokenize) const;
  void expect();
  void skipValue();
  bool openContainerBracket();
  bool closeBracket();
  // Just after the bracket that opens a structure or a container: past kArchiveMaxNesting
  // levels the value is reported as damaged and skipped whole, and true.
  bool tooDeep();
  // Reads the value token of a number or bool; false when the field is absent or its
  // value has the wrong shape (`expected` names the right one in the report).
  bool valueToken(const char* name, const char* expected);
  void checkValueToken();
  int lineOf(const char* pos) const;
  std::string levelLine() const;
  // The value just read (token_) has the wrong shape for the field `name` (a list where a
  // block belongs, a block where a number belongs): reported as damaged input with its
  // line and the field's place, then skipped whole, brackets and all, so the fields after
  // it read as they stand. A closing bracket (the value missing) is left to the block it
  // closes. The field keeps what it had.
  void wrongShape(const char* name, const char* expected);
  // A named entry (`a = 2`) met where a list's element is read: no list holds one, so it
  // is reported as damaged input with its line and place; the search skips it whole.
  void namedElement(const Token& name);
  // The field's place from the outermost block: "logins, element 2, address".
  std::string placeOf(const char* name) const;

  std::vector<Level> stack_;
  const char* text_ = nullptr;
  const char* end_ = nullptr;  // the first zero byte or the end of the given size
  bool owned_ = false;
  // A text that ends with a block, a list or a string still open (a file cut short) is
  // damaged input, reported when the reading is over. Whether it does is counted only
  // from where the text read stands whole: the end of the furthest value the reading took
  // at the outermost level, before the text's end (no block, list or string is open
  // there), so a reading that took its values to the end looks at next to nothing more.
  // It is counted as soon as no more than kShortRest characters are left after that
  // place (a short text at once), else when the archive is released.
  static constexpr std::ptrdiff_t kShortRest = 256;
  const char* whole_ = nullptr;
  const char* settleFrom_ = nullptr;   // kShortRest before the end; the end once settled
  bool endSettled_ = false;
  bool endsOpen_ = false;  // once settled
  Token token_;
  std::string fileName_;
  // The last line counted by lineOf: reports come in text order, and each counts on from
  // the one before.
  mutable const char* linePos_ = nullptr;
  mutable int lineAtPos_ = 1;
};

}  // namespace refl
