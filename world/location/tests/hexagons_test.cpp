/*
 * Exercises a location's hexagon groups: lookup by point, neighbour links, platform creation,
 * timed moves, shakes, riders and messages. The fixture enters location 1, reads a hand-built
 * group folder straight into its hexagons, and steps time by setting the render device's frame
 * length before calling frame(). Platforms are recording objects that write into the shared log.
 * They appear in a frame that runs while the game counts as started, so tests that look at heights
 * call startGame() and run a frame first.
 */
#include "world/location/hexagons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/storage/storage.h"
#include "render/device/render_device.h"
#include "world/location/location.h"
#include "world/location/tests/location_fixture.h"
#include "world/location/tests/storage_build.h"
#include "world/navigation/tests/pfd_writer.h"

using locationtest::AddBlob;
using locationtest::AddFolder;
using locationtest::Log;
using locationtest::RecordingObject;
using servlib::storage_file_c;
using servlib::storage_folder_c;

namespace {

constexpr float kSixth = 0.5235988f;  // pi / 6: flat sides facing +x and -x

// A group of size s and angle a with one element per centre; element i has "miid" 10 + i
// and the side links of "dyns" given for element 0 only.
storage_folder_c* AddGroup(storage_folder_c& g, float s, float a, const std::vector<Vect3f>& centres,
                           const std::vector<std::uint32_t>& links = {}) {
  storage_folder_c* group = AddFolder(g, "0");
  // Size 0 leaves the key out of the folder instead of writing 0, which is how a test gets a group
  // without "s".
  if (s != 0) group->add_float("s", s);
  group->add_float("a", a);
  storage_folder_c* h = AddFolder(*group, "h");
  for (std::size_t i = 0; i < centres.size(); ++i) {
    storage_folder_c* e = AddFolder(*h, "e");
    AddBlob(*e, "pos", &centres[i], 12);
    e->add_uint("mid", 77);
    e->add_uint("miid", std::uint32_t(10 + i));
    // One 32-bit value per side: {3, 0, 9} becomes a 12-byte blob that gives side 0 the link 3 and
    // side 2 the link 9.
    if (i == 0 && !links.empty()) AddBlob(*e, "dyns", links.data(), std::uint32_t(links.size() * 4));
  }
  return group;
}

// The centre and its six neighbours at distance 2 in directions 0, 60, ... degrees.
std::vector<Vect3f> Patch() {
  std::vector<Vect3f> c{{0, 0, 0}};
  for (int k = 0; k < 6; ++k) {
    const double angle = k * M_PI / 3;
    // k = 1 gives 60 degrees and the centre (1, 1.732). Element k + 1 lies in direction k, the
    // order the neighbour test expects.
    c.push_back({float(2 * std::cos(angle)), float(2 * std::sin(angle)), 0});
  }
  c[1] = {2, 0, 0};
  return c;
}

// MakePlatform takes no arguments, so the log reaches it through this global. SetUp points it at
// the current test's log before a platform can be made.
Log* g_platformLog = nullptr;
LocationObject* MakePlatform() { return new RecordingObject(*g_platformLog, 0); }

class HexagonsTest : public locationtest::LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    g_platformLog = &links.log;
    locationObjectFactories().hexPlatform = &MakePlatform;
    location = makeManager().enterLocation(1);
    ASSERT_NE(location, nullptr);
  }
  void TearDown() override {
    // Drops the startGame() override before the base teardown destroys the manager.
    gameInterfaceLinks().started = nullptr;
    LocationTest::TearDown();
  }
  void read(float s, float a, const std::vector<Vect3f>& centres, const std::vector<std::uint32_t>& dyns = {}) {
    storage_folder_c g("g");
    AddGroup(g, s, a, centres, dyns);
    // The folder dies when read() returns, so later steps of a test depend on the hexagons holding
    // their own copies.
    location->hexagons.readGroups(&g);
  }
  void frame(float dt) {
    // A dt of 0 still runs a whole frame, which the tests use to get platforms without advancing
    // time.
    g_renderDevice.frameDt = dt;
    location->hexagons.frame();
  }
  void startGame() {
    gameInterfaceLinks().started = [] { return true; };
  }
  HexagonElement& element(int i) { return *location->hexagons.groups()[0]->elements[std::size_t(i)]; }
  // Dereferences the platform, so a frame with the game started must have run before this is
  // called.
  float height(int i) { return element(i).platform->position.z; }

  location_c* location = nullptr;
};

