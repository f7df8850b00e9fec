/*
 * Exercises the effect dispatcher with records built in code: sharing of records, starting and
 * restarting, pruning, the pre-roll, freezing out of view and what happens when an owner goes
 * away. The usual path is that Record makes a description, start turns it into a listed effect,
 * setPose places it, and update advances it and drops it once finished. Tests often force the
 * finish by setting remainingLife to -1, since start leaves a running effect alone. The game
 * clock, the particle byte counter and the model parameters are global, so the fixture resets them
 * around each test.
 */
#include "effects/dispatch/effect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "effects/attach/particle_attachment.h"
#include "effects/cloth/tests/cloth_fixture.h"
#include "models/ground/ground_height.h"
#include "models/params/model_prm.h"

namespace {

using cloth_test::CapeData;
using cloth_test::Scene;

// An emitter without a particle store: it births nothing and is finished once its life
// of the given seconds has run out.
EmitterData Quiet(float life) {
  EmitterData e;
  e.ParticlesLimit = 0;
  // Both ends of the range are equal, so the life is exact and a test can compare remainingLife
  // with the number it passed.
  e.emitterLifeTime = RangedValue{life, life, false};
  return e;
}

// A record of quiet emitters of those lives.
refl::SharedPtr<EffectData> Record(std::vector<float> lives) {
  refl::SharedPtr<EffectData> r(new EffectData());
  // A new record already holds one emitter, which would otherwise come on top of the requested
  // lives.
  r->emitters.clear();
  for (float life : lives) r->emitters.push_back(Quiet(life));
  // Reading a record from bytes counts its enabled emitters; one built by hand has to set the
  // count itself.
  r->activeEmitterCount = static_cast<int32_t>(lives.size());
  return r;
}

Mat4f At(float x, float y, float z) {
  Mat4f m;
  m.setUniform(1);
  // The translation sits in row 3, as positions are row vectors.
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}

EmitterPlacement PlacementAt(float x, float y, float z) {
  EmitterPlacement p;
  p.attach = At(x, y, z);
  return p;
}

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallAnimSeams();
    ResetGameClock();
  }
  // The effects go first, so whatever their destruction does to the byte counter is overwritten by
  // the reset after it. The seams, installed first, are removed last.
  void TearDown() override {
    dispatcher.clear();
    particleBytesInUse = 0;
    modelPrm() = ModelPrm();
    RemoveAnimSeams();
  }
  bool listed(const Effect* e) const {
    for (const SharedRef<Effect>& r : dispatcher.effects)
      if (r.get() == e) return true;
    return false;
  }

  EffectDispatcher dispatcher;
};

TEST_F(EffectTest, RecordReadsItsKeysAndCountsEnabledEmitters) {
  refl::SharedPtr<EffectData> written = Record({1.5f, 4});
  written->autoStart = true;
  written->layering = true;
  written->Independed = true;
  written->relaxTime = 0.25f;
  written->name = u"Искры";
  written->clothes.push_back(CapeData(2));
  const std::string bytes = written->writeBinary();

  EffectData read;
  ASSERT_TRUE(read.readBinary(bytes.data(), bytes.size()));
  EXPECT_TRUE(read.autoStart && read.layering && read.Independed);
  EXPECT_EQ(read.relaxTime, 0.25f);
  EXPECT_EQ(read.name, u"Искры");
  EXPECT_EQ(read.emitters.size(), 2u);
  EXPECT_EQ(read.activeEmitterCount, 2);
  EXPECT_EQ(read.clothes.size(), 1u);
  EXPECT_FLOAT_EQ(read.duration(), written->duration());

  // Bytes that do not open leave the defaults: one emitter, no cloth.
  EffectData broken;
  // A value other than the default shows that a failed read resets the fields instead of leaving
  // them as they were.
  broken.relaxTime = 3;
  EXPECT_FALSE(broken.readBinary("junk", 4));
  EXPECT_EQ(broken.relaxTime, 0.0f);
  EXPECT_EQ(broken.emitters.size(), 1u);
  EXPECT_TRUE(broken.clothes.empty());
}

