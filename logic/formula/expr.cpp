/*
 * Turns formula text into postfix token lists by recursive descent. The tokenizer hands out one
 * token at a time, and the parser keeps a single unread token that decides what each precedence
 * level does next. Operands are appended before their operator, while call and index arguments go
 * into child expressions. A final walk over the finished tree records how much value stack each
 * list needs.
 */
#include "logic/formula/expr.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math/float_math.h"

// Each child sits behind its own unique_ptr, so the raw pointers kept in a token's args stay valid
// when this vector grows.
FormulaExpr* FormulaExpr::newChildExpr() {
  children.push_back(std::make_unique<FormulaExpr>());
  return children.back().get();
}

namespace {

// The end marker 0 counts as an operator character, so a word that runs to the end of the text is
// classed as a number or name and not as invalid.
bool isOperatorChar(unsigned char c) {
  static constexpr char kOps[] = "!%&()*+,-/<=>[]^|~";
  return c == 0 || (c < 128 && std::strchr(kOps, c) != nullptr);
}
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The decimal value of a number's text, read as far as it fits, whatever the locale.
float numberValue(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  float f = 0.0f;
  // Reads the longest valid prefix and ignores the rest: 1.2.3 gives 1.2. A minus sign never
  // reaches this text, so 1e-5 is tokenized as 1e, read here as 1, followed by a subtraction of 5.
  auto r = std::from_chars(first, last, f, std::chars_format::general);
  if (r.ec == std::errc()) return f;
  if (r.ec == std::errc::result_out_of_range) {
    double d = 0.0;
    auto rd = std::from_chars(first, last, d, std::chars_format::general);
    if (rd.ec == std::errc()) return static_cast<float>(d);
    // A number's text has no sign, so its exponent can only overflow.
    return std::numeric_limits<float>::infinity();
  }
  return 0.0f;  // "." alone and the like
}

class FormulaParser {
 public:
  explicit FormulaParser(std::string_view text) : m_tok(text) { next(); }

  // Lowest precedence level and the entry for every nested expression, which is why depth is
  // counted here. || and | share it and group to the left: a|b||c becomes a b | c ||.
  void parseOr(FormulaExpr* out) {
    if (!enter()) return;
    parseAnd(out);
    while (m_cur.kind == kTokLogicalOr || m_cur.kind == kTokBitOr) binary(out, &FormulaParser::parseAnd);
    leave();
  }

 private:
  using Level = void (FormulaParser::*)(FormulaExpr*);

  // Once the nesting bound is hit the text is over for every level above.
  void next() { m_cur = m_stopped ? FormulaToken{} : m_tok.scanToken(); }

  // Bounds the recursion: past the limit the current token becomes the end of the text,
  // so every level above unwinds as it does at the end.
  bool enter() {
    // One parenthesis pair costs two levels, its own and that of the parseOr inside it. A caller
    // that gets false must return without calling leave, since the depth was not raised.
    if (m_depth >= kFormulaMaxNesting) {
      m_cur = FormulaToken{};
      m_stopped = true;
      return false;
    }
    ++m_depth;
    return true;
  }
  void leave() { --m_depth; }

  void binary(FormulaExpr* out, Level higher) {
    // The operator is moved out first because next() overwrites m_cur. Its left operand is already
    // in the list, so a-b-c comes out as a b - c -.
    FormulaToken op = std::move(m_cur);
    next();
    (this->*higher)(out);
    out->tokens.push_back(std::move(op));
  }

