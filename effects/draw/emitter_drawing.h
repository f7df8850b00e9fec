// Drawing running emitters. DrawEmitter runs once per frame for every emitter of a running
// effect: it keeps an emitter whose textures are still loading, or whose owner hides its
// attachments, out of the frame with its children, queues the children, bounds the
// visible particles, culls the bounds against the view frustum and queues the emitter in
// the sorted render list (with its sort key and screen rectangle) or, when it distorts
// the picture behind it, in the distortion list. RenderEmitter is the emitter's render
// operation: render states, shader variants of rows 0 to 3, textures, constants, then
// the particles through the vertex stream. Main thread only.
#pragma once
#include <cstdint>

#include "effects/emitter/emitter.h"

// The compiled shader table's rows of the particles.
inline constexpr int32_t kPointSpriteVertexRow = 0;
inline constexpr int32_t kQuadVertexRow = 1;
inline constexpr int32_t kRibbonVertexRow = 2;
inline constexpr int32_t kParticlePixelRow = 3;

// The shader constants the particle rows name.
inline constexpr int32_t kConstPointScale = 0;         // vertex
inline constexpr int32_t kConstFrameScale = 1;         // vertex: (1/n)^2
inline constexpr int32_t kConstFrames = 2;             // pixel: (1/n, n, 0, 0)
inline constexpr int32_t kConstQuadAxisX = 3;          // vertex, FLAT
inline constexpr int32_t kConstQuadAxisY = 4;          // vertex, FLAT
inline constexpr int32_t kConstQuadViewAxis = 5;       // vertex
inline constexpr int32_t kConstSphereTransform = 6;    // pixel, four registers
inline constexpr int32_t kConstSphereForward = 7;      // vertex
inline constexpr int32_t kConstSoftPlane = 8;          // pixel
inline constexpr int32_t kConstParticleTransform = 13;  // vertex and pixel, four registers
inline constexpr int32_t kConstParticleHeight = 20;    // vertex

// The emitter's angle or rotation curve turns its particles.
bool EmitterRotates(const EmitterData& d);
// The emitter distorts: the switch is on and the distortion texture exists.
bool EmitterDistorts(const EmitterData& d);

// Once per frame per emitter of a running effect; recurses into the children. Sets
// drawnAnything when this emitter or a child passed the culling.
void DrawEmitter(Emitter& emitter, bool& drawnAnything);
// The render operation (Emitter::render).
void RenderEmitter(Emitter& emitter);