TEST_F(EffectTest, RecordsAreSharedPerOwnerAndId) {
  refl::SharedPtr<EffectData> a, again, other, anon1, anon2;
  // True means that a record was made, false that the cached one was handed out.
  EXPECT_TRUE(dispatcher.getData(a, 7, 3));
  EXPECT_FALSE(dispatcher.getData(again, 7, 3));
  EXPECT_EQ(a.get(), again.get());
  // Reusing one pointer gives up the test's hold on the earlier records, yet the cache keeps them,
  // as the key list below shows. The keys arrive out of order, and -5 would sort last if it were
  // compared as unsigned.
  EXPECT_TRUE(dispatcher.getData(other, 7, -1));
  EXPECT_TRUE(dispatcher.getData(other, -5, 3));
  EXPECT_TRUE(dispatcher.getData(other, 2, 9));
  EXPECT_NE(other.get(), a.get());
  // Without an owner key every call makes a record of its own.
  EXPECT_TRUE(dispatcher.getData(anon1, 0, 3));
  EXPECT_TRUE(dispatcher.getData(anon2, 0, 3));
  EXPECT_NE(anon1.get(), anon2.get());
  EXPECT_EQ(dispatcher.anonymous.size(), 2u);

  // Kept sorted by (owner key, id) as signed numbers.
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (const auto& e : dispatcher.cache) keys.emplace_back(e.ownerKey, e.id);
  EXPECT_EQ(keys, (std::vector<std::pair<int32_t, int32_t>>{{-5, 3}, {2, 9}, {7, -1}, {7, 3}}));

  dispatcher.clear();
  EXPECT_TRUE(dispatcher.cache.empty() && dispatcher.anonymous.empty());
  EXPECT_EQ(a->refCount(), 2) << "only the caller's two references keep the record";
}

