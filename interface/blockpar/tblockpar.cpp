#include "interface/blockpar/tblockpar.h"

#include <climits>
#include <utility>

#include "core/strings/static_object.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "//" or "/*" starts at p.
bool commentAt(const char* p, const char* end) {
  return end - p >= 2 && p[0] == '/' && (p[1] == '/' || p[1] == '*');
}

// Skips blanks and comments. A line comment stops before its line break (a blank, skipped
// next); a block comment without its "*/" runs to the end.
const char* skipGap(const char* p, const char* end) {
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

void TBlockPar::clear() {
  for (Entry* e = first_; e;) {
    Entry* next = e->next;
    delete e;
    e = next;
  }
  first_ = last_ = nullptr;
  index_.clear();
  text_.clear();
  number_ = kNoValue;
}

TBlockPar& TBlockPar::append(const char* name, int length) {
  Entry* e = new Entry;
  e->name.assign(name, length);
  if (last_)
    last_->next = e;
  else
    first_ = e;
  last_ = e;
  index_.findOrInsert(e->name)->value = &e->block;
  return e->block;
}

TBlockPar& TBlockPar::addEntry(std::string_view name, std::string_view value) {
  TBlockPar& child = append(name.data(), static_cast<int>(name.size()));
  child.text_.assign(value.data(), static_cast<int>(value.size()));
  child.number_ = kNotConverted;
  return child;
}

int TBlockPar::entryCount() const noexcept {
  int n = 0;
  for (const Entry* e = first_; e; e = e->next) ++n;
  return n;
}

TBlockPar::Cursor TBlockPar::parse(const char* text, int length) {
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

const char* TBlockPar::block(TBlockPar& b, const char* p, const char* end, int depth) {
  if (depth > kMaxNesting) return nullptr;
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
  while (p < end && *p != '=' && *p != '{' && *p != '\r' && *p != '\n' && !commentAt(p, end)) ++p;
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
    AString value;
    for (;;) {
      const char* q = p;
      while (q < end && *q != '`') ++q;
      value.append(p, static_cast<int>(q - p));
      if (q == end) {
        p = end;
        child.text_ = std::move(value);
        return Step::Ended;
      }
      if (end - q >= 2 && q[1] == '`') {
        value.append('`');
        p = q + 2;
        continue;
      }
      p = q + 1;
      break;
    }
    child.text_ = std::move(value);
    p = skipSpacesAndTabs(p, end);
    if (p < end && *p == '{') return childBlock(child, p, end, depth);
    return Step::More;
  }

  // Plain: up to a line break, a brace or a comment, trailing blanks removed.
  const char* value = p;
  while (p < end && *p != '\r' && *p != '\n' && *p != '{' && *p != '}' && !commentAt(p, end)) ++p;
  child.text_.assign(value, static_cast<int>(trimEnd(value, p) - value));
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
  const auto* node = index_.find(key(name));
  return node ? node->value : nullptr;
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
