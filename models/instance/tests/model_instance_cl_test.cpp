#include "models/instance/model_instance_cl.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/storage/storage.h"
#include "models/update/mi_updater.h"
#include "world/location/location.h"

namespace {


// Gives the instance's model animations of these ids, each one part of 10 frames that
// repeats without end.
void GiveAnimations(model_instance_c& inst, std::initializer_list<uint32_t> ids) {
  for (uint32_t id : ids) {
    auto a = std::make_unique<animation_c>();
    a->id = id;
    auto part = std::make_unique<animation_logical_c>();
    part->uid = id * 10;
    part->fc = 10;
    a->parts.push_back(std::move(part));
    inst.model->animations.push_back(std::move(a));
  }
}

struct LocationModelFixture : ::testing::Test {
  location_c* Here() { return &here; }
  LocationModelFixture() {
    updater.setCurrentLocation(Here());
    before = setModelUpdater(&updater);
  }
  ~LocationModelFixture() override { setModelUpdater(before); }
  // The location's order when an object joins and when it leaves.
  void join(LocationObject& o) {
    o.firstAttach(*Here());
    o.secondAttach(*Here());
  }
  void leave(LocationObject& o) {
    o.firstDetach(*Here());
    o.secondDetach(*Here());
  }
  location_c here;
  mi_updater_c updater;
  ModelUpdater* before = nullptr;
};

TEST_F(LocationModelFixture, AnimatedStaticObjectRidesThePlatformUnderIt) {
  auto folder = std::make_unique<servlib::storage_folder_c>("g");
  servlib::storage_folder_c& g = *folder;
  auto* group = new servlib::storage_folder_c("0");
  g.add(group);
  group->add_float("s", 2.0f);
  auto* h = new servlib::storage_folder_c("h");
  group->add(h);
  auto* e = new servlib::storage_folder_c("e");
  h->add(e);
  auto* pos = new servlib::storage_file_c();
  pos->name = servlib::string_c("pos");
  const float centre[3] = {10, 0, 0};
  pos->set(centre, 12);
  e->add(pos);
  Here()->hexagons.readGroups(&g);
  folder.reset();
  HexagonElement* platform = Here()->hexagons.groups()[0]->elements[0].get();

  model_instance_static_dynamic_c on, off;
  on.setPosition(10.5f, 0, 3, false);
  off.setPosition(0, 0, 3, false);
  join(on);
  join(off);
  EXPECT_EQ(on.hexagonRider.element, platform);
  EXPECT_EQ(on.hexagonRider.baseHeight, 3.0f);
  EXPECT_EQ(off.hexagonRider.element, nullptr);
  EXPECT_EQ(platform->firstRider, &on.hexagonRider);
  leave(on);
  leave(off);
  EXPECT_EQ(on.hexagonRider.element, nullptr);
  EXPECT_EQ(platform->firstRider, nullptr);
  Here()->hexagons.clearGroups();
}

TEST_F(LocationModelFixture, AnimatedStaticObjectLoopsWhileInItsLocation) {
  model_instance_static_dynamic_c obj;
  LocationObject& object = obj;
  EXPECT_NE(object.flags & kObjectAnimatedStatic, 0u);
  EXPECT_EQ(obj.kindMask, model_instance_cl_c::kKindStatic);
  EXPECT_FALSE(object.isEntity());
  EXPECT_EQ(obj.interactState, nullptr);
  object.setPosition(1, 2, 3.5f, false);
  GiveAnimations(obj, {1, 4});

  join(object);
  EXPECT_EQ(object.owningLocation(), Here());
  ASSERT_NE(obj.stateAnimation, nullptr);
  EXPECT_EQ(obj.stateAnimation->animation_id(), 1u);
  ASSERT_EQ(obj.model_instance_c::runningAnimations.size(), 1u);
  EXPECT_EQ(obj.logic_params().f.baseAnimation, 1);
  EXPECT_TRUE(obj.in_active_list());  // registered after its animation started
  EXPECT_EQ(obj.baseHeight, 3.5f);

  object.setLoopingAnimation(4);  // the running one switches
  EXPECT_EQ(obj.model_instance_c::runningAnimations.size(), 1u);
  EXPECT_EQ(obj.stateAnimation->animation_id(), 4u);
  object.setLoopingAnimation(9);  // the model has no such animation: ignored
  EXPECT_EQ(obj.stateAnimation->animation_id(), 4u);

  leave(object);
  EXPECT_EQ(object.owningLocation(), nullptr);
  EXPECT_EQ(obj.stateAnimation, nullptr);
  EXPECT_TRUE(obj.model_instance_c::runningAnimations.empty());
  EXPECT_FALSE(obj.in_active_list());
  EXPECT_EQ(updater.activeHead(), nullptr);

  join(object);  // and back: destroyed while listed and animated
}

TEST_F(LocationModelFixture, HexPlatformRunsOnlyTheAnimationItIsGiven) {
  auto platform = std::make_unique<model_instance_hexplatform_c>();
  LocationObject& object = *platform;
  EXPECT_NE(object.flags & kObjectHexPlatform, 0u);
  GiveAnimations(*platform, {2, 3, 5});
  join(object);
  EXPECT_EQ(platform->runner, nullptr);
  EXPECT_TRUE(platform->model_instance_c::runningAnimations.empty());

  struct Step {
    uint32_t id;
    bool running;
  };
  const Step steps[] = {{7, false}, {3, true}, {5, true}, {0, false}, {0, false}, {2, true}};
  for (const Step& s : steps) {
    object.setLoopingAnimation(s.id);
    EXPECT_EQ(platform->runner != nullptr, s.running) << s.id;
    if (!s.running) continue;  // a released runner leaves the list at the next pass
    EXPECT_TRUE(platform->in_active_list());
    EXPECT_EQ(platform->runner->animation_id(), s.id);
  }
  leave(object);  // the second detach leaves the runner alone
  EXPECT_NE(platform->runner, nullptr);
  EXPECT_FALSE(platform->in_active_list());
  platform.reset();
  EXPECT_EQ(updater.activeHead(), nullptr);
}

// A location model's runner belongs to the model: a fading stop of over animations, an
// emptied list or the model's end never hands it to the list to delete, so it is freed
// once, by its holder.
TEST_F(LocationModelFixture, AFadedRunnerStaysWithItsModel) {
  struct Case {
    const char* name;
    void (*after)(model_instance_hexplatform_c&);
  };
  const Case cases[] = {
      {"destroyed", [](model_instance_hexplatform_c&) {}},
      {"list emptied", [](model_instance_hexplatform_c& p) { p.clear_running_animations(); }},
      {"released", [](model_instance_hexplatform_c& p) { p.setLoopingAnimation(0); }},
  };
  for (const Case& c : cases) {
    auto platform = std::make_unique<model_instance_hexplatform_c>();
    GiveAnimations(*platform, {1005});
    join(*platform);
    platform->setLoopingAnimation(1005);  // an over animation's id
    platform->stop_over_animations(0, 0.5f);
    ASSERT_NE(platform->runner, nullptr) << c.name;
    EXPECT_NE(platform->runner->state.flags & anim_run_s::kFading, 0u) << c.name;
    c.after(*platform);
    platform.reset();  // the sanitizer reports a second delete
  }
}

}  // namespace
