// A schema text loaded, its formulas compiled and every position of every template read
// for a player: loading never recurses without end, and no read leaves its vector or
// runs past the evaluation budget.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logic/formula/context.h"
#include "logic/schema/tests/schema_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SchemaLoadStatus st =
      schema_test::loadAndCompile(std::string_view(reinterpret_cast<const char*>(data), size), 20000);
  // A fault of the whole file (a chain of schemas too deep) has no one place: npos.
  if (!st.ok && st.offset != std::string_view::npos && st.offset > size + 1) std::abort();
  MExecuteContext& ctx = *executeContext();
  schema_test::FakePlayer player;
  player.charHandle = makeSchemaVectorByName("Char");
  setCurrentLogicPlayer(&player);
  for (const auto& [name, tmpl] : schemaDataSet()->templates) {
    SchemaVectorHandle h = makeSchemaVectorByName(name);
    if (h.kind == kSubjectNone) h.kind = kSubjectChar;
    for (int32_t p = -1; p <= int32_t(h.vector->size()); ++p) h.get(p);
    if (ctx.depth != 0) std::abort();
  }
  resetLogicFormulaState();
  return 0;
}
