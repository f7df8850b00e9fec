// Path requests on open, maze and corridor fields at search sizes 100 and 300, and an
// unreachable goal (the search stops at a limit), each beside a plain 8-neighbour A*
// over the same walkable cells written here (the reference of the same run). Then the
// clearance rebuild of a loaded location without clearance pages (1,000 pages at
// R = 14) beside a brute-force distance search per cell. Figures: requests per second
// (items_per_second) and rebuild time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "world/navigation/path_finder.h"
#include "world/navigation/tests/pfd_writer.h"

namespace {

constexpr int kSide = 128;  // cells: 4 x 4 pages
constexpr int kRadius = 1;

enum Shape { kOpen, kMaze, kCorridor, kClosed };

std::uint8_t CellOf(Shape shape, int x, int y) {
  if (x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1) return 0;
  switch (shape) {
    case kOpen:
      return 2;
    case kMaze:  // walls every 16 cells; a gap of 11 cells in every other segment
      if (x % 16 == 8) return (y / 16 + x / 16) % 2 == 0 && y % 16 >= 3 && y % 16 <= 13 ? 2 : 0;
      if (y % 16 == 8) return (x / 16 + y / 16) % 3 == 1 && x % 16 >= 3 && x % 16 <= 13 ? 2 : 0;
      return 2;
    case kCorridor:  // a serpentine corridor 6 cells wide
      if (y % 12 >= 6) return (y / 12) % 2 ? (x < 8 ? 2 : 0) : (x >= kSide - 8 ? 2 : 0);
      return 2;
    case kClosed: {
      const int d = std::max(std::abs(x - 100), std::abs(y - 100));
      return d == 10 || d == 11 ? 0 : 2;
    }
  }
  return 2;
}

struct Field {
  PassField field;
  std::vector<std::uint8_t> walkable;  // clearance above the radius, layer 0
  explicit Field(Shape shape) {
    navtest::PfdWriter w;
    for (int py = 0; py < kSide / 32; ++py)
      for (int px = 0; px < kSide / 32; ++px) {
        navtest::BytePage& p = w.addFlags(px, py, 0);
        for (int j = 0; j < 32; ++j)
          for (int i = 0; i < 32; ++i) p.cells[j * 32 + i] = CellOf(shape, px * 32 + i, py * 32 + j);
      }
    w.loadInto(field);
    walkable.resize(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) walkable[y * kSide + x] = (field.cellByte(x, y, 0) & 15) > kRadius;
  }
};

Field& FieldOf(Shape shape) {
  static Field* fields[4] = {};
  if (!fields[shape]) fields[shape] = new Field(shape);
  return *fields[shape];
}

struct Request {
  float sx, sy, gx, gy;
};
Request RequestOf(Shape shape) {
  switch (shape) {
    case kCorridor:
      return {3.1f, 2.1f, 62.1f, 13.1f};
    case kClosed:
      return {3.1f, 3.1f, 50.25f, 50.25f};
    default:
      return {3.1f, 3.1f, 58.1f, 58.1f};
  }
}

// 8-neighbour A* with unit and diagonal costs and the octile heuristic; diagonals need
// both side cells walkable. Returns the number of cells on the path (0 when none).
int PlainAStar(const Field& f, int sx, int sy, int gx, int gy) {
  struct Item {
    float f;
    int cell;
    bool operator<(const Item& o) const { return f > o.f; }
  };
  static std::vector<float> g;
  static std::vector<int> parent;
  g.assign(kSide * kSide, 1e30f);
  parent.assign(kSide * kSide, -1);
  auto h = [&](int x, int y) {
    const float dx = float(std::abs(x - gx)), dy = float(std::abs(y - gy));
    return std::max(dx, dy) + 0.41421356f * std::min(dx, dy);
  };
  std::priority_queue<Item> open;
  const int start = sy * kSide + sx, goal = gy * kSide + gx;
  g[start] = 0;
  open.push({h(sx, sy), start});
  while (!open.empty()) {
    const Item it = open.top();
    open.pop();
    if (it.cell == goal) break;
    const int x = it.cell % kSide, y = it.cell / kSide;
    if (it.f - h(x, y) > g[it.cell] + 1e-3f) continue;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy) continue;
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide || !f.walkable[ny * kSide + nx]) continue;
        if (dx && dy && (!f.walkable[y * kSide + nx] || !f.walkable[ny * kSide + x])) continue;
        const float ng = g[it.cell] + (dx && dy ? 1.41421356f : 1.0f);
        const int n = ny * kSide + nx;
        if (ng >= g[n]) continue;
        g[n] = ng;
        parent[n] = it.cell;
        open.push({ng + h(nx, ny), n});
      }
  }
  int length = 0;
  for (int c = goal; parent[c] >= 0; c = parent[c]) ++length;
  return length;
}

