#define PCRE2_CODE_UNIT_WIDTH 8
#include "windows/inventory/names/name_check.h"

#include <pcre2.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/text.h"

// ---- Regex ----

bool Regex::compile(std::string_view pattern, bool useJit) {
  release();
  int errorCode = 0;
  PCRE2_SIZE offset = 0;
  // "$" only at the very end: otherwise it also matches before a final line break, and a
  // name with one after it would pass the anchored name patterns.
  code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                       PCRE2_UTF | PCRE2_EXTENDED | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &errorCode, &offset,
                       nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(errorCode, message, sizeof message) < 0) message[0] = 0;
    error = reinterpret_cast<const char*>(message);
    errorOffset = static_cast<int>(offset);
    std::printf("ERROR: %s in pos:%d, pattern: \"%s\"\n", error.c_str(), errorOffset, std::string(pattern).c_str());
    std::fflush(stdout);
    return false;
  }
  jit = useJit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  matchData = pcre2_match_data_create_from_pattern(code, nullptr);
  return true;
}

void Regex::release() {
  if (matchData) pcre2_match_data_free(matchData);
  if (code) pcre2_code_free(code);
  matchData = nullptr;
  code = nullptr;
  error.clear();
  errorOffset = 0;
  jit = false;
}

int Regex::match(const char* text, std::size_t size, std::size_t start, bool checkedUtf8) {
  if (!code || !matchData) return -1;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), size, start,
                             checkedUtf8 ? PCRE2_NO_UTF_CHECK : 0, matchData, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  return rc < 0 ? rc : 1;
}

std::size_t Regex::matchStart() const { return pcre2_get_ovector_pointer(matchData)[0]; }
std::size_t Regex::matchEnd() const { return pcre2_get_ovector_pointer(matchData)[1]; }

