// The formula language's compiled form: a formula text becomes a FormulaExpr, a list of
// FormulaToken in postfix order whose calls and indexes own their argument expressions
// as child expressions. Parsing never fails: an unexpected token ends the expression.
// Names are resolved later by the binder (logic/formula/context.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FormulaExpr;
class MExecuteContext;
class NamedRule;

// Token codes. Single-character operators keep their character code.
enum FormulaTokenCode : int32_t {
  kTokEnd = 0,
  kTokInvalid = 1,
  kTokNumber = 2,
  kTokName = 3,
  kTokCall = 4,
  kTokListOp = 5,  // made by the binder only
  kTokIndex = 6,
  kTokEqual = 7,
  kTokNotEqual = 8,
  kTokGreater = 9,
  kTokLess = 10,
  kTokGreaterEqual = 11,
  kTokLessEqual = 12,
  kTokLogicalOr = 13,
  kTokLogicalAnd = 14,
  kTokBitOr = 15,
  kTokBitAnd = 16,
  kTokShiftLeft = 17,
  kTokShiftRight = 18,
  kTokNegate = 19,
};

// How the binder resolved a name, call or index token.
enum FormulaResolution : uint32_t {
  kResNone = 0,
  kResSubjectMethod = 1,
  kResPropertyMethod = 2,
  kResLazyFunction = 3,
  kResContextFunction = 4,
  kResPlainFunction = 5,
  kResNamedRule = 6,
  kResEventValue = 7,
  kResRuleArgument = 8,
};

class FormulaToken;

// The callables a call token may be bound to. A function reads an argument the call did
// not pass as 0 (see formulaArg).
using SubjectMethodFn = float (*)(MExecuteContext& ctx, uint32_t kind, const float* args, uint32_t count);
// Receives the unevaluated argument expressions (the call token's) and the subject kind.
using LazyFunctionFn = float (*)(MExecuteContext& ctx, const FormulaToken& call, uint32_t kind, uint32_t ordinal);
using ContextFunctionFn = float (*)(MExecuteContext& ctx, const float* args, uint32_t count);
using PlainFunctionFn = float (*)(const float* args, uint32_t count);

inline float formulaArg(const float* args, uint32_t count, uint32_t i) { return i < count ? args[i] : 0.0f; }

// The resolved callable of a call token; which member is set follows the resolution.
// Only plain pointers: releasing a token never touches what it was bound to.
union FormulaFunction {
  const void* none = nullptr;
  SubjectMethodFn subject;
  LazyFunctionFn lazy;
  ContextFunctionFn context;
  PlainFunctionFn plain;
  const NamedRule* rule;
};

class FormulaToken {
 public:
  int32_t kind = kTokEnd;
  std::string text;
  float value = 0.0f;
  // Argument expressions of a call (one per argument) or an index (its index); owned by
  // the expression the token belongs to.
  std::vector<FormulaExpr*> args;
  // Filled by the binder.
  std::vector<uint32_t> path;
  uint32_t subject = 0;
  int32_t slot = 0;
  uint32_t resolution = kResNone;
  FormulaFunction function;
};

class FormulaExpr {
 public:
  FormulaExpr() = default;
  FormulaExpr(const FormulaExpr&) = delete;
  FormulaExpr& operator=(const FormulaExpr&) = delete;

  // A child expression owned by this one.
  FormulaExpr* newChildExpr();

  std::vector<FormulaToken> tokens;
  std::vector<std::unique_ptr<FormulaExpr>> children;
  // The most value-stack entries the postfix list needs (an operator short of operands
  // counts the zeros it reads as taken).
  uint32_t stackNeed = 0;
};

class ExprTokenizer {
 public:
  explicit ExprTokenizer(std::string_view text);
  FormulaToken scanToken();

 private:
  void advance();
  void skipBlanks();

  std::string m_text;
  uint32_t m_pos = 0;
  unsigned char m_ch = 0;
};

// Parses a formula. An empty text gives an empty expression; text after the first
// expression is ignored.
std::unique_ptr<FormulaExpr> parseFormula(std::string_view text);

// Nesting that one parse follows (parentheses, prefixes and argument lists together);
// a deeper level ends the expression as an unexpected token does.
inline constexpr uint32_t kFormulaMaxNesting = 256;