void BM_FindPath(benchmark::State& state) {
  const Shape shape = Shape(state.range(0));
  Field& f = FieldOf(shape);
  const Request r = RequestOf(shape);
  const int previous = ThePathFinder().setSearchSize(int(state.range(1)));
  Array<PathPoint> out;
  int reached = 0;
  for (auto _ : state) {
    reached += FindPath(f.field, r.sx, r.sy, 0, PathPoint{r.gx, r.gy, 0}, kRadius, out) ? 1 : 0;
    benchmark::DoNotOptimize(out.data());
  }
  ThePathFinder().setSearchSize(previous);
  state.counters["reached"] = double(reached) / double(state.iterations());
  state.counters["points"] = out.count();
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainAStar(benchmark::State& state) {
  const Shape shape = Shape(state.range(0));
  Field& f = FieldOf(shape);
  const Request r = RequestOf(shape);
  int length = 0;
  for (auto _ : state) {
    length = PlainAStar(f, int(2 * r.sx), int(2 * r.sy), int(2 * r.gx), int(2 * r.gy));
    benchmark::DoNotOptimize(length);
  }
  state.counters["cells"] = length;
  state.SetItemsProcessed(state.iterations());
}

void FieldArgs(benchmark::internal::Benchmark* b) {
  for (int shape : {kOpen, kMaze, kCorridor, kClosed})
    for (int size : {100, 300}) b->Args({shape, size});
  b->ArgNames({"field", "size"});
}

BENCHMARK(BM_FindPath)->Apply(FieldArgs);
BENCHMARK(BM_PlainAStar)->DenseRange(kOpen, kClosed)->ArgName("field");

// 1,000 flag pages (40 x 25) of scattered blocks without clearance pages: the load
// computes the clearance of every page on both layers at R = 14.
std::vector<std::uint8_t> RebuildBlob() {
  navtest::PfdWriter w;
  std::mt19937 rng(1);
  for (int py = -12; py < 13; ++py)
    for (int px = -20; px < 20; ++px) {
      navtest::BytePage& p = w.addFlags(px, py, 0x22);
      for (int k = 0; k < 24; ++k) p.cells[rng() % 1024] = std::uint8_t(rng() % 2);
    }
  return w.build();
}

void BM_LoadWithClearanceRebuild(benchmark::State& state) {
  static const std::vector<std::uint8_t> blob = RebuildBlob();
  PassField field;
  for (auto _ : state) field.load(blob.data(), blob.size());
  state.counters["pages"] = 1000;
  state.SetLabel("1,000 pages, both layers, R = 14");
}
BENCHMARK(BM_LoadWithClearanceRebuild)->Unit(benchmark::kMillisecond);

// The brute force of the tests (every cell within R through the public queries), on 10
// pages of the same field; multiply by 100 to compare with the 1,000-page load.
void BM_BruteForceClearance(benchmark::State& state) {
  static const std::vector<std::uint8_t> blob = RebuildBlob();
  static PassField field;
  field.load(blob.data(), blob.size());
  const int R = 14;
  for (auto _ : state) {
    int sum = 0;
    for (int page = 0; page < 10; ++page)
      for (int layer = 0; layer < 2; ++layer)
        for (int cy = 0; cy < 32; ++cy)
          for (int cx = page * 32; cx < page * 32 + 32; ++cx) {
            int best = (R + 1) * (R + 1);
            for (int qy = cy - R; qy <= cy + R; ++qy)
              for (int qx = cx - R; qx <= cx + R; ++qx)
                if (field.passValueAt(qx, qy, layer) <= 1)
                  best = std::min(best, (qx - cx) * (qx - cx) + (qy - cy) * (qy - cy));
            sum += int(std::nearbyint(std::sqrt(double(best))));
          }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["pages"] = 10;
}
BENCHMARK(BM_BruteForceClearance)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
