/*
 * Classifies pixel formats by storage size and converts single pixels between packed memory and
 * four floats. The size helpers build on formatInfo, whose switch decides whether a format is
 * measured per pixel or per 4x4 block. decodePixel and encodePixel are mirror-image switches over
 * the formats marked convertible, so a format added to one place has to be added to the other two.
 * Both move raw bits through the unaligned-capable load and store helpers, and rely on the unorm,
 * snorm and half-float routines for scaling and rounding. Nothing here keeps state between calls.
 */
#include "platform/gfx/format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace plat::gfx {

// An unlisted format returns the defaults: known is false and both sizes are 0.
FormatInfo formatInfo(Format format) {
  FormatInfo i;
  auto plain = [&](uint32_t bpp, bool convertible) {
    i.known = true;
    i.bytesPerPixel = bpp;
    i.convertible = convertible;
  };
  switch (format) {
    case fmt::R8G8B8: plain(3, true); break;
    case fmt::A8R8G8B8:
    case fmt::X8R8G8B8:
    case fmt::A8B8G8R8:
    case fmt::X8B8G8R8:
    case fmt::G16R16:
    case fmt::R32F:
    case fmt::G16R16F: plain(4, true); break;
    case fmt::R5G6B5:
    case fmt::X1R5G5B5:
    case fmt::A1R5G5B5:
    case fmt::A4R4G4B4:
    case fmt::A8L8:
    case fmt::V8U8:
    case fmt::L16:
    case fmt::R16F: plain(2, true); break;
    case fmt::A8:
    case fmt::L8: plain(1, true); break;
    case fmt::A16B16G16R16:
    case fmt::A16B16G16R16F:
    case fmt::G32R32F: plain(8, true); break;
    case fmt::A32B32G32R32F: plain(16, true); break;
    case fmt::D16:
      // Depth formats have a pixel size but are not convertible; decodePixel would return zeros
      // for them and encodePixel would write nothing.
      plain(2, false);
      i.depth = true;
      break;
    case fmt::D24X8:
    case fmt::D24S8:
    case fmt::D32:
      plain(4, false);
      i.depth = true;
      break;
    case fmt::DXT1:
      i.known = true;
      i.blockBytes = 8;
      break;
    case fmt::DXT2:
    case fmt::DXT3:
    case fmt::DXT4:
    case fmt::DXT5:
      i.known = true;
      i.blockBytes = 16;
      break;
    default: break;
  }
  return i;
}

// Compressed widths round up to whole blocks, with at least one block even for width 0: a DXT1 row
// of width 5 is (5 + 3) / 4 = 2 blocks, or 16 bytes. Plain rows carry no padding, and an unknown
// format gives 0.
uint32_t rowBytes(Format format, uint32_t width) {
  FormatInfo i = formatInfo(format);
  if (i.blockBytes) return std::max(1u, (width + 3) / 4) * i.blockBytes;
  return width * i.bytesPerPixel;
}

// Must round the same way as rowBytes, because the two together describe one image: a compressed
// height of 6 gives 2 block rows.
uint32_t rowCount(Format format, uint32_t height) {
  if (isCompressed(format)) return std::max(1u, (height + 3) / 4);
  return height;
}

