// Small operations beside the screen-space passes, used by the glow, the colour pass and
// other subsystems: rectangles, the hue rotation, normal packing and the water lookup.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec.h"

// Empty: minimums 0x7FFF, maximums 0x8001, so that any union replaces them.
void SetRectEmpty16(Rect16& r);
void UnionRect16(Rect16& r, const Rect16& other);
// The common part; empty when the two are disjoint.
Rect16 IntersectRect16(const Rect16& a, const Rect16& b);
// Touching edges count as overlapping.
bool RectsOverlap16(const Rect16& a, const Rect16& b);
// A float truncated to int32 by the x86 rule (out of range: INT_MIN), then its low
// 16 bits.
int16_t TruncToInt16(float v);

// Float rectangles (min x, min y, max x, max y).
void GrowRectByPoint(float rect[4], float x, float y);
void UnionRect(float rect[4], const float other[4]);

// True when every element differs by less than 0.001.
bool MatricesNearlyEqual(const float a[4][4], const float b[4][4]);

// The colour rotation about the grey axis by x half-turns, as rows applied as dot
// products: grey stays, and x = 2/3 turns pure red into pure green.
void MakeHueRotationMatrix(float out[4][4], float x);

// A unit normal as two 16-bit values: s0 = x scaled to 32767; |s1| codes y over
// [0x3FFF, 0x7FFF] with 0x4000 for y near 0, its sign the sign of z.
void PackNormalShort2(const float normal[3], int16_t out[2]);

// The world's water as the lookups see it; the world renderer points it at its
// per-frame list of visible water quads, and the location at its own water.
struct WaterQuad;  // the world's record, opaque here
struct VisibleWaterQuad {
  float rect[4];        // min x, min y, max x, max y
  uint32_t flags;       // 0: the quad has no parameters
  const WaterQuad* quad;
};
struct VisibleWater {
  const VisibleWaterQuad* quads = nullptr;
  int32_t count = 0;
  const WaterQuad* locationWater = nullptr;  // null: the location has no water of its own
};
VisibleWater& visibleWater();

// The water under a 2D box: none in the shadow-map, unlit and immediate passes; else
// the first visible quad overlapping the box (touching counts) when it has parameters,
// and none when it has not; when no quad overlaps, the location's own water.
const WaterQuad* FindWaterAreaForBox(const float box[4]);
