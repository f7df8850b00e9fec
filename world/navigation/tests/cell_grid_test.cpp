/*
 * Loads page lists into a CellGrid and checks the camera zone weights computed from it.
 * PageListWriter builds each blob in memory, a load turns it into pages of 32 x 32 cells, and
 * lookups by cell or by point read them, giving 0 where no page exists. The weights are checked in
 * two steps: first the formula for disc areas, then the split of a whole disc of radius 10 over
 * the zones of a grid.
 */
#include "world/navigation/cell_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "world/navigation/tests/pfd_writer.h"

using navtest::Bytes;
using navtest::PageListWriter;

namespace {

TEST(CellGridPages, SurfaceCodesByHalfAndNearestSample) {
  PageListWriter w{4096, {}};
  Bytes& page = w.add(0, 0);
  auto setCell = [&](Bytes& p, int i, int j, std::uint16_t a, std::uint16_t b) {
    // A cell takes four bytes, two 16-bit codes with the low byte first, in rows of 32: cell (2,2)
    // starts at byte (2 * 32 + 2) * 4 = 264.
    const int at = (j * 32 + i) * 4;
    p[at] = std::uint8_t(a), p[at + 1] = std::uint8_t(a >> 8);
    p[at + 2] = std::uint8_t(b), p[at + 3] = std::uint8_t(b >> 8);
  };
  setCell(page, 2, 2, 7, 0x1234);
  setCell(page, 4, 2, 8, 9);
  Bytes& negative = w.add(-1, -1);
  // The point (-0.5, -0.5) doubles to cell (-1,-1), which is the last cell of page (-1,-1), not a
  // cell of page (0,0).
  setCell(negative, 31, 31, 11, 12);
  w.add(64, 0);  // outside the table: skipped
  const Bytes blob = w.build();
  CellGrid grid(4);
  grid.loadWordPages(blob.data(), blob.size());
  EXPECT_EQ(grid.pageCount(), 2);
  struct Case {
    bool second;
    float x, y;
    std::uint16_t expected;
  } cases[] = {
      {false, 1.0f, 1.0f, 7},    {true, 1.0f, 1.0f, 0x1234}, {false, 1.25f, 1.0f, 7},  // round(2.5) = 2
      {false, 1.75f, 1.0f, 8},                                                         // round(3.5) = 4
      {false, 1.2f, 0.8f, 7},    {false, -0.5f, -0.5f, 11},  {true, -0.6f, -0.4f, 12},
      {false, 30.0f, 1.0f, 0},   {false, 1500.0f, 0.0f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(grid.cellAtPoint(c.second, c.x, c.y), c.expected) << c.x << "," << c.y;
  EXPECT_EQ(grid.cellAt(2, 2, true), 0x1234);

  // A count beyond the blob loads nothing, and every load frees the pages first.
  const Bytes tooMany = w.build(4);
  grid.loadWordPages(tooMany.data(), tooMany.size());
  EXPECT_EQ(grid.pageCount(), 0);
  // Puts the pages back, so that the cut header below has something to free.
  grid.loadWordPages(blob.data(), blob.size());
  grid.loadWordPages(blob.data(), 15);  // header cut short
  EXPECT_EQ(grid.pageCount(), 0);
}

TEST(CellGridPages, BytePagesForCameraZones) {
  PageListWriter w{1024, {}};
  w.add(0, 0)[3 * 32 + 5] = 2;
  const Bytes blob = w.build();
  CellGrid zones(1);
  zones.loadBytePages(blob.data(), blob.size());
  EXPECT_EQ(zones.cellAt(5, 3, false), 2);
  EXPECT_EQ(zones.cellAt(6, 3, false), 0);
  // One byte short, the only page no longer fits; the 2 read above must turn to 0 and not survive
  // from the earlier load.
  Bytes cut = blob;
  cut.pop_back();
  zones.loadBytePages(cut.data(), cut.size());
  EXPECT_EQ(zones.cellAt(5, 3, false), 0);
}

TEST(CameraZoneRecord, ValuesDefaultToOne) {
  servlib::initialize();
  {
    // The inner block ends the folder's life before the storage library shuts down.
    servlib::storage_folder_c folder("zone");
    folder.add_float("2", 0.25f);
    const CameraZone z = CameraZone::read(folder);
    EXPECT_EQ(z.value1, 1.0f);
    EXPECT_EQ(z.value2, 0.25f);
  }
  servlib::shutdown();
}

TEST(CameraZoneWeights, QuadrantAreaMatchesNumericIntegration) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> at(-11.0, 11.0);
  const double R = 10.0;
  for (int k = 0; k < 60; ++k) {
    const double x0 = at(rng), y0 = at(rng), x1 = x0 + 0.5, y1 = y0 + 0.5;
    // Each call gives a signed area for one corner; the four combined leave the square's share of
    // the disc, and fabs drops the sign that comes from the corner order.
    const double formula = std::fabs(DiscQuadrantArea(x1, y0, R) - DiscQuadrantArea(x0, y0, R) -
                                     DiscQuadrantArea(x1, y1, R) + DiscQuadrantArea(x0, y1, R));
    const int steps = 4000;
    const double h = 0.5 / steps;
    double numeric = 0;
    for (int j = 0; j < steps; ++j) {
      // Exact length of the disc's chord inside [x0, x1] at each row's midpoint.
      const double y = y0 + (j + 0.5) * h;
      if (std::fabs(y) >= R) continue;
      const double half = std::sqrt(R * R - y * y);
      numeric += std::max(0.0, std::min(x1, half) - std::max(x0, -half)) * h;
    }
    EXPECT_NEAR(formula, numeric, 2e-5) << x0 << "," << y0;
  }
  // A corner beyond the disc gives a full quarter, 100 pi / 4 = 25 pi, and the sign follows x.
  EXPECT_NEAR(DiscQuadrantArea(20, 20, R), M_PI * 25, 1e-9);
  EXPECT_NEAR(DiscQuadrantArea(-20, 20, R), -M_PI * 25, 1e-9);
}

TEST(CameraZoneWeights, ZonesShareTheDiscArea) {
  PageListWriter w{1024, {}};
  std::mt19937 rng(3);
  for (int py = -1; py <= 1; ++py)
    for (int px = -1; px <= 1; ++px)
      for (std::uint8_t& c : w.add(px, py)) c = std::uint8_t(rng() % 4);
  const Bytes blob = w.build();
  CellGrid zones(1);
  zones.loadBytePages(blob.data(), blob.size());
  float weights[256];
  for (auto [x, y] : {std::pair{0.3f, -1.7f}, {5.0f, 5.0f}, {-4.1f, 3.3f}}) {
    const float total = CameraZoneWeights(zones, x, y, weights);
    EXPECT_NEAR(total, 100.0 * M_PI, 1e-3);
    double sum = 0;
    for (float v : weights) sum += v;
    EXPECT_NEAR(sum, total, 1e-3);
    for (int z = 0; z < 4; ++z) EXPECT_GT(weights[z], 10.0f);
    for (int z = 4; z < 256; ++z) EXPECT_EQ(weights[z], 0.0f);
  }
  // Near absent pages the area goes to zone 0; beyond the table as well.
  for (auto [x, y] : {std::pair{45.0f, 0.0f}, {1020.0f, -1020.0f}}) {
    // For the first point 45 - 10 = 35, past the loaded pages, whose cells end near 32, so the
    // disc meets none of them.
    const float total = CameraZoneWeights(zones, x, y, weights);
    EXPECT_NEAR(total, 100.0 * M_PI, 1e-3);
    EXPECT_EQ(weights[0], total);
  }
}

}  // namespace
