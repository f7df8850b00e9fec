// The patch's vertex and index data: the shared stream-1 grid, the alternating
// triangulation of cells, the per-tile stream-0 vertices, the triangle tags of the
// collision data and the terrain's vertex declaration; the constants the terrain shaders
// read.
#pragma once
#include <cstdint>
#include <vector>

#include "render/mesh/vertex_declaration.h"
#include "world/terrain/terrain.h"

struct WaterQuad;

inline constexpr std::uint32_t kStream1Stride = 12;
inline constexpr std::uint32_t kStream1Bytes = kStream1Stride * Terrain::kVerticesPerTile;  // 13,068
inline constexpr int kFullIndexCount = 6 * Terrain::kTileCells * Terrain::kTileCells;         // 6,144

// Named shader constants of the terrain shaders.
inline constexpr std::int32_t kConstTerrainViewProjection = 12;
inline constexpr std::int32_t kConstTerrainGrid = 13;
inline constexpr std::int32_t kConstTerrainHeight = 14;
// Point lights: constants 15 to 17 (SetPointLightConstants); the light count is the
// vertex shader's option.
inline constexpr std::int32_t kConstTerrainUnderwater = 17;  // pixel: (level, 1, 0, 0) or zeros

// The five-slot declaration; slot 0's block is the vertex mode (0 none, 1 height and
// normal, 2 position, height and normal), slot 1 the shared grid.
MultiVertexDeclaration& TerrainVertexDeclaration();

// The two triangles of cell (row, column): their corners as (row, column) vertex pairs
// and their starting corner numbers (k and k xor 2, modulo 4, with k = 33 row + column).
void TerrainCellTriangles(int row, int column, int corners[2][3][2], int starts[2]);
// The triangle list of every cell, row by row, skipping the tile's holes (every cell
// without a tile); returns the index count.
int TerrainTriangulate(const Terrain::Tile* tile, std::uint16_t* out);
// The shared stream 1: i16 column, i16 row, f32 u, f32 v per vertex (kStream1Bytes).
void TerrainDefaultStream1(std::uint8_t* out);
// The tile's stream 0 for its vertex mode (1: height and packed normal; 2: x, y, height
// and packed normal).
void TerrainPatchVertices(const Terrain::Tile& tile, std::vector<std::uint8_t>& out);
// The tag of a collision triangle: column + row x 65536 + start x 2^30.
inline std::int32_t TerrainTriangleTag(int row, int column, int start) {
  return std::int32_t(std::uint32_t(column) + std::uint32_t(row) * 65536u + std::uint32_t(start) * 0x40000000u);
}

// The water renderer's caustics constants and textures for a patch under water; unset:
// no caustics.
extern void (*g_terrainCausticsHook)(const WaterQuad& water);
