// Cursor and animated-cursor files (fixtures/make_fixtures.py) read into memory, and the
// drawn cursor on the reference device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "interface/skin/cursor_file.h"
#include "interface/skin/tests/picture_fixture.h"
#include "render/draw/immediate_mode.h"

namespace picture_test {
namespace {

// Frames in memory: size, hotspot and ARGB pixels, top row first.
class MemoryStore final : public CursorImageStore {
 public:
  struct Frame {
    int w = 0, h = 0;
    short hx = 0, hy = 0;
    std::vector<std::uint32_t> pixels;
  };
  void resize(std::uint32_t count) override { frames.assign(count, Frame{}); }
  bool begin(std::uint32_t frame, int w, int h, short hx, short hy, PixelSink& sink) override {
    Frame& f = frames.at(frame);
    f = {w, h, hx, hy, std::vector<std::uint32_t>(std::size_t(w) * std::size_t(h))};
    sink = {reinterpret_cast<std::uint8_t*>(f.pixels.data()), w * 4, w, h};
    return true;
  }
  void end(std::uint32_t) override {}
  std::vector<Frame> frames;
};

struct Read {
  explicit Read(const Bytes& b) : bytes(b) { ok = ReadCursorData(bytes.data(), bytes.size(), store, steps, duration); }
  Bytes bytes;
  MemoryStore store;
  std::vector<CursorStep> steps;
  float duration = 0;
  bool ok = false;
};

void putU32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
std::size_t find(const Bytes& b, const char* id) {
  for (std::size_t i = 0; i + 4 <= b.size(); ++i)
    if (std::memcmp(&b[i], id, 4) == 0) return i;
  return b.size();
}

TEST(CursorFile, StillCursorWithBottomUpRows) {
  Read r(fixture("still.cur"));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.store.frames.size(), 1u);
  EXPECT_EQ(r.steps, (std::vector<CursorStep>{{1, 0}}));
  EXPECT_EQ(r.duration, 1.0f);
  const MemoryStore::Frame& f = r.store.frames[0];
  EXPECT_EQ(f.w, 2);
  EXPECT_EQ(f.h, 2);
  EXPECT_EQ(f.hx, 3);
  EXPECT_EQ(f.hy, 4);
  // Texture row 0 is the top row of the picture (the last stored row).
  EXPECT_EQ(f.pixels, (std::vector<std::uint32_t>{0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du}));
}

TEST(CursorFile, AnimatedCursorStepsAndRates) {
  Read anim(fixture("anim.ani"));
  ASSERT_TRUE(anim.ok);
  ASSERT_EQ(anim.store.frames.size(), 2u);
  EXPECT_EQ(anim.store.frames[0].pixels[0], 0xFF010101u);
  EXPECT_EQ(anim.store.frames[1].pixels[0], 0xFF020202u);
  EXPECT_EQ(anim.steps, (std::vector<CursorStep>{{5, 1}, {10, 0}}));
  EXPECT_EQ(anim.duration, 15.0f);
  // A rate chunk of another length than the step count keeps the default rate.
  Read badRate(fixture("badrate.ani"));
  ASSERT_TRUE(badRate.ok);
  EXPECT_EQ(badRate.steps, (std::vector<CursorStep>{{7, 0}, {7, 1}}));
  EXPECT_EQ(badRate.duration, 14.0f);
}

TEST(CursorFile, StepAtTime) {
  const std::vector<CursorStep> steps = {{5, 0}, {10, 1}};
  const std::pair<float, int> cases[] = {{0.0f, 0}, {4.9f, 0}, {5.0f, 1}, {14.9f, 1}, {15.0f, 1}, {99.0f, 1}};
  for (const auto& [time, step] : cases) EXPECT_EQ(CursorStepAt(steps, time), step) << time;
  EXPECT_EQ(CursorStepAt({}, 0.0f), -1);
}

// Damaged files are refused without a read outside the bytes (the sanitizers watch), and
// keep what was read before the fault.
TEST(CursorFile, DamagedFilesAreRefused) {
  const Bytes good = fixture("anim.ani");
  const std::size_t anih = find(good, "anih"), list = find(good, "LIST"), icon = find(good, "icon");
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::size_t framesKept;
  };
  const Case cases[] = {
      {"not RIFF", [](Bytes& b) { b[0] = 'X'; }, 0},
      {"RIFF size past the file", [](Bytes& b) { putU32(b, 4, std::uint32_t(b.size())); }, 0},
      {"chunk past the RIFF body", [&](Bytes& b) { putU32(b, anih + 4, 0xFFFFFFF0u); }, 0},
      {"short anih", [&](Bytes& b) {
         // anih of 16 bytes followed by 20 bytes of a skipped chunk.
         putU32(b, anih + 4, 16);
         std::memcpy(&b[anih + 24], "junk", 4);
         putU32(b, anih + 28, 12);
       }, 0},
      {"frame count the file cannot hold", [&](Bytes& b) { putU32(b, anih + 12, 0x40000000u); }, 0},
      {"step count the file cannot hold", [&](Bytes& b) { putU32(b, anih + 16, 0x40000000u); }, 0},
      {"icon past its list", [&](Bytes& b) { putU32(b, icon + 4, 0x1000u); }, 2},
      {"list shorter than its frames", [&](Bytes& b) { putU32(b, list + 4, 12); }, 2},
      {"file cut inside the frames", [](Bytes& b) { b.resize(b.size() - 20); putU32(b, 4, std::uint32_t(b.size() - 8)); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.damage(b);
    Read r(b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.store.frames.size(), c.framesKept);
    EXPECT_GE(r.duration, 1.0f);
  }
  // A cursor image shorter than its pixels, and one of another bit count.
  const Bytes still = fixture("still.cur");
  for (std::size_t cut : {still.size() - 17, std::size_t(61), std::size_t(37), std::size_t(3)}) {
    Read r(Bytes(still.begin(), still.begin() + std::ptrdiff_t(cut)));
    EXPECT_FALSE(r.ok) << cut;
  }
  Bytes bits = still;
  bits[36] = 24;
  EXPECT_FALSE(Read(bits).ok);
}

class DrawCursorTest : public DeviceUiTest {};

TEST_F(DrawCursorTest, CornerFollowsHotspotAndScale) {
  const Bytes still = fixture("still.cur");
  CursorContainer cursor;
  ASSERT_TRUE(ReadCursorFile(still.data(), still.size(), cursor));
  ASSERT_NE(cursor.frames[0]->texture.texture, nullptr);
  const std::size_t before = log().draws.size();
  DrawCursor(cursor, {50, 40}, 2.0f);
  ASSERT_EQ(log().draws.size(), before + 1);
  const ImmediateVertex* v = GetImmediateMode().vertices;
  // Hotspot (3, 4) at scale 2: the corner at the cursor minus (6, 8), at -0.5 pixel.
  EXPECT_FLOAT_EQ(v[0].x, 50 - 6 - 0.5f);
  EXPECT_FLOAT_EQ(v[0].y, 40 - 8 - 0.5f);
  EXPECT_FLOAT_EQ(v[3].x, 50 - 6 + 4 - 0.5f);
  EXPECT_FLOAT_EQ(v[3].y, 40 - 8 + 4 - 0.5f);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  const auto& d = log().draws.back();
  EXPECT_EQ(d.textures[0], cursor.frames[0]->texture.texture);
  EXPECT_EQ(d.pixelShader, nullptr);
  EXPECT_EQ(log().renderState(d, plat::gfx::rs::AlphaBlendEnable), 1u);
  EXPECT_EQ(log().renderState(d, plat::gfx::rs::ZEnable), 0u);

  // Nothing without steps, or for a step whose frame is missing or has no texture.
  CursorContainer empty;
  DrawCursor(empty, {0, 0}, 1.0f);
  cursor.steps = {{1, 5}};
  DrawCursor(cursor, {0, 0}, 1.0f);
  cursor.steps = {{1, 0}};
  ResetTexture(cursor.frames[0]->texture);
  DrawCursor(cursor, {0, 0}, 1.0f);
  EXPECT_EQ(log().draws.size(), before + 1);
}

}  // namespace
}  // namespace picture_test
