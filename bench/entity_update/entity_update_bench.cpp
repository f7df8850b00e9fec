// One frame of 300 server-driven entities: each walks the legs the server sent (a new
// path message whenever its leg ends) over a flat location made in code, with its name
// label placed and decided every frame (BM_EntityFrame). Beside it, in the same run, the
// floor: the same entities' placement matrices rebuilt from their orientation, scale and
// position and nothing else (BM_PlacementFloor, run first). The frame case reports its
// cost per frame and above the floor; there is no target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "app/state/app_state.h"
#include "core/memory/pools.h"
#include "core/strings/static_object.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "platform/msgbox.h"
#include "world/location/location.h"
#include "world/navigation/tests/pfd_writer.h"

namespace {

constexpr int kEntities = 300;
constexpr float kDt = 0.016f;

// Builds a 24-byte message: a 2-byte length that counts the whole message, a 2-byte id, then five
// 4-byte fields at offsets 4, 8, 12, 16 and 20. memcpy writes them in the host's byte order, and a
// new field needs both a larger buffer and its own offset.
std::vector<std::uint8_t> pathMessage(float x, float y) {
  std::vector<std::uint8_t> m(4 + 20);
  const std::uint16_t length = static_cast<std::uint16_t>(m.size());
  const std::uint16_t id = SA_UPDATE_INTER_PC_POS;
  const std::uint32_t flags = 0x040 | 0x002;
  const float yaw = 0;
  const float speed = 2.0f;
  std::memcpy(m.data(), &length, 2);
  std::memcpy(m.data() + 2, &id, 2);
  std::memcpy(m.data() + 4, &x, 4);
  std::memcpy(m.data() + 8, &y, 4);
  std::memcpy(m.data() + 12, &flags, 4);
  std::memcpy(m.data() + 16, &yaw, 4);
  std::memcpy(m.data() + 20, &speed, 4);
  return m;
}

// Each benchmark call builds its own scene before starting its clock, so construction stays out of
// the measured time.
struct Scene {
  Scene() {
    // Google Benchmark may call a benchmark function several times to settle on an iteration
    // count, so process-wide setup sits behind a static and runs once, however many scenes are
    // built.
    static const bool pools = [] {
      servlib::initialize();
      plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
      return true;
    }();
    (void)pools;
    navtest::PfdWriter cells;
    for (int py = 0; py < 2; ++py)
      for (int px = 0; px < 2; ++px) {
        cells.addFlags(px, py, 0x22);
        cells.addHeights(0, px, py);
        cells.addClearance(0, px, py, 0x05);
      }
    cells.loadInto(here.passField);
    here.rebuildTree();
    for (int i = 0; i < kEntities; ++i) {
      auto e = std::make_unique<model_instance_dynamic_c>();
      e->model_instance_c::objectId = static_cast<std::uint32_t>(1000 + i);
      e->kindMask = 0x00C;
      e->set_location(&here);
      // Rows of 20, spaced 1.5 apart: entity 25 has column 5 and row 1, so it starts at (9.5,
      // 3.5).
      e->setPosition(2.0f + static_cast<float>(i % 20) * 1.5f, 2.0f + static_cast<float>(i / 20) * 1.5f, 0);
      e->name_ = u"Wolf";
      e->setLabel(e->name_);
      entities.push_back(std::move(e));
    }
  }
  ~Scene() {
    // Entities are detached while the location is still alive, then destroyed, and the shared text
    // list is emptied last so that no labels carry over into the next scene.
    for (auto& e : entities) e->set_location(nullptr);
    entities.clear();
    GetDynamicText().objects.clear();
  }
  // Sends the entity on to the next corner of its square.
  void sendOn(model_instance_dynamic_c& e, int i) {
    const float x0 = 2.0f + static_cast<float>(i % 20) * 1.5f;
    const float y0 = 2.0f + static_cast<float>(i / 20) * 1.5f;
    // The low two bits of the leg counter cycle through the corners. Entity 25 is sent to (9.5,
    // 3.5), (10.5, 3.5), (10.5, 4.5), (9.5, 4.5) and round again; its first target is its starting
    // point. Sides of 1.0 on a 1.5 grid keep neighbouring squares apart.
    const int corner = legs[static_cast<std::size_t>(i)]++ & 3;
    const std::vector<std::uint8_t> m = pathMessage(x0 + (corner == 1 || corner == 2 ? 1.0f : 0.0f),
                                                    y0 + (corner >= 2 ? 1.0f : 0.0f));
    PacketReader reader(m.data(), m.size());
    e.readPositionUpdate(reader);
  }

  location_c here;
  std::vector<std::unique_ptr<model_instance_dynamic_c>> entities;
  std::vector<int> legs = std::vector<int>(kEntities, 0);
};

// Stays 0 when a filter leaves the floor benchmark out; repeated calls overwrite it, so the last
// one counts.
double g_floorMicros = 0;

void BM_PlacementFloor(benchmark::State& state) {
  Scene s;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (auto& e : s.entities) {
      Mat4f m;
      m.setUniform(1);
      const Vect3f axes[3] = {e->orientation.rotate({1, 0, 0}), e->orientation.rotate({0, 1, 0}),
                              e->orientation.rotate({0, 0, 1})};
      const float scale = e->scale();
      // The scaled axes fill the first three rows and the position the fourth; the last column
      // keeps what setUniform left there.
      for (int r = 0; r < 3; ++r) {
        m.m[r][0] = axes[r].x * scale;
        m.m[r][1] = axes[r].y * scale;
        m.m[r][2] = axes[r].z * scale;
      }
      m.m[3][0] = e->position.x;
      m.m[3][1] = e->position.y;
      m.m[3][2] = e->position.z;
      e->set_placement_matrix(m);
    }
    benchmark::DoNotOptimize(s.entities.data());
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  g_floorMicros = elapsed.count() / double(state.iterations());
}
BENCHMARK(BM_PlacementFloor)->Unit(benchmark::kMicrosecond);

void BM_EntityFrame(benchmark::State& state) {
  Scene s;
  ResetGameClock();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The shared clock advances once per frame, before any entity ticks, by the same step that
    // tick receives.
    UpdateGameClock(kDt);
    for (int i = 0; i < kEntities; ++i) {
      model_instance_dynamic_c& e = *s.entities[static_cast<std::size_t>(i)];
      // A finished leg is replaced before the tick, so the cost of reading path messages is part
      // of the frame time.
      if (e.moveTimeLeft == 0) s.sendOn(e, i);
      e.tick(kDt);
    }
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  const double micros = elapsed.count() / double(state.iterations());
  state.counters["us_per_frame"] = micros;
  // Without a measured floor the counter is omitted, since the difference would just repeat the
  // full frame cost.
  if (g_floorMicros > 0) state.counters["us_above_floor"] = micros - g_floorMicros;
}
BENCHMARK(BM_EntityFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
