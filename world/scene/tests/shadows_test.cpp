#include "world/scene/shadows.h"

#include <gtest/gtest.h>

#include <cmath>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "render/device/render_device.h"
#include "render/draw/render_queue.h"
#include "render/mesh/lighting.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/render_core_fixture.h"
#include "render/tests/shader_file.h"
#include "world/scene/world.h"

namespace {

using namespace plat::gfx;

TEST(Shadows, StartsWithItsDefaults) {
  const Shadows s;
  EXPECT_EQ(s.extent, 30);
  EXPECT_EQ(s.width, 2048);
  EXPECT_EQ(s.height, 2048);
  EXPECT_TRUE(s.selfShadowing);
  EXPECT_EQ(s.strength, 1);
  EXPECT_EQ(s.depthFactor, 1);
  EXPECT_EQ(s.sharpness, 4);
  EXPECT_EQ(s.mapFormat, 0u);
  EXPECT_GT(s.rangeMin, s.rangeMax);
}

TEST(ShadowBlur, SizeTapsAndWeights) {
  struct Case {
    int32_t size;
    bool self;
    float d;
    int32_t taps;
  } cases[] = {
      {2048, true, 3.75f, 5}, {2048, false, 1.875f, 3}, {1024, true, 1.875f, 3},
      {1024, false, 0.9375f, 2}, {0, true, 0.0f, 1},  // e = nearest(-0.5) = 0 with ties to even
      {8192, true, 15.0f, 5},
  };
  for (const Case& k : cases) {
    const ShadowBlur b = ComputeShadowBlur(k.size, k.size, k.self);
    EXPECT_FLOAT_EQ(b.d, k.d) << k.size << " " << k.self;
    EXPECT_EQ(b.taps, k.taps) << k.size << " " << k.self;
    double sum = b.weights[0];
    for (int i = 1; i < b.taps; ++i) {
      sum += 2.0 * b.weights[i];
      // wi / w0 = exp(-i^2 / (2 d^2)).
      EXPECT_NEAR(b.weights[i] / b.weights[0], std::exp(-double(i * i) / (2.0 * k.d * k.d)), 1e-6);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << k.size << " " << k.self;
    EXPECT_TRUE(std::isfinite(b.weights[0]));
  }
  // The larger side decides.
  EXPECT_EQ(ComputeShadowBlur(512, 2048, true).taps, 5);
}

TEST(Shadows, DepthOffsetByFormat) {
  EXPECT_EQ(ShadowDepthOffset(fmt::R32F), 0.0f);
  for (Format f : {fmt::G16R16, fmt::A16B16G16R16, fmt::R16F, fmt::G16R16F, fmt::A16B16G16R16F, fmt::A8R8G8B8}) {
    EXPECT_EQ(ShadowDepthOffset(f), -0.3f) << f;
  }
}

TEST(Shadows, CasterRangeOnlyDuringTheShadowPass) {
  Shadows s;
  s.lightMatrix.setUniform(1);
  const Aabb box{{0, 0, -2}, {1, 1, 5}};
  g_renderDevice.passFlags = 0;
  s.addCasterBox(box);
  EXPECT_FALSE(s.finishRange());  // no caster: [0, 0.01]
  EXPECT_EQ(s.rangeMin, 0);
  EXPECT_EQ(s.rangeMax, 0.01f);
  s.resetRange();
  g_renderDevice.passFlags = kPassShadowMap | kPassUnlit;
  s.addCasterBox(box);
  const Vect3f points[8] = {{0, 0, 7}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  s.addCasterPoints(points);
  EXPECT_TRUE(s.finishRange());
  EXPECT_EQ(s.rangeMin, -2);
  EXPECT_EQ(s.rangeMax, 7);
  g_renderDevice.passFlags = 0;
}

TEST(Shadows, UsableOnlyWithTheFeatureAndAFormatWhenSelfShadowing) {
  Shadows s;
  EXPECT_FALSE(ShadowsUsable(0x1, s));  // self-shadowing without a format: drawn as off
  s.selfShadowing = false;
  EXPECT_TRUE(ShadowsUsable(0x1, s));
  EXPECT_FALSE(ShadowsUsable(0x2, s));
  s.selfShadowing = true;
  s.mapFormat = fmt::R32F;
  EXPECT_TRUE(ShadowsUsable(0xFFFFFFFFu, s));
}

class ShadowFormat : public render_test::RenderDeviceTest {};

TEST_F(ShadowFormat, ChoosesTheFirstAcceptedFormatOrShowsTheBox) {
  const Format order[] = {fmt::R32F, fmt::G16R16, fmt::A16B16G16R16, fmt::R16F,
                          fmt::G16R16F, fmt::A16B16G16R16F, fmt::A8R8G8B8};
  for (size_t first = 0; first <= std::size(order); ++first) {
    AdapterConfig config = AdapterConfig::typical();
    // The adapter accepts the formats from `first` on (none when first is past the end).
    for (size_t i = 0; i < std::size(order); ++i) config.formatUsages[order[i]] = i < first ? 0 : kShadowMapUsage;
    ASSERT_TRUE(createDevice(config));
    boxes.clear();
    Shadows s;
    ShadowMapFormat::choose(s);
    if (first < std::size(order)) {
      EXPECT_EQ(s.mapFormat, order[first]) << first;
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(s.mapFormat, 0u);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, u"Can't choose shadow map format");
    }
  }
}

// ---- The pass on the reference device ----------------------------------------------------------

namespace shadow_pass {

using render_test::RenderCoreTest;

// Row-vector 4x4 in double, for re-computing the fitting.
struct M4 {
  double m[4][4] = {};
  static M4 identity() {
    M4 r;
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
    return r;
  }
  static M4 from(const Mat4f& f) {
    M4 r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) r.m[i][j] = f.m[i][j];
    return r;
  }
  // This first, then b.
  M4 then(const M4& b) const {
    M4 r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
    return r;
  }
  void point(const double p[3], double out[3]) const {
    double r[4];
    for (int j = 0; j < 4; ++j) r[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
    const double w = r[3] == 0 ? 0.000001 : r[3];
    for (int j = 0; j < 3; ++j) out[j] = r[j] / w;
  }
};

void Normalize(double v[3]) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) v[i] /= l;
}

// Right-handed look-at along dir from eye with z up.
M4 LookAt(const double dir[3], const double eye[3]) {
  double z[3] = {-dir[0], -dir[1], -dir[2]};
  Normalize(z);
  double x[3] = {0 * z[2] - 1 * z[1], 1 * z[0] - 0 * z[2], 0};  // up (0,0,1) x z
  Normalize(x);
  const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  M4 r = M4::identity();
  for (int i = 0; i < 3; ++i) {
    r.m[i][0] = x[i];
    r.m[i][1] = y[i];
    r.m[i][2] = z[i];
  }
  r.m[3][0] = -(x[0] * eye[0] + x[1] * eye[1] + x[2] * eye[2]);
  r.m[3][1] = -(y[0] * eye[0] + y[1] * eye[1] + y[2] * eye[2]);
  r.m[3][2] = -(z[0] * eye[0] + z[1] * eye[1] + z[2] * eye[2]);
  return r;
}

void Corners(double out[8][3]) {
  const M4 inverse = M4::from(g_renderView.inverseViewProjection);
  for (int i = 0; i < 8; ++i) {
    const double c[3] = {i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : 0.0};
    inverse.point(c, out[i]);
  }
}

// min x, min y, max x, max y of the corners through m.
void Rect(const double corners[8][3], const M4& m, double r[4]) {
  r[0] = r[1] = 1e300;
  r[2] = r[3] = -1e300;
  for (int i = 0; i < 8; ++i) {
    double p[3];
    m.point(corners[i], p);
    r[0] = std::min(r[0], p[0]);
    r[1] = std::min(r[1], p[1]);
    r[2] = std::max(r[2], p[0]);
    r[3] = std::max(r[3], p[1]);
  }
}

// The light matrix of the fitting, step by step.
M4 ExpectedLightMatrix(const Vect3f& light, const Vect3f& focus, double extent, int width, int height) {
  double dir[3] = {light.x, light.y, light.z};
  Normalize(dir);
  for (double& c : dir) c = std::nearbyint(c * 1024) / 1024;
  Normalize(dir);
  const double back[3] = {-dir[0], -dir[1], -dir[2]};
  double eye[3] = {focus.x, focus.y, focus.z};
  M4 view = LookAt(back, eye);
  double corners[8][3];
  Corners(corners);
  double r[4];
  Rect(corners, view, r);
  const double j = 0.9 * extent;
  const double lo[2] = {std::max(r[0], -j), std::max(r[1], -j)};
  const double hi[2] = {std::min(r[2], j), std::min(r[3], j)};
  if (lo[0] <= hi[0] && lo[1] <= hi[1]) {
    for (int i = 0; i < 2; ++i) {
      double move = 0;
      if (lo[i] > -j + 0.001) {
        move = lo[i] + j;
      } else if (hi[i] < j - 0.001) {
        move = -(j - hi[i]);
      }
      for (int k = 0; k < 3; ++k) eye[k] += view.m[k][i] * move;
    }
  }
  view = LookAt(back, eye);
  const double sx = 2 * extent / (width / 2), sy = 2 * extent / (height / 2);
  view.m[3][0] = std::nearbyint(view.m[3][0] / sx) * sx;
  view.m[3][1] = std::nearbyint(view.m[3][1] / sy) * sy;
  M4 scale = M4::identity();
  scale.m[0][0] = scale.m[1][1] = 1 / extent;
  return view.then(scale);
}

void LookFrom(const Vect3f& eye, const Vect3f& dir, float farPlane) {
  SetProjection(1.0f, 1.0f, 1.0f, farPlane);
  Mat4f view;
  view.lookAt(dir, Vect3f(0, 0, 1), eye);
  SetView(view);
}

// Notes the order of the casters and the state they were drawn with.
struct Drawn {
  int32_t kind;
  uint32_t colourWrite, zWrite, blend, blendOp;
  bool casterMatrix;
  bool intoMap;
};
std::vector<Drawn>* g_drawn = nullptr;

class Caster : public RenderObject {
 public:
  explicit Caster(int32_t kind) : kind_(kind) {}
  int32_t kind() const { return kind_; }
  void render(uintptr_t, uint32_t) override {
    Drawn d{kind_, 0, 0, 0, 0, false, false};
    g_device->GetRenderState(rs::ColorWriteEnable, &d.colourWrite);
    g_device->GetRenderState(rs::ZWriteEnable, &d.zWrite);
    g_device->GetRenderState(rs::AlphaBlendEnable, &d.blend);
    g_device->GetRenderState(rs::BlendOp, &d.blendOp);
    d.casterMatrix = g_renderDevice.viewProjection == &GetShadows().casterMatrix;
    d.intoMap = g_renderDevice.boundRenderTargets[0] == GetShadows().map.surface;
    g_drawn->push_back(d);
  }

