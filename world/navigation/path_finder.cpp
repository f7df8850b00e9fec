/*
 * Finds walking routes over a PassField and tests straight lines for walking and for sight.
 * FindPath runs a weighted best-first search on cells, gets them back from the goal end to the
 * start, then shortens that list with testLine. The search jumps several cells at a time where
 * clearance allows and gives up at set limits; the route then leads to the cell the heuristic
 * ranks closest to the goal. One shared finder holds the heap, nodes and visited marks, so
 * searches must not overlap and each overwrites the last result.
 */
#include "world/navigation/path_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/math/float_math.h"
#include "core/strings/static_object.h"

namespace {

int CeilToInt(float v) { return FloatToIntTrunc(std::ceil(v)); }
int FloorToInt(float v) { return FloatToIntTrunc(std::floor(v)); }

// The number of samples of a straight test from a to b (20 per unit), or 0 when the
// segment needs more than 100,000 (or is not a number).
int LineSamples(const PathPoint& a, const PathPoint& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float n = std::ceil(20.0f * std::sqrt(dx * dx + dy * dy));
  if (!(n <= 100000.0f)) return 0;
  // A segment of zero length still gets one step, which keeps the divisions by n defined.
  return std::max(1, int(n));
}

// Removes out[from, to).
void EraseRange(Array<PathPoint>& out, int from, int to) {
  if (from >= to) return;
  const int tail = out.count() - to;
  std::memmove(out.data() + from, out.data() + to, sizeof(PathPoint) * std::size_t(tail));
  for (int i = 0; i < to - from; ++i) out.pop();
}

// Cell coordinates the search's 16-bit cells carry without doubt.
bool SearchableCell(int cx, int cy) { return cx >= -4096 && cx < 4096 && cy >= -4096 && cy < 4096; }

// Whether every cell of the block x0 .. x1, y0 .. y1 (at most 2 x 2) has clearance
// greater than the radius on the layer.
bool BlockWalkable(const PassField& field, int x0, int x1, int y0, int y1, int layer, int radius) {
  if (std::int64_t(x1) - x0 > 1 || std::int64_t(y1) - y0 > 1) return false;
  for (int cy = y0;; ++cy) {
    for (int cx = x0;; ++cx) {
      if ((field.cellByte(cx, cy, layer) & 15) <= radius) return false;
      if (cx == x1) break;
    }
    if (cy == y1) break;
  }
  return true;
}

}  // namespace

PathFinder::PathFinder() : m_marks(new std::uint8_t[kMarkCount]()) {
  m_open.grow(kDefaultSearchSize + 8);
  setSearchSize(kDefaultSearchSize);
}

PathFinder::~PathFinder() = default;

PathFinder& ThePathFinder() {
  static StaticObject<PathFinder> finder;
  return finder.get();
}

// A size of 1000 allows 1000 open entries, 15000 nodes and 10000 expansions. The limit is checked
// after an expansion, which removes one entry and adds at most four, so the 8 spare slots cover
// the overshoot.
int PathFinder::setSearchSize(int n) {
  const int previous = m_size;
  m_size = n;
  const std::int64_t wide = n;
  m_openLimit = n;
  m_nodeLimit = int(std::clamp<std::int64_t>(15 * wide, INT32_MIN, INT32_MAX));
  m_expandLimit = int(std::clamp<std::int64_t>(10 * wide, INT32_MIN, INT32_MAX));
  if (n > 0 && n < INT32_MAX - 8 && m_open.capacity() < n + 8) m_open.grow(n + 8);
  return previous;
}

void PathFinder::resetVisited() {
  m_nodes.clear();
  // Every byte is rewritten at least once per 255 searches with an older generation, so
  // a stale mark never equals the generation of a later search.
  const std::int64_t from = std::int64_t(m_slice) * kMarkCount / 255;
  const std::int64_t to = (std::int64_t(m_slice) + 1) * kMarkCount / 255;
  // The slice is filled before the generation advances; filled with the new one, its cells would
  // look already visited.
  std::memset(m_marks.get() + from, m_generation, std::size_t(to - from));
  m_slice = std::uint8_t(m_slice == 254 ? 0 : m_slice + 1);
  ++m_generation;
}

// Moves run along the axes at a cost of one per cell, at most about 1.41 times the straight
// distance in the open. The weight of 1.75 exceeds that: an offset of 3 and 4 gives 8.75 against
// 7. Routes are therefore not guaranteed to be the shortest.
float PathFinder::heuristic(int x, int y, int layer) const {
  const float dx = float(m_goal.x - x), dy = float(m_goal.y - y);
  return 5.0f * float(layer ^ m_goal.layer) + 1.75f * std::sqrt(dx * dx + dy * dy);
}

