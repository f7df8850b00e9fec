// The players list fed a whole statistics series: 25 to 200 location messages of 50
// players each through the window's message reader, each one placing its location among
// the others and changing that location's row (and the chosen location's player list).
// Same-run anchor: the final lists built once from the same groups. Both report the time
// per location message; the table after the run gives the series' ratio to its anchor
// and its growth with the series' length.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_table.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/tests/login_fixture.h"
#include "windows/services/players_list_form.h"

namespace {

constexpr int kPlayers = 50;
const std::vector<int> kSizes = {25, 50, 100, 200};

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

// A series of that many messages, locations in descending id order so that each one
// goes first; the first message is the chosen location's.
const std::vector<std::vector<std::uint8_t>>& series(int messages) {
  static std::map<int, std::vector<std::vector<std::uint8_t>>> made;
  std::vector<std::vector<std::uint8_t>>& out = made[messages];
  if (!out.empty()) return out;
  for (int m = 0; m < messages; ++m) {
    session_test::Bytes b;
    b.u32(2).u32(static_cast<std::uint32_t>(1000 - m)).u32(0).u16(kPlayers);
    for (int p = 0; p < kPlayers; ++p) {
      const auto id = static_cast<std::uint32_t>(m * kPlayers + p + 1);
      b.u32(id).u32(id).u32(id).u16(40).u32(p % 7 == 0 ? 0x80000000u : 0u).u32(id % 13).wstr(u"Player" + std::u16string(1, char16_t(u'a' + p % 26)));
    }
    out.push_back(session_test::framed(SA_STATS, b.b));
  }
  return out;
}

const std::vector<std::uint8_t>& endOfSeries() {
  static const std::vector<std::uint8_t> frame = session_test::framed(SA_STATS, session_test::Bytes().u32(0).b);
  return frame;
}

void deliver(PlayersListForm& w, const std::vector<std::uint8_t>& frame) {
  PacketReader reader(frame.data(), frame.size());
  benchmark::DoNotOptimize(w.readPacket(reader));
}

PlayersListForm* window() {
  kit();
  auto* w = new PlayersListForm;
  w->selectedLocation = 1000;  // the first location's players listed as well
  return w;
}

void report(benchmark::State& state, int messages) {
  state.SetItemsProcessed(state.iterations() * messages);
  state.counters["us/message"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

// A whole series, as the window meets it after the previous one ended.
void BM_PlayersListSeries(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  PlayersListForm* w = window();
  SharedRef<Control> hold(w);
  for (auto _ : state) {
    deliver(*w, endOfSeries());
    for (const std::vector<std::uint8_t>& frame : series(messages)) deliver(*w, frame);
  }
  if (w->groups.size() != static_cast<std::size_t>(messages)) state.SkipWithError("not every location listed");
  report(state, messages);
  ui().root.removeChild(w);
}

// The same groups, read and sorted beforehand, listed once.
void BM_PlayersListFinalListsOnce(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  PlayersListForm* w = window();
  SharedRef<Control> hold(w);
  for (const std::vector<std::uint8_t>& frame : series(messages)) deliver(*w, frame);
  for (auto _ : state) w->refresh();
  report(state, messages);
  ui().root.removeChild(w);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PlayersListSeries)->Apply(sizes);
BENCHMARK(BM_PlayersListFinalListsOnce)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    for (int n : kSizes)
      benchratio::PrintRatio(r, "BM_PlayersListSeries/" + std::to_string(n), "BM_PlayersListFinalListsOnce/" + std::to_string(n));
    benchratio::PrintGrowth(r, "BM_PlayersListSeries", kSizes, 1, "message");
  });
}
