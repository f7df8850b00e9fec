// The water pass's reflections: the mirror, the screen rectangle and its projection, the
// scene mirrored per level (its order against the water batches, the skipped levels, the
// depth mask, the clip plane, the camera, fog and lists given back) and the marked
// objects mirrored at their water's level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/config/applied_settings.h"
#include "render/draw/immediate_mode.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/mesh_set.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/water/tests/water_device_fixture.h"
#include "world/water/water_pass.h"

namespace {

namespace gfx = plat::gfx;

// (x, y, z, 1) x m without the division.
Vec4f Times(const Mat4f& m, const Vect3f& p) {
  Vec4f out;
  Mat4f::transformVec4(out, m, Vec4f{p.x, p.y, p.z, 1});
  return out;
}

TEST(WaterMirror, ReflectsPointsInThePlane) {
  // The normals have length 1, as the formula below needs: (0.6, 0, 0.8) gives 0.36 + 0.64 = 1.
  // The first plane is z = 10, so the point (-5, 7, 10) lies in it and has to map onto itself.
  const struct {
    float plane[4];
  } cases[] = {{{0, 0, 1, -10}}, {{0, 0, 1, 3.5f}}, {{0.6f, 0, 0.8f, -2}}, {{0, -1, 0, 4}}};
  const Vect3f points[] = {{1, 2, 3}, {-5, 7, 10}, {0, 0, 0}, {100, -40, 25}};
  for (const auto& c : cases) {
    const Mat4f r = WaterMirrorMatrix(c.plane);
    for (const Vect3f& p : points) {
      const Vec4f q = Times(r, p);
      const double n[3] = {c.plane[0], c.plane[1], c.plane[2]};
      // The signed distance to the plane; going back twice that distance along the normal gives
      // the mirror image. For z = 10 and the point (1, 2, 3) it is -7, so z becomes 3 + 14 = 17.
      const double d = n[0] * p.x + n[1] * p.y + n[2] * p.z + c.plane[3];
      EXPECT_NEAR(q.x, p.x - 2 * d * n[0], 1e-4);
      EXPECT_NEAR(q.y, p.y - 2 * d * n[1], 1e-4);
      EXPECT_NEAR(q.z, p.z - 2 * d * n[2], 1e-4);
      EXPECT_EQ(q.w, 1.0f);
    }
  }
  // The water plane at h: z becomes 2h - z, x and y stay.
  const Vec4f q = Times(WaterMirrorMatrix({0, 0, 1, -10}), Vect3f(3, 4, 25));
  EXPECT_FLOAT_EQ(q.z, -5.0f);
  EXPECT_EQ(q.x, 3.0f);
  EXPECT_EQ(q.y, 4.0f);
}

TEST(WaterMirror, SubRectangleProjectionShowsTheSamePixels) {
  const int tw = 480, th = 360;
  // With -1 in m[2][3], w grows as z falls, so the test points, which have negative z, get a
  // positive w that differs with depth. The comparison therefore covers the perspective division
  // too.
  Mat4f projection;
  projection.m[0][0] = 1.2f;
  projection.m[1][1] = 1.6f;
  projection.m[2][2] = -1.01f;
  projection.m[2][3] = -1;
  projection.m[3][2] = -1.01f;
  // A rectangle inside the target, the whole target, and a strip 7 pixels wide that touches the
  // bottom edge.
  const WaterPixelRect rects[] = {{100, 50, 300, 200}, {0, 0, tw, th}, {5, 300, 12, 360}};
  const Vect3f points[] = {{0, 0, -5}, {1, -2, -10}, {-3, 1.5f, -7}};
  for (const WaterPixelRect& r : rects) {
    const Mat4f sub = WaterSubRectProjection(projection, r, tw, th);
    for (const Vect3f& p : points) {
      const Vec4f full = Times(projection, p), part = Times(sub, p);
      // Pixels of the whole target against pixels of the viewport on the rectangle.
      const double fx = (full.x / full.w + 1) * tw / 2, fy = (1 - full.y / full.w) * th / 2;
      // A point at pixel 240, the middle of the 480 wide target, has x / w = 0 in the full
      // projection. On the rectangle from 100 to 300 it needs 0.4, since 100 + 1.4 * 200 / 2 =
      // 240. The relation also holds for points that fall outside the rectangle.
      const double px = r.x0 + (part.x / part.w + 1) * r.width() / 2;
      const double py = r.y0 + (1 - part.y / part.w) * r.height() / 2;
      EXPECT_NEAR(px, fx, 1e-3) << r.x0 << "," << r.y0;
      EXPECT_NEAR(py, fy, 1e-3) << r.x0 << "," << r.y0;
      // Just x and y are scaled and shifted. With z and w as they were, depth values stay
      // comparable with the full projection.
      EXPECT_FLOAT_EQ(part.z, full.z);
      EXPECT_FLOAT_EQ(part.w, full.w);
    }
  }
}

// ---- The pass on the reference device ----------------------------------------------------

std::vector<std::string>* g_events = nullptr;
// The index of the first draw not yet turned into an event. CatchUp moves it on, SetUp puts it
// back to 0, and fillReflectionTarget jumps it past the draws made so far. It is global, like the
// pointers around it, because a render operation is handed nothing but its argument and flags.
size_t g_drawsSeen = 0;
const gfx::FrameLog* g_log = nullptr;

// Four decimals keep 10.0000, 10.0005 and 10.0020 apart in the event texts.
std::string Level(float z) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", z);
  return text;
}