 private:
  int32_t kind_;
};

class ShadowPass : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    g_drawn = &drawn;
  }
  void TearDown() override {
    g_drawn = nullptr;
    sceneLighting() = SceneLighting{};
    g_worldCullFrustum = nullptr;
    RenderCoreTest::TearDown();  // resets the static objects, the shadow state included
  }
  // A device accepting only `format` for the map, a shader table whose blur row has the
  // tap, self-shadowing and pass options, and a camera looking down near the origin.
  void start(Format format) {
    AdapterConfig config = AdapterConfig::typical();
    for (Format f : {fmt::R32F, fmt::G16R16, fmt::A16B16G16R16, fmt::R16F, fmt::G16R16F, fmt::A16B16G16R16F, fmt::A8R8G8B8}) {
      config.formatUsages[f] = f == format ? kShadowMapUsage : 0;
    }
    ASSERT_TRUE(createDeviceWithHooks(config));
    render_test::ShaderFile file;
    file.rows[kShadowBlurRow] = render_test::optionRecord({5, 2, 3}, {}, {}, true);
    ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
    ShadowMapFormat::choose(GetShadows());
    ASSERT_EQ(GetShadows().mapFormat, format);
    sceneLighting().direction = Vect3f(0.3f, 0.2f, -1.0f);
    LookFrom(Vect3f(3, 4, 15), Vect3f(0, 0.3f, -1), 20);
    g_device->BeginScene();
  }
  void finish() {
    g_device->EndScene();
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
  }
  std::vector<Drawn> drawn;
};

