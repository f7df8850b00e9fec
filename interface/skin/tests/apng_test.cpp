// The animated picture player over fixture files (fixtures/make_fixtures.py, and
// pil_anim.png from an independent writer), into a memory canvas.
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <utility>

#include "interface/skin/anim_picture.h"
#include "interface/skin/tests/picture_fixture.h"

namespace picture_test {
namespace {

// A player started over a fixture at frame stamp 10.
struct Played {
  explicit Played(const char* name, int playsOverride = 0) : bytes(fixture(name)) {
    player.playsOverride = playsOverride;
    started = player.start(bytes.data(), bytes.size(), canvas, 10);
  }
  // One advance per frame from stamp 10 on.
  bool step(float dt) { return player.advance(canvas, stamp++, dt); }

  Bytes bytes;
  MemoryCanvas canvas;
  ApngPlayer player;
  bool started = false;
  std::uint32_t stamp = 10;
};

// Every point of the canvas (and one around it) that the hit test takes.
std::set<std::pair<int, int>> hits(const ApngPlayer& p) {
  std::set<std::pair<int, int>> out;
  for (int y = -1; y <= int(p.height); ++y)
    for (int x = -1; x <= int(p.width); ++x)
      if (p.hitTest(x, y)) out.insert({x, y});
  return out;
}

TEST(ApngPlayer, LoopsEndlesslyWithFramesAtTheirOffsets) {
  Played a("loop.png");
  ASSERT_TRUE(a.started);
  EXPECT_EQ(a.player.playsLeft, -1);  // 0 plays in the file
  EXPECT_EQ(a.player.framesLeft, 2);
  // The first draw advances: the whole canvas for 1/0 s, which counts as 1/100.
  EXPECT_FALSE(a.player.advance(a.canvas, 10, 0.0f));
  EXPECT_FLOAT_EQ(a.player.nextFrameIn, 0.01f);
  EXPECT_EQ(a.canvas.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(a.canvas.pixel(1, 1), 0xC8040506u);
  // A second draw in the same frame does not advance.
  EXPECT_FALSE(a.player.advance(a.canvas, 10, 5.0f));
  EXPECT_FLOAT_EQ(a.player.nextFrameIn, 0.01f);
  // Not due in the next frame (10 ms left); due in the one after: the 2 x 1 frame lands
  // at (1, 1) and (2, 1), the rest stays.
  EXPECT_FALSE(a.player.advance(a.canvas, 11, 0.02f));
  EXPECT_EQ(a.canvas.pixel(1, 1), 0xC8040506u);
  EXPECT_FALSE(a.player.advance(a.canvas, 12, 0.02f));
  EXPECT_EQ(a.canvas.pixel(1, 1), 0x63090909u);
  EXPECT_EQ(a.canvas.pixel(2, 1), 0x63090909u);
  EXPECT_EQ(a.canvas.pixel(0, 1), 0x00010203u);
  EXPECT_EQ(a.canvas.pixel(2, 0), 0x0A0000FFu);
  // It never ends.
  for (std::uint32_t s = 13; s < 200; ++s) EXPECT_FALSE(a.player.advance(a.canvas, s, 0.02f));
  EXPECT_EQ(a.player.playsLeft, -1);
}

TEST(ApngPlayer, HitMaskOfTheFirstFrame) {
  Played a("loop.png");
  a.step(0.02f);
  a.step(0.02f);  // the second frame does not change the mask
  const std::set<std::pair<int, int>> expected = {{0, 0}, {2, 0}, {1, 1}, {2, 1}};
  EXPECT_EQ(hits(a.player), expected);
  EXPECT_EQ(a.player.hitMask.size(), 1u);
  EXPECT_EQ(a.player.hitMask[0], 0x35);  // bits packed across rows, least significant first
}

TEST(ApngPlayer, HiddenDefaultImageAndAnOffsetFirstFrame) {
  Played a("offset_first.png");
  ASSERT_TRUE(a.started);
  EXPECT_EQ(a.player.framesLeft, 1);  // the default image is not a frame
  EXPECT_EQ(a.player.playsLeft, 3);
  EXPECT_FALSE(a.step(0.02f));
  EXPECT_EQ(a.canvas.pixel(0, 0), 0u);  // never drawn
  EXPECT_EQ(a.canvas.pixel(2, 1), 0xFF020202u);
  EXPECT_EQ(a.canvas.pixel(2, 2), 0xFF040404u);
  // The mask covers the canvas: the frame's alpha at its offset, the rest clear.
  EXPECT_EQ(a.player.hitMask.size(), 2u);
  const std::set<std::pair<int, int>> expected = {{2, 1}, {1, 2}, {2, 2}};
  EXPECT_EQ(hits(a.player), expected);
  // Three plays of one frame each.
  EXPECT_FALSE(a.step(0.02f));
  EXPECT_TRUE(a.step(0.02f));
  EXPECT_EQ(a.player.playsLeft, 0);
  EXPECT_FALSE(a.step(0.02f));
}

TEST(ApngPlayer, PlaysOverrideEndsAfterOnePlay) {
  Played a("loop.png", 1);
  EXPECT_EQ(a.player.playsLeft, 1);
  EXPECT_FALSE(a.step(0.02f));
  EXPECT_TRUE(a.step(0.02f));
  EXPECT_EQ(a.canvas.pixel(1, 1), 0x63090909u);  // the last frame stays
  EXPECT_FALSE(a.step(0.02f));
}

TEST(ApngPlayer, StillImages) {
  struct Case {
    const char* file;
    bool accepted;
    std::uint32_t first;  // pixel (0, 0)
  };
  const Case cases[] = {
      {"rgb.png", true, 0xFF0A141Eu},     // opaque alpha added
      {"actl0.png", true, 0x4D070809u},   // 0 frames: still
      {"grey.png", false, 0},             // grey gains alpha but is not RGBA
      {"rgba16.png", false, 0},
      {"palette.png", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Played a(c.file);
    EXPECT_EQ(a.started, c.accepted);
    EXPECT_EQ(a.player.playsLeft, 0);
    EXPECT_FALSE(a.step(0.02f));
    if (!c.accepted) {
      EXPECT_EQ(a.canvas.creates, 0);
      EXPECT_FALSE(a.player.hitTest(0, 0));
      continue;
    }
    EXPECT_EQ(a.canvas.pixel(0, 0), c.first);
    EXPECT_TRUE(a.player.hitTest(0, 0));
  }
  Played rgb("rgb.png");
  EXPECT_EQ(rgb.canvas.pixel(1, 0), 0xFF28323Cu);
}

TEST(ApngPlayer, DamagedAndRefusedFramesEndTheAnimation) {
  // The middle frame's data is damaged: the first frame stays.
  Played damaged("damaged.png");
  EXPECT_FALSE(damaged.step(0.02f));
  EXPECT_EQ(damaged.canvas.pixel(0, 0), 0xFF0A0000u);
  EXPECT_TRUE(damaged.step(0.02f));
  EXPECT_EQ(damaged.player.playsLeft, 0);
  EXPECT_EQ(damaged.canvas.pixel(0, 0), 0xFF0A0000u);
  EXPECT_FALSE(damaged.step(0.02f));
  // A frame reaching past the canvas is refused before anything is written.
  Played outside("outside.png");
  EXPECT_FALSE(outside.step(0.02f));
  EXPECT_TRUE(outside.step(0.02f));
  EXPECT_EQ(outside.canvas.pixel(1, 0), 0xFF010203u);
}

TEST(ApngPlayer, ZeroDelaysDecodeOnePlayPerAdvance) {
  Played a("zero_delay.png");
  EXPECT_FALSE(a.step(0.02f));  // returns: three frames, then the advance stops
  EXPECT_EQ(a.canvas.pixel(0, 0), 0xFF210000u);
  EXPECT_EQ(a.player.playsLeft, -1);
  EXPECT_FALSE(a.step(0.02f));
  EXPECT_EQ(a.canvas.pixel(0, 0), 0xFF210000u);
}

TEST(ApngPlayer, FileOfAnIndependentWriter) {
  Played a("pil_anim.png");
  ASSERT_TRUE(a.started);
  EXPECT_EQ(a.player.playsLeft, -1);
  const std::uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFF0000u};
  for (std::uint32_t c : colours) {
    EXPECT_FALSE(a.step(0.03f));
    EXPECT_EQ(a.canvas.pixel(3, 3), c);
  }
}

TEST(ApngPlayer, RestartPlaysAgain) {
  Played a("loop.png", 1);
  EXPECT_FALSE(a.step(0.0f));   // the first frame, 10 ms
  EXPECT_FALSE(a.step(0.01f));  // not due
  EXPECT_TRUE(a.step(0.0f));    // the second frame ends the only play
  a.player.restart(a.stamp);
  EXPECT_EQ(a.player.playsLeft, 1);
  EXPECT_EQ(a.player.framesLeft, 2);
  EXPECT_FALSE(a.step(0.02f));  // the ended play left no delay: the first frame at once
  EXPECT_EQ(a.canvas.pixel(1, 1), 0xC8040506u);
  EXPECT_TRUE(a.step(0.0f));  // its 10 ms ran out in the 20 ms frame: the second ends it
  EXPECT_EQ(a.canvas.pixel(1, 1), 0x63090909u);
}

// The last play stops before the last frame's delay is added: the frame time past the end
// stays pending, also across a restart.
TEST(ApngPlayer, LastPlayEndsBeforeTheLastDelay) {
  struct Case {
    const char* file;
    int playsOverride;
    std::vector<float> frameTimes;  // the last advance ends the animation
    float pending;                  // nextFrameIn after it
    std::int32_t plays;             // after the restart
  } cases[] = {
      {"one_play.png", 0, {0.25f}, -0.25f, 1},      // one frame of 0.1 s, one play
      {"loop.png", 1, {0.0f, 0.01f, 0.0f}, 0.0f, 1},  // the second frame's 20 ms not added
      {"loop.png", 1, {0.02f, 0.02f}, -0.03f, 1},
      {"offset_first.png", 2, {0.015f, 0.0f}, -0.005f, 2},  // the first play's 10 ms only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SCOPED_TRACE(c.frameTimes.size());
    Played a(c.file, c.playsOverride);
    ASSERT_TRUE(a.started);
    for (std::size_t i = 0; i < c.frameTimes.size(); ++i) {
      EXPECT_EQ(a.step(c.frameTimes[i]), i + 1 == c.frameTimes.size()) << "advance " << i;
    }
    EXPECT_EQ(a.player.playsLeft, 0);
    EXPECT_NEAR(a.player.nextFrameIn, c.pending, 1e-6f);
    a.player.restart(a.stamp);
    EXPECT_EQ(a.player.playsLeft, c.plays);
    EXPECT_NEAR(a.player.nextFrameIn, c.pending, 1e-6f);
  }
}

TEST(ApngPlayer, ShortOrForeignBytesAreIgnored) {
  MemoryCanvas canvas;
  ApngPlayer p;
  const Bytes png = fixture("loop.png");
  EXPECT_FALSE(p.start(png.data(), 7, canvas, 1));
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(p.start(text.data(), text.size(), canvas, 1));
  // Truncated inside the first frame's data: accepted, and the first advance ends it.
  EXPECT_TRUE(p.start(png.data(), 120, canvas, 1));
  EXPECT_TRUE(p.advance(canvas, 1, 0.02f));
  EXPECT_EQ(canvas.creates, 1);
}

}  // namespace
}  // namespace picture_test
