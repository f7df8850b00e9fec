/*
 * Attaches model instances to a parent instance and checks how they enter the scene, follow its
 * animations and pose, copy its part values and leave again. Each attached instance is tied to a
 * holder attachment on one of the parent's attach points, and the tests drive that pair by hand:
 * show and enrol for visibility, start and pre_update for lookups by name, update_pose for
 * placement. Animation cases instead go in through the parent's event calls and read the layers of
 * the attached instance. Frame time, frame counter and camera are globals, so a test sets them
 * before the call that reads them.
 */
#include "models/attach/model_attachment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/anim/tests/anim_run_fixture.h"
#include "models/attach/attach_kinds.h"
#include "models/events/evmgr.h"
#include "models/instance/tests/placed_instance.h"
#include "models/store/tests/code_store.h"
#include "models/update/mi_updater.h"
#include "render/device/render_device.h"
#include "world/location/location.h"

namespace {

using models_test::At;
using models_test::CodeStore;
using models_test::InLooseList;
using models_test::placed_instance_c;
using models_test::GiveAnimation;
using models_test::Parts;
using servlib::storage_folder_c;

// Gives each test a parent in a location and a store of models built in code. Since gtest builds a
// new fixture object per test, the animations, parts and parameters a test adds to a model don't
// reach the next one.
class ModelAttachments : public ::testing::Test {
 protected:
  ModelAttachments() {
    // Helmet: base animations 5 and 6 (a part of link 77) and the play-once 1001.
    GiveAnimation(models[50], 5, Parts({{.uid = 1}}));
    auto& six = GiveAnimation(models[50], 6, Parts({{.uid = 2}, {.uid = 3}}));
    // Only the second part of animation 6 carries a link key, so a start by link 77 can be told
    // from a plain start of the animation at its first part.
    six.parts[1]->link = 77;
    GiveAnimation(models[50], 1001, Parts({{.uid = 4, .fc = 2}}));
    // Weapon: its own animation 9 only.
    GiveAnimation(models[51], 9, Parts({{.uid = 5}}));
    // Attached models join the scene through the parent's location; a parent without one keeps
    // them out of the world.
    parent.where = &location;
  }
  // The frame time is global and would leak into later tests. The parent lets go of the location
  // here, before the members are destroyed.
  ~ModelAttachments() override {
    g_renderDevice.frameDt = 0;
    parent.where = nullptr;
  }

  // The result is null if nothing was attached or the instance is of another type, so callers that
  // depend on it assert first. An animation of 0 lets the model follow the parent; another id is
  // its own.
  attach_model_instance_c* attach(uint32_t uid, int32_t animation, int32_t kind = APT_HELMET) {
    model_instance_c* i = parent.attach_model(uid, parent.get_attach_point(kind, true), animation, false);
    return dynamic_cast<attach_model_instance_c*>(i);
  }
  // An empty layer reads as 0, so expecting a nonzero id also proves that the layer has a record.
  static uint32_t playing(const attach_model_instance_c* i, int layer) {
    return i->records[layer] ? i->records[layer]->animation_id() : 0;
  }
  // The parent enters a part of its base animation id.
  void parentPlays(int32_t id) {
    // The state has to name the new animation before the event is sent, so that both carry the
    // same id.
    parent.logic_.set(2, id);
    parent.on_animation_event(0, 1.0f, static_cast<uint32_t>(id), 10);
  }

