// The logic storage's load over a settings tree from arbitrary bytes: the value names,
// named rules, root lists and tables of the tree are read over a fixed small schema and
// rule set, then the finders, the search and the item and ability rules run with ids
// taken from the input, and formulas rebind the loaded ability and buff records. The
// quest texts run over each quest with zero progress and with a progress record of the
// input's length, and the map routing runs from each location for a few codes, but only
// when the data holds at most 24 gates in all: the hop search is exponential in the
// gates (a chain of locations joined by parallel gates multiplies the paths at every
// step), and 24 gates keep it within about 3^8 paths at the default hop limit of 10.
// The process-wide state starts afresh for every input, with the formula budget lowered
// so that rule loops end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/modules/module.h"
#include "core/file/file_access.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "logic/records/abilities.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "logic/records/tests/fake_item.h"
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
      {5, 1, 5, "viaRecords", "", "ability.to_id(hp) + ability.cost + buff.to_id(2) + buff.Duration + talent_f(3)"},
      {10, 0, 1, "Item"},
      {11, 10, 3, "atk"},
      {12, 10, 5, "bonus", "", "atk * 2"},
      {13, 10, 3, "grade"},
      {20, 0, 1, "Skill"},
      {21, 20, 3, "cost", "1"},
      {22, 20, 5, "range", "cost + 1"},
      {30, 0, 1, "Buff"},
      {31, 30, 5, "Duration", "", "3"},
      {32, 30, 3, "Freq"},
  });
  return text;
}

module_logic_storage_c* g_module = nullptr;

// An item instance with the cards 7 and the id's low bit, and the id modulo 8 as its grade.
std::unique_ptr<LogicItemInstance> fuzzInstance(std::uint32_t id) {
  return std::make_unique<logic_test::FakeItemInstance>(id, std::vector<std::uint32_t>{7, id & 1u},
                                                        std::int32_t(id % 8));
}

// The item rules over one record of the items table.
void itemRules(const logic_item& shell, std::uint32_t otherId) {
  const LogicItem* body = shell.body.get();
  if (!body) return;
  body->canUse();
  itemSetHasBuff(*body);
  const std::unique_ptr<LogicItemInstance> instance = fuzzInstance(otherId);
  for (const LogicItem::Influence& inf : body->influences) {
    influenceText(inf);
    body->isInfluenceActive(inf, instance.get());
    body->isInfluenceActive(inf, nullptr);
  }
  if (const auto* set = dynamic_cast<const LogicSet*>(body)) countWornSetItems(*set);
  canInsertCard(*instance, *body);
}

// A reward list that only checks what it is handed.
class CheckingRewardList final : public QuestRewardList {
 public:
  void addTextRow(const TString<char16_t>&, int, int) override {}
  Row createRow(const char*) override { return rows++; }
  Panel addSlotPanel(Row row, const char*, int, int) override {
    if (row < 0 || row >= rows) std::abort();
    return panels++;
  }
  void setPanelPicture(Panel p, const char*, const std::string&) override { check(p); }
  void setPanelText(Panel p, const char*, const TString<char16_t>&) override { check(p); }
  void setPanelChoice(Panel p, QuestRewardChoice*, int) override { check(p); }
  void setPanelItemHint(Panel p, const QuestRewardItem&, const LogicItemInstance& item, const LogicItem& body) override {
    check(p);
    (void)body.name.size();
    (void)item.elementText(true);
  }
  void appendRow(Row) override {}
  void deleteRow(Row) override {}

 private:
  void check(Panel p) const {
    if (p < 0 || p >= panels) std::abort();
  }
  int rows = 0;
  int panels = 0;
};

void questTexts(const logic_quest& q, std::span<const std::int32_t> progress) {
  const std::vector<std::int32_t> zero;
  questSummaryText(q, zero, std::nullopt);
  questSummaryText(q, progress, zero);
  questSummaryText(q, zero, progress);
  for (const logic_quest::Task& t : q.tasks) {
    questTaskText(t, 1, q, 2, u"a, ");
    questNeedsItem(q, t.itemId, progress);
    questNeedsBox(q, t.containerId, progress);
  }
  questTargetCodes(q, progress);
  questTargetCodes(q, zero);
  questTextSubstitute(q.desc);
  CheckingRewardList list;
  questRewardList(list, q, nullptr);
  if (const logic_quest::Snap* s = q.snaps.empty() ? nullptr : &q.snaps.back()) {
    for (const logic_quest::Answer& a : s->answers) {
      if (a.target && (a.target < q.snaps.data() || a.target >= q.snaps.data() + q.snaps.size())) std::abort();
      q.findAnswer(a.id);
    }
  }
}

