// Locking, clearing, copying and mip levels: the calls that move real pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "platform/gfx/format.h"
#include "platform/gfx/tests/device_fixture.h"

namespace plat::gfx::testing {
namespace {

using PixelTest = DeviceTest;

// The pixel is copied out with memcpy because a byte pointer need not be aligned for a 32-bit
// read. The fixed step of 4 means this suits 32-bit formats only.
uint32_t px(const uint8_t* base, uint32_t pitch, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, base + static_cast<size_t>(y) * pitch + x * 4, 4);
  return v;
}

// Values are packed row by row with no padding, while the locked level has its own pitch, so each
// index is split into a row and a column. With width 4, value 5 goes to row 1, column 1, at byte
// pitch + 4. The size of values must not exceed the level. A failed ASSERT returns from this
// helper alone; the calling test carries on.
void fill32(Texture* t, uint32_t level, const std::vector<uint32_t>& values, uint32_t width) {
  LockedRect lr;
  ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), kOk);
  for (size_t i = 0; i < values.size(); ++i) {
    std::memcpy(static_cast<uint8_t*>(lr.bits) + (i / width) * lr.pitch + (i % width) * 4,
                &values[i], 4);
  }
  ASSERT_EQ(t->UnlockRect(level), kOk);
}

TEST_F(PixelTest, LockPitchFollowsFormatAndAlignment) {
  struct Case {
    Format format;
    uint32_t width, height;
    int32_t pitch;
    // Counts the rows the pitch steps over, which for compressed formats are block rows: DXT1 at
    // 16x8 has 8 / 4 = 2 rows, each of 16 / 4 = 4 blocks of 8 bytes, hence a pitch of 32.
    uint32_t rows;
  };
  // Uncompressed rows are padded to 64 bytes; compressed rows are rows of 4x4 blocks.
  const Case cases[] = {
      {fmt::A8R8G8B8, 5, 3, 64, 3}, {fmt::A8R8G8B8, 20, 2, 128, 2}, {fmt::L8, 70, 2, 128, 2},
      {fmt::A8L8, 3, 3, 64, 3},     {fmt::DXT1, 16, 8, 32, 2},      {fmt::DXT5, 16, 8, 64, 2},
      {fmt::DXT1, 2, 2, 8, 1},      {fmt::A32B32G32R32F, 4, 1, 64, 1},
  };
  // The expected pitches follow from the row size rounded up: 5 pixels of 4 bytes are 20 and
  // become 64, 20 pixels are 80 and become 128. The compressed rows stay unpadded, so the 2x2 DXT1
  // texture has a pitch of one 8-byte block.
  for (const Case& c : cases) {
    Texture* t = nullptr;
    ASSERT_EQ(device->CreateTexture(c.width, c.height, 1, 0, c.format, pool::Managed, &t), kOk);
    LockedRect lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), kOk);
    EXPECT_EQ(lr.pitch, c.pitch) << c.format << " " << c.width;
    // The whole locked area is writable memory (the sanitizer checks the last byte).
    static_cast<uint8_t*>(lr.bits)[static_cast<size_t>(lr.pitch) * c.rows - 1] = 0x77;
    ASSERT_EQ(t->UnlockRect(0), kOk);
    // The marker byte is looked up again with the pitch the reference device reports. For the 5x3
    // texture it sits at byte 191, in the row padding, so the two pitches must agree for it to be
    // found.
    uint32_t pitch = 0;
    const uint8_t* bytes = ref->levelBytes(t, 0, 0, &pitch);
    EXPECT_EQ(bytes[static_cast<size_t>(pitch) * c.rows - 1], 0x77);
    t->Release();
  }
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(PixelTest, SubRectangleLockPointsIntoTheLevel) {
  Texture* t = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, fmt::A8R8G8B8, pool::Managed, &t), kOk);
  LockedRect lr;
  // Rectangles hold left, top, right and bottom, with the last two exclusive. The returned pointer
  // already refers to pixel (2, 3), so the write goes to lr.bits with no offset.
  Rect r{2, 3, 4, 5};
  ASSERT_EQ(t->LockRect(0, &lr, &r, 0), kOk);
  uint32_t v = 0xCAFEF00D;
  std::memcpy(lr.bits, &v, 4);
  ASSERT_EQ(t->UnlockRect(0), kOk);
  uint32_t pitch = 0;
  const uint8_t* bytes = ref->levelBytes(t, 0, 0, &pitch);
  EXPECT_EQ(px(bytes, pitch, 2, 3), 0xCAFEF00Du);

  Texture* dxt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, fmt::DXT5, pool::Managed, &dxt), kOk);
  // Left 4 is block column 1 and top 8 is block row 2. A DXT5 block takes 16 bytes, which gives
  // the offset of two pitches plus 16 checked below.
  Rect block{4, 8, 8, 12};
  ASSERT_EQ(dxt->LockRect(0, &lr, &block, 0), kOk);
  const uint8_t* base = ref->levelBytes(dxt, 0, 0, &pitch);
  EXPECT_EQ(static_cast<uint8_t*>(lr.bits) - base, 2 * pitch + 16);  // block row 2, block 1
  ASSERT_EQ(dxt->UnlockRect(0), kOk);
  // A left edge of 1 falls inside a block, so the lock is refused and counted as the one misuse. A
  // refused lock leaves nothing to unlock.
  Rect unaligned{1, 0, 4, 4};
  EXPECT_EQ(dxt->LockRect(0, &lr, &unaligned, 0), kInvalidCall);
  EXPECT_EQ(ref->misuseCount(), 1u);
  dxt->Release();
  t->Release();
}

