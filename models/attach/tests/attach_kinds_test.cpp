#include "models/attach/attach_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "models/attach/tests/kinds_fixture.h"
#include "models/store/model.h"
#include "render/device/render_device.h"

namespace {

using namespace kinds_testing;

// ---- camera shake -----------------------------------------------------------------------------

TEST_F(AttachKinds, CameraShakeEndsAfterItsDurationAndTheShakerDropsIt) {
  storage_folder_c record("q");
  auto* q = Make<attmnt_camshaker_c>(record);
  EXPECT_EQ(q->d, 500u);
  EXPECT_FLOAT_EQ(q->m, 0.17453294f);
  EXPECT_EQ(q->bind(), 1u);  // never starts by itself
  EXPECT_EQ(q->start(), 3u);
  EXPECT_EQ(shaker.linkCount(), 1);
  const uint32_t answers[] = {3, 3, 3, 1};  // 0.125 s a frame: over at 0.5 s
  for (uint32_t want : answers) EXPECT_EQ(q->update_pose(At(0, 5, 0)), want);
  Vect3f forward{0, 1, 0}, up{0, 0, 1};
  shaker.apply(forward, up);
  EXPECT_EQ(shaker.linkCount(), 0);
  EXPECT_EQ(q->stop(), 1u);
}

// Plain mode adds (0.5 - curve) x magnitude per channel, attenuated by the distance from
// the camera; stop ends it.
TEST_F(AttachKinds, CameraShakePlainModeOutput) {
  struct Case {
    float a;
    float distance;
    float want;  // yaw at t = 0.25 of a ramp
  };
  const Case cases[] = {{0, 5, 0.25f}, {0.5f, 2, 0.25f * std::exp(-1.0f)}};
  for (const Case& c : cases) {
    storage_folder_c record("q");
    record.add_uint("d", 1000);
    record.add_float("a", c.a);
    record.add_float("m", 1);
    AddRamp(record, "y");
    auto* q = Make<attmnt_camshaker_c>(record);
    q->start();
    g_renderDevice.frameDt = 0.25f;
    EXPECT_EQ(q->update_pose(At(0, c.distance, 0)), 3u);
    Vect3f angles{0, 0, 0};
    Quat4f slot;
    EXPECT_EQ(q->sample(angles, slot), 0u);
    EXPECT_NEAR(angles.x, c.want, 1e-6f) << c.a;
    EXPECT_NEAR(angles.y, 0, 1e-6f);  // the default curves hold 0.5
    EXPECT_NEAR(angles.z, 0, 1e-6f);
    q->stop();
    EXPECT_EQ(q->sample(angles, slot), shaker_c::kFinished);
  }
}

// Aim mode turns the camera towards the shaken point beside the pose and rolls it about
// the pose row the packed word selects.
TEST_F(AttachKinds, CameraShakeAimModeThroughTheShaker) {
  storage_folder_c record("q");
  record.add_uint("d", 1000 | attmnt_camshaker_c::kAim | (2u << attmnt_camshaker_c::kRollRowShift));
  record.add_float("m", 1 / 9.549296f);  // aim magnitude 1
  AddRamp(record, "y");
  AddRamp(record, "r");
  auto* q = Make<attmnt_camshaker_c>(record);
  q->start();
  g_renderDevice.frameDt = 0.25f;
  ASSERT_EQ(q->update_pose(At(0, 10, 0)), 3u);  // t = 0.25: y and r at 0.25

  // The roll by hand: dR = +y turned -30 degrees about z is (0.5, 0.866, 0), flat (1, 0, 0):
  // acos(up . s) = pi/2, negative as right . s >= 0, times |0.25 - 0.5| x 1 x 0.2.
  Vect3f angles{0, 0, 0};
  Quat4f slot;
  EXPECT_EQ(q->sample(angles, slot), shaker_c::kQuaternion);
  EXPECT_NEAR(angles.z, -1.5707964f * 0.05f, 1e-5f);

  Vect3f forward{0, 1, 0}, up{0, 0, 1};
  shaker.apply(forward, up);
  const Vect3f aimed = Vect3f{-0.25f, 10, 0}.normalize();
  EXPECT_NEAR(forward.x, aimed.x, 1e-4f);
  EXPECT_NEAR(forward.y, aimed.y, 1e-4f);
  EXPECT_NEAR(forward.z, 0, 1e-4f);
  EXPECT_EQ(shaker.linkCount(), 1);
}

TEST_F(AttachKinds, CameraShakeCapturesTheReferenceOnceAndSavesItsKeys) {
  storage_folder_c record("q");
  record.add_uint("d", 1000 | attmnt_camshaker_c::kAim | attmnt_camshaker_c::kCaptureOnce);
  record.add_float("m", 1 / 9.549296f);
  AddRamp(record, "y");
  auto* q = Make<attmnt_camshaker_c>(record);
  q->start();
  q->update_pose(At(0, 10, 0));
  EXPECT_TRUE(q->d & attmnt_camshaker_c::kCaptured);
  q->update_pose(At(5, 10, 0));  // moved: the captured pose still aims
  // t = 0.25 on the second 0.125 s frame: y - 0.5 = -0.25 beside the captured (0, 10, 0).
  const Vect3f aimed = Vect3f{-0.25f, 10, 0}.normalize();
  Vect3f forward{0, 1, 0}, up{0, 0, 1};
  shaker.apply(forward, up);
  EXPECT_NEAR(forward.x, aimed.x, 1e-4f);

  storage_folder_c saved;
  q->save(saved);
  EXPECT_STREQ(saved.name.c_str(), "q");
  EXPECT_EQ(saved.child(uint32_t(saved.find("d")))->get_uint(), 1000 | attmnt_camshaker_c::kAim |
                                                                     attmnt_camshaker_c::kCaptureOnce);
  auto* back = Make<attmnt_camshaker_c>(saved);
  EXPECT_EQ(back->y.points.count(), 2u);
  EXPECT_FLOAT_EQ(CurveData::evaluate(back->y, 0.75f), 0.75f);
  EXPECT_FLOAT_EQ(CurveData::evaluate(back->p, 0.75f), 0.5f);
  q->start();
  EXPECT_FALSE(q->d & attmnt_camshaker_c::kCaptured);
}

// ---- clip plane -------------------------------------------------------------------------------

class ClipPlanes : public AttachKinds {
 protected:
  void SetUp() override {
    AttachKinds::SetUp();
    model = owner.model;  // the instance's own empty model
    ASSERT_NE(model, nullptr);
    for (const char* name : {"body", "cloak", "hood"}) {
      model->core.parts.emplace_back();
      model->core.parts.back().meshName = name;
    }
    owner.parts.resize(3);
  }
  void TearDown() override {
    made.clear();
    AttachKinds::TearDown();
  }

