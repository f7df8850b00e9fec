/*
 * Steps a water block's animation phases and drops its shared texture references.
 */
#include "world/water/water_params.h"

#include <cmath>

void TextureSequence::release() {
  for (SharedTexture*& t : frames) SharedTextureRef::clear(t);
  frames.clear();
  frameCount = 0;
}

WaterParams::~WaterParams() {
  // The caustics frames are released after this body, by that member's own destructor.
  SharedTextureRef::clear(surfaceTexture);
  SharedTextureRef::clear(detailTexture);
}

namespace {
float Fraction(float x) { return x - std::floor(x); }
}  // namespace

void WaterParams::advance(float dt) {
  dirty = true;
  float s = baseSpeed * dt;
  for (float& phase : layerPhase) {
    const float p = phase + s;
    // Floor rounds down, so negative speeds wrap too: -1 becomes 255.
    phase = p - 256.0f * std::floor(p / 256.0f);
    s *= speedRatio;
  }
  flowPhase = Fraction(flowPhase + flowSpeed * dt);
  causticsPhase = Fraction(causticsPhase + causticsSpeed * dt);
}
