// Binding and evaluation of formulas. Binding resolves every name of a parsed formula
// once, against the schema, the context's functions and a rule's argument names, and
// stores the result in the tokens; evaluation runs the postfix list on a 16-float stack,
// reading the vectors the context binds at that moment. One context serves the process.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "logic/formula/expr.h"
#include "logic/schema/schema.h"

// One event value: set once assigned.
struct EventValue {
  uint32_t set = 0;
  float value = 0.0f;
};

class MExecuteContext {
 public:
  explicit MExecuteContext(const SchemaDataSet* dataSet);
  virtual ~MExecuteContext() = default;
  MExecuteContext(const MExecuteContext&) = delete;
  MExecuteContext& operator=(const MExecuteContext&) = delete;

  // Slot 0: a call nothing resolved.
  virtual float callUnresolved(std::string_view name, const float* args, uint32_t count);
  // Slot 1 (no operation of the language).
  virtual void reserved() = 0;
  // Slot 2: the process-wide generator.
  virtual std::mt19937& randomGenerator();
  // Slots 3 and 4: the vector of the ability or buff record with that id.
  virtual SchemaVector* abilityVector(uint32_t id) = 0;
  virtual SchemaVector* buffVector(uint32_t id) = 0;
  // Slots 5, 7, 8 and 9: function lookups (null when the name is not there).
  virtual SubjectMethodFn findSubjectMethod(uint32_t kind, std::string_view name);
  virtual LazyFunctionFn findFunction(std::string_view name);
  virtual ContextFunctionFn findRandomFunction(std::string_view name);
  virtual PlainFunctionFn findMathFunction(std::string_view name);
  // Slots 10 and 11: named rules.
  virtual float callNamedRule(const NamedRule* rule, const float* args, uint32_t count);
  virtual const NamedRule* findNamedRule(std::string_view name);

  // Binds the expression and its child expressions; `schema` names the schema whose
  // properties unqualified names denote. Not re-entrant.
  void bind(FormulaExpr& expr, std::string_view schema, const std::vector<std::string>* argNames);

  // The vector a subject kind reads, or null.
  SchemaVector* vectorOfKind(uint32_t kind) const;
  // The template of a subject kind's schema, or null.
  const SchemaVector* findObjectKind(uint32_t kind) const;

  // Evaluation work of the current outermost evaluation: tokens evaluated and directive
  // steps run. Past the budget every evaluation yields 0.
  bool spendWork(uint64_t units) {
    m_workUsed += units;
    return m_workUsed <= workBudget;
  }
  bool overBudget() const { return m_workUsed > workBudget; }
  uint64_t workUsed() const { return m_workUsed; }
  // Marks the start and end of an evaluation or rule program; the work count restarts
  // when one starts while none is under way.
  void beginRun() {
    if (m_runs++ == 0) m_workUsed = 0;
  }
  void endRun() { --m_runs; }

  // An argument array from the pool, sized to count (new elements 0); give it back with
  // releaseArgs in the reverse order.
  float* takeArgs(uint32_t count);
  void releaseArgs();

  // Bindings.
  const SchemaDataSet* dataSet = nullptr;
  SchemaVector* self = nullptr;
  SchemaVector* target = nullptr;
  SchemaVector* caster = nullptr;
  SchemaVector* ability = nullptr;
  SchemaVector* buff = nullptr;
  SchemaVector* item = nullptr;
  // to_id's saved ability and buff bindings (a saved binding may be none).
  SchemaVector* savedAbility = nullptr;
  SchemaVector* savedBuff = nullptr;
  bool abilitySaved = false;
  bool buffSaved = false;
  SchemaVector* constVector = nullptr;
  SchemaVector* container = nullptr;
  std::vector<EventValue> events;
  // The current named-rule arguments.
  const float* ruleArgs = nullptr;
  uint32_t ruleArgCount = 0;
  int32_t depth = 0;
  uint64_t workBudget = kDefaultWorkBudget;

  static constexpr int32_t kMaxDepth = 200;
  static constexpr uint64_t kDefaultWorkBudget = 1000000;

  // Assigns an event value (grows the array to the table's size).
  void setEvent(int32_t slot, float value);
  // Forgets event values, the argument pool and the work count.
  void resetState();

 private:
  friend class ExprBinder;
  std::vector<std::string> m_scratchParts;
  std::vector<std::vector<float>> m_argPool;
  uint32_t m_argTop = 0;
  uint64_t m_workUsed = 0;
  uint32_t m_runs = 0;
};

// The process's context. Ability and buff vectors answer none until the records are
// connected to it.
class MExecuteContextClient : public MExecuteContext {
 public:
  using MExecuteContext::MExecuteContext;
  void reserved() override {}
  SchemaVector* abilityVector(uint32_t) override { return nullptr; }
  SchemaVector* buffVector(uint32_t) override { return nullptr; }
  // The player's talent and buff queries first, then the random functions.
  ContextFunctionFn findRandomFunction(std::string_view name) override;
};

// Counts one evaluation or rule program as under way for the work budget.
class WorkRun {
 public:
  explicit WorkRun(MExecuteContext& ctx) : m_ctx(ctx) { ctx.beginRun(); }
  ~WorkRun() { m_ctx.endRun(); }
  WorkRun(const WorkRun&) = delete;
  WorkRun& operator=(const WorkRun&) = delete;

 private:
  MExecuteContext& m_ctx;
};

// The process-wide context; null until one is installed.
MExecuteContext* executeContext();
// Installs the process-wide context (replacing and destroying any earlier one).
void installExecuteContext(std::unique_ptr<MExecuteContext> ctx);

// Binds self and target, clears ability and buff, and binds one optional vector by its
// schema name ("Skill" ability, "Buff" buff, "Item" item); restores all five on close.
class ExprScope {
 public:
  ExprScope(MExecuteContext& ctx, SchemaVector* self, SchemaVector* target, SchemaVector* bound = nullptr);
  ~ExprScope();
  ExprScope(const ExprScope&) = delete;
  ExprScope& operator=(const ExprScope&) = delete;

 private:
  MExecuteContext& m_ctx;
  SchemaVector *m_self, *m_target, *m_ability, *m_buff, *m_item;
};

// The value of an expression for subject kind `kind`; `ordinal` (an Object member's
// parent ordinal, else 0) is added to every property position.
float evaluateNumber(const FormulaExpr* expr, uint32_t kind, MExecuteContext& ctx, uint32_t ordinal);

// The EventType enumeration as the serialization library describes it: the eleven names
// of the table's start at their slots.
enum EventType : int32_t { kEventTypeCount = 11 };
void RegisterEventTypes();

// The EventType table: the slot of a name, appended when new.
int32_t eventSlot(std::string_view name);
const std::vector<std::string>& eventTypeNames();
void resetEventTypes();

// The name cut at every "."; an empty piece goes first unless the first piece is a
// subject word.
std::vector<std::string> splitName(std::string_view name);
uint32_t subjectOfWord(std::string_view word);
// The subject kind of a dotted name's first piece (0 without a "." or subject word).
uint32_t findSubject(std::string_view name);
// count 0, for_each 1, first 2, last 3, rnd 4, remove 5, remove_if 6, else -1.
int32_t findListOperation(std::string_view name);

// Puts the process-wide state of the formula language and the schema back to start:
// the data set and the context go, the EventType table holds its eleven names, the
// generator is reseeded with 5489, the current player is cleared, and the named rules and
// the formula-text cache are emptied. Test support for
// the fuzz targets and tests.
void resetLogicFormulaState();
