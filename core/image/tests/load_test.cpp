// Decoders over the fixture files made by fixtures/make_fixtures.py.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "core/image/bitmap.h"
#include "core/image/image_env.h"
#include "core/image/tests/image_test_util.h"

using servlib::bitmap_c;
using image_test::fixture;
using image_test::px;
using V = std::vector<int>;

namespace {

using Decoder = bool (bitmap_c::*)(const void*, size_t);

struct PixelCheck {
  int x, y;
  V bytes;
};

struct DecodeCase {
  const char* file;
  Decoder decoder;
  int w, h, bits;
  std::vector<PixelCheck> pixels;
};

// The 3 x 2 picture of the fixtures in blue, green, red (, alpha) order.
const std::vector<PixelCheck> kPic24 = {{0, 0, {0, 0, 255}},    {1, 0, {0, 255, 0}},
                                        {2, 0, {255, 0, 0}},    {0, 1, {30, 20, 10}},
                                        {1, 1, {70, 60, 50}},   {2, 1, {110, 100, 90}}};
const std::vector<PixelCheck> kPic32 = {{0, 0, {0, 0, 255, 255}},  {1, 0, {0, 255, 0, 128}},
                                        {2, 0, {255, 0, 0, 0}},    {0, 1, {30, 20, 10, 40}},
                                        {1, 1, {70, 60, 50, 80}},  {2, 1, {110, 100, 90, 120}}};

std::vector<DecodeCase> decode_cases() {
  std::vector<PixelCheck> interlaced;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) interlaced.push_back({x, y, {x + y, y * 40, x * 40}});
  return {
      {"rgba_3x2.png", &bitmap_c::load_png, 3, 2, 32, kPic32},
      {"rgb_3x2.png", &bitmap_c::load_png, 3, 2, 24, kPic24},
      {"grey_3x2.png", &bitmap_c::load_png, 3, 2, 8,
       {{0, 0, {0}}, {1, 0, {128}}, {2, 0, {255}}, {0, 1, {1}}, {2, 1, {3}}}},
      // Sub-byte grey keeps its values, unscaled.
      {"grey4_4x1.png", &bitmap_c::load_png, 4, 1, 8,
       {{0, 0, {1}}, {1, 0, {2}}, {2, 0, {3}}, {3, 0, {15}}}},
      {"interlaced_5x5.png", &bitmap_c::load_png, 5, 5, 24, interlaced},
      // BMP rows are padded to 4 bytes (9 + 3) and stored bottom first.
      {"bgr_3x2.bmp", &bitmap_c::load_bmp, 3, 2, 24, kPic24},
      {"bgra_3x2.bmp", &bitmap_c::load_bmp, 3, 2, 32, kPic32},
      // TGA: descriptor 0x20 stores the top row first (this one after a 3-byte id).
      {"top_3x2.tga", &bitmap_c::load_tga, 3, 2, 24, kPic24},
      {"bottom_3x2.tga", &bitmap_c::load_tga, 3, 2, 24, kPic24},
      {"top_3x2_32.tga", &bitmap_c::load_tga, 3, 2, 32, kPic32},
      {"grey_2x2.tga", &bitmap_c::load_tga, 2, 2, 8, {{0, 0, {7}}, {1, 0, {8}}, {0, 1, {9}}, {1, 1, {10}}}},
      // DXT1, c0 > c1: red/blue with thirds between; the second block is white/black at
      // index 2. Only the 5 x 3 image pixels are written.
      {"dxt1_5x3.dds", &bitmap_c::load_dds, 5, 3, 32,
       {{0, 0, {0, 0, 248, 255}},
        {1, 0, {248, 0, 0, 255}},
        {2, 0, {83, 0, 165, 255}},
        {3, 0, {165, 0, 83, 255}},
        {0, 1, {165, 0, 83, 255}},
        {3, 1, {0, 0, 248, 255}},
        {2, 2, {248, 0, 0, 255}},
        {4, 0, {165, 168, 165, 255}},
        {4, 2, {165, 168, 165, 255}}}},
      // c0 <= c1: entry 2 is the plain mean, entry 3 (c0 + 2 c1 + 1) / 3 with alpha 0.
      {"dxt1_c0_le_c1_4x4.dds", &bitmap_c::load_dds, 4, 4, 32,
       {{0, 0, {248, 0, 0, 255}},
        {1, 0, {0, 0, 248, 255}},
        {2, 3, {124, 0, 124, 255}},
        {3, 3, {83, 0, 165, 0}}}},
      // 5:6:5 masks: a 5-bit red 31 is 248; no alpha mask gives alpha 0.
      {"mask565_2x1.dds", &bitmap_c::load_dds, 2, 1, 32,
       {{0, 0, {0, 0, 248, 0}}, {1, 0, {248, 252, 0, 0}}}},
      {"bgrx_2x1.dds", &bitmap_c::load_dds, 2, 1, 32,
       {{0, 0, {0x33, 0x22, 0x11, 0}}, {1, 0, {0x66, 0x55, 0x44, 0}}}},
  };
}

// A copy of exactly `n` bytes on the heap, so that any read past it is caught.
std::unique_ptr<uint8_t[]> exact(const std::vector<uint8_t>& data, size_t n) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(p.get(), data.data(), n);
  return p;
}

