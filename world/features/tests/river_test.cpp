// Rivers: the samples of the curve, the cleaned cross-sections, the fades and projective
// factors of the vertices, the phases, and the draw on the reference device in batches
// of the shared 512-quad index buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/config/applied_settings.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/shader_file.h"
#include "world/data/terrain_records.h"
#include "world/features/river.h"
#include "world/scene/world_render.h"
#include "world/terrain/tests/terrain_device_fixture.h"

namespace {

using namespace plat::gfx;
using terrain_test::PixelShaderOf;
using terrain_test::VertexShaderOf;

// A river along the centre points, 1 wide on either side.
struct River {
  World world;
  WaterRoad road{&world};
  explicit River(std::vector<float> points, float halfWidth = 1.0f) {
    road.centrePoints = std::move(points);
    road.halfWidth = halfWidth;
  }
};

float Step(const RiverSample& a, const RiverSample& b) { return std::hypot(b.p[0] - a.p[0], b.p[1] - a.p[1]); }

TEST(RiverGeometry, TwoPointsTenApartGiveTwentyEasedStepsAndLengthTen) {
  River r({0, 0, 10, 0});
  int d = 0;
  const std::vector<RiverSample> samples = SampleRiverCurve(r.road, d);
  ASSERT_EQ(d, 2);
  ASSERT_EQ(samples.size(), 21u);  // no midpoint
  float largest = 0;
  for (size_t i = 1; i < samples.size(); ++i) largest = std::max(largest, Step(samples[i - 1], samples[i]));
  EXPECT_NEAR(largest, 0.7475f, 1e-4f);
  // Crowded towards both ends.
  EXPECT_LT(Step(samples[0], samples[1]), 0.1f);
  EXPECT_LT(Step(samples[19], samples[20]), 0.1f);
  float length = 0;
  const std::vector<RiverSection> sections = RiverSections(r.road, length);
  EXPECT_NEAR(length, 10.0f, 1e-4f);
  ASSERT_EQ(sections.size(), 21u);
  // The band: 1 to the left (+y) and right of the flow.
  EXPECT_NEAR(sections[10].left[1], 1.0f, 1e-5f);
  EXPECT_NEAR(sections[10].right[1], -1.0f, 1e-5f);
  EXPECT_NEAR(sections[0].left[1], 1.0f, 1e-5f);
}

TEST(RiverGeometry, StepCountsAndMidpointsFollowTheDistance) {
  struct Case {
    std::vector<float> points;
    size_t samples;
  } cases[] = {
      {{0, 0, 0.3f, 0}, 2},     // n = 1, the nearest integer to 0.6
      {{0, 0, 0.2f, 0}, 2},     // 0.4 rounds to 0: still one step
      {{0, 0, 1.0f, 0}, 3},     // n = 2
      {{5, 5}, 1},              // one point: no pair
  };
  for (const Case& c : cases) {
    River r(c.points);
    int d = 0;
    EXPECT_EQ(SampleRiverCurve(r.road, d).size(), c.samples) << c.points.size();
  }
  // A sharp tension makes steps longer than 0.75: midpoints split them.
  River fast({0, 0, 10, 0, 20, 0});
  fast.road.tension = 4.0f;
  int d = 0;
  const std::vector<RiverSample> samples = SampleRiverCurve(fast.road, d);
  EXPECT_GT(samples.size(), 41u);
  // The last control point ends the samples.
  EXPECT_FLOAT_EQ(samples.back().p[0], 20.0f);
  // Without samples there are no sections and nothing to draw.
  River single({5, 5});
  float length = 0;
  EXPECT_TRUE(RiverVertices(single.road, RiverSections(single.road, length), length).empty());
}

TEST(RiverGeometry, FoldedSectionsOfTightBendsAreRemovedOverRandomCurves) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-6.0f, 6.0f), width(0.2f, 4.0f);
  int removed = 0;
  for (int curve = 0; curve < 300; ++curve) {
    std::vector<float> points;
    const int count = 3 + curve % 5;
    for (int i = 0; i < 2 * count; ++i) points.push_back(coordinate(random));
    River r(points, width(random));
    int d = 0;
    const size_t samples = SampleRiverCurve(r.road, d).size();
    float length = 0;
    const std::vector<RiverSection> sections = RiverSections(r.road, length);
    removed += int(samples - sections.size());
    if (sections.size() > 2) {
      for (size_t k = 1; k < sections.size(); ++k) {
        ASSERT_TRUE(RiverQuadValid(sections[k - 1], sections[k])) << curve << " " << k;
        ASSERT_GE(sections[k].distance, sections[k - 1].distance);
      }
    }
    const std::vector<float> v = RiverVertices(r.road, sections, length);
    ASSERT_EQ(v.size(), sections.size() < 2 ? 0u : (sections.size() - 1) * 28);
    for (float x : v) ASSERT_TRUE(std::isfinite(x)) << curve;
  }
  EXPECT_GT(removed, 100);  // the curves do fold
}