TEST_F(HexagonsTest, ElementAtAndNeighboursOnASevenHexPatch) {
  read(2, kSixth, Patch());
  hexagons_c& h = location->hexagons;
  const HexagonGroup& group = *h.groups()[0];
  // Neighbouring centres are 2 apart, so (1, 0) lies on the edge between elements 0 and 1 and goes
  // to element 0. A corner finds no element.
  const struct {
    const char* name;
    float x, y;
    int want;  // -1: none
  } cases[] = {
      {"centre", 0, 0, 0},
      {"shared edge midpoint", 1, 0, 0},
      {"inside, off centre", 0.5f, 0.5f, 0},
      {"neighbour's centre", 2, 0, 1},
      {"corner shared by three", group.corners[0][0], group.corners[0][1], -1},
      {"far away", 10, 10, -1},
  };
  for (const auto& c : cases) {
    HexagonElement* e = h.elementAt(c.x, c.y);
    EXPECT_EQ(e, c.want < 0 ? nullptr : &element(c.want)) << c.name;
  }
  for (int j = 0; j < 6; ++j) EXPECT_EQ(element(0).neighbours[j], &element(1 + j)) << j;
  // A rim element sees the centre and its two rim neighbours only.
  int found = 0;
  for (HexagonElement* n : element(1).neighbours) found += n != nullptr;
  EXPECT_EQ(found, 3);
}

TEST_F(HexagonsTest, WithoutSizeOnlyTheExactCentreFindsItsElement) {
  read(0, 0, Patch());
  EXPECT_EQ(location->hexagons.elementAt(2, 0), &element(1));
  EXPECT_EQ(location->hexagons.elementAt(2.001f, 0), nullptr);
  for (HexagonElement* n : element(0).neighbours) EXPECT_EQ(n, nullptr);
}

TEST_F(HexagonsTest, PlatformsComeInTheFirstFrameWithTheGameStarted) {
  read(2, kSixth, Patch());
  frame(0.1f);
  EXPECT_EQ(element(0).platform, nullptr);
  startGame();
  // Drops the lines logged so far, so the creation sequence checked below stands alone.
  links.log.clear();
  frame(0.1f);
  ASSERT_NE(element(0).platform, nullptr);
  EXPECT_EQ(element(0).platform->objectId, 10u);
  EXPECT_EQ(location->findObject(16), element(6).platform);
  // The order matters: angle, scale and position are set before the two attach calls.
  EXPECT_EQ(links.only("object 10"),
            (Log{"object 10 setPlacementAngle", "object 10 setScaleFactor", "object 10 setPosition",
                 "object 10 firstAttach", "object 10 secondAttach", "object 10 setDisplayMode 0"}));
  // Deleting the platform clears the element's handle.
  location->removeObjectById(10, false);
  EXPECT_EQ(element(0).platform, nullptr);
}

