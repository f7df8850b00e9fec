// One World frame on the reference device: the order of clears, immediate-mode passes,
// draw operations by class, the hooks and the depth-ordered list, read from the draw log
// and from what the fake objects and hooks note while they run.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/config/applied_settings.h"
#include "core/archive/loader.h"
#include "render/draw/post_effects.h"
#include "render/device/render_hooks.h"
#include "render/mesh/lighting.h"
#include "render/mesh/mesh_render.h"
#include "render/shaders/shader_table.h"
#include "render/tests/render_core_fixture.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"

namespace {

using namespace plat::gfx;
using render_test::RenderCoreTest;

// The hooks are plain functions and the fake objects know nothing of the fixture, so both reach
// the log and the device through these globals, which SetUp fills in.
std::vector<std::string>* g_log = nullptr;
const ReferenceDevice* g_ref = nullptr;
size_t g_drawsSeen = 0;
uint32_t g_clearsSeen = 0;

// Appends the device's clears and draws since the last note, then the name.
void Note(const std::string& name) {
  // Within one call the clears are written before the draws, whatever their order on the device; a
  // named note between them is what proves an order. An empty name just flushes, which the tests
  // do before a frame, to leave earlier work out, and after it, to catch the last draws.
  const FrameLog& f = g_ref->currentFrame();
  for (; g_clearsSeen < f.clears; ++g_clearsSeen) g_log->push_back("clear");
  for (; g_drawsSeen < f.draws.size(); ++g_drawsSeen) {
    const PrimitiveType t = f.draws[g_drawsSeen].type;
    g_log->push_back(t == prim::TriangleFan ? "fan" : t == prim::TriangleStrip ? "strip" : t == prim::TriangleList ? "list" : "draw");
  }
  if (!name.empty()) g_log->push_back(name);
}

// A render object that issues no device draw, so the draws in the log come from the passes
// themselves. The listed flag belongs to the queue and must be gone from the flags that reach
// render.
class Noted : public RenderObject {
 public:
  explicit Noted(std::string name) : name_(std::move(name)) {}
  void render(uintptr_t, uint32_t flags) override {
    Note(name_);
    EXPECT_EQ(flags & kRenderQueueListed, 0u) << name_;
  }

 private:
  std::string name_;
};

// A loose object queueing operations of chosen classes and keys, and depth-ordered entries.
class FakeObject : public WorldObject {
 public:
  struct Op {
    int32_t kind;
    float key;
  };
  // Names carry class and key, so {1, 5} logs as op1:5. Objects for the operations come first and
  // those for the depth entries after them, a split that submit relies on.
  FakeObject(std::vector<Op> ops, int depthEntries) : ops_(std::move(ops)) {
    for (const Op& op : ops_) objects_.emplace_back("op" + std::to_string(op.kind) + ":" + std::to_string(int(op.key)));
    for (int i = 0; i < depthEntries; ++i) objects_.emplace_back("depth" + std::to_string(i));
  }
  void submit() override {
    for (size_t i = 0; i < ops_.size(); ++i) {
      RenderOp& op = NewRenderOp(RenderOps());
      op = RenderOp{ops_[i].kind, 0, ops_[i].key, &objects_[i], 0};
    }
    for (size_t i = ops_.size(); i < objects_.size(); ++i) {
      RenderQueueNode& n = objects_[i].queueNode;
      // The index serves as depth: after one operation, two entries get 1 and 2.
      n.depth = static_cast<float>(i);
      n.screenRect = Rect16{0, 0, 10, 10};  // all overlap: list order stays
      SubmitRenderOp(n, 0);
    }
  }

 private:
  std::vector<Op> ops_;
  std::deque<Noted> objects_;
};

class PlaneTexture : public SharedTexture {
 public:
  PlaneTexture() {
    addRef();
    plat::gfx::Texture* t = nullptr;
    g_device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::Managed, &t);
    texture = t;
  }
};