// Rounds to the nearest half, with ties going to the even mantissa. The sign is kept in every
// case, including zero, infinity and NaN.
uint16_t floatToHalf(float value) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  uint32_t sign = (bits >> 16) & 0x8000u;
  uint32_t expo = (bits >> 23) & 0xFF;
  uint32_t mant = bits & 0x7FFFFFu;
  // Infinity becomes 0x7C00, while a NaN gets a fixed mantissa bit so that it cannot collapse into
  // infinity; its payload is lost.
  if (expo == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mant ? 0x200u : 0));
  // Changes the exponent bias from 127 to 15. Results of 31 and above overflow to infinity, so
  // 65536 (e = 31) does; results of 0 and below need a subnormal half.
  int32_t e = static_cast<int32_t>(expo) - 127 + 15;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  if (e <= 0) {
    // Below 2^-25 the value is less than half of the smallest subnormal, 2^-24, so it rounds to
    // signed zero. This also keeps the shift below at 24 or less.
    if (e < -10) return static_cast<uint16_t>(sign);
    // Subnormal halves have no implicit leading one, so it is made explicit before shifting. For
    // 2^-15, e is 0 and 0x800000 >> 14 gives 0x200, which is 512 units of 2^-24.
    mant |= 0x800000u;
    uint32_t shift = static_cast<uint32_t>(14 - e);
    uint32_t half = mant >> shift;
    uint32_t rest = mant & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    // Rounding 0x3FF up gives 0x400, which is already the correct encoding of the smallest normal
    // half.
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = static_cast<uint32_t>(e) << 10 | mant >> 13;
  uint32_t rest = mant & 0x1FFFu;
  // The carry is also how 65520 becomes infinity: it ties at 0x7BFF, which is odd, and steps up to
  // 0x7C00.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;  // may carry into the exponent
  return static_cast<uint16_t>(sign | half);
}

// Exact for finite values, since every half fits in a float.
float halfToFloat(uint16_t half) {
  uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  uint32_t expo = (half >> 10) & 0x1F;
  uint32_t mant = half & 0x3FFu;
  uint32_t bits;
  if (expo == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // Normalises a subnormal by shifting until the leading one reaches bit 10; the nonzero
      // mantissa guarantees that the loop ends. A mantissa of 1 takes ten shifts, leaving e = 9
      // and exponent 127 - 15 - 9 = 103, which is 2^-24.
      int32_t e = -1;
      do {
        ++e;
        mant <<= 1;
      } while (!(mant & 0x400u));
      bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mant & 0x3FFu) << 13;
    }
  } else if (expo == 31) {
    bits = sign | 0x7F800000u | mant << 13;
  } else {
    bits = sign | (expo - 15 + 127) << 23 | mant << 13;
  }
  return std::bit_cast<float>(bits);
}

namespace {

float unorm(uint32_t v, uint32_t max) { return static_cast<float>(v) / static_cast<float>(max); }

// Clamping keeps the result within max, so callers can shift and OR fields without spilling into a
// neighbour. Halves round up: 0.5 with max 255 gives 128.
uint32_t toUnorm(float v, uint32_t max) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return max;
  return static_cast<uint32_t>(std::lround(v * static_cast<float>(max)));
}

// The range is symmetric, so -1, 0 and 1 survive a round trip through V8U8 exactly. NaN fails the
// first comparison and becomes -127.
int32_t toSnorm8(float v) {
  if (!(v > -1.0f)) return -127;
  if (v >= 1.0f) return 127;
  return static_cast<int32_t>(std::lround(v * 127.0f));
}

// memcpy permits any alignment of p and avoids aliasing trouble; the value is read in host byte
// order.
template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

Float4 argbToFloat4(uint32_t argb) {
  return {unorm((argb >> 16) & 0xFF, 255), unorm((argb >> 8) & 0xFF, 255), unorm(argb & 0xFF, 255),
          unorm(argb >> 24, 255)};
}