bool collectMatches(Regex& re, const char* text, std::size_t size, MatchList& list) {
  list.count = 0;
  std::size_t at = 0;
  while (at <= size) {
    // The text's UTF-8 is checked once, by the first match: checking it again for every
    // match would make a long text cost the square of its length.
    const int rc = re.match(text, size, at, list.count > 0);
    if (rc < 0) return false;
    if (rc == 0) break;
    const std::size_t begin = re.matchStart(), end = re.matchEnd();
    const std::size_t slot = static_cast<std::size_t>(list.count) * 2;
    if (list.offsets.size() < slot + 2) list.offsets.resize(slot + 2);
    list.offsets[slot] = begin;
    list.offsets[slot + 1] = end;
    ++list.count;
    if (end > at) {
      at = end;
    } else {  // an empty match: go on after the character it stands before
      ++at;
      while (at < size && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
  }
  return true;
}

// ---- the patterns ----

namespace {

// A capitalised word (an uppercase letter or "3", then lowercase letters, "/\" pairs
// or "@", "3", "6") directly followed by another one. The space in the look-ahead does
// not take part: white space in a pattern is ignored.
constexpr std::string_view kCamelCase = R"([\p{Lu}3](?>\p{Ll}+|/\\|[@36]+)++(?= [\p{Lu}3](?:\p{Ll}|/\\|[@36])))";
constexpr std::string_view kNonBlank = R"((\S+))";
constexpr std::string_view kGuildName = R"(^[А-ЯЁ][а-яё]*([\x20\-][А-ЯЁ][ёа-я]*)?$)";
constexpr std::string_view kCyrillicName = R"(^[А-ЯЁ][а-яё]*(\-[А-ЯЁ][ёа-я]*)?$)";
constexpr std::string_view kLatinName = R"(^[A-Z][a-z]*(\-[A-Z][a-z]*)?$)";
constexpr std::string_view kNameLength = R"(^.{5,16}$)";

struct NamePatterns {
  Regex patterns[kNamePatternCount];
  MatchList camelCaseMatches;
  MatchList censoredMatches;
};

NamePatterns& names() {
  static NamePatterns n;
  return n;
}

}  // namespace

Regex& namePattern(NamePattern which) { return names().patterns[which]; }

void nameRegexInit(std::string_view censored, bool useJit) {
  const std::string_view sources[kNamePatternCount] = {kCamelCase, censored,      kNonBlank, kGuildName,
                                                       kCyrillicName, kLatinName, kNameLength};
  for (int i = 0; i < kNamePatternCount; ++i) names().patterns[i].compile(sources[i], useJit);
}

void nameRegexInit() { nameRegexInit(censoredRootsPattern()); }

void nameRegexFree() {
  NamePatterns& n = names();
  for (Regex& r : n.patterns) r.release();
  n.camelCaseMatches = MatchList{};
  n.censoredMatches = MatchList{};
}

// ---- the normalisation ----

namespace name_steps {

const CaseFold kCaseFold[kCaseFoldCount] = {
    {"À", "à"}, {"Â", "â"}, {"Ä", "ä"}, {"Æ", "æ"}, {"Ç", "ç"}, {"È", "è"}, {"É", "é"}, {"Ê", "ê"},
    {"Ë", "ë"}, {"Î", "î"}, {"Ï", "ï"}, {"Ñ", "ñ"}, {"Ô", "ô"}, {"Ö", "ö"}, {"Ù", "ù"}, {"Û", "û"},
    {"Ü", "ü"}, {"Ÿ", "ÿ"}, {"Ć", "ć"}, {"Č", "č"}, {"Đ", "đ"}, {"Ğ", "ğ"}, {"İ", "ı"}, {"Œ", "œ"},
    {"Ş", "ş"}, {"Š", "š"}, {"Ž", "ž"}, {"А", "а"}, {"Б", "б"}, {"В", "в"}, {"Г", "г"}, {"Д", "д"},
    {"Е", "е"}, {"Ж", "ж"}, {"З", "з"}, {"И", "и"}, {"Й", "й"}, {"К", "к"}, {"Л", "л"}, {"М", "м"},
    {"Н", "н"}, {"О", "о"}, {"П", "п"}, {"Р", "р"}, {"С", "с"}, {"Т", "т"}, {"У", "у"}, {"Ф", "ф"},
    {"Х", "х"}, {"Ц", "ц"}, {"Ч", "ч"}, {"Ш", "ш"}, {"Щ", "щ"}, {"Ъ", "ъ"}, {"Ы", "ы"}, {"Ь", "ь"},
    {"Э", "э"}, {"Ю", "ю"}, {"Я", "я"}, {"Ё", "ё"}, {"Є", "є"}, {"І", "і"}, {"Ї", "ї"}, {"Ў", "ў"},
    {"Ґ", "ґ"}, {"Җ", "җ"}, {"Ә", "ә"}, {"Ң", "ң"}, {"Ө", "ө"}, {"Ү", "ү"}, {"Һ", "һ"},
};

namespace {

using Byte = unsigned char;

Byte at(const char* s, std::size_t i) { return static_cast<Byte>(s[i]); }

// A lead byte of a two-byte UTF-8 character with its second byte inside the text.
bool twoByteAt(const char* s, std::size_t i, std::size_t size) {
  return i + 1 < size && at(s, i) >= 0xC0 && at(s, i) < 0xE0 && (at(s, i + 1) & 0xC0) == 0x80;
}

bool sameChar(const char* s, std::size_t i, const char* c) { return s[i] == c[0] && s[i + 1] == c[1]; }

void put(char* s, std::size_t i, const char* c) {
  s[i] = c[0];
  s[i + 1] = c[1];
}

// Cyrillic "а".."я" or "ё".
bool cyrillicLowerAt(const char* s, std::size_t i, std::size_t size) {
  if (i + 1 >= size) return false;
  const Byte a = at(s, i), b = at(s, i + 1);
  return (a == 0xD0 && b >= 0xB0 && b <= 0xBF) || (a == 0xD1 && ((b >= 0x80 && b <= 0x8F) || b == 0x91));
}

constexpr char kO[] = "о";
constexpr char kA[] = "а";
constexpr char kZe[] = "з";
constexpr char kBe[] = "б";
constexpr char kHa[] = "х";
constexpr char kEl[] = "л";

// The Cyrillic letter a look-alike is written as, or null.
const char* lookAlike(char c) {
  switch (c) {
    case '0': return kO;
    case '@': return kA;
    case '3': return kZe;
    case '6': return kBe;
    default: return nullptr;
  }
}

}  // namespace

std::size_t splitCamelCase(const char* text, std::size_t size, const MatchList& camelCase, char* work) {
  if (size == 0) return 0;
  std::size_t n = 0, from = 0;
  work[n++] = ' ';
  for (int m = 0; m < camelCase.count; ++m) {
    const std::size_t end = camelCase.offsets[static_cast<std::size_t>(m) * 2 + 1];
    std::memcpy(work + n, text + from, end - from);
    n += end - from;
    work[n++] = ' ';
    from = end;
  }
  std::memcpy(work + n, text + from, size - from);
  return n + size - from;
}

void blankMarks(char* s, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (!twoByteAt(s, i, size)) continue;
    const Byte a = at(s, i), b = at(s, i + 1);
    if ((a == 0xC2 && b == 0xAD) || (a == 0xCC && b <= 0xB9) || (a == 0xCD && b <= 0xAF)) s[i] = s[i + 1] = ' ';
    ++i;
  }
}

void foldCase(char* s, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (s[i] >= 'A' && s[i] <= 'Z') {
      s[i] = static_cast<char>(s[i] - 'A' + 'a');
      continue;
    }
    if (!twoByteAt(s, i, size)) continue;
    if (sameChar(s, i, "Ё") || sameChar(s, i, "ё")) {
      put(s, i, "е");
    } else {
      for (const CaseFold& f : kCaseFold) {
        if (sameChar(s, i, f.upper)) {
          put(s, i, f.lower);
          break;
        }
      }
    }
    ++i;
  }
}

void readLetterPictures(char* s, std::size_t size) {
  std::size_t mark = 0;
  char markSign = 0;  // none
  for (std::size_t i = 0; i < size; ++i) {
    const char c = s[i];
    if (std::strchr(")/>]}", c) && c != 0) {
      mark = i;
      markSign = c;
      continue;
    }
    if (!markSign) continue;
    if (c == ' ' || c == '\t') continue;
    if (twoByteAt(s, i, size)) {
      ++i;
      continue;
    }
    const bool ha = std::strchr("(<[{", c) && c != 0 && markSign != '/';
    const bool el = c == '\\' && markSign == '/';
    if (ha || el) {
      put(s, mark, ha ? kHa : kEl);
      std::memset(s + mark + 2, ' ', i + 1 - (mark + 2));
    }
    markSign = 0;
  }
}

void keepLettersAndDigits(char* s, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (cyrillicLowerAt(s, i, size)) {
      ++i;
      continue;
    }
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@')) s[i] = ' ';
  }
}

