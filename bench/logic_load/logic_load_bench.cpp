// Loading a synthetic logic.strg of the kinds read so far (20,000 records: elements,
// grades, interactive objects, timers, teleport confirmations, and classes with talent
// trees), beside reading the same tree alone (the floor); the table sort beside
// std::sort, and the search by id beside std::lower_bound, on the same 50,000 ids, hits
// and misses. Lookups must allocate nothing: the counter allocs_per_call stays 0.
//
// The item and ability tables over a schema whose "Item" has 60 properties: 50,000 items
// (half of them equipment with three influences), 2,000 abilities and 2,000 buffs, each
// table timed alone over a tree read beforehand; the heap bytes of one equipment body
// with its schema values; and the peak resident growth of reading and loading all of
// them once. With them 500 locations, 5,000 quests and 3,000 NPCs (each NPC walks every
// quest for its dialog and the locations for its place).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/modules/module.h"
#include "bench/peak_memory.h"
#include "core/file/file_access.h"
#include "core/memory/heap.h"
#include "core/memory/pools.h"
#include "core/storage/sfi/sfi_archive.h"
#include "core/storage/storage.h"
#include "logic/formula/context.h"
#include "logic/records/items.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"

namespace {

using namespace logic_test;

struct IdRecord final : logic_entity {
  void serialize(refl::Archive&) override {}
};

constexpr int kIds = 50000;

std::vector<std::uint32_t> shuffledIds() {
  std::vector<std::uint32_t> ids(kIds);
  for (int i = 0; i < kIds; ++i) ids[size_t(i)] = std::uint32_t(i) * 2 + 1;  // odd: hits; even: misses
  std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
  return ids;
}

// The record form of a content tree of 20,000 records.
const std::vector<std::uint8_t>& contentBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    servlib::storage_folder_c root;
    const char* small[] = {"elements", "grades", "iobjs", "timers", "telconfirms"};
    for (const char* table : small) {
      servlib::storage_folder_c* t = addFolder(root, table);
      for (int i = 0; i < 3800; ++i) {
        servlib::storage_folder_c* r = addFolder(*t);
        addUint(*r, "id", std::uint32_t(3800 - i));
        addStr(*r, table[0] == 't' ? "t" : "name", "record text");
      }
    }
    servlib::storage_folder_c* classes = addFolder(root, "char_class");
    for (int i = 0; i < 1000; ++i) {
      servlib::storage_folder_c* c = addFolder(*classes);
      addUint(*c, "id", std::uint32_t(i));
      addStr(*c, "sysName", "class");
      servlib::storage_folder_c* groups = addFolder(*c, "talentTree");
      for (int g = 0; g < 3; ++g) {
        servlib::storage_folder_c* group = addFolder(*groups);
        addStr(*group, "name", "group");
        servlib::storage_folder_c* talents = addFolder(*group, "talents");
        for (int k = 0; k < 4; ++k) addUint(*talents, nullptr, std::uint32_t(k));
        addInt(*addFolder(*addFolder(*group, "groups")), "req", 2);
      }
    }
    servlib::stream_output_memory_c out;
    root.write(out, 0);
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
  }();
  return bytes;
}

module_logic_storage_c& storage() {
  static basemodule_list_c* list = new basemodule_list_c();
  static module_logic_storage_c* m = new module_logic_storage_c();
  (void)list;
  return *m;
}

// "Item" of 60 properties (every tenth a formula), "Skill" of 40 and "Buff" of 20 with
// the properties buffs read by name.
std::string recordSchemaXml() {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SchemaDataSet>\n";
  int id = 1;
  const std::pair<const char*, int> schemas[] = {{"Char", 4}, {"Item", 60}, {"Skill", 40}, {"Buff", 20}};
  for (auto [name, count] : schemas) {
    const int schemaId = id++;
    s += schema_test::nodeXml({schemaId, 0, 1, name});
    for (int i = 0; i < count; ++i) {
      const std::string prop = "p" + std::to_string(100 + i);
      s += i % 10 == 9 ? schema_test::nodeXml({id++, schemaId, 5, prop, "", "p100 * 2"})
                       : schema_test::nodeXml({id++, schemaId, 3, prop, "1"});
    }
    if (std::string(name) == "Buff") {
      s += schema_test::nodeXml({id++, schemaId, 5, "Duration", "", "5"});
      s += schema_test::nodeXml({id++, schemaId, 3, "Freq", "1"});
    }
  }
  return s + "</SchemaDataSet>\n";
}

