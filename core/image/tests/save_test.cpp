// BMP, PNG and JPEG writers and the screenshot procedure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <map>
#include <string>

#include "core/image/bitmap.h"
#include "core/image/image_env.h"
#include "core/image/png_support.h"
#include "core/image/screenshot.h"
#include "core/image/tests/image_test_util.h"
#include "core/strings/byte_buffer.h"
#include "platform/fs.h"
#include "platform/tests/scoped_restore.h"

using servlib::bitmap_c;
using image_test::px;
using V = std::vector<int>;

namespace {

// Assembles a little-endian value, so bytes 0x36, 0, 0, 0 give 54. The top byte is widened to
// uint32_t first because a promoted int shifted by 24 would reach the sign bit for bytes of 128
// and up. Nothing checks `at`, so callers compare the size beforehand.
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Copies the bytes out before the buffer is freed. A bitmap that encode_bmp does not write comes
// back as an empty vector, which is how the 16-bit case is checked.
std::vector<uint8_t> bmp_of(const bitmap_c& b) {
  servlib::byte_buffer buf;
  b.encode_bmp(buf);
  std::vector<uint8_t> v(buf.data, buf.data + buf.size);
  servlib::byte_buffer_free(buf);
  return v;
}

// The PNG encoding, or nothing when encode_png reported failure.
std::vector<uint8_t> png_of(const bitmap_c& b) {
  servlib::byte_buffer buf;
  servlib::byte_buffer_init(buf);
  const bool ok = b.encode_png(buf);
  std::vector<uint8_t> v(buf.data, buf.data + buf.size);
  servlib::byte_buffer_free(buf);
  // Checked on each call: success must come with bytes, and failure must leave the buffer empty.
  EXPECT_EQ(ok, !v.empty());
  return v;
}

// Fills the pixels with 11, 48, 85, 122 and so on. As 37 is odd, the sequence modulo 256 repeats
// only after 256 bytes, so swapped channels or shifted rows show up. A depth other than 8, 24 or
// 32 creates no image.
bitmap_c numbered(int w, int h, int bits) {
  bitmap_c b;
  if (bits == 8) b.create8(w, h);
  if (bits == 24) b.create24(w, h);
  if (bits == 32) b.create32(w, h);
  for (int i = 0; i < w * h * b.bytes_per_pixel(); ++i) b.pixels()[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

TEST(ImageSave, BmpLayout) {
  const struct {
    int w, h, bits;
    // 54 header bytes plus padded rows: 3 x 1 at 24 bits is 54 + 12 = 66, 2 x 2 at 32 bits is 54 +
    // 2 x 8 = 70, 3 x 2 at 8 bits is 54 + 2 x 4 = 62.
    size_t size;
  } cases[] = {{3, 1, 24, 66}, {2, 2, 32, 70}, {3, 2, 8, 62}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const bitmap_c b = numbered(c.w, c.h, c.bits);
    const std::vector<uint8_t> out = bmp_of(b);
    ASSERT_EQ(out.size(), c.size);
    // Rounds the row length up to a multiple of 4: 9 bytes become 12, 3 become 4, and 8 stay 8.
    const int row = ((c.w * c.bits / 8 + 3) / 4) * 4;
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    EXPECT_EQ(rd32(out, 2), c.size);
    EXPECT_EQ(rd32(out, 10), 54u);  // no colour table, also for 8 bits
    EXPECT_EQ(rd32(out, 14), 40u);
    EXPECT_EQ(static_cast<int>(rd32(out, 18)), c.w);
    EXPECT_EQ(static_cast<int>(rd32(out, 22)), c.h);
    EXPECT_EQ(rd16(out, 26), 1);
    EXPECT_EQ(rd16(out, 28), c.bits);
    EXPECT_EQ(rd32(out, 34), static_cast<uint32_t>(row * c.h));
    // Bottom row first, padded with zeros.
    for (int i = 0; i < c.h; ++i) {
      const uint8_t* src = b.row(c.h - 1 - i);
      const size_t at = 54 + static_cast<size_t>(i) * row;
      const int n = c.w * c.bits / 8;
      EXPECT_TRUE(std::equal(src, src + n, out.begin() + at));
      for (int k = n; k < row; ++k) EXPECT_EQ(out[at + k], 0);
    }
    // And it reads back (24 and 32 bits).
    if (c.bits != 8) {
      bitmap_c back;
      ASSERT_TRUE(back.load_bmp(out.data(), out.size()));
      EXPECT_TRUE(std::equal(b.pixels(), b.pixels() + c.w * c.h * c.bits / 8, back.pixels()));
    }
  }
  bitmap_c sixteen;
  sixteen.create16(2, 2);
  EXPECT_TRUE(bmp_of(sixteen).empty());
  // Appends to what the buffer holds.
  servlib::byte_buffer buf;
  servlib::byte_buffer_append(buf, "xy", 2);
  numbered(3, 1, 24).encode_bmp(buf);
  // The 2 bytes already there plus the 66 of a 3 x 1 image at 24 bits; the BMP signature therefore
  // starts at index 2.
  ASSERT_EQ(buf.size, 68u);
  EXPECT_EQ(buf.data[2], 'B');
  servlib::byte_buffer_free(buf);
}

TEST(ImageSave, PngDecodesBackToTheSamePixels) {
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    const bitmap_c b = numbered(7, 5, bits);
    const std::vector<uint8_t> out = png_of(b);
    ASSERT_FALSE(out.empty());
    bitmap_c back;
    ASSERT_TRUE(back.load_png(out.data(), out.size()));
    ASSERT_EQ(back.bits_per_pixel(), bits);
    // 35 is 7 x 5 pixels, so 35, 105 or 140 bytes are compared.
    EXPECT_TRUE(std::equal(b.pixels(), b.pixels() + 35 * bits / 8, back.pixels()));
  }
  EXPECT_TRUE(png_of(bitmap_c()).empty());
}

TEST(ImageSave, PngLongerThanTheFirstGuessIsEncodedWhole) {
  // Noise in a tall, narrow image: each row adds a filter byte the first guess
  // (stride x height + 1124) does not count, so the encoding outgrows it.
  bitmap_c noise;
  // With a stride of 4 the guess is 4 x 3000 + 1124 = 13124 bytes, while the filtered rows take 5
  // x 3000 = 15000 before compression, which noise hardly shrinks.
  noise.create32(1, 3000);
  uint32_t seed = 12345;
  for (int i = 0; i < 3000 * 4; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 23 to 30, since the low bits of this kind of generator repeat after short periods
    // and would compress well.
    noise.pixels()[i] = static_cast<uint8_t>(seed >> 23);
  }
  const std::vector<uint8_t> out = png_of(noise);
  EXPECT_GT(out.size(), size_t{3000 * 4 + 1124});
  bitmap_c back;
  ASSERT_TRUE(back.load_png(out.data(), out.size()));
  EXPECT_TRUE(std::equal(noise.pixels(), noise.pixels() + 12000, back.pixels()));

  // Storage of exactly the encoded length keeps every byte; one byte less reports
  // the full length and keeps what fitted.
  const size_t len = out.size();
  std::vector<uint8_t> exact(len), short_by_one(len - 1);
  EXPECT_EQ(servlib::png_encode(4, 3000, exact.data(), len, noise.pixels(), 4, 1), len);
  // The direct call must also produce the same bytes as encode_png did for this bitmap.
  EXPECT_EQ(exact, out);
  EXPECT_EQ(servlib::png_encode(4, 3000, short_by_one.data(), len - 1, noise.pixels(), 4, 1), len);
  EXPECT_THROW(servlib::png_encode(5, 1, exact.data(), len, noise.pixels(), 5, 1), std::invalid_argument);
}

// `adobe` and `space` describe how the file stores its colours; `rgb` holds the decoded pixels, 3
// bytes each, with no padding between rows.
struct Decoded {
  int w = 0, h = 0, components = 0;
  bool adobe = false;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  std::vector<uint8_t> rgb;
};

// Only for data expected to be valid: the standard libjpeg error handler ends the process on a
// fatal error instead of returning. `bytes` must stay alive until decoding ends, as jpeg_mem_src
// reads from it in place.
Decoded decode_jpeg(const std::vector<uint8_t>& bytes) {
  Decoded d;
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), bytes.size());
  jpeg_read_header(&c, TRUE);
  d.adobe = c.saw_Adobe_marker;
  d.space = c.jpeg_color_space;
  // Has to come after jpeg_read_header, which picks a default output space, and before
  // jpeg_start_decompress, which fixes it.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  d.w = static_cast<int>(c.output_width);
  d.h = static_cast<int>(c.output_height);
  d.components = c.output_components;
  d.rgb.resize(static_cast<size_t>(d.w) * d.h * 3);
  while (c.output_scanline < c.output_height) {
    // libjpeg advances output_scanline with each line read, so it serves as both the loop counter
    // and the row index.
    JSAMPROW r = d.rgb.data() + static_cast<size_t>(c.output_scanline) * d.w * 3;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return d;
}

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> out;
  plat::readWholeFile(path, out);
  return out;
}

