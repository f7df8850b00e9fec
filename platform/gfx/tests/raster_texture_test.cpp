// Textures in draws: texels onto pixels, filters, addressing, mip levels, the texel
// formats and DXT blocks, perspective, and texels that change between draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/gfx/tests/raster_fixture.h"

namespace plat::gfx::testing {
namespace {

using Texturing = RasterTest;

// Byte i of a packed colour, counted from the low end: for A8R8G8B8, 0 is blue, 1 green, 2 red and
// 3 alpha.
uint32_t channel(uint32_t c, int i) { return (c >> (8 * i)) & 0xFF; }

// 16 texels that differ in every channel.
std::vector<uint32_t> distinctTexels() {
  // Texel i sits at column i % 4, row i / 4 in the 4x4 textures built from this.
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < 16; ++i) {
    // Every term stays within a byte up to i = 15 (alpha 241, red 240, green 60, blue 108), so no
    // channel carries into the next. A larger count would overflow the red field at i = 16.
    t.push_back((0x10 + i * 15) << 24 | (i * 16) << 16 | (255 - i * 13) << 8 | (i * 7 + 3));
  }
  return t;
}

TEST_F(Texturing, PointSamplingPutsEveryTexelOnItsPixels) {
  std::vector<uint32_t> texels = distinctTexels();
  // The last two arguments are the bytes per row and the number of rows: 4 texels of 4 bytes, 4
  // rows.
  showTexture(texture(fmt::A8R8G8B8, 4, 4, texels.data(), 16, 4));
  quad(10, 20, 14, 24, 0);
  quad(20, 2, 28, 10, 0);  // twice the size: two by two pixels per texel
  for (uint32_t j = 0; j < 4; ++j) {
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(pixel(10 + i, 20 + j), texels[j * 4 + i]) << i << "," << j;
      for (uint32_t k = 0; k < 4; ++k) {
        // k walks the 2x2 pixel block of one texel: k % 2 is the column and k / 2 the row.
        EXPECT_EQ(pixel(20 + 2 * i + k % 2, 2 + 2 * j + k / 2), texels[j * 4 + i]) << i << "," << j;
      }
    }
  }
}

TEST_F(Texturing, LinearSamplingAtHalfATexelAveragesTheNeighbours) {
  std::vector<uint32_t> texels = distinctTexels();
  showTexture(texture(fmt::A8R8G8B8, 4, 4, texels.data(), 16, 4));
  device->SetSamplerState(0, samp::MagFilter, filter::Linear);
  device->SetSamplerState(0, samp::MinFilter, filter::Linear);
  // Exact texel centres first: linear filtering gives the texels themselves.
  quad(0, 0, 4, 4, 0);
  // Then half a texel right, and half a texel right and down (wrapping at the edge).
  const float h = 0.5f / 4;
  // Adding h to both ends keeps the scale at one texel per pixel but moves each sample from a
  // texel centre to the border with its right neighbour, where both weigh one half. The last
  // column then reaches past 1 and blends with column 0.
  quad(8, 0, 12, 4, 0, h, 0, 1 + h, 1);
  quad(16, 0, 20, 4, 0, h, h, 1 + h, 1 + h);
  for (uint32_t j = 0; j < 4; ++j) {
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t a = texels[j * 4 + i], b = texels[j * 4 + (i + 1) % 4];
      uint32_t c = texels[((j + 1) % 4) * 4 + i], d = texels[((j + 1) % 4) * 4 + (i + 1) % 4];
      uint32_t two = 0, four = 0;
      for (int k = 0; k < 4; ++k) {
        // Halves round up: the blues of texels 0 and 1 are 3 and 10, so 6.5 becomes 7.
        two |= static_cast<uint32_t>(std::floor((channel(a, k) + channel(b, k)) / 2.0 + 0.5)) << (8 * k);
        double sum = channel(a, k) + channel(b, k) + channel(c, k) + channel(d, k);
        // One rounding on the full sum, not one per axis: blues 3, 10, 31 and 38 add up to 82, and
        // 20.5 becomes 21.
        four |= static_cast<uint32_t>(std::floor(sum / 4.0 + 0.5)) << (8 * k);
      }
      EXPECT_EQ(pixel(i, j), a) << i << "," << j;
      EXPECT_EQ(pixel(8 + i, j), two) << i << "," << j;
      EXPECT_EQ(pixel(16 + i, j), four) << i << "," << j;
    }
  }
}