TEST_F(HexagonsTest, MoveEasesByCosineAndShakesAreOverruled) {
  startGame();
  read(2, kSixth, Patch(), {3, 0, 9});
  // Link 3 blocks cells of page (0, 0); the move switches it on and rebuilds the pages.
  navtest::PfdWriter pfd;
  pfd.addFlags(0, 0, 0x22);
  CellLink link{};
  // Id 3 equals the first side link of element 0, which is what ties this cell link to the
  // hexagon's move.
  link.id = 3;
  link.mask[0] = 0xFF;
  pfd.links.push_back(link);
  location->freePassField();
  pfd.loadInto(location->passField);
  frame(0.0f);
  hexagons_c& h = location->hexagons;
  h.moveTo(10, 4.0f, 1000);
  EXPECT_EQ(element(0).sideLinks[2], 9u);
  EXPECT_TRUE(location->passField.links()[0].flags & 2);
  EXPECT_EQ(location->passField.dirtyMark(PageEntryOfPage(0, 0), 0), 0);
  EXPECT_EQ(location->passField.cellByte(0, 0, 0), 0x00);
  h.shake(10);  // ignored while moving
  EXPECT_FALSE(element(0).shaking);
  // The first frame after moveTo() still shows t = 0, so five frames sample t = 0 to 1. At step 2,
  // w is 0.5 and the height 2.0.
  for (int step = 0; step <= 4; ++step) {
    frame(0.25f);
    const double t = step * 0.25, w = 0.5 - 0.5 * std::cos(t * M_PI);
    EXPECT_NEAR(height(0), 4.0 * w, 1e-5) << step;
  }
  // One frame past the end: the height must now equal the target exactly, not just within the
  // easing's tolerance, and the speed drops to 0.
  frame(0.25f);
  EXPECT_EQ(height(0), 4.0f);
  EXPECT_EQ(element(0).speed, 0.0f);

  // A shake wobbles around the height for ten seconds; a move ends it.
  h.shake(10);
  ASSERT_TRUE(element(0).shaking);
  frame(0.5f);
  EXPECT_NEAR(height(0), 4.0f, 0.1001f);
  h.moveTo(10, 1.0f, 0);  // no duration: there at once
  EXPECT_FALSE(element(0).shaking);
  EXPECT_EQ(height(0), 1.0f);
  frame(0.0f);
  EXPECT_EQ(height(0), 1.0f);
  EXPECT_EQ(element(0).speed, 0.0f);
  h.shake(10);
  // A single long frame uses up the whole shake, after which the height is exactly the one from
  // before it.
  frame(10.0f);
  EXPECT_FALSE(element(0).shaking);
  EXPECT_EQ(height(0), 1.0f);
}

TEST_F(HexagonsTest, RidersFollowTheRiseAndMessagesNeedWholePayloads) {
  startGame();
  read(2, kSixth, Patch());
  frame(0.0f);
  RecordingObject rock(links.log, 99);
  rock.position = {0.5f, 0, 3};
  HexagonRider rider(rock);
  // The object's height over a platform at 0. With the platform at 2.5 the rock ends at 3 + 2.5 =
  // 5.5 and the pebble at 1 + 2.5 = 3.5.
  rider.baseHeight = 3;
  rider.attachToHexagon(*location);
  EXPECT_EQ(rider.element, &element(0));
  RecordingObject pebble(links.log, 98);
  pebble.position = {0.1f, 0.1f, 1};
  HexagonRider second(pebble);
  second.baseHeight = 1;
  second.attachToHexagon(*location);
  EXPECT_EQ(element(0).lastRider, &second);

  hexagons_c& h = location->hexagons;
  struct Pair {
    std::uint32_t id;
    float height;
  };
  const Pair pairs[] = {{10, 2.5f}, {11, 7.0f}};
  // The last 4 bytes stay uninitialised, so no result may depend on them.
  std::uint8_t bytes[20];
  std::memcpy(bytes, pairs, sizeof pairs);
  h.onMessage(1007, bytes, 20);  // two whole pairs and 4 stray bytes
  EXPECT_EQ(height(0), 2.5f);
  EXPECT_EQ(height(1), 7.0f);
  EXPECT_EQ(rock.position, Vect3f(0.5f, 0, 5.5f));
  EXPECT_EQ(pebble.position.z, 3.5f);

  // Short fixed payloads change nothing.
  const std::uint32_t move[3] = {10, 0, 500};
  h.onMessage(1008, reinterpret_cast<const std::uint8_t*>(move), 11);
  EXPECT_EQ(element(0).speed, 0.0f);
  h.onMessage(1011, reinterpret_cast<const std::uint8_t*>(move), 3);
  EXPECT_FALSE(element(0).shaking);
  h.onMessage(1008, reinterpret_cast<const std::uint8_t*>(move), 12);
  // 500 ms gives a speed of 1000 / 500 = 2 per second.
  EXPECT_EQ(element(0).speed, 2.0f);
  h.onMessage(1011, reinterpret_cast<const std::uint8_t*>(move), 4);  // moving: ignored
  EXPECT_FALSE(element(0).shaking);

  rider.unlink();
  EXPECT_EQ(element(0).firstRider, &second);
  EXPECT_EQ(second.previousRider, nullptr);
  // The second rider is still attached here. Clearing must null its element, or it would keep
  // pointing at one that is gone.
  location->hexagons.clearGroups();
  EXPECT_EQ(second.element, nullptr);
}

}  // namespace
