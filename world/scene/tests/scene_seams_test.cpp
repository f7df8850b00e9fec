/*
 * Checks the functions that pass scene lights and water-level questions on to the hooks in
 * g_sceneSeams, with the hooks null and with a RecordingScene installed, and the numbering of
 * PointLight records.
 */
#include "world/scene/scene_seams.h"

#include <gtest/gtest.h>

#include <memory>

#include "world/scene/tests/scene_fakes.h"
#include "world/scene/world.h"

namespace {

TEST(SceneSeams, WithoutALocationALightIsLitNowhereAndThereIsNoWater) {
  // The hooks are global, so this holds only while no RecordingScene is alive.
  ASSERT_EQ(g_sceneSeams.addLight, nullptr);
  PointLight light;
  AddSceneLight(&light);
  RemoveSceneLight(&light);
  EXPECT_EQ(light.next, nullptr);
  EXPECT_EQ(SceneWaterLevelAt(nullptr, Vect3f(1, 2, 3)), -3.4028235e38f);
}

TEST(SceneSeams, TheRecordingSceneKeepsEveryOperationInOrder) {
  scene_test::RecordingScene scene;
  PointLight a, b;
  AddSceneLight(&a);
  AddSceneLight(&b);
  AddSceneLight(nullptr);  // nothing to light
  RemoveSceneLight(&a);
  using Entry = scene_test::RecordingScene::Entry;
  // Four calls leave three entries: the null add doesn't reach the hook.
  EXPECT_EQ(scene.log, (std::vector<Entry>{{"add", &a}, {"add", &b}, {"remove", &a}}));

  scene.waterLevel = 12.5f;
  // The fake only stores this pointer and never reads through it, so the address of another object
  // will do.
  const auto* location = reinterpret_cast<const location_c*>(&scene);
  EXPECT_EQ(SceneWaterLevelAt(location, Vect3f(4, 5, 6)), 12.5f);
  ASSERT_EQ(scene.waterQueries.size(), 1u);
  EXPECT_EQ(scene.waterQueries[0].location, location);
  EXPECT_EQ(scene.waterQueries[0].position.y, 5.0f);
}

TEST(SceneSeams, FakeGoneDefaultsBack) {
  { scene_test::RecordingScene scene; }
  EXPECT_EQ(g_sceneSeams.waterLevelAt, nullptr);
  EXPECT_EQ(SceneWaterLevelAt(nullptr, Vect3f(0, 0, 0)), kNoWaterLevel);
}

// The flicker's seed is the order of making, not where the record lies in memory.
TEST(PointLightSequence, LightsAreNumberedInTheOrderTheyAreMadeModulo256) {
  PointLight first;
  auto second = std::make_unique<PointLight>();
  // The sum is an int, so after 255 it would be 256; the cast wraps it to 0 as the stored number
  // does.
  EXPECT_EQ(std::uint8_t(first.sequence + 1), second->sequence);
  // With second at first + 1, these 255 take first + 2 to first + 256.
  std::vector<PointLight> more(255);
  EXPECT_EQ(more.front().sequence, std::uint8_t(second->sequence + 1));
  EXPECT_EQ(more.back().sequence, first.sequence);  // 256 lights on: the same number again
}

}  // namespace
