// The geometry of rivers: the Hermite samples of the curve, the cross-sections with their
// distances, the removal of folded quads and the 28-byte vertices with projective
// texture coordinates; the shared index buffer and the queue of rivers to draw.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"

class WaterRoad;
class Terrain;

inline constexpr std::int32_t kRiverPixelRow = 35;
inline constexpr std::int32_t kRiverVertexRow = 36;
inline constexpr std::uint32_t kRiverVertexStride = 28;
inline constexpr int kRiverQuadsPerBatch = 512;

// A cross-section of the band: left and right edge points and the distance along it.
struct RiverSection {
  float left[2];
  float right[2];
  float distance;
};

// The samples of the curve: four values (left x, y, right x, y) for edge points, two
// (x, y) for centre points.
struct RiverSample {
  float p[4];
  float t[4];
};
std::vector<RiverSample> SampleRiverCurve(const WaterRoad& river, int& dimensions);

// The cross-sections after cleaning, with their distances; totalLength gets the last
// distance before cleaning.
std::vector<RiverSection> RiverSections(const WaterRoad& river, float& totalLength);

// Whether the quad between sections a and b is neither folded nor degenerate.
bool RiverQuadValid(const RiverSection& a, const RiverSection& b);

// The vertices of every quad: 7 floats a vertex (x, y, four texture floats, fade), four
// a quad.
std::vector<float> RiverVertices(const WaterRoad& river, const std::vector<RiverSection>& sections,
                                 float totalLength);

// The index buffer of 512 quads shared by all rivers: made on first use; null when the
// device refuses it.
plat::gfx::IndexBuffer* RiverIndexBuffer();

// Rivers queued by their submit this frame; drawn and emptied by DrawQueuedRivers.
std::vector<WaterRoad*>& RiverQueue();
void DrawQueuedRivers();
// Every river of the terrain advances by the frame time.
void AdvanceRivers(Terrain& terrain);
