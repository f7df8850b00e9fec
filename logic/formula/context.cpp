/*
 * Turns the names in a parsed formula into direct references and then computes the formula's
 * value. ExprBinder walks the tokens once and writes a slot, path, function pointer or constant
 * into each, so evaluateNumber can run them as a postfix program without looking names up again.
 * Both work through an MExecuteContext, which holds the current vectors, event values, rule
 * arguments, argument pool and work count. Binding must come before evaluation, and a bound slot
 * is meaningful only for the schema and event table it was bound against. Names that resolve to
 * nothing mostly read as 0 instead of failing.
 */
#include "logic/formula/context.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "core/math/float_math.h"
#include "logic/formula/functions.h"
#include "logic/formula/rules.h"
#include "logic/schema/player.h"
#include "refl/EnumDescription.h"

namespace {

std::unique_ptr<MExecuteContext> g_context;
std::vector<std::string> g_eventTypes;
// Empty until first use or a reset. Either way it starts from 5489, the default seed of
// std::mt19937, so the sequence is repeatable.
std::optional<std::mt19937> g_random;

constexpr const char* kEventTypeNames[] = {"EventType", "c0", "c1", "c2",        "c3",
                                           "c4",        "c5", "Chain", "TargetIndex", "transform",
                                           "target_distance"};

// Stops the build if the enumeration count and the table drift apart. RegisterEventTypes indexes
// the table by that count.
static_assert(std::size(kEventTypeNames) == kEventTypeCount);

// Access goes through here so that the fixed names are in place before a slot is searched or
// added.
std::vector<std::string>& eventTypes() {
  if (g_eventTypes.empty()) g_eventTypes.assign(std::begin(kEventTypeNames), std::end(kEventTypeNames));
  return g_eventTypes;
}

struct SubjectWord {
  const char* word;
  uint32_t kind;
};
// "self" and "char" share one kind, so both prefixes read the same vector.
constexpr SubjectWord kSubjectWords[] = {{"self", kSubjectChar},    {"char", kSubjectChar},  {"target", kSubjectTarget},
                                         {"caster", kSubjectCaster}, {"ability", kSubjectAbility}, {"item", kSubjectItem},
                                         {"buff", kSubjectBuff},    {"const", kSubjectConst}};

}  // namespace

// ---- names -------------------------------------------------------------------------

uint32_t subjectOfWord(std::string_view word) {
  for (const SubjectWord& w : kSubjectWords)
    if (word == w.word) return w.kind;
  return kSubjectNone;
}

// "target.hp" gives {"target", "hp"}, while "hp.max" gives {"", "hp", "max"}. Piece 0 therefore
// exists and is either a subject word or empty, and property pieces start at index 1, which the
// binder relies on.
std::vector<std::string> splitName(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    parts.emplace_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (subjectOfWord(parts.front()) == kSubjectNone) parts.insert(parts.begin(), std::string());
  return parts;
}

uint32_t findSubject(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return kSubjectNone;
  return subjectOfWord(name.substr(0, dot));
}

int32_t findListOperation(std::string_view name) {
  static constexpr const char* kOps[] = {"count", "for_each", "first", "last", "rnd", "remove", "remove_if"};
  for (int32_t i = 0; i < 7; ++i)
    if (name == kOps[i]) return i;
  return -1;
}

// Slots are positions, and names are only appended, so slots stored in bound tokens stay valid
// until resetEventTypes. After that, a formula using an added name has to be bound again.
int32_t eventSlot(std::string_view name) {
  auto& table = eventTypes();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == name) return static_cast<int32_t>(i);
  table.emplace_back(name);
  return static_cast<int32_t>(table.size() - 1);
}

const std::vector<std::string>& eventTypeNames() { return eventTypes(); }

void resetEventTypes() {
  g_eventTypes.clear();
  eventTypes();
}

// ---- context -----------------------------------------------------------------------

MExecuteContext::MExecuteContext(const SchemaDataSet* set) : dataSet(set) {
  // The template pointer belongs to the data set, so the set has to outlive this context.
  constVector = set ? set->findTemplate("Const") : nullptr;
}

