// Records of the logic tables made in code for the hint tests: a small positional schema,
// the storage module with items, sets, buffs, abilities and classes appended in id order,
// the fake player, and a node that records the context it was built with.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hints/lexem.h"
#include "hints/templates.h"
#include "logic/records/abilities.h"
#include "logic/records/tests/record_fixture.h"
#include "logic/script/logic_script.h"
#include "logic/storage/logic_storage.h"

namespace hint_test {

// Remembers the contexts and script buffs it was built with, and appends "*".
class RecordingLexem final : public Lexem {
 public:
  void build(TString<char16_t>& out, const HintContext& context) override {
    contexts.push_back(context);
    scriptBuffs.push_back(currentScriptBuff() ? currentScriptBuff()->vector.get() : nullptr);
    out += u"*";
    buildChildren(out, context);
  }
  std::vector<HintContext> contexts;
  std::vector<const SchemaVector*> scriptBuffs;
};

// Item schema: 24 positional values (1 attack bonus, 10 element, 11 grade, 19 seals, 23
// upgrade level) and the named "Weight"; buff schema: 21 values, 18 the level (a
// formula), 5 = level x 10; skill schema: 34 values.
inline std::string hintSchemaXml() {
  return logic_test::positionalSchemaXml({
      {"Char", 1},
      {"Item", 24, {}, {{"Weight", 3, "0"}}},
      {"Buff", 21, {{18, "0"}, {5, "A18 * 10"}}},
      {"Skill", 34},
  });
}

class HintRecords : public logic_test::RecordsWithStorage {
 protected:
  void SetUp() override {
    RecordsWithStorage::SetUp();
    useSchema(hintSchemaXml());
    HintsStaticStartup();
  }
  void TearDown() override {
    HintsStaticShutdown();
    clearScriptBuff();
    RecordsWithStorage::TearDown();
  }

  // Appends to a table kept in ascending id order by the caller.
  template <class Body>
  Body& addItem(std::uint32_t id, std::uint32_t type0 = 3, std::uint32_t type1 = 0, std::uint32_t type2 = 0) {
    return logic_test::appendItemRecord<Body>(module, id, type0, type1, type2);
  }
  logic_buff& addBuff(std::uint32_t id, const char16_t* name, int maxStack = 3) {
    logic_buff& buff = addNamed<logic_buff>(kTableBuffs, id, name);
    buff.maxStackCount = maxStack;
    return buff;
  }
  logic_ability& addAbility(std::uint32_t id, const char16_t* name) {
    return addNamed<logic_ability>(kTableAbilities, id, name);
  }
  logic_char_class& addCharClass(std::uint32_t id, std::uint32_t parent, const char16_t* name) {
    logic_char_class& c = addNamed<logic_char_class>(kTableCharClass, id, name);
    c.parentId = parent;
    return c;
  }
  logic_item_class& addItemClass(std::uint32_t id, std::uint32_t parent, const char16_t* name) {
    logic_item_class& c = addNamed<logic_item_class>(kTableItemClass, id, name);
    c.parentid = parent;
    return c;
  }
  // Appends a record of its id and name to a table kept in ascending id order by the caller.
  template <class Record>
  Record& addNamed(int table, std::uint32_t id, const char16_t* name) {
    auto* record = new Record;
    record->id = id;
    record->name = name;
    module.table(table).append(record);
    return *record;
  }
  // An item as the player holds it, with its grade and seal values.
  static std::unique_ptr<logic_test::FakeItemInstance> instance(std::uint32_t id, float grade = 0, float seals = 0,
                                                                std::vector<std::uint32_t> cards = {}) {
    auto item = std::make_unique<logic_test::FakeItemInstance>(id, std::move(cards), 6, grade);
    if (item->mutableValues().vector) setValueAt(*item->mutableValues().vector, 19, seals);
    return item;
  }
  static void setValue(SchemaVectorHandle& handle, int position, float value) {
    ASSERT_TRUE(handle.vector);
    ASSERT_TRUE(setValueAt(*handle.vector, position, value));
  }
};

}  // namespace hint_test
