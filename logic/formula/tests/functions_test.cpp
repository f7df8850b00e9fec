/*
 * Checks the functions a formula can call: arithmetic, time stamps, random draws, printing, record
 * switching and player queries. The fixture loads a schema with Char, Skill and Buff, installs a
 * RecordContext that finds ability and buff records in its own maps, and makes a player the
 * current one. Tests fill those maps, the fake clock or the player, run a formula text and compare
 * the result, often along with the side effect it left. Event values, the random generator and the
 * console colours are process-wide, so they are reset around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "logic/formula/functions.h"
#include "logic/schema/tests/schema_fixture.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

using schema_test::FakePlayer;
using schema_test::Node;

// Char: hp, x; Skill: power; Buff: p00 .. p20 at positions 0 .. 20, p05 and p06 reading
// the talent level that talent_f stores at p18.
std::string functionsXml() {
  std::vector<Node> nodes = {
      {1, 0, 1, "Char"},  {2, 1, 3, "hp", "10"}, {3, 1, 3, "x", "100"},
      {30, 0, 1, "Skill"}, {31, 30, 3, "power", "1"},
      {50, 0, 1, "Buff"},
  };
  // A field's position equals its number, which the talent and stack queries rely on. Plain fields
  // default to that number too, so p18 reads 18 until something stores a level there.
  for (int i = 0; i <= 20; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "p%02d", i);
    if (i == 5) {
      nodes.push_back({51 + i, 50, 5, name, "", "p18 * 10"});
    } else if (i == 6) {
      nodes.push_back({51 + i, 50, 5, name, "", "p18 + 1"});
    } else {
      nodes.push_back({51 + i, 50, 3, name, std::to_string(i)});
    }
  }
  std::string s = "<SchemaDataSet>";
  for (const Node& n : nodes) s += schema_test::nodeXml(n);
  return s + "</SchemaDataSet>";
}

// The client context with ability and buff records by id.
class RecordContext : public MExecuteContextClient {
 public:
  using MExecuteContextClient::MExecuteContextClient;
  SchemaVector* abilityVector(uint32_t id) override { return find(abilities, id); }
  SchemaVector* buffVector(uint32_t id) override { return find(buffRecords, id); }
  std::map<uint32_t, SchemaVectorHandle> abilities, buffRecords;

 private:
  // An unknown id yields null, which the tests use as the missing-record case. The maps hold the
  // handles, so the returned pointers stay good while the entry exists.
  static SchemaVector* find(std::map<uint32_t, SchemaVectorHandle>& m, uint32_t id) {
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second.vector.get();
  }
};

class Functions : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLogicFormulaState();
    ASSERT_TRUE(loadSchema(functionsXml()).ok);
    installExecuteContext(std::make_unique<RecordContext>(schemaDataSet()));
    ctx = static_cast<RecordContext*>(executeContext());
    compileSchemaFormulas(*ctx);
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
    me = player.charVector();
  }
  void TearDown() override {
    resetLogicFormulaState();
    // The print test forces colours on or off, and this setting is not part of the formula state
    // reset above.
    plat::resetConsoleColours();
  }

  // Self and target are both the player's Char, and no ability or buff is bound; tests that need
  // one open their own scope.
  float eval(const std::string& text, const std::vector<std::string>* args = nullptr) {
    auto e = parseFormula(text);
    ctx->bind(*e, "Char", args);
    ExprScope scope(*ctx, me, me);
    return evaluateNumber(e.get(), kSubjectChar, *ctx, 0);
  }

  FakePlayer player;
  RecordContext* ctx = nullptr;
  SchemaVector* me = nullptr;
};

// round sends halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. min and max return their
// second argument when the comparison fails, so NaN survives only in second place. div and mod
// truncate their operands, so a divisor of 0.5 becomes 0 and gives 0. indexof yields the field's
// position in Char, where hp is 0 and x is 1.
TEST_F(Functions, PlainFunctionsAndTheirEdges) {
  const float nan = std::nanf("");
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"round(2.5)", 2},   {"round(-2.5)", -2},  {"round(3.5)", 4},   {"floor(-2.5)", -3},
      {"ceil(-2.5)", -2},  {"ceil(2.25)", 3},    {"trunc(-2.5)", -2}, {"floor(7)", 7},
      {"cp(0)", 0},        {"cp(7)", 8},         {"cp(12)", 18},      {"max_exp(1)", 17},
      {"max_exp(5)", 185}, {"select_k(0, 4, 9)", 4}, {"select_k(2, 4, 9)", 9},
      {"iif(0, 1 / 0, 5)", 5}, {"iif(2, 6, 1 / 0)", 6},
      {"min(0 / 0, 1)", 1}, {"min(1, 0 / 0)", nan}, {"max(0 / 0, 1)", 1}, {"max(1, 0 / 0)", nan},
      {"min(2, 3)", 2},    {"max(2, 3)", 3},
      {"pow(2, 10)", 1024}, {"pow(2, 0.5)", 1.41421354f}, {"pow(0 - 8, 1 / 3)", nan},
      {"div(7, 2)", 3},    {"div(-7, 2)", -3},   {"div(7, 0)", 0},    {"div(7, 0.5)", 0},
      {"div(-2147483648, -1)", 2147483648.0f},   {"mod(-7, 2)", -1},  {"mod(7, 0)", 0},
      {"mod(-2147483648, -1)", 0},
      {"dual_k()", 1},     {"dual_k(5, 6)", 1},
      {"ifgr(2, 1, 7, 8)", 7}, {"ifgr(1, 1, 7, 8)", 8}, {"ifeq(2, 2, 7, 8)", 7}, {"ifeq(0 / 0, 0 / 0, 7, 8)", 8},
      {"indexof(x)", 1},   {"indexof(hp)", 0},
  };
  for (const Case& c : cases) {
    const float v = eval(c.text);
    // NaN equals nothing, itself included, so those rows need their own check.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << c.text << " gave " << v;
    } else {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// A stamp counts units of 8 ms and keeps 24 bits: 1000 ms gives 125. At 0x7FFFFF8 ms the stamp is
// 16777215, and one second later it is 16777215 + 125 - 16777216 = 124. Differences wrap as well,
// so from 16777215 to 3 is 4 units, or 0.032 s.
TEST_F(Functions, TimeStampsWrapIn24BitsAndInTheMillisecondClock) {
  plat::FakeClock clock;
  plat::ScopedClock scoped(&clock);
  // The fake clock is set in microseconds, while the table is in milliseconds.
  auto at = [&](uint64_t ms) { clock.setMicros(ms * 1000); };
  struct Case {
    uint64_t nowMs;
    const char* text;
    float value;
  } cases[] = {
      {1000, "time()", 125},
      {1000, "time(2)", 375},
      {0x7FFFFF8, "time()", 0xFFFFFF},
      {0x7FFFFF8, "time(1)", 124},  // past 2^24 units
      {0xFFFFFFF0, "time()", 0xFFFFFE},
      {0xFFFFFFF0, "time(1)", 123},  // the millisecond clock wraps
      {1000000, "time_delta(time(), time())", 0},
      {1000000, "time_delta(123750)", 10},  // taken 10 s ago
      {1000000, "time_delta(time(-10))", 10},
      {1000000, "time_delta(time(5))", -5},  // in the future
      {0, "time_delta(16777215, 3)", 0.032f},
      {0, "time_delta(3, 16777215)", -0.032f},
      {0, "time_add(16777215, 1)", 124},
      {0, "time_add(1000, 60)", 8500},
      {0x7FFFFF8, "time_add(time(), 60) - time(60)", 0},
  };
  for (const Case& c : cases) {
    at(c.nowMs);
    EXPECT_FLOAT_EQ(eval(c.text), c.value) << c.text << " at " << c.nowMs;
  }
  at(0xFFFFFFF0);
  // The stamp is below 2^24, so the float holds it exactly and converting it to int for the text
  // loses nothing.
  const float stamp = eval("time()");
  at(0xFFFFFFF0 + 10000ull);  // the clock wrapped meanwhile
  // After the wrap the clock reads 9984 ms, or 1248 units. Less the stamp 16777214 and modulo 2^24
  // that is 1250 units, or 10 s; the tolerance is one unit.
  EXPECT_NEAR(eval("time_delta(" + std::to_string(int(stamp)) + ")"), 10.0f, 0.008f);
}

TEST_F(Functions, RandomFunctionsDrawFromTheSeededGenerator) {
  // A second generator with the same seed predicts the results. It has to advance once for each
  // draw the formulas make, or the later comparisons drift apart.
  std::mt19937 mirror(5489u);
  auto u = [&] { return double(mirror()) / 4294967296.0; };
  for (int i = 0; i < 3; ++i) {
    const float r = eval("rnd_r(10, 20)");
    EXPECT_EQ(r, float(10 + u() * 10.0));
    const float l = eval("rnd_l(4, 5, 6)");
    // The draw is scaled to the three arguments and cut to an index from 0 to 2, so 4, 5 and 6 are
    // equally spaced outcomes.
    EXPECT_EQ(l, float(4 + std::min(int(u() * 3), 2)));
    const float rate = eval("rate(50)");
    EXPECT_EQ(rate, 50.0 > u() * 100 ? 1.0f : 0.0f);
  }
  EXPECT_EQ(eval("rnd_l()"), 0.0f);  // draws nothing
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(eval("rate(100)"), 1.0f);
    EXPECT_EQ(eval("rate(0)"), 0.0f);
    // rate draws a number even when 0 or 100 settles the answer, so the mirror skips two values
    // per round.
    mirror();
    mirror();
  }
  // Confirms that both generators are still in step; one draw too many or too few above would
  // change this value.
  EXPECT_EQ(eval("rnd_r(0, 1)"), float(u()));
}

TEST_F(Functions, LazyArgumentsAndTests) {
  EXPECT_EQ(eval("iif(0, talent_lv(7), 5)"), 5.0f);
  // The absent talent proves that iif left its unused branch unevaluated, since talent_lv would
  // have added it.
  EXPECT_FALSE(player.hasTalent(7));
  EXPECT_EQ(eval("iif(1, talent_lv(7), 5)"), 0.0f);
  EXPECT_TRUE(player.hasTalent(7));  // the lookup adds the talent with level 0

  EXPECT_EQ(eval("isset(ev)"), 0.0f);
  // Assigning 0 is enough: isset asks whether the event value was assigned, not whether it is
  // nonzero.
  ctx->setEvent(eventSlot("ev"), 0.0f);
  EXPECT_EQ(eval("isset(ev)"), 1.0f);

}

// isset of anything but an event value compares the token's signed slot with the number
// of bound rule arguments: a token without a slot (-1) is below any count.
TEST_F(Functions, IssetComparesTheSlotWithTheBoundArguments) {
  // The names take slots 0 and 1. With one argument bound, 0 < 1 makes isset(a) true and 1 < 1
  // makes isset(b) false; the slot of -1 in the other rows passes as well. With no arguments
  // bound, all rows read 0.
  const std::vector<std::string> names = {"a", "b"};
  const float one[] = {3.0f};
  struct Case {
    const char* text;
    float unbound;  // no rule arguments bound
    float bound;    // one argument bound
  } cases[] = {
      {"isset(a)", 0, 1},
      {"isset(b)", 0, 0},
      {"isset(args)", 0, 1},           // the argument count: no slot
      {"isset(self.nothing.at_all)", 0, 1},  // an unresolved path
      {"isset(const.anything)", 0, 1},  // a const read becomes a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ctx->ruleArgs = nullptr;
    ctx->ruleArgCount = 0;
    EXPECT_EQ(eval(c.text, &names), c.unbound);
    ctx->ruleArgs = one;
    ctx->ruleArgCount = 1;
    EXPECT_EQ(eval(c.text, &names), c.bound);
  }
  // The bound array is local to this test, so the context must not keep pointing at it.
  ctx->ruleArgs = nullptr;
  ctx->ruleArgCount = 0;
}

// The label is the written name, not its value: print(hp, 3) shows "hp", though hp is 10. In the
// rows that start with 12, that number is taken as a colour and is not printed; escape codes
// appear only when colours are on.
TEST_F(Functions, PrintWritesALabelAndValuesToTheConsole) {
  struct Case {
    const char* text;
    bool colours;
    const char* output;
  } cases[] = {
      {"print(hp, 1, 2.5)", false, "hp: 1.000, 2.500\n"},
      {"print(hp)", false, "hp: \n"},
      {"print(12, hp, hp * 2)", false, "hp: 20.000\n"},
      {"print(12, hp, hp * 2)", true, "\x1b[91;40mhp: 20.000\n\x1b[0m"},
      {"print(hp, 3)", true, "hp: 3.000\n"},
  };
  for (const Case& c : cases) {
    plat::forceConsoleColours(c.colours);
    testing::internal::CaptureStdout();
    EXPECT_EQ(eval(c.text), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.text;
    // A coloured print must put the console attribute back, or later output would inherit it.
    EXPECT_EQ(plat::consoleTextAttribute(), plat::kConsoleDefaultAttribute);
  }
}

TEST_F(Functions, SubjectMethodsRebindRecordsForTheRestOfTheFormula) {
  SchemaVectorHandle current = makeSchemaVectorByName("Skill");
  ctx->abilities[7] = makeSchemaVectorByName("Skill");
  setValueByName("power", *ctx->abilities[7].vector, 42.0f);
  auto e = parseFormula("ability.to_id(7) + ability.power + ability.to_current() + ability.power");
  ctx->bind(*e, "Char", nullptr);
  ExprScope scope(*ctx, me, me, current.vector.get());
  // The switching calls add 0 themselves, so the sum is 42 from record 7 plus 1 from the current
  // Skill. The result depends on the terms being evaluated from left to right.
  EXPECT_EQ(evaluateNumber(e.get(), kSubjectChar, *ctx, 0), 43.0f);
  EXPECT_EQ(ctx->ability, current.vector.get());
  EXPECT_FALSE(ctx->abilitySaved);

  // A missing record binds none; to_current brings the first binding back after two to_id.
  auto f = parseFormula("ability.to_id(7) + ability.to_id(8) + ability.isset() + ability.to_current() + ability.isset()");
  ctx->bind(*f, "Char", nullptr);
  // After to_id(8) no ability is bound and the first isset gives 0; to_current restores the
  // starting record and the second gives 1.
  EXPECT_EQ(evaluateNumber(f.get(), kSubjectChar, *ctx, 0), 1.0f);
  EXPECT_EQ(ctx->ability, current.vector.get());
  EXPECT_EQ(eval("buff.isset()"), 0.0f);
}

TEST_F(Functions, TalentAndBuffQueriesOfThePlayer) {
  // talentLevel returns a reference, so this creates the talent with level 3.
  player.talentLevel(7) = 3;
  ctx->buffRecords[7] = makeSchemaVectorByName("Buff");
  ctx->buffRecords[8] = makeSchemaVectorByName("Buff");
  SchemaVector& talent = *ctx->buffRecords[7].vector;
  EXPECT_EQ(eval("talent_lv(7)"), 3.0f);
  // The level is written to p18 before the field is read, giving 3 * 10 = 30. The optional second
  // argument of 2 below selects the next field and gives 3 + 1 = 4.
  EXPECT_EQ(eval("talent_f(7)"), 30.0f);  // position 5: p18 * 10
  EXPECT_EQ(talent.entries[18].value, 3.0f);
  EXPECT_EQ(eval("talent_f(7, 2)"), 4.0f);  // position 6: p18 + 1
  EXPECT_EQ(eval("talent_f(8)"), 0.0f);     // level 0
  // The default of p18 is 18, so reading 0 shows that level 0 was stored too.
  EXPECT_EQ(ctx->buffRecords[8].vector->entries[18].value, 0.0f);
  EXPECT_EQ(eval("talent_f(9)"), 0.0f);     // no record

  player.buffs[9] = makeSchemaVectorByName("Buff");
  // The stack count is taken from position 18 of the player's buff record; an id the player lacks
  // gives 0.
  setValueAt(*player.buffs[9].vector, 18, 4.0f);
  EXPECT_EQ(eval("buff_stackcount(9)"), 4.0f);
  EXPECT_EQ(eval("buff_stackcount(10)"), 0.0f);

  // Without a current player these queries give 0, although eval still binds the same Char record.
  setCurrentLogicPlayer(nullptr);
  for (const char* text : {"talent_lv(7)", "talent_f(7)", "buff_stackcount(9)"}) EXPECT_EQ(eval(text), 0.0f) << text;
}

TEST(FormulaFunctionNames, ListOperationsAndLookupOrder) {
  // The array order is the operation code, so a name's index here is the value expected from the
  // lookup.
  const char* ops[] = {"count", "for_each", "first", "last", "rnd", "remove", "remove_if"};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(findListOperation(ops[i]), i);
  EXPECT_EQ(findListOperation("size"), -1);
  // The base context has the random functions only; the client adds the player queries.
  MExecuteContextClient client(nullptr);
  EXPECT_NE(client.findRandomFunction("talent_lv"), nullptr);
  EXPECT_NE(client.findRandomFunction("rnd_l"), nullptr);
  EXPECT_EQ(findRandomFormulaFunction("talent_lv"), nullptr);
  EXPECT_EQ(client.findMathFunction("rate"), nullptr);
  // to_id is not offered for a Char subject, while isset is.
  EXPECT_EQ(client.findSubjectMethod(kSubjectChar, "to_id"), nullptr);
  EXPECT_NE(client.findSubjectMethod(kSubjectChar, "isset"), nullptr);
}

}  // namespace