  // Members are destroyed in reverse order: the parent goes first, while the location, the models
  // and the factory still exist.
  mi_updater_c updater;
  evmgr_c events;
  fabrika_c fabrika;
  CodeStore models{40, 50, 51, 60, 61, 62};
  location_c location;
  placed_instance_c parent;
};

TEST_F(ModelAttachments, AttachedAtRunTimeTheModelJoinsTheParentsScene) {
  attach_model_instance_c* helmet = attach(50, 0);
  ASSERT_NE(helmet, nullptr);
  attachment_c* holder = helmet->holder;
  EXPECT_EQ(AttachmentHooks().holder(*helmet), holder);
  EXPECT_EQ(AttachedInstance(*holder), helmet);
  // Comparing the masked value with both bits demands both; a plain test of the mask would pass
  // with either one.
  EXPECT_EQ(holder->flags & (attmnt_model_c::kAlwaysOn | attachment_c::kRunTime),
            attmnt_model_c::kAlwaysOn | attachment_c::kRunTime);
  EXPECT_TRUE(holder->flags & attmnt_model_c::kInstanceShown);
  EXPECT_TRUE(helmet->inWorld);
  EXPECT_EQ(helmet->location(), &location);
  EXPECT_TRUE(InLooseList(location, helmet));
  // Comparing addresses shows that the helmet reads the parent's own logic parameters and not a
  // copy with equal values.
  EXPECT_EQ(&helmet->logic_params(), &parent.logic_params());

  // Hidden it leaves the scene and stays built; shown again it comes back.
  holder->enrol(holder->show(false));
  EXPECT_FALSE(helmet->inWorld);
  EXPECT_FALSE(InLooseList(location, helmet));
  EXPECT_EQ(AttachedInstance(*holder), helmet);
  // What show answers is passed on to enrol, here and when hiding; the instance is the same one
  // throughout, so showing it again builds nothing new.
  holder->enrol(holder->show(true));
  EXPECT_TRUE(InLooseList(location, helmet));

  // Without a scene the parent keeps it out of the world.
  placed_instance_c alone;
  model_instance_c* loose = alone.attach_model(50, alone.get_attach_point(APT_HELMET, true), 0, false);
  ASSERT_NE(loose, nullptr);
  EXPECT_FALSE(static_cast<attach_model_instance_c*>(loose)->inWorld);
}

// The helmet is attached with animation 0 and the weapon with 9. As the parent goes through 5, 6
// and 7, the helmet plays 5, 6 and then 1, because its model has no 7, while the weapon stays at
// 9.
TEST_F(ModelAttachments, AHelmetFollowsTheCharacterAndAWeaponWithAnKeepsItsOwn) {
  attach_model_instance_c* helmet = attach(50, 0);
  attach_model_instance_c* weapon = attach(51, 9, APT_RPALM);
  parentPlays(5);
  EXPECT_EQ(playing(helmet, 0), 5u);
  EXPECT_EQ(playing(weapon, 0), 9u);
  parentPlays(6);
  EXPECT_EQ(playing(helmet, 0), 6u);  // restarted with the character's animation
  EXPECT_EQ(playing(weapon, 0), 9u);
  // A character animation the helmet lacks plays the helmet's animation 1.
  GiveAnimation(models[50], 1, Parts({{.uid = 8}}));
  parentPlays(7);
  EXPECT_EQ(playing(helmet, 0), 1u);

  // A part started on the character starts the helmet's part of the same link key.
  parent.logic_.set(2, 6);
  // The part is borrowed from the helmet's own model to play the character's part; what matters is
  // its link of 77. The parent's state was set to 6 first, the animation in which the helmet has a
  // part with that link.
  animation_part_c& linked = *models[50].find_animation(6)->parts[1];
  parent.on_animation_started(linked, 0.0f, true);
  ASSERT_NE(helmet->records[0], nullptr);
  EXPECT_EQ(helmet->records[0]->animation_id(), 6u);
  ASSERT_NE(helmet->records[0]->state.part, nullptr);
  EXPECT_EQ(helmet->records[0]->state.part->link, 77u);
  // The guard must be down again once the call has returned.
  EXPECT_FALSE(helmet->flags & attach_model_instance_c::kStartingGuard);

  // Id 0 stops the event animations.
  helmet->play_animation(0, 0);
  EXPECT_EQ(helmet->records[0], nullptr);
  EXPECT_TRUE(helmet->runningAnimations.empty());
}

// Counts the updates of the instance it is attached to.
struct update_counter_s final : updatable_c {
  bool update(model_instance_c&) override {
    ++updates;
    return true;
  }
  void released(model_instance_c&) override {}
  int updates = 0;
};

// An attached model in the updater's list is updated by its carrier with the pose and
// skipped by the updater's pass: once a frame.
TEST_F(ModelAttachments, AnAttachedModelIsUpdatedOnceAFrame) {
  attach_model_instance_c* helmet = attach(40, 0);  // a model without animations: loaded at once
  ASSERT_NE(helmet, nullptr);
  ASSERT_TRUE(helmet->is_loaded());
  EXPECT_TRUE(helmet->updated_by_carrier());
  EXPECT_FALSE(parent.updated_by_carrier());
  update_counter_s counter;
  // The counter is enrolled on the helmet itself, so it counts that instance's updates whichever
  // pass makes them.
  helmet->attach_updatable(&counter, true);
  updater.setCurrentLocation(&location);
  updater.add(helmet);
  helmet->updateReasons |= 1;
  g_renderDevice.frameDt = 0.02f;
  // The counter advances once for both passes, so they fall in the same frame.
  ++g_renderDevice.frameCounter;
  helmet->holder->update_pose(parent.placementMatrix());  // the carrier's pass
  updater.update(0.02f);                                  // the updater's pass
  // A count of 2 would mean that both passes updated the helmet, 0 that neither did.
  EXPECT_EQ(counter.updates, 1);
  // The counter is a local and the helmet lives until the fixture goes, so it has to be taken off
  // before the test returns.
  helmet->attach_updatable(&counter, false);
  updater.setCurrentLocation(nullptr);
}

// A model whose attachment record names the model itself would nest without end. The test walks
// down the chain and expects ten instances below the top one, then an attachment that gave up.
TEST_F(ModelAttachments, ModelsNestedInsideModelsStopAtTheTenthLevel) {
  storage_folder_c attchs("attchs");
  storage_folder_c* point = models_test::AddFolder(*models_test::AddFolder(attchs, "pts"), "m0");
  models_test::AddFolder(*point, "ats")->add(new storage_folder_c("m"));
  point->get_folder("ats")->get_folder("m")->add_uint("mu", 40);  // the model holds itself
  // The store only borrows this local folder, so the pointer is cleared at the end of the test.
  // The top instance is declared after the folder and is therefore destroyed before it.
  models[40].attachments = &attchs;

  placed_instance_c top;
  top.set_model(40);
  int levels = 0;
  attmnt_model_c* last = nullptr;
  for (model_instance_c* i = &top; i && i->attachments;) {
    auto* a = dynamic_cast<attmnt_model_c*>(i->attachments->points.at(0)->attachments.at(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->flags & attmnt_model_c::kAlwaysOn, attmnt_model_c::kAlwaysOn);  // no "flg"
    // This is noted before the step down, so after the loop it is the attachment that has no
    // instance, the one held by the tenth nested model.
    last = a;
    i = a->instance();
    // Only instances that exist are counted, and the top one is not among them.
    if (i) ++levels;
  }
  EXPECT_EQ(levels, 10);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->flags & attmnt_model_c::kCreateFailed);
  EXPECT_EQ(last->bind(), 3u);  // not tried again
  EXPECT_EQ(last->instance(), nullptr);
  models[40].attachments = nullptr;
}

TEST_F(ModelAttachments, PlayedOnceAnimation1001RemovesTheAttachment) {
  attach_model_instance_c* helmet = attach(50, 0);
  // The helmet is deleted from inside its own advance_animations, so the loop must ask this
  // pointer before each further call; the raw pointer says nothing about it.
  SafePtr<model_instance_c> alive(helmet);
  attach_point_c* point = parent.get_attach_point(APT_HELMET, false);
  EXPECT_EQ(helmet->ensureIdleAnimation(), 1);
  EXPECT_EQ(playing(helmet, 1), 1001u);
  g_renderDevice.frameDt = 0.05f;
  // Twenty frames of 0.05 s give the animation one second to end, and the bound keeps a failure
  // from looping forever.
  for (int frame = 0; frame < 20 && alive; ++frame) {
    ++g_renderDevice.frameCounter;
    helmet->advance_animations(false);
  }
  EXPECT_FALSE(alive);
  EXPECT_TRUE(point->attachments.empty());

  // Without the mark a finished over animation is only released; a model without 1001
  // answers 0.
  attach_model_instance_c* again = attach(50, 0);
  again->play_record(attach_model_instance_c::over_layer, 1.0f);  // nothing to play
  // The record is put in place directly and not through ensureIdleAnimation, so the removal mark
  // is missing. The same animation then runs out, but the attachment stays.
  again->records[1] = new anim_run_s(again, 1001, again, 0, 0);
  for (int frame = 0; frame < 20 && again->records[1]; ++frame) {
    ++g_renderDevice.frameCounter;
    again->advance_animations(false);
  }
  EXPECT_EQ(again->records[1], nullptr);
  // The first helmet has already left this point, so the one attachment counted is the second
  // helmet's.
  EXPECT_EQ(point->attachments.size(), 1u);
  EXPECT_EQ(attach(51, 0, APT_RPALM)->ensureIdleAnimation(), 0);
}

// Loads a record, saves it and loads the result again. The holders have no attach point, which
// loading and saving don't need.
TEST_F(ModelAttachments, RecordsKeepMuAnAndInWithAnAfterMu) {
  storage_folder_c record("m");
  record.add_uint("uid", 3);
  record.add_uint("mu", 51);
  models_test::AddInt(record, "an", -4);
  record.add_str("in", "body");
  attmnt_model_c a(nullptr);
  a.load(record);
  EXPECT_EQ(a.mu, 51u);
  EXPECT_EQ(a.an, -4);
  EXPECT_STREQ(a.in.c_str(), "body");
  EXPECT_EQ(a.flags, attmnt_model_c::kAlwaysOn);  // no "flg"

  storage_folder_c saved;
  a.flags |= attmnt_model_c::kInstanceShown;  // run-time bits are not stored
  a.save(saved);
  EXPECT_STREQ(saved.name.c_str(), "m");
  const int mu = saved.find("mu"), an = saved.find("an"), in = saved.find("in");
  // A missing "mu" must fail here, or a negative index could still satisfy the order checks below
  // by accident.
  ASSERT_GE(mu, 0);
  EXPECT_EQ(an, mu + 1);
  EXPECT_EQ(in, an + 1);
  // The value has to be stored as a signed integer for -4 to come back as -4.
  EXPECT_NE(dynamic_cast<const servlib::storage_int_c*>(saved.child(static_cast<uint32_t>(an))), nullptr);
  EXPECT_EQ(saved.get_folder("flg"), nullptr);
  // The stored flags equal the default exactly, although kInstanceShown was set just before
  // saving.
  EXPECT_EQ(saved.child(static_cast<uint32_t>(saved.find("flg")))->get_uint(), attmnt_model_c::kAlwaysOn);

  attmnt_model_c back(nullptr);
  back.load(saved);
  EXPECT_EQ(back.mu, 51u);
  EXPECT_EQ(back.an, -4);
  EXPECT_STREQ(back.in.c_str(), "body");
  EXPECT_EQ(back.flags, attmnt_model_c::kAlwaysOn);
}

TEST_F(ModelAttachments, TheInPartGivesAlphaDkAndClipPlanes) {
  models[60].core.parts.resize(1);
  models[60].core.parts[0].meshName = "body";
  models[61].core.parts.resize(2);
  parent.set_model(60);
  parent.refresh_parts();
  attach_model_instance_c* cape = attach(61, 0);
  ASSERT_NE(cape, nullptr);
  auto* holder = static_cast<attmnt_model_c*>(cape->holder);
  holder->flags |= attmnt_model_c::kCopyAlpha | attmnt_model_c::kCopyDk | attmnt_model_c::kCopyClipPlanes;
  holder->in = "body";
  // Start turns the name in "in" into a part index, so the name must be set first; "body" is the
  // parent's part 0.
  holder->start();
  EXPECT_EQ(holder->inPart, 0);
  cape->refresh_parts();
  ASSERT_EQ(cape->parts.size(), 2u);
  const float own[4] = {1, 0, 0, 0}, given[4] = {0, 0, 1, -2};
  // The cape begins with a plane of its own under key 9. After the copy each part must hold one
  // plane with key 5, so the copy replaces the list and doesn't add to it.
  cape->parts[1].setClipPlane(9, own);
  cape->parts[0].refractionScale = 0.25f;
  MeshInstanceState& body = parent.parts[0];
  body.alpha = 0.3f, body.refractionStrength = 0.7f, body.refractionScale = 0.9f;
  body.setClipPlane(5, given);

  // The values are copied during the pose update, so the parent's part has to be filled in before
  // this call.
  EXPECT_EQ(holder->update_pose(At(1, 2, 3)), 3u);
  for (const MeshInstanceState& p : cape->parts) {
    EXPECT_EQ(p.alpha, 0.3f);
    EXPECT_EQ(p.refractionStrength, 0.7f);
    ASSERT_EQ(p.clipPlaneCount, 1);
    EXPECT_EQ(p.clipPlanes[0].key, 5u);
    EXPECT_EQ(p.clipPlanes[0].plane[3], -2.0f);
  }
  EXPECT_EQ(cape->parts[0].refractionScale, 0.25f);  // dks is not copied
  EXPECT_EQ(cape->placementMatrix().m[3][1], 2.0f);

  // Fades of copied values are ignored, and its own clip planes never enrol.
  cape->start_alpha_fade("", 0, 1.0f);
  cape->start_dks_fade("", 0, 0.5f);
  EXPECT_EQ(cape->parts[0].alpha, 0.3f);
  // This scale is not among the copied values, so its fade works as usual and takes it from 0.25
  // to 0.5.
  EXPECT_EQ(cape->parts[0].refractionScale, 0.5f);
  attmnt_clipplane_c clip(cape->get_attach_point(APT_HELMET, true));
  cape->attach_updatable(&clip, true);
  EXPECT_EQ(cape->updatablesHead, nullptr);
}

// The attach type is read from the model at each pose update, so changing it between calls is
// enough to switch the placement.
TEST_F(ModelAttachments, PlacementFollowsTheAttachType) {
  attach_model_instance_c* board = attach(51, 0);
  auto* holder = static_cast<attmnt_model_c*>(board->holder);
  Mat4f pose = At(3, 4, 5);
  pose.m[2][2] = 2.0f;  // a Z axis with a length
  const Mat4f savedCamera = g_renderView.cameraToWorld;
  g_renderView.cameraToWorld.setUniform(1);
  g_renderView.cameraToWorld.m[2][0] = -1, g_renderView.cameraToWorld.m[2][2] = 0;  // looking along +X

  models[51].params.attachType = AT_BILLBOARD;
  holder->update_pose(pose);
  const Mat4f& b = board->placementMatrix();
  // The quad turns about its own Z axis, which keeps its length of 2. Its Y axis ends up along the
  // view direction +X, its X axis becomes -Y at right angles to both, and the position (3, 4, 5)
  // is taken from the pose.
  const float want[4][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 2}, {3, 4, 5}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(b.m[r][c], want[r][c], 1e-6) << r << c;

  // Looking straight down the Z axis leaves nothing to turn towards: the pose is kept.
  g_renderView.cameraToWorld.setUniform(1);  // looking along -Z
  Mat4f turned = pose;
  // A quarter turn about Z makes this pose differ from both the unturned one and the last
  // billboard result, so equality shows that the new pose itself was taken.
  turned.m[0][0] = 0, turned.m[0][1] = 1, turned.m[1][0] = -1, turned.m[1][1] = 0;
  holder->update_pose(turned);
  EXPECT_EQ(board->placementMatrix(), turned);

  models[51].params.attachType = AT_MOUNT;
  holder->update_pose(At(9, 9, 9));
  // The 3 is left from the earlier pose; the mount type ignored the 9.
  EXPECT_EQ(board->placementMatrix().m[3][0], 3.0f);  // left alone
  models[51].params.attachType = AT_ROOT;
  holder->update_pose(At(9, 9, 9));
  EXPECT_EQ(board->placementMatrix().m[3][0], 9.0f);
  g_renderView.cameraToWorld = savedCamera;
}

// A head looks for its bone by name in pre_update. Whether it finds one decides if it keeps its
// own animation or mirrors the parent.
TEST_F(ModelAttachments, AHeadModelHooksToTheParentsHeadBoneAndMirrorsIt) {
  models::AnimBlock* skeleton = models_test::CodeBlock({-1, 0}, {{0, 0, 0}, {0, 0, 1.5f}});
  models[60].hierarchy.push_back({skeleton, "body.ab"});
  models[62].params.partType = PT_HEAD;
  models[62].core.parts.resize(1);
  parent.set_model(60);

  // Without a bone of that name the head keeps its own animation and follows its point.
  attach_model_instance_c* head = attach(62, 9);
  head->holder->pre_update();
  EXPECT_FALSE(head->waitingForHead);
  EXPECT_EQ(head->headBone, -1);
  EXPECT_EQ(static_cast<attmnt_model_c*>(head->holder)->an, 9);

  skeleton->boneNames[1] = "Head";
  // The list of names and the lookup index are separate, so both must say that bone 1 is "Head".
  skeleton->boneIndex.findOrInsert(TString<char>("Head"))->value = 1;
  // The first head has already stopped waiting, so a second one is attached at another point to
  // search the renamed skeleton.
  attach_model_instance_c* hooked = attach(62, 9, APT_MASK);
  hooked->holder->pre_update();
  EXPECT_FALSE(hooked->waitingForHead);
  EXPECT_EQ(hooked->headBone, 1);
  // The 9 it was attached with is replaced by 0, the value with which a model follows its parent.
  EXPECT_EQ(static_cast<attmnt_model_c*>(hooked->holder)->an, 0);  // the head mirrors the parent
}

TEST_F(ModelAttachments, ConditionsOfAnAttachedModelListenThroughTheParentUntilItGoes) {
  attach_model_instance_c* helmet = attach(50, 0);
  attach_point_c* own = helmet->get_attach_point(APT_HELMET, true);
  auto* clip = new attmnt_clipplane_c(own);
  clip->cnd = std::make_unique<condition_s>();
  clip->cnd->append({condition_s::kPass, condition_s::kDefault, 1, 5, 0});
  own->append(clip);
  clip->enrol(clip->show(true));
  // The list holds just this attachment, on the parent, although the attachment sits on a point of
  // the helmet.
  EXPECT_EQ(parent.logicListeners, std::vector<void*>{clip});  // conditions test the parent's state
  // Detaching must also take the listeners of the helmet's own attachments off the parent, or the
  // change signalled below would reach an object that is gone.
  parent.detach_model_instance(helmet);
  EXPECT_TRUE(parent.logicListeners.empty());
  parent.logic_.set(5, 1);
  parent.logic_.changed(5);  // reaches no attachment of the model that went
}

}  // namespace