// The device's registers once the pending constants went out, as before the next draw.
Vec4f PixelRegister(uint32_t reg) {
  FlushShaderConstants();
  Vec4f v;
  g_device->GetPixelShaderConstantF(reg, &v.x, 1);
  return v;
}

Vec4f VertexRegister(uint32_t reg) {
  FlushShaderConstants();
  Vec4f v;
  g_device->GetVertexShaderConstantF(reg, &v.x, 1);
  return v;
}

TEST_F(ShadowPass, FittingMatchesAStepByStepRecomputation) {
  start(fmt::R32F);
  Shadows& s = GetShadows();
  s.width = s.height = 512;
  struct Case {
    const char* name;
    Vect3f eye, dir;
    float farPlane;
    Vect3f focus;
    bool inside;  // the visible rectangle fits into the window
  } cases[] = {
      {"inside the window", {3, 4, 15}, {0, 0.3f, -1}, 20, {1, 2, 0}, true},
      {"beyond the high edge", {40, 0, 10}, {0, 0, -1}, 12, {0, 0, 0}, false},
      {"larger than the window", {0, 0, 10}, {0, 1, -0.2f}, 300, {0, 0, 0}, false},
      {"nowhere near", {5000, 5000, 10}, {0, 0, -1}, 12, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    LookFrom(c.eye, c.dir, c.farPlane);
    s.focus = c.focus;
    s.rangeMin = 1;
    s.rangeMax = 2;
    s.fit();
    EXPECT_GT(s.rangeMin, s.rangeMax) << c.name;  // emptied
    EXPECT_EQ(s.focus, c.focus) << c.name;        // only a copy moves
    const M4 expected = ExpectedLightMatrix(sceneLighting().direction, c.focus, s.extent, s.width, s.height);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(s.lightMatrix.m[i][j], expected.m[i][j], 1e-4) << c.name << " " << i << j;
    if (c.inside) {
      // The low edges of the visible rectangle touch the window (up to the texel snap).
      double corners[8][3], r[4];
      Corners(corners);
      Rect(corners, M4::from(s.lightMatrix), r);
      EXPECT_NEAR(r[0], -0.9, 2.0 / 256) << c.name;
      EXPECT_NEAR(r[1], -0.9, 2.0 / 256) << c.name;
      EXPECT_LT(r[2], 0.9) << c.name;
      // The casters' frustum spans the visible rectangle: the camera's corners are in it.
      for (const auto& p : corners) {
        const Vect3f v{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        for (const Vec4f& plane : s.lightFrustum.planes) EXPECT_LE(PlaneDistance(plane, v), 1e-2f) << c.name;
      }
    }
  }
  // A camera that sees nothing of the window keeps the previous caster frustum.
  LookFrom(Vect3f(3, 4, 15), Vect3f(0, 0.3f, -1), 20);
  s.focus = Vect3f(1, 2, 0);
  s.fit();
  const Frustum kept = s.lightFrustum;
  LookFrom(Vect3f(5000, 5000, 10), Vect3f(0, 0, -1), 12);
  s.fit();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.lightFrustum.planes[i], kept.planes[i]);
  finish();
}

struct PassCase {
  Format format;
  bool self;
  int16_t size;
  std::vector<int32_t> order;  // the caster classes in drawing order
};

class ShadowPassCases : public ShadowPass, public ::testing::WithParamInterface<PassCase> {};

INSTANTIATE_TEST_SUITE_P(Formats, ShadowPassCases,
                         ::testing::Values(PassCase{fmt::R32F, true, 255, {4, 1, 7, 1}},
                                           PassCase{fmt::G16R16, true, 256, {4, 1, 7, 1}},
                                           PassCase{fmt::R32F, false, 256, {1, 1, 4, 7}}));

TEST_P(ShadowPassCases, DrawsBlursBindsAndPublishes) {
  const PassCase& c = GetParam();
  {
    start(c.format);
    drawn.clear();
    Shadows& s = GetShadows();
    s.selfShadowing = c.self;
    s.width = s.height = c.size;
    s.strength = 0.5f;
    s.focus = Vect3f(1, 2, 0);
    RenderOps().push(RenderOp{1, 0, 0, nullptr, 0});  // last frame's: emptied by begin
    const uint32_t clears = ref->currentFrame().clears;
    s.begin();
    const int16_t even = static_cast<int16_t>(c.size & ~1);
    EXPECT_EQ(s.width, even);
    EXPECT_EQ(s.map.format, c.self ? c.format : fmt::R5G6B5);
    EXPECT_EQ(s.map.width, even);
    EXPECT_EQ(s.depth.width, even);
    EXPECT_EQ(g_renderDevice.boundRenderTargets[0], s.map.surface);
    EXPECT_EQ(g_renderDevice.boundDepthStencil, s.depth.surface);
    EXPECT_EQ(ref->currentFrame().clears, clears + 1);
    EXPECT_EQ(g_renderDevice.passFlags, 10u);
    EXPECT_EQ(g_renderDevice.frustum, &s.lightFrustum);
    EXPECT_EQ(g_worldCullFrustum, &s.lightFrustum);
    EXPECT_EQ(RenderOps().count(), 0);

    Caster casters[] = {Caster(4), Caster(1), Caster(7), Caster(1)};
    for (Caster& k : casters) RenderOps().push(RenderOp{k.kind(), 0, 0, &k, 0});
    const Vect3f a[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}};
    s.addCasterPoints(a);
    s.addCasterBox(Aabb{{-3, -2, 0}, {-1, 0, 5}});
    const float lo = s.rangeMin, hi = s.rangeMax;
    const Mat4f light = s.lightMatrix;
    const size_t drawsBefore = ref->currentFrame().draws.size();
    s.render();

    // Depth 0 at the largest light-space depth, 1 at the smallest.
    Vec4f p;
    Mat4f::transformVec4(p, s.casterMatrix, ToVec4(a[0], 1));
    Vec4f l;
    Mat4f::transformVec4(l, light, ToVec4(a[0], 1));
    EXPECT_NEAR(p.z, (l.z - hi) / (lo - hi), 1e-5);
    EXPECT_NEAR(p.x, l.x, 1e-6);
    // The texture matrix: x' = (x + 1) / 2, y' = (1 - y) / 2.
    Vec4f t;
    Mat4f::transformVec4(t, s.textureMatrix, ToVec4(a[0], 1));
    EXPECT_NEAR(t.x, (p.x + 1) / 2, 1e-6);
    EXPECT_NEAR(t.y, (1 - p.y) / 2, 1e-6);
    EXPECT_EQ(s.lightMatrix, s.textureMatrix);

    std::vector<int32_t> order;
    for (const Drawn& d : drawn) {
      order.push_back(d.kind);
      EXPECT_TRUE(d.casterMatrix);
      EXPECT_TRUE(d.intoMap);
      if (!c.self) {
        EXPECT_EQ(d.colourWrite, d.kind == 1 ? 0u : 0xFu) << d.kind;
        if (d.kind != 1) {
          EXPECT_EQ(d.zWrite, 0u);
          EXPECT_EQ(d.blend, 1u);
          EXPECT_EQ(d.blendOp, 4u);  // MIN
        }
      }
    }
    EXPECT_EQ(order, c.order);

    // Two blur quads at half size.
    const FrameLog& f = ref->currentFrame();
    ASSERT_EQ(f.draws.size(), drawsBefore + 2);
    const ShadowBlur blur = ComputeShadowBlur(even, even, c.self);
    const int32_t self = c.self ? 1 : 0;
    const DrawRecord& first = f.draws[drawsBefore];
    const DrawRecord& second = f.draws[drawsBefore + 1];
    auto variant = [](int32_t taps, int32_t selfOpt, int32_t pass) {
      const ShaderVariantRef r = GetShaderVariant(kShadowBlurRow, taps, selfOpt, pass);
      return static_cast<const void*>(ShaderRows()[kShadowBlurRow].shaderOf(static_cast<uint32_t>(r.variant)));
    };
    EXPECT_EQ(first.pixelShader, variant(blur.taps - 1, self, 0));
    EXPECT_EQ(second.pixelShader, variant(blur.taps - 1, self, c.self ? 2 : 1));
    EXPECT_NE(first.pixelShader, second.pixelShader);
    for (const DrawRecord* d : {&first, &second}) {
      EXPECT_EQ(d->vertexShader, nullptr);
      EXPECT_EQ(d->depthStencil, nullptr);
      EXPECT_EQ(f.samplerState(*d, 0, samp::MinFilter), 2u);
      EXPECT_EQ(f.samplerState(*d, 0, samp::MagFilter), 2u);
      EXPECT_EQ(f.samplerState(*d, 0, samp::MipFilter), 0u);
    }
    EXPECT_EQ(first.renderTargets[0], s.blurB.surface);
    EXPECT_EQ(first.textures[0], s.map.texture);
    EXPECT_EQ(second.renderTargets[0], s.blurA.surface);
    EXPECT_EQ(second.textures[0], s.blurB.texture);
    EXPECT_EQ(s.blurA.width, even / 2);
    EXPECT_EQ(s.blurB.format, c.self ? c.format : fmt::X8R8G8B8);
    // The first pass's texel step across, the second's half a row down.
    bool sawAcross = false;
    for (const ConstWrite& w : f.constWritesOf(first)) {
      if (w.file == ConstFile::PixelF && w.start == 0) {
        sawAcross = std::bit_cast<float>(f.wordsOf(w)[0]) == 1.0f / even;
      }
    }
    EXPECT_TRUE(sawAcross);
    EXPECT_EQ(PixelRegister(0), (Vec4f{0, 0.5f / even, 0, 0}));
    const float range = hi - lo;
    EXPECT_EQ(PixelRegister(1), (Vec4f{range, 1 / range, 0, 0}));
    EXPECT_EQ(PixelRegister(2).x, blur.weights[0]);
    EXPECT_EQ(PixelRegister(2).y, blur.weights[1]);

    // Published: the map on sampler 15, the strength and the shadow matrix.
    BaseTexture* bound = nullptr;
    g_device->GetTexture(kShadowSampler, &bound);
    EXPECT_EQ(bound, s.blurA.texture);
    if (bound) bound->Release();
    EXPECT_EQ(g_renderDevice.passFlags, 0u);
    EXPECT_EQ(g_renderDevice.viewProjection, &g_renderView.viewProjection);
    EXPECT_EQ(g_renderDevice.frustum, &g_renderView.frustum);
    EXPECT_EQ(g_worldCullFrustum, &g_renderView.frustum);
    const float used = c.self ? 0.5f : 0.65f;
    EXPECT_FLOAT_EQ(VertexRegister(252).x, used);
    EXPECT_FLOAT_EQ(VertexRegister(252).w, used);
    const float scale = range * 1.0f * 4.0f;
    const float offset = c.format == fmt::R32F ? 0.0f : -0.3f;
    for (int col = 0; col < 3; ++col) {
      const Vec4f v = VertexRegister(253 + col);
      const float* want = &s.textureMatrix.m[0][0];
      const float k = col == 2 ? scale : 1.0f;
      EXPECT_NEAR(v.x, want[0 * 4 + col] * k, 1e-5);
      EXPECT_NEAR(v.y, want[1 * 4 + col] * k, 1e-5);
      EXPECT_NEAR(v.z, want[2 * 4 + col] * k, 1e-5);
      EXPECT_NEAR(v.w, want[3 * 4 + col] * k + (col == 2 ? offset : 0), 1e-5);
    }
    const Vec4f ps = PixelRegister(31);
    EXPECT_FLOAT_EQ(ps.x, used);
    EXPECT_FLOAT_EQ(ps.y, 1 - used);
    EXPECT_FLOAT_EQ(ps.z, scale);
    EXPECT_EQ(ps.w, 4.0f);
    finish();
  }
}

