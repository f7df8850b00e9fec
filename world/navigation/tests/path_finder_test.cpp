/*
 * Runs FindPath, the PathFinder search and the line tests on small fields made by BuildField,
 * whose clearance is computed when the blob is loaded. The FindPath tests share the process-wide
 * finder, so its search size must be put back after a change, and its marks and generation carry
 * over from one test to the next. Paths come goal end first, so they are walked from the last
 * index down to 0, and each segment is checked with testLine.
 */
#include "world/navigation/path_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <random>
#include <vector>

#include "world/navigation/tests/pfd_writer.h"

using navtest::PfdWriter;

namespace {

// A 64 x 64 cell field (pages (0,0) .. (1,1)) from a function giving each cell's flag
// byte; the clearance is computed at load.
template <class CellByte>
void BuildField(PassField& field, CellByte byteAt) {
  // The byte covers both layers: a plain 2 leaves layer 1's half at 0, a hard block. Cells beyond
  // the four pages are absent and block layer 0, so a walk there cannot leave the 64 x 64 cells.
  PfdWriter w;
  for (int py = 0; py < 2; ++py) {
    for (int px = 0; px < 2; ++px) {
      navtest::BytePage& p = w.addFlags(px, py, 0);
      for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i) p.cells[j * 32 + i] = byteAt(px * 32 + i, py * 32 + j);
    }
  }
  w.loadInto(field);
}

// A cell is half a unit wide, so cell 20 spans 10.0 to 10.5 and its centre is 10.25.
float Centre(int cell) { return (float(cell) + 0.5f) * 0.5f; }

// Layer 0 free but for rectangles of hard and walk-only blocks; layer 1 blocked.
void RandomField(PassField& field, std::mt19937& rng) {
  std::vector<std::uint8_t> cells(64 * 64, 2);
  const int rects = 4 + int(rng() % 10);
  for (int r = 0; r < rects; ++r) {
    const int x0 = int(rng() % 60), y0 = int(rng() % 60);
    const int w = 1 + int(rng() % 14), h = 1 + int(rng() % 14);
    const std::uint8_t v = std::uint8_t(rng() % 2);
    for (int y = y0; y < std::min(64, y0 + h); ++y)
      for (int x = x0; x < std::min(64, x0 + w); ++x) cells[y * 64 + x] = v;
  }
  BuildField(field, [&](int x, int y) { return cells[y * 64 + x]; });
}

TEST(FindPath, PathsOverRandomFieldsAreWalkableGoalEndFirst) {
  std::mt19937 rng(5454);
  PassField field;
  int reached = 0, tried = 0;
  for (int round = 0; round < 60; ++round) {
    RandomField(field, rng);
    for (int k = 0; k < 4; ++k) {
      const int radius = int(rng() % 2);
      auto pickCell = [&](int minClear) {
        for (;;) {
          const int x = int(rng() % 64), y = int(rng() % 64);
          // Masks off the transition bit, leaving the clearance. The loop ends only when a draw
          // finds a cell that is wide enough.
          if ((field.cellByte(x, y, 0) & 15) >= minClear) return std::pair{x, y};
        }
      };
      // A goal needs radius + 1, the least walkable clearance. The start needs one more because it
      // sits off centre and touches the cells beside it: x = 5.1 in cell 10 gives p = 9.7 in
      // blockClear, so cells 9 and 10 are read.
      const auto [scx, scy] = pickCell(radius + 2);
      const auto [gcx, gcy] = pickCell(radius + 1);
      // Starts away from the cell's centre lines (no snapping), goals anywhere in the cell.
      std::uniform_real_distribution<float> off(0.05f, 0.15f), any(0.01f, 0.49f);
      const float sx = scx * 0.5f + off(rng), sy = scy * 0.5f + off(rng);
      const PathPoint goal{gcx * 0.5f + any(rng), gcy * 0.5f + any(rng), 0};
      Array<PathPoint> out;
      const bool ok = FindPath(field, sx, sy, 0, goal, radius, out);
      if (scx == gcx && scy == gcy) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.count(), 0);
        continue;
      }
      ++tried;
      // Even a search that fails to reach the goal must leave a partial path here.
      ASSERT_GT(out.count(), 0) << "round " << round;
      PathPoint previous{sx, sy, 0};
      for (int i = out.count() - 1; i >= 0; --i) {
        EXPECT_FALSE(out[i].x == sx && out[i].y == sy) << "the start point stays out";
        // 0 means walkable and still on the goal's layer; since each segment starts where the last
        // one ended, the whole path is covered.
        EXPECT_EQ(PathFinder::testLine(previous, field, out[i], radius), 0)
            << "round " << round << " segment to point " << i << " (" << out[i].x << "," << out[i].y << ")";
        previous = out[i];
      }
      if (ok) {
        ++reached;
        EXPECT_EQ(CellOfCoord(out[0].x), gcx);
        EXPECT_EQ(CellOfCoord(out[0].y), gcy);
      }
    }
  }
  // Guards against a test that passes on partial paths alone.
  EXPECT_GT(reached, tried / 2);
}