// The draws since the last note: the depth masks and the water batches with their
// rectangles, reflection option and stage 6 (other draws are the noise passes).
void CatchUp() {
  // Runs at the start of each recorder's render and once after the pass, which weaves the logged
  // draws and the object callbacks into one ordered list. A draw is recognised by its pixel shader
  // alone.
  const std::vector<gfx::DrawRecord>& draws = g_log->draws;
  for (; g_drawsSeen < draws.size(); ++g_drawsSeen) {
    const gfx::DrawRecord& d = draws[g_drawsSeen];
    const float z = GetImmediateMode().vertices[d.startVertex].z;
    if (d.pixelShader == water_test::WaterDeviceTest::pixelShaderOf(GetShaderVariant(kWaterDepthMaskPixelRow))) {
      g_events->push_back("mask " + Level(z));
      continue;
    }
    // Tries the three reflection options with the detail and splash options at 0. A water batch
    // with either of those switched on would match nothing here and leave no event.
    for (int option = 0; option < 3; ++option) {
      if (d.pixelShader != water_test::WaterDeviceTest::pixelShaderOf(GetShaderVariant(kWaterPixelRow, 0, option, 0))) continue;
      // Two triangles a quad, so 4 primitives are noted as "x2".
      std::string e = "water " + Level(z) + " x" + std::to_string(d.primitiveCount / 2) + " r" + std::to_string(option);
      // The null test comes first because the reflection target may have no texture yet, and an
      // empty stage would then compare equal to it.
      if (d.textures[6] && d.textures[6] == GetWaterReflection().target.texture) e += " s6";
      // Drawn on the whole back buffer again, whatever rectangle a reflection used.
      if (d.viewport.width != g_renderDevice.viewportWidth || d.viewport.height != g_renderDevice.viewportHeight) {
        e += " partial viewport";
      }
      g_events->push_back(e);
    }
  }
}

// What one draw operation saw of the pass while it ran.
struct Seen {
  // Copied by value while the operation runs, because the pass puts these settings back before it
  // returns and a test could not read them afterwards.
  std::uint32_t passFlags, features, clipEnable, cull;
  float fogStart, fogEnd;
  bool sorted;
  const gfx::Surface* target;
  gfx::Viewport viewport;
  float clip[4];
  float expectedClip[4];
  int lights;
  bool sentinelLight;
  std::uint32_t flags;
  Mat4f viewProjection;
};
std::vector<Seen>* g_seen = nullptr;
std::vector<std::uint32_t> g_submitFeatures;  // the feature flags each submit saw
PointLight* g_sentinelLight = nullptr;
// The level for which a recorder works out its expected clip plane. The test sets it to the level
// of the last quad, whose reflection is drawn first, so expectedClip fits the operations of that
// first reflection and no later level.
float g_reflectionLevel = 0;