TEST(ImageSave, JpegIsRgbWithChannelsInPlace) {
  // Four flat 8 x 8 blocks: red, green, blue, grey.
  const bitmap_c b = image_test::make32(16, 16, [](int x, int y) -> uint32_t {
    // make32 stores each value as it lies in memory, so on a little-endian machine 0xFFFF0000
    // becomes blue 0, green 0, red 255, alpha 255.
    const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u};
    return colours[(y / 8) * 2 + x / 8];
  });
  std::FILE* f = std::fopen("out.jpg", "wb");
  ASSERT_NE(f, nullptr);
  // The file is read back right after this call and the test never closes `f`, so it relies on
  // save_jpeg having put everything on disk by the time it returns.
  ASSERT_TRUE(b.save_jpeg(93, f));
  const Decoded d = decode_jpeg(read_all("out.jpg"));
  // The Adobe marker tells a decoder that the three components are plain RGB; without it they may
  // be taken for YCbCr and come out in wrong colours.
  EXPECT_TRUE(d.adobe);
  EXPECT_EQ(d.space, JCS_RGB);
  ASSERT_EQ(d.w, 16);
  ASSERT_EQ(d.h, 16);
  const int want[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int* w = want[(y / 8) * 2 + x / 8];
      // JPEG is lossy, hence the tolerance. It can stay small because each colour fills a whole 8
      // x 8 coding block, so no block contains an edge.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.rgb[(y * 16 + x) * 3 + c], w[c], 4) << x << "," << y;
    }
  }
}

