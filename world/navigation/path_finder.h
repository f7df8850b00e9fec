// Path finding over a PassField: straight-walk and sight-line tests, and a weighted A*
// over cells with jumps whose length grows with the cell's clearance, followed by a
// two-pass visibility smoothing (FindPath).
//
// Radii are in cells and compare with the 4-bit clearance: a cell is walkable for
// radius r on a layer when its clearance is greater than r. The search state is one
// process-wide PathFinder (ThePathFinder()); requests are not re-entrant.
#pragma once
#include <cstdint>
#include <memory>

#include "core/strings/array.h"
#include "world/navigation/pass_field.h"

// A point in world units with its layer.
struct PathPoint {
  float x = 0;
  float y = 0;
  std::int32_t layer = 0;
};

// A cell of the search; margin is the cell's clearance minus the radius, on the layer
// from which the cell was entered.
struct PathCell {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t layer = 0;
  std::int16_t margin = 0;
};

struct PathNode {
  PathCell cell;
  std::int32_t parent = -1;  // -1 for the start
};

struct OpenEntry {
  float f = 0;  // g + h
  float g = 0;  // cost from the start
  PathCell cell;
  std::int32_t node = 0;
  std::int32_t parent = -1;
};

class PathFinder {
 public:
  // Marks zero, search size 300.
  PathFinder();
  PathFinder(const PathFinder&) = delete;
  PathFinder& operator=(const PathFinder&) = delete;
  ~PathFinder();

  static constexpr int kMarkCount = 2097152;  // (1024 x 1024 cells) x 2 layers
  static constexpr int kDefaultSearchSize = 300;

  // Sets the limits from the search size n (open list n, nodes 15n, expansions 10n)
  // and returns the previous n.
  int setSearchSize(int n);
  int searchSize() const { return m_size; }

  // A* from start to goal; true when a non-empty cell path was produced in result(),
  // goal end first, the start cell excluded.
  bool search(const PathCell& start, const PathCell& goal, const PassField& field, int radius);
  const Array<PathCell>& result() const { return m_result; }

  // Whether every cell from floor(p) to ceil(p) on both axes, p = 2 * point - 0.5, has
  // clearance greater than radius on the point's layer.
  static bool blockClear(const PassField& field, const PathPoint& point, int radius);
  // The straight walk from a to b for the radius: the final layer minus b's layer when
  // walkable, -1 when blocked. out (optional) receives b with the final layer, or the
  // farthest point found safe with the layer held there.
  static int testLine(const PathPoint& a, const PassField& field, const PathPoint& b, int radius,
                      PathPoint* out = nullptr);
  // The sight line from a to b: the final layer minus b's layer, -1 when a hard or a
  // sight-only block (or the limit of samples) is in the way.
  static int testSightLine(const PathPoint& a, const PassField& field, const PathPoint& b);

  // The visited mark of a cell (for tests of the generation rule) and the generation
  // of the next search.
  std::uint8_t mark(int cx, int cy, int layer) const { return m_marks[MarkIndex(cx, cy, layer)]; }
  std::uint8_t generation() const { return m_generation; }
  std::uint8_t slice() const { return m_slice; }
  static int MarkIndex(int cx, int cy, int layer) {
    return (((cx & 1023) * 1024 + (cy & 1023)) * 2) + (layer & 1);
  }

 private:
  void resetVisited();
  float heuristic(int x, int y, int layer) const;
  void pushNode(const OpenEntry& from, const PathCell& cell, float cost);
  bool popOpen(OpenEntry& out);
  void expand(const OpenEntry& e);
  void tryStep(const OpenEntry& e, int x, int y);
  void run(const OpenEntry& e, bool alongX, int target, int cost);

  std::unique_ptr<std::uint8_t[]> m_marks;
  std::uint8_t m_generation = 0;
  std::uint8_t m_slice = 0;
  Array<PathNode> m_nodes;
  Array<OpenEntry> m_open;
  Array<PathCell> m_result;
  OpenEntry m_best;
  float m_bestH = 0;
  PathCell m_goal;
  const PassField* m_field = nullptr;
  int m_radius = 0;
  int m_size = kDefaultSearchSize;
  int m_openLimit = 0;
  int m_nodeLimit = 0;
  int m_expandLimit = 0;
};

// The process-wide path finder, built on first use.
PathFinder& ThePathFinder();

// A path from (sx, sy) on startLayer to goal for the radius into out, goal end first and
// the start point excluded (out is emptied first). True when the path reaches the goal
// cell on the goal layer; false when the search failed or the path stops short (out then
// leads toward the cell that came closest). Start or goal cells beyond -4096 .. 4095
// give false and no path.
bool FindPath(const PassField& field, float sx, float sy, int startLayer, const PathPoint& goal,
              int radius, Array<PathPoint>& out);
