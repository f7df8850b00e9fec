// Batches of 500 to 4,000 spawn messages through the session's spawn case
// (SA_INSERT_INTER_PC) into a location that keeps what enters it: half mobs with three
// buffs each, half characters with ten equipment entries and three buffs each, every
// batch released before the next (BM_SpawnMessages). The growth table after the run
// shows the cost of a spawn against the batch's size: flat when spawns grow linearly. Beside it, in the same run, the floor: a bare PacketReader walking
// the same messages field by field (BM_ReaderFloor, run first). The spawn case reports
// its cost per spawn and above the floor; there is no target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "bench/ratio_table.h"
#include "app/modules/module.h"
#include "app/state/app_state.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/texts/dynamic_text.h"
#include "interface/core/ui.h"
#include "logic/records/abilities.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "platform/msgbox.h"

namespace {

const std::vector<int> kSizes = {500, 1000, 2000, 4000};
constexpr int kBuffs = 3;
constexpr int kEquipment = 10;

void buffs(PacketWriter& m) {
  m.putI16(kBuffs);
  for (int i = 0; i < kBuffs; ++i) m.putI32(i + 1).putI32(7).putI32(60000);
}

// The whole frame; the session's trailer (a skipped byte and the relation word) ends it.
std::vector<std::uint8_t> finish(PacketWriter& m) {
  m.putU8(0).putU32(0);
  return std::vector<std::uint8_t>(m.start(), m.start() + m.length());
}

std::vector<std::uint8_t> mobMessage(std::uint32_t id) {
  PacketWriter m(SA_INSERT_INTER_PC);
  m.putU8(9).putU32(id).putU16(1).putI16(10).writeUtf8("Wolf").putI32(100);
  m.putF32(2.0f).putF32(3.0f).putU8(0).putF32(0.5f).putU32(0x6).putU32(0).putI32(100).putF32(3.0f);
  buffs(m);
  return finish(m);
}

std::vector<std::uint8_t> charMessage(std::uint32_t id) {
  PacketWriter m(SA_INSERT_INTER_PC);
  m.putU8(8).putU32(id).putU16(1).putI16(20).putU8(0).putU8(1).putU8(0).writeUtf8("Ann").putI32(80).putI32(40);
  m.putU32(0).putF32(4.0f).putF32(5.0f).putU8(0).putF32(0.0f);
  m.putU8(0).putU8(1).putU8(0).putU8(0).putU8(0);  // run, mobile, combat, mounted, rest
  m.putI32(0).putI32(0).putI32(0).putI32(0).putI32(100).putI32(50).putF32(3.0f);
  m.putU16(kEquipment);
  for (int slot = 1; slot <= kEquipment; ++slot) {
    m.putU32(0x01000000u | static_cast<std::uint32_t>(slot));
    m.putI32(3000 + slot).putI16(1).putU32(0).putU16(1).putU32(9);
  }
  m.putU64(0).putI32(0).putI32(5).writeUtf8("Order");
  m.putU8(0).writeUtf8("").putU32(0);  // no banner
  buffs(m);
  return finish(m);
}

// Keeps every entity that enters; destroys them between batches.
class Place final : public session_stub::StubLocation {
 public:
  void addObject(SessionEntity* e) override {
    StubLocation::addObject(e);
    entered.push_back(e);
  }
  void release() {
    objects.clear();
    for (SessionEntity* e : entered) e->destroy();
    entered.clear();
  }
  std::vector<SessionEntity*> entered;
};

struct World {
  explicit World(int spawns) {
    static const bool once = [] {
      Config::createGlobal();
      plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
      static basemodule_list_c modules;
      static module_logic_storage_c storage;
      for (std::uint32_t i = 1; i <= kBuffs; ++i) {
        auto* b = new logic_buff;
        b->id = i;
        storage.table(kTableBuffs).append(b);
      }
      for (int slot = 1; slot <= kEquipment; ++slot) {
        auto* item = new logic_item;
        item->id = static_cast<std::uint32_t>(3000 + slot);
        auto* equip = new LogicEquip;
        equip->modelId = static_cast<std::uint32_t>(9000 + slot);
        item->body = equip;
        storage.table(kTableItems).append(item);
      }
      storage.table(kTableCharClass).append(new logic_char_class);
      return true;
    }();
    (void)once;
    holder.held = &place;
    setLocationHolder(&holder);
    setEntitiesPort(&kinds);
    client.reset();
    client.setPlayer(new session_stub::StubPlayer(1, 0x44));
    client.state = ClientState::InGame;
    client.actionHoldUntil = -1;
    ResetGameClock();
    for (int i = 0; i < spawns; ++i) {
      const auto id = static_cast<std::uint32_t>(100 + i);
      messages.push_back(i % 2 ? charMessage(id) : mobMessage(id));
    }
  }
  ~World() {
    place.release();
    client.reset();
    client.setPlayer(nullptr);
    GetDynamicText().objects.clear();
    ui().root.removeChildren();
    setLocationHolder(nullptr);
    setEntitiesPort(nullptr);
  }

  Place place;
  session_stub::StubHolder holder;
  EntityKindsPort kinds;
  Client& client = *new Client(nullptr, session_stub::stubLinkKey());
  std::vector<std::vector<std::uint8_t>> messages;
};

std::map<std::int64_t, double> g_floorMicros;  // by batch size

// Reads every field of a spawn message the way the entities read them, and nothing else.
std::uint64_t WalkMessage(const std::vector<std::uint8_t>& m) {
  PacketReader r(m.data(), m.size());
  std::uint64_t sum = 0;
  while (!r.atEnd() && !r.failed()) sum += r.getU8();
  return sum;
}

void BM_ReaderFloor(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& m : w.messages) sum += WalkMessage(m);
    benchmark::DoNotOptimize(sum);
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  g_floorMicros[state.range(0)] = elapsed.count() / double(state.iterations());
}

void BM_SpawnMessages(benchmark::State& state) {
  const int spawns = static_cast<int>(state.range(0));
  World w(spawns);
  double spawnMicros = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& m : w.messages) {
      w.client.link.testAppendReceived(m.data(), m.size());
      w.client.receiveQuant();
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    spawnMicros += elapsed.count();
    state.PauseTiming();
    if (w.place.entered.size() != static_cast<std::size_t>(spawns)) state.SkipWithError("not every spawn entered");
    w.place.release();
    GetDynamicText().objects.clear();
    ui().root.removeChildren();
    state.ResumeTiming();
  }
  const double perBatch = spawnMicros / double(state.iterations());
  state.counters["us_per_spawn"] = perBatch / spawns;
  if (const double floor = g_floorMicros[state.range(0)]; floor > 0)
    state.counters["us_per_spawn_above_floor"] = (perBatch - floor) / spawns;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}
// The floor runs first: the spawn case reports its cost above it.
BENCHMARK(BM_ReaderFloor)->Apply(sizes);
BENCHMARK(BM_SpawnMessages)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  return benchratio::Main(argc, argv, [](const benchratio::Reporter& r) {
    for (int n : kSizes)
      benchratio::PrintRatio(r, "BM_SpawnMessages/" + std::to_string(n), "BM_ReaderFloor/" + std::to_string(n));
    benchratio::PrintGrowth(r, "BM_SpawnMessages", kSizes, 1, "spawn");
  });
}
