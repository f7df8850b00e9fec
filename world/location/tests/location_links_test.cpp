/*
 * Checks the replaceable links between locations and the rest of the program. The first test
 * resets them and shows that the defaults answer null or false; the second sends an object through
 * registerForUpdate and compares the updater calls logged by a recording scope.
 */
#include <gtest/gtest.h>

#include "world/location/location_links.h"
#include "world/location/tests/location_fakes.h"

using locationtest::LocationLinksScope;
using locationtest::Log;
using locationtest::RecordingObject;

namespace {

// Gives a distinct non-null address with no object behind it (2 gives 0x2000), so it may be
// compared but not dereferenced.
location_c* FakeLocation(int n) { return reinterpret_cast<location_c*>(std::uintptr_t(0x1000 * n)); }

TEST(LocationLinks, DefaultsDoNothing) {
  ResetLocationLinks();
  EXPECT_EQ(locationObjectFactories().staticModel, nullptr);
  EXPECT_EQ(bridgeModels().getModel(1), nullptr);
  EXPECT_EQ(entityQueries().player(), nullptr);
  EXPECT_FALSE(GameModuleStarted());
  EXPECT_EQ(ambientSoundPlayer().readSet(nullptr), nullptr);
  ColourGrading grading;
  // Starts with one generator, so the empty list below proves that the default reader clears it.
  grading.add(std::make_unique<cmgen_hue_c>());
  locationExtras().readColourGrading(grading, nullptr);
  EXPECT_TRUE(grading.generators().empty());
  modelUpdater().beginLoading();
  EXPECT_EQ(modelUpdater().loadingDepth(), 1);
  ResetLocationLinks();
  EXPECT_EQ(modelUpdater().loadingDepth(), 0);
}

TEST(LocationLinks, RegisterForUpdateFollowsAnimationsIdleWorkAndLoading) {
  struct Case {
    const char* name;
    std::uint16_t running, idle;
    std::uint32_t flags;
    bool current, loading;
    Log expected;
  };
  // Idle work is added only when the object's location is current and nothing is loading;
  // otherwise the object is just removed from the active list.
  const Case cases[] = {
      {"animated", 2, 0, 0, true, false, {"updater addActive 5", "updater removeIdle 5"}},
      {"kept out of the active list", 2, 0, kObjectNoActiveUpdate, true, false,
       {"updater removeActive 5", "updater removeIdle 5"}},
      {"idle in the current location", 0, 1, 0, true, false, {"updater removeActive 5", "updater addIdle 5"}},
      {"idle elsewhere", 0, 1, 0, false, false, {"updater removeActive 5"}},
      {"idle while loading", 0, 1, 0, true, true, {"updater removeActive 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocationLinksScope links;
    RecordingObject object(links.log, 5);
    object.runningAnimations = c.running;
    object.idleWork = c.idle;
    object.flags = c.flags;
    // The qualified calls bypass any overrides, keeping setup such as beginLoading out of the
    // compared log.
    object.LocationObject::setOwningLocation(FakeLocation(1));
    links.updater.ModelUpdater::setCurrentLocation(c.current ? FakeLocation(1) : FakeLocation(2));
    if (c.loading) links.updater.ModelUpdater::beginLoading();
    registerForUpdate(object);
    EXPECT_EQ(links.only("updater"), c.expected);
    links.log.clear();
  }
}

}  // namespace
