/*
 * Turns rule programs and formula texts into parsed formulas and runs them against the current
 * evaluation context. A rule passes through NamedRule::add, which compiles its XML into steps kept
 * in a process-wide map, then bindNamedRules, which ties the names in those steps to the Char
 * schema, and finally runDirectives, which walks the steps with their skips and returns. Rule
 * calls reach that loop through MExecuteContext::callNamedRule, which lends the rule a writable
 * copy of its arguments. Separate formula texts are parsed and bound on first use and kept in a
 * cache, which formatFormula also uses for the fields of a template.
 */
#include "logic/formula/rules.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/strings/hash_map.h"
#include "core/strings/tstring.h"
#include "logic/formula/context.h"
#include "logic/schema/player.h"
#include "logic/schema/schema.h"
#include "logic/schema/xml_load.h"
#include "platform/text.h"

namespace {

// The transparent comparator lets a string_view be looked up without building a string. Rules sit
// behind unique_ptr, so a NamedRule keeps its address while the map grows.
std::map<std::string, std::unique_ptr<NamedRule>, std::less<>>& ruleMap() {
  static std::map<std::string, std::unique_ptr<NamedRule>, std::less<>> rules;
  return rules;
}
// Number of the current load. A rule whose load equals it was registered in this load, so a
// further add appends; raising the number turns the next add of a name into a replacement.
uint32_t g_load = 1;

// Compiled formula texts by schema and text; emptied at process exit.
HashMap<TString<char>, std::shared_ptr<FormulaExpr>>& formulaTextCache() {
  static HashMap<TString<char>, std::shared_ptr<FormulaExpr>> cache;
  return cache;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A decimal integer with an optional sign, read as far as it goes (0 when none).
int32_t decimalPrefix(std::string_view s) {
  // from_chars accepts a leading minus but no plus, so the plus is dropped here. Without digits,
  // or when the number does not fit, v keeps its 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Applies one child element to the step being built. Children arrive in document order and a later
// one may overwrite kind: a CONTROL after an EXPR leaves a step that evaluates its expression and
// then skips or returns.
void applyInstruction(DirectiveStep& step, int32_t index, std::string_view element, std::string_view text,
                      const std::vector<std::string>& argNames) {
  if (element == "CONTROL") {
    if (text.find("skip") != std::string_view::npos) {
      step.kind = kDirectiveSkip;
      // The count is relative to the following step and may be negative. "skip 2" in step 3 gives
      // (3 + 1) + 2 = 6, "skip -3" in step 4 gives 2, and a bare "skip" has no count and leads to
      // the next step.
      step.skipTarget = (index + 1) + decimalPrefix(trimmed(text.size() > 4 ? text.substr(4) : std::string_view()));
    } else if (text.find("return") != std::string_view::npos) {
      step.kind = kDirectiveReturn;
    }
  } else if (element == "TESTN") {
    step.test = parseFormula(text);
  } else if (element == "EXPR") {
    compileExprDirective(step, text, argNames);
  }
}

}  // namespace

// ---- rules ---------------------------------------------------------------------------

std::vector<std::string> splitArgumentNames(std::string_view text) {
  std::vector<std::string> names;
  size_t i = 0;
  for (;;) {
    // A run of separators counts as one: for "a, b" the name ends at 1 and the search resumes at
    // 3, on the b. A trailing separator adds no name, and an empty text gives an empty list.
    const size_t end = text.find_first_of(", ", i);
    if (end == std::string_view::npos) {
      if (i < text.size()) names.emplace_back(text.substr(i));
      break;
    }
    names.emplace_back(text.substr(i, end - i));
    i = text.find_first_not_of(", ", end);
    if (i == std::string_view::npos) break;
  }
  return names;
}

void compileExprDirective(DirectiveStep& step, std::string_view text, const std::vector<std::string>& argNames) {
  step.kind = kDirectiveExpr;
  step.targetKind = kTargetNone;
  step.targetIndex = -1;
  std::string_view expression = text;
  std::string_view target;
  const size_t eq = text.find('=');
  if (eq != std::string_view::npos) {
    const std::string_view name = trimmed(text.substr(0, eq));
    bool valid = !name.empty();
    // The part before the first "=" is a target only when it is one plain word. In "x >= 3" that
    // part is "x >", which fails the check, so the whole text stays an expression.
    for (char c : name) valid = valid && isNameChar(c);
    if (valid) {
      target = name;
      expression = trimmed(text.substr(eq + 1));
    }
  }
  step.expression = parseFormula(expression);
  if (target.empty()) return;
  // Rule arguments are tried first, so an argument hides an event value of the same name. With
  // duplicate argument names the first one wins.
  for (size_t i = 0; i < argNames.size(); ++i) {
    if (argNames[i] == target) {
      step.targetKind = kTargetArgument;
      step.targetIndex = static_cast<int32_t>(i);
      return;
    }
  }
  step.targetKind = kTargetEvent;
  step.targetIndex = eventSlot(target);
}

RuleLoadStatus compileDirectives(std::string_view program, const std::vector<std::string>& argNames,
                                 std::vector<DirectiveStep>& out) {
  RuleLoadStatus status;
  std::vector<char> buffer;
  rapidxml::xml_document<char> doc;
  if (!parseXmlCopy(program, buffer, doc, status)) return status;
  // Steps are gathered here and reach out at the end, so out.size() stays the number of steps that
  // were there before this program.
  std::vector<DirectiveStep> steps;
  for (auto* el = doc.first_node(); el; el = el->next_sibling()) {
    if (el->type() != rapidxml::node_element) continue;
    DirectiveStep& step = steps.emplace_back();
    // Position the step will have in out. With 3 steps already there, the first new one gets 3 + 1
    // - 1 = 3, which its skip target is computed from.
    const int32_t index = static_cast<int32_t>(out.size() + steps.size() - 1);
    for (auto* in = el->first_node(); in; in = in->next_sibling()) {
      if (in->type() != rapidxml::node_element) continue;
      applyInstruction(step, index, std::string_view(in->name(), in->name_size()),
                       std::string_view(in->value(), in->value_size()), argNames);
    }
  }
  for (DirectiveStep& s : steps) out.push_back(std::move(s));
  return status;
}

void beginNamedRuleLoad() { ++g_load; }

RuleLoadStatus NamedRule::add(std::string_view name, std::string_view argNames, std::string_view program) {
  std::vector<std::string> names = splitArgumentNames(argNames);
  std::vector<DirectiveStep> steps;
  auto& rules = ruleMap();
  auto it = rules.find(name);
  const bool appending = it != rules.end() && it->second->load == g_load;
  const size_t base = appending ? it->second->program.size() : 0;
  // Skip targets count from the rule's first step, so the new steps compile at their place.
  steps.resize(base);
  RuleLoadStatus status = compileDirectives(program, names, steps);
  // The map is first changed below this point, which is why a parse error leaves an existing rule
  // as it was and creates no new one.
  if (!status.ok) return status;
  if (it == rules.end()) {
    auto rule = std::make_unique<NamedRule>();
    rule->name.assign(name);
    it = rules.emplace(rule->name, std::move(rule)).first;
  }
  NamedRule& rule = *it->second;
  // A rule from an earlier load keeps its object and loses just its steps, so pointers obtained
  // before the reload still lead to the new program.
  if (!appending) rule.program.clear();
  for (size_t i = base; i < steps.size(); ++i) rule.program.push_back(std::move(steps[i]));
  rule.argNames = std::move(names);
  rule.source.assign(program);
  rule.load = g_load;
  return status;
}

NamedRule* findNamedRuleByName(std::string_view name) {
  auto& rules = ruleMap();
  auto it = rules.find(name);
  return it == rules.end() ? nullptr : it->second.get();
}

// Adding a rule only parses its formulas, so this has to run after the rules are added and before
// they are evaluated. Binding is given the address of the rule's own argNames, not a temporary
// list.
void bindNamedRules(MExecuteContext& ctx) {
  for (auto& [name, rule] : ruleMap()) {
    for (DirectiveStep& step : rule->program) {
      if (step.test) ctx.bind(*step.test, "Char", &rule->argNames);
      if (step.expression) ctx.bind(*step.expression, "Char", &rule->argNames);
    }
  }
}

// Walks the steps by index until it leaves the program at either end, a return stops it, or the
// budget is spent. The int64 index lets a negative skip target simply end the loop.
float runDirectives(MExecuteContext& ctx, const NamedRule& rule, float* args, uint32_t count) {
  WorkRun run(ctx);
  float result = 0.0f;
  const int64_t n = static_cast<int64_t>(rule.program.size());
  int64_t i = 0;
  while (i >= 0 && i < n) {
    // Every step counts toward the budget, so a loop of skips ends with it.
    if (!ctx.spendWork(1)) return 0.0f;
    const DirectiveStep& step = rule.program[size_t(i)];
    // The expression runs before the step's own test, so that test and later steps see the
    // assigned value. Argument writes are checked against count because a caller may pass fewer
    // values than the rule has names.
    if (step.expression) {
      result = evaluateNumber(step.expression.get(), kSubjectChar, ctx, 0);
      if (step.targetKind == kTargetEvent) {
        ctx.setEvent(step.targetIndex, result);
      } else if (step.targetKind == kTargetArgument && step.targetIndex >= 0 && uint32_t(step.targetIndex) < count) {
        args[step.targetIndex] = result;
      }
    }
    if (step.kind == kDirectiveSkip) {
      // A nonzero test moves on to the next step; a zero or absent test takes the skip. With "skip
      // 1" in step 0, a failed test continues at step 2.
      const bool pass = step.test && evaluateNumber(step.test.get(), kSubjectChar, ctx, 0) != 0.0f;
      i = pass ? i + 1 : step.skipTarget;
    } else if (step.kind == kDirectiveReturn) {
      const bool pass = step.test && evaluateNumber(step.test.get(), kSubjectChar, ctx, 0) != 0.0f;
      // A return works the same way round: a nonzero test carries on, while a zero or absent one
      // ends the rule with the last result.
      if (!pass) break;
      ++i;
    } else {
      ++i;
    }
    if (ctx.overBudget()) return 0.0f;
  }
  return ctx.overBudget() ? 0.0f : result;
}

// Slots 10 and 11 of the context.
const NamedRule* MExecuteContext::findNamedRule(std::string_view name) { return findNamedRuleByName(name); }

float MExecuteContext::callNamedRule(const NamedRule* rule, const float* args, uint32_t count) {
  if (!rule) return 0.0f;
  // The rule gets its own copy, so assigning to an argument does not write into the caller's
  // array.
  float* own = takeArgs(count);
  std::copy(args, args + count, own);
  const float* previous = ruleArgs;
  const uint32_t previousCount = ruleArgCount;
  // A call binds its arguments even when there are none: a pool slot that never held
  // any hands back no storage, and a null array reads as "no call bound".
  static const float kNoArguments = 0.0f;
  ruleArgs = count ? own : &kNoArguments;
  ruleArgCount = count;
  float r = 0.0f;
  try {
    r = runDirectives(*this, *rule, own, count);
  } catch (...) {
    r = 0.0f;  // any failure of a rule yields 0
  }
  // Reached after a failure too, since the handler above swallows the exception. A rule called
  // from within another rule thereby gives the outer one its arguments back.
  ruleArgs = previous;
  ruleArgCount = previousCount;
  releaseArgs();
  return r;
}

float callNamedRule(std::string_view name, float a, float b, float g, float h) {
  MExecuteContext* ctx = executeContext();
  if (!ctx) return 0.0f;
  const NamedRule* rule = ctx->findNamedRule(name);
  if (!rule) return 0.0f;
  float args[4];
  uint32_t n = 0;
  // Present values are packed together, so a gap shifts the later ones down: for 1, absent, 3,
  // absent the rule receives two arguments, 1 at index 0 and 3 at index 1.
  for (float v : {a, b, g, h})
    if (v != kAbsentRuleArgument) args[n++] = v;
  return ctx->callNamedRule(rule, args, n);
}

void resetNamedRules() {
  ruleMap().clear();
  g_load = 1;
}

// ---- formula texts -------------------------------------------------------------------

float evaluateFormulaText(const SchemaVectorHandle& handle, std::string_view text) {
  MExecuteContext* ctx = executeContext();
  if (!ctx || !handle.vector) return 0.0f;
  const std::string& schema = handle.vector->name;
  // Keyed by schema and text: the same text binds to different positions in another schema.
  std::string key = std::to_string(schema.size());
  key += ':';
  key += schema;
  key += text;
  bool inserted = false;
  auto* node = formulaTextCache().findOrInsert(TString<char>(std::string_view(key)), inserted);
  // An entry without a formula is compiled again, as when parsing threw after the entry had been
  // inserted.
  if (inserted || !node->value) {
    node->value = parseFormula(text);
    ctx->bind(*node->value, schema, nullptr);
  }
  // This copy keeps the formula alive during evaluation even if the cache entry is replaced or
  // cleared meanwhile.
  std::shared_ptr<FormulaExpr> formula = node->value;
  LogicPlayer* player = currentLogicPlayer();
  SchemaVector* self = player ? player->charVector() : nullptr;
  ExprScope scope(*ctx, self, self, handle.vector.get());
  return evaluateNumber(formula.get(), handle.kind, *ctx, 0);
}

void resetFormulaTextCache() { formulaTextCache().clear(); }

namespace {

// Spaces go first and quotes second, so spaces inside the quotes survive and an author can keep a
// leading or trailing blank in a branch text.
std::u16string_view trimmedField(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == u'"') s.remove_prefix(1);
  while (!s.empty() && s.back() == u'"') s.remove_suffix(1);
  return s;
}

// A field's text as the tokenizer reads it: Windows-1251, "?" for what it lacks.
float evaluateField(const SchemaVectorHandle& handle, std::u16string_view field, std::string& narrow) {
  narrow.clear();
  plat::utf16ToCp1251(field, narrow, '?');
  return evaluateFormulaText(handle, narrow);
}

}  // namespace

std::u16string formatFormula(const SchemaVectorHandle& handle, std::u16string_view text) {
  std::u16string out;
  std::string narrow;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find(u"<<", pos);
    if (open == std::u16string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const size_t letterAt = open + 2;
    // The search starts behind the format letter, and the first ">>" found there closes the field.
    // The size check covers a template that ends right after "<<".
    const size_t close = letterAt < text.size() ? text.find(u">>", letterAt + 1) : std::u16string_view::npos;
    if (close == std::u16string_view::npos) {
      // No closing ">>": the rest goes out unchanged.
      pos = open;
      break;
    }
    const char16_t letter = text[letterAt];
    const int decimals = letter == u'd' ? 1 : letter == u'h' ? 2 : 0;
    const std::u16string_view field = text.substr(letterAt + 1, close - letterAt - 1);
    // A field is conditional only with a "?" and a later ":"; otherwise all of it is one formula
    // printed as a number.
    const size_t q = field.find(u'?');
    const size_t c = q == std::u16string_view::npos ? q : field.find(u':', q + 1);
    if (c != std::u16string_view::npos) {
      // Just the condition is evaluated; the chosen branch is copied as text. For "<<fhp > 5 ?
      // high : low>>" with hp 10 the condition gives 1, above 0.5, and "high" is written.
      const bool yes = evaluateField(handle, field.substr(0, q), narrow) > 0.5f;
      out.append(trimmedField(yes ? field.substr(q + 1, c - q - 1) : field.substr(c + 1)));
    } else {
      out.append(formatFloat(decimals, evaluateField(handle, field, narrow)).view());
    }
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}
