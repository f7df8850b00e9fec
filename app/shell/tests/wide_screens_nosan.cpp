// The world on screens of every size a monitor has: the sample location full screen at
// 5120x1440 and 7680x4320 (headless, the world shaded in software) shows the ground, the
// player and the wolf where a 1280x800 frame shows them. The camera keeps its vertical
// field of view, so a point of the 1280x800 frame lies, on a screen W x H, at the same
// distance from the centre in screen heights: the wider frames are compared with the
// 1280x800 one through that mapping, scaled down to its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "app/shell/tests/whole_client.h"

namespace {

using namespace wholeclient;

constexpr int kRefW = 1280, kRefH = 800;

struct Seen {
  int sx = -1, sy = -1;  // the screen point; -1 when off screen
};

// The screen point of the entity of that server id in the run's (one) entities step.
Seen seenEntity(const std::string& out, unsigned id) {
  const std::optional<std::pair<int, int>> point = entityScreenPoint(out, id);
  return point ? Seen{point->first, point->second} : Seen{};
}

// The sample location in full screen on a headless monitor of that size, once the
// entities have faded in: the captured frame and the player's and the wolf's points.
struct WorldFrame {
  Picture shot;
  Seen player, wolf;
  std::string out;
};
WorldFrame worldFrame(const SampleServer& server, int width, int height) {
  const std::string name = "wide_" + std::to_string(width) + "x" + std::to_string(height);
  const fs::path dir = sampleServerFolder(name, server);
  std::ofstream(dir / "config.txt", std::ios::app) << "fullscreen = true\r\n";
  const std::string screen = std::to_string(width) + "x" + std::to_string(height);
  // A new entity fades in over a second of game time, which moves at most a quarter of a
  // second a frame: five frames and a second and a half, whichever is longer.
  const ClientRun run = runScript(dir, name.c_str(),
                                  std::string(kSampleServerLogIn) +
                                      "20 world 5\n"
                                      "20 pause 1500\n"
                                      "21 entities\n"
                                      "21 capture " + (dir / "world.png").string() + "\n"
                                      "22 end\n",
                                  8000, {{"ORV_DRIVER_SCREEN", screen.c_str()}});
  WorldFrame frame{readPicture(dir / "world.png"), seenEntity(run.out, 1000), seenEntity(run.out, 2001), run.out};
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
  return frame;
}

// A frame of W x H seen as a 1280x800 one: the mean colour of the part of it that the
// block [x0, x1) x [y0, y1) of a 1280x800 frame maps to.
struct Mapped {
  const Picture& p;
  double scale() const { return double(p.height) / kRefH; }
  double toX(double x) const { return p.width / 2.0 + (x - kRefW / 2.0) * scale(); }
  double toY(double y) const { return p.height / 2.0 + (y - kRefH / 2.0) * scale(); }
  std::array<double, 3> mean(int x0, int y0, int x1, int y1) const {
    const int bx0 = std::clamp(int(std::lround(toX(x0))), 0, p.width - 1);
    const int by0 = std::clamp(int(std::lround(toY(y0))), 0, p.height - 1);
    const int bx1 = std::clamp(int(std::lround(toX(x1))), bx0 + 1, p.width);
    const int by1 = std::clamp(int(std::lround(toY(y1))), by0 + 1, p.height);
    std::array<double, 3> sum{};
    for (int y = by0; y < by1; ++y)
      for (int x = bx0; x < bx1; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += double(p.at(x, y) >> (16 - 8 * c) & 255);
    const double n = double(bx1 - bx0) * double(by1 - by0);
    for (double& v : sum) v /= n;
    return sum;
  }
  // A point of the 1280x800 frame that this frame's point stands for.
  Seen back(Seen s) const {
    return {int(std::lround(kRefW / 2.0 + (s.sx - p.width / 2.0) / scale())),
            int(std::lround(kRefH / 2.0 + (s.sy - p.height / 2.0) / scale()))};
  }
};

std::array<double, 3> meanOf(const Picture& p, int x0, int y0, int x1, int y1) {
  std::array<double, 3> sum{};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += double(p.at(x, y) >> (16 - 8 * c) & 255);
  for (double& v : sum) v /= double(x1 - x0) * double(y1 - y0);
  return sum;
}

bool near(const std::array<double, 3>& a, const std::array<double, 3>& b, double tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::fabs(a[c] - b[c]) > tolerance) return false;
  return true;
}

std::string text(const std::array<double, 3>& c) {
  return std::to_string(int(c[0])) + " " + std::to_string(int(c[1])) + " " + std::to_string(int(c[2]));
}

struct Box {
  int x0, y0, x1, y1;
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
// Where an entity and its name and bar stand, around its point, with room for a walk of
// a frame or two.
Box placeOf(Seen s, int reach) { return {s.sx - 40 - reach, s.sy - 90, s.sx + 40 + reach, s.sy + 48}; }

TEST(WideScreens, TheWorldIsDrawnAsAt1280x800) {
  SampleServer server;
  ASSERT_GT(server.port, 0) << server.firstLine;
  const WorldFrame reference = worldFrame(server, kRefW, kRefH);
  ASSERT_EQ(reference.shot.width, kRefW) << reference.out;
  ASSERT_GE(reference.player.sx, 0) << "the player is on screen\n" << reference.out;
  ASSERT_GE(reference.wolf.sx, 0) << "the wolf is on screen\n" << reference.out;
  // The pond's water: its waves come from unseeded noise and move between frames.
  const auto water = [](const std::array<double, 3>& c) { return c[2] > c[1] + 12 && c[2] > c[0] + 20 && c[1] < 120; };
  const auto grass = [](const std::array<double, 3>& c) { return c[1] > c[0] + 25 && c[1] > c[2] + 40; };
  const auto blue = [](const std::array<double, 3>& c) { return c[2] > c[0] + 20; };
  // The wolf where it stands: of its body's box (some 28 pixels wide and 40 high around
  // its point, in 2x2 blocks, with room for a frame's walk), a good part hides the
  // grass, and those blocks have the brown of its fur as the location lights it
  // (measured 102-104, 87-89, 58-59 at each size).
  const std::array<double, 3> furShade = {104, 91, 60};
  struct Fur {
    int blocks = 0, hiding = 0;
    std::array<double, 3> sum{};
    std::array<double, 3> mean() const {
      return {sum[0] / std::max(hiding, 1), sum[1] / std::max(hiding, 1), sum[2] / std::max(hiding, 1)};
    }
  };
  const auto furAt = [&](Seen s, const auto& blockMean) {
    Fur f;
    for (int y = s.sy - 20; y < s.sy + 20; y += 2)
      for (int x = s.sx - 24; x < s.sx + 24; x += 2) {
        const std::array<double, 3> c = blockMean(x, y, x + 2, y + 2);
        ++f.blocks;
        if (grass(c)) continue;
        ++f.hiding;
        for (int i = 0; i < 3; ++i) f.sum[i] += c[i];
      }
    return f;
  };
  const Fur referenceFur =
      furAt(reference.wolf, [&](int x0, int y0, int x1, int y1) { return meanOf(reference.shot, x0, y0, x1, y1); });
  ASSERT_GE(referenceFur.hiding, referenceFur.blocks / 8) << "the wolf is drawn at its point at 1280x800";
  ASSERT_TRUE(near(referenceFur.mean(), furShade, 16)) << "the wolf's shade at 1280x800: " << text(referenceFur.mean());

  for (const auto& [width, height] : {std::pair{5120, 1440}, std::pair{7680, 4320}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const WorldFrame wide = worldFrame(server, width, height);
    ASSERT_EQ(wide.shot.width, width) << wide.out;
    ASSERT_EQ(wide.shot.height, height);
    const Mapped mapped{wide.shot};
    ASSERT_GE(wide.player.sx, 0) << "the player is on screen\n" << wide.out;
    ASSERT_GE(wide.wolf.sx, 0) << "the wolf is on screen\n" << wide.out;

    // The player stands where he stands at 1280x800, in his blue.
    const Seen player = mapped.back(wide.player);
    EXPECT_NEAR(player.sx, reference.player.sx, 3);
    EXPECT_NEAR(player.sy, reference.player.sy, 3);
    const std::array<double, 3> body = mapped.mean(player.sx - 3, player.sy - 3, player.sx + 3, player.sy + 3);
    EXPECT_TRUE(blue(body)) << "the player's blue at his point: " << text(body);

    // The wolf is drawn at its own point (it walks, so it stands elsewhere in each run),
    // of the shade it has at 1280x800.
    const Seen wolf = mapped.back(wide.wolf);
    const Fur fur = furAt(wolf, [&](int x0, int y0, int x1, int y1) { return mapped.mean(x0, y0, x1, y1); });
    EXPECT_GE(fur.hiding, fur.blocks / 8) << "the wolf is missing at (" << wide.wolf.sx << ", " << wide.wolf.sy << ")";
    EXPECT_TRUE(near(fur.mean(), furShade, 16)) << "the wolf's shade: " << text(fur.mean());

    // The ground and everything that stands still on it, in 4x4 blocks of the
    // 1280x800 frame's middle (clear of the interface's windows at every size), but the
    // entities' places with their names, the water and the location's caption: measured
    // 11-17 of some 19500 blocks off by more than the tolerance (the names of the keeper
    // and the coins, drawn at their own pixel size); a frame without the world has them
    // all off.
    const Box middle{kRefW / 5, kRefH * 12 / 100, kRefW * 4 / 5, kRefH * 73 / 100};
    const Box caption{kRefW * 40 / 100, kRefH * 18 / 100, kRefW * 60 / 100, kRefH * 27 / 100};
    const std::vector<Box> left = {placeOf(reference.player, 8), placeOf(player, 8), placeOf(reference.wolf, 48),
                                   placeOf(wolf, 48), caption};
    int compared = 0, differing = 0;
    for (int y = middle.y0; y + 4 <= middle.y1; y += 4)
      for (int x = middle.x0; x + 4 <= middle.x1; x += 4) {
        if (std::any_of(left.begin(), left.end(), [&](const Box& b) { return b.holds(x, y) || b.holds(x + 3, y + 3); }))
          continue;
        const std::array<double, 3> at = meanOf(reference.shot, x, y, x + 4, y + 4);
        if (water(at)) continue;
        ++compared;
        if (!near(mapped.mean(x, y, x + 4, y + 4), at, 24)) ++differing;
      }
    EXPECT_GE(compared, (middle.x1 - middle.x0) * (middle.y1 - middle.y0) / 16 / 2);
    EXPECT_LE(differing, compared / 100) << differing << " of " << compared
                                        << " blocks of the world differ from the 1280x800 frame's; at its middle "
                                        << text(mapped.mean(638, 398, 642, 402)) << " where it has "
                                        << text(meanOf(reference.shot, 638, 398, 642, 402));
  }
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
