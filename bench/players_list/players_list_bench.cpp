// The players list fed a whole statistics series: 25 to 200 location messages of 50
// players each through the window's message reader, each one placing its location among
// the others and changing that location's row (and the chosen location's player list).
// Same-run anchor: the same two lists of the same window updated by the same messages
// with nothing else: each message read and the guild names it brings kept, its
// location's row (the same text) added at its place among the rows kept beside their
// groups, or its text changed, the new row arranged, the chosen location's player rows
// (the same texts) listed or, for a guild renamed, given their new text, and the two
// titles' counts; changed texts laid out once at the series' end, as the frame lays them
// out. The final lists built once from the same groups stay as a second row. Each reports the time per
// location message and the page faults per message ("faults/message").
//
// Every row runs with the client's allocator setting that keeps freed memory in the
// process (MemKeepFreedMemory, which the client's start-up calls first): it is
// process-wide, so it is set once before any row, and every row, in any order (random
// interleaving included), measures the lists as the client runs them. The table after
// the run gives the series' ratio to both anchors and the growth with the series'
// length.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/localization/localization.h"
#include "bench/ratio_table.h"
#include "core/memory/heap.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "interface/forms/text_helpers.h"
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

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void report(benchmark::State& state, int messages, long faults) {
  state.SetItemsProcessed(state.iterations() * messages);
  state.counters["faults/message"] =
      state.iterations() ? double(faults) / double(state.iterations()) / double(messages) : 0.0;
  state.counters["us/message"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

// A whole series, as the window meets it after the previous one ended, within one frame:
// the texts the series changed are laid out once at its end, as the frame lays them out.
void wholeSeries(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  PlayersListForm* w = window();
  SharedRef<Control> hold(w);
  const long faults = minorFaults();
  for (auto _ : state) {
    deliver(*w, endOfSeries());
    for (const std::vector<std::uint8_t>& frame : series(messages)) deliver(*w, frame);
    w->layOutChangedTexts();
  }
  report(state, messages, minorFaults() - faults);
  if (w->groups.size() != static_cast<std::size_t>(messages)) state.SkipWithError("not every location listed");
  ui().root.removeChild(w);
}

void BM_PlayersListSeries(benchmark::State& state) { wholeSeries(state); }

// The window's two lists updated by the same messages, the rows kept in an array beside
// their groups.
void BM_ListsUpdatedBySameMessages(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  PlayersListForm* w = window();
  SharedRef<Control> hold(w);
  ListBox* locations = w->getChild<ListBox>("locations");
  ListBox* players = w->getChild<ListBox>("players");
  Text* locationsTitle = w->getChild<Text>("locationsTitle");
  Text* playersTitle = w->getChild<Text>("playersTitle");
  std::vector<LocationGroup> groups;
  std::vector<ListBox::TextItem*> rows;
  const long faults = minorFaults();
  std::size_t playerCount = 0;
  for (auto _ : state) {
    groups.clear();
    rows.clear();
    playerCount = 0;
    PlayersListGuildNames().clear();
    locations->container->removeChildren();
    for (const std::vector<std::uint8_t>& frame : series(messages)) {
      PacketReader reader(frame.data(), frame.size());
      StatsMessage message;
      if (!readStats(reader, message) || !message.hasGroup) continue;
      const std::vector<std::uint32_t> renamed = KeepPlayersListGuildNames(message.guildNames);
      const std::u16string label = PlayersListForm::groupLabel(message.group);
      const auto at = PlayersListForm::labelPlace(groups, label);
      const auto index = static_cast<std::size_t>(at - groups.begin());
      const std::u16string text = label + u"<pr>" + UnsignedDecimalText(message.group.players.size());
      playerCount += message.group.players.size();
      if (at != groups.end() && at->locationId == message.group.locationId) {
        playerCount -= at->players.size();
        w->setShownText(*rows[index]->text, text);
        at->players = std::move(message.group.players);
        locations->arrangeChangedItems({});
      } else {
        auto* row = new ListBox::TextItem(*locations);
        row->text->setText(text, false);
        row->id = static_cast<std::int32_t>(message.group.locationId);
        locations->container->insertChild(row, index < rows.size() ? rows[index] : nullptr);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), row);
        ListBox::Item* fresh = row;
        locations->arrangeChangedItems(std::span<ListBox::Item* const>(&fresh, 1));
        groups.insert(at, std::move(message.group));
      }
      w->setShownText(*locationsTitle, LocalizedText(u"Локации: ") + UnsignedDecimalText(groups.size()));
      w->setShownText(*playersTitle, LocalizedText(u"Игроки: ") + UnsignedDecimalText(playerCount));
      const LocationGroup& group = groups[index];
      if (group.locationId != w->selectedLocation) {
        // The chosen location's rows naming a renamed guild.
        const auto chosen = PlayersListForm::labelPlace(groups, PlayersListForm::groupLabel({w->selectedLocation, {}}));
        if (renamed.empty() || chosen == groups.end() || chosen->locationId != w->selectedLocation) continue;
        Control* row = players->container->firstChild();
        for (const StatsPlayer& player : chosen->players) {
          if (!row) break;
          if (std::find(renamed.begin(), renamed.end(), player.guildId) != renamed.end())
            w->setShownText(*static_cast<ListBox::TextItem*>(row)->text, PlayersListForm::playerRowText(player));
          row = row->nextSibling();
        }
        continue;
      }
      players->container->removeChildren();
      for (const StatsPlayer& player : group.players) players->addTextItem(PlayersListForm::playerRowText(player));
      players->arrangeItems(true);
    }
    w->layOutChangedTexts();
  }
  report(state, messages, minorFaults() - faults);
  if (groups.size() != static_cast<std::size_t>(messages)) state.SkipWithError("not every location listed");
  ui().root.removeChild(w);
}

// The same groups, read and sorted beforehand, listed once.
void BM_PlayersListFinalListsOnce(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  PlayersListForm* w = window();
  SharedRef<Control> hold(w);
  for (const std::vector<std::uint8_t>& frame : series(messages)) deliver(*w, frame);
  const long faults = minorFaults();
  for (auto _ : state) w->refresh();
  report(state, messages, minorFaults() - faults);
  ui().root.removeChild(w);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PlayersListSeries)->Apply(sizes);
BENCHMARK(BM_ListsUpdatedBySameMessages)->Apply(sizes);
BENCHMARK(BM_PlayersListFinalListsOnce)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  MemKeepFreedMemory();  // as the client's start-up, before anything is allocated for a row
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    for (int n : kSizes) {
      benchratio::PrintRatio(r, "BM_PlayersListSeries/" + std::to_string(n), "BM_ListsUpdatedBySameMessages/" + std::to_string(n));
      benchratio::PrintRatio(r, "BM_PlayersListSeries/" + std::to_string(n), "BM_PlayersListFinalListsOnce/" + std::to_string(n));
    }
    benchratio::PrintGrowth(r, "BM_PlayersListSeries", kSizes, 1, "message");
  });
}
