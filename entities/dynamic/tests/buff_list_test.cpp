// The list functions of formulas over a real entity's buff list: one table of formulas
// evaluated by the formula evaluator, each on a fresh list of three buffs, then the
// random choice, the restored "buff" subject and what taking entries out leaves alone.
#include <random>
#include <set>

#include "entities/dynamic/buff_list.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "logic/schema/tests/schema_fixture.h"

namespace entity_test {
namespace {

using schema_test::Node;

const std::string& buffSchema() {
  static const std::string text = schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "hp", "10"},
      {3, 1, 7, "buffs"},
      {10, 0, 1, "Buff"},
      {11, 10, 3, "x", "0"},
  });
  return text;
}

class BuffListTest : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    ASSERT_TRUE(schema_test::loadAndCompile(buffSchema()).ok);
    ctx = executeContext();
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
    me = player.charVector();
    for (std::uint32_t id = 1; id <= 100; ++id) addBuff(id, 0);
    addBuff(200, model_instance_dynamic_c::kBuffHold);
    addBuff(201, model_instance_dynamic_c::kBuffHold);
    entity = std::make_unique<model_instance_dynamic_c>();
    ASSERT_TRUE(entity->buffs.attachTo(player.charHandle.vector, me->positionOf("buffs")));
    CrtRandState() = 1;
  }
  void TearDown() override {
    entity.reset();
    resetLogicFormulaState();
    EntityTest::TearDown();
  }

  // Applies buffs of consecutive ids whose value x counts up from 1; keys follow the
  // entity's counter.
  void addBuffs(int count, std::int32_t firstId = 1) {
    for (int i = 1; i <= count; ++i) {
      auto b = buff(firstId + i - 1, 7);
      static_cast<SchemaVectorHandle&>(*b) = makeSchemaVectorByName("Buff");
      setValueByName("x", *b->vector, float(i));
      entity->applyBuff(b);
    }
  }
  std::vector<std::uint32_t> keys() const {
    std::vector<std::uint32_t> out;
    for (const auto& b : entity->buffs) out.push_back(b->sequence);
    return out;
  }
  float eval(const std::string& text) { return evalOn(me, text); }
  float evalOn(SchemaVector* values, const std::string& text) {
    auto e = parseFormula(text);
    ctx->bind(*e, "Char", nullptr);
    ExprScope scope(*ctx, values, values);
    return evaluateNumber(e.get(), kSubjectChar, *ctx, 0);
  }
  // The list token of a bound formula, for calling the list directly.
  const FormulaToken& listToken(FormulaExpr& e) {
    ctx->bind(e, "Char", nullptr);
    for (const FormulaToken& t : e.tokens)
      if (t.kind == kTokListOp) return t;
    ADD_FAILURE() << "no list operation";
    return e.tokens.front();
  }

  schema_test::FakePlayer player;
  MExecuteContext* ctx = nullptr;
  SchemaVector* me = nullptr;
  std::unique_ptr<model_instance_dynamic_c> entity;
};

