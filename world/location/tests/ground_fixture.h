// The ground of a location made in code: flat cell heights on layer 0, static objects
// of a given box and bridges whose deck covers a stretch of x at one height, for the
// tests of the ground height and of whatever stands on it.
#pragma once
#include <cfloat>

#include "world/location/location.h"
#include "world/navigation/tests/pfd_writer.h"
#include "world/scene/world_object.h"
#include "world/terrain/terrain.h"

namespace groundtest {

// A static object that only has its box (it draws nothing): one can stand on it, or,
// made with walkable false, the box only bounds what it would draw (as a terrain patch's
// box does).
class BoxObject : public StaticWorldObject {
 public:
  BoxObject(World& world, const Aabb& bounds, bool walkable = true) : StaticWorldObject(&world), walkable_(walkable) {
    box = bounds;
  }
  void submit() override {}
  bool carriesWalkers() const override { return walkable_; }

 private:
  bool walkable_;
};

// A bridge whose deck covers x in [lo, hi] at one height, placed without turn.
class DeckBridge : public WorldBridge {
 public:
  DeckBridge(float height, float lo, float hi) : height_(height), lo_(lo), hi_(hi) { inverse_.setUniform(1); }
  float surfaceHeightAt(float u, float /*v*/) override { return u >= lo_ && u <= hi_ ? height_ : -FLT_MAX; }
  void addLoad(const Vect3f& /*point*/) override {}
  const Mat4f& inversePlacement() const override { return inverse_; }

 private:
  float height_, lo_, hi_;
  Mat4f inverse_;
};

// Cell page (0, 0) of layer 0 at one height.
inline void FlatCells(location_c& location, float height) {
  navtest::PfdWriter cells;
  cells.addFlags(0, 0, 0x22);
  for (float& h : cells.addHeights(0, 0, 0).cells) h = height;
  cells.loadInto(location.passField);
}

// A bridge (owned by the location's terrain, made when missing) registered for the
// tile of (x, y).
inline void AddBridge(location_c& location, WorldBridge* bridge, float x, float y) {
  if (!location.terrain) location.terrain = new Terrain();
  location.bridgeMap[Terrain::tileIndexAt(x, y)] = static_cast<std::uint8_t>(location.terrain->bridges.count());
  location.terrain->bridges.push(bridge);
}

// A location whose cells stand at 2; a static object from (4, 4, 10) to (6, 6, 13); a
// box that only bounds drawing from (10, 10, 2) to (14, 14, 3.5), as a hilly tile's patch;
// a bridge deck at 9 over x 8 to 9 on the tile of (8.5, 1).
struct GroundScene {
  GroundScene() {
    FlatCells(here, 2.0f);
    here.rebuildTree();
    AddBridge(here, new DeckBridge(9.0f, 8, 9), 8.5f, 1);
  }
  location_c here;
  BoxObject box{here, Aabb{{4, 4, 10}, {6, 6, 13}}};
  BoxObject patch{here, Aabb{{10, 10, 2}, {14, 14, 3.5f}}, false};
};

}  // namespace groundtest