TEST(ImageLoad, DecodersReadTheFixtures) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> data = fixture(c.file);
    ASSERT_FALSE(data.empty());
    for (bool through_load : {false, true}) {
      bitmap_c b;
      auto copy = exact(data, data.size());
      const bool ok = through_load ? b.load(copy.get(), data.size())
                                   : (b.*c.decoder)(copy.get(), data.size());
      ASSERT_TRUE(ok);
      ASSERT_EQ(b.width(), c.w);
      ASSERT_EQ(b.height(), c.h);
      ASSERT_EQ(b.bits_per_pixel(), c.bits);
      for (const PixelCheck& p : c.pixels) EXPECT_EQ(px(b, p.x, p.y), p.bytes) << p.x << "," << p.y;
    }
  }
}

TEST(ImageLoad, UnsupportedFormatsFailAndLeaveAnEmptyBitmap) {
  static std::vector<std::string> reported;
  reported.clear();
  servlib::image_env::report_error = [](const char* text) { reported.emplace_back(text); };
  const struct {
    const char* file;
    Decoder decoder;
    bool reports;
  } cases[] = {
      {"palette_2x2.png", &bitmap_c::load_png, true},
      {"rgb16_2x2.png", &bitmap_c::load_png, false},
      {"greyalpha_2x2.png", &bitmap_c::load_png, false},
      {"dxt5_4x4.dds", &bitmap_c::load_dds, false},
      {"rgb24_2x1.dds", &bitmap_c::load_dds, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    reported.clear();
    const std::vector<uint8_t> data = fixture(c.file);
    bitmap_c b;
    b.create32(2, 2);
    EXPECT_FALSE((b.*c.decoder)(data.data(), data.size()));
    EXPECT_EQ(b.width(), 0);
    EXPECT_EQ(b.height(), 0);
    EXPECT_FALSE(b.load(data.data(), data.size()));
    EXPECT_EQ(reported.empty(), !c.reports);
    if (c.reports) {
      EXPECT_EQ(reported[0], "unsupported png format");
    }
  }
  servlib::image_env::restore_defaults();

  bitmap_c b;
  const uint8_t one = 0;
  EXPECT_FALSE(b.load(&one, 0));

  // A top-down BMP (negative height) is refused.
  std::vector<uint8_t> bmp = fixture("bgr_3x2.bmp");
  bmp[22] = 0xFE;
  bmp[23] = bmp[24] = bmp[25] = 0xFF;
  EXPECT_FALSE(b.load_bmp(bmp.data(), bmp.size()));
  // No pixels: width 0 with half a billion rows is an empty image, returned at once
  // rather than walked row by row.
  bmp = fixture("bgr_3x2.bmp");
  bmp[18] = bmp[19] = 0;
  bmp[22] = 0x36;
  bmp[23] = 0xFE;
  bmp[24] = 0xF8;
  bmp[25] = 0x20;
  EXPECT_TRUE(b.load_bmp(bmp.data(), bmp.size()));
  EXPECT_EQ(b.width(), 0);
  EXPECT_TRUE(b.empty());
  b.half_size();
  EXPECT_EQ(b.opaque_bounds().left, -1);
  // A TGA with a height of 0 is an empty image.
  std::vector<uint8_t> tga = fixture("top_3x2.tga");
  tga[14] = tga[15] = 0;
  EXPECT_TRUE(b.load_tga(tga.data(), tga.size()));
  EXPECT_EQ(b.width(), 3);
  EXPECT_EQ(b.height(), 0);
}

TEST(ImageLoad, EveryTruncationIsRefusedWithoutReadingPastTheData) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> data = fixture(c.file);
    for (size_t n = 0; n < data.size(); ++n) {
      auto copy = exact(data, n);
      bitmap_c b;
      EXPECT_FALSE((b.*c.decoder)(copy.get(), n)) << "length " << n;
      EXPECT_TRUE(b.empty());
      EXPECT_FALSE(b.load(copy.get(), n)) << "length " << n;
    }
  }
  // DDS and BMP headers that announce more pixels than the data holds.
  std::vector<uint8_t> dds = fixture("mask565_2x1.dds");
  dds[16] = 0xFF;
  dds[17] = 0xFF;  // width 65535
  bitmap_c b;
  EXPECT_FALSE(b.load_dds(dds.data(), dds.size()));
  std::vector<uint8_t> bmp = fixture("bgr_3x2.bmp");
  bmp[10] = 70;  // pixel data offset moved past the start of the rows
  EXPECT_FALSE(b.load_bmp(bmp.data(), bmp.size()));
  // A PNG header announcing far more pixels than its data could inflate to is refused
  // before any pixel memory is taken for it (100000 x 100000 RGB would be 30 GB).
  std::vector<uint8_t> png = fixture("rgb_3x2.png");
  for (int i : {16, 20}) {
    png[i] = 0;
    png[i + 1] = 0x01;
    png[i + 2] = 0x86;
    png[i + 3] = 0xA0;
  }
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  EXPECT_FALSE(b.load_png(png.data(), png.size()));
}

TEST(ImageLoad, PngFileGoesThroughTheFileSeamAndReportsDecodeFailures) {
  static std::string asked;
  static std::vector<uint8_t> contents;
  servlib::image_env::read_file = [](std::string_view name, std::vector<uint8_t>& out) {
    asked = std::string(name);
    if (name == "missing.png") return false;
    out = contents;
    return true;
  };
  bitmap_c b;
  contents = fixture("rgba_3x2.png");
  EXPECT_TRUE(b.load_png_file("ui\\pic.png"));
  EXPECT_EQ(asked, "ui\\pic.png");
  EXPECT_EQ(b.width(), 3);

  EXPECT_FALSE(b.load_png_file("missing.png"));
  EXPECT_TRUE(b.empty());

  contents = fixture("greyalpha_2x2.png");
  EXPECT_FALSE(b.load_png_file("bad.png"));
  EXPECT_TRUE(b.empty());
  servlib::image_env::restore_defaults();
}

}  // namespace