  attmnt_clipplane_c* Clip(uint32_t uid, const char* msh, const char* msh2) {
    storage_folder_c record("c");
    record.add_uint("uid", uid);
    record.add_str("msh", msh);
    if (msh2) record.add_str("msh2", msh2);
    return Make<attmnt_clipplane_c>(record);
  }
  const MeshInstanceState& Part(int i) const { return owner.parts[size_t(i)]; }

  model_c* model = nullptr;
};

TEST_F(ClipPlanes, FrontAndBackPlanesThroughThePoseUnderTheUid) {
  attmnt_clipplane_c* c = Clip(9, "cloak", "hood");
  EXPECT_EQ(c->bind(), 1u);
  EXPECT_EQ(c->part1, 1);
  EXPECT_EQ(c->part2, 2);
  EXPECT_EQ(c->start(), 3u);
  Mat4f pose = At(0, 0, 2);  // z axis up, through z = 2
  EXPECT_EQ(c->update_pose(pose), 3u);
  ASSERT_EQ(Part(1).clipPlaneCount, 1);
  EXPECT_EQ(Part(1).clipPlanes[0].key, 9u);
  const float front[4] = {0, 0, 1, -2};
  const float back[4] = {0, 0, -1, 2};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(Part(1).clipPlanes[0].plane[k], front[k]);
    EXPECT_FLOAT_EQ(Part(2).clipPlanes[0].plane[k], back[k]);
  }
  EXPECT_EQ(c->flags & 0x1800, 0x1800u);
  EXPECT_EQ(Part(0).clipPlaneCount, 0);

  EXPECT_EQ(c->stop(), 1u);
  EXPECT_EQ(Part(1).clipPlaneCount, 0);
  EXPECT_EQ(Part(2).clipPlaneCount, 0);
  EXPECT_EQ(c->flags & 0x1800, 0u);
}