class WorldFrame : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
    render_test::ShaderFile file;
    file.rows[34] = render_test::optionRecord({}, {}, {{12, 0}}, true);
    ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
    const float w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
    SetProjection(1.0f, w / h, 1.0f, 1000.0f);
    // At (0, 0, 10) looking along +y with z up.
    Mat4f view;
    // Row vectors with the translation in the last row: (0, 20, 10) becomes x = 0, y = 10 - 10 =
    // 0, z = -20, so a point straight ahead has negative z.
    view.setUniform(0);
    view.m[0][0] = 1;
    view.m[1][2] = -1;
    view.m[2][1] = 1;
    view.m[3][1] = -10;
    view.m[3][3] = 1;
    SetView(view);
    g_log = &log;
    g_ref = ref;
    g_drawsSeen = 0;
    g_clearsSeen = 0;
    // With this on, depth entries go to the sorted list; with it off they are drawn as operations,
    // as the portrait test shows.
    g_renderDevice.sortedSubmission = true;
    g_device->BeginScene();
  }
  // Misuses are read before the base class takes the device down. Hooks, requested surfaces, water
  // lists and lighting are global, so without the resets the next test would inherit them.
  void TearDown() override {
    g_device->EndScene();
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    g_worldRenderHooks = WorldRenderHooks{};
    g_requestedSurfaces = RequestedSurfaces{};
    VisibleWaterListA().clear();
    VisibleWaterListB().clear();
    sceneLighting() = SceneLighting{};
    g_log = nullptr;
    RenderCoreTest::TearDown();
  }
  std::vector<std::string> log;
};

struct FrameScene {
  const char* name;
  bool clear;
  int sky;  // 0 none, 1 a sky mesh
  float haze;
  bool water;
  bool planeLayer;
  std::vector<std::string> expected;
};