void useRecordSchema() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  loadSchema(recordSchemaXml());
  installExecuteContext(std::make_unique<LogicRecordContext>(schemaDataSet()));
  compileSchemaFormulas(*executeContext());
}

void addEquipFields(servlib::storage_folder_c& r, std::uint32_t id) {
  addUint(r, "id", id);
  addStr(r, "name", "Sword of the bench");
  addInt(r, "type0", 3);
  addInt(r, "type1", 256 + std::int32_t(id % 4));
  addUint(r, "type2", 1000 + id % 50);
  addInt(r, "level", std::int32_t(id % 80));
  addInt(r, "slotMask", 0b1010);
  addFloat(r, "atk", 12.5f);
  addFloat(r, "def", 3.0f);
  servlib::storage_folder_c* influences = addFolder(r, "influences");
  for (int k = 0; k < 3; ++k) {
    servlib::storage_folder_c* inf = addFolder(*influences);
    addStr(*inf, "name", k == 0 ? "atk" : k == 1 ? "def" : "crit");
    addFloat(*inf, "value", 1.5f);
    addUint(*inf, "type", std::uint32_t(1 + k % 2));
    addInt(*inf, "grade", k * 2);
  }
}

// The tables of records: item classes, items, abilities, buffs, locations, quests, NPCs.
const servlib::storage_folder_c& recordTables() {
  static servlib::storage_folder_c* root = [] {
    auto* r = new servlib::storage_folder_c();
    servlib::storage_folder_c* classes = addFolder(*r, "item_class");
    for (std::uint32_t i = 0; i < 60; ++i) {
      servlib::storage_folder_c* c = addFolder(*classes);
      addUint(*c, "id", i < 50 ? 1000 + i : 256 + i - 50);
      addInt(*c, "weaponType", std::int32_t(i % 7));
    }
    servlib::storage_folder_c* items = addFolder(*r, "items");
    for (std::uint32_t i = 0; i < 50000; ++i) {
      servlib::storage_folder_c* item = addFolder(*items);
      const std::uint32_t id = 50000 - i;
      if (i % 2 == 0) {
        addEquipFields(*item, id);
      } else {
        addUint(*item, "id", id);
        addStr(*item, "name", "Potion");
        addInt(*item, "type0", 1);
        addInt(*item, "type1", 5);
        addInt(*item, "stackSize", 20);
      }
    }
    servlib::storage_folder_c* abilities = addFolder(*r, "abilities");
    servlib::storage_folder_c* buffs = addFolder(*r, "buffs");
    for (std::uint32_t i = 0; i < 2000; ++i) {
      servlib::storage_folder_c* a = addFolder(*abilities);
      addUint(*a, "id", i);
      addStr(*a, "name", "Fireball");
      addUint(*a, "class", 1000);
      addInt(*a, "options", 3);
      servlib::storage_folder_c* p = addFolder(*addFolder(*a, "properties"));
      addStr(*p, "name", "p105");
      addFloat(*p, "value", 4.0f);
      servlib::storage_folder_c* b = addFolder(*buffs);
      addUint(*b, "id", i);
      addStr(*b, "Duration", "p100 + 2");
      addFloat(*b, "Freq", 0.5f);
      addInt(*b, "level", 3);
    }
    servlib::storage_folder_c* locations = addFolder(*r, "locations");
    for (std::uint32_t i = 0; i < 500; ++i) {
      servlib::storage_folder_c* l = addFolder(*locations);
      addUint(*l, "id", i + 1);
      addStr(*l, "name", "Valley");
      servlib::storage_folder_c* gates = addFolder(*l, "gates");
      for (std::uint32_t g : {i % 500 + 1, (i + 498) % 500 + 1}) addUint(*addFolder(*gates), "locationId", g);
      servlib::storage_folder_c* npcs = addFolder(*l, "npcs");
      for (std::uint32_t n = 0; n < 6; ++n) addUint(*addFolder(*npcs), "id", i * 6 + n);
      servlib::storage_folder_c* mobs = addFolder(*l, "mobs");
      for (std::uint32_t m = 0; m < 4; ++m) {
        servlib::storage_folder_c* place = addFolder(*mobs);
        addUint(*place, "id", i * 4 + m);
        servlib::storage_folder_c* points = addFolder(*place, "points");
        for (int k = 0; k < 12; ++k) {
          servlib::storage_folder_c* pt = addFolder(*points);
          addFloat(*pt, "x", float(k * 30));
          addFloat(*pt, "y", float(m));
        }
      }
    }
    servlib::storage_folder_c* quests = addFolder(*r, "quests");
    for (std::uint32_t i = 0; i < 5000; ++i) {
      servlib::storage_folder_c* q = addFolder(*quests);
      addUint(*q, "id", i);
      addStr(*q, "name", "Errand");
      addInt(*q, "type", i % 3 == 0 ? 1 : 0);
      addUint(*q, "npc", (i * 7) % 3000);
      servlib::storage_folder_c* snaps = addFolder(*q, "snaps");
      for (std::uint32_t s = 0; s < 3; ++s) {
        servlib::storage_folder_c* snap = addFolder(*snaps);
        addUint(*snap, "id", s);
        addStr(*snap, "header", "Hello, traveller");
        servlib::storage_folder_c* answers = addFolder(*snap, "answers");
        for (std::uint32_t a = 0; a < 2; ++a) {
          servlib::storage_folder_c* ans = addFolder(*answers);
          addUint(*ans, "id", s * 2 + a);
          addUint(*ans, "transSnapId", (s + 1) % 3);
          addInt(*ans, "action", int(a) * 2);
        }
      }
      servlib::storage_folder_c* tasks = addFolder(*q, "tasks");
      for (int t = 0; t < 2; ++t) {
        servlib::storage_folder_c* task = addFolder(*tasks);
        addInt(*task, "type", 1 + t);
        addInt(*task, "mobId", t == 0 ? 5 : 0);
        addInt(*task, "itemId", t == 1 ? 7 : 0);
        addInt(*task, "counter", 10);
      }
      addInt(*addFolder(*addFolder(*q, "rewards")), "id", 7);
    }
    servlib::storage_folder_c* npcs = addFolder(*r, "npcs");
    for (std::uint32_t i = 0; i < 3000; ++i) {
      servlib::storage_folder_c* n = addFolder(*npcs);
      addUint(*n, "id", i);
      addStr(*n, "name", "Trader");
      servlib::storage_folder_c* shop = addFolder(*n, "shopItems");
      for (int k = 0; k < 3; ++k) addInt(*addFolder(*shop), "itemId", k);
    }
    return r;
  }();
  return *root;
}