TEST(RiverGeometry, FadesAndProjectiveFactorsOfTheVertices) {
  River r({0, 0, 10, 0});
  // A band narrowing from 2 wide to 1 wide over one unit, then straight.
  std::vector<RiverSection> sections = {
      {{0, 1}, {0, -1}, 0.0f},
      {{1, 0.5f}, {1, -0.5f}, 0.5f},
      {{2, 0.5f}, {2, -0.5f}, 1.5f},
  };
  const std::vector<float> v = RiverVertices(r.road, sections, 2.0f);
  ASSERT_EQ(v.size(), 56u);
  auto vertex = [&](int quad, int corner) { return &v[size_t(quad * 28 + corner * 7)]; };
  // Fade in and out over 1: 0 at both ends, 0.5 at distance 0.5.
  EXPECT_FLOAT_EQ(vertex(0, 0)[6], 0.0f);
  EXPECT_FLOAT_EQ(vertex(0, 2)[6], 0.5f);
  EXPECT_FLOAT_EQ(vertex(1, 0)[6], 0.5f);
  EXPECT_FLOAT_EQ(vertex(1, 2)[6], 0.5f);  // 0.5 before the end
  // Corners: A0, A1, B1, B0 with (q0 u, 0, q0, 1), (u, 1, 1, 1), (u, q1, 1, q1), (q0 u, 0, q0, q1).
  const float* a0 = vertex(0, 0);
  const float* b1 = vertex(0, 2);
  EXPECT_FLOAT_EQ(a0[0], 0.0f);
  EXPECT_FLOAT_EQ(a0[1], 1.0f);
  EXPECT_FLOAT_EQ(vertex(0, 1)[3], 1.0f);
  // The width at B is half the width at A.
  EXPECT_NEAR(b1[3], 0.5f, 1e-5f);
  EXPECT_NEAR(b1[5], 0.5f, 1e-5f);
  EXPECT_NEAR(vertex(0, 3)[5], 0.5f, 1e-5f);
  // The edges are symmetric: q0 = 1. u along the flow in repeats of 5, minus the nearest
  // integer to their mean.
  EXPECT_NEAR(vertex(0, 0)[4], 1.0f, 1e-5f);
  EXPECT_NEAR(vertex(0, 1)[2], 0.0f, 1e-6f);
  EXPECT_NEAR(b1[2], 0.1f, 1e-6f);
  // A length per repeat of 0 counts as 0.01.
  r.road.lengthPerRepeat = 0;
  const std::vector<float> fine = RiverVertices(r.road, sections, 2.0f);
  EXPECT_NEAR(fine[28 + 7 + 2] - fine[28 + 14 + 2], -100.0f, 1e-3f);
}

TEST(RiverGeometry, AdvanceKeepsTheFractions) {
  River r({0, 0, 1, 0});
  r.road.speeds[0] = 0.5f;
  r.road.speeds[1] = -0.25f;
  r.road.flowSpeeds[2] = 3.0f;
  r.road.phases[0] = 0.75f;
  r.road.advance(1.0f);
  EXPECT_FLOAT_EQ(r.road.phases[0], 0.25f);
  EXPECT_FLOAT_EQ(r.road.phases[1], 0.75f);
  EXPECT_FLOAT_EQ(r.road.flowOffsets[2], 0.0f);
  r.road.advance(0.1f);
  EXPECT_NEAR(r.road.flowOffsets[2], 0.3f, 1e-5f);
}

