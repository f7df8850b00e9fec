// The guild window's rebuild with 100 to 800 members: the sort, a row loaded from its panel file
// per member with its five cells, the texts and buttons, the hover refresh. It runs on
// every guild message, that is every 5 seconds while the window is open; the counter
// "pctOf5s" is its share of those 5 seconds. Same-run anchor: as many plain text rows
// built in the same list and arranged. The table after the run gives the ratio and the
// growth with the member count. Times per rebuild in microseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_table.h"
#include "interface/controls/list_box.h"
#include "interface/core/ui.h"
#include "net/login/tests/login_fixture.h"
#include "windows/services/guild_form.h"

namespace {

const std::vector<int> kSizes = {100, 200, 400, 800};

// The login windows' test kit, set up once by hand, with the guild layouts.
class Kit final : public login_test::LoginTest {
 public:
  Kit() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orv_bench_guild_refresh";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    SetUpTestSuite();
    SetUp();
    ui().root.removeChild(window);
    window = nullptr;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(ORV_SOURCE_DIR) / "windows/services/guild_layouts"))
      writeData("ui/forms/" + entry.path().filename().string(), login_test::readFile(entry.path()));
  }
  void TestBody() override {}
};

Kit& kit() {
  static Kit* k = new Kit;  // kept to the end: the windows' statics outlive the runs
  return *k;
}

GuildForm* guildWindow(int memberCount) {
  kit();
  auto* guild = new GuildForm;
  for (std::uint32_t i = 0; i < 4; ++i)
    guild->ranks.push_back({10 + i, u"Rank " + std::u16string(1, char16_t(u'A' + i)), 0, i});
  guild->editRanks = guild->ranks;
  for (int i = 0; i < memberCount; ++i) {
    GuildMember m;
    m.charId = 1000u + static_cast<std::uint32_t>(i);
    const std::string name = "Member" + std::to_string((i * 7919) % 1000);
    m.name.assign(name.begin(), name.end());
    m.rankId = 10u + static_cast<std::uint32_t>(i % 4);
    m.classId = static_cast<std::uint16_t>(1 + i % 6);
    m.level = static_cast<std::uint32_t>(1 + i % 60);
    m.locationId = static_cast<std::uint32_t>(i % 3);
    m.lastSeen = 1'700'000'000 - i * 3600;
    guild->members.push_back(m);
  }
  guild->maxMembers = memberCount + 50;
  return guild;
}

template <class Step>
void rebuilds(benchmark::State& state, Step step) {
  const int memberCount = static_cast<int>(state.range(0));
  GuildForm* guild = guildWindow(memberCount);
  SharedRef<Control> hold(guild);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) step(*guild);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["rows"] = double(memberCount);
  state.counters["pctOf5s"] = state.iterations() ? 100.0 * seconds / double(state.iterations()) / 5.0 : 0.0;
  state.SetItemsProcessed(state.iterations() * memberCount);
  ui().root.removeChild(guild);
}

void BM_GuildRefresh(benchmark::State& state) {
  rebuilds(state, [](GuildForm& guild) { guild.refresh(); });
}

// The same list filled with as many plain text rows and arranged.
void BM_PlainTextRowsSameList(benchmark::State& state) {
  rebuilds(state, [](GuildForm& guild) {
    auto* list = guild.getChild<ListBox>("list");
    list->container->removeChildren();
    for (const GuildMember& m : guild.members) list->addTextItem(m.name);
    list->arrangeItems(true);
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_GuildRefresh)->Apply(sizes);
BENCHMARK(BM_PlainTextRowsSameList)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    for (int n : kSizes)
      benchratio::PrintRatio(r, "BM_GuildRefresh/" + std::to_string(n), "BM_PlainTextRowsSameList/" + std::to_string(n));
    benchratio::PrintGrowth(r, "BM_GuildRefresh", kSizes, 1, "member");
    benchratio::PrintGrowth(r, "BM_PlainTextRowsSameList", kSizes, 1, "row");
  });
}
