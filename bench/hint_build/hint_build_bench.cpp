// Building an item hint from a template of about 150 nodes (a loop over 10 influences, a
// loop over 6 classes, a set of 8 items with its buff) for one piece of equipment, beside
// the same markup assembled by hand-written appends in the same run. The counter
// us_per_build is the time of one build; the ratio is reported by the template case
// against the hand-written one (template_over_hand). No target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/modules/module.h"
#include "core/memory/pools.h"
#include "hints/ability_nodes.h"
#include "hints/conditions.h"
#include "hints/general_nodes.h"
#include "hints/hint_build.h"
#include "hints/item_nodes.h"
#include "hints/templates.h"
#include "logic/records/abilities.h"
#include "logic/records/tests/fake_item.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"

namespace {

using refl::SharedPtr;

// Must match the ten stat names in makeSword: a larger value leaves null names at the end of that
// array, and a smaller one does not compile.
constexpr int kInfluences = 10;
// Sets both the sword's class mask and the class loop in byHand, so the two stay in step.
constexpr int kClasses = 6;
constexpr int kSetItems = 8;

SharedPtr<Lexem> text(const char16_t* t) {
  auto* n = new LexemText;
  n->text = t;
  return SharedPtr<Lexem>(n);
}

// Hands the raw parent to a shared pointer at once and replaces its child list. Returning the node
// lets calls nest, so buildTemplate reads in the shape of the tree.
SharedPtr<Lexem> with(Lexem* parent, std::vector<SharedPtr<Lexem>> children) {
  SharedPtr<Lexem> p(parent);
  p->lexems = std::move(children);
  return p;
}

// Channels run from 0 to 1 with alpha fixed at 1. byHand spells the same colours in bytes, cut
// rather than rounded: 0.8 gives 204 and 0.5 gives 127.
SharedPtr<Lexem> colour(float r, float g, float b, std::vector<SharedPtr<Lexem>> children) {
  auto* c = new LexemColor;
  c->color = Color4f{r, g, b, 1};
  return with(c, std::move(children));
}

// Empty before the first entry and a comma before each later one, the same rule as the c > 1 test
// in byHand.
SharedPtr<Lexem> separator() {
  auto* n = new LexemTextFor;
  n->first = u"";
  n->subsequent = u", ";
  return SharedPtr<Lexem>(n);
}

// The break comes before the label, so a row starts its own line and needs nothing after it. Takes
// ownership of value.
SharedPtr<Lexem> row(const char16_t* label, Lexem* value) {
  return with(new Lexem, {text(u"<br>"), text(label), SharedPtr<Lexem>(value)});
}

// The world both benchmarks share: a schema, the item, class and buff records, one equipped sword
// and the hint template. The constructor fills the tables and then installs the template; byHand
// reads the same records through the global lookups, so a change to a record reaches both results,
// while a change to the layout must be made in buildTemplate and byHand alike.
class Setup {
 public:
  Setup() {
    servlib::initialize();
    registerLexemClasses();
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SchemaDataSet>\n";
    // One counter numbers schemas and properties together, so ids never repeat: Char is 1 with
    // properties 2 to 35, Item is 36, Buff 71 and Skill 106, ending at 140.
    int id = 1;
    for (const char* schema : {"Char", "Item", "Buff", "Skill"}) {
      const int schemaId = id++;
      xml += schema_test::nodeXml({schemaId, 0, 1, schema});
      for (int i = 0; i < 34; ++i) {
        char prop[16];
        std::snprintf(prop, sizeof prop, "A%02d", i);
        xml += schema_test::nodeXml({id++, schemaId, 3, prop, "0"});
      }
    }
    xml += "</SchemaDataSet>\n";
    schema_test::loadAndCompile(xml);
    // The context is built from the compiled data set, so the schema has to be loaded first.
    installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
    modules = std::make_unique<basemodule_list_c>();
    storage = std::make_unique<module_logic_storage_c>();
    // Two classes more than the sword allows: ids 7 and 8 exist but must not appear in the hint.
    for (std::uint32_t c = 1; c <= kClasses + 2; ++c) {
      auto* cc = new logic_char_class;
      cc->id = c;
      // The name ends in a single digit character, which holds for ids up to 9.
      cc->name = u"Класс " + std::u16string(1, char16_t(u'0' + c));
      storage->table(kTableCharClass).append(cc);
    }
    auto* buff = new logic_buff;
    buff->id = 50;
    buff->name = u"Сила набора";
    storage->table(kTableBuffs).append(buff);
    // The sword 100, the set record 200 and its pieces 201...
    addItem(makeSword(), 100);
    auto* set = new LogicSet;
    set->name = u"Набор героя";
    set->buffId = 50;
    // Ids 201 to 208, the same ones given to the pieces added below.
    for (int i = 0; i < kSetItems; ++i) set->setItems.push_back(201 + std::uint32_t(i));
    addItem(set, 200);
    for (int i = 0; i < kSetItems; ++i) {
      auto* piece = new LogicEquip;
      piece->name = u"Часть набора";
      addItem(piece, 201 + std::uint32_t(i));
    }
    item = std::make_unique<logic_test::FakeItemInstance>(100, std::vector<std::uint32_t>{}, 6);
    HintsStaticStartup();
    // Replaces the whole item template with one root node, after the startup call above it.
    hintTemplates()->item.lexems = {buildTemplate()};
  }
  // Hints are shut down while the storage and modules still exist, then those two go in the
  // reverse of the order they were made.
  ~Setup() {
    HintsStaticShutdown();
    storage.reset();
    modules.reset();
  }