class RiverDraw : public terrain_test::TerrainDeviceTest {
 public:
  void SetUp() override {
    TerrainDeviceTest::SetUp();
    render_test::ShaderFile file;
    using render_test::optionRecord;
    file.rows[kRiverVertexRow] = optionRecord({2}, {}, {{kConstStaticViewProjection, 8}}, true);
    file.rows[kRiverPixelRow] = optionRecord({2}, {}, {{9, 10}, {25, 11}, {30, 12}, {kConstFogColour, 5}}, true);
    ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
    lookDownFrom(Vect3f(0, 0, 50));
  }
  void TearDown() override {
    RiverQueue().clear();
    TerrainDeviceTest::TearDown();
  }
  // One frame (no texture) in each sequence that has frames.
  static void frames(WaterRoad& road, int first, int second) {
    road.sequences[0].frameCount = first;
    road.sequences[1].frameCount = second;
    for (TextureSequence& s : road.sequences) {
      while (s.frames.count() < s.frameCount) s.frames.push(nullptr);
    }
  }
  const FrameLog& frame() const { return ref->currentFrame(); }
  static const float* ps(int reg) { return PSConstF().deviceCopy[reg]; }
};

TEST_F(RiverDraw, LongRiversDrawInBatchesOf512QuadsWithTheirBaseVertex) {
  River r({0, 0, 700, 0});
  frames(r.road, 2, 0);
  r.road.phases[0] = 0.75f;
  r.road.submit();
  ASSERT_EQ(RiverQueue().size(), 1u);
  const size_t before = frame().draws.size();
  DrawQueuedRivers();
  EXPECT_TRUE(RiverQueue().empty());
  const int quads = r.road.quadCount;
  ASSERT_GT(quads, 1024);
  const int batches = (quads + 511) / 512;
  ASSERT_EQ(frame().draws.size() - before, size_t(batches));
  for (int b = 0; b < batches; ++b) {
    const DrawRecord& d = frame().draws[before + size_t(b)];
    const int inBatch = std::min(512, quads - 512 * b);
    EXPECT_EQ(d.baseVertexIndex, 4 * 512 * b);
    EXPECT_EQ(d.numVertices, uint32_t(4 * inBatch));
    EXPECT_EQ(d.primitiveCount, uint32_t(2 * inBatch));
    EXPECT_EQ(d.indices, RiverIndexBuffer());
    EXPECT_EQ(d.streams[0].stride, 28u);
    EXPECT_EQ(d.streams[0].buffer, r.road.vertexBuffer.buffer);
  }
  // Frame 1 of 2 with fraction 0.5; one layer: the scene copy is not bound.
  EXPECT_FLOAT_EQ(ps(2)[2], 0.5f);
  const DrawRecord& last = frame().draws.back();
  EXPECT_EQ(last.textures[4], nullptr);
  EXPECT_EQ(PixelShaderOf(GetShaderVariant(kRiverPixelRow, 0)), last.pixelShader);
  EXPECT_EQ(frame().renderState(last, rs::ZWriteEnable), 0u);
  EXPECT_EQ(frame().renderState(last, rs::AlphaBlendEnable), 1u);
}

TEST_F(RiverDraw, TheSecondLayerAndTheGuardedDivisors) {
  River r({0, 0, 10, 0});
  frames(r.road, 1, 3);
  r.road.detailScale = 0;
  r.road.render();
  const DrawRecord& d = frame().draws.back();
  EXPECT_EQ(PixelShaderOf(GetShaderVariant(kRiverPixelRow, 1)), d.pixelShader);
  EXPECT_EQ(VertexShaderOf(GetShaderVariant(kRiverVertexRow, 1)), d.vertexShader);
  EXPECT_EQ(frame().samplerState(d, 4, samp::MipFilter), filter::None);
  // A detail scale of 0 counts as 0.01.
  EXPECT_FLOAT_EQ(ps(3)[0], 100.0f);
  EXPECT_FLOAT_EQ(ps(3)[1], -100.0f);
}

TEST_F(RiverDraw, NothingIsDrawnWithoutFramesOrWaterOrInTheShadowPass) {
  River r({0, 0, 10, 0});
  const size_t before = frame().draws.size();
  r.road.render();  // no frames in the first sequence
  EXPECT_EQ(frame().draws.size(), before);
  frames(r.road, 1, 0);
  g_renderDevice.passFlags = kPassShadowMap;
  r.road.submit();
  g_renderDevice.passFlags = 0;
  appliedSettings().renderFeatures &= ~kFeatureWater;
  r.road.submit();
  EXPECT_TRUE(RiverQueue().empty());
  appliedSettings().renderFeatures |= kFeatureWater;
  r.road.render();
  EXPECT_EQ(frame().draws.size(), before + 1);
}

}  // namespace