// Each scene queues the same operations out of order and expects them sorted by class and then by
// key. Classes 0, 1 and 3 come before the plane layer, 4 and 6 after it, then water, rivers,
// refraction and glow, and 7 and 9 with the depth entries last.
TEST_F(WorldFrame, DrawsThePassesInOrder) {
  // Static, because a lambda that captures would not convert to a plain function.
  static std::vector<std::string> waterSeen;
  static const WaterQuad* underwater = nullptr;
  g_worldRenderHooks.renderWater = [] {
    Note("water");
    // Objects drawn during the frame find the water over them in list A.
    const float box[4] = {0, 20, 1, 21};
    // The box lies inside the quad from (-50, 10) to (50, 100) of the water scene, so that quad
    // and not the default one has to be found.
    underwater = FindWaterAreaForBox(box);
    for (const WaterQuad* q : VisibleWaterListB()) waterSeen.push_back(q == &g_currentWorld->defaultWaterQuad ? "default" : "quad");
    VisibleWaterListB().clear();
  };
  g_worldRenderHooks.drawRivers = [] { Note("rivers"); };
  g_worldRenderHooks.drawSky = [](Mesh&, const Mat4f& world, const Array<MeshMaterial*>&) {
    // The sky is placed at the camera's height of 10, and fog starts at 100000 with no height fog,
    // so that neither tints the mesh.
    EXPECT_NEAR(world.m[3][2], 10, 1e-4);
    EXPECT_EQ(sceneLighting().fogStart, 100000);
    EXPECT_EQ(sceneLighting().fogEnd, 100001);
    EXPECT_EQ(sceneLighting().heightFogStrength, 0);
    Note("sky");
  };
  const std::vector<std::string> ops = {"op0:1", "op1:0", "op1:5", "op3:2"};
  const std::vector<std::string> later = {"op4:0", "op6:1"};
  const std::vector<std::string> last = {"op7:0", "op9:3", "depth0", "depth1"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The sky needs both a mesh and clearing: with a mesh but no clearing it is left out. With a sky
  // the clear comes after it, so that clear must leave the colour alone.
  const FrameScene scenes[] = {
      {"plain clear", true, 0, 0, false, false, join({{"clear"}, ops, later, {"water", "rivers", "refraction", "glow"}, last})},
      {"sky", true, 1, 0, false, false, join({{"sky", "clear"}, ops, later, {"water", "rivers", "refraction", "glow"}, last})},
      {"no clearing", false, 1, 0, false, false, join({ops, later, {"water", "rivers", "refraction", "glow"}, last})},
      {"haze", true, 0, 100, false, false, join({{"clear", "fan"}, ops, later, {"water", "rivers", "refraction", "glow"}, last})},
      {"water", true, 0, 0, true, false, join({{"clear", "list"}, ops, later, {"water", "rivers", "refraction", "glow"}, last})},
      {"plane layer", true, 0, 0, false, true,
       join({{"clear"}, ops, {"strip"}, later, {"water", "rivers", "refraction", "glow"}, last})},
  };
  for (const FrameScene& s : scenes) {
    log.clear();
    waterSeen.clear();
    Note("");
    g_drawsSeen = ref->currentFrame().draws.size();
    g_clearsSeen = ref->currentFrame().clears;
    World world;
    FakeObject object({{7, 0}, {1, 5}, {4, 0}, {0, 1}, {9, 3}, {1, 0}, {6, 1}, {3, 2}}, 2);
    object.linkLoose(world);
    Noted refracting("refraction");
    RefractionQueue().push(RenderOp{0, 0, 1, &refracting, 0x1009});
    Noted glowing("glow");
    // Set by hand to look like a listed node; Noted::render then checks that the flag is not
    // passed on.
    glowing.queueNode.flags = kRenderQueueListed;
    GetGlower().nodes.push(&glowing.queueNode);
    if (s.sky) world.skyMesh = reinterpret_cast<Mesh*>(&world);  // only handed to the hook
    world.horizonHazeHeight = s.haze;
    WaterParams params;
    if (s.water) {
      world.hasDefaultWater = true;
      world.waterQuads.push(WaterQuad{-50, 10, 50, 100, 0, &params});
      world.waterQuads.push(WaterQuad{5000, 5000, 5100, 5100, 0, &params});  // outside the view
    }
    PlaneTexture* texture = nullptr;
    if (s.planeLayer) {
      auto* layer = new PlaneLayer;
      texture = new PlaneTexture;
      layer->texture.texture = texture;
      world.planeLayers.push(layer);
      world.planeLayers.push(new PlaneLayer);  // no texture: skipped
    }
    sceneLighting().fogColour = Vect3f(1.0f, 0.5f, 0.25f);
    // A known colour to find again if the frame leaves the target's colour alone. The note and the
    // log.clear after it keep this clear out of the comparison.
    g_device->Clear(0, nullptr, clear::Target, 0xFF123456u, 1.0f, 0);
    Note("");
    log.clear();
    world.render(s.clear);
    Note("");
    // The colour is cleared to the fog colour only without a sky.
    const uint32_t corner = ref->pixel32(g_renderDevice.defaultRenderTarget, 0, 0);
    // The channels are cut, not rounded: 0.5 * 255 = 127.5 gives 7F and 0.25 * 255 = 63.75 gives
    // 3F.
    EXPECT_EQ(corner, s.clear && !s.sky ? 0xFFFF7F3Fu : 0xFF123456u) << s.name;
    EXPECT_EQ(log, s.expected) << s.name;
    EXPECT_EQ(g_currentWorld, nullptr);
    EXPECT_TRUE(GetGlower().nodes.empty());
    EXPECT_TRUE(RefractionQueue().empty());
    EXPECT_TRUE(VisibleWaterListA().empty());
    EXPECT_EQ(visibleWater().count, 0) << s.name;
    if (s.water) {
      EXPECT_EQ(underwater, &world.waterQuads[0]) << s.name;
      EXPECT_EQ(waterSeen, (std::vector<std::string>{"default", "quad"})) << s.name;
    }
    const FrameLog& f = ref->currentFrame();
    if (s.haze != 0) {
      const DrawRecord& fan = f.draws[f.draws.size() - 1];
      EXPECT_EQ(f.renderState(fan, rs::ZEnable), 0u);
      EXPECT_EQ(f.renderState(fan, rs::AlphaBlendEnable), 1u);
      EXPECT_EQ(f.stageState(fan, 0, tss::ColorOp), val::TopSelectArg2);
      EXPECT_EQ(f.stageState(fan, 0, tss::AlphaOp), val::TopSelectArg2);
      EXPECT_EQ(fan.pixelShader, nullptr);
      EXPECT_NE(fan.vertexShader, nullptr);
    }
    if (s.planeLayer) {
      const DrawRecord& strip = f.draws[f.draws.size() - 1];
      EXPECT_EQ(f.renderState(strip, rs::ZWriteEnable), 0u);
      EXPECT_EQ(f.renderState(strip, rs::AlphaBlendEnable), 1u);
      EXPECT_EQ(f.samplerState(strip, 0, samp::AddressU), val::AddressWrap);
      EXPECT_EQ(f.samplerState(strip, 0, samp::AddressV), val::AddressWrap);
      EXPECT_EQ(strip.vertexShader, nullptr);
      EXPECT_EQ(strip.textures[0], texture->texture);
      EXPECT_EQ(strip.primitiveCount, 2u);
    }
    while (g_renderListHead) g_renderListHead->object->removeFromRenderQueue();
    // The layer lets go of the texture first, so the world holds no pointer to it once the test's
    // reference is given back.
    if (texture) world.planeLayers[0]->texture.texture = nullptr;
    if (texture) texture->release();
    // The pointer is the world's own address and not a mesh, so it is taken away before the world
    // is destroyed.
    if (s.sky) world.skyMesh = nullptr;
    ++g_renderDevice.frameCounter;
  }
}

}  // namespace