  LogicEquip* makeSword() {
    auto* sword = new LogicEquip;
    sword->name = u"Меч героя";
    sword->desc = u"Старый меч с долгой историей.";
    sword->type0 = 3;
    sword->requiredLevel = 20;
    // Six low bits set, 63, one for each of the classes 1 to 6.
    sword->requiredClassMask = (1 << kClasses) - 1;
    sword->atk = 50;
    sword->atkSpeed = 1.5f;
    sword->def = 4;
    sword->setId = 200;
    static const char16_t* stats[kInfluences] = {u"Str", u"Dex", u"Int", u"Vit", u"Luk",
                                                 u"Atk", u"Def", u"Crit", u"Hit", u"Flee"};
    // Gains rise from 1 for Str to 10 for Flee, so each line of the list has its own text.
    for (int i = 0; i < kInfluences; ++i) sword->influences.push_back({stats[i], float(i + 1), 1, 0, 7, 0});
    return sword;
  }
  // The id goes on both the record and its body. The body is handed over to the record, so callers
  // must not delete it.
  void addItem(LogicItem* body, std::uint32_t id) {
    auto* record = new logic_item;
    record->id = id;
    body->id = id;
    record->body = body;
    storage->table(kTableItems).append(record);
  }

  // About 150 nodes.
  static SharedPtr<Lexem> buildTemplate() {
    // Kept in named variables because the children below are attached to them through with; their
    // children are repeated for each influence and each class.
    auto* influences = new LexemItemInfluences;
    auto* requirements = new LexemItemRequirements;
    // Does not show up in this hint, since the sword's mask names particular classes.
    requirements->textAny = u"любой";
    return with(new Lexem,
                {
                    colour(1, 0.8f, 0.2f, {SharedPtr<Lexem>(new LexemItemName)}),
                    row(u"Тип: ", new LexemItemType),
                    row(u"Требуемый уровень: ", new LexemItemRequiredLevel),
                    row(u"Атака: ", new LexemEquipAtk),
                    row(u"Время атаки: ", new LexemEquipAttackTime),
                    row(u"Урон в секунду: ", new LexemEquipDPS),
                    row(u"Защита: ", new LexemEquipDef),
                    with(new LexemIfItemInfluencesEmpty, {text(u"<br>Без воздействий")}),
                    with(influences, {text(u"<br>"), colour(0.5f, 1, 0.5f, {SharedPtr<Lexem>(new LexemInfluenceName),
                                                                              text(u" "),
                                                                              SharedPtr<Lexem>(new LexemInfluenceGain)})}),
                    text(u"<br>Классы: "),
                    with(requirements, {separator(), SharedPtr<Lexem>(new LexemRequiredClass)}),
                    with(new LexemIfSet,
                         {text(u"<br>"), colour(0.4f, 0.8f, 1, {SharedPtr<Lexem>(new LexemSetName), text(u" ("),
                                                                SharedPtr<Lexem>(new LexemSetItemsOn), text(u"/"),
                                                                SharedPtr<Lexem>(new LexemSetSize), text(u")")}),
                          with(new LexemSetItems, {text(u"<br>  "), SharedPtr<Lexem>(new LexemItemName)}),
                          with(new LexemSetBuff, {text(u"<br>Бонус: "), SharedPtr<Lexem>(new LexemBuffName)})}),
                    row(u"<br>", new LexemItemDescription),
                });
  }