void PathFinder::pushNode(const OpenEntry& from, const PathCell& cell, float cost) {
  std::uint8_t& mark = m_marks[MarkIndex(cell.x, cell.y, cell.layer)];
  if (mark == m_generation) return;  // closed on its first push
  mark = m_generation;
  OpenEntry entry;
  entry.g = from.g + cost;
  const float h = heuristic(cell.x, cell.y, cell.layer);
  entry.f = entry.g + h;
  entry.cell = cell;
  entry.node = m_nodes.count();
  entry.parent = from.node;
  m_nodes.push(PathNode{cell, from.node});
  // Sift up: the new entry passes only parents whose f is strictly greater.
  m_open.push(entry);
  int i = m_open.count() - 1;
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (!(m_open[parent].f > entry.f)) break;
    m_open[i] = m_open[parent];
    i = parent;
  }
  m_open[i] = entry;
  if (h < m_bestH) {
    m_best = entry;
    m_bestH = h;
  }
}

bool PathFinder::popOpen(OpenEntry& out) {
  if (m_open.empty()) return false;
  out = m_open[0];
  const OpenEntry last = m_open[m_open.count() - 1];
  m_open.pop();
  const int count = m_open.count();
  if (count == 0) return true;
  int i = 0;
  for (;;) {
    int child = 2 * i + 1;
    if (child >= count) break;
    if (child + 1 < count && m_open[child + 1].f < m_open[child].f) ++child;
    if (!(m_open[child].f < last.f)) break;
    m_open[i] = m_open[child];
    i = child;
  }
  m_open[i] = last;
  return true;
}

// A transition cell needs room on both layers, since the walker enters on one and continues on the
// other. With radius 2 and clearance 5 the margin is 3. The margin recorded is that of the layer
// being left.
void PathFinder::tryStep(const OpenEntry& e, int x, int y) {
  const int layer = e.cell.layer;
  const std::uint8_t b = m_field->cellByte(x, y, layer);
  const int margin = (b & 15) - m_radius;
  const bool refused =
      margin <= 0 || ((b & 0x80) && (m_field->cellByte(x, y, layer ^ 1) & 15) <= m_radius);
  // A walker standing in a blocked or too narrow place may still walk out.
  if (refused && e.cell.margin > 0) return;
  const PathCell cell{std::int16_t(x), std::int16_t(y), std::int16_t((b & 0x80) ? layer ^ 1 : layer),
                      std::int16_t(margin)};
  pushNode(e, cell, 1.0f);
}

// Walks a jump cell by cell and pushes only its end; one narrow cell drops the whole jump. The
// target must differ from the current coordinate, as expand ensures, because otherwise no cell is
// read and the margin means nothing.
void PathFinder::run(const OpenEntry& e, bool alongX, int target, int cost) {
  int x = e.cell.x, y = e.cell.y, layer = e.cell.layer;
  int& moving = alongX ? x : y;
  const int step = target > moving ? 1 : -1;
  std::uint8_t entered = 0;
  while (moving != target) {
    moving += step;
    entered = m_field->cellByte(x, y, layer);
    if ((entered & 15) <= m_radius) return;
    if (entered & 0x80) {
      layer ^= 1;
      if ((m_field->cellByte(x, y, layer) & 15) <= m_radius) return;
    }
  }
  const PathCell cell{std::int16_t(x), std::int16_t(y), std::int16_t(layer),
                      std::int16_t((entered & 15) - m_radius)};
  pushNode(e, cell, float(cost));
}

void PathFinder::expand(const OpenEntry& e) {
  const int x = e.cell.x, y = e.cell.y;
  const int margin = e.cell.margin;
  if (margin <= 2) {
    tryStep(e, x - 1, y);
    tryStep(e, x + 1, y);
    tryStep(e, x, y - 1);
    tryStep(e, x, y + 1);
    return;
  }
  // Jumps to coordinates aligned to the largest power of two the margin and the
  // distance to the goal allow.
  const int d = std::max(std::abs(m_goal.x - x), std::abs(m_goal.y - y));
  // With margin 7 and the goal 10 cells off, k is 6 and m is 4. From x = 13 the runs go to 12 and
  // 16, at costs 1 and 3. Limiting m by the distance makes jumps shrink near the goal, so they can
  // land on it.
  int k = std::min(margin - 1, d);
  // d is 0 when only the layer differs from the goal; single steps then look for a transition.
  if (k == 0) k = 1;
  int m = 1;
  while (m * 2 <= k) m *= 2;
  const int mask = m - 1;
  const bool xAligned = (x & mask) == 0, yAligned = (y & mask) == 0;
  if (xAligned && yAligned) {
    run(e, true, x - m, m);
    run(e, true, x + m, m);
    run(e, false, y - m, m);
    run(e, false, y + m, m);
    return;
  }
  if (!xAligned) {
    const int xa = x & ~mask;
    run(e, true, xa, x - xa);
    run(e, true, xa + m, xa + m - x);
  }
  if (!yAligned) {
    const int ya = y & ~mask;
    run(e, false, ya, y - ya);
    run(e, false, ya + m, ya + m - y);
  }
}

