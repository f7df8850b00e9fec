#include "models/instance/model_instance_cl.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/storage/storage.h"
#include "models/attach/attachment.h"
#include "models/attach/model_attachment.h"
#include "models/events/evhandler.h"
#include "models/events/evmgr.h"
#include "models/instance/tests/shading_values.h"
#include "models/store/tests/code_store.h"
#include "models/update/mi_updater.h"
#include "world/location/location.h"

namespace {


void GiveAnimations(model_instance_c& inst, std::initializer_list<uint32_t> ids) {
  models_test::AddLoopingAnimations(*inst.model, ids);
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

// The placement adjustment is the instance's own shading record: copied whole, marked for
// the parts' refresh and for the location; a null record goes back to the defaults.
TEST_F(LocationModelFixture, PlacementAdjustBecomesTheOwnShadingRecord) {
  model_instance_static_dynamic_c obj;
  LocationObject& object = obj;
  PlacementAdjust adjust;
  models_test::FillShading(adjust, adjust.matrix);
  object.setPlacementAdjust(&adjust);
  ASSERT_NE(obj.shading, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(obj.shading->e[i], adjust.e[i]);
    EXPECT_EQ(obj.shading->m[i], adjust.m[i]);
    EXPECT_EQ(obj.shading->a[i], adjust.a[i]);
    EXPECT_EQ(obj.shading->s[i], adjust.s[i]);
    EXPECT_EQ(obj.shading->c[i], adjust.c[i]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(obj.shading->cm[i][k], adjust.matrix[i][k]);
  }
  EXPECT_NE(object.flags & kObjectOwnPlacement, 0u);
  EXPECT_NE(obj.model_instance_c::flags & model_instance_c::kShadingChanged, 0u);

  obj.model_instance_c::flags &= ~model_instance_c::kShadingChanged;
  object.setPlacementAdjust(nullptr);
  EXPECT_EQ(obj.shading, nullptr);
  EXPECT_EQ(object.flags & kObjectOwnPlacement, 0u);
  EXPECT_NE(obj.model_instance_c::flags & model_instance_c::kShadingChanged, 0u);
}

// The interactive record is the state holder: the display mode the location gives the
// object marks its parts for refresh only when it changes, and a refresh reaches the
// record.
TEST_F(LocationModelFixture, TheInteractiveRecordIsTheStateHolder) {
  struct counting_state_s final : interact_state_s {
    void refresh(model_instance_cl_c& owner) override {
      ++refreshes;
      seen = &owner;
    }
    int refreshes = 0;
    model_instance_cl_c* seen = nullptr;
  };
  model_instance_static_dynamic_c obj;
  LocationObject& object = obj;
  EXPECT_FALSE(object.hasStateHolder());
  object.refreshStateHolder();  // nothing to refresh
  auto* record = new counting_state_s;
  obj.interactState.reset(record);
  EXPECT_TRUE(object.hasStateHolder());
  object.refreshStateHolder();
  EXPECT_EQ(record->refreshes, 1);
  EXPECT_EQ(record->seen, &obj);

  struct Step {
    int mode;
    bool marked;
  };
  for (const Step& s : {Step{0, false}, Step{3, true}, Step{3, false}, Step{0, true}}) {
    obj.model_instance_c::flags &= ~model_instance_c::kShadingChanged;
    object.setDisplayMode(s.mode);
    EXPECT_EQ(obj.displayMode, s.mode);
    EXPECT_EQ((obj.model_instance_c::flags & model_instance_c::kShadingChanged) != 0, s.marked) << s.mode;
  }
  object.flags |= kObjectRegisteredResource;
  object.unregisterResources();
  EXPECT_EQ(object.flags & kObjectRegisteredResource, 0u);
}

// What the location does with a placed model's attachments and handlers: a re-activated
// location shows its attachments again and re-arms its radius triggers; a removed object
// drops the attached models that are location objects themselves and keeps the others.
struct LocationModelAttachments : LocationModelFixture {
  LocationModelAttachments() {
    auto handler = std::make_unique<evhandler_inradius_c>();
    handler->r = 4.0f;
    models[70].handlers.push_back(std::move(handler));
  }
  evmgr_c events;
  fabrika_c fabrika;
  models_test::CodeStore models{70, 71, 72};
};

TEST_F(LocationModelAttachments, RestartRearmAndDropThroughTheLocationObject) {
  model_instance_static_dynamic_c obj;
  LocationObject& object = obj;
  object.setModel(70);
  join(object);
  attach_point_c* point = obj.get_attach_point(attach_point_c::kUnnamedKind, true);
  model_instance_c* kept = obj.attach_model(71, point, -1, false);
  model_instance_c* platform = obj.attach_model(72, point, -1, false);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(platform, nullptr);
  attachment_c* keptHolder = AttachmentHooks().holder(*kept);
  ASSERT_NE(keptHolder, nullptr);
  EXPECT_NE(keptHolder->flags & attmnt_model_c::kInstanceShown, 0u);

  // Restarted: hidden attachments are shown again.
  obj.attachments->hide_everything();
  EXPECT_EQ(keptHolder->flags & attmnt_model_c::kInstanceShown, 0u);
  object.restartAttachments();
  EXPECT_NE(keptHolder->flags & attmnt_model_c::kInstanceShown, 0u);

  // Re-armed: the radius trigger's state is unknown again.
  ASSERT_EQ(obj.inradiusHandlers.size(), 1u);
  obj.inradiusHandlers[0].state = 1;
  object.rearmEventHandlers();
  ASSERT_EQ(obj.inradiusHandlers.size(), 1u);
  EXPECT_EQ(obj.inradiusHandlers[0].state, -1);

  // Dropped: only the attached model that is a location object goes.
  platform->flags |= kObjectHexPlatform;
  object.dropLocationAttachments();
  ASSERT_EQ(obj.attachments->points.size(), 1u);
  ASSERT_EQ(point->attachments.size(), 1u);
  EXPECT_EQ(point->attachments[0], keptHolder);
  leave(object);
}

}  // namespace