TEST_F(BuffListTest, FunctionsOverThreeBuffs) {
  using Keys = std::vector<std::uint32_t>;
  struct Case {
    const char* text;
    float value;
    Keys left;
  } cases[] = {
      {"self.buffs.first(1)", 1, {1, 2, 3}},
      {"self.buffs.last(1)", 3, {1, 2, 3}},
      {"self.buffs.count(1)", 3, {1, 2, 3}},
      {"self.buffs.count(buff.x > 1)", 2, {1, 2, 3}},
      {"self.buffs.count(0/0)", 3, {1, 2, 3}},  // a NaN holds
      {"self.buffs.count()", 0, {1, 2, 3}},
      {"self.buffs.first(buff.x > 1)", 2, {1, 2, 3}},
      {"self.buffs.last(buff.x < 3)", 2, {1, 2, 3}},
      {"self.buffs.first(buff.x > 5) + self.buffs.last(buff.x > 5)", 0, {1, 2, 3}},
      {"self.buffs.for_each(1, buff.x * 10)", 30, {1, 2, 3}},
      {"self.buffs.for_each(1, buff.x * 10, 2)", 20, {1, 2, 3}},
      {"self.buffs.for_each(1, buff.x * 10, 0)", 30, {1, 2, 3}},
      {"self.buffs.for_each(1, buff.x * 10, -1)", 30, {1, 2, 3}},
      {"self.buffs.for_each(1, buff.x * 10, 0 - 2147483648)", 30, {1, 2, 3}},
      {"self.buffs.for_each(1, buff.x * 10, 1 / 0)", 30, {1, 2, 3}},
      {"self.buffs.for_each(buff.x > 5, 7)", 0, {1, 2, 3}},
      // The body takes the current entry out (and reads it afterwards): every entry is
      // still visited once.
      {"self.buffs.for_each(1, self.buffs.remove(self.buffs.first(1)) * 0 + buff.x)", 3, {}},
      // The body takes a later entry out: that one is not visited.
      {"self.buffs.for_each(1, self.buffs.remove(3) * 0 + buff.x)", 2, {1, 2}},
      {"self.buffs.for_each(1, self.buffs.count(1) * 100 + buff.x)", 303, {1, 2, 3}},
      // The condition takes the last entry out: no body runs past the end.
      {"self.buffs.for_each(self.buffs.remove(buff.x * 3 - 6) == 3, buff.x)", 0, {1, 2}},
      {"self.buffs.for_each(self.buffs.remove(buff.x * 3 - 6), buff.x)", 1, {1, 2}},
      // A condition that takes its own entry out still reads it.
      {"self.buffs.count(self.buffs.remove(self.buffs.first(1)) * 0 + buff.x)", 2, {3}},
      {"self.buffs.remove(2)", 2, {1, 3}},
      {"self.buffs.remove(9)", 9, {1, 2, 3}},
      {"self.buffs.remove(0)", 0, {1, 2, 3}},
      {"self.buffs.remove_if(buff.x != 2)", 2, {2}},
      {"self.buffs.remove_if(1)", 3, {}},
      {"self.buffs.remove_if(0)", 0, {1, 2, 3}},
      {"self.buffs.rnd(buff.x == 2)", 2, {1, 2, 3}},
      {"self.buffs.rnd(0)", 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    entity->buffs.clear();
    entity->buffSequence = 0;
    addBuffs(3);
    EXPECT_EQ(eval(c.text), c.value) << c.text;
    EXPECT_EQ(keys(), c.left) << c.text;
    EXPECT_EQ(ctx->buff, nullptr) << c.text;
  }
}

TEST_F(BuffListTest, EmptyListAndUnknownCodes) {
  for (const char* text : {"self.buffs.count(1)", "self.buffs.for_each(1, 5)", "self.buffs.first(1)",
                           "self.buffs.last(1)", "self.buffs.rnd(1)", "self.buffs.remove_if(1)"})
    EXPECT_EQ(eval(text), 0.0f) << text;
  EXPECT_EQ(eval("self.buffs.remove(4)"), 4.0f);
  // An empty list draws no random number.
  EXPECT_EQ(CrtRandState(), 1u);

  addBuffs(3);
  auto e = parseFormula("self.buffs.count(1)");
  const FormulaToken& t = listToken(*e);
  for (std::int32_t code : {7, 8, -1}) EXPECT_EQ(entity->buffs.call(code, *ctx, t), 0.0f) << code;
  EXPECT_EQ(keys(), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(BuffListTest, RandomChoice) {
  // The C run-time sequence from state 1:
  //   python3 -c "s=1
  //   for _ in range(3): s=(s*214013+2531011)&0xffffffff; print((s>>16)&0x7fff)"
  EXPECT_EQ(CrtRand(), 41);
  EXPECT_EQ(CrtRand(), 18467);
  EXPECT_EQ(CrtRand(), 6334);

  // Ten matching entries: each call seeds a fresh generator with the next draw.
  addBuffs(10);
  CrtRandState() = 1;
  for (std::uint32_t seed : {41u, 18467u, 6334u}) {
    std::mt19937 mt(seed);
    const float expected = float((std::uint64_t(mt()) * 10 >> 32) + 1);
    EXPECT_EQ(eval("self.buffs.rnd(1)"), expected) << seed;
  }
  // A draw of 0 seeds the generator's default 5489.
  std::uint32_t probe = 0xA170F641u;  // the state whose next state is 0
  ASSERT_EQ(ModelsRandomDraw(probe), 0);
  CrtRandState() = 0xA170F641u;
  std::mt19937 fallback;
  EXPECT_EQ(eval("self.buffs.rnd(1)"), float((std::uint64_t(fallback()) * 10 >> 32) + 1));

  // Over 100 matching entries only the first 64 are ever chosen.
  entity->buffs.clear();
  addBuffs(100);
  std::set<float> seen;
  for (int i = 0; i < 400; ++i) seen.insert(eval("self.buffs.rnd(1)"));
  EXPECT_GT(seen.size(), 32u);
  EXPECT_GE(*seen.begin(), 11.0f);
  EXPECT_LE(*seen.rbegin(), 74.0f);
}

TEST_F(BuffListTest, SubjectRestoredAfterAnArgumentError) {
  addBuffs(3);
  SchemaVectorHandle outer = makeSchemaVectorByName("Buff");
  auto e = parseFormula("self.buffs.count(buff.x + buff.x + buff.x + buff.x > 0)");
  const FormulaToken& t = listToken(*e);
  ctx->self = ctx->target = me;
  ctx->buff = outer.vector.get();
  EXPECT_EQ(entity->buffs.call(0, *ctx, t), 3.0f);
  EXPECT_EQ(ctx->buff, outer.vector.get());
  // Each condition runs out of its work budget and is abandoned.
  ctx->workBudget = 3;
  EXPECT_EQ(entity->buffs.call(0, *ctx, t), 0.0f);
  EXPECT_EQ(ctx->buff, outer.vector.get());
  ctx->self = ctx->target = ctx->buff = nullptr;
}

TEST_F(BuffListTest, TakingEntriesOutLeavesTheCounters) {
  addBuffs(2, 200);  // two holding buffs: the entity neither moves nor turns
  ASSERT_EQ(entity->controlFlags & 0xF, 2);
  EXPECT_EQ(eval("self.buffs.remove_if(1)"), 2.0f);
  EXPECT_TRUE(entity->buffs.empty());
  EXPECT_EQ(entity->controlFlags & 0xF, 2);

  // The list forgets its List entry when the entity goes.
  entity.reset();
  EXPECT_EQ(me->entries[size_t(me->positionOf("buffs"))].list, nullptr);
  EXPECT_EQ(eval("self.buffs.count(1)"), 0.0f);
}

// Only the vector the list was attached to reaches it: a copy made while attached, and the
// vector attached before, answer as if there were no list, also once the entity is gone
// (their pointers would otherwise outlive the list).
TEST_F(BuffListTest, OnlyTheAttachedVectorReachesTheList) {
  addBuffs(2);
  const int buffs = me->positionOf("buffs");
  const auto copy = std::make_shared<SchemaVector>(*me);
  EXPECT_EQ(copy->entries[size_t(buffs)].list, nullptr);
  EXPECT_EQ(evalOn(copy.get(), "self.buffs.count(1)"), 0.0f);

  const SchemaVectorHandle other = makeSchemaVectorByName("Char");
  ASSERT_TRUE(entity->buffs.attachTo(other.vector, buffs));
  EXPECT_EQ(me->entries[size_t(buffs)].list, nullptr);
  EXPECT_EQ(evalOn(other.vector.get(), "self.buffs.count(1)"), 2.0f);
  EXPECT_FALSE(entity->buffs.attachTo(other.vector, me->positionOf("hp")));  // not a list
  EXPECT_EQ(evalOn(other.vector.get(), "self.buffs.count(1)"), 2.0f);

  entity.reset();
  for (SchemaVector* v : {me, copy.get(), other.vector.get()}) {
    EXPECT_EQ(v->entries[size_t(buffs)].list, nullptr);
    EXPECT_EQ(evalOn(v, "self.buffs.count(1)"), 0.0f);
  }
}

}  // namespace
}  // namespace entity_test