TEST_F(PixelTest, ClearWritesOnlyTheViewportAndRectangles) {
  Surface* bb = backBuffer();
  // This clear runs before the viewport is narrowed, so the whole buffer has a known colour to
  // compare the untouched pixels with.
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF000000u, 1.0f, 0), kOk);
  // A viewport holds a position and a size, unlike a Rect: this one covers x from 2 to 6 and y
  // from 1 to 4.
  Viewport vp{2, 1, 5, 4, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&vp), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF112233u, 1.0f, 0), kOk);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      bool in = x >= 2 && x < 7 && y >= 1 && y < 5;
      EXPECT_EQ(ref->pixel32(bb, x, y), in ? 0xFF112233u : 0xFF000000u) << x << "," << y;
    }
  }
  // Rectangles are clipped to the viewport, and with the scissor test to the scissor.
  Rect rects[] = {{0, 0, 3, 2}, {6, 4, 10, 8}};
  // Clipping leaves one pixel of each rectangle: {0, 0, 3, 2} keeps only (2, 1), and {6, 4, 10, 8}
  // keeps only (6, 4). Pixels (1, 1) and (7, 4) lie inside the rectangles but outside the
  // viewport, so they keep the first colour.
  ASSERT_EQ(device->Clear(2, rects, clear::Target, 0xFFAAAAAAu, 1.0f, 0), kOk);
  EXPECT_EQ(ref->pixel32(bb, 2, 1), 0xFFAAAAAAu);
  EXPECT_EQ(ref->pixel32(bb, 1, 1), 0xFF000000u);
  EXPECT_EQ(ref->pixel32(bb, 6, 4), 0xFFAAAAAAu);
  EXPECT_EQ(ref->pixel32(bb, 7, 4), 0xFF000000u);
  // The scissor covers the single pixel (3, 2). Its neighbour (4, 2) was in neither rectangle
  // above, so it still has the colour of the viewport clear.
  Rect scissor{3, 2, 4, 3};
  ASSERT_EQ(device->SetScissorRect(&scissor), kOk);
  ASSERT_EQ(device->SetRenderState(rs::ScissorTestEnable, 1), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF0000FFu, 1.0f, 0), kOk);
  EXPECT_EQ(ref->pixel32(bb, 3, 2), 0xFF0000FFu);
  EXPECT_EQ(ref->pixel32(bb, 4, 2), 0xFF112233u);
  // The count is per call and not per rectangle: the clear with two rectangles adds one.
  EXPECT_EQ(ref->currentFrame().clears, 4u);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// Depth and stencil share the pixels of D24S8: clearing one keeps the other, inside the
// rectangle only (seven pixels wide: whole vectors of four and the ones after them).
TEST_F(PixelTest, ClearDepthOrStencilKeepsTheOther) {
  Surface* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 8, fmt::D24S8, 0, 0, true, &ds), kOk);
  ASSERT_EQ(device->SetDepthStencilSurface(ds), kOk);
  struct Step {
    uint32_t flags;
    float z;
    uint32_t stencil;
    // Depth fills the upper 24 bits and stencil the low 8. The first step passes stencil 0x1A5, of
    // which only 0xA5 fits.
    uint32_t inside;  // the pixel at (3, 3) afterwards, inside the rectangle
  };
  const Step steps[] = {
      {clear::ZBuffer | clear::Stencil, 1.0f, 0x1A5, 0xFFFFFFA5u},
      {clear::ZBuffer, 0.5f, 0, 0x800000A5u},
      {clear::Stencil, 0.0f, 0x07, 0x80000007u},
      {clear::ZBuffer | clear::Stencil, 0.0f, 0, 0x00000000u},
  };
  const Rect inside{2, 2, 9, 5};
  // The background is set over the whole surface: 0.25 of 0xFFFFFF is 4194303.75, which rounds to
  // 0x400000, and with stencil 0x33 the pixel reads 0x40000033.
  ASSERT_EQ(device->Clear(0, nullptr, clear::ZBuffer | clear::Stencil, 0, 0.25f, 0x33), kOk);
  // The steps build on one another and must keep their order. Step 2 writes depth 0.5 and keeps
  // the 0xA5 of step 1; step 3 writes stencil 7, ignores its z of 0.0 and keeps the 0x800000 of
  // step 2.
  for (const Step& step : steps) {
    ASSERT_EQ(device->Clear(1, &inside, step.flags, 0, step.z, step.stencil), kOk);
    EXPECT_EQ(ref->pixel32(ds, 3, 3), step.inside) << step.flags;
    EXPECT_EQ(ref->pixel32(ds, 5, 4), step.inside) << step.flags;
    // The rectangle covers x from 2 to 8, so counting fours from its left edge leaves 6 to 8 over.
    // This pixel is the last of those, in the last row; x = 9 and x = 1 are the nearest columns
    // outside.
    EXPECT_EQ(ref->pixel32(ds, 8, 4), step.inside) << step.flags;
    EXPECT_EQ(ref->pixel32(ds, 9, 3), 0x40000033u) << "outside the rectangle";
    EXPECT_EQ(ref->pixel32(ds, 1, 2), 0x40000033u) << "outside the rectangle";
  }
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), kOk);
  ds->Release();
}