TEST_F(ShadowPass, AFrameWithoutCastersKeepsThePreviousMatrices) {
  start(fmt::R32F);
  Shadows& s = GetShadows();
  s.width = s.height = 128;
  s.focus = Vect3f(1, 2, 0);
  s.begin();
  const Vect3f a[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}};
  s.addCasterPoints(a);
  s.render();
  const Mat4f caster = s.casterMatrix, texture = s.textureMatrix;
  LookFrom(Vect3f(10, 4, 15), Vect3f(0, 0.3f, -1), 20);  // the camera moved
  s.begin();
  s.render();
  EXPECT_EQ(s.rangeMin, 0);
  EXPECT_EQ(s.rangeMax, 0.01f);
  EXPECT_EQ(s.casterMatrix, caster);
  EXPECT_EQ(s.textureMatrix, texture);
  EXPECT_FLOAT_EQ(PixelRegister(31).z, 0.01f * 4);
  EXPECT_NEAR(VertexRegister(253).x, texture.m[0][0], 1e-6);

  // Casters flat across the light: a range of no length would give an infinite matrix.
  s.begin();
  const Vect3f flat[8] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  s.addCasterPoints(flat);
  s.render();
  for (const auto& row : s.casterMatrix.m)
    for (float v : row) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(s.rangeMax - s.rangeMin, 0.01f, 1e-6);
  finish();
}