TEST_F(Texturing, AddressModesFromMinusOneToTwo) {
  std::vector<uint32_t> texels = distinctTexels();
  showTexture(texture(fmt::A8R8G8B8, 4, 4, texels.data(), 16, 4));
  // Differs from every value in distinctTexels, so a border pixel can't be mistaken for a texel.
  const uint32_t border = 0x80402010u;
  device->SetSamplerState(0, samp::BorderColor, border);
  const uint32_t wrap = 1, mirror = 2, clampMode = 3, borderMode = 4;
  // Texel index along an axis for texel position t (-4 .. 7), -1 for the border.
  auto index = [](uint32_t mode, int t) {
    switch (mode) {
      // C++ remainders keep the sign, so 4 is added before the second remainder: t = -1 gives -1,
      // then 3.
      case 1: return ((t % 4) + 4) % 4;
      case 2: {
        // The mirrored pattern repeats every 8 texels, the second half running backwards: t = 4
        // gives 3, t = 7 gives 0, and t = -1 becomes m = 7 and gives 0.
        int m = ((t % 8) + 8) % 8;
        return m < 4 ? m : 7 - m;
      }
      case 3: return std::clamp(t, 0, 3);
      default: return t >= 0 && t < 4 ? t : -1;
    }
  };
  struct Case {
    uint32_t u, v;
  };
  const Case cases[] = {{wrap, wrap}, {mirror, mirror}, {clampMode, clampMode},
                        {borderMode, borderMode}, {wrap, clampMode}, {mirror, borderMode}};
  for (const Case& c : cases) {
    // Sampler state persists between draws, so each case sets both axes.
    device->SetSamplerState(0, samp::AddressU, c.u);
    device->SetSamplerState(0, samp::AddressV, c.v);
    // 12 pixels for coordinates -1 .. 2: three texels' width per texture, one per pixel.
    quad(4, 4, 16, 16, 0, -1, -1, 2, 2);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        // Coordinate -1 lies 4 texels left of the origin, hence pixel x shows texel position x -
        // 4, from -4 to 7.
        int tx = index(c.u, x - 4), ty = index(c.v, y - 4);
        // One axis outside is enough for the border colour, which matters in the mirror/border
        // pair, where u always yields a texel.
        uint32_t want = tx < 0 || ty < 0 ? border : texels[ty * 4 + tx];
        ASSERT_EQ(pixel(4 + x, 4 + y), want) << "modes " << c.u << "/" << c.v << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(Texturing, TexelFormatsWidenToEightBits) {
  // n-bit value v as 8 bits: v * 255 / (2^n - 1), rounded.
  auto widen = [](uint32_t v, int bits) {
    uint32_t max = (1u << bits) - 1;
    // For example, 22 in 5 bits is 22 * 255 / 31 = 180.97, which becomes 181.
    return static_cast<uint32_t>(std::floor(v * 255.0 / max + 0.5));
  };
  auto argb = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; };
  struct Case {
    Format format;
    uint32_t bytesPerTexel;
    // Bytes in memory order, low byte first: 0x27, 0xB3 is the 16-bit value 0xB327.
    std::vector<uint8_t> data;  // two texels
    uint32_t want[2];
  };
  const Case cases[] = {
      {fmt::A8R8G8B8, 4, {0x11, 0x22, 0x33, 0x44, 0xFF, 0x00, 0x80, 0x00},
       {0x44332211u, 0x008000FFu}},
      {fmt::X8R8G8B8, 4, {0x11, 0x22, 0x33, 0x44, 0xFF, 0x00, 0x80, 0x00},
       {0xFF332211u, 0xFF8000FFu}},
      // r 10110 g 011001 b 00111 ; r 00001 g 111110 b 11110
      {fmt::R5G6B5, 2, {0x27, 0xB3, 0xDE, 0x0F},
       {argb(255, widen(22, 5), widen(25, 6), widen(7, 5)), argb(255, widen(1, 5), widen(62, 6), widen(30, 5))}},
      // a 1 r 10110 g 01100 b 00111 ; a 0 r 00001 g 11111 b 11110
      {fmt::A1R5G5B5, 2, {0x87, 0xD9, 0xFE, 0x07},
       {argb(255, widen(22, 5), widen(12, 5), widen(7, 5)), argb(0, widen(1, 5), widen(31, 5), widen(30, 5))}},
      {fmt::X1R5G5B5, 2, {0x87, 0xD9, 0xFE, 0x07},
       {argb(255, widen(22, 5), widen(12, 5), widen(7, 5)), argb(255, widen(1, 5), widen(31, 5), widen(30, 5))}},
      {fmt::A4R4G4B4, 2, {0x21, 0x43, 0xF0, 0x0E},
       {argb(widen(4, 4), widen(3, 4), widen(2, 4), widen(1, 4)), argb(0, widen(14, 4), widen(15, 4), 0)}},
      {fmt::L8, 1, {0x5A, 0xFF}, {0xFF5A5A5Au, 0xFFFFFFFFu}},
      {fmt::A8, 1, {0x5A, 0xFF}, {0x5A000000u, 0xFF000000u}},
      {fmt::A8L8, 2, {0x5A, 0x33, 0x01, 0xFE}, {0x335A5A5Au, 0xFE010101u}},
  };
  for (const Case& c : cases) {
    showTexture(texture(c.format, 2, 1, c.data.data(), 2 * c.bytesPerTexel, 1));
    quad(0, 0, 2, 1, 0);
    EXPECT_EQ(pixel(0, 0), c.want[0]) << "format " << c.format;
    EXPECT_EQ(pixel(1, 0), c.want[1]) << "format " << c.format;
  }
}

// One compressed 4x4 block and the 16 colours it should decode to, row by row from the top left.
struct DxtCase {
  Format format;
  std::vector<uint8_t> block;
  std::vector<uint32_t> texels;
};

TEST_F(Texturing, DxtBlocksDecodeAsTheFormatDefines) {
  const DxtCase cases[] = {
#include "platform/gfx/tests/fixtures/dxt_blocks.inc"
  };
  for (const DxtCase& c : cases) {
    // A 4x4 texture is a single block, so the row pitch is the whole block and there is one row of
    // data.
    showTexture(texture(c.format, 4, 4, c.block.data(), static_cast<uint32_t>(c.block.size()), 1));
    quad(0, 0, 4, 4, 0);
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(pixel(i % 4, i / 4), c.texels[i]) << "format " << c.format << " texel " << i;
    }
  }
}

