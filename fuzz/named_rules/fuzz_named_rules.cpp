// Named rules and description templates from arbitrary bytes: four floats (16 bytes),
// then the argument names, the program text and the template (UTF-16, two bytes a unit),
// separated by NUL bytes. The program is added twice in one load (its steps appended)
// and once in a new load, bound, called directly and from another rule, and the template
// is expanded for a buff record. Nothing may crash or hang: loops end at the lowered
// evaluation budget.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "logic/schema/tests/schema_fixture.h"
#include "platform/console.h"

namespace {

const std::string& schemaText() {
  static const std::string text = schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "hp", "10"},
      {3, 1, 5, "f", "", "r(hp, 2)"},
      {20, 0, 1, "Buff"},
      {21, 20, 3, "stack", "3"},
      {22, 20, 5, "dmg", "", "stack * self.hp"},
  });
  return text;
}

std::string_view nextField(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::forceConsoleColours(false);
  if (!schema_test::loadAndCompile(schemaText(), 20000).ok) std::abort();
  MExecuteContext& ctx = *executeContext();
  schema_test::FakePlayer player;
  player.charHandle = makeSchemaVectorByName("Char");
  setCurrentLogicPlayer(&player);

  float f[4] = {1e30f, 1e30f, 1e30f, 1e30f};
  const size_t head = size < sizeof f ? size : sizeof f;
  std::memcpy(f, data, head);
  std::string_view rest(reinterpret_cast<const char*>(data) + head, size - head);
  const std::string_view argNames = nextField(rest);
  const std::string_view program = nextField(rest);
  std::u16string tmpl;
  for (size_t i = 0; i + 1 < rest.size(); i += 2) tmpl.push_back(char16_t(uint8_t(rest[i]) | uint8_t(rest[i + 1]) << 8));

  beginNamedRuleLoad();
  NamedRule::add("r", argNames, program);
  NamedRule::add("r", argNames, program);
  NamedRule::add("caller", "a b", "<s><EXPR>b = r(a, b) + r(b)</EXPR></s><s><TESTN>b &lt; 3</TESTN><CONTROL>skip -2</CONTROL></s>");
  beginNamedRuleLoad();
  NamedRule::add("r", argNames, program);
  bindNamedRules(ctx);
  compileSchemaFormulas(ctx);

  callNamedRule("r", f[0], f[1], f[2], f[3]);
  callNamedRule("caller", f[0], f[1]);
  if (ctx.depth != 0 || ctx.ruleArgs != nullptr) std::abort();
  player.charHandle.get(player.charHandle.vector->positionOf("f"));

  SchemaVectorHandle buff = makeSchemaVectorByName("Buff");
  formatFormula(buff, tmpl);
  evaluateFormulaText(buff, program);
  if (ctx.self != nullptr || ctx.buff != nullptr) std::abort();
  resetLogicFormulaState();
  return 0;
}
