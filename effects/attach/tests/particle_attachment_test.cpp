/*
 * Checks the particle attachment together with the dispatcher: sharing of records, saving,
 * starting, fading, layering and binding. A test builds an EffectData, packs it into a storage
 * folder with Stored, and hangs an attachment read from it on a point with Hung. Fades are run out
 * by calling Effects().update with a step longer than the fade time. Effects() is shared by the
 * tests, so TearDown clears it.
 */
#include "effects/attach/particle_attachment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/state/app_state.h"
#include "effects/cloth/tests/cloth_fixture.h"

namespace {

using cloth_test::Scene;
using servlib::storage_file_c;
using servlib::storage_folder_c;

// A record of one emitter without a particle store that lives for life seconds and
// fades for fade seconds once stopped.
EffectData Record(float life, float fade) {
  EffectData r;
  r.emitters[0].ParticlesLimit = 0;
  r.emitters[0].emitterLifeTime = RangedValue{life, life, false};
  r.emitters[0].fadeTime = fade;
  return r;
}

// A stored 'p' record of that uid holding the effect.
std::unique_ptr<storage_folder_c> Stored(uint32_t uid, EffectData& effect) {
  auto f = std::make_unique<storage_folder_c>("p");
  f->add_uint("uid", uid);
  const std::string bytes = effect.writeBinary();
  auto* blob = new storage_file_c();
  blob->name = "effect";
  blob->set(bytes.data(), static_cast<uint32_t>(bytes.size()));
  f->add(blob);
  return f;
}

// A model point of the instance holding one particle attachment read from the record.
struct Hung {
  Hung(model_instance_c* owner, const storage_folder_c& record) : point(new attach_point_model_c(owner)) {
    // The cast holds because CreateParticleAttachment makes nothing but attmnt_particle_c. load
    // comes last: it reads the stored fields and finds the record through the owner's model.
    attachment = static_cast<attmnt_particle_c*>(CreateParticleAttachment(point.get()));
    point->append(attachment);
    attachment->load(record);
  }
  std::unique_ptr<attach_point_model_c> point;
  attmnt_particle_c* attachment;  // owned by the point
};

// An unscaled pose with its translation in row 3, the row update_pose leaves out when it measures
// the scale.
Mat4f At(float x, float y, float z) {
  Mat4f m;
  m.setUniform(1);
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}

class ParticleAttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallAnimSeams();
    ResetGameClock();
  }
  void TearDown() override {
    // The effects are cleared while the seams are still installed, so that no running effect
    // outlives them.
    Effects().clear();
    RemoveAnimSeams();
  }
};

// The two blobs share uid 5 but differ in relaxTime, 0.1 against 0.5, so the value shows which one
// was read. Uid 6 makes a different key and gets the second blob's 0.5.
TEST_F(ParticleAttachmentTest, InstancesOfOneModelShareOneRecordReadOnce) {
  Scene first(2, 2), second(2, 2);
  EffectData a = Record(100, 0), b = Record(100, 0);
  a.relaxTime = 0.1f;
  a.autoStart = true;
  b.relaxTime = 0.5f;
  auto one = std::make_unique<Hung>(&first.instance, *Stored(5, a));
  Hung two(&second.instance, *Stored(5, b));
  ASSERT_EQ(one->attachment->record.get(), two.attachment->record.get());
  EXPECT_EQ(two.attachment->record->relaxTime, 0.1f) << "the second blob is not read";
  Hung otherUid(&second.instance, *Stored(6, b));
  EXPECT_EQ(otherUid.attachment->record->relaxTime, 0.5f);

  one->attachment->show(true);
  // Only a sets autoStart, so the second attachment starts here because it holds the record read
  // for the first.
  two.attachment->show(true);
  Effect* kept = two.attachment->effect.get();
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(one->attachment->effect.get(), kept);
  // Destroying the first attachment stops its own effect and drops its hold on the record, which
  // must stay alive for the second.
  one.reset();
  EXPECT_FALSE(kept->stopped) << "the other instance's effect plays on";
  EXPECT_EQ(two.attachment->record->relaxTime, 0.1f);
  Effects().update(0.1f);
  EXPECT_EQ(two.attachment->effect.get(), kept);
}

TEST_F(ParticleAttachmentTest, SaveWritesTheEffectBlob) {
  Scene scene(2, 2);
  EffectData e = Record(3, 0);
  e.layering = true;
  e.name = u"Дым";
  Hung hung(&scene.instance, *Stored(8, e));
  storage_folder_c saved;
  hung.attachment->save(saved);
  EXPECT_EQ(std::string(saved.name.c_str()), "p");
  // An instance without an owner reads its own record from the saved blob.
  Hung back(nullptr, saved);
  // Different records prove that the values below came through the blob and not from the
  // dispatcher's cache.
  ASSERT_NE(back.attachment->record.get(), hung.attachment->record.get());
  EXPECT_TRUE(back.attachment->record->layering);
  EXPECT_EQ(back.attachment->record->name, u"Дым");
  EXPECT_EQ(back.attachment->uid, 8u);

  // A record without a blob keeps the defaults.
  storage_folder_c bare("p");
  bare.add_uint("uid", 9);
  Hung defaults(&scene.instance, bare);
  EXPECT_EQ(defaults.attachment->record->emitters.size(), 1u);
  EXPECT_FALSE(defaults.attachment->record->autoStart);
}