// One table of recordTables() under a root of its own (the item classes go with the
// items).
const servlib::storage_folder_c& tableRoot(const char* name) {
  static std::vector<std::pair<std::string, servlib::storage_folder_c*>> roots;
  for (auto& [n, f] : roots)
    if (n == name) return *f;
  const servlib::storage_folder_c& all = recordTables();
  auto* root = new servlib::storage_folder_c();
  for (std::uint32_t i = 0; i < all.count(); ++i) {
    const servlib::storage_item_base_c* t = all.child(i);
    const std::string_view tn = t->name.view();
    if (tn == name || (std::string_view(name) == "items" && tn == "item_class")) {
      servlib::stream_output_memory_c out;
      t->write(out, 0);
      servlib::stream_input_memory_c in(out.data(), out.size());
      auto* copy = new servlib::storage_folder_c();
      copy->read(in, 0);
      root->add(copy);
    }
  }
  roots.emplace_back(name, root);
  return *root;
}

// Peak resident growth of reading the record form of those tables and loading them
// into empty tables (the kernel's peak is reset first); the time is that of a cold load.
void BM_LoadPeakMemory(benchmark::State& state) {
  useRecordSchema();
  servlib::stream_output_memory_c out;
  recordTables().write(out, 0);
  const std::vector<std::uint8_t> bytes(out.data(), out.data() + out.size());
  benchmem::RunPeakGrowth(state, bytes.size(), [] { storage().resetForTests(); }, [&] {
    servlib::stream_input_memory_c in(bytes.data(), bytes.size());
    servlib::storage_folder_c root;
    root.read(in, 0);
    storage().loadRoot(root);
  });
}
BENCHMARK(BM_LoadPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void loadOneTable(benchmark::State& state, const char* name, int records) {
  useRecordSchema();
  const servlib::storage_folder_c& root = tableRoot(name);
  for (auto _ : state) storage().loadRoot(root);
  state.counters["records"] = records;
}
void BM_LoadItems(benchmark::State& state) { loadOneTable(state, "items", 50000 + 60); }
void BM_LoadAbilities(benchmark::State& state) { loadOneTable(state, "abilities", 2000); }
void BM_LoadBuffs(benchmark::State& state) { loadOneTable(state, "buffs", 2000); }
void BM_LoadLocations(benchmark::State& state) { loadOneTable(state, "locations", 500); }
void BM_LoadQuests(benchmark::State& state) { loadOneTable(state, "quests", 5000); }
// After the locations and quests: every NPC walks both tables.
void BM_LoadNpcs(benchmark::State& state) { loadOneTable(state, "npcs", 3000); }
// The first load of a table also pays for the pages it touches first; the later ones
// replace the records of the one before.
BENCHMARK(BM_LoadItems)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAbilities)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBuffs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLocations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadQuests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNpcs)->Unit(benchmark::kMillisecond);

