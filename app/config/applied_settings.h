// Render and interface values that applying the settings writes. They stand in for the
// settings of the render core and the interface until those read the record themselves.
#pragma once
#include <cstdint>

#include "platform/gfx/gfx.h"

struct AppliedSettings {
  std::uint32_t renderFeatures = 0xFFFFFFFFu;  // bit 0x1 shadows, 0x4 grass, 0x20/0x40 reflection
  bool selfShadowing = true;
  int shadowMapWidth = 2048;
  int shadowMapHeight = 2048;
  float grassFadeNear = 36.0f;
  float grassFadeFar = 44.0f;
  int ptransparencyQuality = 1;
  int textureQuality = 0;
  int textureFilter = 4;
  bool softwareCursor = false;
  int cursorScale = 100;
  bool clothesEnabled = true;
  bool tilesTexCacheDisabled = true;
  bool effectsEnabled = true;
  // The interface scale last applied, percent.
  int uiScalePercent = 100;
  // Open windows that scale to the screen and the design size of the last one.
  int fullScreenForms = 0;
  int fullScreenFormWidth = 0;
  int fullScreenFormHeight = 0;
};

AppliedSettings& appliedSettings();

// The full-screen gamma ramp of a Gamma value between the exponents gammaMax (at 0),
// 1 (at 0.5) and gammaMin (at 1).
void BuildGammaRamp(float gamma, float gammaMin, float gammaMax, plat::gfx::GammaRamp& ramp);

// The interface scale in percent for a client area: while a window scales to the
// screen from its design size; otherwise from the design size of the game parameters
// times uiScale.
int ComputeUiScale(int width, int height, int fullScreenForms, int formWidth, int formHeight,
                   int designWidth, int designHeight, int uiScale);
