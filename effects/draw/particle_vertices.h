// The particle vertex writers: one vertex per point sprite, four per quad (one per corner)
// and two per ribbon point, written into the vertex stream from plain per-particle values,
// with the layout choices that pick the vertex declaration and the stride.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/math/color.h"
#include "core/math/quat.h"
#include "core/math/vec.h"
#include "effects/data/emitter_data.h"
#include "effects/draw/vertex_stream.h"

// (fade remaining / fadeTime, or 1 while not fading) x the emitter's alpha.
float ParticleOpacityFactor(float fadeRemaining, float fadeTime, float emitterAlpha);
// The colour's r, g, b with alpha = alpha value x birth alpha x factor, as A8R8G8B8.
uint32_t ParticleColour(const Color4f& colour, float alpha, float birthAlpha, float factor);

// ---- Point sprites -------------------------------------------------------------------------

struct PointLayout {
  bool frames = false;
  std::array<int32_t, MultiVertexDeclaration::kSlots> blocks() const { return {0, frames ? 1 : 0, 0, 0, 0}; }
  int32_t stride() const { return 20 + 4 * (frames ? 1 : 0); }
};

struct PointVertex {
  Vect3f position;
  float size = 0;
  uint32_t colour = 0;
  float frame = 0;  // written when the layout has frames
};

void WritePointVertex(VertexStream& stream, const PointLayout& layout, const PointVertex& v);

// ---- Quads ---------------------------------------------------------------------------------

// Slot-1 block of a quad orientation: FLAT, BILLBOARD and GROUND none, VECTOR and VECTOR_Z
// the velocity, WORLD the two angles, PARENT the birth rotation. PARENT_Z, which no quad
// offers, is drawn as FLAT.
int32_t QuadOrientationBlock(EmitterData::Orientation orientation);

struct QuadLayout {
  int32_t orientationBlock = 0;  // 0 to 3
  bool rotating = false;
  bool frames = false;
  bool distortion = false;
  std::array<int32_t, MultiVertexDeclaration::kSlots> blocks() const {
    return {0, orientationBlock, rotating ? 1 : 0, frames ? 1 : 0, distortion ? 1 : 0};
  }
  int32_t stride() const;
};

struct QuadVertex {
  Vect3f position;
  uint32_t colour = 0;
  float size = 0;   // scale value x birth scale
  float ratio = 0;
  Vect3f velocity;  // orientation block 1
  float angleX = 0, angleY = 0;  // block 2
  Quat4f birthRotation;          // block 3
  float angle = 0;               // degrees, when rotating
  float frame = 0;
  float distortionFactor = 0, distortionAlpha = 0;
};

// The corners in the order they are written: (u, v).
inline constexpr float kQuadCorners[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};

// Four vertices, one per corner, each followed by vertexDone.
void WriteQuadVertices(VertexStream& stream, const QuadLayout& layout, const QuadVertex& v);

// ---- Ribbons -------------------------------------------------------------------------------

// The mean of the last K pushed vectors of N floats.
class MovingAverage {
 public:
  MovingAverage(int32_t k, int32_t n);
  // Every entry v / K; the mean is v.
  void reset(const float* v);
  // Replaces the oldest entry by v / K.
  void push(const float* v);
  const float* mean() const { return mean_.data(); }

 private:
  int32_t k_;
  int32_t n_;
  int32_t cursor_ = 0;
  std::vector<float> entries_;
  std::vector<float> mean_;
};

struct RibbonLayout {
  bool frames = false;
  bool distortion = false;
  std::array<int32_t, MultiVertexDeclaration::kSlots> blocks() const {
    return {0, frames ? 1 : 0, distortion ? 1 : 0, 0, 0};
  }
  int32_t stride() const { return 32 + 4 * (frames ? 1 : 0) + 32 * (distortion ? 1 : 0); }
};

// One slot of the ring, visible or not.
struct RibbonPoint {
  Vect3f position;
  Quat4f birthRotation;
  float size = 0;   // scale value x birth scale
  float angle = 0;  // degrees, when rotating
  bool visible = false;
  uint32_t colour = 0;
  float textureOffset = 0;
  float distortionFactor = 0, distortionAlpha = 0;
};

struct RibbonSettings {
  EmitterData::Orientation orientation = EmitterData::FLAT;
  Vect3f viewAxis{0, 0, 1};  // the camera's z axis in the emitter's frame
  Vect3f parentZ{0, 0, 1};
  bool rotating = false;
  int32_t averageNumber = 1;
  float frame = 0;          // the emitter's frame value, for the whole ribbon
  float textureScroll = 0;  // the emitter's
};

// Nothing drawn below three points for WORLD and two for the others.
bool RibbonDrawable(EmitterData::Orientation orientation, int32_t count);
// Two vertices (left, right) per visible point, each followed by vertexDone; invisible
// points still shape their neighbours.
void WriteRibbonVertices(VertexStream& stream, const RibbonLayout& layout, const RibbonSettings& settings,
                         std::span<const RibbonPoint> points);
