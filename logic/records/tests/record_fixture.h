// The storage module over a small schema, a fake player and record builders for the tests
// of the item, ability and buff records.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "app/modules/module.h"
#include "core/storage/storage.h"
#include "logic/records/items.h"
#include "logic/records/tests/fake_item.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"

namespace logic_test {

// A schema of positional properties "A00", "A01", ... (Number, or Formula where a formula
// is given) at positions 0 .. count - 1; named properties sort after them when their
// names start with a capital from "B" on, or "At".
struct SchemaSpec {
  std::string name;
  int count = 0;
  std::map<int, std::string> formulas = {};
  // (name, type, value or formula text)
  std::vector<std::tuple<std::string, int, std::string>> named = {};
};

inline std::string positionalSchemaXml(const std::vector<SchemaSpec>& schemas) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SchemaDataSet>\n";
  int id = 1;
  for (const SchemaSpec& spec : schemas) {
    const int schemaId = id++;
    s += schema_test::nodeXml({schemaId, 0, 1, spec.name});
    for (int i = 0; i < spec.count; ++i) {
      char prop[16];
      std::snprintf(prop, sizeof prop, "A%02d", i);
      auto f = spec.formulas.find(i);
      s += f == spec.formulas.end() ? schema_test::nodeXml({id++, schemaId, 3, prop, "0"})
                                    : schema_test::nodeXml({id++, schemaId, 5, prop, "", f->second});
    }
    for (const auto& [name, type, text] : spec.named) {
      s += type == 5 ? schema_test::nodeXml({id++, schemaId, 5, name, "", text})
                     : schema_test::nodeXml({id++, schemaId, type, name, text});
    }
  }
  return s + "</SchemaDataSet>\n";
}

class RecordsWithStorage : public ::testing::Test {
 protected:
  void SetUp() override { resetLogicStorageState(); }
  void TearDown() override {
    setCurrentLogicPlayer(nullptr);
    resetLogicStorageState();
  }
  void useSchema(const std::string& xml) {
    ASSERT_TRUE(schema_test::loadAndCompile(xml).ok);
    installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
    compileSchemaFormulas(*executeContext());
    player.charHandle = makeSchemaVectorByName("Char");
  }
  void withPlayer() { setCurrentLogicPlayer(&player); }
  void load(const servlib::storage_folder_c& root) { ASSERT_TRUE(module.loadRoot(root).ok); }

  basemodule_list_c list;
  module_logic_storage_c module;
  schema_test::FakePlayer player;
};

// A new record of the items table holding a new body of the class with the id and types
// (callers append in ascending id order).
template <class Body = LogicItem>
Body& appendItemRecord(module_logic_storage_c& module, std::uint32_t id, std::uint32_t type0 = 3,
                       std::uint32_t type1 = 0, std::uint32_t type2 = 0) {
  auto* record = new logic_item;
  record->id = id;
  auto* body = new Body;
  body->id = id;
  body->type0 = type0;
  body->type1 = type1;
  body->type2 = type2;
  record->body = body;
  module.table(kTableItems).append(record);
  return *body;
}

// The id and types of an item record, into its folder.
inline servlib::storage_folder_c& fillItem(servlib::storage_folder_c& r, std::uint32_t id, std::int32_t type0,
                                           std::int32_t type1, std::uint32_t type2 = 0) {
  addUint(r, "id", id);
  addInt(r, "type0", type0);
  addInt(r, "type1", type1);
  addUint(r, "type2", type2);
  return r;
}
// A new item record of a table.
inline servlib::storage_folder_c& addItem(servlib::storage_folder_c& table, std::uint32_t id, std::int32_t type0,
                                          std::int32_t type1, std::uint32_t type2 = 0) {
  return fillItem(*addFolder(table), id, type0, type1, type2);
}

inline servlib::storage_folder_c& addClassRecord(servlib::storage_folder_c& table, std::uint32_t id,
                                                 std::uint32_t parent) {
  servlib::storage_folder_c* r = addFolder(table);
  addUint(*r, "id", id);
  addUint(*r, (table.name.view() == "char_class") ? "parentId" : "parentid", parent);
  return *r;
}

}  // namespace logic_test

namespace logic_test {

// The entities' temporary instances as a recording factory makes them: a FakeItemInstance
// of the item id, count and cards, and every request kept in order.
struct TemporaryItemRequest {
  std::uint32_t itemId;
  std::int16_t count;
  std::vector<std::uint32_t> cards;
  bool operator==(const TemporaryItemRequest&) const = default;
};

inline std::vector<TemporaryItemRequest>& temporaryItemRequests() {
  static std::vector<TemporaryItemRequest> requests;
  return requests;
}

inline std::unique_ptr<LogicItemInstance> recordingTemporaryItem(std::uint32_t itemId, std::int16_t count,
                                                                std::span<const std::uint32_t> cards) {
  std::vector<std::uint32_t> slots(cards.begin(), cards.end());
  temporaryItemRequests().push_back({itemId, count, slots});
  auto item = std::make_unique<FakeItemInstance>(itemId, std::move(slots), 6);
  item->countValue = count;
  return item;
}

}  // namespace logic_test
