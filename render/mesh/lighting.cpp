/*
 * Turns the scene's light and fog settings and one object's material colours into shader
 * constants. The lighting call reads the camera from g_renderView, combines the colours on the
 * CPU, and ends by setting the fog for the same position. Fog can also be set alone, and takes its
 * height settings from the zone of the tile under that position when there is one.
 */
#include "render/mesh/lighting.h"

#include "core/math/float_math.h"
#include "render/device/render_device.h"
#include "render/shaders/shader_constants.h"

SceneLighting& sceneLighting() {
  static SceneLighting lighting;
  return lighting;
}

namespace {

// The unit vector by the refined reciprocal-square-root estimate; the zero vector stays
// zero instead of becoming 0 x infinity.
Vect3f normalised(const Vect3f& v) {
  const float n = v.x * v.x + v.y * v.y + v.z * v.z;
  if (n == 0) return {0, 0, 0};
  const float s = FloatRsqrt(n);
  return {v.x * s, v.y * s, v.z * s};
}

Vect3f mul(const Vect3f& a, const Vect3f& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

void setBoth(int32_t constant, const float* v) {
  SetVSFloat4(constant, v);
  SetPSFloat4(constant, v);
}

}  // namespace

void SetLightingShaderConstants(const Vect3f& position, const Vect3f& A, const Vect3f& D,
                                const Vect3f& E, float opacity, const Vect3f& M,
                                const Vec4f& S) {
  const SceneLighting& l = sceneLighting();
  const float(&cam)[4] = g_renderView.cameraToWorld.m[3];
  const float camera[4] = {cam[0], cam[1], cam[2], 0};
  setBoth(kConstCameraPosition, camera);

  const Vect3f dir = normalised(l.direction);
  const float direction[4] = {dir.x, dir.y, dir.z, 0};
  setBoth(kConstLightDirection, direction);
  // A vertical light has no horizontal part and gives the zero vector here.
  const Vect3f flat = normalised(Vect3f{dir.x, dir.y, 0});
  const float directionXY[4] = {flat.x, flat.y, 0, 0};
  SetVSFloat4(kConstLightDirectionXY, directionXY);

  const Vect3f ambient = mul(A, l.amb);
  const Vect3f self{S.x * l.inc.x, S.y * l.inc.y, S.z * l.inc.z};
  const float w = S.w;
  // S.w blends from ambient to self-illumination before M scales and E adds: ambient 0.2, self 1
  // and w 0.25 give 0.4.
  const float lit[4] = {M.x * (ambient.x + (self.x - ambient.x) * w) + E.x,
                        M.y * (ambient.y + (self.y - ambient.y) * w) + E.y,
                        M.z * (ambient.z + (self.z - ambient.z) * w) + E.z, 1};
  SetPSFloat4(kConstLitAmbient, lit);
  const float selfIllumination[4] = {self.x * w * M.x + E.x, self.y * w * M.y + E.y,
                                     self.z * w * M.z + E.z, 1 - w};
  SetVSFloat4(kConstSelfIllumination, selfIllumination);
  // This index holds a different value in each shader stage, so setBoth would not do.
  const float ambientVS[4] = {ambient.x * M.x, ambient.y * M.y, ambient.z * M.z, 1};
  SetVSFloat4(kConstLitAmbient, ambientVS);
  const Vect3f diffuse = mul(D, l.dif);
  // Ambient is subtracted, so adding it back at full light gives exactly the diffuse colour.
  const float diffuseVS[4] = {(diffuse.x - ambient.x) * M.x, (diffuse.y - ambient.y) * M.y,
                              (diffuse.z - ambient.z) * M.z, opacity};
  SetVSFloat4(kConstLitDiffuse, diffuseVS);
  SetFogShaderConstants(position, true);
}

void SetFogShaderConstants(const Vect3f& position, bool withViewDepth) {
  const SceneLighting& l = sceneLighting();
  FogZone zone{l.heightFogBase, l.heightFogRange, l.heightFogStrength};
  if (l.tileIndexAt && l.tileFogZones) {
    const int32_t tile = l.tileIndexAt(position);
    if (tile >= 0 && tile < l.tileCount) {
      const uint8_t z = l.tileFogZones[tile];
      // Index 255 or one past the zone count keeps the scene-wide values.
      if (z != 255 && z < l.fogZoneCount) zone = l.fogZones[z];
    }
  }
  const float s0 = l.fogStart, s1 = l.fogEnd;
  const float h0 = zone.base, r = zone.range, s = zone.strength;
  float fog[4];
  // An empty distance range is no distance fog (factor 1 everywhere), an empty height
  // range no height fog, instead of infinities and NaN.
  if (s1 != s0) {
    // The factor is distance * fog[0] + fog[3]: for 100 to 300 that is -0.005 and 1.5, giving 1 at
    // the start and 0 at the end.
    fog[0] = -1 / (s1 - s0);
    fog[3] = s1 / (s1 - s0);
  } else {
    fog[0] = 0;
    fog[3] = 1;
  }
  if (r != 0) {
    // The factor is height * fog[1] + fog[2], rising from 1 - s at the base to 1 at base + range.
    // Base 10, range 20 and strength 0.5 give 0.025 and 0.25, so 0.5 at height 10 and 1 at 30.
    fog[1] = s / r;
    fog[2] = 1 - s - h0 * s / r;
  } else {
    fog[1] = 0;
    fog[2] = 1;
  }
  SetVSFloat4(kConstFog, fog);
  const float heightFog[4] = {0, 1 - s, 0, 0};
  setBoth(kConstHeightFog, heightFog);
  const float colour[4] = {l.fogColour.x, l.fogColour.y, l.fogColour.z, 0};
  SetPSFloat4(kConstFogColour, colour);
  if (withViewDepth) {
    const Mat4f& v = g_renderView.view;
    // Column 2 of the view matrix: its dot product with (x, y, z, 1) is the view-space z.
    const float depth[4] = {v.m[0][2], v.m[1][2], v.m[2][2], v.m[3][2]};
    SetVSFloat4(kConstViewDepth, depth);
  }
}
