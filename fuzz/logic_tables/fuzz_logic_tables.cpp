// The logic storage's load over a settings tree from arbitrary bytes: the value names,
// named rules, root lists and tables of the tree are read over a fixed small schema and
// rule set, then the finders and the search run with ids taken from the input. The
// process-wide state starts afresh for every input, with the formula budget lowered so
// that rule loops end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/modules/module.h"
#include "core/file/file_access.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"
#include "platform/console.h"

namespace {

const std::string& schemaText() {
  static const std::string text = schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "hp", "10"},
      {3, 1, 5, "f", "", "r(hp, 2)"},
      {4, 1, 8, "Kind"},
  });
  return text;
}

module_logic_storage_c* g_module = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  plat::forceConsoleColours(false);
  new basemodule_list_c();  // lives for the process, as the module does
  g_module = new module_logic_storage_c();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  resetLogicStorageState();
  if (!schema_test::loadAndCompile(schemaText(), 20000).ok) std::abort();
  beginNamedRuleLoad();
  NamedRule::add("r", "a, b", "<s><EXPR>a * b</EXPR></s>");
  schema_test::FakePlayer player;
  player.charHandle = makeSchemaVectorByName("Char");
  setCurrentLogicPlayer(&player);

  servlib::stream_input_memory_c in(data, size);
  servlib::storage_folder_c root;
  if (root.read(in, 0)) {
    g_module->loadRoot(root);
    for (int k = 0; k < kLogicTableCount; ++k) {
      const LogicTable& t = g_module->table(k);
      for (int i = 1; i < t.count(); ++i)
        if (t[i - 1]->id > t[i]->id) std::abort();  // every table read is sorted
    }
    uint32_t id = 0;
    for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
      std::memcpy(&id, data + i, 4);
      const LogicFindResult r = findLogicEntity(g_module->elements(), id);
      if (r.found && g_module->elements()[r.index]->id != id) std::abort();
      findElement(id);
      findIobj(id);
      if (logic_char_class* c = findCharClass(id)) c->get(0);
      GetLocationName(id);
    }
    player.charHandle.get(player.charHandle.vector->positionOf("f"));
  }
  setCurrentLogicPlayer(nullptr);
  return 0;
}