namespace {

// Ending an environment should make a set call only for a surface that differs from the stored
// one. The first round stays on the stored target, the second draws into its own; the depth
// surface is the same in both.
TEST_F(WorldFrame, EndingAnEnvironmentRestoresOnlySurfacesThatDiffer) {
  plat::gfx::Surface* own = nullptr;
  ASSERT_EQ(g_device->CreateRenderTarget(8, 8, fmt::A8R8G8B8, MultisampleType{}, 0, false, &own), kOk);
  RenderEnvironment env;
  World::swapRenderEnvironment(env);
  env.storedTarget = g_renderDevice.boundRenderTargets[0];
  env.storedDepthStencil = g_renderDevice.boundDepthStencil;
  g_renderDevice.sortedSubmission = false;

  // Drawn into the stored target itself: nothing to restore.
  device->clearLog();
  World::endRenderEnvironment(env);
  EXPECT_EQ(device->calls.setRenderTarget, 0u);
  EXPECT_EQ(device->calls.setDepthStencil, 0u);
  EXPECT_TRUE(g_renderDevice.sortedSubmission);

  // Drawn into its own target: the stored one comes back, the depth surface stays.
  World::swapRenderEnvironment(env);
  g_requestedSurfaces.target = own;
  World world;
  world.render(false);
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], own);
  device->clearLog();
  World::endRenderEnvironment(env);
  EXPECT_EQ(device->calls.setRenderTarget, 1u);
  EXPECT_EQ(device->calls.setDepthStencil, 0u);
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], env.storedTarget);
  own->Release();
}

}  // namespace