// A caster that fills a rectangle of the map's pixels with one colour.
class PixelCaster : public RenderObject {
 public:
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t colour = 0;
  void render(uintptr_t, uint32_t) override {
    const plat::gfx::Rect r{left, top, right, bottom};
    g_device->Clear(1, &r, clear::Target, colour, 1.0f, 0);
  }
};

// The map cleared only where the last frame's casters drew and the blur drawn only
// where the casters of this frame or the last can reach give the same blurred map as
// both done whole: frames whose casters move, shrink, leave (no caster at all) and come
// back at the map's corner, each drawn once through the regions and once whole (its
// blurKey forgotten), with the sample table's blur shaders, at the client's map size
// (five taps).
// The sample table's shaders, the blur's among them.
void LoadSampleShaders() {
  const std::string file = "compiled_shaders.bin";
  ASSERT_EQ(std::system(("python3 " ORV_SOURCE_DIR "/scripts/make-shaders " + file + " >/dev/null").c_str()), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(plat::readWholeFile(file, bytes));
  ReleaseCompiledShaders();
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), file.c_str()));
}

TEST_F(ShadowPass, ClearAndBlurWithinTheCastersRegionsMatchTheWholePass) {
  start(fmt::G16R16);
  ASSERT_NO_FATAL_FAILURE(LoadSampleShaders());
  Shadows& s = GetShadows();
  s.width = s.height = 2048;
  ASSERT_EQ(ComputeShadowBlur(2048, 2048, true).taps, 5);
  // Map pixels of each frame's casters (left, top, right, bottom; none when empty).
  struct Frame {
    std::vector<std::array<float, 4>> rects;
  };
  const Frame frames[] = {{{{700, 900, 1230, 1440}}},
                          {{{800, 1000, 1000, 1100}, {1500, 300, 1510, 310}}},
                          {{}},
                          {{{0, 0, 40, 25}}},
                          {{{2020, 2030, 2048, 2048}}}};
  std::vector<uint8_t> region, whole;
  const auto blurred = [&] {
    ref->flushDraws();
    uint32_t pitch = 0;
    const uint8_t* p = ref->surfaceBytes(s.blurA.surface, &pitch);
    return std::vector<uint8_t>(p, p + size_t(pitch) * s.blurA.height);
  };
  int n = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(n++);
    for (const bool full : {false, true}) {
      if (full) s.blurKey = 0;
      s.begin();
      Mat4f toWorld;
      Mat4f::inverse(s.lightMatrix, toWorld);
      std::vector<PixelCaster> casters(f.rects.size());
      for (size_t i = 0; i < f.rects.size(); ++i) {
        const auto& r = f.rects[i];
        PixelCaster& k = casters[i];
        // Drawn a texel inside the box the caster reports.
        k.left = int32_t(r[0]) + 1, k.top = int32_t(r[1]) + 1, k.right = int32_t(r[2]) - 1, k.bottom = int32_t(r[3]) - 1;
        k.colour = 0x40208000u + static_cast<uint32_t>(i) * 0x1000u;
        Vect3f box[8];
        for (int c = 0; c < 8; ++c) {
          const float x = (c & 1 ? r[2] : r[0]) / 1024.0f - 1.0f, y = 1.0f - (c & 2 ? r[3] : r[1]) / 1024.0f;
          box[c] = toWorld.transformPoint(Vect3f(x, y, c & 4 ? 0.25f : -0.25f));
        }
        s.addCasterPoints(box);
        RenderOps().push(RenderOp{2, 0, 0, &k, 0});
      }
      s.render();
      (full ? whole : region) = blurred();
    }
    EXPECT_TRUE(region == whole);
    // Something is shadowed where there were casters.
    bool varied = false;
    for (size_t i = 4; i + 4 <= whole.size() && !varied; i += 4) varied = std::memcmp(&whole[i], &whole[0], 4) != 0;
    EXPECT_EQ(varied, !f.rects.empty());
  }
  finish();
}