TEST_F(Texturing, MipLevelsFollowTheScreenSize) {
  Texture* t = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 5, 0, fmt::A8R8G8B8, pool::Managed, &t), kOk);
  // Comes after the assertion, which leaves the test on failure, so a null pointer never enters
  // the list.
  owned.push_back(t);
  const uint32_t levelColour[5] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF808080u, 0xFFFFFFFFu};
  for (uint32_t l = 0; l < 5; ++l) {
    // The five levels are 16, 8, 4, 2 and 1 texels wide, each filled with its own colour, so a
    // pixel's colour tells which level was sampled.
    uint32_t size = 16 >> l;
    std::vector<uint32_t> solid(size * size, levelColour[l]);
    write(t, l, solid.data(), size * 4, size);
  }
  showTexture(t);
  struct Case {
    const char* what;
    // mip is the filter between levels: 0 stays on one level, 1 picks the nearest, 2 blends two.
    // maxMip is the index of the most detailed level allowed, so 2 rules out levels 0 and 1 even
    // at full size.
    uint32_t mip, maxMip;
    float bias;
    uint32_t quadSize;
    uint32_t want;
  };
  auto mix = [&](uint32_t a, uint32_t b) {
    uint32_t out = 0;
    // Equal weights of 128/256 with rounding: 0 and 255 give (32640 + 128) >> 8 = 128. The case
    // using this draws 16 texels over 8 pixels, which is level 1, and the bias of 0.5 puts it
    // midway to level 2.
    for (int k = 0; k < 4; ++k) out |= ((channel(a, k) * 128 + channel(b, k) * 128 + 128) >> 8) << (8 * k);
    return out;
  };
  const Case cases[] = {
      {"one texel per pixel", 1, 0, 0, 16, levelColour[0]},
      {"half size", 1, 0, 0, 8, levelColour[1]},
      {"quarter size", 1, 0, 0, 4, levelColour[2]},
      {"an eighth", 1, 0, 0, 2, levelColour[3]},
      {"no mip filter", 0, 0, 0, 4, levelColour[0]},
      {"largest level 2", 1, 2, 0, 16, levelColour[2]},
      {"bias of one level", 1, 0, 1.0f, 8, levelColour[2]},
      {"linear between levels 1 and 2", 2, 0, 0.5f, 8, mix(levelColour[1], levelColour[2])},
  };
  for (const Case& c : cases) {
    device->SetSamplerState(0, samp::MipFilter, c.mip);
    device->SetSamplerState(0, samp::MaxMipLevel, c.maxMip);
    uint32_t bias;
    // The state value is an integer that carries the float's bit pattern. A numeric conversion
    // would turn 0.5 into 0.
    std::memcpy(&bias, &c.bias, 4);
    device->SetSamplerState(0, samp::MipMapLodBias, bias);
    // Without the clear, a quad that failed to draw could pass on pixels left by the case before.
    clearTarget(kClearColour);
    quad(0, 0, static_cast<float>(c.quadSize), static_cast<float>(c.quadSize), 0);
    EXPECT_EQ(pixel(0, 0), c.want) << c.what;
    EXPECT_EQ(pixel(c.quadSize - 1, c.quadSize - 1), c.want) << c.what;
  }
}