template <class S>
std::size_t textHeapBytes(const S& text) {
  // Beyond the in-place buffer a text takes capacity + 1 units from the heap.
  const S empty;
  return text.capacity() > empty.capacity() ? (text.capacity() + 1) * sizeof(typename S::value_type) : 0;
}

// One item record read, held as the tables hold their records: through the record base,
// whose destructor is virtual. Ended through the base and out of line: with the item's
// own class in sight, the optimiser guesses at a delete of the body's shared-object base
// alone and warns of freeing the middle of an object.
std::unique_ptr<logic_entity> readItem(servlib::storage_folder_c& rec) {
  std::unique_ptr<logic_entity> item(new logic_item);
  SFIArchive ar(rec);
  item->serialize(ar);
  return item;
}
[[gnu::noinline]] void dropRecord(std::unique_ptr<logic_entity> record) { record.reset(); }

// The heap bytes one equipment record holds: its shell, its body and the body's schema
// values, influences and texts (the allocator's rounding aside).
void BM_ItemBodyBytes(benchmark::State& state) {
  useRecordSchema();
  servlib::storage_folder_c rec;
  addEquipFields(rec, 77);
  std::size_t values = 0, total = 0;
  for (auto _ : state) {
    std::unique_ptr<logic_entity> owned = readItem(rec);
    const logic_item& item = static_cast<const logic_item&>(*owned);
    const LogicItem& b = *item.body.get();
    values = sizeof(SchemaVector) + 2 * sizeof(void*) + b.vector->entries.capacity() * sizeof(SchemaEntry);
    for (const SchemaEntry& e : b.vector->entries) values += textHeapBytes(e.text);
    total = sizeof(logic_item) + sizeof(LogicEquip) + values + textHeapBytes(b.name) + textHeapBytes(b.icon) +
            b.influences.capacity() * sizeof(LogicItem::Influence);
    for (const LogicItem::Influence& inf : b.influences) total += textHeapBytes(inf.name);
    dropRecord(std::move(owned));
  }
  state.counters["body_bytes"] = double(total);
  state.counters["schema_values_bytes"] = double(values);
  state.counters["sizeof_LogicEquip"] = double(sizeof(LogicEquip));
  state.counters["sizeof_SchemaEntry"] = double(sizeof(SchemaEntry));
}
BENCHMARK(BM_ItemBodyBytes)->Iterations(10);