std::size_t compress(const char* s, std::size_t size, char* out) {
  std::size_t n = 0;
  bool pendingSpace = false;
  char lastAscii = 0;
  char lastWide[2] = {0, 0};
  auto write = [&](const char* c, std::size_t len) {
    if (pendingSpace && (n == 0 || out[n - 1] != ' ')) out[n++] = ' ';
    pendingSpace = false;
    std::memcpy(out + n, c, len);
    n += len;
  };
  for (std::size_t i = 0; i < size;) {
    const char c = s[i];
    if (c == ' ') {
      pendingSpace = true;
      ++i;
      continue;
    }
    const char* letter;  // the two-byte letter written, or null for an ASCII one
    if (at(s, i) < 0x80) {
      const char* as = lookAlike(c);
      ++i;
      if (c == lastAscii || (as && sameChar(lastWide, 0, as))) continue;
      write(as ? as : &c, as ? 2 : 1);
      lastAscii = c;
      if (as) put(lastWide, 0, as);
      letter = as;
    } else if (!twoByteAt(s, i, size)) {  // left by no step before: read as a space
      pendingSpace = true;
      ++i;
      continue;
    } else {
      const char* w = s + i;
      i += 2;
      if (sameChar(lastWide, 0, w)) continue;
      write(w, 2);
      put(lastWide, 0, w);
      if (sameChar(w, 0, kZe)) lastAscii = '3';
      if (sameChar(w, 0, kBe)) lastAscii = '6';
      letter = w;
    }
    // "з" and "б" end what the censored roots see as one piece of a word.
    if (letter && (sameChar(letter, 0, kZe) || sameChar(letter, 0, kBe)) && (i >= size || s[i] != ' ')) {
      out[n++] = ' ';
    }
  }
  return n;
}

}  // namespace name_steps