// An attachment removed from its point without a stop (deleted) takes its planes off the
// parts, and only its own.
TEST_F(ClipPlanes, ADeletedClipPlaneLeavesNoPlaneBehind) {
  attmnt_clipplane_c* kept = Clip(5, "cloak", nullptr);
  attmnt_clipplane_c* gone = Clip(9, "cloak", "hood");
  for (attmnt_clipplane_c* c : {kept, gone}) {
    c->bind();
    EXPECT_EQ(c->update_pose(At(0, 0, 2)), 3u);
  }
  ASSERT_EQ(Part(1).clipPlaneCount, 2);
  ASSERT_EQ(Part(2).clipPlaneCount, 1);
  ASSERT_EQ(made.back().get(), gone);
  made.pop_back();
  ASSERT_EQ(Part(1).clipPlaneCount, 1);
  EXPECT_EQ(Part(1).clipPlanes[0].key, 5u);
  EXPECT_EQ(Part(2).clipPlaneCount, 0);
}

// Four uids fit on a part, a fifth is ignored; removing one keeps the others in order.
TEST_F(ClipPlanes, FifthUidIgnoredAndRemovalKeepsTheRest) {
  std::vector<attmnt_clipplane_c*> planes;
  for (uint32_t uid = 1; uid <= 5; ++uid) {
    planes.push_back(Clip(uid, "body", nullptr));
    planes.back()->bind();
    planes.back()->update_pose(At(0, 0, float(uid)));
  }
  ASSERT_EQ(Part(0).clipPlaneCount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Part(0).clipPlanes[i].key, uint32_t(i + 1));
  planes[1]->stop();
  ASSERT_EQ(Part(0).clipPlaneCount, 3);
  const uint32_t left[] = {1, 3, 4};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Part(0).clipPlanes[i].key, left[i]);
  EXPECT_FLOAT_EQ(Part(0).clipPlanes[2].plane[3], -4.0f);
}

// Names that do not resolve do nothing; a part that stops resolving loses this plane.
TEST_F(ClipPlanes, UnresolvedPartsDoNothingAndAPartThatGoesAwayIsCleared) {
  attmnt_clipplane_c* none = Clip(3, "tail", nullptr);
  none->bind();
  EXPECT_EQ(none->part1, -1);
  EXPECT_EQ(none->part2, -1);
  EXPECT_EQ(none->start(), 1u);
  EXPECT_EQ(none->update_pose(At(0, 0, 1)), 1u);

  attmnt_clipplane_c* c = Clip(4, "hood", nullptr);
  c->bind();
  EXPECT_EQ(c->update_pose(At(0, 0, 1)), 3u);
  ASSERT_EQ(Part(2).clipPlaneCount, 1);
  c->part1 = -1;  // the part went away under it, as after a model change
  EXPECT_EQ(c->update_pose(At(0, 0, 1)), 1u);
  EXPECT_EQ(Part(2).clipPlaneCount, 0);
  EXPECT_EQ(c->flags & attmnt_clipplane_c::kPlaneOnFirst, 0u);

  storage_folder_c saved;
  c->save(saved);
  EXPECT_STREQ(saved.name.c_str(), "c");
  EXPECT_STREQ(saved.child(uint32_t(saved.find("msh")))->get_str().c_str(), "hood");
}

// ---- texture animation ------------------------------------------------------------------------

class TextureAnimations : public ClipPlanes {
 protected:
  void SetUp() override {
    ClipPlanes::SetUp();
    model->core.parts[1].materials.resize(3);  // "cloak": materials 0..2
    model->core.parts[2].materials.resize(1);
  }

  attmnt_animateuv_c* Anim(const char* mem, uint32_t flags = 0) {
    storage_folder_c record("t");
    record.add_str("mem", mem);
    record.add_uint("flg", flags);
    record.add_uint("per", 1000);
    AddRamp(record, "u");
    return Make<attmnt_animateuv_c>(record);
  }
};

