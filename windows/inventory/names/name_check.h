// Local tests of a character or guild name before it goes to the server: its length,
// letters and capitals by regular expressions over its UTF-8 form, and a filter of
// obscene words that first brings disguised writings (look-alike digits and Latin
// letters, bracket pictures of letters, spaced-out and repeated letters) to a plain
// lowercase form. The patterns are compiled once at start-up (nameRegexInit) and freed
// at shut-down (nameRegexFree); they are used from the main thread only.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

// A compiled pattern. One that failed to compile keeps a null `code`, and every match
// with it fails.
struct Regex {
  pcre2_real_code_8* code = nullptr;
  std::string error;  // why the last compile failed; empty when it compiled
  int errorOffset = 0;
  bool jit = false;  // machine code was made for the pattern
  pcre2_real_match_data_8* matchData = nullptr;

  Regex() = default;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex() { release(); }

  // Frees what the record held and compiles `pattern` as UTF-8, extended (white space
  // and "#" comments in the pattern ignored), dot-all and with "$" at the very end of the
  // text only (not also before a final line break), then makes machine code for it
  // when `useJit` and the platform allow, falling back to the interpreter. On failure
  // prints "ERROR: <error> in pos:<offset>, pattern: "<pattern>"" on standard output.
  bool compile(std::string_view pattern, bool useJit = true);
  void release();
  // One match at or after `start`: above 0 when found (the match is at
  // matchStart()..matchEnd()), 0 when not, below 0 when the match failed (no pattern,
  // invalid UTF-8, a limit reached). `checkedUtf8` skips checking the text's UTF-8
  // again when an earlier match on it did, with `start` at a character's first byte.
  int match(const char* text, std::size_t size, std::size_t start = 0, bool checkedUtf8 = false);
  std::size_t matchStart() const;
  std::size_t matchEnd() const;
};

// Every match of a pattern in a text: `count` pairs of start and end offsets.
struct MatchList {
  int count = 0;
  std::vector<std::size_t> offsets;
};

// Collects every match of `re` in the text into `list`; false when a match failed.
bool collectMatches(Regex& re, const char* text, std::size_t size, MatchList& list);

// The patterns in the order they are compiled.
enum NamePattern {
  kCamelCasePattern,  // a capitalised word directly followed by another one
  kCensoredPattern,   // an obscene word in the normalised text
  kNonBlankPattern,   // at least one non-blank character
  kGuildNamePattern,  // one or two capitalised Cyrillic words, a space or a hyphen between
  kCyrillicNamePattern,
  kLatinNamePattern,
  kNameLengthPattern,  // 5 to 16 characters
  kNamePatternCount,
};
Regex& namePattern(NamePattern which);

// The committed pattern of censored roots that the build embeds in the library.
std::string_view censoredRootsPattern();

// Compiles the seven patterns in their order, the censored words from `censored`.
void nameRegexInit(std::string_view censored, bool useJit = true);
// The same with the committed pattern of censored roots and machine code.
void nameRegexInit();
// Frees the patterns and the match lists.
void nameRegexFree();

// The size of each of the two work buffers a caller gives isTextClean.
constexpr std::size_t kNameWorkBufferSize = 65536;

// True when the UTF-8 text is a valid character name: 5 to 16 characters, one Cyrillic
// or one Latin name (a capitalised word, or two joined by a hyphen), and clean.
bool checkNamePatterns(const char* utf8, std::size_t size);
// True when the text is not blank and no obscene word is found in it. `work` and `out`
// are buffers of kNameWorkBufferSize bytes; a text that would outgrow them is worked in
// buffers of the function's own.
bool isTextClean(char* work, char* out, const char* utf8, std::size_t size);
// True when the UTF-8 form of the name matches the guild-name pattern and is clean.
bool isGuildNameValid(std::u16string_view name);

// The text as the filter of obscene words reads it (every step before the match), or
// false when the camel-case pattern failed.
bool normalizeNameText(const char* utf8, std::size_t size, std::string& out);

// The normalisation's steps, each on bytes of UTF-8 text, for the filter and its tests.
namespace name_steps {
// The work text: a space, then the text with a space after every match in `camelCase`
// (an empty text stays empty). `work` holds size + camelCase.count + 1 bytes.
std::size_t splitCamelCase(const char* text, std::size_t size, const MatchList& camelCase, char* work);
// The soft hyphen and the combining marks U+0300..U+0339, U+0340..U+036F to spaces.
void blankMarks(char* s, std::size_t size);
// ASCII and the two-byte capitals of the folding table to lowercase; "Ё" and "ё" to "е".
void foldCase(char* s, std::size_t size);
// A closing sign before an opening one to "х", "/\" to "л", the rest of the picture to
// spaces.
void readLetterPictures(char* s, std::size_t size);
// Every byte but ASCII letters, digits and "@" and the Cyrillic lowercase letters to a
// space.
void keepLettersAndDigits(char* s, std::size_t size);
// Runs of spaces to one, repeated letters dropped, "0" "@" "3" "6" written as "о" "а"
// "з" "б", a space after "з" and "б". `out` holds 3 * size bytes.
std::size_t compress(const char* s, std::size_t size, char* out);

// One entry of the case-folding table: a two-byte UTF-8 capital and its lowercase form.
struct CaseFold {
  const char* upper;
  const char* lower;
};
constexpr std::size_t kCaseFoldCount = 71;
extern const CaseFold kCaseFold[kCaseFoldCount];
}  // namespace name_steps