TEST_F(EffectTest, StartKeepsRunningEffectsAndRestartsFinishedOnes) {
  refl::SharedPtr<EffectData> r = Record({0.5f});
  Effect* e = dispatcher.start(nullptr, *r, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(listed(e));
  // This handle does not keep the effect alive, so it can show later when the effect is really
  // destroyed.
  SafePtr<Effect> handle = e;
  dispatcher.update(0.2f);
  EXPECT_FLOAT_EQ(e->time, 0.2f);

  // Running: the same effect comes back, not restarted.
  EXPECT_EQ(dispatcher.start(e, *r, nullptr), e);
  EXPECT_FLOAT_EQ(e->time, 0.2f);
  EXPECT_EQ(dispatcher.effects.size(), 1u);

  // Held by a second reference, it outlives its pruning and is re-added by a start.
  SharedRef<Effect> keep = e;
  // 0.2 + 0.4 s passes the life of 0.5 s, so this update both finishes the effect and prunes it.
  dispatcher.update(0.4f);
  EXPECT_FALSE(listed(e));
  EXPECT_EQ(handle.get(), e);
  EXPECT_EQ(dispatcher.start(e, *r, nullptr), e);
  EXPECT_TRUE(listed(e));
  EXPECT_EQ(e->time, 0.0f);
  EXPECT_FALSE(e->isFinished());

  // Finished while listed: restarted in place from time 0.
  e->time = 9;
  // Ended by hand, because an update that finished the emitters would also take the effect off the
  // list.
  for (Emitter& em : e->emitters) em.remainingLife = -1;
  ASSERT_TRUE(e->isFinished());
  EXPECT_EQ(dispatcher.start(e, *r, nullptr), e);
  EXPECT_EQ(e->time, 0.0f);
  EXPECT_EQ(dispatcher.effects.size(), 1u);

  // Once nothing holds it, the pruning destroys it and the handle reads null.
  keep.reset();
  // The restart gave back the life of 0.5 s, so a step of 1 s ends it, and the list now holds the
  // last reference.
  dispatcher.update(1.0f);
  EXPECT_TRUE(dispatcher.effects.empty());
  EXPECT_EQ(handle.get(), nullptr);
}

TEST_F(EffectTest, EmptyRecordsFinishAtOnceAndEmptyListsDoNothing) {
  dispatcher.update(0.1f);
  dispatcher.draw();
  refl::SharedPtr<EffectData> none = Record({});
  none->emitters.push_back(Quiet(1));
  none->emitters.back().enabled = false;
  none->activeEmitterCount = 0;
  Effect* e = dispatcher.start(nullptr, *none, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->emitters.empty()) << "disabled descriptions run no emitter";
  EXPECT_TRUE(e->isFinished());
  // Pruning runs on a zero step too, so an effect that is finished from its start leaves the list
  // without time passing.
  dispatcher.update(0.0f);
  EXPECT_TRUE(dispatcher.effects.empty());
}

TEST_F(EffectTest, DisabledDispatcherNeitherAdvancesNorPrunes) {
  refl::SharedPtr<EffectData> r = Record({0.1f});
  Effect* e = dispatcher.start(nullptr, *r, nullptr);
  dispatcher.enabled = false;
  // The step is ten times the life of 0.1 s, so an enabled dispatcher would have pruned the effect
  // here.
  dispatcher.update(1.0f);
  EXPECT_EQ(e->time, 0.0f);
  EXPECT_EQ(dispatcher.effects.size(), 1u);
  dispatcher.clearEffects();
  EXPECT_TRUE(dispatcher.effects.empty());
}

TEST_F(EffectTest, FirstPoseRunsTheRelaxPreRoll) {
  struct Case {
    float relaxTime;
    // Whole steps of 0.025 s: 0.1 gives 4, 0.02 is shorter than one step and gives 0, and 0.06
    // gives 2 and drops the remaining 0.01.
    int32_t steps;
  } cases[] = {{0.1f, 4}, {0.02f, 0}, {0.0f, 0}, {0.06f, 2}};
  for (const Case& c : cases) {
    // The life of 100 s keeps the pre-roll from finishing the emitter.
    refl::SharedPtr<EffectData> r = Record({100});
    r->relaxTime = c.relaxTime;
    Effect* e = dispatcher.start(nullptr, *r, nullptr);
    e->setPose(PlacementAt(1, 2, 3));
    EXPECT_EQ(e->relaxSteps(), c.steps) << c.relaxTime;
    EXPECT_FLOAT_EQ(e->time, 0.025f * static_cast<float>(c.steps)) << c.relaxTime;
    EXPECT_TRUE(e->relaxed);
    EXPECT_EQ(e->position, Vect3f(1, 2, 3));
    // Later poses place only.
    e->setPose(PlacementAt(4, 5, 6));
    EXPECT_EQ(e->relaxSteps(), c.steps) << c.relaxTime;
    EXPECT_EQ(e->position, Vect3f(4, 5, 6));
    // A restart pre-rolls again on its first pose.
    for (Emitter& em : e->emitters) em.remainingLife = -1;
    dispatcher.start(e, *r, nullptr);
    e->setPose(PlacementAt(0, 0, 0));
    // The counter runs on across restarts: for a relaxTime of 0.1 it goes from 4 to 8.
    EXPECT_EQ(e->relaxSteps(), 2 * c.steps) << c.relaxTime;
  }
  // A zero step length runs nothing instead of looping without end.
  modelPrm().relaxDeltaTime = 0;
  refl::SharedPtr<EffectData> r = Record({100});
  r->relaxTime = 0.1f;
  Effect* e = dispatcher.start(nullptr, *r, nullptr);
  e->setPose(PlacementAt(0, 0, 0));
  EXPECT_EQ(e->relaxSteps(), 0);
}

TEST_F(EffectTest, ZeroStepPlacesWithoutAdvancing) {
  refl::SharedPtr<EffectData> r = Record({1});
  Effect* e = dispatcher.start(nullptr, *r, nullptr);
  e->setPose(PlacementAt(3, 4, 5));
  dispatcher.update(0);
  EXPECT_EQ(e->time, 0.0f);
  EXPECT_EQ(e->position, Vect3f(3, 4, 5));
  ASSERT_EQ(e->emitters.size(), 1u);
  EXPECT_EQ(e->emitters[0].remainingLife, 1.0f);
  EXPECT_TRUE(listed(e));
}

TEST_F(EffectTest, AutoStartEffectsFreezeOffViewAfterTheirStartWindow) {
  refl::SharedPtr<EffectData> ambient = Record({100});
  ambient->autoStart = true;
  refl::SharedPtr<EffectData> oneShot = Record({100});
  Effect* a = dispatcher.start(nullptr, *ambient, nullptr);
  Effect* o = dispatcher.start(nullptr, *oneShot, nullptr);
  // Deadlines are milliseconds of the game clock: a start at 0 plus a window of 3 s.
  EXPECT_EQ(a->deadline, 3000);
  // No emitter drawn and no frustum: the ambient effect is out of view.
  dispatcher.draw();
  EXPECT_FALSE(a->visible);
  EXPECT_TRUE(o->visible);
  // The clock and the update step move separately: the clock, now at 2900, decides whether the
  // window is open, and the step advances the effect.
  UpdateGameClock(2.9f);
  dispatcher.update(0.5f);
  EXPECT_FLOAT_EQ(a->time, 0.5f) << "still inside the start window";
  UpdateGameClock(0.1f);
  // The clock has reached 3000, equal to the deadline, and the window is already closed at that
  // value.
  dispatcher.update(0.5f);
  EXPECT_FLOAT_EQ(a->time, 0.5f) << "frozen";
  EXPECT_FLOAT_EQ(o->time, 1.0f);
  // Drawn in view again, it advances.
  a->visible = true;
  dispatcher.update(0.5f);
  EXPECT_FLOAT_EQ(a->time, 1.0f);
  // A restart opens a new window.
  a->visible = false;
  for (Emitter& em : a->emitters) em.remainingLife = -1;
  dispatcher.start(a, *ambient, nullptr);
  // 3000 on the clock plus the window of 3000.
  EXPECT_EQ(a->deadline, 6000);
  dispatcher.update(0.5f);
  EXPECT_FLOAT_EQ(a->time, 0.5f);
}

TEST_F(EffectTest, StorageLimitRefusesParticleEffectsButNotClothOnlyOnes) {
  Scene scene(2, 2);
  refl::SharedPtr<EffectData> particles = Record({1});
  refl::SharedPtr<EffectData> cloth = Record({});
  cloth->clothes.push_back(CapeData(2));
  modelPrm().particlesAllocMax = 1000;
  // One byte over the limit is refused, while a count equal to the limit, tested at the end, still
  // passes.
  particleBytesInUse = 1001;
  EXPECT_EQ(dispatcher.start(nullptr, *particles, &scene.instance), nullptr);
  EXPECT_TRUE(dispatcher.effects.empty());
  Effect* e = dispatcher.start(nullptr, *cloth, &scene.instance);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->cloths.size(), 1u);
  EXPECT_EQ(e->cloths[0].root, &scene.instance);
  EXPECT_FALSE(e->isFinished()) << "a cloth keeps its effect";
  particleBytesInUse = 1000;
  EXPECT_NE(dispatcher.start(nullptr, *particles, &scene.instance), nullptr) << "at the limit";
}

