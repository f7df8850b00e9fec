// What the reference device keeps between draws to rasterise them without allocating:
// the rasteriser, the pixel state, and the vertices of the draw after transformation.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/raster.h"

namespace plat::gfx {

// A vertex after the vertex stage: in clip space for transformed vertices (x, y, z, w,
// attributes), or on the screen for pre-transformed ones (x, y, z, the reciprocal w,
// and the attributes times it), so that every field is linear along an edge and
// clipping is a linear blend of two vertices.
struct ClipVertex {
  float x, y, z, w;
  float attr[raster::kAttrs];
};

// One draw call as the device was asked for it.
struct DrawCall {
  PrimitiveType type;
  uint32_t primitiveCount;
  bool indexed;
  uint32_t startVertex;     // not indexed
  int32_t baseVertexIndex;  // indexed
  uint32_t minIndex, numVertices, startIndex;
  const uint8_t* upVertices;  // DrawPrimitiveUP: stream 0
  uint32_t upStride;
};

struct DrawPipeline {
  raster::Rasterizer rasterizer;
  raster::PixelState pixel;
  raster::Sampler samplers[raster::kStages];
  std::vector<ClipVertex> clip;
  std::vector<raster::Vertex> screen;
  std::vector<uint8_t> outcode;  // planes each vertex is outside of; 0x80: not drawable
};

}  // namespace plat::gfx