TEST(FindPath, SameCellGivesNothing) {
  PassField field;
  BuildField(field, [](int, int) { return std::uint8_t(2); });
  Array<PathPoint> out;
  // A leftover point, to show that out is emptied even when no path is found; both ends below lie
  // in cell (20,20).
  out.push(PathPoint{1, 1, 0});
  EXPECT_FALSE(FindPath(field, 10.1f, 10.1f, 0, PathPoint{10.4f, 10.3f, 0}, 1, out));
  EXPECT_EQ(out.count(), 0);
}

TEST(FindPath, StartInsideABlockedAreaWalksOut) {
  PassField field;
  // A hard block of 5 x 5 cells with the start in its middle: the start cell itself need not be
  // walkable for the radius.
  BuildField(field, [](int x, int y) {
    return std::uint8_t(std::abs(x - 20) <= 2 && std::abs(y - 20) <= 2 ? 0 : 2);
  });
  Array<PathPoint> out;
  const PathPoint goal{Centre(44), Centre(20), 0};
  EXPECT_TRUE(FindPath(field, Centre(20), Centre(20), 0, goal, 1, out));
  ASSERT_GT(out.count(), 0);
  EXPECT_EQ(out[0].x, goal.x);
  EXPECT_EQ(out[0].y, goal.y);
}

TEST(FindPath, UnreachableGoalLeadsTowardTheClosestCell) {
  // A closed ring (Chebyshev distance 6 and 7) around cell (40, 40).
  PassField field;
  BuildField(field, [](int x, int y) {
    const int d = std::max(std::abs(x - 40), std::abs(y - 40));
    return std::uint8_t(d == 6 || d == 7 ? 0 : 2);
  });
  const PathPoint goal{Centre(40), Centre(40), 0};
  // The smaller size lowers the limits to 1500 nodes and 1000 expansions, and the path must still
  // lead toward the goal.
  for (int size : {300, 100}) {
    const int previous = ThePathFinder().setSearchSize(size);
    Array<PathPoint> out;
    EXPECT_FALSE(FindPath(field, Centre(10), Centre(12), 0, goal, 1, out));
    // Restored before the asserts, since a failing ASSERT leaves the test and would pass the
    // smaller size on to later ones.
    ThePathFinder().setSearchSize(previous);
    ASSERT_GT(out.count(), 0) << size;
    const float dx = out[0].x - goal.x, dy = out[0].y - goal.y;
    // Outside the ring, as close as the ring and the radius let it come.
    EXPECT_GT(std::max(std::fabs(dx), std::fabs(dy)), 3.5f) << size;
    EXPECT_LT(std::sqrt(dx * dx + dy * dy), 7.0f) << size;
  }
}

TEST(FindPath, NarrowGoalEndsAtTheGoalCellCentre) {
  // One blocked cell at (30, 30): cell (31, 30) has clearance 1, (32, 30) clearance 2.
  PassField field;
  BuildField(field, [](int x, int y) { return std::uint8_t(x == 30 && y == 30 ? 0 : 2); });
  Array<PathPoint> out;
  // x = 16.05 lies in cell 32, but p = 31.6 also touches cell 31, whose clearance 1 is not greater
  // than the radius 1. The path then ends at the centre of cell 32 and still counts as reaching
  // the goal. At 16.4 below, p = 32.3 touches cells 32 and 33 only, and the exact point is kept.
  const PathPoint tight{16.05f, Centre(30), 0};
  EXPECT_TRUE(FindPath(field, Centre(44), Centre(50), 0, tight, 1, out));
  ASSERT_GT(out.count(), 0);
  EXPECT_EQ(out[0].x, Centre(32));
  EXPECT_EQ(out[0].y, Centre(30));
  const PathPoint roomy{16.4f, Centre(30), 0};
  EXPECT_TRUE(FindPath(field, Centre(44), Centre(50), 0, roomy, 1, out));
  EXPECT_EQ(out[0].x, roomy.x);
}