// Stands in for a drawn object: instead of drawing, it notes its name in the event list and takes
// down the state the pass has set up around it.
class Recorder : public RenderObject {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  void render(uintptr_t, uint32_t flags) override {
    CatchUp();
    g_events->push_back(name_);
    // Brings the device up to date with the requested states before the device itself is asked for
    // its clip and cull states below.
    ResetStateRequests();
    FlushStateRequests();
    Seen s{};
    s.passFlags = g_renderDevice.passFlags;
    s.features = appliedSettings().renderFeatures;
    g_device->GetRenderState(gfx::rs::ClipPlaneEnable, &s.clipEnable);
    g_device->GetRenderState(gfx::rs::CullMode, &s.cull);
    s.fogStart = sceneLighting().fogStart;
    s.fogEnd = sceneLighting().fogEnd;
    s.sorted = g_renderDevice.sortedSubmission;
    s.target = g_renderDevice.boundRenderTargets[0];
    g_device->GetViewport(&s.viewport);
    g_device->GetClipPlane(kWaterReflectionClipPlane, s.clip);
    // The water's plane in the clip space of the mirrored camera.
    const float plane[4] = {0, 0, 1, -g_reflectionLevel};
    const Mat4f& inv = g_renderView.inverseViewProjection;
    for (int j = 0; j < 4; ++j) {
      // Points are row vectors, so a world point is its clip-space point times the inverse matrix.
      // The world plane (0, 0, 1, -level) therefore becomes the inverse matrix times the plane as
      // a column, one row of the matrix for each component. Its positive side is what lies above
      // the water.
      s.expectedClip[j] = inv.m[j][0] * plane[0] + inv.m[j][1] * plane[1] + inv.m[j][2] * plane[2] + inv.m[j][3] * plane[3];
    }
    const Array<PointLight*>& lights = VisibleLights();
    s.lights = lights.count();
    // Tells the frame's own light from those collected for the mirrored camera; the count alone
    // could not.
    for (PointLight* l : lights) s.sentinelLight |= l == g_sentinelLight;
    s.flags = flags;
    s.viewProjection = *g_renderDevice.viewProjection;
    g_seen->push_back(s);
    // A mesh crossing the water uses plane 5 for itself.
    const float other[4] = {9, 9, 9, 9};
    // Overwrites the plane on purpose. If the pass set it once per reflection instead of once per
    // operation, the second operation would see 9, 9, 9, 9 and the comparison in the test would
    // fail.
    g_device->SetClipPlane(kWaterReflectionClipPlane, other);
  }

 private:
  std::string name_;
};

// A loose object queueing two operations, the second of a lower class.
class Scene : public WorldObject {
 public:
  void submit() override {
    // Taken at submission, because the feature flags differ between the collecting of the scene
    // and its drawing, which Recorder sees.
    g_submitFeatures.push_back(appliedSettings().renderFeatures);
    // The operation of class 1 is queued first but must be drawn second, so the order "op0; op1"
    // in the events shows that the pass sorts what it collected.
    NewRenderOp(RenderOps()) = RenderOp{1, 0, 0.0f, &late, 0};
    NewRenderOp(RenderOps()) = RenderOp{0, 0, 0.0f, &early, 0};
  }
  Recorder early{"op0"}, late{"op1"};
};

// Waits in the frame's operation list while the pass runs. The pass needs a list for its mirrored
// scene, and this object fails the test if the frame's operations get drawn along with it.
class Sentinel : public RenderObject {
 public:
  void render(uintptr_t, uint32_t) override { ADD_FAILURE() << "the frame's own operation drawn by the water pass"; }
};