float MExecuteContext::callUnresolved(std::string_view, const float*, uint32_t) { return 0.0f; }

std::mt19937& MExecuteContext::randomGenerator() {
  if (!g_random) g_random.emplace(5489u);
  return *g_random;
}

SubjectMethodFn MExecuteContext::findSubjectMethod(uint32_t kind, std::string_view name) {
  return findSubjectFormulaMethod(kind, name);
}
LazyFunctionFn MExecuteContext::findFunction(std::string_view name) { return findLazyFormulaFunction(name); }
ContextFunctionFn MExecuteContext::findRandomFunction(std::string_view name) {
  return findRandomFormulaFunction(name);
}
PlainFunctionFn MExecuteContext::findMathFunction(std::string_view name) { return findPlainFormulaFunction(name); }

ContextFunctionFn MExecuteContextClient::findRandomFunction(std::string_view name) {
  if (ContextFunctionFn f = findPlayerFormulaFunction(name)) return f;
  return MExecuteContext::findRandomFunction(name);
}

SchemaVector* MExecuteContext::vectorOfKind(uint32_t kind) const {
  switch (kind) {
    case kSubjectChar: return self;
    case kSubjectTarget: return target;
    case kSubjectCaster: return caster;
    case kSubjectAbility: return ability;
    case kSubjectItem: return item;
    case kSubjectBuff: return buff;
    case kSubjectConst: return constVector;
    case kSubjectContainer: return container;
    default: return nullptr;
  }
}

// Binding needs the layout of a kind, not a live vector, so the three character kinds share the
// "Char" template. The container kind has no fixed schema and gives null.
const SchemaVector* MExecuteContext::findObjectKind(uint32_t kind) const {
  if (!dataSet) return nullptr;
  switch (kind) {
    case kSubjectChar:
    case kSubjectTarget:
    case kSubjectCaster: return dataSet->findTemplate("Char");
    case kSubjectAbility: return dataSet->findTemplate("Skill");
    case kSubjectItem: return dataSet->findTemplate("Item");
    case kSubjectBuff: return dataSet->findTemplate("Buff");
    case kSubjectConst: return dataSet->findTemplate("Const");
    default: return nullptr;
  }
}

float* MExecuteContext::takeArgs(uint32_t count) {
  // Growing the pool moves the inner vectors but not their heap storage, so argument pointers held
  // by outer calls stay valid while a nested call takes its own array.
  if (m_argTop == m_argPool.size()) m_argPool.emplace_back();
  std::vector<float>& a = m_argPool[m_argTop++];
  a.assign(count, 0.0f);  // keeps the capacity: no allocation once the pool is this deep
  return a.data();
}

void MExecuteContext::releaseArgs() {
  if (m_argTop > 0) --m_argTop;
}

void MExecuteContext::setEvent(int32_t slot, float value) {
  if (slot < 0) return;
  // Grows to the whole event table at once, or further if the slot lies beyond it. Entries added
  // this way are unset and read as 0.
  const size_t need = std::max(eventTypes().size(), size_t(slot) + 1);
  if (events.size() < need) events.resize(need);
  events[size_t(slot)] = EventValue{1, value};
}

// Must not run during an evaluation: it frees argument arrays still in use and zeroes the run and
// depth counts that open guards will decrement. The subject bindings and the work budget are kept.
void MExecuteContext::resetState() {
  events.clear();
  m_argPool.clear();
  m_argTop = 0;
  m_workUsed = 0;
  m_runs = 0;
  depth = 0;
  ruleArgs = nullptr;
  ruleArgCount = 0;
  savedAbility = savedBuff = nullptr;
  abilitySaved = buffSaved = false;
}

MExecuteContext* executeContext() { return g_context.get(); }

void installExecuteContext(std::unique_ptr<MExecuteContext> ctx) { g_context = std::move(ctx); }