  void parseAnd(FormulaExpr* out) {
    parseCompare(out);
    while (m_cur.kind == kTokLogicalAnd || m_cur.kind == kTokBitAnd || m_cur.kind == '^')
      binary(out, &FormulaParser::parseCompare);
  }
  void parseCompare(FormulaExpr* out) {
    parseAdd(out);
    // This range test relies on the six comparison codes being consecutive in the enum. Shifts
    // share the level, so 1 < 2 << 3 groups as (1 < 2) << 3.
    while ((m_cur.kind >= kTokEqual && m_cur.kind <= kTokLessEqual) || m_cur.kind == kTokShiftLeft ||
           m_cur.kind == kTokShiftRight)
      binary(out, &FormulaParser::parseAdd);
  }
  void parseAdd(FormulaExpr* out) {
    parseMul(out);
    while (m_cur.kind == '+' || m_cur.kind == '-') binary(out, &FormulaParser::parseMul);
  }
  void parseMul(FormulaExpr* out) {
    parseUnary(out);
    while (m_cur.kind == '*' || m_cur.kind == '/' || m_cur.kind == '%') binary(out, &FormulaParser::parseUnary);
  }

  void parseUnary(FormulaExpr* out) {
    if (m_cur.kind != '!' && m_cur.kind != '-' && m_cur.kind != '~') {
      parsePrimary(out);
      return;
    }
    if (!enter()) return;
    FormulaToken op = std::move(m_cur);
    next();
    // A prefix directly before a literal is folded into it, so -5 is one token. In - -5 only the
    // inner minus folds; the outer one becomes kTokNegate.
    if (m_cur.kind == kTokNumber) {
      const float v = m_cur.value;
      if (op.kind == '-') {
        m_cur.value = -v;
      } else if (op.kind == '!') {
        m_cur.value = v == 0.0f ? 1.0f : 0.0f;
      } else {
        // Only 24 bits are kept, which a float holds exactly: ~5 gives 0xFFFFFA, that is 16777210.
        m_cur.value = static_cast<float>(static_cast<uint32_t>(~FloatToIntTrunc(v)) & 0xFFFFFFu);
      }
      m_cur.text.insert(m_cur.text.begin(), static_cast<char>(op.kind));
      out->tokens.push_back(std::move(m_cur));
      next();
    } else {
      parseUnary(out);
      if (op.kind == '-') op.kind = kTokNegate;
      out->tokens.push_back(std::move(op));
    }
    leave();
  }

  void parsePrimary(FormulaExpr* out) {
    switch (m_cur.kind) {
      case kTokNumber:
      case kTokName:
        out->tokens.push_back(std::move(m_cur));
        next();
        return;
      case kTokCall: {
        if (!enter()) return;
        out->tokens.push_back(std::move(m_cur));
        const size_t at = out->tokens.size() - 1;
        next();  // the "("
        for (;;) {
          // Steps past the "(" on the first turn and past the token that ended the last argument,
          // normally a comma, on later ones. f() thus gets no arguments, while f(,1) gets an empty
          // first one.
          next();
          // An invalid token ends the argument list as the end of the text does: it is
          // never consumed, so reading on would meet it again without end.
          if (m_cur.kind == ')' || m_cur.kind == kTokEnd || m_cur.kind == kTokInvalid || m_stopped) break;
          FormulaExpr* child = out->newChildExpr();
          parseOr(child);
          out->tokens[at].args.push_back(child);
          if (m_cur.kind == ')' || m_cur.kind == kTokEnd || m_cur.kind == kTokInvalid || m_stopped) break;
        }
        next();
        leave();
        return;
      }
      case kTokIndex: {
        if (!enter()) return;
        out->tokens.push_back(std::move(m_cur));
        const size_t at = out->tokens.size() - 1;
        next();  // the "["
        next();
        FormulaExpr* child = out->newChildExpr();
        parseOr(child);
        next();
        out->tokens[at].args.push_back(child);
        leave();
        return;
      }
      case '(':
        if (!enter()) return;
        next();
        // A group writes straight into the same list and leaves no token of its own: (a+b)*c
        // becomes a b + c *.
        parseOr(out);
        next();
        leave();
        return;
      default:
        return;
    }
  }