TEST(PathFinderMarks, ManySearchesNeverSeeAStaleMark) {
  PassField field;
  // The wall at column 30 leaves a gap from row 50 up, so the path has to bend and the search
  // visits many cells.
  BuildField(field, [](int x, int y) { return std::uint8_t(x == 30 && y < 50 ? 0 : 2); });
  const PathPoint goal{Centre(50), Centre(20), 0};
  Array<PathPoint> first, again;
  const bool ok = FindPath(field, Centre(6) + 0.1f, Centre(9) + 0.1f, 0, goal, 0, first);
  ASSERT_GT(first.count(), 0);
  // Between two runs of the same search, other searches far from its cells: a mark
  // left from 256 searches back must not close a cell.
  for (int between : {1, 254, 255, 256, 300, 511, 512}) {
    for (int i = 0; i < between; ++i) {
      Array<PathPoint> elsewhere;
      FindPath(field, Centre(62), Centre(62), 0, PathPoint{Centre(63), Centre(62), 0}, 0, elsewhere);
    }
    ASSERT_EQ(FindPath(field, Centre(6) + 0.1f, Centre(9) + 0.1f, 0, goal, 0, again), ok) << between;
    ASSERT_EQ(again.count(), first.count()) << between;
    for (int k = 0; k < first.count(); ++k) {
      ASSERT_EQ(again[k].x, first[k].x) << between;
      ASSERT_EQ(again[k].y, first[k].y) << between;
    }
  }
  // Marks are kept per cell modulo 1024: cells 1024 apart share one.
  const PathFinder& finder = ThePathFinder();
  // Masking with 1023 also folds negative cells: -700 becomes 324, and 2060 becomes 12.
  EXPECT_EQ(PathFinder::MarkIndex(-700, 12, 1), PathFinder::MarkIndex(324, 12 + 2048, 1));
  EXPECT_NE(PathFinder::MarkIndex(5, 12, 1), PathFinder::MarkIndex(5, 12, 0));
  const int gx = CellOfCoord(goal.x), gy = CellOfCoord(goal.y);
  EXPECT_EQ(finder.mark(gx + 1024, gy - 1024, 0), finder.mark(gx, gy, 0));
}

TEST(PathFinderMarks, GenerationAndSliceRule) {
  // A finder of its own, so that generation and slice start at 0 whatever other tests have run.
  PathFinder finder;
  PassField field;
  BuildField(field, [](int, int) { return std::uint8_t(2); });
  const PathCell start{10, 10, 0, 5}, goal{12, 10, 0, 0};
  // One slice per search: after 255 searches every mark was rewritten with a generation
  // older than the current one.
  for (int i = 0; i < 255; ++i) finder.search(start, goal, field, 1);
  EXPECT_EQ(finder.slice(), 0);
  EXPECT_EQ(finder.generation(), 255);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(finder.search(start, goal, field, 1));
  // The generation wraps at 256: 255 + 3 = 258, which leaves 2.
  EXPECT_EQ(finder.generation(), 2);
  EXPECT_EQ(finder.setSearchSize(100), 300);
  EXPECT_EQ(finder.setSearchSize(300), 100);
}

// Columns of cells (64 rows): 12 walk-only on layer 0, 14 hard on layer 0, 20 a
// transition from layer 0 to layer 1; layer 1 is free on the four pages.
void LayeredField(PassField& field) {
  BuildField(field, [](int x, int) {
    if (x == 12) return std::uint8_t(0x21);
    if (x == 14) return std::uint8_t(0x20);
    if (x == 20) return std::uint8_t(0x23);
    return std::uint8_t(0x22);
  });
}