// Returns true when there is a route at all, even one that stops short of the goal; FindPath looks
// at the first cell to tell. A start on the goal cell gives an empty result and false.
bool PathFinder::search(const PathCell& start, const PathCell& goal, const PassField& field, int radius) {
  m_result.clear();
  m_open.clear();
  resetVisited();
  m_goal = goal;
  m_field = &field;
  m_radius = radius;

  m_nodes.push(PathNode{start, -1});
  OpenEntry first;
  first.cell = start;
  first.node = 0;
  first.parent = -1;
  first.f = heuristic(start.x, start.y, start.layer);
  m_open.push(first);
  m_best = first;
  m_bestH = first.f;

  OpenEntry end = first;
  int expansions = 0;
  for (;;) {
    OpenEntry e;
    if (!popOpen(e)) {
      end = m_best;
      break;
    }
    if (e.cell.x == goal.x && e.cell.y == goal.y && e.cell.layer == goal.layer) {
      end = e;
      break;
    }
    expand(e);
    ++expansions;
    if (m_open.empty() || m_open.count() >= m_openLimit || m_nodes.count() >= m_nodeLimit ||
        expansions >= m_expandLimit) {
      end = m_best;
      break;
    }
  }
  for (int i = end.node; i >= 0 && m_nodes[i].parent != -1; i = m_nodes[i].parent) m_result.push(m_nodes[i].cell);
  m_field = nullptr;
  return !m_result.empty();
}

bool PathFinder::blockClear(const PassField& field, const PathPoint& point, int radius) {
  // Subtracting 0.5 puts whole numbers on cell centres: x = 3.25 gives 6 and tests one column,
  // while x = 3.5 gives 6.5 and tests columns 6 and 7.
  const float px = 2.0f * point.x - 0.5f, py = 2.0f * point.y - 0.5f;
  return BlockWalkable(field, FloorToInt(px), CeilToInt(px), FloorToInt(py), CeilToInt(py), point.layer, radius);
}

// Returns 0 when b is reached on its own layer. A blocked line and one ending a layer below b both
// give -1, so callers compare with 0. When blocked, out receives the last point recorded as clear.
int PathFinder::testLine(const PathPoint& a, const PassField& field, const PathPoint& b, int radius,
                         PathPoint* out) {
  const int n = LineSamples(a, b);
  if (n == 0) {
    if (out) *out = a;
    return -1;
  }
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float baseX = 2.0f * a.x - 0.5f, baseY = 2.0f * a.y - 0.5f;
  const float stepX = 2.0f * dx / float(n), stepY = 2.0f * dy / float(n);
  int layer = a.layer;
  int lastSafe = 0;
  int pFx = 0, pFy = 0, pUx = 0, pUy = 0, pRx = 0, pRy = 0;
  auto fail = [&](int heldLayer) {
    if (out) {
      const float t = float(lastSafe) / float(n);
      *out = PathPoint{a.x + dx * t, a.y + dy * t, heldLayer};
    }
    return -1;
  };
  for (int i = 0; i <= n; ++i) {
    const float px = baseX + float(i) * stepX, py = baseY + float(i) * stepY;
    const int Fx = FloorToInt(px), Fy = FloorToInt(py);
    const int Ux = CeilToInt(px), Uy = CeilToInt(py);
    const int Rx = FloatRound(px), Ry = FloatRound(py);
    if (i == 0 || Fx != pFx || Fy != pFy || Ux != pUx || Uy != pUy) {
      if (!BlockWalkable(field, Fx, Ux, Fy, Uy, layer, radius)) return fail(layer);
      if (field.cellByte(Rx, Ry, layer) & 0x80) {
        const int held = layer;
        layer ^= 1;
        if (!BlockWalkable(field, Fx, Ux, Fy, Uy, layer, radius)) return fail(held);
      }
      lastSafe = i;
    } else if (Rx != pRx || Ry != pRy) {
      // The nearest cell can change while the block around the sample does not, and a transition
      // there still has to switch the layer.
      if (field.cellState(Rx, Ry, layer, radius) == 1) {
        const int held = layer;
        layer ^= 1;
        if (field.cellState(Rx, Ry, layer, radius) == -1) return fail(held);
      }
    }
    pFx = Fx, pFy = Fy, pUx = Ux, pUy = Uy, pRx = Rx, pRy = Ry;
  }
  // The cell holding b, when the last sample rounded into its neighbour.
  const int bx = CellOfCoord(b.x), by = CellOfCoord(b.y);
  if (bx != pRx || by != pRy) {
    const std::uint8_t byte = field.cellByte(bx, by, layer);
    if (byte & 0x80) {
      if ((byte & 15) <= radius) return fail(layer);
      const int held = layer;
      layer ^= 1;
      if ((field.cellByte(bx, by, layer) & 15) <= radius) return fail(held);
    }
  }
  if (out) *out = PathPoint{b.x, b.y, layer};
  return layer - b.layer;
}