TEST_F(EffectTest, StopEndsEmissionUnlessIndepended) {
  Scene scene(2, 2);
  for (bool independed : {false, true}) {
    refl::SharedPtr<EffectData> r = Record({100});
    r->Independed = independed;
    r->clothes.push_back(CapeData(2));
    Effect* e = dispatcher.start(nullptr, *r, &scene.instance);
    e->stop();
    EXPECT_EQ(e->stopped, !independed);
    EXPECT_EQ(e->cloths.empty(), !independed);
    EXPECT_EQ(e->emitters[0].remainingLife <= 0, !independed) << independed;
  }
}

TEST_F(EffectTest, NullOwnerOnRestartKeepsThePreviousOwner) {
  Scene scene(2, 2);
  refl::SharedPtr<EffectData> r = Record({0.1f});
  Effect* e = dispatcher.start(nullptr, *r, &scene.instance);
  // A running effect would come back from start untouched, so the emitters have to be ended for a
  // restart to happen.
  for (Emitter& em : e->emitters) em.remainingLife = -1;
  dispatcher.start(e, *r, nullptr);
  EXPECT_EQ(e->owner.get(), &scene.instance);
  EXPECT_EQ(e->emitters[0].owner.get(), &scene.instance);
}

TEST_F(EffectTest, IndependedEffectPlaysOnAfterItsOwnerIsDestroyed) {
  // On the heap, so that the owner can be destroyed in the middle of the test.
  auto scene = std::make_unique<Scene>(3, 2);
  refl::SharedPtr<EffectData> r = Record({0.5f});
  r->Independed = true;
  r->emitters[0].meshEmission = true;
  r->emitters[0].ParticlesLimit = 16;
  r->clothes.push_back(CapeData(2));
  Effect* e = dispatcher.start(nullptr, *r, &scene->instance);
  SafePtr<Effect> handle = e;
  e->setPose(PlacementAt(0, 0, 1));
  dispatcher.update(0.05f);
  dispatcher.draw();
  ASSERT_EQ(e->cloths.size(), 1u);

  scene.reset();
  EXPECT_EQ(e->owner.get(), nullptr);
  e->stop();
  EXPECT_FALSE(e->stopped) << "Independed";
  // 30 steps of 0.05 s make 1.5 s, three times the emitter's life. The bound turns an effect that
  // does not end into a failure instead of a hang.
  for (int i = 0; i < 30 && handle.get(); ++i) {
    e->setPose(PlacementAt(0, 0, 1));
    dispatcher.update(0.05f);
    // The update may have destroyed the effect, so e can be used only while the handle still reads
    // non-null.
    if (handle.get()) {
      EXPECT_TRUE(e->cloths.empty()) << "cloths go with their owner";
      dispatcher.draw();
    }
  }
  EXPECT_EQ(handle.get(), nullptr) << "played to its end and pruned";
}

TEST_F(EffectTest, HeightAtAsksTheGroundQuery) {
  EXPECT_EQ(EffectDispatcher::heightAt(Vect3f(1, 2, 3)), GroundHeightAt(1, 2, 3));
  // Pins the number as well, since the comparison above would also hold if both sides were off by
  // the same amount.
  EXPECT_EQ(EffectDispatcher::heightAt(Vect3f(1, 2, 3)), 0.0f);
}

}  // namespace
