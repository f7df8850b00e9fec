/*
 * Turns the stored bytes of one image level into texels that a draw can index by row and column.
 * texelsOf yields 32-bit ARGB; floatTexelsOf keeps wider channels and falls back to texelsOf for
 * formats without them. Both return views that point into the Image, either at its own bytes or at
 * a decoded copy kept beside them. A copy is rebuilt when its recorded version differs from
 * im.version, so code that writes a level must change that version. A view does not outlive a
 * reallocation of the storage it points into.
 */
#include "platform/gfx/texels.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/format.h"
#include "platform/gfx/reference_resources.h"

namespace plat::gfx {
namespace {

uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// The 8-bit value nearest to v / 31 and v / 63.
uint32_t expand5(uint32_t v) { return (v * 510 + 31) / 62; }
// Numerator and divisor are doubled so that half the divisor can be added as a whole number. For v
// = 32 this is (16320 + 63) / 126 = 130, where the exact value is 129.52.
uint32_t expand6(uint32_t v) { return (v * 510 + 63) / 126; }

// Built byte by byte, low byte first, so p needs no alignment.
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint8_t unitToByte(float v) {
  // The negated comparison also catches NaN, which becomes 0 like the negative values; converting
  // NaN to an integer would be undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// The four colours of a colour block, each as (r, g, b, a).
void colourPalette(const uint8_t* block, bool fourAlways, uint32_t pal[4]) {
  uint32_t c0 = load16(block), c1 = load16(block + 2);
  uint32_t r[4], g[4], b[4];
  r[0] = expand5(c0 >> 11), g[0] = expand6((c0 >> 5) & 63), b[0] = expand5(c0 & 31);
  r[1] = expand5(c1 >> 11), g[1] = expand6((c1 >> 5) & 63), b[1] = expand5(c1 & 31);
  // The raw 16-bit values are compared, before widening. Equal colours give the three-colour form
  // unless fourAlways is set.
  bool four = fourAlways || c0 > c1;
  uint32_t a3 = 255;
  if (four) {
    // The + 1 rounds to the nearest third: ends of 255 and 0 give 511 / 3 = 170 here and 256 / 3 =
    // 85 for the other mean.
    r[2] = (2 * r[0] + r[1] + 1) / 3, g[2] = (2 * g[0] + g[1] + 1) / 3, b[2] = (2 * b[0] + b[1] + 1) / 3;
    r[3] = (r[0] + 2 * r[1] + 1) / 3, g[3] = (g[0] + 2 * g[1] + 1) / 3, b[3] = (b[0] + 2 * b[1] + 1) / 3;
  } else {
    r[2] = (r[0] + r[1] + 1) / 2, g[2] = (g[0] + g[1] + 1) / 2, b[2] = (b[0] + b[1] + 1) / 2;
    r[3] = g[3] = b[3] = 0;
    a3 = 0;
  }
  for (int i = 0; i < 4; ++i) pal[i] = argb(i == 3 ? a3 : 255, r[i], g[i], b[i]);
}

void colourBlock(const uint8_t* block, bool fourAlways, uint32_t out[16]) {
  uint32_t pal[4];
  colourPalette(block, fourAlways, pal);
  uint32_t bits = static_cast<uint32_t>(block[4]) | static_cast<uint32_t>(block[5]) << 8 |
                  static_cast<uint32_t>(block[6]) << 16 | static_cast<uint32_t>(block[7]) << 24;
  // Sixteen 2-bit indices, texel 0 in the lowest bits: texel 5, second in the second row, uses
  // bits 10 and 11.
  for (int i = 0; i < 16; ++i) out[i] = pal[(bits >> (2 * i)) & 3];
}

void setAlpha(uint32_t& texel, uint32_t a) { texel = (texel & 0x00FFFFFFu) | a << 24; }

void decodeLevel(const Image& im, uint32_t* out, uint32_t pitch) {
  FormatInfo info = formatInfo(im.format);
  // For block formats im.rows counts rows of blocks, while width and height stay in texels.
  if (info.blockBytes) {
    uint32_t block[16];
    for (uint32_t by = 0; by < im.rows; ++by) {
      const uint8_t* row = im.row(by);
      for (uint32_t bx = 0; bx * 4 < im.width; ++bx) {
        decodeDxtBlock(im.format, row + static_cast<size_t>(bx) * info.blockBytes, block);
        // A block decodes to 4x4 texels even at the edge, and these bounds drop the ones outside
        // the level. At width 6 the second block supplies only x = 4 and 5.
        for (uint32_t y = 0; y < 4 && by * 4 + y < im.height; ++y) {
          for (uint32_t x = 0; x < 4 && bx * 4 + x < im.width; ++x) {
            out[static_cast<size_t>(by * 4 + y) * pitch + bx * 4 + x] = block[y * 4 + x];
          }
        }
      }
    }
    return;
  }
  for (uint32_t y = 0; y < im.height; ++y) {
    const uint8_t* p = im.row(y);
    uint32_t* o = out + static_cast<size_t>(y) * pitch;
    for (uint32_t x = 0; x < im.width; ++x, p += info.bytesPerPixel) o[x] = decodeTexel(im.format, p);
  }
}

}  // namespace

void decodeDxtBlock(Format format, const uint8_t* block, uint32_t out[16]) {
  if (format == fmt::DXT1) {
    colourBlock(block, false, out);
    return;
  }
  // The colours lie in the second 8 bytes. They are decoded first because colourBlock writes whole
  // texels, with alpha 255 here, and would overwrite alphas set earlier.
  colourBlock(block + 8, true, out);
  if (format == fmt::DXT2 || format == fmt::DXT3) {
    // Four bits of alpha per texel, low half of each byte first; times 17 maps 0..15 exactly onto
    // 0..255.
    for (int i = 0; i < 16; ++i) setAlpha(out[i], ((block[i / 2] >> (4 * (i & 1))) & 15) * 17);
    return;
  }
  uint32_t a[8];
  a[0] = block[0];
  a[1] = block[1];
  // The order of the two ends picks six means, or four means plus fixed 0 and 255. Ends 255, 0
  // make a[2] = 1533 / 7 = 219; ends 0, 255 make it 257 / 5 = 51.
  if (a[0] > a[1]) {
    for (uint32_t i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1] + 3) / 7;
  } else {
    for (uint32_t i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1] + 2) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  uint64_t bits = 0;
  // Sixteen 3-bit indices fill 48 bits and some straddle bytes (texel 2 uses bits 6 to 8), so they
  // are joined into one word first.
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) setAlpha(out[i], a[(bits >> (3 * i)) & 7]);
}