// Testing starts once the line leaves the cell of a, so a viewer standing in a blocking cell can
// still see out. Value 1 stops walkers only and is passed; a stamped sight block or value 0 ends
// the line.
int PathFinder::testSightLine(const PathPoint& a, const PassField& field, const PathPoint& b) {
  const int n = LineSamples(a, b);
  if (n == 0) return -1;
  const float dx = b.x - a.x, dy = b.y - a.y;
  int layer = a.layer;
  int pcx = CellOfCoord(a.x), pcy = CellOfCoord(a.y);
  for (int i = 1; i < n; ++i) {
    const float t = float(i) / float(n);
    const int cx = CellOfCoord(a.x + dx * t), cy = CellOfCoord(a.y + dy * t);
    if (cx == pcx && cy == pcy) continue;
    pcx = cx, pcy = cy;
    const auto word = field.passWordAt(cx, cy, layer);
    if (word && (*word & 0x7000)) return -1;
    const int value = field.passValueAt(cx, cy, layer);
    if (value == 0) return -1;
    if (value == 3) layer ^= 1;
  }
  return layer - b.layer;
}

bool FindPath(const PassField& field, float sx, float sy, int startLayer, const PathPoint& goal,
              int radius, Array<PathPoint>& out) {
  out.clear();
  const int scx = CellOfCoord(sx), scy = CellOfCoord(sy);
  const int gcx = CellOfCoord(goal.x), gcy = CellOfCoord(goal.y);
  if (!SearchableCell(scx, scy) || !SearchableCell(gcx, gcy)) return false;
  // A start within 1/8 cell of its cell's centre line is moved onto that line.
  auto snap = [](float v) {
    const float t = 2.0f * v;
    if (std::fabs(t - std::floor(t) - 0.5f) < 0.125f) return float(FloatRound(t - 0.5f)) * 0.5f + 0.25f;
    return v;
  };
  const float px = snap(sx), py = snap(sy);

  const PathCell start{std::int16_t(scx), std::int16_t(scy), std::int16_t(startLayer),
                       std::int16_t((field.cellByte(scx, scy, startLayer) & 15) - radius)};
  const PathCell goalCell{std::int16_t(gcx), std::int16_t(gcy), std::int16_t(goal.layer), 0};
  PathFinder& finder = ThePathFinder();
  if (!finder.search(start, goalCell, field, radius)) return false;

  const Array<PathCell>& cells = finder.result();
  const bool reached = cells[0].x == gcx && cells[0].y == gcy && cells[0].layer == goal.layer;
  // The exact goal is used only where the footprint fits there; otherwise the route ends at the
  // centre of its last cell.
  if (reached && PathFinder::blockClear(field, goal, radius)) out.push(goal);
  for (const PathCell& c : cells)
    out.push(PathPoint{(float(c.x) + 0.5f) * 0.5f, (float(c.y) + 0.5f) * 0.5f, c.layer});
  out.push(PathPoint{(float(scx) + 0.5f) * 0.5f, (float(scy) + 0.5f) * 0.5f, startLayer});
  out.push(PathPoint{px, py, startLayer});

  // From the goal end: the farthest point still in straight reach of point 0.
  {
    // Bisection treats straight reach as ending at one index, so it can miss a longer shortcut,
    // but lo - 1 is a point that passed the test, or the direct neighbour if none did. With reach
    // up to index 3, points 1 and 2 are erased.
    int lo = 2, hi = out.count() - 1;
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      if (PathFinder::testLine(out[0], field, out[mid], radius) != 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    EraseRange(out, 1, lo - 1);
  }
  // From the start end: each point joined to the earliest point it reaches straight.
  for (int m = out.count() - 1; m > 0;) {
    // Tests in walking direction; lo ends at m - 1 when no shortcut passes. Erasing above lo
    // leaves the lower indices valid, and m shrinks each round, so the loop ends.
    int lo = 0, hi = m - 2;
    while (lo <= hi) {
      const int mid = (lo + hi) / 2;
      if (PathFinder::testLine(out[m], field, out[mid], radius) != 0)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    EraseRange(out, lo + 1, m);
    m = lo;
  }
  // The list stays ordered goal first, so the next point to walk to is the last one.
  out.pop();  // the start point
  return reached;
}
