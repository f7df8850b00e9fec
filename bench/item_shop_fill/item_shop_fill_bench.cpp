// The item shop's rebuild over 10,000 items, as it runs on every keystroke into the search
// box: the walk over the items table with the category and text filter, the stable sort,
// one grid cell with its item slot per listed item, and the layout. "search" types a text
// that one item in ten matches (its time per iteration is the cost of a keystroke);
// "all" lists every item (the cost of clearing the search box). Same-run yardstick: the
// stable sort of the same 10,000 items alone by the same order. "all items" lists every
// item of tables of 2,500 to 10,000 items, beside the sort of as many: the table after
// the run gives each ratio to its sort and the growth. The rows run five times each in a
// random order (unless the command line says otherwise), so that no size is measured in
// a state of the machine or the heap its neighbours do not share; the table takes each
// row's median. Times per rebuild in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/config.h"
#include "bench/ratio_table.h"
#include "core/memory/pools.h"
#include "interface/controls/panel.h"
#include "interface/core/ui.h"
#include "logic/records/items.h"
#include "windows/services/item_shop.h"
#include "windows/services/tests/service_forms_kit.h"

namespace {

constexpr std::uint32_t kItems = 10'000;
const std::vector<int> kSizes = {2'500, 5'000, 10'000};

// The service windows' kit, set up once by hand, with items of 40 type triples: every
// tenth a sword. The table is made anew when a row asks for fewer items than it holds.
class Kit final : public inventory_test::ServiceFormsTest {
 public:
  Kit() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orv_bench_item_shop_fill";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    SetUpTestSuite();
    SetUp();
    entry("itemShop").gridSize = {10, 10};
  }
  // Items 1 to n in the table.
  void resize(std::uint32_t n) {
    if (count > n) {
      logic.table(kTableItems).clear();
      count = 0;
    }
    for (std::uint32_t id = count + 1; id <= n; ++id) {
      const std::string name = (id % 10 == 0 ? "Sword " : "Item ") + std::to_string((id * 7919) % kItems);
      LogicItem& item = addItem(id, u"", "items/potion.png", 1 + id % 8);
      item.name.assign(name.begin(), name.end());
      item.type1 = id % 5;
    }
    count = n;
  }
  void TestBody() override {}
  std::uint32_t count = 0;
};

Kit& kit(std::uint32_t items) {
  // The library pools first: the kit's message bus takes from them. Kept to the end: the
  // windows' statics outlive the runs.
  static Kit* k = (servlib::initialize(), new Kit);
  k->resize(items);
  return *k;
}

void rebuilds(benchmark::State& state, const char16_t* search, std::uint32_t items = kItems) {
  kit(items);
  Config::global().itemShopText = TString<char16_t>(std::u16string_view(search));
  auto* shop = new ItemShop;
  SharedRef<Control> hold(shop);
  int cells = 0;
  for (auto _ : state) {
    shop->fill();
    cells = 0;
    for (Control* c = shop->getSlots(0).firstChild(); c; c = c->nextSibling()) ++cells;
  }
  state.counters["cells"] = cells;
  state.SetItemsProcessed(state.iterations() * items);
  // The window joined the interface tree when it was made: taken out, the hold is the
  // last reference and the window goes with its cells, so no row keeps what another made.
  ui().root.removeChild(shop);
}

// Every item listed, over tables of growing size.
void BM_ItemShopFillAllItems(benchmark::State& state) { rebuilds(state, u"", static_cast<std::uint32_t>(state.range(0))); }
BENCHMARK(BM_ItemShopFillAllItems)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

void BM_ItemShopFillSearch(benchmark::State& state) { rebuilds(state, u"sword"); }
BENCHMARK(BM_ItemShopFillSearch)->Unit(benchmark::kMillisecond);

void BM_ItemShopFillAll(benchmark::State& state) { rebuilds(state, u""); }
BENCHMARK(BM_ItemShopFillAll)->Unit(benchmark::kMillisecond);

// The anchor: the same items stable-sorted alone, from table order each time.
void BM_StableSortSameItems(benchmark::State& state) {
  const auto items = static_cast<std::uint32_t>(state.range(0));
  kit(items);
  std::vector<const LogicItem*> table;
  for (std::uint32_t id = 1; id <= items; ++id) table.push_back(findItem(id)->body.get());
  std::vector<const LogicItem*> sorted;
  for (auto _ : state) {
    sorted = table;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LogicItem* a, const LogicItem* b) { return ItemShopBefore(*a, *b); });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_StableSortSameItems)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Random interleaving of five repetitions, unless the command line sets either.
  std::vector<char*> args(argv, argv + argc);
  bool interleaving = false, repetitions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    interleaving = interleaving || arg.starts_with("--benchmark_enable_random_interleaving");
    repetitions = repetitions || arg.starts_with("--benchmark_repetitions");
  }
  std::string interleave = "--benchmark_enable_random_interleaving=true", five = "--benchmark_repetitions=5";
  if (!interleaving) args.push_back(interleave.data());
  if (!repetitions) args.push_back(five.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  return benchratio::Main(count, args.data(), [](const benchratio::Reporter& r) {
    const std::string sort = "BM_StableSortSameItems/" + std::to_string(kItems);
    benchratio::PrintRatio(r, "BM_ItemShopFillSearch", sort);
    benchratio::PrintRatio(r, "BM_ItemShopFillAll", sort);
    for (int n : kSizes)
      benchratio::PrintRatio(r, "BM_ItemShopFillAllItems/" + std::to_string(n), "BM_StableSortSameItems/" + std::to_string(n));
    benchratio::PrintGrowth(r, "BM_ItemShopFillAllItems", kSizes, 1, "cell");
  });
}
