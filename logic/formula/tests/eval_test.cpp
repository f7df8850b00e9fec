/*
 * Checks how formula texts are parsed, bound and evaluated, using a small schema and stub
 * functions whose results reveal which lookup was taken. The Formula fixture resets the
 * process-wide state, loads the schema, installs a TestContext, compiles the schema's formulas and
 * makes a player whose Char record serves as the subject. Most cases then go through eval, which
 * binds a text to Char and evaluates it in a scope on that record. The tests at the end need no
 * schema and check name splitting and the reset itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "logic/schema/tests/schema_fixture.h"

namespace {

using schema_test::FakePlayer;
using schema_test::Node;
using schema_test::schemaXml;

// Rows hold an id, the parent's id, a type number and a name, then a default value and a type text
// or formula where needed. Order matters: aa and bb must stay neighbours because aa[2] is expected
// to read bb. The x of Char is 100 and that of Pt is 3, so a result shows which record was read.
std::string evalXml() {
  return schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "aa", "1"},
      {3, 1, 3, "bb", "2"},
      {4, 1, 3, "hp", "10"},
      {5, 1, 3, "x", "100"},
      {6, 1, 8, "elem", "", "ENUM(FIRE, WATER ,EARTH)"},
      {7, 1, 4, "flags", "", "SET(x,y,z)"},
      {8, 1, 7, "lst"},
      {9, 1, 6, "obj", "", "Pt"},
      {10, 1, 9, "ref", "", "Pt"},
      {11, 1, 9, "nowhere", "", "Nope"},
      {12, 1, 5, "loop", "", "loop + 1"},
      {13, 1, 5, "rec", "", "rec + rec"},
      {20, 0, 1, "Pt"},
      {21, 20, 3, "x", "3"},
      {22, 20, 5, "a", "", "x * 2"},
      {30, 0, 1, "Skill"},
      {31, 30, 3, "sk", "4"},
      {40, 0, 1, "Item"},
      {41, 40, 3, "it", "5"},
      {50, 0, 1, "Buff"},
      {51, 50, 3, "bf", "6"},
      {60, 0, 1, "Const"},
      {61, 60, 3, "K", "7"},
  });
}

// One function of each resolution.
float subjectMethod(MExecuteContext&, uint32_t kind, const float* a, uint32_t n) {
  // The subject kind goes into the hundreds, so self.sm(2) gives 1 * 100 + 2 = 102 and a wrong
  // kind would show.
  return float(kind) * 100 + formulaArg(a, n, 0);
}
float lazyFunction(MExecuteContext& ctx, const FormulaToken& call, uint32_t kind, uint32_t ordinal) {
  // Evaluates its first argument twice: the arguments arrive unevaluated.
  const FormulaExpr* e = call.args.empty() ? nullptr : call.args[0];
  return evaluateNumber(e, kind, ctx, ordinal) + evaluateNumber(e, kind, ctx, ordinal);
}
float contextFunction(MExecuteContext& ctx, const float* a, uint32_t n) {
  // The -1 would reveal a call made without a bound subject; cf(3) gives 30 when self is set.
  return ctx.self ? formulaArg(a, n, 0) * 10 : -1.0f;
}
// The thousands show how many arguments arrived: pf(9, 4, 1) gives 9 - 4 + 3000 = 3005, and pf(9)
// gives 1009 because the absent second argument reads 0.
float plainFunction(const float* a, uint32_t n) { return formulaArg(a, n, 0) - formulaArg(a, n, 1) + float(n) * 1000; }

// Answers one name in each kind of lookup and null for the rest, so a test formula can aim at one
// resolution path.
class TestContext : public MExecuteContextClient {
 public:
  using MExecuteContextClient::MExecuteContextClient;
  SubjectMethodFn findSubjectMethod(uint32_t, std::string_view name) override {
    return name == "sm" ? subjectMethod : nullptr;
  }
  LazyFunctionFn findFunction(std::string_view name) override { return name == "twice" ? lazyFunction : nullptr; }
  ContextFunctionFn findRandomFunction(std::string_view name) override {
    return name == "cf" ? contextFunction : nullptr;
  }
  PlainFunctionFn findMathFunction(std::string_view name) override { return name == "pf" ? plainFunction : nullptr; }
  const NamedRule* findNamedRule(std::string_view name) override {
    // The context's own address serves as a recognisable rule pointer. It is compared but not
    // dereferenced, since callNamedRule is replaced below as well.
    return name == "rule" ? reinterpret_cast<const NamedRule*>(this) : nullptr;
  }
  float callNamedRule(const NamedRule* rule, const float* a, uint32_t n) override {
    lastRule = rule;
    return 500 + formulaArg(a, n, 0);
  }
  const NamedRule* lastRule = nullptr;
};

// A list that records the operations it is asked for.
class TestList : public SchemaVectorList {
 public:
  // Logs the operation code and argument count even for an unknown operation, then returns 40 plus
  // the code plus the first argument. "first(1, 2)" has code 2 and gives 40 + 2 + 1 = 43.
  float call(int32_t code, MExecuteContext& ctx, const FormulaToken& token) override {
    codes.push_back(code);
    argCounts.push_back(uint32_t(token.args.size()));
    if (code < 0 || code > 6) return 0.0f;
    return 40.0f + float(code) + (token.args.empty() ? 0.0f : evaluateNumber(token.args[0], kSubjectBuff, ctx, 0));
  }
  std::vector<int32_t> codes;
  std::vector<uint32_t> argCounts;
};

class Formula : public ::testing::Test {
 protected:
  // The order is fixed by what each step uses: the context is built from the loaded data set, the
  // formulas are compiled with that context, and the Char record needs the schema.
  void SetUp() override {
    resetLogicFormulaState();
    ASSERT_TRUE(loadSchema(evalXml()).ok);
    installExecuteContext(std::make_unique<TestContext>(schemaDataSet()));
    ctx = static_cast<TestContext*>(executeContext());
    compileSchemaFormulas(*ctx);
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
    me = player.charVector();
    // The record's list entry points at the fixture's own TestList, where the tests read back the
    // logged calls.
    me->entries[size_t(me->positionOf("lst"))].list = &list;
  }
  void TearDown() override { resetLogicFormulaState(); }

  // Self and target are the same record here, which is why target.hp reads 10 as self.hp does. No
  // third record is given, so ability and buff are empty.
  float eval(const std::string& text, const std::vector<std::string>* args = nullptr) {
    auto e = parseFormula(text);
    ctx->bind(*e, "Char", args);
    ExprScope scope(*ctx, me, me);
    return evaluateNumber(e.get(), kSubjectChar, *ctx, 0);
  }
  float getChar(const char* name) { return player.charHandle.get(me->positionOf(name)); }

  FakePlayer player;
  TestContext* ctx = nullptr;
  SchemaVector* me = nullptr;
  TestList list;
};

// Shift counts use their low five bits: 33 acts as 1 and -1 as 31. The remainder truncates both
// operands first, so 7.9 % 3 is 7 % 3 = 1, and 0.5 becomes a zero divisor, which yields 0.
// Complements are cut to 24 bits: ~(5) is 16777215 - 5 = 16777210. NaN counts as true for && and
// ||, yet ordered comparisons with it give 0.
TEST_F(Formula, OperatorsAndNames) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"", 0},
      {"1 + 2 * 3", 7},
      {"7 % 3", 1},
      {"-7 % 3", -1},
      {"7.9 % 3", 1},
      {"7 % -3", 1},
      {"5 % 0", 0},
      {"5 % 0.5", 0},
      {"(0 - 2147483648) % -1", 0},
      {"2 < 3 == 1", 1},
      {"1 / 0", inf},
      {"(0/0) == (0/0)", 0},
      {"(0/0) != (0/0)", 1},
      {"(0/0) > 1", 0},
      {"(0/0) < 1", 0},
      {"(0/0) >= 1", 0},
      {"(0/0) <= 1", 0},
      {"(0/0) && 1", 1},
      {"(0/0) || 0", 1},
      {"0 || 0", 0},
      {"2 && 0", 0},
      {"!(0/0)", 0},
      {"!(0)", 1},
      {"1 << -1", -2147483648.0f},
      {"1 << 33", 2},
      {"-8 >> 1", -4},
      {"-8 >> 33", -4},
      {"~(0)", 16777215},
      {"~(5)", 16777210},
      {"~(0-1)", 0},
      {"6 & 3", 2},
      {"6 ^ 3", 5},
      {"6 | 3", 7},
      {"3000000000 | 0", -2147483648.0f},
      {"(0/0) | 0", -2147483648.0f},
      {"-(2)", -2},
      // Names of the Char schema, subjects, walks and folded values.
      {"hp + x", 110},
      {"self.hp", 10},
      {"char.hp", 10},
      {"target.hp", 10},
      {"self.unknown", 0},
      {"unknown.deeper", 0},
      {"aa[1]", 1},
      {"aa[2]", 2},
      {"aa[0]", 0},
      {"aa[-3]", 0},
      {"hp[1000]", 0},
      {"const.K", 7},
      {"const.Nope", 0},
      {"elem.WATER", 2},
      {"self.elem.EARTH", 3},
      {"flags.z", 4},
      {"obj.x", 3},
      {"obj.a", 6},
      {"obj", 0},
      {"lst", 1},
      {"nowhere.x", 0},
      {"nofunc(1)", 0},
      // One function of each resolution.
      {"self.sm(2)", 102},
      {"twice(hp)", 20},
      {"cf(3)", 30},
      {"pf(9)", 1009},
      {"pf(9, 4, 1)", 3005},
      {"rule(1)", 501},
      // Operators short of operands read 0; a lone operator gives 0.
      {"+", 0},
      {"* 5", 0},
      {"- ", 0},
  };
  for (const Case& c : cases) {
    const float v = eval(c.text);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << c.text;
    } else {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // The pointer found by name while binding must be the one handed to the call.
  EXPECT_EQ(ctx->lastRule, reinterpret_cast<const NamedRule*>(ctx));
}

TEST_F(Formula, RuleArgumentsAndEventValues) {
  // There are two names but three values, so the 6 can be reached only by index. A literal
  // args[-1] reads the count, 3, whereas the computed args[0-1] reads 0.
  const std::vector<std::string> names{"a", "b"};
  const float args[] = {4, 5, 6};
  ctx->ruleArgs = args;
  ctx->ruleArgCount = 3;
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"a + b", 9},   {"args", 3},        {"args[1]", 5},  {"args[0-1]", 0}, {"args[-5]", 0},
      {"args[-1]", 3}, {"args[1 + 1]", 6}, {"args[3]", 0}, {"args[7]", 0},   {"hp + a", 14},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text, &names), c.value) << c.text;
  // Without a bound array both the count and the named arguments read 0.
  ctx->ruleArgs = nullptr;
  ctx->ruleArgCount = 0;
  EXPECT_EQ(eval("args", &names), 0);
  EXPECT_EQ(eval("a", &names), 0);

  // Unknown bare names become event slots from 11 on, in binding order, and read 0 until
  // assigned; the eleven names of the table keep their slots.
  EXPECT_EQ(eval("foo"), 0);
  // foo already owns slot 11 from the line before, so bar gets 12 although it comes first in this
  // text.
  EXPECT_EQ(eval("bar + foo"), 0);
  EXPECT_EQ(eventSlot("foo"), 11);
  EXPECT_EQ(eventSlot("bar"), 12);
  EXPECT_EQ(eventSlot("c0"), 1);
  EXPECT_EQ(eventSlot("target_distance"), 10);
  ctx->setEvent(eventSlot("foo"), 2.5f);
  ctx->setEvent(1, 7.0f);
  // foo is 2.5 and slot 1 is c0 with 7, so the result is 2.5 * 2 + 7 = 12.
  EXPECT_EQ(eval("foo * 2 + c0"), 12);
  EXPECT_EQ(eval("c0", &names), 7);
}

TEST_F(Formula, ConstIsFoldedWhenBound) {
  auto e = parseFormula("const.K * 2");
  ctx->bind(*e, "Char", nullptr);
  ASSERT_EQ(e->tokens[0].kind, kTokNumber);
  // Changing K after binding tells folding from a late read: the folded formula stays at 7 * 2 =
  // 14, where a late read would give 200.
  ctx->constVector->entries[0].value = 100;
  EXPECT_EQ(evaluateNumber(e.get(), kSubjectChar, *ctx, 0), 14);
}

// The three Char records hold hp 10, 20 and 30, so a subject word that reads the wrong one shows
// in the value. A bare sk gives 0 because bare names are looked up in Char, not in the bound
// Skill.
TEST_F(Formula, SubjectWordsReadTheirBindings) {
  SchemaVectorHandle target = makeSchemaVectorByName("Char"), caster = makeSchemaVectorByName("Char");
  setValueByName("hp", *target.vector, 20);
  setValueByName("hp", *caster.vector, 30);
  SchemaVectorHandle skill = makeSchemaVectorByName("Skill"), item = makeSchemaVectorByName("Item"),
                     buff = makeSchemaVectorByName("Buff");
  ExprScope scope(*ctx, me, target.vector.get(), skill.vector.get());
  ctx->caster = caster.vector.get();
  ctx->item = item.vector.get();
  ctx->buff = buff.vector.get();
  struct Case {
    const char* text;
    float value;
  } cases[] = {{"self.hp", 10},   {"char.hp", 10}, {"target.hp", 20}, {"caster.hp", 30}, {"ability.sk", 4},
               {"item.it", 5},    {"buff.bf", 6},  {"const.K", 7},    {"ability.hp", 0}, {"sk", 0}};
  for (const Case& c : cases) {
    auto e = parseFormula(c.text);
    ctx->bind(*e, "Char", nullptr);
    EXPECT_EQ(evaluateNumber(e.get(), kSubjectChar, *ctx, 0), c.value) << c.text;
  }
  // The caster is cleared by hand, before the local record it points at goes away.
  ctx->caster = nullptr;
}

TEST_F(Formula, ObjectMembersReadTheirOwnObject) {
  // obj.a = "x * 2" is bound against Pt, so x is obj.x (3), not the Char's x (100) nor an
  // event value named x.
  EXPECT_EQ(getChar("obj.a"), 6);
  setValueByName("obj.x", *me, 4);
  EXPECT_EQ(getChar("obj.a"), 8);
  for (const std::string& n : eventTypeNames()) EXPECT_NE(n, "x");
  // Replacing the member's formula binds it the same way.
  ASSERT_TRUE(setFormulaByName("obj.a", *me, "x + 1"));
  // obj.x is still 4, so the new formula gives 5; reading the Char's x would give 101.
  EXPECT_EQ(getChar("obj.a"), 5);
}

TEST_F(Formula, ListAndReferenceWalks) {
  EXPECT_EQ(eval("lst.count(hp > 1)"), 40);  // the filter reads a Buff subject: none bound
  EXPECT_EQ(eval("self.lst.first(1, 2)"), 43);
  EXPECT_EQ(eval("lst.for_each(1, 2, 3)"), 42);
  EXPECT_EQ(eval("lst.remove_if(0)"), 46);
  EXPECT_EQ(eval("lst.nosuch(1)"), 0);
  EXPECT_EQ(eval("lst.count"), 40);
  EXPECT_EQ(eval("lst.count.more"), 0);  // a path after the list operation reaches no list
  // Seven evaluations leave six entries: lst.count.more does not reach the list, while the unknown
  // operation does, with code -1.
  EXPECT_EQ(list.codes, (std::vector<int32_t>{0, 2, 1, 6, -1, 0}));
  EXPECT_EQ(list.argCounts, (std::vector<uint32_t>{1, 2, 3, 1, 1, 0}));

  SchemaVectorHandle pt = makeSchemaVectorByName("Pt");
  setValueByName("x", *pt.vector, 7);
  EXPECT_EQ(eval("ref.x"), 0);  // nothing referenced yet
  // The entry refers to the Pt record directly, so the 7 read next is that record's x and not the
  // schema's default of 3.
  me->entries[size_t(me->positionOf("ref"))].referenced = pt.vector;
  EXPECT_EQ(eval("ref.x"), 7);
  EXPECT_EQ(eval("self.ref.x + 1"), 8);
  EXPECT_EQ(eval("ref.nope"), 0);
}

TEST_F(Formula, DepthAndWorkAreBounded) {
  // A Formula that reads itself evaluates exactly 200 levels: each adds 1 and the level
  // past the limit gives 0.
  EXPECT_EQ(getChar("loop"), 200);
  EXPECT_EQ(ctx->depth, 0);

  // "rec + rec" doubles its work per level; the budget stops it.
  ctx->workBudget = 100000;
  EXPECT_EQ(getChar("rec"), 0);
  EXPECT_GT(ctx->workUsed(), ctx->workBudget);
  // Work may pass the budget slightly before the evaluation has unwound, hence the margin of 1000.
  EXPECT_LT(ctx->workUsed(), ctx->workBudget + 1000);
  // The next outermost evaluation starts a fresh count.
  EXPECT_EQ(eval("1 + 2"), 3);
  EXPECT_EQ(ctx->workUsed(), 3u);
  EXPECT_EQ(getChar("loop"), 200);
}

// In nested sums like 1 + (1 + (1 + 1)) each left operand waits on the stack until the innermost
// bracket is done. Sixteen ones therefore need 16 places at once; a seventeenth does not fit, and
// the formula yields 0.
TEST_F(Formula, ValueStackHoldsSixteen) {
  std::string sum16 = "1", sum17 = "1";
  for (int i = 0; i < 15; ++i) sum16 = "1 + (" + sum16 + ")";
  for (int i = 0; i < 16; ++i) sum17 = "1 + (" + sum17 + ")";
  EXPECT_EQ(eval(sum16), 16);
  EXPECT_EQ(eval(sum17), 0);
}

TEST_F(Formula, ScopesNestAndRestore) {
  SchemaVectorHandle a = makeSchemaVectorByName("Char"), b = makeSchemaVectorByName("Char");
  SchemaVectorHandle skill = makeSchemaVectorByName("Skill"), buff = makeSchemaVectorByName("Buff"),
                     item = makeSchemaVectorByName("Item");
  SchemaVector* before[5] = {a.vector.get(), b.vector.get(), skill.vector.get(), buff.vector.get(), item.vector.get()};
  ctx->self = before[0];
  ctx->target = before[1];
  ctx->ability = before[2];
  ctx->buff = before[3];
  ctx->item = before[4];
  {
    // The third record is bound by its schema: a Buff fills buff and empties ability, while item
    // keeps its earlier record.
    ExprScope outer(*ctx, me, nullptr, buff.vector.get());
    EXPECT_EQ(ctx->self, me);
    EXPECT_EQ(ctx->target, nullptr);
    EXPECT_EQ(ctx->ability, nullptr);
    EXPECT_EQ(ctx->buff, before[3]);
    EXPECT_EQ(ctx->item, before[4]);
    {
      ExprScope inner(*ctx, nullptr, me, item.vector.get());
      EXPECT_EQ(ctx->buff, nullptr);
      EXPECT_EQ(ctx->item, before[4]);
      // Both scopes of this block end at its brace, the innermost first, so each restores what it
      // found and the outer bindings reappear.
      ExprScope innermost(*ctx, nullptr, nullptr, skill.vector.get());
      EXPECT_EQ(ctx->ability, before[2]);
    }
    EXPECT_EQ(ctx->self, me);
    EXPECT_EQ(ctx->target, nullptr);
    EXPECT_EQ(ctx->buff, before[3]);
  }
  SchemaVector* after[5] = {ctx->self, ctx->target, ctx->ability, ctx->buff, ctx->item};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i], before[i]) << i;
}

TEST(FormulaNames, SplitAndSubjects) {
  using V = std::vector<std::string>;
  // The first element is the subject word, or an empty string when the name does not begin with
  // one. Empty parts between dots are kept.
  EXPECT_EQ(splitName("hp"), (V{"", "hp"}));
  EXPECT_EQ(splitName("self.hp"), (V{"self", "hp"}));
  EXPECT_EQ(splitName("obj.x"), (V{"", "obj", "x"}));
  EXPECT_EQ(splitName("buff.a.b"), (V{"buff", "a", "b"}));
  EXPECT_EQ(splitName("self"), (V{"self"}));
  EXPECT_EQ(splitName("a..b"), (V{"", "a", "", "b"}));
  const char* words[] = {"self", "target", "caster", "char", "item", "ability", "const", "buff"};
  const uint32_t kinds[] = {1, 2, 3, 1, 5, 4, 7, 6};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(findSubject(std::string(words[i]) + ".x"), kinds[i]) << words[i];
    // A subject word counts only with a path behind it, so the bare word gives 0. In the kinds
    // above, self and char share kind 1.
    EXPECT_EQ(findSubject(words[i]), 0u) << words[i];
  }
  EXPECT_EQ(findSubject("container.x"), 0u);
  EXPECT_EQ(findListOperation("remove_if"), 6);
  EXPECT_EQ(findListOperation("rnd"), 4);
  EXPECT_EQ(findListOperation("size"), -1);
}

TEST(FormulaState, ResetRestoresTheProcessState) {
  resetLogicFormulaState();
  // Adds a twelfth event name, so the size of 11 checked below proves that the reset removed it.
  eventSlot("extra");
  // This context is not installed, so it outlives the reset and shows that the generator it draws
  // from was put back to its start.
  MExecuteContextClient probe(nullptr);
  const uint32_t first = probe.randomGenerator()();
  probe.randomGenerator()();
  resetLogicFormulaState();
  EXPECT_EQ(eventTypeNames().size(), 11u);
  EXPECT_EQ(probe.randomGenerator()(), first);
  std::mt19937 standard;
  EXPECT_EQ(first, standard());
  EXPECT_EQ(schemaDataSet(), nullptr);
  EXPECT_EQ(executeContext(), nullptr);
}

}  // namespace
