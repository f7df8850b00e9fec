// The player's walking orders: 1,000 requests between fixed random points of a synthetic
// location of 64 x 64 pages (1,024 units a side) with scattered blocked cells, each
// planned and applied by the player's entity (BM_MoveTo), beside the path search alone on
// the same requests in the same run (BM_FindPathAlone, run first). Figures: requests per
// second (items_per_second) of both, and the overhead of the walking order over the search
// alone; there is no target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "core/memory/pools.h"
#include "entities/player/model_instance_player.h"
#include "platform/msgbox.h"
#include "world/location/location.h"
#include "world/navigation/path_finder.h"
#include "world/navigation/tests/pfd_writer.h"

namespace {

constexpr int kPages = 64;
constexpr int kRequests = 1000;
constexpr float kSide = kPages * 16.0f;

struct Request {
  float sx, sy, gx, gy;
};

struct Scene {
  Scene() {
    static const bool pools = [] {
      servlib::initialize();
      plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
      return true;
    }();
    (void)pools;
    std::mt19937 rng(7);
    navtest::PfdWriter cells;
    for (int py = 0; py < kPages; ++py)
      for (int px = 0; px < kPages; ++px) {
        navtest::BytePage& page = cells.addFlags(px, py, 0x22);
        // A few short walls a page.
        for (int wall = 0; wall < 3; ++wall) {
          const int x = static_cast<int>(rng() % 28), y = static_cast<int>(rng() % 32);
          for (int k = 0; k < 5; ++k) page.cells[y * 32 + x + k] = 0;
        }
        cells.addHeights(0, px, py);
      }
    cells.loadInto(here.passField);
    std::uniform_real_distribution<float> at(8.0f, kSide - 8.0f), near(-40.0f, 40.0f);
    for (int i = 0; i < kRequests; ++i) {
      const float sx = at(rng), sy = at(rng);
      requests.push_back({sx, sy, std::clamp(sx + near(rng), 1.0f, kSide - 1), std::clamp(sy + near(rng), 1.0f, kSide - 1)});
    }
    player = std::make_unique<model_instance_player_c>();
    player->set_location(&here);
    player->moveSpeed = 5;
  }
  ~Scene() { player->set_location(nullptr); }

  location_c here;
  std::vector<Request> requests;
  std::unique_ptr<model_instance_player_c> player;
};

Scene& TheScene() {
  static Scene* scene = new Scene;
  return *scene;
}

double g_searchMicros = 0;

void BM_FindPathAlone(benchmark::State& state) {
  Scene& s = TheScene();
  ThePathFinder().setSearchSize(300);
  Array<PathPoint> out;
  std::size_t i = 0;
  int found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const Request& r = s.requests[i++ % s.requests.size()];
    found += FindPath(s.here.passField, r.sx, r.sy, 0, PathPoint{r.gx, r.gy, 0}, 1, out) ? 1 : 0;
    benchmark::DoNotOptimize(out.data());
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  g_searchMicros = elapsed.count() / double(state.iterations());
  state.counters["found"] = double(found) / double(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindPathAlone)->Iterations(kRequests);

void BM_MoveTo(benchmark::State& state) {
  Scene& s = TheScene();
  model_instance_player_c& player = *s.player;
  std::size_t i = 0;
  int walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const Request& r = s.requests[i++ % s.requests.size()];
    player.stopMovement(false);
    player.position = {r.sx, r.sy, 0};
    walked += player.moveTo(r.gx, r.gy, 0, 0, true, 0) ? 1 : 0;
    benchmark::DoNotOptimize(player.waypoints.data());
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  const double micros = elapsed.count() / double(state.iterations());
  state.counters["walked"] = double(walked) / double(state.iterations());
  if (g_searchMicros > 0) state.counters["overhead_us"] = micros - g_searchMicros;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveTo)->Iterations(kRequests);

}  // namespace

BENCHMARK_MAIN();