// Letters 'A'..'P' are base-16 digits; any other character, an index at or past the
// material count, or a long text that would wrap means all materials.
TEST_F(TextureAnimations, MaterialPathsSelectPartAndMaterial) {
  struct Case {
    const char* mem;
    int32_t part, material;
  };
  const Case cases[] = {
      {"cloak?B", 1, 1},      {"cloak?C", 1, 2},  {"cloak?AC", 1, 2},   {"cloak", 1, -1},
      {"cloak?0", 1, -1},     {"cloak?D", 1, -1}, {"cloak?BA", 1, -1},  {"cloak?Q", 1, -1},
      {"cloak?a", 1, -1},     {"cloak?PPPPPPPPPPPPPPPPB", 1, -1},      {"hood*2?A", 2, 0},
      {"hood*1?A", -1, -1},   {"tail?A", -1, -1}, {"", -1, -1},
  };
  for (const Case& c : cases) {
    attmnt_animateuv_c* t = Anim(c.mem);
    t->bind();
    EXPECT_EQ(t->part, c.part) << c.mem;
    EXPECT_EQ(t->material, c.material) << c.mem;
  }
}

// The transform at a quarter of the period, then what each end option does when the
// period is over.
TEST_F(TextureAnimations, TransformAndTimerEndOptions) {
  struct Case {
    uint32_t flags;
    uint32_t answerAtEnd;
    float uAfterEnd[2];  // u offsets written on the two updates after the end
  };
  const Case cases[] = {
      {0, 3, {1.0f, 1.0f}},                             // keeps applying the end value
      {attmnt_animateuv_c::kLoop, 3, {0.0f, 0.25f}},    // from the start again
      {attmnt_animateuv_c::kPingPong, 3, {1.0f, 0.75f}},  // backwards
      {attmnt_animateuv_c::kStopAtEnd, 1, {1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    owner.parts[1].uvParams.clear();
    attmnt_animateuv_c* t = Anim("cloak?B", c.flags);
    t->centre[0] = 0.5f;
    t->su.range_end = 2;  // scale 2 in u: translation u + 0.5 - 0.5 x 2
    EXPECT_EQ(t->start(), 3u);
    g_renderDevice.frameDt = 0.25f;
    EXPECT_EQ(t->update_pose(Mat4f{}), 3u);  // t = 0 on the first update
    EXPECT_EQ(t->update_pose(Mat4f{}), 3u);  // t = 0.25
    ASSERT_EQ(owner.parts[1].uvParams.size(), 2u);
    const MeshRenderData::UVParams& uv = owner.parts[1].uvParams[1];
    EXPECT_FLOAT_EQ(uv.uScale, 2.0f);
    EXPECT_FLOAT_EQ(uv.vScale, 1.0f);
    EXPECT_FLOAT_EQ(uv.uOffset, 0.25f - 0.5f);
    EXPECT_FLOAT_EQ(uv.vOffset, 0.0f);
    EXPECT_EQ(t->update_pose(Mat4f{}), 3u);
    EXPECT_EQ(t->update_pose(Mat4f{}), c.answerAtEnd) << c.flags;
    for (float u : c.uAfterEnd) {
      t->update_pose(Mat4f{});
      EXPECT_FLOAT_EQ(uv.uOffset, u - 0.5f) << c.flags;
    }
    EXPECT_EQ(t->stop(), 1u);
  }
}

TEST_F(TextureAnimations, UnresolvedPartAnimatesNothingAndKeysSaveBack) {
  attmnt_animateuv_c* t = Anim("tail");
  t->start();
  g_renderDevice.frameDt = 0.5f;
  t->update_pose(Mat4f{});
  t->update_pose(Mat4f{});
  for (const MeshInstanceState& s : owner.parts) EXPECT_TRUE(s.uvParams.empty());

  EXPECT_EQ(Anim("cloak", attachment_c::kOptionDefault)->bind(), 3u);
  EXPECT_EQ(Anim("cloak")->bind(), 1u);

  t->centre[1] = 0.25f;
  storage_folder_c saved;
  t->save(saved);
  auto* back = Make<attmnt_animateuv_c>(saved);
  EXPECT_STREQ(back->mem.c_str(), "tail");
  EXPECT_EQ(back->period, 1000u);
  EXPECT_FLOAT_EQ(back->centre[1], 0.25f);
  EXPECT_FLOAT_EQ(CurveData::evaluate(back->u, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(CurveData::evaluate(back->sv, 0.5f), 1.0f);
}

}  // namespace
