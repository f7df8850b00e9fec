// The items table the item-entry fuzz targets read against: a plain item (1) and
// equipment with dynamic values (2), with the small schema they need.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/modules/module.h"
#include "core/storage/storage.h"
#include "logic/formula/context.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"

namespace item_fuzz {

using namespace logic_test;

inline std::string schemaXml() {
  return schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "level", "0"},
      {3, 0, 1, "Item"},
      {4, 3, 3, "a", "1", "", "true"},
      {5, 3, 3, "b", "2"},
      {6, 3, 8, "c", "3", "", "true"},
      {7, 3, 4, "d", "4", "", "true"},
  });
}

struct Tables {
  Tables() {
    resetLogicStorageState();
    if (!schema_test::loadAndCompile(schemaXml()).ok) std::abort();
    installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
    compileSchemaFormulas(*executeContext());
    servlib::storage_folder_c root;
    servlib::storage_folder_c* items = addFolder(root, "items");
    for (auto [id, type0] : {std::pair{1u, 1}, {2u, 3}}) {
      servlib::storage_folder_c* r = addFolder(*items);
      addUint(*r, "id", id);
      addInt(*r, "type0", type0);
      addInt(*r, "type1", 7);
    }
    if (!module.loadRoot(root).ok) std::abort();
  }
  basemodule_list_c list;
  module_logic_storage_c module;
};

// The input as a message's payload behind an empty header, the tables made on first use.
inline std::vector<std::uint8_t> framedWithTables(const std::uint8_t* data, std::size_t size) {
  static Tables* tables = new Tables;
  (void)tables;
  std::vector<std::uint8_t> frame(4, 0);
  frame.insert(frame.end(), data, data + size);
  return frame;
}

// The u16 count at a payload's offset; 0 when the payload ends before it.
inline std::size_t countAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
  return at + 1 < size ? static_cast<std::size_t>(data[at] | (data[at + 1] << 8)) : 0;
}

}  // namespace item_fuzz