ExprScope::ExprScope(MExecuteContext& ctx, SchemaVector* self, SchemaVector* target, SchemaVector* bound)
    : m_ctx(ctx), m_self(ctx.self), m_target(ctx.target), m_ability(ctx.ability), m_buff(ctx.buff), m_item(ctx.item) {
  ctx.self = self;
  ctx.target = target;
  ctx.ability = nullptr;
  ctx.buff = nullptr;
  // A bound vector with some other schema name is ignored. The item binding stays as it was unless
  // an Item is given, unlike ability and buff, which are cleared first.
  if (bound) {
    if (bound->name == "Skill") {
      ctx.ability = bound;
    } else if (bound->name == "Buff") {
      ctx.buff = bound;
    } else if (bound->name == "Item") {
      ctx.item = bound;
    }
  }
}

ExprScope::~ExprScope() {
  m_ctx.self = m_self;
  m_ctx.target = m_target;
  m_ctx.ability = m_ability;
  m_ctx.buff = m_buff;
  m_ctx.item = m_item;
}

// ---- binding -----------------------------------------------------------------------

class ExprBinder {
 public:
  // Keeps a view of the schema name and a pointer to the argument names, so both must last as long
  // as the binder. bind uses it as a temporary, which meets this.
  ExprBinder(MExecuteContext& ctx, std::string_view schema, const std::vector<std::string>* argNames)
      : m_ctx(ctx), m_schema(schema), m_argNames(argNames) {}

  void bindExpr(FormulaExpr& expr) {
    for (FormulaToken& t : expr.tokens) {
      // Tokens that an earlier binding turned into numbers or list operations are skipped, so such
      // results are kept when the same expression is bound again.
      if (t.kind == kTokName || t.kind == kTokCall || t.kind == kTokIndex) bindToken(t);
    }
    for (auto& child : expr.children) bindExpr(*child);
  }