TEST_F(PixelTest, ClearDepthAndOtherTargetFormats) {
  ASSERT_EQ(device->Clear(0, nullptr, clear::ZBuffer, 0, 0.5f, 0), kOk);
  Surface* depth = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), kOk);
  // The shift drops the low byte, which is not depth. Half of 0xFFFFFF is 8388607.5, so rounding
  // gives 0x800000 where truncation would give 0x7FFFFF.
  EXPECT_EQ(ref->pixel32(depth, 3, 3) >> 8, 0x800000u);  // 0.5 of 24 bits, rounded
  depth->Release();
  // The depth buffer in use at this point has no stencil bits, so asking to clear stencil is the
  // first of the two misuses counted at the end.
  EXPECT_EQ(device->Clear(0, nullptr, clear::Stencil, 0, 1.0f, 1), kInvalidCall);  // no stencil

  Surface* d16 = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 8, fmt::D16, 0, 0, true, &d16), kOk);
  ASSERT_EQ(device->SetDepthStencilSurface(d16), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::ZBuffer, 0, 1.0f, 0), kOk);
  uint32_t pitch = 0;
  const uint8_t* bytes = ref->surfaceBytes(d16, &pitch);
  uint16_t z;
  // One pitch plus two bytes is pixel (1, 1) of a 16-bit format, so the check also covers the step
  // from row to row.
  std::memcpy(&z, bytes + pitch + 2, 2);
  EXPECT_EQ(z, 0xFFFF);

  Texture* rt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 8, 1, usage::RenderTarget, fmt::R5G6B5, pool::Default, &rt),
            kOk);
  Surface* level = nullptr;
  rt->GetSurfaceLevel(0, &level);
  ASSERT_EQ(device->SetRenderTarget(0, level), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFFFF0000u, 1.0f, 0), kOk);
  bytes = ref->surfaceBytes(level, &pitch);
  uint16_t c;
  std::memcpy(&c, bytes, 2);
  // Full red fills the top five bits of a 5-6-5 pixel, which is 0xF800; green and blue are zero.
  EXPECT_EQ(c, 0xF800);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), kOk);
  // With no depth surface bound there is nothing for a depth clear to write, which makes the
  // second misuse.
  EXPECT_EQ(device->Clear(0, nullptr, clear::ZBuffer, 0, 1.0f, 0), kInvalidCall);
  EXPECT_EQ(ref->misuseCount(), 2u);
  level->Release();
  rt->Release();
  d16->Release();
}

class StretchTest : public DeviceTest {
 protected:
  // The caller owns the returned reference and must release it. EXPECT is used because
  // GoogleTest's ASSERT macros need a function returning void; if creation fails, the test sees
  // the failure recorded here and goes on with whatever pointer it got.
  Surface* target(uint32_t w, uint32_t h) {
    Surface* s = nullptr;
    EXPECT_EQ(device->CreateRenderTarget(w, h, fmt::A8R8G8B8, 0, 0, true, &s), kOk);
    return s;
  }
  // Uses the same packed layout as fill32, but on a surface, which has no level argument. It needs
  // a surface that can be locked.
  void put(Surface* s, const std::vector<uint32_t>& values, uint32_t width) {
    LockedRect lr;
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), kOk);
    for (size_t i = 0; i < values.size(); ++i) {
      std::memcpy(static_cast<uint8_t*>(lr.bits) + (i / width) * lr.pitch + (i % width) * 4,
                  &values[i], 4);
    }
    ASSERT_EQ(s->UnlockRect(), kOk);
  }
};

