// The guild window's rebuild with 100 to 800 members: the sort, a row loaded from its panel file
// per member with its five cells, the texts and buttons, the hover refresh. It runs on
// every guild message, that is every 5 seconds while the window is open; the counter
// "pctOf5s" is its share of those 5 seconds. Same-run anchor: the same member row parsed
// once before the timing and made from the parsed layout for each member in the same
// list, its five cells given the same texts and class icon (worked out before the
// timing), then arranged: the rows the rebuild makes, without its sorting, formatting,
// reading of the row's file or hover refresh. The table after the run gives the ratio
// and the growth with the member count. Times per rebuild in microseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_table.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "net/login/select_server_form.h"
#include "net/login/tests/login_fixture.h"
#include "core/archive/loader.h"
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

// Rebuilds timed after `prepare` ran on the window.
template <class Step, class Prepare>
void rebuilds(benchmark::State& state, Step step, Prepare prepare) {
  const int memberCount = static_cast<int>(state.range(0));
  GuildForm* guild = guildWindow(memberCount);
  SharedRef<Control> hold(guild);
  prepare(*guild);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) step(*guild);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["rows"] = double(memberCount);
  state.counters["pctOf5s"] = state.iterations() ? 100.0 * seconds / double(state.iterations()) / 5.0 : 0.0;
  state.SetItemsProcessed(state.iterations() * memberCount);
  ui().root.removeChild(guild);
}

void BM_GuildRefresh(benchmark::State& state) {
  rebuilds(state, [](GuildForm& guild) { guild.refresh(); }, [](GuildForm&) {});
}

// The same list filled with the rows the rebuild makes, from a layout parsed once, the
// cells' texts (as the rebuild left them, markup escaped) and icons ready.
void BM_ParsedRowsSameList(benchmark::State& state) {
  struct Cells {
    std::u16string name, level, location, rank;
    int classFrame;
  };
  std::vector<Cells> cells;
  ParsedLayout layout;
  const auto prepare = [&](GuildForm& guild) {
    guild.refresh();
    layout = ParsedLayout(LoadFileSync("ui/forms/guildItem.panel"));
    auto* list = guild.getChild<ListBox>("list");
    const auto text = [](Control* row, const char* name) {
      return std::u16string(row->getChild<Text>(name)->text.view());
    };
    for (Control* row = list->container->firstChild(); row; row = row->nextSibling()) {
      const GuildMember& m = guild.members[static_cast<std::size_t>(static_cast<ListBox::Item*>(row)->id)];
      cells.push_back({text(row, "name"), text(row, "level"), text(row, "location"), text(row, "rank"),
                       static_cast<int>(m.classId) - 1});
    }
  };
  rebuilds(
      state,
      [&](GuildForm& guild) {
        auto* list = guild.getChild<ListBox>("list");
        list->container->removeChildren();
        for (const Cells& c : cells) {
          ListBox::Item* row = list->newItem(layout, false);
          row->getChild<Text>("name")->setText(c.name, false);
          ShowPictureFrame(*row->getChild<PictureBox>("classIcon"), c.classFrame);
          row->getChild<Text>("level")->setText(c.level, false);
          row->getChild<Text>("location")->setText(c.location, false);
          row->getChild<Text>("rank")->setText(c.rank, false);
        }
        list->arrangeItems(true);
      },
      prepare);
  if (cells.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not every member listed");
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_GuildRefresh)->Apply(sizes);
BENCHMARK(BM_ParsedRowsSameList)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    for (int n : kSizes)
      benchratio::PrintRatio(r, "BM_GuildRefresh/" + std::to_string(n), "BM_ParsedRowsSameList/" + std::to_string(n));
    benchratio::PrintGrowth(r, "BM_GuildRefresh", kSizes, 1, "member");
    benchratio::PrintGrowth(r, "BM_ParsedRowsSameList", kSizes, 1, "row");
  });
}