 private:
  void bindToken(FormulaToken& t) {
    // Clears the previous result first, so that binding again cannot mix old slots with new ones.
    t.path.clear();
    t.subject = kSubjectNone;
    t.slot = -1;
    t.resolution = kResNone;
    t.function.none = nullptr;

    std::vector<std::string>& parts = m_ctx.m_scratchParts;
    parts = splitName(t.text);
    const uint32_t subj = findSubject(t.text);

    // Functions are tried first, and a call that matches none goes on as a property path. That is
    // how a list property followed by for_each with arguments becomes a list operation.
    if (t.kind == kTokCall && parts.size() >= 2 && bindCall(t, parts, subj)) return;

    const SchemaVector* schema = subj != kSubjectNone ? m_ctx.findObjectKind(subj)
                                 : m_ctx.dataSet        ? m_ctx.dataSet->findTemplate(m_schema)
                                                        : nullptr;
    // Constants are folded into the token here, so evaluation does not look them up. A constant
    // that is not found becomes 0.
    if (subj == kSubjectConst) {
      const SchemaVector* c = m_ctx.constVector;
      const int32_t pos = c && parts.size() >= 2 ? c->positionOf(parts[1]) : -1;
      t.kind = kTokNumber;
      t.value = pos >= 0 ? c->entries[size_t(pos)].value : 0.0f;
      t.args.clear();
      return;
    }

    // Members of an Object are stored in the same vector under dotted names. For "self.a.b" with
    // Object a, the first piece sets the prefix to "a.", and the next lookup is for "a.b".
    std::string prefix;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      const int32_t pos = schema ? schema->positionOf(prefix + part) : -1;
      if (pos < 0) {
        // Only a lone unqualified name may be an argument or an event. In a longer or qualified
        // name an unknown last piece leaves slot -1, which denotes no entry.
        if (parts[0].empty() && parts.size() == 2 && i == 1) {
          bindUnknownSingle(t, part);
          return;
        }
        t.subject = kSubjectNone;
        t.slot = -1;
        continue;
      }
      const SchemaNode* n = schema->entries[size_t(pos)].descriptor;
      uint32_t named = 0;
      // If the last piece is a named value of the property before it, the whole name becomes that
      // number. With "self.state.Dead" and Dead standing for 3, the token becomes 3.0 and the
      // property itself is not read.
      if (parts.size() > 2 && i == parts.size() - 2 && t.kind == kTokName && n && !n->namedValues.empty()) {
        if (n->namedValue(parts.back(), named)) {
          t.kind = kTokNumber;
          t.value = static_cast<float>(named);
          return;
        }
      }
      const int32_t type = n ? n->type : 0;
      if (type == kNodeObject) {
        if (i == parts.size() - 1) {
          t.subject = kSubjectNone;
          t.slot = pos;
        } else {
          prefix += part;
          prefix += '.';
        }
      } else if (type == kNodeList) {
        if (i + 1 >= parts.size()) {
          // A List named alone reads as an entry (1.0).
          t.subject = subj;
          t.slot = pos;
          t.path.clear();
          return;
        }
        // The path leads to the list, and the slot then holds the operation's number, not a
        // property position. "self.xs.count" gives the position of xs as the path and slot 0.
        t.path.push_back(uint32_t(pos));
        t.slot = findListOperation(parts[i + 1]);
        t.subject = subj;
        t.kind = kTokListOp;
        if (i + 2 < parts.size()) {
          // A path that goes on after the list operation denotes nothing.
          t.kind = kTokNumber;
          t.value = 0.0f;
          t.args.clear();
          t.path.clear();
        }
        return;
      } else if (type == kNodeReference) {
        t.path.push_back(uint32_t(pos));
        // The next pieces are looked up in the referenced schema, where names start afresh, hence
        // the cleared prefix. "self.r.x" stores the position of r in the path and the position of
        // x within the other schema as the slot.
        schema = m_ctx.dataSet ? m_ctx.dataSet->findTemplate(n->expr) : nullptr;
        prefix.clear();
      } else {
        t.subject = subj;
        t.slot = pos;
      }
    }
  }

  // Resolves a call by its function tables; false when none has the name.
  bool bindCall(FormulaToken& t, const std::vector<std::string>& parts, uint32_t subj) {
    const std::string& name = parts[1];
    if (!parts[0].empty()) {
      t.subject = subj;
      // Methods of the subject win over general functions of the same name. If neither exists the
      // subject is cleared and the caller tries the name as a property.
      if (SubjectMethodFn f = m_ctx.findSubjectMethod(subj, name)) {
        t.resolution = kResSubjectMethod;
        t.function.subject = f;
        return true;
      }
      if (LazyFunctionFn f = m_ctx.findFunction(name)) {
        t.resolution = kResLazyFunction;
        t.function.lazy = f;
        return true;
      }
      t.subject = kSubjectNone;
      return false;
    }
    // The order of the tables decides which one a shared name reaches: a named rule is found only
    // when no lazy, context or plain function has its name.
    if (LazyFunctionFn f = m_ctx.findFunction(name)) {
      t.resolution = kResLazyFunction;
      t.function.lazy = f;
    } else if (ContextFunctionFn f = m_ctx.findRandomFunction(name)) {
      t.resolution = kResContextFunction;
      t.function.context = f;
    } else if (PlainFunctionFn f = m_ctx.findMathFunction(name)) {
      t.resolution = kResPlainFunction;
      t.function.plain = f;
    } else if (const NamedRule* r = m_ctx.findNamedRule(name)) {
      t.resolution = kResNamedRule;
      t.function.rule = r;
    } else {
      return false;
    }
    return true;
  }

  // An unqualified name that no property has: a rule argument, the argument count or an
  // event value.
  void bindUnknownSingle(FormulaToken& t, const std::string& name) {
    if (t.kind == kTokIndex && name == "args") {
      t.resolution = kResRuleArgument;
      const FormulaExpr* index = t.args.empty() ? nullptr : t.args[0];
      // A constant index is folded: args[2] becomes a plain name with slot 2, the third argument.
      // A computed index stays an index token and is worked out at each evaluation.
      if (index && index->tokens.size() == 1 && index->tokens[0].kind == kTokNumber) {
        t.kind = kTokName;
        t.slot = FloatToIntTrunc(index->tokens[0].value);
        t.args.clear();
      }
      return;
    }
    if (name == "args") {
      t.resolution = kResRuleArgument;
      // Slot -1 marks the argument count, which evaluateName tells apart from a real argument
      // position.
      t.slot = -1;
      return;
    }
    // Argument names are tried before events, so an argument hides an event of the same name. Its
    // place in the list is its index in ruleArgs.
    if (m_argNames) {
      for (size_t k = 0; k < m_argNames->size(); ++k) {
        if ((*m_argNames)[k] == name) {
          t.resolution = kResRuleArgument;
          t.slot = static_cast<int32_t>(k);
          return;
        }
      }
    }
    t.resolution = kResEventValue;
    // A name seen for the first time gets a new event slot here, so a formula may be bound before
    // anything assigns that event.
    t.slot = eventSlot(name);
  }

  MExecuteContext& m_ctx;
  std::string_view m_schema;
  const std::vector<std::string>* m_argNames;
};