TEST_F(StretchTest, PointAndLinearScaling) {
  Surface* src = target(2, 1);
  put(src, {0xFF000000u, 0xFFFFFFFFu}, 2);
  Surface* dst = target(4, 1);
  struct Case {
    TextureFilter filter;
    uint32_t expected[4];
  };
  // Linear samples at texel centres: 0.25 and 0.75 of the way between the two sources
  // land on the inner pixels; the outer ones clamp to the edge.
  const Case cases[] = {
      {filter::None, {0xFF000000u, 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {filter::Point, {0xFF000000u, 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {filter::Linear, {0xFF000000u, 0xFF404040u, 0xFFBFBFBFu, 0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    // Destination pixel x has its centre at (x + 0.5) * 2 / 4 - 0.5 in source pixels: -0.25, 0.25,
    // 0.75 and 1.25. The first and last clamp to the two sources; the inner ones give 63.75 and
    // 191.25, which round to 0x40 and 0xBF.
    ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, c.filter), kOk);
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(ref->pixel32(dst, x, 0), c.expected[x]) << "filter " << c.filter << " x " << x;
    }
  }

  // Down-scaling 4x2 to 2x1: point takes one source pixel, linear averages four.
  Surface* big = target(4, 2);
  put(big, {0xFF000000u, 0xFF808080u, 0xFF101010u, 0xFF202020u, 0xFF808080u, 0xFF000000u,
            0xFF303030u, 0xFF404040u},
      4);
  Surface* small = target(2, 1);
  // The centre of destination pixel 0 maps to source position (1.0, 1.0), so point sampling takes
  // source pixel (1, 1), and destination pixel 1 takes (3, 1).
  ASSERT_EQ(device->StretchRect(big, nullptr, small, nullptr, filter::Point), kOk);
  EXPECT_EQ(ref->pixel32(small, 0, 0), 0xFF000000u);
  EXPECT_EQ(ref->pixel32(small, 1, 0), 0xFF404040u);
  // Each result is the mean of a 2x2 block: 0x00, 0x80, 0x80 and 0x00 give 0x40, and 0x10, 0x20,
  // 0x30 and 0x40 give 0x28.
  ASSERT_EQ(device->StretchRect(big, nullptr, small, nullptr, filter::Linear), kOk);
  EXPECT_EQ(ref->pixel32(small, 0, 0), 0xFF404040u);
  EXPECT_EQ(ref->pixel32(small, 1, 0), 0xFF282828u);

  // Sub-rectangles copy one to one.
  Rect from{1, 0, 2, 1}, to{3, 0, 4, 1};
  ASSERT_EQ(device->StretchRect(src, &from, dst, &to, filter::None), kOk);
  EXPECT_EQ(ref->pixel32(dst, 3, 0), 0xFFFFFFFFu);
  // A block of rows from inside one surface into another at an offset; the pixels
  // around it stay.
  Surface* wide = target(5, 3);
  std::vector<uint32_t> numbered(15);
  // Each pixel holds its own index, y * 5 + x, so a copy from a wrong row or column shows up as a
  // wrong number.
  for (uint32_t i = 0; i < 15; ++i) numbered[i] = 0xFF000000u | i;
  put(wide, numbered, 5);
  Surface* into = target(4, 3);
  put(into, std::vector<uint32_t>(12, 0xFFABCDEFu), 4);
  Rect block{1, 1, 4, 3}, at{0, 1, 3, 3};
  ASSERT_EQ(device->StretchRect(wide, &block, into, &at, filter::None), kOk);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // The block moves one column left and stays on its rows, so pixel (x, y) comes from (x + 1,
      // y). Pixel (2, 2) must hold 2 * 5 + 2 + 1 = 13.
      const uint32_t expected = y >= 1 && x < 3 ? 0xFF000000u | (y * 5 + x + 1) : 0xFFABCDEFu;
      EXPECT_EQ(ref->pixel32(into, x, y), expected) << x << "," << y;
    }
  }
  // The source is two pixels wide, so a right edge of 3 lies outside it and the copy is refused.
  Rect outside{1, 0, 3, 1};
  EXPECT_EQ(device->StretchRect(src, &outside, dst, nullptr, filter::None), kInvalidCall);
  EXPECT_EQ(ref->misuseCount(), 1u);
  // Only the successful copies count: three filters, two down-scales, the single pixel and the
  // block make seven. The refused call adds nothing.
  EXPECT_EQ(ref->currentFrame().stretchRects, 7u);
  for (Surface* s : {src, dst, big, small, wide, into}) s->Release();
}

TEST_F(StretchTest, BackBufferCopyIntoTextureAndReadBack) {
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF336699u, 1.0f, 0), kOk);
  Texture* copy = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 8, 1, usage::RenderTarget, fmt::A8R8G8B8, pool::Default,
                                  &copy),
            kOk);
  Surface* level = nullptr;
  copy->GetSurfaceLevel(0, &level);
  ASSERT_EQ(device->StretchRect(backBuffer(), nullptr, level, nullptr, filter::Linear), kOk);
  EXPECT_EQ(ref->pixel32(level, 15, 7), 0xFF336699u);

  // The screenshot path: render-target data into system memory, and the front buffer.
  Surface* sys = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 8, fmt::A8R8G8B8, pool::SystemMem, &sys), kOk);
  ASSERT_EQ(device->GetRenderTargetData(level, sys), kOk);
  LockedRect lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, lock::ReadOnly), kOk);
  EXPECT_EQ(px(static_cast<uint8_t*>(lr.bits), lr.pitch, 4, 4), 0xFF336699u);
  sys->UnlockRect();
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr), kOk);
  // After Present the back buffer is painted black, so reading it in place of the front buffer
  // would give 0xFF000000 and fail the check below.
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF000000u, 1.0f, 0), kOk);
  ASSERT_EQ(device->GetFrontBufferData(0, sys), kOk);
  ASSERT_EQ(sys->LockRect(&lr, nullptr, lock::ReadOnly), kOk);
  EXPECT_EQ(px(static_cast<uint8_t*>(lr.bits), lr.pitch, 15, 7), 0xFF336699u);
  sys->UnlockRect();

  Surface* wrongSize = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, fmt::A8R8G8B8, pool::SystemMem, &wrongSize),
            kOk);
  // Both read-backs demand a destination of the same size, so 8x8 against 16x8 is refused. The
  // StretchRect after them fails for another reason: its destination is in system memory.
  EXPECT_EQ(device->GetRenderTargetData(level, wrongSize), kInvalidCall);
  EXPECT_EQ(device->GetFrontBufferData(0, wrongSize), kInvalidCall);
  EXPECT_EQ(device->StretchRect(level, nullptr, sys, nullptr, filter::None), kInvalidCall);
  EXPECT_EQ(ref->misuseCount(), 3u);
  for (Surface* s : {level, sys, wrongSize}) s->Release();
  copy->Release();
}