TEST(ImageSave, FailuresAreReportedAndNeverEndTheProcess) {
  const bitmap_c b = numbered(4, 4, 32);
  // A file opened for reading: every write fails inside the encoder.
  { std::FILE* f = std::fopen("ro.jpg", "wb"); std::fclose(f); }
  std::FILE* ro = std::fopen("ro.jpg", "rb");
  ASSERT_NE(ro, nullptr);
  // Getting past this line is part of the check, as libjpeg's default error handler would have
  // exited.
  EXPECT_FALSE(b.save_jpeg(93, ro));
  // Not 32 bits, and an empty image.
  EXPECT_FALSE(numbered(4, 4, 24).save_jpeg(93, std::fopen("x.jpg", "wb")));
  EXPECT_FALSE(bitmap_c().save_jpeg(93, std::fopen("y.jpg", "wb")));

  // Static so that the captureless lambda below can reach them; they are reset because statics
  // outlive one run of the test.
  static std::map<std::string, std::vector<uint8_t>> files;
  static bool fail_writes = false;
  files.clear();
  servlib::image_env::write_file = [](std::string_view name, const void* data, size_t size) {
    if (fail_writes) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    files[std::string(name)] = std::vector<uint8_t>(p, p + size);
    return true;
  };
  EXPECT_TRUE(b.save_png("a.png"));
  EXPECT_TRUE(b.save_bmp("a.bmp"));
  // 54 header bytes plus 4 x 4 pixels of 4 bytes.
  EXPECT_EQ(files["a.bmp"].size(), 54u + 64u);
  EXPECT_FALSE(bitmap_c().save_png("empty.png"));
  EXPECT_TRUE(files.count("empty.png") && files["empty.png"].empty());  // still created
  fail_writes = true;
  EXPECT_FALSE(b.save_png("b.png"));
  EXPECT_FALSE(b.save_bmp("b.bmp"));
  fail_writes = false;
  servlib::image_env::restore_defaults();
}

