// Texels as the draws sample them: 32-bit ARGB (alpha in the top byte), one level at a
// time; an n-bit channel v becomes the 8-bit value nearest v / (2^n - 1). A8R8G8B8 levels are read in place; every other format is decoded once after
// each change of its level and kept with the level.
#pragma once
#include <cstdint>

#include "platform/gfx/gfx.h"

namespace plat::gfx {

struct Image;

struct TexelView {
  const uint32_t* texels = nullptr;
  uint32_t pitch = 0;  // texels from one row to the next
  uint32_t width = 0, height = 0;
};

// The ARGB texels of one level; decodes it when it changed since the last call.
TexelView texelsOf(Image& image);

// Texels as shaders sample them. The formats whose channels have more than 8 bits keep
// their precision: G16R16 and A16B16G16R16 (what shader draws render into, so what is
// sampled right after it changed) are read in place, each channel as v / 65535 when it
// is looked up, G16R16's blue 0 and alpha 1; the other 16-bit and float formats as four
// floats each (r, g, b, a), decoded once after each change of the level. Every other
// format is read from its ARGB texels.
struct FloatTexelView {
  const uint32_t* argb = nullptr;  // set where neither rgba nor unorm16 is
  const float* rgba = nullptr;
  uint32_t pitch = 0;  // texels from one row to the next
  uint32_t width = 0, height = 0;
  const uint16_t* unorm16 = nullptr;  // the level's own 16-bit channels, r first
  uint32_t unorm16Channels = 0;       // 2 (G16R16) or 4 (A16B16G16R16)
};
bool hasWideChannels(Format format);
FloatTexelView floatTexelsOf(Image& image);

// One 4x4 block of DXT1..DXT5 as 16 ARGB texels, row by row. Colours of 5 and 6 bits
// widen to the nearest 8-bit value (as every texel format does); the derived colours and alphas are the weighted
// means of the two stored ones, rounded to the nearest value (a half rounds up).
// DXT1 blocks whose first colour is not above the second have three colours and
// transparent black; the colour blocks of DXT2..DXT5 always have four colours.
void decodeDxtBlock(Format format, const uint8_t* block, uint32_t out[16]);

// One texel of an uncompressed format as ARGB.
uint32_t decodeTexel(Format format, const uint8_t* p);

}  // namespace plat::gfx
