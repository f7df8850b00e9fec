// A formula text parsed, bound against a fixed schema with rule argument names, and
// evaluated for a player with two lists (a recording one and an entity's buff list of
// four buffs): parsing ends on any text, and evaluation stays within its stack, its depth
// and its budget.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "entities/dynamic/model_instance_dynamic.h"
#include "logic/formula/context.h"
#include "logic/schema/tests/schema_fixture.h"

namespace {

using schema_test::Node;

const std::string& schemaText() {
  static const std::string text = schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "hp", "10"},
      {3, 1, 5, "f", "", "hp * 2 + f"},
      {4, 1, 8, "elem", "", "ENUM(FIRE,WATER)"},
      {5, 1, 7, "buffs"},
      {6, 1, 6, "obj", "", "Pt"},
      {7, 1, 9, "ref", "", "Pt"},
      {8, 1, 4, "flags", "", "SET(a,b)"},
      {9, 1, 7, "real"},
      {20, 0, 1, "Pt"},
      {21, 20, 3, "x", "3"},
      {22, 20, 5, "y", "", "x * x"},
      {30, 0, 1, "Const"},
      {31, 30, 3, "K", "7"},
      {40, 0, 1, "Buff"},
      {41, 40, 3, "x", "1"},
      {42, 40, 5, "y", "", "x * 2"},
  });
  return text;
}

// Runs every operation on its filter expression, as a buff list does.
class FuzzList : public SchemaVectorList {
 public:
  float call(int32_t code, MExecuteContext& ctx, const FormulaToken& token) override {
    float sum = float(code);
    for (const FormulaExpr* e : token.args) sum += evaluateNumber(e, kSubjectBuff, ctx, 0);
    return sum;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!schema_test::loadAndCompile(schemaText(), 20000).ok) std::abort();
  MExecuteContext& ctx = *executeContext();
  schema_test::FakePlayer player;
  player.charHandle = makeSchemaVectorByName("Char");
  setCurrentLogicPlayer(&player);
  SchemaVector& me = *player.charHandle.vector;
  FuzzList list;
  me.entries[size_t(me.positionOf("buffs"))].list = &list;
  me.entries[size_t(me.positionOf("ref"))].referenced = makeSchemaVectorByName("Pt").vector;
  SchemaVectorListT<model_instance_dynamic_c::BuffPtr> buffs;
  buffs.attachTo(player.charHandle.vector, me.positionOf("real"));
  for (std::uint32_t key = 1; key <= 4; ++key) {
    auto b = std::make_shared<model_instance_dynamic_c::Buff>();
    static_cast<SchemaVectorHandle&>(*b) = makeSchemaVectorByName("Buff");
    setValueByName("x", *b->vector, float(key));
    b->sequence = key;
    buffs.push_back(b);
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto expr = parseFormula(text);
  const std::vector<std::string> names{"a", "b"};
  ctx.bind(*expr, "Char", &names);
  const float args[] = {1.5f, -2.0f};
  ctx.ruleArgs = args;
  ctx.ruleArgCount = 2;
  {
    ExprScope scope(ctx, &me, &me);
    evaluateNumber(expr.get(), kSubjectChar, ctx, 0);
    evaluateNumber(expr.get(), kSubjectChar, ctx, 2);
  }
  if (ctx.depth != 0 || ctx.self != nullptr || ctx.buff != nullptr) std::abort();
  // Bound as a Formula of the schema too.
  setFormulaByName("f", me, text);
  player.charHandle.get(me.positionOf("f"));
  expr.reset();
  resetLogicFormulaState();
  return 0;
}
