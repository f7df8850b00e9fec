// The small parameter records of a location file besides its terrain: the omni lights
// (static and animated point lights) with the curves and gradients that animate them,
// and the water parameter blocks. The models' light attachments share the animation
// block and the helpers below. Main thread only.
#pragma once
#include <cstdint>

#include "core/storage/curves.h"
#include "world/scene/world.h"

namespace servlib {
class storage_folder_c;
}

// A curve of {value, time} keys (points, times ascending) scaled into [min, max]
// (range_start, range_end).
struct CurveData : servlib::curve_s {
  // No keys; min 0, max 1.
  void init();
  // The key value at t: before the first key its value, after the last key its value,
  // else linear within the first segment holding t (a segment without length gives its
  // later value); then min + (max - min) x value.
  static float evaluate(const CurveData& curve, float t);
  // The same with the key value multiplied by factor first.
  static float evaluateScaled(const CurveData& curve, float t, float factor);
};

// Colour keys {r, g, b, time}, blended linearly like a curve's keys.
struct ColourGradient {
  struct Colour {
    float r, g, b;
  };
  static Colour evaluate(const ColourGradient& gradient, float t);

  servlib::gradient_keys_c keys;
};

// The animation of a point light: a cycle of period milliseconds over which the radius,
// the intensity and the colour follow their curves, and an optional flicker.
struct LightAnim {
  // Keys "amp", "rad" (curves), "col" (gradient), "per", "fre"; "ash" fills the light's
  // w. Missing or short curves and gradients take the default ramps.
  void read(const servlib::storage_folder_c& folder, PointLight& light);
  // Adds "amp", "rad", the gradient, "per", "fre" and "ash" to the folder.
  void write(servlib::storage_folder_c& folder, const PointLight& light) const;
  // The light's radius (times radiusScale, at least 0.001) and colour at the current
  // phase of the cycle.
  void update(PointLight& light, float radiusScale = 1.0f) const;
  // 1 without flicker, else the flicker factor of the light in [0, 1].
  float flicker(const PointLight& light) const;

  float countdown = -1;         // seconds left in the cycle; -1: stopped
  std::uint32_t period = 1000;  // milliseconds
  CurveData radius;
  CurveData amplitude;
  ColourGradient colour;
  float frequency = 0;
};

// Forgets the flicker angle that all lights share (tests start from it).
void ResetLightFlicker();

// An omni light of a location; bit 8 of its flags: linked into the World's light list.
// Only the dynamic ones use their animation.
struct OmniLight : PointLight {
  static constexpr std::uint32_t kLinked = 0x100;
  OmniLight();
  // "c" (12 bytes: colour), "p" (16 bytes: centre and radius), "s" (w).
  void readStatic(const servlib::storage_folder_c& folder);
  // "p" (12 bytes: centre), "s" (w), then the animation, whose "ash" replaces w.
  void readDynamic(const servlib::storage_folder_c& folder);

  std::uint32_t flags = 0;
  LightAnim anim;
};

// Helpers of the lights that models attach.
inline bool IsPositive(float x) { return x > 0.0f; }
inline float MsToSeconds(std::uint32_t ms) { return float(ms) * 0.001f; }
// 1 - countdown x 1000 / duration while the countdown runs, else 1.
float FadeFactor(float countdown, std::uint32_t durationMs);
// Takes the frame time off the countdown; at or below 0 it stops (-1) and the answer is
// true.
bool CountdownSeconds(float& countdown);

// Reads a bool key: an integer (non-zero: true), a text or a wide text through the
// settings tree's bool parser; any other kind, or no key, keeps the current value.
bool readBoolKey(const servlib::storage_folder_c& folder, const char* key, bool current);

// Point-light list seams of the current location: a light added to or taken from the
// current location's scene lights (no current location: nothing).
void LinkLightToCurrentLocation(PointLight* light);
void UnlinkLightFromCurrentLocation(PointLight* light);
