// The players list fed a whole statistics series: 100 location messages of 50 players
// each through the window's message reader, each one sorting the locations and
// rebuilding the location list and the chosen location's player list. Same-run
// yardstick: the final lists built once from the same groups. Both report the time per
// location message.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/tests/login_fixture.h"
#include "windows/services/players_list_form.h"

namespace {

constexpr int kMessages = 100;
constexpr int kPlayers = 50;

// The login windows' kit, set up once by hand, with the players list's layout.
class Kit final : public login_test::LoginTest {
 public:
  Kit() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orv_bench_players_list";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    SetUpTestSuite();
    SetUp();
    writeData("ui/forms/_playersList.form",
              login_test::readFile(std::filesystem::path(ORV_SOURCE_DIR) / "windows/services/social_layouts/_playersList.form"));
  }
  void TestBody() override {}
};

Kit& kit() {
  static Kit* k = new Kit;  // kept to the end: the windows' statics outlive the runs
  return *k;
}

// The series' messages, locations in descending id order so that each one sorts.
const std::vector<std::vector<std::uint8_t>>& series() {
  static const std::vector<std::vector<std::uint8_t>> frames = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (int m = 0; m < kMessages; ++m) {
      session_test::Bytes b;
      b.u32(2).u32(static_cast<std::uint32_t>(1000 - m)).u32(0).u16(kPlayers);
      for (int p = 0; p < kPlayers; ++p) {
        const auto id = static_cast<std::uint32_t>(m * kPlayers + p + 1);
        b.u32(id).u32(id).u32(id).u16(40).u32(p % 7 == 0 ? 0x80000000u : 0u).u32(id % 13).wstr(u"Player" + std::u16string(1, char16_t(u'a' + p % 26)));
      }
      out.push_back(session_test::framed(SA_STATS, b.b));
    }
    return out;
  }();
  return frames;
}

PlayersListForm* window() {
  kit();
  auto* w = new PlayersListForm;
  w->selectedLocation = 1000;  // the first location's players listed as well
  return w;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.counters["us/message"] =
      benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void BM_PlayersListSeries(benchmark::State& state) {
  PlayersListForm* w = window();
  SharedRef<Control> hold(w);
  for (auto _ : state) {
    w->groups.clear();
    for (const std::vector<std::uint8_t>& frame : series()) {
      PacketReader reader(frame.data(), frame.size());
      benchmark::DoNotOptimize(w->readPacket(reader));
    }
  }
  report(state);
  ui().root.removeChild(w);
}
BENCHMARK(BM_PlayersListSeries)->Unit(benchmark::kMillisecond);

// The same groups, read and sorted beforehand, listed once.
void BM_PlayersListFinalListsOnce(benchmark::State& state) {
  PlayersListForm* w = window();
  SharedRef<Control> hold(w);
  for (const std::vector<std::uint8_t>& frame : series()) {
    PacketReader reader(frame.data(), frame.size());
    w->readPacket(reader);
  }
  for (auto _ : state) w->refresh();
  report(state);
  ui().root.removeChild(w);
}
BENCHMARK(BM_PlayersListFinalListsOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