  ExprTokenizer m_tok;
  FormulaToken m_cur;
  uint32_t m_depth = 0;
  bool m_stopped = false;
};

// The deepest value stack the postfix list reaches.
uint32_t stackNeedOf(const FormulaExpr& e) {
  uint32_t h = 0, most = 0;
  for (const FormulaToken& t : e.tokens) {
    switch (t.kind) {
      case kTokNumber:
      case kTokName:
      case kTokCall:
      case kTokListOp:
      case kTokIndex:
        ++h;
        break;
      case kTokNegate:
      case '!':
      case '~':
        if (h == 0) h = 1;
        break;
      default:
        // Two operands become one result, and with fewer on the stack one result still remains.
        // For a+b*c the height runs 1, 2, 3, 2, 1, giving a need of 3.
        h = h >= 2 ? h - 1 : 1;
        break;
    }
    if (h > most) most = h;
  }
  return most;
}

void noteStackNeeds(FormulaExpr& e) {
  e.stackNeed = stackNeedOf(e);
  for (auto& c : e.children) noteStackNeeds(*c);
}

}  // namespace

ExprTokenizer::ExprTokenizer(std::string_view text) : m_text(text) {
  m_ch = m_text.empty() ? 0 : static_cast<unsigned char>(m_text[0]);
}

void ExprTokenizer::advance() {
  if (m_pos < m_text.size()) ++m_pos;
  m_ch = m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : 0;
}

void ExprTokenizer::skipBlanks() {
  while (isBlank(m_ch)) advance();
}

FormulaToken ExprTokenizer::scanToken() {
  FormulaToken t;
  skipBlanks();
  const unsigned char c = m_ch;
  if (isOperatorChar(c)) {
    // The position stays put, so every further call returns the end token again.
    if (c == 0) return t;
    advance();
    // Blanks may separate the two halves of an operator, so "< =" reads as <=.
    skipBlanks();
    const unsigned char d = m_ch;
    struct Pair {
      char a, b;
      int32_t code;
    };
    static constexpr Pair kPairs[] = {{'!', '=', kTokNotEqual}, {'&', '&', kTokLogicalAnd}, {'<', '=', kTokLessEqual},
                                      {'<', '<', kTokShiftLeft}, {'=', '=', kTokEqual},     {'>', '=', kTokGreaterEqual},
                                      {'>', '>', kTokShiftRight}, {'|', '|', kTokLogicalOr}};
    for (const Pair& p : kPairs) {
      if (c == static_cast<unsigned char>(p.a) && d == static_cast<unsigned char>(p.b)) {
        advance();
        t.kind = p.code;
        return t;
      }
    }
    switch (c) {
      case '&': t.kind = kTokBitAnd; break;
      case '<': t.kind = kTokLess; break;
      case '>': t.kind = kTokGreater; break;
      case '|': t.kind = kTokBitOr; break;
      case '=': t.kind = kTokInvalid; break;
      default: t.kind = c; break;
    }
    return t;
  }
  const bool number = isDigit(c) || c == '.';
  if (!number && !isLetter(c)) {
    t.kind = kTokInvalid;
    return t;
  }
  for (;;) {
    if (isDigit(m_ch) || isLetter(m_ch) || m_ch == '.' || m_ch == '_') {
      t.text.push_back(static_cast<char>(m_ch));
      advance();
      // Blanks inside a word are dropped: "1 000" reads as 1000 and "a b" as the name ab.
      skipBlanks();
      continue;
    }
    break;
  }
  if (m_ch == '(') {
    t.kind = kTokCall;
  } else if (m_ch == '[') {
    t.kind = kTokIndex;
  } else if (isOperatorChar(m_ch)) {
    t.kind = number ? kTokNumber : kTokName;
  } else {
    t.kind = kTokInvalid;
  }
  if (number) t.value = numberValue(t.text);
  return t;
}

std::unique_ptr<FormulaExpr> parseFormula(std::string_view text) {
  auto expr = std::make_unique<FormulaExpr>();
  if (text.empty()) return expr;
  FormulaParser parser(text);
  parser.parseOr(expr.get());
  // Runs once the tree is complete, since each figure depends on a whole list.
  noteStackNeeds(*expr);
  return expr;
}