TEST(PathFinderLines, StraightWalks) {
  PassField field;
  LayeredField(field);
  const float row = Centre(33);
  // result is the final layer minus b's layer, so -1 has two sources: a block, or ending on layer
  // 0 when b is on layer 1. The out point tells them apart, as it reaches b's position when the
  // way was free. Into the wall the walk stops near x = 7.75, where p = 15; any lower and the
  // block at column 14 would be touched.
  struct Case {
    const char* what;
    PathPoint a, b;
    int radius;
    int result;
    PathPoint out;
    float tolerance;
  } cases[] = {
      {"length 0", {8.25f, row, 0}, {8.25f, row, 0}, 0, 0, {8.25f, row, 0}, 0},
      {"length 0 toward layer 1", {8.25f, row, 0}, {8.25f, row, 1}, 0, -1, {8.25f, row, 0}, 0},
      {"no transition on the way to layer 1", {8.25f, row, 0}, {9.25f, row, 1}, 0, -1, {9.25f, row, 0}, 0},
      {"across a transition", {8.25f, row, 0}, {15.25f, row, 1}, 0, 0, {15.25f, row, 1}, 0},
      {"across a transition, b on layer 0", {8.25f, row, 0}, {15.25f, row, 0}, 0, 1, {15.25f, row, 1}, 0},
      {"into a wall", {8.25f, row, 0}, {5.25f, row, 0}, 0, -1, {7.78f, row, 0}, 0.04f},
      {"the wall is not on layer 1", {8.25f, row, 1}, {5.25f, row, 1}, 0, 0, {5.25f, row, 1}, 0},
      {"too wide for the room", {8.25f, row, 0}, {9.25f, row, 0}, 14, -1, {8.25f, row, 0}, 0},
      {"too many samples", {8.25f, row, 1}, {6008.25f, row, 1}, 0, -1, {8.25f, row, 1}, 0},
  };
  for (const Case& c : cases) {
    // Filled with values no case expects, so a call that does not write out fails the checks.
    PathPoint out{-1, -1, -1};
    EXPECT_EQ(PathFinder::testLine(c.a, field, c.b, c.radius, &out), c.result) << c.what;
    EXPECT_NEAR(out.x, c.out.x, c.tolerance + 1e-6f) << c.what;
    EXPECT_EQ(out.y, c.out.y) << c.what;
    EXPECT_EQ(out.layer, c.out.layer) << c.what;
  }
}

TEST(PathFinderLines, SightLines) {
  PassField field;
  LayeredField(field);
  const float row = Centre(33);
  field.setCellFlags(true, kBlockSight, 8, 40, 0, 7);
  // Walk-only column 12 lets sight through, while hard column 14 and the sight-only cell (8,40)
  // stop it; the row beside that cell stays open.
  struct Case {
    const char* what;
    PathPoint a, b;
    int result;
  } cases[] = {
      {"length 0", {8.25f, row, 0}, {8.25f, row, 0}, 0},
      {"over walk-only cells", {5.25f, row, 0}, {6.75f, row, 0}, 0},
      {"into a hard block", {8.25f, row, 0}, {5.25f, row, 0}, -1},
      {"into a sight-only block", {Centre(4), Centre(40), 0}, {Centre(10), Centre(40), 0}, -1},
      {"beside the sight-only block", {Centre(4), Centre(41), 0}, {Centre(10), Centre(41), 0}, 0},
      {"across a transition", {8.25f, row, 0}, {12.25f, row, 1}, 0},
      {"across a transition, b on layer 0", {8.25f, row, 0}, {12.25f, row, 0}, 1},
      {"too many samples", {8.25f, row, 0}, {6008.25f, row, 0}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PathFinder::testSightLine(c.a, field, c.b), c.result) << c.what;
  EXPECT_EQ(field.passValueAt(8, 40, 0), 2);  // walking is not blocked
  field.setCellFlags(false, kBlockSight, 8, 40, 0, 7);
  // Once the block is removed, the line that failed above is open again, with no flush in between.
  EXPECT_EQ(PathFinder::testSightLine({Centre(4), Centre(40), 0}, field, {Centre(10), Centre(40), 0}), 0);
}

TEST(PathFinderLines, BlockClearAroundAPoint) {
  PassField field;
  BuildField(field, [](int x, int y) { return std::uint8_t(x == 30 && y == 30 ? 0 : 2); });
  EXPECT_FALSE(PathFinder::blockClear(field, {16.05f, Centre(30), 0}, 1));
  // For radius 0 the clearance 1 of cell 31 is enough.
  EXPECT_TRUE(PathFinder::blockClear(field, {16.05f, Centre(30), 0}, 0));
  EXPECT_TRUE(PathFinder::blockClear(field, {16.4f, Centre(30), 0}, 1));
  EXPECT_FALSE(PathFinder::blockClear(field, {16.4f, Centre(30), 1}, 1));  // layer 1 blocked here
}

}  // namespace