  // The same markup with plain appends.
  std::u16string byHand() const {
    // The casts are unchecked and rely on the constructor having stored a LogicEquip under 100 and
    // a LogicSet under 200.
    const LogicEquip& sword = static_cast<const LogicEquip&>(*findItem(100)->body.get());
    const LogicSet& set = static_cast<const LogicSet&>(*findItem(200)->body.get());
    std::u16string s;
    s += u"<color=255,204,51,255>";
    s += nbsp(sword.name);
    s += u"</color><br>Тип: ";
    s += findItemClassName(sword);
    s += u"<br>Требуемый уровень: " + number(sword.requiredLevel);
    s += u"<br>Атака: " + number(int(sword.atk));
    s += u"<br>Время атаки: " + wide(formatFloat(double(sword.atkSpeed), 4));
    // 50 / 1.5 is 33.3, cut to 33.
    s += u"<br>Урон в секунду: " + number(int(sword.atk / sword.atkSpeed));
    s += u"<br>Защита: " + wide(formatFloat(double(sword.def), 4));
    for (const LogicItem::Influence& p : sword.influences) {
      s += u"<br><color=127,255,127,255>";
      s += wide(statDisplayName(TString<char16_t>(std::u16string_view(p.name))));
      s += u" " + influenceText(p) + u"</color>";
    }
    s += u"<br>Классы: ";
    // Walks the ids without testing the mask, which is right only while the mask covers exactly 1
    // to kClasses.
    for (int c = 1; c <= kClasses; ++c) {
      if (c > 1) s += u", ";
      s += findCharClass(std::uint32_t(c))->name;
    }
    s += u"<br><color=102,204,255,255>" + nbsp(set.name) + u" (" + number(countWornSetItems(set)) + u"/" +
         number(int(set.setItems.size())) + u")</color>";
    for (std::uint32_t id : set.setItems) s += u"<br>  " + nbsp(findItem(id)->body->name);
    s += u"<br>Бонус: " + findBuff(set.buffId)->name;
    // Two breaks: one from row itself and one from the label it is given in the template.
    s += u"<br><br>" + sword.desc;
    return s;
  }

  std::unique_ptr<basemodule_list_c> modules;
  std::unique_ptr<module_logic_storage_c> storage;
  std::unique_ptr<logic_test::FakeItemInstance> item;

 private:
  static std::u16string wide(const TString<char16_t>& t) { return std::u16string(t.c_str(), std::size_t(t.length())); }
  static std::u16string number(int v) { return wide(Int64ToWString(v)); }
  // Turns each space into a tag, so "Меч героя" becomes "Меч<nbsp>героя". Used for item and set
  // names, but not for class or buff names.
  static std::u16string nbsp(const std::u16string& name) {
    std::u16string out;
    for (char16_t c : name) {
      if (c == u' ') {
        out += u"<nbsp>";
      } else {
        out += c;
      }
    }
    return out;
  }
  // Gives an empty string when no class is found for type0, leaving the row with its label alone.
  static std::u16string findItemClassName(const LogicItem& item) {
    const logic_item_class* c = findItemClass(item.type0);
    return c ? c->name : std::u16string();
  }
};

// Built on the first call, which both benchmarks make before starting their clocks, and kept until
// the program exits.
Setup& setup() {
  static Setup s;
  return s;
}

// Carries the hand-written time over to BM_Template; 0 means that case has not run.
double g_handMicros = 0;

void BM_HandWritten(benchmark::State& state) {
  Setup& s = setup();
  std::size_t length = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The string is made and freed inside the loop, so its allocations count towards the build
    // time, as they do in the template case.
    std::u16string text = s.byHand();
    length = text.size();
    benchmark::DoNotOptimize(text);
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  g_handMicros = elapsed.count() / double(state.iterations());
  state.counters["us_per_build"] = g_handMicros;
  state.counters["chars"] = double(length);
}
BENCHMARK(BM_HandWritten);

void BM_Template(benchmark::State& state) {
  Setup& s = setup();
  const LogicItem* body = logicItemBody(100);
  const TString<char16_t> first = buildItemHint(s.item.get(), body);
  // Guards the comparison: a ratio means something only if both ways give identical markup. This
  // first build also happens before the clock starts.
  if (std::u16string(first.c_str(), std::size_t(first.length())) != s.byHand()) {
    state.SkipWithError("the template and the hand-written markup differ");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    TString<char16_t> text = buildItemHint(s.item.get(), body);
    benchmark::DoNotOptimize(text);
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  const double micros = elapsed.count() / double(state.iterations());
  state.counters["us_per_build"] = micros;
  // Left out when a filter skips the hand-written case, which also avoids dividing by zero.
  if (g_handMicros > 0) state.counters["template_over_hand"] = micros / g_handMicros;
  state.counters["chars"] = double(first.length());
}
// Registered after BM_HandWritten so that, in the default order, the time it divides by is already
// there.
BENCHMARK(BM_Template);

}  // namespace

BENCHMARK_MAIN();