// A back buffer of 3 x 2 pixels with alpha 0 and rows 16 bytes apart.
class FakeBackBuffer : public servlib::backbuffer_source_i {
 public:
  // Makes acquire() refuse without counting or touching its output.
  bool fail = false;
  int acquired = 0;
  int released = 0;
  // Two rows of 16 bytes: 12 of pixels, then 4 of padding.
  uint8_t bits[32] = {};

  FakeBackBuffer() {
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        uint8_t* p = bits + y * 16 + x * 4;
        p[0] = static_cast<uint8_t>(10 * x);       // blue
        p[1] = static_cast<uint8_t>(100 + y);      // green
        p[2] = static_cast<uint8_t>(200 + x + y);  // red
        p[3] = 0;
      }
    // A copy that ignored the pitch would read these bytes as pixel (0, 1).
    bits[12] = bits[13] = bits[14] = bits[15] = 0xEE;  // pitch padding
  }
  bool acquire(servlib::captured_surface_s& out) override {
    if (fail) return false;
    ++acquired;
    out.bits = bits;
    out.width = 3;
    out.height = 2;
    out.pitch = 16;
    return true;
  }
  void release() override { ++released; }
};

TEST(Screenshot, CapturesOpaqueAndWritesEachFormat) {
  FakeBackBuffer fake;
  servlib::set_backbuffer_source(&fake);
  // Declared after `fake` and so destroyed before it: the source is cleared while the object still
  // exists, even when an ASSERT leaves the test early.
  test_support::AtExit sourceBack([] { servlib::set_backbuffer_source(nullptr); });

  bitmap_c shot;
  servlib::CaptureBackBuffer(shot);
  EXPECT_EQ(fake.released, 1);
  ASSERT_EQ(shot.width(), 3);
  ASSERT_EQ(shot.bits_per_pixel(), 32);
  EXPECT_EQ(px(shot, 2, 1), (V{20, 101, 203, 0}));  // alpha as the back buffer held it

  ASSERT_TRUE(servlib::save_screenshot("shot.png", servlib::screenshot_format_e::png, 0));
  bitmap_c png;
  const std::vector<uint8_t> png_bytes = read_all("shot.png");
  ASSERT_TRUE(png.load_png(png_bytes.data(), png_bytes.size()));
  // Unlike the raw capture above, the saved picture has alpha 255; with the back buffer's 0 it
  // would display as fully transparent.
  EXPECT_EQ(px(png, 0, 0), (V{0, 100, 200, 255}));
  EXPECT_EQ(px(png, 2, 1), (V{20, 101, 203, 255}));

  ASSERT_TRUE(servlib::save_screenshot("shot.bmp", servlib::screenshot_format_e::bmp, 0));
  bitmap_c bmp;
  const std::vector<uint8_t> bmp_bytes = read_all("shot.bmp");
  ASSERT_TRUE(bmp.load_bmp(bmp_bytes.data(), bmp_bytes.size()));
  EXPECT_EQ(px(bmp, 1, 0), (V{10, 100, 201, 255}));

  // save_bug_picture writes into this directory, so it is created first.
  ASSERT_TRUE(plat::createDirectories("screenshots"));
  ASSERT_TRUE(servlib::save_bug_picture());
  const Decoded d = decode_jpeg(read_all("screenshots/bug.jpg"));
  EXPECT_EQ(d.w, 3);
  EXPECT_EQ(d.h, 2);
  // Blue is 0 at this pixel, so swapped channels would miss by far more than the tolerance.
  EXPECT_NEAR(d.rgb[0], 200, 6);  // red first in the file

  // No copy of the back buffer: the bitmap stays as it was, an empty picture is written
  // and the failure is reported.
  fake.fail = true;
  bitmap_c kept = shot;
  servlib::CaptureBackBuffer(kept);
  // Sharing storage proves more than equal pixels would: the failed capture did not even
  // reallocate the bitmap.
  EXPECT_TRUE(kept.shares_core_with(shot));
  EXPECT_FALSE(servlib::save_screenshot("none.png", servlib::screenshot_format_e::png, 0));
  EXPECT_TRUE(plat::fileExists("none.png"));
}

}  // namespace