// A pixel caster noting, each time it draws, the scissor rectangle it draws within (the
// whole map when the test is off).
class ScissorNotingCaster : public PixelCaster {
 public:
  std::vector<std::array<int32_t, 4>>* seen = nullptr;
  void render(uintptr_t argument, uint32_t flags) override {
    uint32_t on = 0;
    g_device->GetRenderState(rs::ScissorTestEnable, &on);
    plat::gfx::Rect r{0, 0, GetShadows().width, GetShadows().height};
    if (on) g_device->GetScissorRect(&r);
    seen->push_back({r.left, r.top, r.right, r.bottom});
    PixelCaster::render(argument, flags);
  }
};

// While the scene stays as in the last frame (the camera, the casters' matrix, the
// operations drawn), the map is cleared and drawn again (whole rows), and the blur drawn,
// only where the casters that move are or were, with the same map and blurred map as the whole
// pass: a moving caster crossing two static ones, standing, entering a static one's
// pixels; frames that leave the scene (the moving caster gone, the camera moved, a static
// caster more) drawn whole; a frame with nothing moving draws no caster at all. With and
// without self-shadowing (the map's own formats, the casters' two steps).
TEST_F(ShadowPass, OnlyWhereCastersMoveWhileTheSceneStays) {
  start(fmt::G16R16);
  ASSERT_NO_FATAL_FAILURE(LoadSampleShaders());
  Shadows& s = GetShadows();
  s.width = s.height = 2048;
  using Rect = std::array<float, 4>;  // map pixels: left, top, right, bottom
  const Rect statics[] = {{600, 800, 1300, 1500}, {1500, 200, 1700, 420}, {100, 1800, 300, 1990}};
  enum Drawn { kWhole, kWithin, kNone };
  struct Frame {
    bool moving;
    Rect at;
    int staticCount;
    float eyeX;
    Drawn drawn;
  };
  const Frame frames[] = {
      {true, {100, 100, 160, 170}, 2, 3, kWhole},     // the first frame
      {true, {130, 120, 190, 190}, 2, 3, kWithin},    // moved
      {true, {130, 120, 190, 190}, 2, 3, kWithin},    // standing
      {true, {1250, 1000, 1350, 1080}, 2, 3, kWithin},  // onto the first static caster
      {false, {}, 2, 3, kWhole},                      // gone: another list of operations
      {false, {}, 2, 3, kNone},                       // nothing moves
      {false, {}, 2, 3.5f, kWhole},                   // the camera moved
      {true, {1550, 250, 1600, 300}, 2, 3.5f, kWhole},  // back: another list again
      {true, {1560, 260, 1610, 310}, 3, 3.5f, kWhole},  // a static caster more
      {true, {1570, 270, 1620, 320}, 3, 3.5f, kWithin},
  };
  std::vector<ScissorNotingCaster> casters(4);
  std::vector<std::array<int32_t, 4>> seen;
  for (size_t i = 0; i < casters.size(); ++i) {
    casters[i].colour = 0x40208000u + static_cast<uint32_t>(i) * 0x1000u;
    casters[i].seen = &seen;
  }
  const auto surface = [&](const RenderTarget& t) {
    ref->flushDraws();
    uint32_t pitch = 0;
    const uint8_t* p = ref->surfaceBytes(t.surface, &pitch);
    return std::vector<uint8_t>(p, p + size_t(pitch) * t.height);
  };
  for (const bool self : {true, false}) {
    s.selfShadowing = self;
    int n = 0;
    for (const Frame& f : frames) {
      SCOPED_TRACE(std::string(self ? "self-shadowing " : "without self-shadowing ") + std::to_string(n++));
      LookFrom(Vect3f(f.eyeX, 4, 15), Vect3f(0, 0.3f, -1), 20);
      std::vector<uint8_t> map[2], blurred[2];
      for (const bool whole : {false, true}) {
        if (whole) s.blurKey = 0;
        seen.clear();
        s.begin();
        Mat4f toWorld;
        Mat4f::inverse(s.lightMatrix, toWorld);
        const auto place = [&](ScissorNotingCaster& k, const Rect& r, Vect3f box[8]) {
          // Drawn a texel inside the box the caster reports.
          k.left = int32_t(r[0]) + 1, k.top = int32_t(r[1]) + 1;
          k.right = int32_t(r[2]) - 1, k.bottom = int32_t(r[3]) - 1;
          for (int c = 0; c < 8; ++c) {
            const float x = (c & 1 ? r[2] : r[0]) / 1024.0f - 1.0f, y = 1.0f - (c & 2 ? r[3] : r[1]) / 1024.0f;
            box[c] = toWorld.transformPoint(Vect3f(x, y, c & 4 ? 0.25f : -0.25f));
          }
          RenderOps().push(RenderOp{2, 0, 0, &k, 0});
        };
        for (int i = 0; i < f.staticCount; ++i) {
          Vect3f corners[8];
          place(casters[size_t(i)], statics[i], corners);
          Aabb box{corners[0], corners[0]};
          for (const Vect3f& c : corners) {
            box.min = Vect3f(std::min(box.min.x, c.x), std::min(box.min.y, c.y), std::min(box.min.z, c.z));
            box.max = Vect3f(std::max(box.max.x, c.x), std::max(box.max.y, c.y), std::max(box.max.z, c.z));
          }
          s.addCasterBox(box, &casters[size_t(i)]);
        }
        if (f.moving) {
          Vect3f corners[8];
          place(casters[3], f.at, corners);
          s.addCasterPoints(corners);
        }
        s.render();
        map[whole] = surface(s.map);
        blurred[whole] = surface(s.blurA);
        if (whole) continue;
        const size_t drawnCount = size_t(f.staticCount) + (f.moving ? 1u : 0u);
        if (f.drawn == kNone) {
          EXPECT_TRUE(seen.empty());
          continue;
        }
        // Drawn whole, every caster draws; within, the static ones whose boxes lie
        // outside the pixels drawn again do not (the first is far from the first moves).
        if (f.drawn == kWhole) {
          ASSERT_EQ(seen.size(), drawnCount);
        } else {
          ASSERT_GE(seen.size(), 1u);
          ASSERT_LE(seen.size(), drawnCount);
          if (&f - frames < 3) EXPECT_LT(seen.size(), drawnCount);
        }
        const std::array<int32_t, 4> full{0, 0, 2048, 2048};
        for (const auto& r : seen) {
          if (f.drawn == kWhole) {
            EXPECT_EQ(r, full);
          } else {
            // The rows of the moving caster's pixels of this frame and the last, with a
            // margin, whole.
            const Rect& last = (&f - 1)->at;
            EXPECT_EQ(r[0], 0);
            EXPECT_GE(r[1], std::min(last[1], f.at[1]) - 4);
            EXPECT_EQ(r[2], 2048);
            EXPECT_LE(r[3], std::max(last[3], f.at[3]) + 4);
          }
        }
      }
      EXPECT_TRUE(map[0] == map[1]);
      EXPECT_TRUE(blurred[0] == blurred[1]);
    }
  }
  finish();
}