TEST_F(StretchTest, MultisampledBackBufferIsCapturedThroughAResolve) {
  params.multiSampleType = 4;
  params.multiSampleQuality = 0;
  // Reset gets a copy, so the fixture's params keep the values set here whatever happens to the
  // argument.
  PresentParameters p = params;
  ASSERT_EQ(device->Reset(&p), kOk);
  Surface* bb = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &bb), kOk);
  SurfaceDesc d;
  bb->GetDesc(&d);
  EXPECT_EQ(d.multiSampleType, 4u);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF445566u, 1.0f, 0), kOk);
  // The automatic depth buffer is multisampled like the back buffer, so draws pass.
  Surface* depth = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), kOk);
  depth->GetDesc(&d);
  EXPECT_EQ(d.multiSampleType, 4u);
  depth->Release();

  Surface* sys = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 8, fmt::A8R8G8B8, pool::SystemMem, &sys), kOk);
  EXPECT_EQ(device->GetRenderTargetData(bb, sys), kInvalidCall);  // needs a resolve first
  Surface* resolved = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(16, 8, fmt::A8R8G8B8, 0, 0, true, &resolved), kOk);
  // A one-to-one StretchRect into a single-sampled target does the resolve. The multisampled
  // buffer itself can be neither read back nor locked, and those two refusals are the misuses
  // counted below.
  ASSERT_EQ(device->StretchRect(bb, nullptr, resolved, nullptr, filter::None), kOk);
  LockedRect lr;
  ASSERT_EQ(resolved->LockRect(&lr, nullptr, lock::ReadOnly), kOk);
  EXPECT_EQ(px(static_cast<uint8_t*>(lr.bits), lr.pitch, 7, 5), 0xFF445566u);
  resolved->UnlockRect();
  EXPECT_EQ(bb->LockRect(&lr, nullptr, 0), kInvalidCall);
  EXPECT_EQ(ref->misuseCount(), 2u);
  for (Surface* s : {bb, sys, resolved}) s->Release();
}

TEST_F(PixelTest, GammaRampIsKept) {
  GammaRamp ramp{};
  device->GetGammaRamp(0, &ramp);
  EXPECT_EQ(ramp.green[255], 0xFFFF);  // linear at start
  // The largest entry is 255 * 100 = 25500, so every value fits in 16 bits, and entry 200 is
  // 20000.
  for (int i = 0; i < 256; ++i) ramp.red[i] = static_cast<uint16_t>(i * 100);
  ASSERT_EQ(device->SetGammaRamp(0, 0, &ramp), kOk);
  GammaRamp back{};
  device->GetGammaRamp(0, &back);
  EXPECT_EQ(back.red[200], 20000);
  EXPECT_EQ(device->SetGammaRamp(1, 0, &ramp), kInvalidCall);
}