void MExecuteContext::bind(FormulaExpr& expr, std::string_view schema, const std::vector<std::string>* argNames) {
  ExprBinder(*this, schema, argNames).bindExpr(expr);
}

// ---- evaluation --------------------------------------------------------------------

namespace {

// A position in a vector: the shared default entry for none or out of range.
const SchemaEntry& entryOf(const SchemaVector* v, int64_t position) {
  return v ? v->entryAt(position) : defaultSchemaEntry();
}

// A property position plus the ordinal; an unresolved name (negative slot) denotes no
// entry whatever the ordinal.
int64_t positionOf(int32_t slot, uint32_t ordinal) { return slot < 0 ? -1 : int64_t(ordinal) + slot; }

float ruleArgument(const MExecuteContext& ctx, int64_t i) {
  if (!ctx.ruleArgs || i < 0 || i >= int64_t(ctx.ruleArgCount)) return 0.0f;
  return ctx.ruleArgs[i];
}

// Reads by how the token was bound: event, rule argument, a direct position in the subject's
// vector, or a path through references. Event slots are checked against the array because it may
// be shorter than the event table.
float evaluateName(const FormulaToken& t, uint32_t k, MExecuteContext& ctx, uint32_t o) {
  if (t.resolution == kResEventValue) {
    return t.slot >= 0 && size_t(t.slot) < ctx.events.size() ? ctx.events[size_t(t.slot)].value : 0.0f;
  }
  if (t.resolution == kResRuleArgument) {
    if (t.slot == -1) return ctx.ruleArgs ? float(ctx.ruleArgCount) : 0.0f;
    return ruleArgument(ctx, t.slot);
  }
  const uint32_t s = t.subject;
  const uint32_t kind = s != kSubjectNone ? s : k;
  if (t.path.empty()) {
    // While a container's formula runs, even a name with a subject reads the container vector.
    const uint32_t vk = (s != kSubjectNone && k != kSubjectContainer) ? s : k;
    const SchemaEntry& e = entryOf(ctx.vectorOfKind(vk), positionOf(t.slot, o));
    if (t.kind == kTokListOp) return e.list ? e.list->call(t.slot, ctx, t) : 0.0f;
    return e.descriptor ? evaluateEntry(kind, ctx, e) : 0.0f;
  }
  const SchemaVector* base = ctx.vectorOfKind(kind);
  const SchemaVector* cur = base;
  SchemaVectorList* list = nullptr;
  for (size_t i = 0; i < t.path.size(); ++i) {
    // The ordinal shifts the first step alone, since later steps are positions in other vectors. A
    // missing reference makes cur null, and entryOf then gives the default entry.
    const SchemaEntry& e = entryOf(cur, i == 0 ? int64_t(o) + t.path[0] : int64_t(t.path[i]));
    if (e.isType(kNodeReference)) {
      cur = e.referenced.get();
    } else if (e.isType(kNodeList)) {
      list = e.list;
    }
  }
  if (t.kind == kTokListOp) return list ? list->call(t.slot, ctx, t) : 0.0f;
  const SchemaEntry& e = entryOf(cur, t.slot);
  if (!e.descriptor) return 0.0f;
  if (e.isType(kNodeObject)) return e.value;
  // Must be set before evaluateEntry, because names in that entry's formula find their vector
  // through kSubjectContainer.
  ctx.container = const_cast<SchemaVector*>(cur);
  return evaluateEntry(kSubjectContainer, ctx, e);
}

float evaluateIndex(const FormulaToken& t, uint32_t k, MExecuteContext& ctx, uint32_t o) {
  const FormulaExpr* index = t.args.empty() ? nullptr : t.args[0];
  const int32_t i = FloatToIntTrunc(evaluateNumber(index, k, ctx, o));
  if (t.resolution == kResRuleArgument) return ruleArgument(ctx, i);
  if (t.resolution != kResNone || t.slot < 0) return 0.0f;  // no property of that name
  const uint32_t kind = t.subject != kSubjectNone ? t.subject : k;
  // Indexes count from 1: with slot 10 and ordinal 0, index 1 reads position 10 and index 3 reads
  // 12. The sum is 64-bit, so a huge index cannot wrap round to a valid position.
  const int64_t pos = int64_t(o) + t.slot + int64_t(i) - 1;
  const SchemaEntry& e = entryOf(ctx.vectorOfKind(kind), pos);
  return applyEntryTransform(e, entryBaseValue(e, ctx, kind));
}

float evaluateCall(const FormulaToken& t, uint32_t k, MExecuteContext& ctx, uint32_t o) {
  const uint32_t kind = t.subject != kSubjectNone ? t.subject : k;
  const uint32_t n = static_cast<uint32_t>(t.args.size());
  // A lazy function gets the token with its arguments unevaluated, so it decides itself which of
  // them to evaluate.
  if (t.resolution == kResLazyFunction) return t.function.lazy(ctx, t, kind, o);
  float* args = ctx.takeArgs(n);
  // Arguments are evaluated for the caller's kind k, not the call's own subject, so an unqualified
  // name inside a call on target still reads the caller's vector. Nested calls take and release
  // further arrays meanwhile, which keeps the pool's order.
  for (uint32_t i = 0; i < n; ++i) args[i] = evaluateNumber(t.args[i], k, ctx, o);
  float r = 0.0f;
  switch (t.resolution) {
    case kResSubjectMethod: r = t.function.subject(ctx, kind, args, n); break;
    case kResContextFunction: r = t.function.context(ctx, args, n); break;
    case kResPlainFunction: r = t.function.plain(args, n); break;
    case kResNamedRule: r = ctx.callNamedRule(t.function.rule, args, n); break;
    default: r = ctx.callUnresolved(t.text, args, n); break;
  }
  ctx.releaseArgs();
  return r;
}

int32_t trunc32(float v) { return FloatToIntTrunc(v); }

float binaryOp(int32_t code, float x, float y) {
  switch (code) {
    case '+': return x + y;
    case '-': return x - y;
    case '*': return x * y;
    // There is no check for zero: IEEE division gives infinity or NaN here.
    case '/': return x / y;
    case '%': {
      const int32_t a = trunc32(x), b = trunc32(y);
      // Both cases are undefined for integers in C++ and so give 0. Operands are truncated first:
      // 7.9 % 3.2 is 7 % 3, which is 1.
      if (b == 0 || (a == INT32_MIN && b == -1)) return 0.0f;
      return float(a % b);
    }
    case kTokEqual: return x == y ? 1.0f : 0.0f;
    case kTokNotEqual: return x != y ? 1.0f : 0.0f;
    case kTokGreater: return x > y ? 1.0f : 0.0f;
    case kTokLess: return x < y ? 1.0f : 0.0f;
    case kTokGreaterEqual: return x >= y ? 1.0f : 0.0f;
    case kTokLessEqual: return x <= y ? 1.0f : 0.0f;
    // Both operands were computed before this point, so neither logical operator skips its right
    // side.
    case kTokLogicalOr: return (x != 0.0f || y != 0.0f) ? 1.0f : 0.0f;
    case kTokLogicalAnd: return (x != 0.0f && y != 0.0f) ? 1.0f : 0.0f;
    case kTokBitOr: return float(trunc32(x) | trunc32(y));
    case kTokBitAnd: return float(trunc32(x) & trunc32(y));
    case '^': return float(trunc32(x) ^ trunc32(y));
    // The count is taken modulo 32, so 1 << 33 gives 2. Shifting as unsigned avoids undefined
    // behaviour for negative values.
    case kTokShiftLeft: return float(int32_t(uint32_t(trunc32(x)) << (uint32_t(trunc32(y)) & 31u)));
    case kTokShiftRight: return float(trunc32(x) >> (uint32_t(trunc32(y)) & 31u));
    default: return 0.0f;
  }
}

}  // namespace

