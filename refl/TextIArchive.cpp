#include "refl/TextIArchive.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/memory/heap.h"
#include "platform/fs.h"
#include "refl/Assert.h"

namespace refl {
namespace {

struct WordSet {
  bool table[256] = {};
  constexpr WordSet() {
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    table[int('_')] = table[int('-')] = table[int('.')] = true;
  }
};
constexpr WordSet kWord;

inline bool isWord(char c) { return kWord.table[static_cast<unsigned char>(c)]; }
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool tokenEquals(const Token& t, const char* s, std::size_t n) {
  return t.size() == n && std::memcmp(t.start, s, n) == 0;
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
// digits, and a cut token would read back a far smaller number.
double parseDouble(const Token& t) {
  char buf[400];
  if (t.size() < sizeof buf) {
    std::memcpy(buf, t.start, t.size());
    buf[t.size()] = 0;
    return std::strtod(buf, nullptr);
  }
  return std::strtod(std::string(t.start, t.end).c_str(), nullptr);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

Token Tokenizer::operator()(const char* pos) const {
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
    while (p < end_ && isWord(*p)) ++p;
  } else {
    ++p;
  }
  t.end = p;
  return t;
}

TextIArchive::TextIArchive() : Archive(INPUT | TEXT) {}

TextIArchive::~TextIArchive() { release(); }

void TextIArchive::release() {
  if (owned_ && text_) MemFree(const_cast<char*>(text_));
  text_ = end_ = nullptr;
  owned_ = false;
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
  stack_.clear();
  Token first = tokenize(text_);
  stack_.push_back(Level{first.start});
  token_ = Token{first.start, first.start};
  return true;
}

bool TextIArchive::isName(const Token& t) {
  if (t.empty()) return false;
  char c = *t.start;
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  static const char* const kBools[] = {"true", "True", "TRUE", "false", "False", "FALSE"};
  for (const char* b : kBools)
    if (tokenEquals(t, b, std::strlen(b))) return false;
  return true;
}

int TextIArchive::lineOf(const char* pos) const {
  int line = 1;
  for (const char* p = text_; p && p < pos && p < end_; ++p)
    if (*p == '\n') ++line;
  return line;
}

std::string TextIArchive::levelLine() const {
  return fileName_ + ": " + std::to_string(stack_.empty() ? 0 : lineOf(stack_.back().start)) + " line";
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
  putBack();
  if (openContainerBracket()) {
    closeBracket();
    return;
  }
  read();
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

void TextIArchive::checkValueToken() {
  if (!token_.empty()) return;
  std::string message = levelLine() + ": End of file while reading element's value";
  REFL_FAIL_TEXT("refl::TextIArchive::checkValueToken", "0", message.c_str());
}

bool TextIArchive::valueToken(const char* name) {
  if (!findName(name)) return false;
  read();
  checkValueToken();
  return true;
}

bool TextIArchive::operator()(char& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = static_cast<char>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(signed char& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = static_cast<signed char>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(unsigned char& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = static_cast<unsigned char>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(short& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = static_cast<short>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(unsigned short& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = static_cast<unsigned short>(parseUnsigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(unsigned long long& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = parseUnsigned(token_, 64);
  return true;
}
bool TextIArchive::operator()(long long& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = parseSigned(token_, 64);
  return true;
}
bool TextIArchive::operator()(unsigned int& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = static_cast<unsigned int>(parseUnsigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(int& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = static_cast<int>(parseSigned(token_, 32));
  return true;
}
bool TextIArchive::operator()(double& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = token_.empty() ? 0.0 : parseDouble(token_);
  return true;
}
bool TextIArchive::operator()(float& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = token_.empty() ? 0.0f : static_cast<float>(parseDouble(token_));
  return true;
}
bool TextIArchive::operator()(bool& value, const char* name, const char*) {
  if (!valueToken(name)) return false;
  value = tokenEquals(token_, "true", 4) || tokenEquals(token_, "True", 4) ||
          tokenEquals(token_, "TRUE", 4);
  return true;
}

bool TextIArchive::operator()(std::string& value, const char* name, const char*) {
  if (!findName(name)) return false;
  read();
  if (token_.size() < 2 || *token_.start != '"' || token_.end[-1] != '"') return false;
  unescape(value, token_.start + 1, token_.end - 1);
  return true;
}

void TextIArchive::unescape(std::string& out, const char* begin, const char* end) {
  out.clear();
  out.reserve(std::size_t(end - begin));
  for (const char* p = begin; p < end; ++p) {
    char c = *p;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (p + 1 >= end) break;  // a backslash right before the closing quote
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
    putBack();
    return false;
  }
  stack_.push_back(Level{token_.end});
  ser(*this);
  REFL_CHECK("refl::TextIArchive::operator ()", !stack_.empty());
  if (!stack_.empty()) stack_.pop_back();
  bool closed = closeBracket();
  REFL_CHECK("refl::TextIArchive::operator ()", closed);
  return true;
}

bool TextIArchive::operator()(ContainerSerializationInterface& ser, const char* name, const char*) {
  if (!findName(name)) return false;
  read();
  if (!token_.is('[')) {
    putBack();
    return false;
  }
  stack_.push_back(Level{token_.end});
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
  return true;
}

}  // namespace refl