class WaterReflectionPass : public water_test::WaterDeviceTest {
 public:
  void SetUp() override {
    WaterDeviceTest::SetUp();
    startPass();
    // At (0, -20, 30) looking down at 45 degrees along +y, z up.
    Mat4f view;
    view.lookAt(Vect3f(0, 0.70710678f, -0.70710678f), Vect3f(0, 0, 1), Vect3f(0, -20, 30));
    SetView(view);
    g_currentWorld = &world;
    // Points into the current view itself, so culling follows whatever camera that view holds at
    // the moment.
    g_worldCullFrustum = &g_renderView.frustum;
    scene.linkLoose(world);
    // One unit below water at level 10, so its mirror image is at z = 2 * 10 - 9 = 11. The line
    // from the camera to that image crosses the water at about y = 11.6 and x = 0, inside the quad
    // from (-3, 2) to (2, 15), which is why the reflection finds the light.
    light.centre = Vect3f(0, 10, 9);
    light.radius = 0.5f;
    light.colour[0] = 1;
    world.lights = &light;
    // In the frame's list of visible lights but not in the world, so a list collected anew from
    // the world cannot contain it.
    VisibleLights().push(&sentinelLight);
    g_sentinelLight = &sentinelLight;
    NewRenderOp(RenderOps()) = RenderOp{9, 0, 1.0f, &sentinelOp, 0};
    sceneLighting().fogStart = 20;
    sceneLighting().fogEnd = 60;
    // Set to true so that the test can see it off during a reflection and on again afterwards.
    g_renderDevice.sortedSubmission = true;
    g_events = &events;
    g_seen = &seen;
    g_log = &ref->currentFrame();
    g_drawsSeen = 0;
  }
  void TearDown() override {
    // The world and the global lists point at members of this fixture and at locals of the tests,
    // so they are unlinked and emptied before the base class goes on.
    scene.unlink();
    world.lights = nullptr;
    VisibleWaterListB().clear();
    VisibleLights().clear();
    ReflectedObjects().clear();
    RenderOps().clear();
    g_currentWorld = nullptr;
    g_worldCullFrustum = nullptr;
    g_renderDevice.sortedSubmission = false;
    sceneLighting() = SceneLighting{};
    WaterDeviceTest::TearDown();
  }
  // Runs the pass and checks that everything it borrowed came back.
  void run() {
    // A full copy, since the pass changes the view in place. The view-projection pointer below is
    // compared by address, to show that the device again uses the same matrix.
    const RenderView before = g_renderView;
    Mat4f* const viewProjection = g_renderDevice.viewProjection;
    const std::uint32_t features = appliedSettings().renderFeatures;
    renderWater();
    // Notes the batches drawn after the last recorder ran; without it the final water batch would
    // be left out of the events.
    CatchUp();
    EXPECT_TRUE(VisibleWaterListB().empty());
    EXPECT_EQ(g_renderView.view, before.view);
    EXPECT_EQ(g_renderView.projection, before.projection);
    EXPECT_EQ(g_renderView.viewProjection, before.viewProjection);
    EXPECT_EQ(g_renderView.inverseViewProjection, before.inverseViewProjection);
    EXPECT_EQ(g_renderView.frustum.box.min, before.frustum.box.min);
    EXPECT_EQ(g_renderView.frustum.box.max, before.frustum.box.max);
    // The device holds transforms of its own beside the engine's view, so both have to be back.
    gfx::Matrix device;
    g_device->GetTransform(gfx::xform::View, &device);
    EXPECT_EQ(0, std::memcmp(device.m, before.view.m, sizeof device.m));
    g_device->GetTransform(gfx::xform::Projection, &device);
    EXPECT_EQ(0, std::memcmp(device.m, before.projection.m, sizeof device.m));
    EXPECT_EQ(g_renderDevice.viewProjection, viewProjection);
    EXPECT_EQ(g_renderDevice.passFlags, 0u);
    EXPECT_EQ(appliedSettings().renderFeatures, features);
    EXPECT_EQ(sceneLighting().fogStart, 20.0f);
    EXPECT_EQ(sceneLighting().fogEnd, 60.0f);
    EXPECT_TRUE(g_renderDevice.sortedSubmission);
    // A fatal check, so that index 0 is not read from an empty list. It leaves run() but not the
    // test that called it.
    ASSERT_EQ(RenderOps().count(), 1);
    EXPECT_EQ(RenderOps()[0].object, &sentinelOp);
    ASSERT_EQ(VisibleLights().count(), 1);
    EXPECT_EQ(VisibleLights()[0], &sentinelLight);
  }
  // The reflection target filled with one colour before the frame.
  void fillReflectionTarget(std::uint32_t colour) {
    WaterReflection& r = GetWaterReflection();
    // Three quarters of the back buffer each way, the size the pass's reflections are checked
    // against: a 640 x 480 buffer gives 480 x 360. A frame that draws no reflection must still
    // find this colour in the target.
    r.target.bind(std::uint16_t(g_renderDevice.viewportWidth * 3 / 4), std::uint16_t(g_renderDevice.viewportHeight * 3 / 4),
                  gfx::fmt::A8R8G8B8, false);
    g_device->Clear(0, nullptr, gfx::clear::Target, colour, 1.0f, 0);
    // The pass has to start from the back buffer, as it would in a frame.
    BindRenderTarget0(g_renderDevice.defaultRenderTarget);
    g_drawsSeen = frame().draws.size();
  }
  std::uint32_t reflectionTexel(int x, int y) {
    // The device may still hold draws back, so they are carried out before the bytes are read.
    // Rows are pitch bytes apart and a texel takes 4 bytes; x and y must lie inside the target.
    ref->flushDraws();
    std::uint32_t pitch = 0;
    const std::uint8_t* bytes = ref->levelBytes(GetWaterReflection().target.texture, 0, 0, &pitch);
    std::uint32_t texel;
    std::memcpy(&texel, bytes + y * pitch + x * 4, 4);
    return texel;
  }