TEST_F(PixelTest, AutoGenMipMapFillsTheLowerLevels) {
  Texture* t = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 2, 0, usage::AutoGenMipMap, fmt::A8R8G8B8, pool::Managed, &t),
            kOk);
  EXPECT_EQ(t->GetLevelCount(), 1u);  // the lower levels are the device's
  fill32(t, 0,
         {0xFF000000u, 0xFF080808u, 0x00FFFFFFu, 0x00FFFFFFu,  //
          0xFF101010u, 0xFF181818u, 0xFF000000u, 0xFF000000u},
         4);
  uint32_t pitch = 0;
  const uint8_t* l1 = ref->levelBytes(t, 0, 1, &pitch);
  ASSERT_NE(l1, nullptr);
  // The left block holds 0x00, 0x08, 0x10 and 0x18, whose mean is 12, or 0x0C. In the right block
  // each channel is 255 twice and 0 twice, and the mean of 127.5 rounds up to 0x80.
  EXPECT_EQ(px(l1, pitch, 0, 0), 0xFF0C0C0Cu);
  EXPECT_EQ(px(l1, pitch, 1, 0), 0x80808080u);
  const uint8_t* l2 = ref->levelBytes(t, 0, 2, &pitch);
  // The level above is 2x1, so its only row serves twice: (0x0C + 0x80) / 2 = 0x46. Alpha is (255
  // + 128) / 2 = 191.5, and the next line accepts either 191 or 192.
  EXPECT_EQ(px(l2, pitch, 0, 0) & 0xFFFFFFu, 0x464646u);
  EXPECT_NEAR(static_cast<double>(px(l2, pitch, 0, 0) >> 24), 191.5, 0.5);
  // A 4x2 texture has levels of 4x2, 2x1 and 1x1, so there is no level 3. Lower levels exist but
  // cannot be locked by the caller, which is the one misuse of this test.
  EXPECT_EQ(ref->levelBytes(t, 0, 3, &pitch), nullptr);
  LockedRect lr;
  EXPECT_EQ(t->LockRect(1, &lr, nullptr, 0), kInvalidCall);
  t->Release();

  // A render target with automatic mips takes its levels from what was drawn into it.
  Texture* rt = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, usage::RenderTarget | usage::AutoGenMipMap,
                                  fmt::A8R8G8B8, pool::Default, &rt),
            kOk);
  Surface* level = nullptr;
  rt->GetSurfaceLevel(0, &level);
  ASSERT_EQ(device->SetRenderTarget(0, level), kOk);
  ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF204060u, 1.0f, 0), kOk);
  EXPECT_EQ(px(ref->levelBytes(rt, 0, 3, &pitch), pitch, 0, 0), 0xFF204060u);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer()), kOk);
  level->Release();
  rt->Release();

  // A format without automatic mips: the texture is made, its levels stay as they were.
  Texture* plain = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 0, usage::AutoGenMipMap, fmt::V8U8, pool::Managed, &plain),
            kOkNoAutoGen);
  EXPECT_EQ(plain->GetLevelCount(), 1u);
  ASSERT_EQ(plain->LockRect(0, &lr, nullptr, 0), kOk);
  std::memset(lr.bits, 0x7F, static_cast<size_t>(lr.pitch) * 2);
  ASSERT_EQ(plain->UnlockRect(0), kOk);
  // Level 0 was filled with 0x7F, so a zero here shows that nothing was filtered down from it.
  EXPECT_EQ(ref->levelBytes(plain, 0, 1, &pitch)[0], 0);
  plain->Release();
  EXPECT_EQ(ref->misuseCount(), 1u);
}

