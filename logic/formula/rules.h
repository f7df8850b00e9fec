// Named rules (small programs of directive steps with named float arguments, loaded from
// the rule table and called by name), formula texts evaluated for one record, and
// description templates with embedded formula fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logic/formula/expr.h"
#include "logic/schema/xml_load.h"

class MExecuteContext;
class SchemaVectorHandle;

enum DirectiveTargetKind : uint32_t { kTargetNone = 0, kTargetEvent = 1, kTargetArgument = 2 };
enum DirectiveKind : uint32_t { kDirectiveNone = 0, kDirectiveSkip = 1, kDirectiveReturn = 2, kDirectiveExpr = 3 };

struct DirectiveStep {
  std::shared_ptr<FormulaExpr> test;  // TESTN
  uint32_t targetKind = kTargetNone;
  int32_t targetIndex = -1;  // event slot or argument index
  std::shared_ptr<FormulaExpr> expression;  // EXPR
  uint32_t kind = kDirectiveNone;
  int32_t skipTarget = 0;  // the step a taken skip continues with
};

// What adding a rule reports: the XML parser's message and where it stopped.
using RuleLoadStatus = XmlLoadStatus;

class NamedRule {
 public:
  // Adds a rule to the process-wide map. The first registration of a name in a load
  // replaces its program; further ones in the same load append their steps (and replace
  // the argument names and source text). Argument names are split at every run of ","
  // and " " (a leading separator gives an empty first name). Malformed program XML
  // changes nothing and reports the parser's error.
  static RuleLoadStatus add(std::string_view name, std::string_view argNames, std::string_view program);

  std::string name;
  std::vector<DirectiveStep> program;
  std::string source;
  std::vector<std::string> argNames;
  uint32_t load = 0;  // the load that registered the rule last
};

// Marks the start of a load of the rule table: the next registration of every name
// replaces its program instead of appending.
void beginNamedRuleLoad();
// The rule of that name, or null. Rules are never deleted while the process runs, since
// bound formulas point at them.
NamedRule* findNamedRuleByName(std::string_view name);

// The argument names of a rule's argument text.
std::vector<std::string> splitArgumentNames(std::string_view text);
// Compiles a program text (an XML fragment, copied into a buffer the parser may change)
// into steps appended to `out`; EXPR targets resolve against the argument names.
RuleLoadStatus compileDirectives(std::string_view program, const std::vector<std::string>& argNames,
                                 std::vector<DirectiveStep>& out);
// An EXPR text: "name = expression" assigns to a rule argument or an event value;
// anything else is an expression alone.
void compileExprDirective(DirectiveStep& step, std::string_view text, const std::vector<std::string>& argNames);
// Binds every step of every rule against the "Char" schema and the rule's arguments.
void bindNamedRules(MExecuteContext& ctx);
// Runs a program with the context's rule arguments (args, writable) bound; the value of
// the last expression evaluated, 0 when the evaluation budget runs out.
float runDirectives(MExecuteContext& ctx, const NamedRule& rule, float* args, uint32_t count);

// The value callers pass for an absent argument.
inline constexpr float kAbsentRuleArgument = 1e30f;
// Calls a rule with up to four arguments, leaving out every one that is 1e30; 0 when no
// rule has the name or no evaluation context exists.
float callNamedRule(std::string_view name, float a = kAbsentRuleArgument, float b = kAbsentRuleArgument,
                    float g = kAbsentRuleArgument, float h = kAbsentRuleArgument);

// A formula text evaluated for the handle's record, compiled once per schema and text;
// 0 without a vector or without an evaluation context.
float evaluateFormulaText(const SchemaVectorHandle& handle, std::string_view text);
// Expands the "<<f formula>>" and "<<f cond ? yes : no>>" fields of a template for the
// record (f: "d" one fraction digit, "h" two, anything else none).
std::u16string formatFormula(const SchemaVectorHandle& handle, std::u16string_view text);

// Test support (resetLogicFormulaState calls both).
void resetNamedRules();
void resetFormulaTextCache();