void BM_ReadTreeOnly(benchmark::State& state) {
  const auto& bytes = contentBytes();
  for (auto _ : state) {
    servlib::stream_input_memory_c in(bytes.data(), bytes.size());
    servlib::storage_folder_c root;
    benchmark::DoNotOptimize(root.read(in, 0));
  }
}
BENCHMARK(BM_ReadTreeOnly)->Unit(benchmark::kMillisecond);

void BM_LoadTables(benchmark::State& state) {
  const auto& bytes = contentBytes();
  for (auto _ : state) {
    servlib::stream_input_memory_c in(bytes.data(), bytes.size());
    servlib::storage_folder_c root;
    root.read(in, 0);
    storage().loadRoot(root);
  }
  state.counters["records"] = 5 * 3800 + 1000;
}
BENCHMARK(BM_LoadTables)->Unit(benchmark::kMillisecond);

template <bool UseStd>
void sorts(benchmark::State& state) {
  const std::vector<std::uint32_t> ids = shuffledIds();
  std::vector<IdRecord> records(ids.size());
  std::vector<logic_entity*> p(ids.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < ids.size(); ++i) {
      records[i].id = ids[i];
      p[i] = &records[i];
    }
    state.ResumeTiming();
    if constexpr (UseStd) {
      std::sort(p.begin(), p.end(), [](const logic_entity* a, const logic_entity* b) { return a->id < b->id; });
    } else {
      sortLogicTable(p.data(), int(p.size()));
    }
  }
}
void BM_SortLogicTable(benchmark::State& state) { sorts<false>(state); }
void BM_StdSort(benchmark::State& state) { sorts<true>(state); }
BENCHMARK(BM_SortLogicTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdSort)->Unit(benchmark::kMicrosecond);

// Keys 0 .. 2 * kIds: every odd one is a hit, every even one a miss.
template <bool UseStd>
void lookups(benchmark::State& state) {
  std::vector<IdRecord> records(kIds);
  std::vector<logic_entity*> p(kIds);
  for (int i = 0; i < kIds; ++i) {
    records[size_t(i)].id = std::uint32_t(i) * 2 + 1;
    p[size_t(i)] = &records[size_t(i)];
  }
  std::uint32_t key = 0;
  std::uint64_t allocs = 0, calls = 0;
  for (auto _ : state) {
    const std::uint64_t before = MemAllocCalls();
    if constexpr (UseStd) {
      auto it = std::lower_bound(p.begin(), p.end(), key, [](const logic_entity* e, std::uint32_t k) { return e->id < k; });
      benchmark::DoNotOptimize(it);
    } else {
      benchmark::DoNotOptimize(findLogicEntity(p.data(), kIds, key));
    }
    allocs += MemAllocCalls() - before;
    ++calls;
    key = key + 1 < 2 * kIds ? key + 1 : 0;
  }
  state.counters["allocs_per_call"] = calls ? double(allocs) / double(calls) : 0.0;
}
void BM_FindLogicEntity(benchmark::State& state) { lookups<false>(state); }
void BM_StdLowerBound(benchmark::State& state) { lookups<true>(state); }
BENCHMARK(BM_FindLogicEntity);
BENCHMARK(BM_StdLowerBound);

}  // namespace

int main(int argc, char** argv) {
  servlib::initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