namespace {

// The shadow pass through the hooks as the shell fills them (noted when it renders), on a
// shader table with the rows it binds, with a 64 x 64 map.
bool UseShadowPass() {
  // SetUp has loaded a table already, so the compiled shaders are released before this one
  // replaces it. The name is noted after the render, which makes "shadows" close the pass in the
  // log.
  render_test::ShaderFile file;
  file.rows[34] = render_test::optionRecord({}, {}, {{12, 0}}, true);
  file.rows[kShadowBlurRow] = render_test::optionRecord({5, 2, 3}, {}, {}, true);
  ReleaseCompiledShaders();
  if (!render_test::loadShaderBytes(file.bytes())) return false;
  g_worldRenderHooks.beginShadows = [] { GetShadows().begin(); };
  g_worldRenderHooks.renderShadows = [] {
    GetShadows().render();
    Note("shadows");
  };
  appliedSettings().shadowMapWidth = appliedSettings().shadowMapHeight = 64;
  return true;
}

// The pass adds its own clear, both operations and two strips before an unchanged main frame. With
// self-shadowing the class 7 operation is drawn before class 1, without it after. With
// self-shadowing on but no format, the pass is dropped and g_shadowMapReady turns false.
TEST_F(WorldFrame, ShadowPassComesFirstAndOnlyWithAMapFormat) {
  ASSERT_TRUE(UseShadowPass());
  const std::vector<std::string> frame = {"clear", "op1:5", "op7:0"};
  struct Case {
    const char* name;
    Format format;
    bool self;
    // The lowest bit switches shadows, so ~1u is everything but them.
    uint32_t features;
    std::vector<std::string> shadowPass;  // before the frame
  } cases[] = {
      {"self-shadowing", fmt::R32F, true, 0xFFFFFFFFu, {"clear", "op7:0", "op1:5", "strip", "strip", "shadows"}},
      // Static objects first, into depth only.
      {"without self-shadowing", fmt::R32F, false, 0xFFFFFFFFu, {"clear", "op1:5", "op7:0", "strip", "strip", "shadows"}},
      // The map needs no chosen format then.
      {"without self-shadowing or a format", 0, false, 0xFFFFFFFFu, {"clear", "op1:5", "op7:0", "strip", "strip", "shadows"}},
      // No map can be made: drawn as with shadows off.
      {"self-shadowing without a format", 0, true, 0xFFFFFFFFu, {}},
      {"shadows off", fmt::R32F, true, ~1u, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new shadow state; the previous one is destroyed with this local when
    // the iteration ends.
    Shadows fresh;
    GetShadows().swap(fresh);
    GetShadows().mapFormat = c.format;
    appliedSettings().selfShadowing = c.self;
    appliedSettings().renderFeatures = c.features;
    g_shadowMapReady = true;
    World world;
    FakeObject object({{7, 0}, {1, 5}}, 0);
    object.linkLoose(world);
    Note("");
    log.clear();
    world.render(true);
    Note("");
    std::vector<std::string> expected = c.shadowPass;
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(log, expected);
    EXPECT_EQ(g_shadowMapReady, c.format != 0 || !c.self);
    BaseTexture* bound = nullptr;
    g_device->GetTexture(kShadowSampler, &bound);
    EXPECT_EQ(bound, c.shadowPass.empty() ? nullptr : GetShadows().blurA.texture);
    if (bound) bound->Release();
    EXPECT_EQ(g_renderDevice.passFlags, 0u);
    EXPECT_EQ(g_renderDevice.frustum, &g_renderView.frustum);
    EXPECT_EQ(g_renderDevice.viewProjection, &g_renderView.viewProjection);
    // The main frame draws into the back buffer again.
    EXPECT_EQ(g_renderDevice.boundRenderTargets[0], g_renderDevice.defaultRenderTarget);
    // Left bound, the map would fail the check of a following case that expects no texture.
    g_device->SetTexture(kShadowSampler, nullptr);
  }
  g_shadowMapReady = true;
}

}  // namespace

namespace {

// The portrait's offscreen drawing: a private World with its own camera, shadow state and
// operation list, drawn into its own target with clearing and sorted mode off.
TEST_F(WorldFrame, PortraitDrawsAPrivateWorldAndLeavesTheFrameAsItWas) {
  // Runs one world inside another's frame: swap in a private environment, set its camera, render,
  // then end it, which swaps the main state back. The marks left in the main state, one operation
  // and an extent of 25, must come through unchanged.
  ASSERT_TRUE(UseShadowPass());
  plat::gfx::Surface* own = nullptr;
  ASSERT_EQ(g_device->CreateRenderTarget(8, 8, fmt::A8R8G8B8, MultisampleType{}, 0, false, &own), kOk);

  // The frame in progress: its camera, its operations and its shadow state.
  const RenderView mainView = g_renderView;
  Noted mainOp("main");
  RenderOps().push(RenderOp{1, 0, 0, &mainOp, 0});
  GetShadows().extent = 25;
  plat::gfx::Surface* mainTarget = g_renderDevice.boundRenderTargets[0];

  World portrait;
  FakeObject model({{1, 0}}, 2);
  model.linkLoose(portrait);
  RenderEnvironment env;
  // Done before the swap, because the swap makes this shadow state the current one.
  ShadowMapFormat::choose(env.shadows);
  World::swapRenderEnvironment(env);
  // Done after the swap, so the calls change the private camera and not that of the frame in
  // progress.
  SetProjection(0.5f, 1.0f, 0.5f, 50.0f);
  Mat4f view;
  view.lookAt(Vect3f(0, 1, 0), Vect3f(0, 0, 1), Vect3f(0, -5, 1));
  SetView(view);
  env.storedTarget = g_renderDevice.boundRenderTargets[0];
  env.storedDepthStencil = g_renderDevice.boundDepthStencil;
  g_renderDevice.sortedSubmission = false;
  g_requestedSurfaces.target = own;
  Note("");
  log.clear();
  portrait.render(false);
  Note("");
  World::endRenderEnvironment(env);
  g_requestedSurfaces = RequestedSurfaces{};

  // Its own shadow map, no clear of the target, and the depth-ordered objects drawn as
  // operations (sorted mode off) after the static object.
  const std::vector<std::string> expected = {"clear", "op1:0", "depth0", "depth1", "strip", "strip", "shadows",
                                             "op1:0", "depth1", "depth0"};
  // The depth entries carry 1 and 2. The shadow pass draws them in the order submitted, the main
  // part the greater depth first.
  EXPECT_EQ(log, expected);
  EXPECT_EQ(g_renderListHead, nullptr);
  // Once ended, env holds the private shadow state again, with the map its pass made; the main
  // state still has none.
  EXPECT_NE(env.shadows.map.texture, nullptr);
  EXPECT_EQ(env.shadows.extent, 30);
  // The frame in progress is back exactly.
  EXPECT_EQ(g_renderView.view, mainView.view);
  EXPECT_EQ(g_renderView.projection, mainView.projection);
  EXPECT_EQ(g_renderView.viewProjection, mainView.viewProjection);
  EXPECT_EQ(g_renderView.cameraToWorld, mainView.cameraToWorld);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_renderView.frustum.planes[i], mainView.frustum.planes[i]);
  ASSERT_EQ(RenderOps().count(), 1);
  EXPECT_EQ(RenderOps()[0].object, &mainOp);
  EXPECT_EQ(GetShadows().extent, 25);
  EXPECT_EQ(GetShadows().map.texture, nullptr);
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], mainTarget);
  EXPECT_TRUE(g_renderDevice.sortedSubmission);
  // mainOp is local to this test, so its operation must not stay in the global list.
  RenderOps().clear();
  own->Release();
}

}  // namespace