TEST_F(Texturing, PerspectiveCorrectInterpolation) {
  // A row of 32 texels whose red channel is the texel's index.
  std::vector<uint32_t> row(32);
  for (uint32_t i = 0; i < 32; ++i) row[i] = 0xFF000000u | i << 16;
  showTexture(texture(fmt::A8R8G8B8, 32, 1, row.data(), 32 * 4, 1));
  struct Case {
    float rhwLeft, rhwRight;
  };
  for (const Case& c : {Case{1.0f, 0.25f}, Case{0.5f, 0.5f}, Case{0.2f, 1.0f}}) {
    clearTarget(kClearColour);
    // Pixel centres lie on whole coordinates, so edges at -0.5 and 31.5 cover exactly 32 pixels,
    // and the centre of pixel x is (x + 0.5) / 32 of the way across.
    draw(prim::TriangleStrip, {{-0.5f, 0, 0, c.rhwLeft, 0, 0, 0},
                               {-0.5f, 2, 0, c.rhwLeft, 0, 0, 1},
                               {31.5f, 0, 0, c.rhwRight, 0, 1, 0},
                               {31.5f, 2, 0, c.rhwRight, 0, 1, 1}});
    for (uint32_t x = 0; x < 32; ++x) {
      // u / w and 1 / w are linear on the screen.
      double s = (x + 0.5) / 32.0;
      // Dividing the interpolated u / w by the interpolated 1 / w recovers u. With rhw 1 and 0.25,
      // halfway across gives 0.125 / 0.625 = 0.2, not 0.5; with equal rhw the formula reduces to u
      // = s.
      double u = s * c.rhwRight / ((1 - s) * c.rhwLeft + s * c.rhwRight);
      double texel = u * 32;
      uint32_t got = (pixel(x, 0) >> 16) & 0xFF;
      // On a texel border, tiny rounding differences decide which neighbour is picked, so an exact
      // match can't be demanded there.
      if (std::fabs(texel - std::round(texel)) < 1e-3) {
        EXPECT_NEAR(got, texel, 1.0) << x;  // on a texel edge: either side
      } else {
        EXPECT_EQ(got, static_cast<uint32_t>(std::floor(texel))) << x << " rhw " << c.rhwLeft;
      }
    }
  }
}

TEST_F(Texturing, ChangedTexelsAreSampledAgain) {
  // Formats sampled through a decoded copy: DXT1, L8, and an X8R8G8B8 render target
  // drawn into between two samplings.
  uint8_t red[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};    // 0xF800 twice, index 0
  // The same layout with 0x001F, pure blue in 5:6:5, as both endpoints.
  uint8_t blue[8] = {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
  Texture* dxt = texture(fmt::DXT1, 4, 4, red, 8, 1);
  showTexture(dxt);
  quad(0, 0, 1, 1, 0);
  EXPECT_EQ(pixel(0, 0), 0xFFFF0000u);
  // The texture stays bound and showTexture isn't called again, so the new texels must be picked
  // up through the write alone.
  write(dxt, 0, blue, 8, 1);
  quad(0, 0, 1, 1, 0);
  EXPECT_EQ(pixel(0, 0), 0xFF0000FFu);

  uint8_t grey = 0x40;
  Texture* l8 = texture(fmt::L8, 1, 1, &grey, 1, 1);
  showTexture(l8);
  quad(1, 0, 2, 1, 0);
  EXPECT_EQ(pixel(1, 0), 0xFF404040u);
  // The same check for L8, again with the binding left untouched between the two draws.
  grey = 0xC0;
  write(l8, 0, &grey, 1, 1);
  quad(1, 0, 2, 1, 0);
  EXPECT_EQ(pixel(1, 0), 0xFFC0C0C0u);

  Texture* rtTex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, usage::RenderTarget, fmt::X8R8G8B8, pool::Default, &rtTex), kOk);
  owned.push_back(rtTex);
  Surface* level = nullptr;
  // GetSurfaceLevel hands out a counted reference, which the Release at the end of the test gives
  // back.
  ASSERT_EQ(rtTex->GetSurfaceLevel(0, &level), kOk);
  // The second colour is the real check: pixel (2, 0) still holds the first one, and so would a
  // stale copy of the texture.
  for (uint32_t colour : {0xFF00FF00u, 0xFF123456u}) {
    // A texture must not be bound for sampling while it is the render target, so it is unbound
    // here, and the back buffer is restored below before showTexture binds it again.
    device->SetTexture(0, nullptr);
    // Both stages of the combiner pass the second argument through, so the quad's own colour fills
    // the target with no texture involved.
    device->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg2);
    device->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg2);
    ASSERT_EQ(device->SetRenderTarget(0, level), kOk);
    quad(0, 0, 4, 4, colour);
    ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
    showTexture(rtTex);
    quad(2, 0, 3, 1, 0);
    EXPECT_EQ(pixel(2, 0), colour);
  }
  level->Release();
}

}  // namespace
}  // namespace plat::gfx::testing