  World world;
  Scene scene;
  PointLight light, sentinelLight;
  Sentinel sentinelOp;
  std::vector<std::string> events;
  std::vector<Seen> seen;
};

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Each case gives a list of quads and the exact sequence of masks, scene operations and water
// batches it must lead to. The pass starts from the last quad, so the highest level in these lists
// is reflected first. Levels 0.0005 apart share a reflection and a batch; levels 0.002 apart do
// not.
TEST_F(WaterReflectionPass, SceneReflectionsPerLevel) {
  // A reflection: the mask at its level, then the scene's operations in class order.
  auto reflected = [](float h) { return "mask " + Level(h) + "; op0; op1"; };
  auto water = [](float h, int quads, const char* tail) {
    return "water " + Level(h) + " x" + std::to_string(quads) + " " + tail;
  };
  const struct {
    const char* name;
    std::uint32_t features;
    // In the case with four quads, 10.004 is reflected first and leaves 10.002 and 10.0 of the
    // same block waiting. Both are finished before the quad of the other block, which does not
    // reflect and is drawn last with option 0.
    std::vector<float> levels;  // one quad per level, in list order
    bool reflect;               // of the first parameter block
    std::vector<int> blocks;    // the quads' parameter blocks (none: all the first)
    bool tiny;  // quads covering about one pixel
    std::string events;
  } cases[] = {
      {"levels within the tolerance share one reflection", 0x70, {10.0f, 10.0005f}, true, {}, false,
       reflected(10.0005f) + "; " + water(10.0f, 2, "r1 s6")},
      {"two levels, two reflections", 0x70, {10.0f, 10.002f}, true, {}, false,
       reflected(10.002f) + "; " + water(10.002f, 1, "r1 s6") + "; " + reflected(10.0f) + "; " + water(10.0f, 1, "r1 s6")},
      {"three levels, each batch after its reflection", 0x70, {10.0f, 10.002f, 10.004f}, true, {}, false,
       reflected(10.004f) + "; " + water(10.004f, 1, "r1 s6") + "; " + reflected(10.002f) + "; " +
           water(10.002f, 1, "r1 s6") + "; " + reflected(10.0f) + "; " + water(10.0f, 1, "r1 s6")},
      {"a waiting level goes before the other blocks", 0x70, {10.0f, 10.002f, 10.0f, 10.004f}, true, {0, 0, 1, 0}, false,
       reflected(10.004f) + "; " + water(10.004f, 1, "r1 s6") + "; " + reflected(10.002f) + "; " +
           water(10.002f, 1, "r1 s6") + "; " + reflected(10.0f) + "; " + water(10.0f, 1, "r1 s6") + "; " +
           water(10.0f, 1, "r0")},
      {"two pixels or less: no reflection, the last one sampled", 0x70, {10.0f}, true, {}, true,
       water(10.0f, 1, "r1 s6")},
      {"water that does not reflect", 0x70, {10.0f}, false, {}, false, water(10.0f, 1, "r0")},
      {"reflection 0", 0x10, {10.0f, 10.002f}, true, {}, false, water(10.0f, 2, "r0")},
      {"reflection 1 without reflected objects", 0x30, {10.0f, 10.002f}, true, {}, false, water(10.0f, 2, "r0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    seen.clear();
    g_submitFeatures.clear();
    // The cases show the effect of the flags: 0x70 reflects the scene, 0x30 reflects marked
    // objects, of which there are none here, and 0x10 reflects nothing.
    appliedSettings().renderFeatures = c.features;
    // Repeated for each case, because an earlier case may have left its own picture in the target.
    // It also moves the draw index past the draws already in the log.
    fillReflectionTarget(0xFF112233u);
    WaterParams params[2];
    params[0].reflect = c.reflect;
    std::vector<WaterQuad> quads;
    // The last quad, whose reflection comes first, lies under the light's mirror image.
    const size_t n = c.levels.size();
    for (size_t i = 0; i < n; ++i) {
      // Quads 5 wide with gaps of 0.5, laid out leftwards from the last one: for three levels they
      // start at x = -14, -8.5 and -3. The last covers x from -3 to 2 however many there are.
      const float x = -3.0f - 5.5f * float(n - 1 - i);
      WaterParams* block = &params[c.blocks.empty() ? 0 : c.blocks[i]];
      quads.push_back(c.tiny ? WaterQuad{0, 10, 0.01f, 10.01f, c.levels[i], block}
                             : WaterQuad{x, 2, x + 5, 15, c.levels[i], block});
    }
    // Pointers are taken after the vector is complete, since a push_back that grows it would move
    // the quads.
    for (const WaterQuad& q : quads) VisibleWaterListB().push(&q);
    // The pass takes its first reflection level from the last quad; in the tolerance case that is
    // 10.0005, not 10.0.
    g_reflectionLevel = c.levels.back();
    run();
    EXPECT_EQ(Joined(events), c.events);
    if (seen.empty()) {
      // The target keeps what it held.
      EXPECT_EQ(reflectionTexel(0, 0), 0xFF112233u);
      // Three eighths of the back buffer is the middle of the target, so a corner and the centre
      // are both looked at.
      EXPECT_EQ(reflectionTexel(g_renderDevice.viewportWidth * 3 / 8, g_renderDevice.viewportHeight * 3 / 8), 0xFF112233u);
      continue;
    }
    // The first reflection, as its operations saw it.
    for (size_t i = 0; i < 2; ++i) {
      // The first two entries are op0 and op1 of the first reflection. Later entries belong to
      // other levels, for which the expected clip plane does not hold.
      const Seen& s = seen[i];
      EXPECT_EQ(s.passFlags, kPassReflection);
      // The water bit is off while the scene is collected, back on for the drawing.
      EXPECT_EQ(g_submitFeatures.front(), c.features & ~kFeatureWater);
      EXPECT_EQ(s.features, c.features);
      // The fog is pushed far beyond the scene while its range stays 1 wide, so a division by end
      // minus start still gives a finite scale.
      EXPECT_EQ(s.fogStart, 100000.0f);
      EXPECT_EQ(s.fogEnd, 100001.0f);
      EXPECT_FALSE(s.sorted);
      EXPECT_EQ(s.target, GetWaterReflection().target.surface);
      // A mirrored view turns the winding of the triangles round, so the cull mode is part of what
      // the pass has to choose for a reflection.
      EXPECT_EQ(s.cull, gfx::val::CullCcw);
      // A mask with one bit per plane: plane 5 alone gives 32, so no other plane may be on.
      EXPECT_EQ(s.clipEnable, 1u << kWaterReflectionClipPlane);
      // Set again before each operation, in the mirrored camera's clip space.
      for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(s.clip[j], s.expectedClip[j]) << i << "," << j;
      // Rectangles of two pixels or less get no reflection, so one that was drawn has to be wider.
      EXPECT_GT(s.viewport.width, 2u);
      EXPECT_LE(s.viewport.x + s.viewport.width, std::uint32_t(g_renderDevice.viewportWidth * 3 / 4));
      EXPECT_EQ(s.viewport.minZ, 0.0f);
      EXPECT_EQ(s.viewport.maxZ, 1.0f);
      // The lights the mirrored camera sees, not the frame's.
      EXPECT_EQ(s.lights, 1);
      EXPECT_FALSE(s.sentinelLight);
    }
    // The rectangle was cleared, the rest of the target kept.
    const gfx::Viewport& v = seen[0].viewport;
    // The recorders draw nothing, so the clear value of 0, alpha included, is still there.
    EXPECT_EQ(reflectionTexel(int(v.x + v.width / 2), int(v.y + v.height / 2)), 0u);
    // A rectangle that starts at the left edge has no texel beside it to look at.
    if (v.x > 0) { EXPECT_EQ(reflectionTexel(0, int(v.y)), 0xFF112233u); }
  }
}

TEST_F(WaterReflectionPass, TheRectangleIsWhereTheWaterIsOnScreen) {
  const int tw = g_renderDevice.viewportWidth * 3 / 4, th = g_renderDevice.viewportHeight * 3 / 4;
  WaterParams params;
  // The first quad reaches far behind the camera at y = -20, so projecting its corners alone would
  // not give its screen area, yet it must fill the whole target. The quad called behind has the
  // level asked for and drops out because it is not in view; the one called above is at level 40
  // and does not match 10 at all.
  const WaterQuad all{-1000, -1000, 1000, 1000, 10.0f, &params}, centred{-2.5f, 2, 2.5f, 15, 10.0f, &params},
      behind{-5, -40, 5, -30, 10.0f, &params}, above{-5, 5, 5, 10, 40.0f, &params};
  Array<const WaterQuad*> quads;
  quads.push(&all);
  WaterPixelRect r = WaterReflectionRect(quads, 10.0f, g_renderView, tw, th);
  EXPECT_EQ(r.x0, 0);
  EXPECT_EQ(r.y0, 0);
  EXPECT_EQ(r.x1, tw);
  EXPECT_EQ(r.y1, th);
  quads.clear();
  quads.push(&centred);
  r = WaterReflectionRect(quads, 10.0f, g_renderView, tw, th);
  EXPECT_GT(r.x0, 0);
  EXPECT_LT(r.x1, tw);
  // A rectangle symmetric about the middle has x0 + x1 equal to the width, such as 100 + 380 =
  // 480. The one pixel of slack allows for rounding to whole pixels.
  EXPECT_LE(std::abs(r.x0 + r.x1 - tw), 1);  // centred across
  EXPECT_GT(r.y0, 0);
  EXPECT_LT(r.y1, th);
  // Quads of other levels or out of view add nothing.
  r = WaterReflectionRect(quads, 10.002f, g_renderView, tw, th);
  // A difference of 0.002 is already another level, and the result for no matching quad is an
  // empty rectangle.
  EXPECT_EQ(r.width(), 0);
  quads.clear();
  quads.push(&behind);
  quads.push(&above);
  r = WaterReflectionRect(quads, 10.0f, g_renderView, tw, th);
  EXPECT_EQ(r.width(), 0);
  EXPECT_EQ(r.height(), 0);
}

// Marked objects are mirrored one by one at the level of the water each belongs to, instead of the
// scene once per level. That is why the quads at 10 and 12 still go into a single batch, "x2",
// after both objects.
TEST_F(WaterReflectionPass, MarkedObjectsMirroredAtTheirWater) {
  WaterParams params;
  params.reflect = true;
  const WaterQuad low{-9, 2, -4, 15, 10.0f, &params}, high{4, 2, 9, 15, 12.0f, &params};
  const struct {
    const char* name;
    float opacity;
    std::string events;
  } cases[] = {
      {"drawn objects give a reflection", 1.0f, "near; far; water 10.0000 x2 r1 s6"},
      {"objects that add no operation give none", 0.0f, "water 10.0000 x2 r0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    seen.clear();
    appliedSettings().renderFeatures = 0x30;
    MeshMaterial material;
    material.opacity = c.opacity;
    MeshInstanceState nearState, farState;
    // Ties the object to its water: the pass reaches this state through the node's argument and
    // mirrors at the level of the quad it names.
    nearState.waterArea = &low;
    farState.waterArea = &high;
    Recorder nearObject("near"), farObject("far");
    // The argument carries the address of the state as an integer, so the state has to outlive the
    // pass.
    nearObject.queueNode.argument = reinterpret_cast<uintptr_t>(&nearState);
    nearObject.queueNode.depth = 1;
    farObject.queueNode.argument = reinterpret_cast<uintptr_t>(&farState);
    farObject.queueNode.depth = 2;
    // Queued with the farther object first, while the events expect "near; far", so the pass must
    // order them by the depth in their nodes.
    NewReflObject() = ReflObject{&material, &farObject.queueNode};
    NewReflObject() = ReflObject{&material, &nearObject.queueNode};
    VisibleWaterListB().push(&low);
    VisibleWaterListB().push(&high);
    run();
    // The entries point to the material and recorders of this round, which are gone when the next
    // one starts.
    ReflectedObjects().clear();
    EXPECT_EQ(Joined(events), c.events);
    if (seen.empty()) continue;
    ASSERT_EQ(seen.size(), 2u);
    // Read after run() has checked that the frame's camera is back, so this is the unmirrored
    // matrix.
    const Mat4f& main = g_renderView.viewProjection;
    const float levels[2] = {10.0f, 12.0f};
    for (int i = 0; i < 2; ++i) {
      const Seen& s = seen[i];
      EXPECT_EQ(s.passFlags, kPassReflection);
      EXPECT_EQ(s.flags, 1u | kDrawnInReflection);
      EXPECT_FALSE(s.sorted);
      EXPECT_EQ(s.target, GetWaterReflection().target.surface);
      EXPECT_EQ(s.cull, gfx::val::CullCcw);
      // The viewport spans the full width of the target here, since the objects belong to
      // different waters and share one picture.
      EXPECT_EQ(s.viewport.width, std::uint32_t(g_renderDevice.viewportWidth * 3 / 4));
      // The current view-projection mirrors at the object's own water first.
      const Vect3f p(1, 5, 14);
      const Vec4f mirrored = Times(s.viewProjection, p);
      // Drawing p with the mirrored matrix must give the same as drawing its mirror image with the
      // main one: z = 14 becomes 6 at level 10 and 10 at level 12. If both objects used one level,
      // one of the two rounds would fail.
      const Vec4f expected = Times(main, Vect3f(p.x, p.y, 2 * levels[i] - p.z));
      EXPECT_NEAR(mirrored.x, expected.x, 1e-3f);
      EXPECT_NEAR(mirrored.y, expected.y, 1e-3f);
      // Together x, y and w fix the place on the screen, which is what has to agree.
      EXPECT_NEAR(mirrored.w, expected.w, 1e-3f);
    }
  }
}

}  // namespace
