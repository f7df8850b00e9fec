/*
 * Checks bitmap_c on tiny images whose bytes are computed from their position, so a misplaced
 * pixel shows up as a wrong number. The tests cover creation, sharing of one pixel store between
 * copies, conversion to 32 bits, blitting, halving and the bounds of non-transparent pixels.
 * Several keep a second holder of the same store to prove that a change to one bitmap does not
 * reach the other.
 */
#include "core/image/bitmap.h"

#include <gtest/gtest.h>

#include "core/image/tests/image_test_util.h"

using servlib::bitmap_c;
using image_test::px;

namespace {

// Each pixel encodes its place as 10 y + x, which is unique for widths up to 10; (3, 1) holds 13.
bitmap_c grey(int w, int h) {
  bitmap_c b;
  b.create8(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.row(y)[x] = static_cast<uint8_t>(10 * y + x);
  return b;
}

TEST(Bitmap, FormatsAndEmptyCore) {
  struct Case {
    bool (bitmap_c::*create)(int, int);
    int bytes, bits;
  } cases[] = {{&bitmap_c::create8, 1, 8},
               {&bitmap_c::create15, 2, 15},
               {&bitmap_c::create16, 2, 16},
               {&bitmap_c::create24, 3, 24},
               {&bitmap_c::create32, 4, 32}};
  for (const auto& c : cases) {
    bitmap_c b;
    EXPECT_EQ(b.width(), 0);
    // A bitmap that was never created still reports one reference, not zero.
    EXPECT_EQ(b.ref_count(), 1);
    ASSERT_TRUE((b.*c.create)(5, 3));
    EXPECT_EQ(b.bytes_per_pixel(), c.bytes);
    EXPECT_EQ(b.bits_per_pixel(), c.bits);
    EXPECT_EQ(b.stride(), 5 * c.bytes);
    b.reset();
    EXPECT_EQ(b.width(), 0);
    EXPECT_EQ(b.height(), 0);
  }
  bitmap_c b;
  EXPECT_FALSE(b.create32(-1, 4));
  EXPECT_FALSE(b.create32(1 << 30, 1));  // the stride does not fit an int
  // Both refused sizes must leave the bitmap as empty as before.
  EXPECT_TRUE(b.empty());
}

TEST(Bitmap, CopiesShareUntilMadeUnique) {
  bitmap_c a = grey(4, 2);
  bitmap_c b;
  b = a;
  EXPECT_TRUE(a.shares_core_with(b));
  EXPECT_EQ(a.ref_count(), 2);
  b.make_unique();
  EXPECT_FALSE(a.shares_core_with(b));
  EXPECT_EQ(a.ref_count(), 1);
  EXPECT_EQ(b.ref_count(), 1);
  b.row(1)[3] = 200;
  EXPECT_EQ(a.row(1)[3], 13);
  EXPECT_EQ(b.row(1)[2], 12);  // the copy kept the pixels

  // Writers make a shared bitmap unique before they write.
  bitmap_c c = a;
  c.set_alpha_opaque();  // 8-bit: no alpha, nothing to do
  bitmap_c d;
  d.create32(2, 1);
  bitmap_c e = d;
  e.set_alpha_opaque();
  // Also relies on create32 handing out zeroed pixels.
  EXPECT_EQ(px(d, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(px(e, 1, 0), (std::vector<int>{0, 0, 0, 255}));
}

TEST(Bitmap, To32KeepsColoursWithOpaqueAlpha) {
  for (int w : {3, 4}) {  // 3 x 1 x 3 bytes is not a multiple of 12; 4 x 1 is
    bitmap_c b;
    b.create24(w, 1);
    for (int x = 0; x < w; ++x) {
      b.row(0)[x * 3] = static_cast<uint8_t>(x);
      b.row(0)[x * 3 + 1] = static_cast<uint8_t>(10 + x);
      b.row(0)[x * 3 + 2] = static_cast<uint8_t>(20 + x);
    }
    // Holding a second reference forces to32 to build a new store; converting in place would
    // change keep as well.
    bitmap_c keep = b;
    b.to32();
    ASSERT_EQ(b.bits_per_pixel(), 32);
    for (int x = 0; x < w; ++x) EXPECT_EQ(px(b, x, 0), (std::vector<int>{x, 10 + x, 20 + x, 255}));
    EXPECT_EQ(keep.bits_per_pixel(), 24);
  }
  // to32 leaves an 8-bit bitmap in its own format.
  bitmap_c g = grey(2, 2);
  g.to32();
  EXPECT_EQ(g.bits_per_pixel(), 8);
}

TEST(Bitmap, BlitCopiesInsideBothAndConvertsBetween24And32) {
  bitmap_c src;
  src.create24(3, 2);
  // Rows are 9 bytes with no padding, so pixel (1, 0) is 4, 5, 6 and pixel (2, 1), at byte 15, is
  // 16, 17, 18.
  for (int i = 0; i < 18; ++i) src.pixels()[i] = static_cast<uint8_t>(i + 1);

  bitmap_c dst;
  dst.create32(4, 3);
  // Arguments run source x, y, destination x, y, then size: source (1, 0) lands on (2, 1) and
  // gains alpha 255.
  dst.blit(1, 0, 2, 1, 2, 2, src);
  EXPECT_EQ(px(dst, 2, 1), (std::vector<int>{4, 5, 6, 255}));
  EXPECT_EQ(px(dst, 3, 2), (std::vector<int>{16, 17, 18, 255}));
  EXPECT_EQ(px(dst, 1, 1), (std::vector<int>{0, 0, 0, 0}));

  bitmap_c back;
  back.create24(2, 2);
  back.blit(2, 1, 0, 0, 2, 2, dst);
  EXPECT_EQ(px(back, 0, 0), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(px(back, 1, 1), (std::vector<int>{16, 17, 18}));

  // Out of range on either side: nothing happens.
  bitmap_c untouched;
  untouched.create24(2, 2);
  // Each case crosses one edge: source left, right and bottom, then destination left, right and
  // bottom. For example, x = 2 with width 2 ends at 4 in a source 3 wide.
  const struct { int sx, sy, dx, dy, w, h; } bad[] = {
      {-1, 0, 0, 0, 1, 1}, {2, 0, 0, 0, 2, 1}, {0, 1, 0, 0, 1, 2},
      {0, 0, -1, 0, 1, 1}, {0, 0, 1, 0, 2, 1}, {0, 0, 0, 1, 1, 2}};
  for (const auto& c : bad) {
    untouched.blit(c.sx, c.sy, c.dx, c.dy, c.w, c.h, src);
    EXPECT_EQ(px(untouched, 0, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(px(untouched, 1, 1), (std::vector<int>{0, 0, 0}));
  }
}

TEST(Bitmap, HalfSizeAveragesAndKeepsRowsAlignedForOddSizes) {
  // 5 x 4 grey: value 10 y + x. Output (x, y) = mean of the 2 x 2 block at (2x, 2y).
  bitmap_c b = grey(5, 4);
  // The fifth column has no partner and is dropped.
  b.half_size();
  ASSERT_EQ(b.width(), 2);
  ASSERT_EQ(b.height(), 2);
  EXPECT_EQ(b.stride(), 2);
  // Division truncates: the first block sums to 22 and gives 5, the last sums to 110 and gives 27.
  const int want[2][2] = {{(0 + 1 + 10 + 11) / 4, (2 + 3 + 12 + 13) / 4},
                          {(20 + 21 + 30 + 31) / 4, (22 + 23 + 32 + 33) / 4}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.row(y)[x], want[y][x]) << x << "," << y;

  // A shared bitmap gets a new store; the other holder keeps the full image.
  bitmap_c c;
  c.create32(3, 3);
  // The largest value, 35 * 7 = 245, still fits a byte, so nothing wraps.
  for (int i = 0; i < 36; ++i) c.pixels()[i] = static_cast<uint8_t>(i * 7);
  bitmap_c keep = c;
  c.half_size();
  EXPECT_EQ(keep.width(), 3);
  EXPECT_EQ(keep.pixels()[35], static_cast<uint8_t>(35 * 7));
  ASSERT_EQ(c.width(), 1);
  for (int ch = 0; ch < 4; ++ch) {
    // The expected mean comes from keep, because c no longer has the full image. For channel 0 it
    // is (0 + 28 + 84 + 112) / 4 = 56.
    const int sum = keep.row(0)[ch] + keep.row(0)[4 + ch] + keep.row(1)[ch] + keep.row(1)[4 + ch];
    EXPECT_EQ(c.pixels()[ch], sum / 4);
  }
}

TEST(Bitmap, OpaqueBounds) {
  bitmap_c b;
  b.create32(4, 2);
  auto r = b.opaque_bounds();
  // With no visible pixel the box comes back inverted, left and top at the last column and row and
  // right and bottom at 0, so left > right here means nothing was found.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{3, 1, 0, 0}));
  // An alpha of 1 is enough to count. The edges are inclusive, so a single pixel gives left =
  // right and top = bottom.
  b.row(1)[3 * 4 + 3] = 1;
  r = b.opaque_bounds();
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{3, 1, 3, 1}));
  // The box grows to hold both pixels, (1, 0) and (3, 1).
  b.row(0)[1 * 4 + 3] = 255;
  r = b.opaque_bounds();
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{1, 0, 3, 1}));
}

}  // namespace
