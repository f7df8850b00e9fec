// Facts about pixel formats (size, blocks, depth) and conversion of single pixels to
// and from four float channels, used by the reference device to clear, copy, filter
// and build mip levels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gfx/gfx.h"

namespace plat::gfx {

struct FormatInfo {
  bool known = false;        // the device can store it
  uint32_t bytesPerPixel = 0;  // 0 for block-compressed formats
  uint32_t blockBytes = 0;     // bytes per 4x4 block of compressed formats
  bool depth = false;
  bool convertible = false;  // decodePixel/encodePixel handle it
};

FormatInfo formatInfo(Format format);

inline bool isCompressed(Format format) { return formatInfo(format).blockBytes != 0; }

// Bytes of one row of pixels (or of 4x4 blocks) of the given width.
uint32_t rowBytes(Format format, uint32_t width);
// Number of rows of pixels (or of blocks) of the given height.
uint32_t rowCount(Format format, uint32_t height);

// Channels r, g, b, a in 0..1 (signed formats -1..1, float formats as stored). Missing
// colour channels read 0 (luminance formats read their value into r, g and b) and a
// missing alpha reads 1.
struct Float4 {
  float r, g, b, a;
};

Float4 decodePixel(Format format, const uint8_t* pixel);
void encodePixel(Format format, const Float4& value, uint8_t* pixel);
Float4 argbToFloat4(uint32_t argb);

uint16_t floatToHalf(float value);
float halfToFloat(uint16_t half);

}  // namespace plat::gfx