TEST_F(ParticleAttachmentTest, StartsByAutoStartOrRequestAndStopsFadingOut) {
  Scene scene(2, 2);
  for (bool autoStart : {true, false}) {
    EffectData e = Record(100, 0.5f);
    e.autoStart = autoStart;
    // Each pass has its own uid; with one uid the second pass could be given the record of the
    // first.
    Hung hung(&scene.instance, *Stored(autoStart ? 10 : 11, e));
    attmnt_particle_c& p = *hung.attachment;
    EXPECT_EQ(p.bind(), 1u) << "not shown yet";
    const uint32_t shown = p.show(true);
    EXPECT_EQ(p.effect.get() != nullptr, autoStart);
    EXPECT_EQ((shown & attachment_c::kKeepUpdating) != 0, autoStart);
    if (!autoStart) {
      EXPECT_EQ(p.update_pose(At(0, 0, 0)), 1u) << "nothing runs";
      EXPECT_EQ(p.start(), 2u);
    }
    Effect* e1 = p.effect.get();
    ASSERT_NE(e1, nullptr);
    EXPECT_TRUE(p.flags & attmnt_particle_c::kStarted);
    EXPECT_EQ(p.update_pose(At(1, 2, 3)), 2u);
    EXPECT_EQ(e1->position, Vect3f(1, 2, 3));
    // Hidden: stopped, and kept updating while it fades.
    EXPECT_EQ(p.show(false), 3u);
    // The flag was cleared by stop. The 3 above joins the base class's 1 with the 2 of stop, since
    // the fade of 0.5 seconds has yet to run.
    EXPECT_FALSE(p.flags & attmnt_particle_c::kStarted);
    EXPECT_TRUE(e1->stopped);
    EXPECT_EQ(p.update_pose(At(1, 2, 3)), 2u);
    Effects().update(0.6f);
    EXPECT_EQ(p.update_pose(At(1, 2, 3)), 1u) << "faded out";
    EXPECT_EQ(p.effect.get(), nullptr);
    // A start while hidden only marks it.
    EXPECT_EQ(p.start(), 2u);
    EXPECT_EQ(p.effect.get(), nullptr);
  }
}

TEST_F(ParticleAttachmentTest, RestartsLayerOnlyWithLayering) {
  Scene scene(2, 2);
  for (bool layering : {false, true}) {
    EffectData e = Record(100, 0.5f);
    e.layering = layering;
    Hung hung(&scene.instance, *Stored(layering ? 20 : 21, e));
    attmnt_particle_c& p = *hung.attachment;
    // autoStart is off here, so show alone starts nothing and the first start makes the first
    // effect.
    p.show(true);
    p.start();
    Effect* first = p.effect.get();
    p.start();
    Effect* second = p.effect.get();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second != first, layering);
    // first can still be read: no update has run, so its fade of 0.5 seconds has not ended.
    EXPECT_EQ(first->stopped, layering) << "the old copy fades out on its own";
  }
}

TEST_F(ParticleAttachmentTest, DestructionStopsTheEffectUnlessIndepended) {
  Scene scene(2, 2);
  for (bool independed : {false, true}) {
    EffectData e = Record(100, 0.5f);
    e.Independed = independed;
    auto hung = std::make_unique<Hung>(&scene.instance, *Stored(independed ? 30 : 31, e));
    hung->attachment->show(true);
    hung->attachment->start();
    // A second handle, taken before the reset, follows the effect after the attachment is gone.
    // The destructor calls stop in both passes, so the difference lies in how the effect answers
    // it.
    SafePtr<Effect> effect = hung->attachment->effect;
    hung.reset();
    ASSERT_NE(effect.get(), nullptr);
    EXPECT_EQ(effect->stopped, !independed);
    Effects().update(0.6f);
    EXPECT_EQ(effect.get() != nullptr, independed) << "Independed plays to its natural end";
  }
}

TEST_F(ParticleAttachmentTest, AlphaReachesTheRunningEmitters) {
  Scene scene(2, 2);
  EffectData e = Record(100, 0);
  e.emitters.push_back(e.emitters[0]);
  Hung hung(&scene.instance, *Stored(40, e));
  SetParticleAttachmentAlpha(*hung.attachment, 0.5f);  // nothing running: nothing to do
  hung.attachment->show(true);
  hung.attachment->start();
  SetParticleAttachmentAlpha(*hung.attachment, 0.25f);
  ASSERT_EQ(hung.attachment->effect->emitters.size(), 2u);
  for (const Emitter& em : hung.attachment->effect->emitters) EXPECT_EQ(em.alpha, 0.25f);
}

TEST_F(ParticleAttachmentTest, BindFindsTheRootAndTheBonePoint) {
  Scene scene(2, 2);
  EffectData e = Record(100, 0);
  auto stored = Stored(50, e);
  Hung onModel(&scene.instance, *stored);
  onModel.attachment->bind();
  EXPECT_EQ(onModel.attachment->rootInstance.get(), &scene.instance);
  EXPECT_EQ(onModel.attachment->boneAttachPoint.get(), nullptr);

  // A point that is itself an attach_point_ab_c is taken as the bone point directly, without a
  // search of the owner. No Hung holds it, so the test deletes it, and the attachment goes with
  // it.
  auto* bonePoint = new attach_point_ab_c(&scene.instance);
  auto* a = static_cast<attmnt_particle_c*>(CreateParticleAttachment(bonePoint));
  bonePoint->append(a);
  a->load(*stored);
  a->bind();
  EXPECT_EQ(a->boneAttachPoint.get(), bonePoint);
  delete bonePoint;
}

}  // namespace
