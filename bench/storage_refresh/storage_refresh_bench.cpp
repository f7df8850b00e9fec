// A storage window's refresh (the grid built again, every slot named and emptied, an item
// control made and filled for each entry of the kind): a bag of four pages of 65 places
// shown side by side, all full, and a quick bar of 24 slots each standing for a bag stack,
// so that every slot looks its place up in the item map. The same-run yardstick is a plain
// walk of the same item map over the same entries (the least any refresh must do). Bags
// of one, two and four pages give the growth with the pages, printed after the run. The
// game's bag shows its four pages as tabs, one at a time, and builds the shown one alone
// (BM_RefreshBagShownTabOfFour).
// items_per_second counts refreshes (walks); times are per refresh in microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "bench/ratio_table.h"
#include "core/archive/loader.h"
#include "core/strings/static_object.h"
#include "entities/items/item_record.h"
#include "interface/controls/panel.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/ui.h"
#include "interface/text/tests/dejavu_loader.h"
#include "logic/storage/logic_storage.h"
#include "platform/fs.h"
#include "windows/inventory/storage_form.h"

namespace {

constexpr int kBagPages = 4;
constexpr int kBagPlaces = 65;
constexpr int kBarSlots = 24;
constexpr std::uint32_t kItemTypes = 8;
const std::vector<int> kPageCounts = {1, 2, 4};

ItemMap& items() {
  static ItemMap map;
  return map;
}

std::string sourceFile(const std::string& path) {
  std::ifstream in(std::string(ORV_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The loader over a folder of its own with the layouts, the fonts, the logic's items and
// the player's item map: four full bag pages and a quick bar standing for bag stacks.
void prepare() {
  static const bool done = [] {
    char dir[] = "/tmp/orv_storage_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    const char spec[] =
        R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [{"name": "unused", "size": 4}]})";
    plat::writeWholeFile("spec.json", spec, sizeof spec - 1);
    if (std::system("python3 " ORV_SOURCE_DIR "/core/archive/tests/make_archive.py spec.json .") != 0) std::abort();
    plat::createDirectories("data/ui/forms");
    for (const char* name : {"item.form", "storage.form", "storageCell.panel"}) {
      const std::string text = sourceFile(std::string("windows/inventory/layouts/") + name);
      plat::writeWholeFile(std::string("data/ui/forms/") + name, text.data(), text.size());
    }
    if (!StartArchiveFS()) std::abort();
    SetTextFileLoader(&LoadDejaVuAsAnyFont);
    InitFreeType();
    SetFontScalePercent(100);
    InterfaceStaticStartup();
    LoadFontsFromText("default=DejaVuSans.ttf,12\n");
    ui().defaultFont.setName("default,100", true);

    static basemodule_list_c modules;
    static module_logic_storage_c logic;
    for (std::uint32_t id = 1; id <= kItemTypes; ++id) {
      auto* record = new logic_item;
      record->id = id;
      auto* body = new LogicItem;
      body->id = id;
      body->name = u"Item";
      body->type0 = 1;
      record->body = body;
      logic.table(kTableItems).append(record);
    }
    for (int page = 0; page < kBagPages; ++page)
      for (int i = 0; i < kBagPlaces; ++i) {
        ItemRecord& r = items().lookup(makeStorageId(IS_BAG, static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(i)));
        r = ItemRecord(static_cast<std::int32_t>(1 + (page * kBagPlaces + i) % kItemTypes));
        r.count = static_cast<std::int16_t>(1 + i % 20);
      }
    for (int i = 0; i < kBarSlots; ++i) {
      ItemRecord& r = items().lookup(makeStorageId(IS_QBAR, 0, static_cast<std::uint32_t>(i)));
      r = ItemRecord(static_cast<std::int32_t>(1 + i % kItemTypes));
      r.storageId = makeStorageId(IS_BAG, static_cast<std::uint32_t>(i % kBagPages), static_cast<std::uint32_t>(i));
    }
    setPlayerItemMapSource([] { return &items(); });

    const auto settings = [](const char* name, short columns, short rows, int tabs, bool expanded = true) {
      FormsPrm::FormList& forms = prm().formsPrm.forms;
      forms.push_back({name, FormPrm{}});
      FormPrm& s = *forms.back().second.get();
      s.fillGrid = s.panelInSlot = true;
      s.gridSize = {columns, rows};
      s.gridElement = "ui/forms/storageCell.panel";
      s.tabsNumber = tabs;
      s.expandedTabs = expanded && tabs > 1;
    };
    settings("bag", 5, 13, kBagPages);
    settings("bagTabs", 5, 13, kBagPages, false);
    for (int pages : kPageCounts) settings(("bag" + std::to_string(pages)).c_str(), 5, 13, pages);
    settings("qBar", 12, 2, 1);
    std::sort(prm().formsPrm.forms.begin(), prm().formsPrm.forms.end(),
              [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
    std::printf("storage windows in %s\n", dir);
    return true;
  }();
  (void)done;
}

void refreshLoop(benchmark::State& state, const char* name, int kind) {
  prepare();
  ui_test::DeviceScope device(1280, 1024);
  SharedRef<StorageForm> window(new StorageForm(std::string(name) + ":storage", kind));
  window->refresh();
  int shown = 0;
  // Tabs shown one at a time share one container.
  const int containers = window->settings->expandedTabs ? window->settings->tabsNumber : 1;
  for (int page = 0; page < containers; ++page)
    for (Control* c = window->getSlots(page).firstChild(); c; c = c->nextSibling()) shown += c->firstChild() != nullptr;
  for (auto _ : state) window->refresh();
  state.SetItemsProcessed(state.iterations());
  state.counters["slots"] = window->usedCount;
  state.counters["cells"] = shown;
  ui().root.removeChild(window.get());
}

void BM_RefreshBagFourFullPages(benchmark::State& state) { refreshLoop(state, "bag", IS_BAG); }
BENCHMARK(BM_RefreshBagFourFullPages)->Unit(benchmark::kMicrosecond);

// The game's bag: the same four full pages as tabs, the current one alone shown and built.
void BM_RefreshBagShownTabOfFour(benchmark::State& state) { refreshLoop(state, "bagTabs", IS_BAG); }
BENCHMARK(BM_RefreshBagShownTabOfFour)->Unit(benchmark::kMicrosecond);

// Bags of one, two and four full pages shown side by side: the growth with the pages.
void BM_RefreshBagPages(benchmark::State& state) {
  refreshLoop(state, ("bag" + std::to_string(state.range(0))).c_str(), IS_BAG);
}
BENCHMARK(BM_RefreshBagPages)->Arg(kPageCounts[0])->Arg(kPageCounts[1])->Arg(kPageCounts[2])->Unit(benchmark::kMicrosecond);

void BM_RefreshQuickBarOfBagStacks(benchmark::State& state) { refreshLoop(state, "qBar", IS_QBAR); }
BENCHMARK(BM_RefreshQuickBarOfBagStacks)->Unit(benchmark::kMicrosecond);

// The yardstick: the bag's and the quick bar's entries walked in key order, each quick
// bar entry's bag stack looked up, the counts summed.
void BM_WalkTheItemMap(benchmark::State& state) {
  prepare();
  for (auto _ : state) {
    long sum = 0;
    for (const ItemMap::Entry& e : items()) {
      const int kind = storageKind(e.first);
      if (kind != IS_BAG && kind != IS_QBAR) continue;
      sum += e.second.count;
      if (e.second.storageId)
        if (const ItemRecord* stack = items().find(e.second.storageId)) sum += stack->count;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalkTheItemMap)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    benchratio::PrintRatio(r, "BM_RefreshBagFourFullPages", "BM_WalkTheItemMap");
    benchratio::PrintRatio(r, "BM_RefreshBagShownTabOfFour", "BM_WalkTheItemMap");
    benchratio::PrintRatio(r, "BM_RefreshBagShownTabOfFour", "BM_RefreshBagFourFullPages");
    benchratio::PrintRatio(r, "BM_RefreshQuickBarOfBagStacks", "BM_WalkTheItemMap");
    benchratio::PrintGrowth(r, "BM_RefreshBagPages", kPageCounts, kBagPlaces, "place");
  });
}