// A static caster whose box says nothing (the inverted box of a tile read without its
// bounds) is drawn again with the moving casters, never left out: two frames of a moving
// caster over such a caster give the map of the whole pass.
TEST_F(ShadowPass, AStaticCasterWithoutBoundsIsNeverLeftOut) {
  start(fmt::G16R16);
  ASSERT_NO_FATAL_FAILURE(LoadSampleShaders());
  Shadows& s = GetShadows();
  s.width = s.height = 2048;
  const float kHuge = 3.4028235e38f;
  const Aabb noBounds{{kHuge, kHuge, kHuge}, {-kHuge, -kHuge, -kHuge}};
  std::vector<std::array<int32_t, 4>> seen;
  ScissorNotingCaster unbounded, moving;
  unbounded.seen = moving.seen = &seen;
  unbounded.left = 300, unbounded.top = 300, unbounded.right = 420, unbounded.bottom = 420;
  unbounded.colour = 0x40208000u;
  moving.colour = 0x40209000u;
  std::vector<uint8_t> map[2];
  for (const float x : {310.0f, 330.0f}) {
    SCOPED_TRACE(x);
    for (const bool whole : {false, true}) {
      if (whole) s.blurKey = 0;
      seen.clear();
      s.begin();
      Mat4f toWorld;
      Mat4f::inverse(s.lightMatrix, toWorld);
      RenderOps().push(RenderOp{2, 0, 0, &unbounded, 0});
      s.addCasterBox(noBounds, &unbounded);
      moving.left = int32_t(x) + 1, moving.top = 311, moving.right = int32_t(x) + 39, moving.bottom = 349;
      Vect3f box[8];
      for (int c = 0; c < 8; ++c) {
        const float px = c & 1 ? x + 40 : x, py = c & 2 ? 350.0f : 310.0f;
        box[c] = toWorld.transformPoint(Vect3f(px / 1024.0f - 1.0f, 1.0f - py / 1024.0f, c & 4 ? 0.25f : -0.25f));
      }
      RenderOps().push(RenderOp{2, 0, 0, &moving, 0});
      s.addCasterPoints(box);
      s.render();
      ref->flushDraws();
      uint32_t pitch = 0;
      const uint8_t* p = ref->surfaceBytes(s.map.surface, &pitch);
      map[whole].assign(p, p + size_t(pitch) * s.map.height);
      ASSERT_EQ(seen.size(), 2u) << "both casters drawn";
      const std::array<int32_t, 4> full{0, 0, 2048, 2048};
      // The second frame's first pass draws only where the moving caster is or was.
      if (x > 320 && !whole) EXPECT_NE(seen[0], full);
    }
    EXPECT_TRUE(map[0] == map[1]);
  }
  finish();
}

}  // namespace shadow_pass

}  // namespace
