// The current location's lighting and fog as shader constants. The location code keeps
// the scene's light record here (it writes it when it applies its lighting); the
// terrain, plant, road, decal, static-object and mesh renderers call the two setters
// before drawing. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec.h"

// One height-fog zone: base height, range and strength.
struct FogZone {
  float base = 0;
  float range = 0;
  float strength = 0;
};

struct SceneLighting {
  Vect3f direction{0, 0, 0};   // towards which the light shines
  Vect3f dif{0, 0, 0};         // diffuse light colour
  Vect3f amb{0, 0, 0};         // ambient light colour
  Vect3f inc{0, 0, 0};         // self-illumination light colour
  Vect3f fogColour{0, 0, 0};
  float fogStart = 0;          // fds, scaled by the view range
  float fogEnd = 0;            // fde
  float heightFogBase = 0;     // fhh
  float heightFogRange = 0;    // fht
  float heightFogStrength = 0; // fhd
  // Per-tile fog zones: one byte per terrain tile (255: none) into the zone table, and
  // the tile of a world position (negative: outside the terrain).
  const uint8_t* tileFogZones = nullptr;
  int32_t tileCount = 0;
  const FogZone* fogZones = nullptr;
  int32_t fogZoneCount = 0;
  int32_t (*tileIndexAt)(const Vect3f& position) = nullptr;
};
SceneLighting& sceneLighting();

// Camera position, light direction and the lit colours: A ambient, D diffuse, E
// additive, o opacity, M colour multiplier, S self-illumination (colour and weight);
// then the fog constants with the view depth. Constants the bound shaders lack are
// skipped.
void SetLightingShaderConstants(const Vect3f& position, const Vect3f& ambient, const Vect3f& diffuse,
                                const Vect3f& additive, float opacity, const Vect3f& multiplier,
                                const Vec4f& selfIllumination);
// The distance and height fog at the position; withViewDepth also writes the view
// matrix's depth column. A fog range of 0 means no fog of that kind.
void SetFogShaderConstants(const Vect3f& position, bool withViewDepth);

// The named constants these write.
inline constexpr int32_t kConstViewDepth = 19;
inline constexpr int32_t kConstFog = 21;
inline constexpr int32_t kConstHeightFog = 22;
inline constexpr int32_t kConstFogColour = 23;
inline constexpr int32_t kConstCameraPosition = 9;
inline constexpr int32_t kConstLightDirection = 25;
inline constexpr int32_t kConstLightDirectionXY = 26;
inline constexpr int32_t kConstLitDiffuse = 27;
inline constexpr int32_t kConstLitAmbient = 28;  // vertex: ambient; pixel: lit colour
inline constexpr int32_t kConstSelfIllumination = 31;
