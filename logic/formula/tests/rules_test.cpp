/*
 * Runs named rules, formula texts and text templates against a small compiled schema and a fake
 * player. The fixture compiles the schema, makes the player current and clears the shared state
 * after each test; load() then passes rules through begin, add and bind. Most cases call a rule by
 * name and compare the single float it returns, while others inspect the compiled steps directly.
 * The last test leaves the fixture out to show what the same entry points answer with no player
 * set.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "logic/formula/rules.h"
#include "logic/schema/tests/schema_fixture.h"
#include "platform/text.h"

namespace {

using schema_test::FakePlayer;
using schema_test::schemaXml;

// "A" (Char and Skill) is what the low byte of "с" (U+0441) would read as.
std::string rulesXml() {
  // "lvl" is 20 in Skill and 30 in Buff, so one formula text must give different results for the
  // two. "x" exists in Char alone, which shows that self.x reads the player's vector and not the
  // record's.
  return schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "A", "7"},
      {3, 1, 3, "x", "1.25"},
      {10, 0, 1, "Skill"},
      {11, 10, 3, "a0", "1"},
      {12, 10, 3, "lvl", "20"},
      {13, 10, 3, "A", "7"},
      {20, 0, 1, "Buff"},
      {21, 20, 3, "lvl", "30"},
  });
}

class Rules : public ::testing::Test {
 protected:
  // The schemas come first, because the player's Char vector is made by name from them.
  void SetUp() override {
    ASSERT_TRUE(schema_test::loadAndCompile(rulesXml()).ok);
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
  }
  // Runs before the fixture's members are destroyed, so the player whose address SetUp handed out
  // is still alive during the reset.
  void TearDown() override { resetLogicFormulaState(); }

  // Adds the rules of one load and binds them.
  void load(std::initializer_list<std::array<const char*, 3>> rows) {
    // This call marks where one load ends and the next starts: a name added again after it
    // replaces the old program, while a name repeated before the next one appends to it.
    beginNamedRuleLoad();
    // A row holds the rule's name, its argument names and its program. A failed ASSERT returns
    // from load() alone, before the bind; the calling test body carries on.
    for (const auto& r : rows) ASSERT_TRUE(NamedRule::add(r[0], r[1], r[2]).ok) << r[0];
    bindNamedRules(*executeContext());
  }

  FakePlayer player;
};

TEST_F(Rules, ProgramsRunTheirSteps) {
  // TESTN guards the CONTROL of its step, which is carried out when the test gives 0. The order of
  // tags within a step matters: in ctl_after the return comes last and ends the rule with 1, in
  // ctl_before EXPR comes last, no return happens and the second step gives 2.
  load({
      {"ret", "a", "<s><EXPR>a + 1</EXPR></s><s><TESTN>0</TESTN><CONTROL>return</CONTROL></s><s><EXPR>99</EXPR></s>"},
      {"ret_pass", "a", "<s><EXPR>a + 1</EXPR></s><s><TESTN>1</TESTN><CONTROL>return</CONTROL></s><s><EXPR>99</EXPR></s>"},
      {"skip", "", "<s><EXPR>7</EXPR></s><s><CONTROL>skip 1</CONTROL></s><s><EXPR>99</EXPR></s>"},
      {"skip_nan", "", "<s><EXPR>7</EXPR></s><s><TESTN>0 / 0</TESTN><CONTROL>skip 1</CONTROL></s><s><EXPR>99</EXPR></s>"},
      {"xy", "m, k", "<s><EXPR>k = m * 2</EXPR></s><s><EXPR>k + 1</EXPR></s>"},
      {"two", "a, b", "<s><EXPR>a * 10 + b + args * 100</EXPR></s>"},
      {"lead", ", m", "<s><EXPR>m</EXPR></s>"},
      {"ctl_before", "", "<s><CONTROL>return</CONTROL><TESTN>0</TESTN><EXPR>1</EXPR></s><s><EXPR>2</EXPR></s>"},
      {"ctl_after", "", "<s><EXPR>1</EXPR><TESTN>0</TESTN><CONTROL>return</CONTROL></s><s><EXPR>2</EXPR></s>"},
      {"beyond", "a, b", "<s><EXPR>b = 5</EXPR></s><s><EXPR>b + a</EXPR></s>"},
      {"eqeq", "a, b", "<s><EXPR>a == b</EXPR></s><s><EXPR>a</EXPR></s>"},
      {"lesseq", "m", "<s><EXPR>m &lt;= 5</EXPR></s><s><EXPR>m</EXPR></s>"},
      {"lesseq_value", "m", "<s><EXPR>m &lt;= 5</EXPR></s>"},
      {"counter", "", "<s><EXPR>n = n + 1</EXPR></s>"},
      {"caller", "a", "<s><EXPR>xy(a, 0) + 1000</EXPR></s>"},
      {"empty", "", ""},
      {"other", "", "<a><B>7</B></a>"},
  });
  // "args" is the number of arguments passed, so two(5, 7) is 5 * 10 + 7 + 2 * 100 = 257. In
  // caller, xy(4, 0) sets k to 8 and returns 9, and 1000 is added. In beyond, b stays 0 and the
  // result is a alone.
  struct Case {
    const char* name;
    float a, b;
    float value;
  } cases[] = {
      {"ret", 4, kAbsentRuleArgument, 5},   // the return is taken: its test is 0
      {"ret_pass", 4, kAbsentRuleArgument, 99},
      {"skip", kAbsentRuleArgument, kAbsentRuleArgument, 7},
      {"skip_nan", kAbsentRuleArgument, kAbsentRuleArgument, 99},  // NaN counts as true
      {"xy", 3, 0, 7},
      {"two", 5, 7, 257},
      {"lead", 1, 2, 2},  // the first name is empty
      {"ctl_before", kAbsentRuleArgument, kAbsentRuleArgument, 2},
      {"ctl_after", kAbsentRuleArgument, kAbsentRuleArgument, 1},
      {"beyond", 3, kAbsentRuleArgument, 3},  // b was not passed: nothing assigned
      {"eqeq", 5, 5, 0},  // a = "= b", an empty expression
      {"lesseq", 3, kAbsentRuleArgument, 3},
      {"lesseq_value", 3, kAbsentRuleArgument, 1},
      {"caller", 4, kAbsentRuleArgument, 1009},
      {"empty", 1, 2, 0},
      {"other", 1, 2, 0},
      {"missing", 1, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(callNamedRule(c.name, c.a, c.b), c.value) << c.name;
  // Absent arguments in any place; later ones move forward.
  EXPECT_EQ(callNamedRule("two", 5, kAbsentRuleArgument, 7, kAbsentRuleArgument), 257.0f);
  // The 5 in fourth place moves up to become a, b reads 0 and one argument is counted: 50 + 0 +
  // 100.
  EXPECT_EQ(callNamedRule("two", kAbsentRuleArgument, kAbsentRuleArgument, kAbsentRuleArgument, 5), 150.0f);
  // Event values stay between calls.
  EXPECT_EQ(callNamedRule("counter"), 1.0f);
  EXPECT_EQ(callNamedRule("counter"), 2.0f);
  // A name that is not one of the rule's arguments is stored as an event value in the context,
  // which is why n outlives the call.
  EXPECT_EQ(executeContext()->events[size_t(eventSlot("n"))].value, 2.0f);
  EXPECT_EQ(executeContext()->ruleArgs, nullptr);  // the arguments are unbound again
}

TEST_F(Rules, CompiledStepsAndArgumentNames) {
  // A leading comma keeps an empty first name, so the next name stays in second place; an empty
  // name in the middle is dropped.
  struct Names {
    const char* text;
    std::vector<std::string> names;
  } names[] = {
      {"x, y", {"x", "y"}}, {", x", {"", "x"}}, {"a,,  b ", {"a", "b"}}, {"", {}}, {"one", {"one"}},
  };
  for (const Names& n : names) EXPECT_EQ(splitArgumentNames(n.text), n.names) << n.text;

  std::vector<DirectiveStep> steps;
  // The name of the enclosing tag does not matter: each top-level element becomes one step.
  ASSERT_TRUE(compileDirectives("<a><EXPR>y = 1</EXPR></a><b><CONTROL>skip  2 </CONTROL><TESTN>1</TESTN></b>"
                                "<c><EXPR>ev = 2</EXPR></c><d><CONTROL>skip -3</CONTROL></d><e><CONTROL>x</CONTROL></e>"
                                "<f><CONTROL> skip 2</CONTROL></f>",
                                {"x", "y"}, steps)
                  .ok);
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].kind, uint32_t(kDirectiveExpr));
  EXPECT_EQ(steps[0].targetKind, uint32_t(kTargetArgument));
  // y is the second argument name, so the assignment goes to index 1.
  EXPECT_EQ(steps[0].targetIndex, 1);
  EXPECT_EQ(steps[1].kind, uint32_t(kDirectiveSkip));
  // Targets are absolute and counted from the step after the skip: step 1 with "skip 2" gives 1 +
  // 1 + 2 = 4, and step 3 with "skip -3" gives 3 + 1 - 3 = 1.
  EXPECT_EQ(steps[1].skipTarget, 4);
  EXPECT_TRUE(steps[1].test);
  EXPECT_EQ(steps[2].targetKind, uint32_t(kTargetEvent));
  EXPECT_EQ(steps[2].targetIndex, eventSlot("ev"));
  EXPECT_EQ(steps[3].skipTarget, 1);
  // An unknown control word is no load error; the step simply stays without a directive.
  EXPECT_EQ(steps[4].kind, uint32_t(kDirectiveNone));
  EXPECT_EQ(steps[5].skipTarget, 6);  // the count is read from the fifth character on: "p 2" reads 0

  // Malformed markup is refused with a message, and no rule of that name may remain findable.
  const RuleLoadStatus bad = NamedRule::add("bad", "", "<s><EXPR>1</s>");
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.message.empty());
  EXPECT_EQ(findNamedRuleByName("bad"), nullptr);
}

// A call without arguments still binds its (empty) argument array: "args" has no slot
// (-1), which lies below the count 0, so isset answers 1 on a fresh context as well as
// after a call that did pass an argument at the same depth.
TEST_F(Rules, AnArgumentlessCallBindsAnEmptyArgumentArray) {
  // Tens show isset(args) and units the argument count. In nested, probe() gives 10 and probe(4)
  // gives 11, so the sum is 10 * 100 + 11 = 1011; an inner call must not see its caller's
  // arguments.
  load({{"probe", "", "<s><EXPR>isset(args) * 10 + args</EXPR></s>"},
        {"nested", "", "<s><EXPR>probe() * 100 + probe(4)</EXPR></s>"}});
  struct Case {
    const char* what;
    const char* name;
    float a;
    float value;
  } cases[] = {
      {"fresh, no argument", "probe", kAbsentRuleArgument, 10},
      {"one argument", "probe", 3, 11},
      {"no argument after one", "probe", kAbsentRuleArgument, 10},
      {"one level down", "nested", kAbsentRuleArgument, 1011},
  };
  for (const Case& c : cases) EXPECT_EQ(callNamedRule(c.name, c.a), c.value) << c.what;
  EXPECT_EQ(executeContext()->ruleArgs, nullptr);  // unbound again outside any call
  EXPECT_EQ(evaluateFormulaText(makeSchemaVectorByName("Char"), "isset(args)"), 0.0f);
}

// All three rules jump back for ever, so only the work budget ends them, and the result is then 0.
// spin evaluates no formula, so the steps themselves have to count as work.
TEST_F(Rules, LoopsEndAtTheBudgetAndTheNextCallStartsAfresh) {
  executeContext()->workBudget = 5000;
  load({
      {"loop", "", "<s><EXPR>n = n + 1</EXPR></s><s><CONTROL>skip -2</CONTROL></s>"},
      {"outer", "", "<s><EXPR>loop() + loop()</EXPR></s><s><CONTROL>skip -2</CONTROL></s>"},
      {"spin", "", "<s><CONTROL>skip -1</CONTROL></s>"},  // no evaluation at all
      {"plain", "a", "<s><EXPR>a + 1</EXPR></s>"},
  });
  for (const char* name : {"loop", "outer", "spin"}) {
    EXPECT_EQ(callNamedRule(name), 0.0f) << name;
    // The 100 above the budget of 5000 leaves room for work already under way when the limit is
    // noticed.
    EXPECT_LE(executeContext()->workUsed(), 5100u) << name;
    EXPECT_EQ(callNamedRule("plain", 4), 5.0f);
  }
}

TEST_F(Rules, ALoadReplacesProgramsAndRowsOfOneLoadAppend) {
  // If the second load appended instead of replacing, y would double twice and the result would be
  // 12.
  for (int i = 0; i < 2; ++i) load({{"dbl", "y", "<s><EXPR>y = y * 2</EXPR></s>"}});
  EXPECT_EQ(callNamedRule("dbl", 3), 6.0f);
  NamedRule* rule = findNamedRuleByName("dbl");
  load({{"dbl", "y", "<s><EXPR>y = y * 2</EXPR></s>"}, {"dbl", "y", "<s><CONTROL>skip 1</CONTROL></s><s><EXPR>0</EXPR></s>"}});
  EXPECT_EQ(findNamedRuleByName("dbl"), rule);  // the object stays
  ASSERT_EQ(rule->program.size(), 3u);
  // The skip is step 1 of the joined program, so its target is 1 + 1 + 1 = 3, the end. Counted
  // from its own row it would be 2, the final step would run and the rule would return 0.
  EXPECT_EQ(rule->program[1].skipTarget, 3);  // counted from the rule's first step
  EXPECT_EQ(callNamedRule("dbl", 3), 6.0f);
}

TEST_F(Rules, FormulaTextsAreCompiledPerSchema) {
  SchemaVectorHandle skill = makeSchemaVectorByName("Skill");
  SchemaVectorHandle buff = makeSchemaVectorByName("Buff");
  EXPECT_EQ(evaluateFormulaText(skill, "lvl * 2"), 40.0f);
  EXPECT_EQ(evaluateFormulaText(buff, "lvl * 2"), 60.0f);
  // 20 * 2 from the skill, plus the 7 that self.A reads from the player's Char vector.
  EXPECT_EQ(evaluateFormulaText(skill, "lvl * 2 + self.A"), 47.0f);
  // A handle without a vector gives 0 even for a constant text.
  EXPECT_EQ(evaluateFormulaText(SchemaVectorHandle(), "1"), 0.0f);
}

TEST_F(Rules, TemplatesExpandTheirFields) {
  SchemaVectorHandle skill = makeSchemaVectorByName("Skill");
  // The character after << picks the format: 0 rounds to a whole number, d keeps at most one
  // decimal and h at most two. Halves round away from zero, so 441.25 gives 441.3 and -441.25
  // gives -441.3, where rounding half to even would give 441.2. A condition picks one of two
  // texts, trimmed of blanks and quotes. A field that is never closed stays in the output as
  // written.
  struct Case {
    const char16_t* text;
    const char16_t* out;
  } cases[] = {
      {u"<<d self.x * 2>>", u"2.5"},
      {u"<<h self.x * 2>>", u"2.5"},
      {u"<<0 self.x * 2>>", u"3"},
      {u"<<0 self.x > 1 ? big : small>>", u"big"},
      {u"a << self.x > 2 ?  \"big one\"  :  small >> b", u"a small b"},
      {u"Deals <<0self.x * 4>> for <<d self.x>> s, <<hlvl / 3>>", u"Deals 5 for 1.3 s, 6.67"},
      {u"x <<d self.x and more", u"x <<d self.x and more"},
      {u"<<d 1>> tail <<", u"1 tail <<"},
      {u"<<d 2000000000>>", u"2e9"},
      {u"<<h 5780.125>>|<<d 441.25>>|<<d -441.25>>|<<h 0.125>>", u"5780.13|441.3|-441.3|0.13"},
      {u"<<0 с>>|<<0 A>>|<<0 сила + 1>>", u"0|7|0"},
      {u"plain", u"plain"},
  };
  for (const Case& c : cases) {
    // Both sides are converted to UTF-8 so that a failure prints readable text.
    EXPECT_EQ(plat::utf16ToUtf8(formatFormula(skill, c.text)), plat::utf16ToUtf8(c.out)) << plat::utf16ToUtf8(c.text);
  }
}

TEST(RulesWithoutContext, EveryEntryGivesZero) {
  resetLogicFormulaState();
  EXPECT_EQ(callNamedRule("any", 1), 0.0f);
  SchemaVectorHandle handle;
  handle.kind = kSubjectBuff;
  // The handle gets a real vector, so the zeros below come from the missing context and not from
  // an empty handle.
  handle.vector = std::make_shared<SchemaVector>();
  EXPECT_EQ(evaluateFormulaText(handle, "1 + 2"), 0.0f);
  // Without a context even the constant condition 1 evaluates to 0, so the second text is chosen.
  EXPECT_EQ(plat::utf16ToUtf8(formatFormula(handle, u"<<d 1 + 2>> <<0 1 ? yes : no>>")), "0 no");
}

}  // namespace
