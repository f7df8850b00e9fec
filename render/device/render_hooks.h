// What the render device reaches in other parts of the engine: the shader table, the
// world's device data, the interface cursors, the shadow renderer, the sound listener
// and the localization. Each is a hook that the owning part installs at start-up; an
// unset hook does nothing (the localization answers with the key itself). Plain values
// the render core reads but others write (the listener position the camera keeps, the
// graphics settings) live here too.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/math/vec.h"

// The listener as the sound device takes it.
struct SoundListener {
  Vect3f position;
  Vect3f front;
  Vect3f top;
  const Vect3f* velocity = nullptr;  // none: not moving
  float distanceFactor = 1.0f;
  float rolloffFactor = 1.0f;
  float dopplerFactor = 1.0f;
};

struct RenderHooks {
  // Device creation, after the device states are set: the compiled shader table, then
  // the world's device data (terrain materials, plant configuration, water tables and
  // noise textures), then the interface cursors. A shader table that cannot be used
  // (false, said to the player) fails the creation.
  bool (*loadCompiledShaders)() = nullptr;
  void (*loadWorldDeviceData)() = nullptr;
  void (*loadInterfaceCursors)() = nullptr;
  // Device creation: the shadow renderer picks its shadow-map format (it may call
  // ChooseSupportedFormat).
  void (*chooseShadowMapFormat)() = nullptr;
  // The render core's start-up step, after its own static objects: builds those of the
  // world that hold render state (the shadow renderer), so that they are linked into the
  // static-object list in the render core's order and not by whoever first uses them.
  void (*buildWorldStaticObjects)() = nullptr;
  // The shader table forgets which shader variants it bound, after the device's shaders
  // were cleared.
  void (*forgetBoundShaderVariants)() = nullptr;
  // Uploads the pending shader constants, before every draw of the draw wrappers.
  void (*flushShaderConstants)() = nullptr;
  // Passes the listener to the sound device.
  void (*updateSoundListener)(const SoundListener& listener) = nullptr;
  // A texture-quality change: the terrain destroys its cached tile textures (render
  // targets) and sets their count to 0.
  void (*emptyTileTextureCache)() = nullptr;
  // The localized text of a narrow key.
  std::u16string (*localizeKey)(std::string_view key) = nullptr;
};

extern RenderHooks g_renderHooks;

// The localized text of a key through the hook; without one, the key itself.
std::u16string LocalizeKeyText(std::string_view key);

// The listener position the camera controllers keep (the look-at point moved back from
// the camera); the device passes it to the sound device with every presented frame.
extern Vect3f g_soundListenerPosition;

// Whether the shadow map can be made: false while self-shadowing asks for a map format
// the adapter did not offer. The receivers then draw without their shadow lookup; the
// world's frame writes it before anything draws.
extern bool g_shadowMapReady;

// Graphics settings the settings code writes and the renderers read. Writing them has
// no other effect.
struct RenderSettings {
  uint16_t shadowMapWidth = 0;
  uint16_t shadowMapHeight = 0;
  float grassFadeNear = 0;
  float grassFadeFar = 0;
  int32_t textureFilter = 4;  // SetSamplerFilter preset: 0 point .. 6 anisotropic 16
  bool softwareCursor = false;
  int32_t cursorScalePercent = 100;
  bool cloth = false;
  bool tileTextureCacheOff = false;
  bool sessionRenderSwitch = false;
};

extern RenderSettings g_renderSettings;