// Reads as many bytes as the format's pixel size, so p must have that many available. Depth,
// compressed and unknown formats return four zeros, alpha included.
Float4 decodePixel(Format format, const uint8_t* p) {
  switch (format) {
    case fmt::A8R8G8B8: return argbToFloat4(load<uint32_t>(p));
    case fmt::X8R8G8B8: {
      Float4 c = argbToFloat4(load<uint32_t>(p));
      // The top byte is ignored whatever it holds, making the pixel opaque.
      c.a = 1.0f;
      return c;
    }
    case fmt::A8B8G8R8:
    case fmt::X8B8G8R8: {
      uint32_t v = load<uint32_t>(p);
      return {unorm(v & 0xFF, 255), unorm((v >> 8) & 0xFF, 255), unorm((v >> 16) & 0xFF, 255),
              format == fmt::A8B8G8R8 ? unorm(v >> 24, 255) : 1.0f};
    }
    case fmt::R8G8B8: return {unorm(p[2], 255), unorm(p[1], 255), unorm(p[0], 255), 1.0f};
    case fmt::R5G6B5: {
      uint32_t v = load<uint16_t>(p);
      return {unorm(v >> 11, 31), unorm((v >> 5) & 63, 63), unorm(v & 31, 31), 1.0f};
    }
    case fmt::X1R5G5B5:
    case fmt::A1R5G5B5: {
      uint32_t v = load<uint16_t>(p);
      return {unorm((v >> 10) & 31, 31), unorm((v >> 5) & 31, 31), unorm(v & 31, 31),
              format == fmt::A1R5G5B5 ? static_cast<float>(v >> 15) : 1.0f};
    }
    case fmt::A4R4G4B4: {
      uint32_t v = load<uint16_t>(p);
      return {unorm((v >> 8) & 15, 15), unorm((v >> 4) & 15, 15), unorm(v & 15, 15),
              unorm(v >> 12, 15)};
    }
    case fmt::A8: return {0, 0, 0, unorm(p[0], 255)};
    case fmt::L8: {
      float l = unorm(p[0], 255);
      return {l, l, l, 1.0f};
    }
    case fmt::A8L8: {
      float l = unorm(p[0], 255);
      return {l, l, l, unorm(p[1], 255)};
    }
    case fmt::V8U8:
      return {static_cast<float>(static_cast<int8_t>(p[0])) / 127.0f,
              static_cast<float>(static_cast<int8_t>(p[1])) / 127.0f, 0, 1.0f};
    case fmt::L16: {
      float l = unorm(load<uint16_t>(p), 65535);
      return {l, l, l, 1.0f};
    }
    case fmt::G16R16:
      return {unorm(load<uint16_t>(p), 65535), unorm(load<uint16_t>(p + 2), 65535), 0, 1.0f};
    case fmt::A16B16G16R16:
      return {unorm(load<uint16_t>(p), 65535), unorm(load<uint16_t>(p + 2), 65535),
              unorm(load<uint16_t>(p + 4), 65535), unorm(load<uint16_t>(p + 6), 65535)};
    // Float formats with fewer than four channels fill the absent ones with 1, whereas G16R16 and
    // V8U8 fill blue with 0.
    case fmt::R16F: return {halfToFloat(load<uint16_t>(p)), 1.0f, 1.0f, 1.0f};
    case fmt::G16R16F:
      return {halfToFloat(load<uint16_t>(p)), halfToFloat(load<uint16_t>(p + 2)), 1.0f, 1.0f};
    case fmt::A16B16G16R16F:
      return {halfToFloat(load<uint16_t>(p)), halfToFloat(load<uint16_t>(p + 2)),
              halfToFloat(load<uint16_t>(p + 4)), halfToFloat(load<uint16_t>(p + 6))};
    case fmt::R32F: return {load<float>(p), 1.0f, 1.0f, 1.0f};
    case fmt::G32R32F: return {load<float>(p), load<float>(p + 4), 1.0f, 1.0f};
    case fmt::A32B32G32R32F:
      return {load<float>(p), load<float>(p + 4), load<float>(p + 8), load<float>(p + 12)};
    default: return {0, 0, 0, 0};
  }
}