// Runs the postfix tokens on a local stack. Operands push, operators pop and push, and the top is
// the result. Calls, lists and entry formulas can come back here with the same context, so depth
// and work are counted there and shared by all nested evaluations.
float evaluateNumber(const FormulaExpr* expr, uint32_t k, MExecuteContext& ctx, uint32_t o) {
  if (!expr || expr->tokens.empty()) return 0.0f;
  if (ctx.depth >= MExecuteContext::kMaxDepth) return 0.0f;
  // Must come before the budget check: an outermost run resets the work count, and without that
  // one exhausted formula would make all later ones give 0.
  WorkRun run(ctx);
  if (ctx.overBudget()) return 0.0f;
  // Refuses an expression that needs more than the 16 slots below instead of computing with
  // dropped values.
  if (expr->stackNeed > 16) return 0.0f;
  struct DepthGuard {
    explicit DepthGuard(MExecuteContext& c) : ctx(c) { ++ctx.depth; }
    ~DepthGuard() { --ctx.depth; }
    MExecuteContext& ctx;
  } depth(ctx);

  float stack[16];
  uint32_t top = 0;
  // Popping an empty stack gives 0, and push ignores values beyond 16, so a malformed token list
  // cannot reach outside the array.
  auto pop = [&]() { return top > 0 ? stack[--top] : 0.0f; };
  auto push = [&](float v) {
    if (top < 16) stack[top++] = v;
  };
  for (const FormulaToken& t : expr->tokens) {
    if (!ctx.spendWork(1)) return 0.0f;
    switch (t.kind) {
      case kTokNumber: push(t.value); break;
      case kTokName:
      case kTokListOp: push(evaluateName(t, k, ctx, o)); break;
      case kTokCall: push(evaluateCall(t, k, ctx, o)); break;
      case kTokIndex: push(evaluateIndex(t, k, ctx, o)); break;
      case kTokNegate: push(-pop()); break;
      case '!': push(pop() == 0.0f ? 1.0f : 0.0f); break;
      // Keeps the low 24 bits, which a float holds exactly: ~0 gives 16777215.
      case '~': push(float(uint32_t(~trunc32(pop())) & 0xFFFFFFu)); break;
      default: {
        // The right operand was pushed last and comes off first. The tokens 10, 3, - give y = 3
        // and x = 10, so the result is 7.
        const float y = pop();
        const float x = pop();
        push(binaryOp(t.kind, x, y));
        break;
      }
    }
    // A nested evaluation may have used up the budget and returned 0, so the result is dropped
    // instead of being built on that value.
    if (ctx.overBudget()) return 0.0f;
  }
  return top > 0 ? stack[top - 1] : 0.0f;
}

// ---- test support ------------------------------------------------------------------

void resetLogicFormulaState() {
  // The context goes first because it holds pointers into the data set released next.
  installExecuteContext(nullptr);
  releaseSchemaDataSet();
  resetEventTypes();
  g_random.emplace(5489u);
  setCurrentLogicPlayer(nullptr);
  resetNamedRules();
  resetFormulaTextCache();
}

void RegisterEventTypes() {
  refl::EnumDescription& d = refl::enumDescription<EventType>();
  // Value 0 being present means the names were added before, so repeated calls add nothing.
  if (d.indexOf(0) >= 0) return;
  for (int i = 0; i < kEventTypeCount; ++i) d.add(i, kEventTypeNames[i], kEventTypeNames[i]);
}