namespace {

// Steps 2 to 7, in the given buffers when the text's growth fits them and in buffers of
// its own otherwise; `use` gets the normalised text while the buffers live. False when
// the camel-case pattern failed.
template <class Use>
bool normalizeThen(const char* text, std::size_t size, char* workBuf, std::size_t workCap, char* outBuf,
                   std::size_t outCap, Use&& use) {
  NamePatterns& n = names();
  if (!collectMatches(n.patterns[kCamelCasePattern], text, size, n.camelCaseMatches)) return false;
  const std::size_t workSize = size == 0 ? 0 : size + static_cast<std::size_t>(n.camelCaseMatches.count) + 1;
  // Compression writes at most three bytes per byte of the work text.
  std::unique_ptr<char[]> ownWork, ownOut;
  if (workSize > workCap) {
    ownWork = std::make_unique<char[]>(workSize);
    workBuf = ownWork.get();
  }
  if (3 * workSize > outCap) {
    ownOut = std::make_unique<char[]>(3 * workSize);
    outBuf = ownOut.get();
  }
  name_steps::splitCamelCase(text, size, n.camelCaseMatches, workBuf);
  name_steps::blankMarks(workBuf, workSize);
  name_steps::foldCase(workBuf, workSize);
  name_steps::readLetterPictures(workBuf, workSize);
  name_steps::keepLettersAndDigits(workBuf, workSize);
  use(outBuf, name_steps::compress(workBuf, workSize, outBuf));
  return true;
}

bool textClean(const char* text, std::size_t size, char* workBuf, std::size_t workCap, char* outBuf,
               std::size_t outCap) {
  NamePatterns& n = names();
  if (n.patterns[kNonBlankPattern].match(text, size) <= 0) return false;
  bool clean = false;
  const bool normalized = normalizeThen(text, size, workBuf, workCap, outBuf, outCap, [&](const char* out, std::size_t len) {
    // A pattern that failed to compile or to match finds the text unclean.
    clean = collectMatches(n.patterns[kCensoredPattern], out, len, n.censoredMatches) && n.censoredMatches.count == 0;
  });
  return normalized && clean;
}

// Room for a name of up to 16 characters of up to four bytes with its growth; a longer
// text is worked in buffers of its own.
constexpr std::size_t kSmallWork = 128;

}  // namespace

bool isTextClean(char* work, char* out, const char* utf8, std::size_t size) {
  return textClean(utf8, size, work, kNameWorkBufferSize, out, kNameWorkBufferSize);
}

bool normalizeNameText(const char* utf8, std::size_t size, std::string& out) {
  return normalizeThen(utf8, size, nullptr, 0, nullptr, 0,
                       [&](const char* text, std::size_t len) { out.assign(text, len); });
}

bool checkNamePatterns(const char* utf8, std::size_t size) {
  NamePatterns& n = names();
  if (n.patterns[kNameLengthPattern].match(utf8, size) <= 0) return false;
  if (n.patterns[kCyrillicNamePattern].match(utf8, size) <= 0 && n.patterns[kLatinNamePattern].match(utf8, size) <= 0)
    return false;
  char work[kSmallWork], out[3 * kSmallWork];
  return textClean(utf8, size, work, sizeof work, out, sizeof out);
}

bool isGuildNameValid(std::u16string_view name) {
  std::string bytes;
  if (!plat::utf16ToUtf8(name, bytes)) return false;
  if (names().patterns[kGuildNamePattern].match(bytes.data(), bytes.size()) <= 0) return false;
  char work[kSmallWork], out[3 * kSmallWork];
  return textClean(bytes.data(), bytes.size(), work, sizeof work, out, sizeof out);
}
