// Terrains built in code for the terrain tests: tiles with chosen heights, levels,
// positions and layers entered in the grid, each with its patch.
#pragma once
#include <functional>

#include "world/data/terrain_records.h"
#include "world/scene/world.h"
#include "world/terrain/terrain.h"

namespace terrain_test {

// A World owning a terrain.
struct TerrainScene {
  World world;
  Terrain& terrain;
  TerrainScene() : terrain(*new Terrain(&world)) { world.terrain = &terrain; }

  // A tile at (tx, ty) with raw heights h(row, column), entered in the grid, with a patch
  // whose bounds are the tile square from z0 to z1.
  Terrain::Tile& addTile(int tx, int ty, const std::function<float(int, int)>& h = nullptr, float z0 = 0,
                         float z1 = 1) {
    auto* t = new Terrain::Tile(terrain);
    t->tx = std::int16_t(tx);
    t->ty = std::int16_t(ty);
    for (int r = 0; r < 33; ++r)
      for (int c = 0; c < 33; ++c) t->heights[r * 33 + c] = h ? h(r, c) : 0.0f;
    terrain.grid[Terrain::gridIndex(tx, ty)] = t;
    terrain.tiles.push(t);
    t->patch = new Terrain::Tile::Patch(*t);
    TerrainBounds& b = t->patch->bounds;
    b.box = Aabb{{tx * 16.0f, ty * 16.0f, z0}, {tx * 16.0f + 16, ty * 16.0f + 16, z1}};
    b.sphereFromBox();
    t->patch->box = b.box;
    t->bounds = b;
    return *t;
  }
};

}  // namespace terrain_test