void routes(module_logic_storage_c& m, const std::vector<std::uint32_t>& codes) {
  const LogicTable& locations = m.table(kTableLocations);
  std::size_t gates = 0;
  for (int i = 0; i < locations.count(); ++i) gates += static_cast<const logic_location*>(locations[i])->gates.size();
  if (gates > 24) return;
  for (int i = 0; i < locations.count(); ++i) {
    auto* l = static_cast<logic_location*>(locations[i]);
    for (std::size_t n = 0; n <= codes.size(); ++n) {
      const logic_location::Gate* g = findGateTowards(*l, codes.empty() ? 0 : codes[0], std::span(codes).first(n));
      if (g && (g < l->gates.data() || g >= l->gates.data() + l->gates.size())) std::abort();
    }
    logicLocationMapToWorld({0.5f, 0.25f}, *l);
  }
}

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
  installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
  executeContext()->workBudget = 20000;
  compileSchemaFormulas(*executeContext());
  beginNamedRuleLoad();
  NamedRule::add("r", "a, b", "<s><EXPR>a * b</EXPR></s>");
  schema_test::FakePlayer player;
  player.charHandle = makeSchemaVectorByName("Char");
  player.rightsValue = size;
  player.sexValue = std::uint8_t(size);
  player.classIdValue = std::uint32_t(size % 40);
  player.worn = {1, 2, 3};
  player.talentLevel(3) = 2;
  setCurrentLogicPlayer(&player);
  // Reward hints are built from temporary instances.
  setTemporaryItemFactory(
      [](std::uint32_t id, std::int16_t, std::span<const std::uint32_t>) { return fuzzInstance(id); });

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
      if (logic_item_class* c = findItemClass(id)) (void)c->weaponType;
      if (const logic_item* item = findItem(id)) itemRules(*item, id >> 1);
      if (const logic_ability* a = findAbility(id)) {
        CanUseAbilityNow(*a);
        meetsLevelRequirement(*a);
      }
      if (logic_buff* b = findBuff(id)) b->get(0);
      playerHasRights(id, ~id);
    }
    // A second load reads the same tables again; a body held across it keeps its class.
    SharedRef<LogicItem> held;
    if (g_module->items().count() > 0) held = static_cast<const logic_item*>(g_module->items()[0])->body;
    g_module->loadRoot(root);
    if (held && g_module->items().count() > 0) {
      logic_item shell;
      shell.body = held;
      itemRules(shell, g_module->items()[0]->id);
      if (held->itemClass) (void)held->itemClass->weaponType;
    }
    // The quests, the routes and the other finders over ids and counters from the input.
    std::vector<std::int32_t> progress(size % 13);
    for (size_t i = 0; i < progress.size(); ++i) progress[i] = std::int32_t(data[i % size]) - 1;
    const LogicTable& quests = g_module->table(kTableQuests);
    for (int i = 0; i < quests.count() && i < 32; ++i) questTexts(*static_cast<const logic_quest*>(quests[i]), progress);
    std::vector<std::uint32_t> codes;
    for (size_t i = 0; i + 4 <= size && codes.size() < 3; i += 7) {
      std::memcpy(&id, data + i, 4);
      codes.push_back(id);
      findMobOrFirst(id);
      findBarrel(id);
      findPawn(id);
      findTotoro(id);
      if (const logic_npc* n = findNpc(id)) (void)(n->dialog ? n->dialog->id : 0);
    }
    routes(*g_module, codes);
    // Every item against its neighbour, then the formulas over the records.
    const LogicTable& items = g_module->table(kTableItems);
    for (int i = 0; i < items.count() && i < 64; ++i) {
      itemRules(*static_cast<const logic_item*>(items[i]), items[(i + 1) % items.count()]->id);
    }
    player.charHandle.get(player.charHandle.vector->positionOf("f"));
    player.charHandle.get(player.charHandle.vector->positionOf("viaRecords"));
  }
  setTemporaryItemFactory(nullptr);
  setCurrentLogicPlayer(nullptr);
  return 0;
}