// Normalised channels are clamped and rounded; float channels are stored without clamping. An
// unsupported format leaves the destination untouched.
void encodePixel(Format format, const Float4& c, uint8_t* p) {
  auto u8 = [](float v) { return toUnorm(v, 255); };
  switch (format) {
    case fmt::A8R8G8B8:
    case fmt::X8R8G8B8:
      // The X8 variant also receives alpha in its spare byte, which decodePixel disregards.
      store<uint32_t>(p, u8(c.a) << 24 | u8(c.r) << 16 | u8(c.g) << 8 | u8(c.b));
      break;
    case fmt::A8B8G8R8:
    case fmt::X8B8G8R8:
      store<uint32_t>(p, u8(c.a) << 24 | u8(c.b) << 16 | u8(c.g) << 8 | u8(c.r));
      break;
    case fmt::R8G8B8:
      // Written bytewise because the pixel is three bytes long; a 32-bit store would overwrite the
      // start of the next pixel.
      p[0] = static_cast<uint8_t>(u8(c.b));
      p[1] = static_cast<uint8_t>(u8(c.g));
      p[2] = static_cast<uint8_t>(u8(c.r));
      break;
    case fmt::R5G6B5:
      // A mid grey of 0.5 gives fields 16, 32 and 16, packed as 0x8410.
      store<uint16_t>(p, static_cast<uint16_t>(toUnorm(c.r, 31) << 11 | toUnorm(c.g, 63) << 5 |
                                               toUnorm(c.b, 31)));
      break;
    case fmt::X1R5G5B5:
    case fmt::A1R5G5B5:
      // One alpha bit means a threshold: 0.5 and above sets it, while lower values and NaN clear
      // it.
      store<uint16_t>(p, static_cast<uint16_t>((c.a >= 0.5f ? 0x8000u : 0) |
                                               toUnorm(c.r, 31) << 10 | toUnorm(c.g, 31) << 5 |
                                               toUnorm(c.b, 31)));
      break;
    case fmt::A4R4G4B4:
      store<uint16_t>(p, static_cast<uint16_t>(toUnorm(c.a, 15) << 12 | toUnorm(c.r, 15) << 8 |
                                               toUnorm(c.g, 15) << 4 | toUnorm(c.b, 15)));
      break;
    case fmt::A8: p[0] = static_cast<uint8_t>(u8(c.a)); break;
    // Luminance is taken from red alone, with no weighting of green and blue, which matches
    // decoding that copies it into all three.
    case fmt::L8: p[0] = static_cast<uint8_t>(u8(c.r)); break;
    case fmt::A8L8:
      p[0] = static_cast<uint8_t>(u8(c.r));
      p[1] = static_cast<uint8_t>(u8(c.a));
      break;
    case fmt::V8U8:
      p[0] = static_cast<uint8_t>(static_cast<int8_t>(toSnorm8(c.r)));
      p[1] = static_cast<uint8_t>(static_cast<int8_t>(toSnorm8(c.g)));
      break;
    case fmt::L16: store<uint16_t>(p, static_cast<uint16_t>(toUnorm(c.r, 65535))); break;
    case fmt::G16R16:
      store<uint16_t>(p, static_cast<uint16_t>(toUnorm(c.r, 65535)));
      store<uint16_t>(p + 2, static_cast<uint16_t>(toUnorm(c.g, 65535)));
      break;
    case fmt::A16B16G16R16:
      store<uint16_t>(p, static_cast<uint16_t>(toUnorm(c.r, 65535)));
      store<uint16_t>(p + 2, static_cast<uint16_t>(toUnorm(c.g, 65535)));
      store<uint16_t>(p + 4, static_cast<uint16_t>(toUnorm(c.b, 65535)));
      store<uint16_t>(p + 6, static_cast<uint16_t>(toUnorm(c.a, 65535)));
      break;
    case fmt::R16F: store<uint16_t>(p, floatToHalf(c.r)); break;
    case fmt::G16R16F:
      store<uint16_t>(p, floatToHalf(c.r));
      store<uint16_t>(p + 2, floatToHalf(c.g));
      break;
    case fmt::A16B16G16R16F:
      store<uint16_t>(p, floatToHalf(c.r));
      store<uint16_t>(p + 2, floatToHalf(c.g));
      store<uint16_t>(p + 4, floatToHalf(c.b));
      store<uint16_t>(p + 6, floatToHalf(c.a));
      break;
    case fmt::R32F: store<float>(p, c.r); break;
    case fmt::G32R32F:
      store<float>(p, c.r);
      store<float>(p + 4, c.g);
      break;
    case fmt::A32B32G32R32F:
      store<float>(p, c.r);
      store<float>(p + 4, c.g);
      store<float>(p + 8, c.b);
      store<float>(p + 12, c.a);
      break;
    default: break;
  }
}

}  // namespace plat::gfx