// Every level the device makes, for each format it makes levels for, is the box filter
// of the level above decoded to floats and encoded back, byte for byte; odd sizes clamp
// the last column and row. The large size puts thousands of means ending in exactly .5
// (decided by float rounding) into every 8-bit format.
TEST_F(PixelTest, AutoGenMipLevelsAreTheFloatBoxFilter) {
  const Format formats[] = {fmt::A8R8G8B8, fmt::X8R8G8B8, fmt::A8B8G8R8, fmt::X8B8G8R8, fmt::R8G8B8,
                            fmt::R5G6B5,   fmt::X1R5G5B5, fmt::A1R5G5B5, fmt::A4R4G4B4, fmt::A8,
                            fmt::L8,       fmt::A8L8,     fmt::L16,      fmt::G16R16,   fmt::A16B16G16R16};
  // The fixed seed gives the same texels on every run, so a mismatch can be reproduced.
  std::mt19937 gen(5);
  int made = 0;
  for (Format format : formats) {
    const uint32_t bpp = formatInfo(format).bytesPerPixel;
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{37, 19}, {64, 64}, {1, 9}, {256, 128}}) {
      Texture* t = nullptr;
      // The result kOkNoAutoGen also counts as a skip, and in that case a texture does exist and
      // has to be released.
      if (device->CreateTexture(w, h, 0, usage::AutoGenMipMap, format, pool::Managed, &t) != kOk) {
        if (t) t->Release();
        continue;
      }
      ++made;
      std::vector<std::vector<uint8_t>> levels(1, std::vector<uint8_t>(size_t(w) * h * bpp));
      for (uint8_t& b : levels[0]) b = static_cast<uint8_t>(gen());
      // Formats of 16-bit channels: 2x2 blocks along the first two rows whose means are
      // 0, 1, exactly half a step (rounded away from zero), a quarter step, a hair below 1.
      if (format == fmt::L16 || format == fmt::G16R16 || format == fmt::A16B16G16R16) {
        constexpr uint16_t kBlocks[][4] = {{0, 0, 0, 0},         {65535, 65535, 65535, 65535}, {0, 0, 0, 2},
                                           {0, 0, 0, 1},         {65535, 65535, 65535, 65534}, {32767, 32768, 32767, 32768},
                                           {1, 2, 3, 4},         {65535, 0, 65535, 0}};
        // Block k takes columns 2k and 2k + 1 of the first two rows, and the loop stops at the
        // first block that does not fit. All eight need a width of 16; a texture one pixel wide
        // gets none.
        for (uint32_t k = 0; k < std::size(kBlocks) && 2 * k + 1 < w && h >= 2; ++k) {
          for (uint32_t i = 0; i < 4; ++i) {
            // Texels of a block run left to right, then down: for k = 2 and i = 3 the target is
            // row 1, column 5. Every 16-bit channel of the texel then gets the same value.
            uint8_t* texel = levels[0].data() + (size_t(i / 2) * w + 2 * k + i % 2) * bpp;
            for (uint32_t c = 0; c < bpp / 2; ++c) std::memcpy(texel + 2 * c, &kBlocks[k][i], 2);
          }
        }
      }
      LockedRect lr;
      ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), kOk);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.bits) + size_t(y) * lr.pitch, levels[0].data() + size_t(y) * w * bpp, w * bpp);
      ASSERT_EQ(t->UnlockRect(0), kOk);
      uint32_t lw = w, lh = h;
      // The loop has no level limit of its own and ends when the reference device reports no more
      // levels.
      for (uint32_t level = 1;; ++level) {
        uint32_t pitch = 0;
        const uint8_t* bytes = ref->levelBytes(t, 0, level, &pitch);
        if (!bytes) break;
        const uint32_t sw = lw, sh = lh;
        lw = std::max(1u, lw / 2);
        lh = std::max(1u, lh / 2);
        // This reference points into levels, and the lambda below reads through it. The push_back
        // at the end of the loop may move the elements, so it must stay after the last use.
        const std::vector<uint8_t>& src = levels.back();
        std::vector<uint8_t> expected(size_t(lw) * lh * bpp);
        auto at = [&](uint32_t x, uint32_t y) { return src.data() + (size_t(y) * sw + x) * bpp; };
        for (uint32_t y = 0; y < lh; ++y)
          for (uint32_t x = 0; x < lw; ++x) {
            // The clamp takes effect when a side is 1, where both samples become column or row 0.
            // For 37 columns the 18 results read columns 0 to 35.
            const uint32_t x0 = std::min(x * 2, sw - 1), x1 = std::min(x * 2 + 1, sw - 1);
            const uint32_t y0 = std::min(y * 2, sh - 1), y1 = std::min(y * 2 + 1, sh - 1);
            const Float4 a = decodePixel(format, at(x0, y0)), b = decodePixel(format, at(x1, y0));
            const Float4 c = decodePixel(format, at(x0, y1)), d = decodePixel(format, at(x1, y1));
            // The four values are added in a fixed order and then scaled. Float addition depends
            // on its order, and a change here could tip a mean near .5 to the other side and break
            // the byte comparison.
            const Float4 m{(a.r + b.r + c.r + d.r) * 0.25f, (a.g + b.g + c.g + d.g) * 0.25f,
                           (a.b + b.b + c.b + d.b) * 0.25f, (a.a + b.a + c.a + d.a) * 0.25f};
            // The next level is computed from these encoded bytes and not from the float means, so
            // the rounding of each level carries into the one below.
            encodePixel(format, m, expected.data() + (size_t(y) * lw + x) * bpp);
          }
        // Rows are compared one at a time over their pixel bytes only, since the device's rows may
        // end in padding.
        for (uint32_t y = 0; y < lh; ++y)
          ASSERT_EQ(0, std::memcmp(bytes + size_t(y) * pitch, expected.data() + size_t(y) * lw * bpp, lw * bpp))
              << "format " << uint32_t(format) << " " << w << "x" << h << " level " << level << " row " << y;
        levels.push_back(std::move(expected));
      }
      t->Release();
    }
  }
  // Fifteen formats in four sizes give at most 60 textures. The lower bound keeps the test from
  // passing when nearly all of them were skipped.
  EXPECT_GE(made, 12);
}

