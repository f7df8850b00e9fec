/*
 * Checks formula text on its way from characters to a postfix token list. The parser cases turn
 * each text into a token list with parseFormula and flatten it with render, so one string
 * comparison covers order, folded constants and nested arguments. The tokenizer cases call
 * scanToken directly and depend on call order, since each call moves on through the text. The
 * remaining cases look at the nesting bound, the evaluation stack size and the conversion of
 * numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "logic/formula/expr.h"

namespace {

// Null means the code has no name here; render then tries it as a plain character, and after that
// as a bare number.
const char* opName(int32_t code) {
  switch (code) {
    case kTokEqual: return "==";
    case kTokNotEqual: return "!=";
    case kTokGreater: return ">";
    case kTokLess: return "<";
    case kTokGreaterEqual: return ">=";
    case kTokLessEqual: return "<=";
    case kTokLogicalOr: return "||";
    case kTokLogicalAnd: return "&&";
    case kTokBitOr: return "|";
    case kTokBitAnd: return "&";
    case kTokShiftLeft: return "<<";
    case kTokShiftRight: return ">>";
    case kTokNegate: return "neg";
    default: return nullptr;
  }
}

// The postfix list as text: a number as #text=value, a name as its text, a call as
// name(arg|arg), an index as name[index], an operator as its symbol.
std::string render(const FormulaExpr& e) {
  std::ostringstream out;
  // With the default six digits 16777215 would print as 1.67772e+07; nine digits are enough to
  // tell any two floats apart.
  out.precision(9);
  bool first = true;
  for (const FormulaToken& t : e.tokens) {
    if (!first) out << ' ';
    first = false;
    if (t.kind == kTokNumber) {
      out << '#' << t.text << '=' << t.value;
    } else if (t.kind == kTokName) {
      out << t.text;
    } else if (t.kind == kTokCall || t.kind == kTokIndex) {
      out << t.text << (t.kind == kTokCall ? '(' : '[');
      // Each argument is a complete expression with its own postfix list, hence the recursion; the
      // bar separates arguments because a blank already separates tokens.
      for (size_t i = 0; i < t.args.size(); ++i) out << (i ? "|" : "") << render(*t.args[i]);
      out << (t.kind == kTokCall ? ')' : ']');
    } else if (const char* op = opName(t.kind)) {
      out << op;
    } else if (t.kind > 32 && t.kind < 127) {
      // Single-character operators use their character code as kind, so '+' or '%' prints as
      // itself.
      out << char(t.kind);
    } else {
      out << "?" << t.kind;
    }
  }
  return out.str();
}

std::string parsed(const std::string& text) { return render(*parseFormula(text)); }

TEST(FormulaParser, TextToPostfix) {
  // A prefix operator directly before a number is folded into that number's token, text included:
  // "-5" is one token, while "- - 5" folds the inner sign and keeps the outer one as neg. "~0"
  // gives 16777215, which is 2^24 - 1. Where the parser meets something it cannot continue with,
  // it keeps what it has so far: "a = b" leaves just a.
  struct Case {
    const char* text;
    const char* postfix;
  } cases[] = {
      {"", ""},
      {"-5", "#-5=-5"},
      {"-x", "x neg"},
      {"- - 5", "#-5=-5 neg"},
      {"~0", "#~0=16777215"},
      {"!3", "#!3=0"},
      {"!0", "#!0=1"},
      {"!-x", "x neg !"},
      {"x < y == z", "x y < z =="},
      {"w || x && y", "w x y && ||"},
      {"x & y == z", "x y z == &"},
      {"1 << 2 + 3", "#1=1 #2=2 #3=3 + <<"},
      {"x - y * z", "x y z * -"},
      {"a - b - c", "a b - c -"},
      {"a / b % c * d", "a b / c % d *"},
      {"a ^ b && c | d", "a b ^ c && d |"},
      {"a >> 1 != b >= c", "a #1=1 >> b != c >="},
      {"(1 + 2) * 3", "#1=1 #2=2 + #3=3 *"},
      {"f()", "f()"},
      {"f(a, b+1)", "f(a|b #1=1 +)"},
      {"f(a b)", "f(ab)"},
      {"max_exp (3)", "max_exp(#3=3)"},
      {"x[2]", "x[#2=2]"},
      {"self.hp * 2", "self.hp #2=2 *"},
      {"a = b", "a"},
      {"a == b", "a b =="},
      {"a + \xC0 b", "a +"},
      {"2x + 1", "#2x=2 #1=1 +"},
      {"1e3", "#1e3=1000"},
      {"2.5e1", "#2.5e1=25"},
      // A sign is no part of a number's text.
      {"1.5e-1", "#1.5e=1.5 #1=1 -"},
      {"1 2", "#12=12"},
      {"1 + 2 ) + 3", "#1=1 #2=2 +"},
      {"(1 + 2", "#1=1 #2=2 +"},
      {"g(f(1), x[y + 1])", "g(f(#1=1)|x[y #1=1 +])"},
      // An invalid token closes the argument list at once.
      {"f(?)", "f()"},
      {"f(a:b)", "f()"},
      {"f(_x)", "f()"},
      {"f(\xC0)", "f()"},
      {"f(1, ?) + 2", "f(#1=1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.postfix) << "text: " << c.text;
}

TEST(FormulaTokenizer, CodesOfEveryOperator) {
  ExprTokenizer tok("!= && <= << == >= >> || ! & < > | = % ( ) * + , - / [ ] ^ ~ ; 7 n .5 f( g[ n?");
  // The order must match the text above. A lone "=" also scans as kTokInvalid, but it is consumed,
  // as the '%' expected next shows.
  const int32_t expected[] = {kTokNotEqual, kTokLogicalAnd, kTokLessEqual, kTokShiftLeft, kTokEqual, kTokGreaterEqual,
                              kTokShiftRight, kTokLogicalOr, '!', kTokBitAnd, kTokLess, kTokGreater, kTokBitOr,
                              kTokInvalid, '%', '(', ')', '*', '+', ',', '-', '/', '[', ']', '^', '~'};
  for (int32_t code : expected) EXPECT_EQ(tok.scanToken().kind, code);
  // ";" is no operator character: invalid and not consumed, so it comes back.
  EXPECT_EQ(tok.scanToken().kind, kTokInvalid);
  EXPECT_EQ(tok.scanToken().kind, kTokInvalid);
}

TEST(FormulaTokenizer, NamesNumbersCallsAndIndexes) {
  ExprTokenizer tok("7 n .5 + f( g[ n?");
  FormulaToken t = tok.scanToken();
  // Blanks inside a name or number do not end it: "7 n .5" is one number token.
  EXPECT_EQ(t.kind, kTokNumber);
  EXPECT_EQ(t.text, "7n.5");
  // The value comes from the leading digits alone: conversion of "7n.5" stops at the n.
  EXPECT_EQ(t.value, 7.0f);
  EXPECT_EQ(tok.scanToken().kind, '+');
  t = tok.scanToken();
  EXPECT_EQ(t.kind, kTokCall);
  EXPECT_EQ(t.text, "f");
  // The bracket only decides the kind of the name before it and is not consumed, so it arrives as
  // the next token.
  EXPECT_EQ(tok.scanToken().kind, '(');
  t = tok.scanToken();
  EXPECT_EQ(t.kind, kTokIndex);
  EXPECT_EQ(tok.scanToken().kind, '[');
  t = tok.scanToken();
  EXPECT_EQ(t.kind, kTokInvalid);  // a name followed by "?"
  EXPECT_EQ(t.text, "n");
}

// Each opening character costs the parser one level of nesting, so 100000 of them would exhaust a
// recursion without a limit. kFormulaMaxNesting must cut the descent whether or not an operand
// follows at the end.
TEST(FormulaParser, DeepNestingEndsWithoutExhaustingTheStack) {
  for (char c : {'(', '-', '!', '~'}) {
    const std::string text(100000, c);
    auto e = parseFormula(text);
    EXPECT_LE(e->tokens.size(), size_t(kFormulaMaxNesting)) << c;
    auto withOperand = parseFormula(text + "1");
    EXPECT_LE(withOperand->tokens.size(), size_t(kFormulaMaxNesting)) << c;
  }
  std::string calls;
  for (int i = 0; i < 100000; ++i) calls += "f(";
  auto e = parseFormula(calls);
  // Inner calls live in the arguments of the outer one, so the top list holds a single token
  // however deep the text goes.
  EXPECT_EQ(e->tokens.size(), 1u);
  std::string indexes;
  for (int i = 0; i < 100000; ++i) indexes += "x[";
  EXPECT_EQ(parseFormula(indexes)->tokens.size(), 1u);
  // Nesting within the bound still parses whole.
  std::string nested = std::string(50, '(') + "1" + std::string(50, ')') + " + 2";
  EXPECT_EQ(parsed(nested), "#1=1 #2=2 +");
}

// The need is the highest number of values waiting at once. "1 + 2 * 3" becomes 1 2 3 * +, with
// three values before the first operator. A lone operator has no operands but still needs one
// slot.
TEST(FormulaParser, StackNeedFollowsThePostfixList) {
  EXPECT_EQ(parseFormula("1 + 2 * 3")->stackNeed, 3u);
  EXPECT_EQ(parseFormula("+")->stackNeed, 1u);
  std::string right = "1";
  for (int i = 0; i < 16; ++i) right = "1 + (" + right + ")";
  // Sixteen wrappings to the right put 17 numbers on the stack before the first + can run.
  EXPECT_EQ(parseFormula(right)->stackNeed, 17u);
}

TEST(FormulaParser, NumbersIgnoreTheLocale) {
  // The decimal conversion is the same whatever the C locale says.
  EXPECT_FLOAT_EQ(parseFormula("3.25")->tokens[0].value, 3.25f);
  // 1e60 is beyond the range of a float and 1e99999 beyond that of a double too; both must become
  // infinity, not an error or a clamped value.
  EXPECT_TRUE(std::isinf(parseFormula("1e60")->tokens[0].value));
  EXPECT_TRUE(std::isinf(parseFormula("1e99999")->tokens[0].value));
}

}  // namespace
