// Small schema texts and a fake player for the tests of the formula language, the
// schema and their users.
#pragma once
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logic/formula/context.h"
#include "logic/schema/player.h"
#include "logic/schema/schema.h"

namespace schema_test {

// One schema node as a test writes it. The last three fields are strings so that an empty one can
// mean the element is left out of the XML altogether.
struct Node {
  int id;
  int schemaId;
  int type;
  std::string name;
  std::string value = "";
  std::string expr = "";
  std::string dynamic = "";
};

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again. Quotes stay as they are, which is enough for element text but not for attribute
// values.
inline std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string nodeXml(const Node& n) {
  std::string s = "<SchemaNode><id>" + std::to_string(n.id) + "</id><schema_id>" + std::to_string(n.schemaId) +
                  "</schema_id><type>" + std::to_string(n.type) + "</type><name>" + escaped(n.name) + "</name>";
  // Goes in unescaped, as does dynamic below, so neither may hold markup characters unless a test
  // wants broken XML.
  if (!n.value.empty()) s += "<value>" + n.value + "</value>";
  if (!n.expr.empty()) s += "<expr>" + escaped(n.expr) + "</expr>";
  if (!n.dynamic.empty()) s += "<dynamic>" + n.dynamic + "</dynamic>";
  return s + "</SchemaNode>\n";
}

// Keeps the nodes in the order given and checks neither ids nor parents, so a test can also
// describe a damaged schema.
inline std::string schemaXml(std::initializer_list<Node> nodes) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SchemaDataSet>\n";
  for (const Node& n : nodes) s += nodeXml(n);
  return s + "</SchemaDataSet>\n";
}

class FakePlayer : public LogicPlayer {
 public:
  uint32_t classId() const override { return classIdValue; }
  int16_t level() const override { return m_level; }
  void setLevel(int16_t level) override { m_level = level; }
  uint8_t sex() const override { return sexValue; }
  uint64_t rights() const override { return rightsValue; }
  std::u16string name() const override { return u"hero"; }
  int32_t experience() const override { return exp; }
  float questExpFactor() const override { return expFactor; }
  // Asking for an unknown id inserts it at level 0, and the reference lets the caller write the
  // level in place. After talentLevel(5), hasTalent(5) is true even if the level is still 0.
  int32_t& talentLevel(uint32_t id) override { return m_talents[id]; }
  bool hasTalent(uint32_t id) const override { return id != 0 && m_talents.count(id) != 0; }
  const SchemaVectorHandle* activeBuff(uint32_t id) const override {
    auto it = buffs.find(id);
    return it == buffs.end() ? nullptr : &it->second;
  }
  // Null until the test gives charHandle a vector.
  SchemaVector* charVector() const override { return charHandle.vector.get(); }
  bool hasItem(uint32_t id) const override { return worn.count(id) != 0; }
  const LogicItemInstance* itemAt(uint32_t place) const override {
    auto it = items.find(place);
    return it == items.end() ? nullptr : it->second;
  }
  // The span views the stored vector, so it goes stale once the test grows or erases that record.
  // An unknown quest yields an empty span.
  std::span<const int32_t> questProgress(uint32_t questId) const override {
    auto it = quests.find(questId);
    return it == quests.end() ? std::span<const int32_t>{} : std::span<const int32_t>(it->second);
  }

  SchemaVectorHandle charHandle;
  uint32_t classIdValue = 3;
  uint8_t sexValue = 1;
  uint64_t rightsValue = 0;
  float expFactor = 1.0f;
  std::set<uint32_t> worn;  // item ids of the equipment
  int32_t exp = 0;
  std::map<uint32_t, SchemaVectorHandle> buffs;  // active buffs by id
  std::map<uint32_t, const LogicItemInstance*> items;  // by StorageId; not owned
  std::map<uint32_t, std::vector<int32_t>> quests;     // progress records by quest id

 private:
  int16_t m_level = 1;
  std::map<uint32_t, int32_t> m_talents;
};

// Puts the process state back to start, loads a schema text as the process's, installs a
// context with the given work budget and compiles the formulas.
inline SchemaLoadStatus loadAndCompile(std::string_view xml,
                                       uint64_t workBudget = MExecuteContext::kDefaultWorkBudget) {
  resetLogicFormulaState();
  SchemaLoadStatus st = loadSchema(xml);
  // Has to follow loadSchema, which replaces the data set whose pointer the context receives here.
  installExecuteContext(std::make_unique<MExecuteContextClient>(schemaDataSet()));
  // Set before compiling, so a small budget already applies to the compilation below and not just
  // to later evaluation.
  executeContext()->workBudget = workBudget;
  compileSchemaFormulas(*executeContext());
  // A failed load does not stop the steps above, so callers must check the status themselves.
  return st;
}

}  // namespace schema_test