TEST_F(PixelTest, UpdateTextureCopiesMatchingLevels) {
  Texture* sys = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, fmt::A8R8G8B8, pool::SystemMem, &sys), kOk);
  ASSERT_EQ(sys->GetLevelCount(), 4u);
  for (uint32_t l = 0; l < 4; ++l) {
    uint32_t side = 8u >> l;
    // Each level is filled with its own number, so the copied pixels tell which source level they
    // came from.
    fill32(sys, l, std::vector<uint32_t>(side * side, 0xFF000000u | l), side);
  }
  // A 4x4 target of two levels takes source levels 1 and 2.
  Texture* dst = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 2, 0, fmt::A8R8G8B8, pool::Default, &dst), kOk);
  ASSERT_EQ(device->UpdateTexture(sys, dst), kOk);
  uint32_t pitch = 0;
  EXPECT_EQ(px(ref->levelBytes(dst, 0, 0, &pitch), pitch, 3, 3), 0xFF000001u);
  EXPECT_EQ(px(ref->levelBytes(dst, 0, 1, &pitch), pitch, 1, 1), 0xFF000002u);

  Texture* autoGen = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, usage::AutoGenMipMap, fmt::A8R8G8B8, pool::Default,
                                  &autoGen),
            kOk);
  ASSERT_EQ(device->UpdateTexture(sys, autoGen), kOk);
  // The source's level 3 holds 0xFF000003, so a value of 0xFF000000 shows that this level was made
  // from level 0 and not copied.
  EXPECT_EQ(px(ref->levelBytes(autoGen, 0, 3, &pitch), pitch, 0, 0), 0xFF000000u);

  struct Bad {
    BaseTexture* from;
    BaseTexture* to;
  };
  Texture* big = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, fmt::A8R8G8B8, pool::Default, &big), kOk);
  Texture* otherFormat = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, fmt::X8R8G8B8, pool::Default, &otherFormat), kOk);
  // In order: a source outside system memory, a target larger than the source, a different format,
  // and a target that is itself in system memory.
  const Bad bad[] = {{dst, sys}, {sys, big}, {sys, otherFormat}, {sys, sys}};
  for (const Bad& b : bad) EXPECT_EQ(device->UpdateTexture(b.from, b.to), kInvalidCall);
  EXPECT_EQ(ref->misuseCount(), 4u);
  for (Texture* t : {sys, dst, autoGen, big, otherFormat}) t->Release();
}

TEST_F(PixelTest, CubeFacesAreSeparateImages) {
  CubeTexture* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, fmt::A8R8G8B8, pool::Managed, &cube), kOk);
  LockedRect lr;
  ASSERT_EQ(cube->LockRect(CubeFace::NegativeY, 0, &lr, nullptr, 0), kOk);
  uint32_t v = 0x12345678;
  std::memcpy(lr.bits, &v, 4);
  ASSERT_EQ(cube->UnlockRect(CubeFace::NegativeY, 0), kOk);
  uint32_t pitch = 0;
  // NegativeY is face index 3 here. Its neighbour, face 2, must still read zero, which shows that
  // the write stayed within one face.
  EXPECT_EQ(px(ref->levelBytes(cube, 3, 0, &pitch), pitch, 0, 0), 0x12345678u);
  EXPECT_EQ(px(ref->levelBytes(cube, 2, 0, &pitch), pitch, 0, 0), 0u);
  ASSERT_EQ(device->SetTexture(9, cube), kOk);
  ASSERT_EQ(device->SetTexture(9, nullptr), kOk);
  cube->Release();
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST(GfxFormat, PixelsRoundTrip) {
  struct Case {
    Format format;
    uint32_t argb;
    size_t bytes;
    // Bytes are in memory order, lowest first: 0x80FF4000 is stored as blue 00, green 40, red FF,
    // alpha 80. In G16R16 red takes the first two bytes, and 1.0 as a half float is 0x3C00.
    uint8_t encoded[8];
  };
  const Case cases[] = {
      {fmt::A8R8G8B8, 0x80FF4000u, 4, {0x00, 0x40, 0xFF, 0x80}},
      {fmt::L8, 0xFF808080u, 1, {0x80}},
      {fmt::A8L8, 0x40FFFFFFu, 2, {0xFF, 0x40}},
      {fmt::R5G6B5, 0xFF0000FFu, 2, {0x1F, 0x00}},
      {fmt::G16R16, 0xFFFF0000u, 4, {0xFF, 0xFF, 0x00, 0x00}},
      {fmt::R16F, 0xFFFF0000u, 2, {0x00, 0x3C}},
  };
  for (const Case& c : cases) {
    uint8_t out[16] = {};
    encodePixel(c.format, argbToFloat4(c.argb), out);
    EXPECT_EQ(std::memcmp(out, c.encoded, c.bytes), 0) << c.format;
    EXPECT_EQ(formatInfo(c.format).bytesPerPixel, c.bytes);
  }
  // Each value is exactly representable as a half float, so the round trip can be compared for
  // equality. The list includes 65504, the largest finite half, and 2 to the power -14, the
  // smallest normal one.
  for (float f : {0.0f, 1.0f, -2.5f, 0.333251953125f, 65504.0f, 6.103515625e-05f}) {
    EXPECT_EQ(halfToFloat(floatToHalf(f)), f);
  }
  EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048.0f), 0x3C00);  // ties go to even
  // Halves near 1.0 are 1/1024 apart, so 3/2048 lies midway between 0x3C01 and 0x3C02, and the
  // even one is chosen.
  EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048.0f), 0x3C02);
  // A value beyond the half range becomes infinity, encoded as 0x7C00.
  EXPECT_EQ(floatToHalf(1e6f), 0x7C00);
}

}  // namespace
}  // namespace plat::gfx::testing