uint32_t decodeTexel(Format format, const uint8_t* p) {
  switch (format) {
    case fmt::A8R8G8B8: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case fmt::X8R8G8B8: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v | 0xFF000000u;
    }
    case fmt::R5G6B5: {
      uint32_t v = load16(p);
      return argb(255, expand5(v >> 11), expand6((v >> 5) & 63), expand5(v & 31));
    }
    case fmt::X1R5G5B5:
    case fmt::A1R5G5B5: {
      uint32_t v = load16(p);
      // The conditional binds more loosely than ||, so X1R5G5B5 is opaque whatever its top bit
      // holds.
      uint32_t a = format == fmt::X1R5G5B5 || (v & 0x8000u) ? 255 : 0;
      return argb(a, expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31));
    }
    case fmt::A4R4G4B4: {
      uint32_t v = load16(p);
      return argb((v >> 12) * 17, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
    }
    case fmt::L8: return argb(255, p[0], p[0], p[0]);
    case fmt::A8: return argb(p[0], 0, 0, 0);
    case fmt::A8L8: return argb(p[1], p[0], p[0], p[0]);
    default: {
      // Formats the fixed-function draws do not expect: through the float conversion.
      Float4 c = decodePixel(format, p);
      return argb(unitToByte(c.a), unitToByte(c.r), unitToByte(c.g), unitToByte(c.b));
    }
  }
}

TexelView texelsOf(Image& im) {
  TexelView v;
  v.width = im.width;
  v.height = im.height;
  if (im.format == fmt::A8R8G8B8) {
    v.texels = reinterpret_cast<const uint32_t*>(im.bytes.data());
    // The view's pitch counts texels, the image's counts bytes.
    v.pitch = im.pitch / 4;
    return v;
  }
  // The copy is packed without row padding, so its pitch is the width, whatever the stored pitch.
  if (im.texelsVersion != im.version) {
    im.texels.resize(static_cast<size_t>(im.width) * im.height);
    decodeLevel(im, im.texels.data(), im.width);
    im.texelsVersion = im.version;
  }
  v.texels = im.texels.data();
  v.pitch = im.width;
  return v;
}

// Decides which form floatTexelsOf returns: a format not listed here is sampled at 8 bits per
// channel.
bool hasWideChannels(Format format) {
  switch (format) {
    case fmt::L16: case fmt::G16R16: case fmt::A16B16G16R16: case fmt::R16F: case fmt::G16R16F:
    case fmt::A16B16G16R16F: case fmt::R32F: case fmt::G32R32F: case fmt::A32B32G32R32F:
      return true;
    default: return false;
  }
}

FloatTexelView floatTexelsOf(Image& im) {
  FloatTexelView v;
  v.width = im.width;
  v.height = im.height;
  if (!hasWideChannels(im.format)) {
    TexelView t = texelsOf(im);
    v.argb = t.texels;
    v.pitch = t.pitch;
    return v;
  }
  const uint32_t channels16 = im.format == fmt::G16R16 ? 2 : im.format == fmt::A16B16G16R16 ? 4 : 0;
  // Reading in place needs a pitch of whole texels, since v.pitch counts them. A G16R16 pitch of
  // 10 bytes is no multiple of 4, so that level is decoded to floats instead.
  if (channels16 && im.pitch % (2 * channels16) == 0) {
    v.unorm16Channels = channels16;
    v.unorm16 = reinterpret_cast<const uint16_t*>(im.bytes.data());
    v.pitch = im.pitch / (2 * v.unorm16Channels);
    return v;
  }
  if (im.floatsVersion != im.version) {
    im.floats.resize(static_cast<size_t>(im.width) * im.height * 4);
    const uint32_t bytes = formatInfo(im.format).bytesPerPixel;
    float* out = im.floats.data();
    for (uint32_t y = 0; y < im.height; ++y) {
      const uint8_t* p = im.row(y);
      for (uint32_t x = 0; x < im.width; ++x, p += bytes, out += 4) {
        Float4 c = decodePixel(im.format, p);
        out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
      }
    }
    im.floatsVersion = im.version;
  }
  v.rgba = im.floats.data();
  v.pitch = im.width;
  return v;
}

}  // namespace plat::gfx
