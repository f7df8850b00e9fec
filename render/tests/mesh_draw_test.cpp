/*
 * Draws meshes straight through the sub-mesh render call and checks what reached a recording
 * device: shader variants, render states, constants, clip planes, buffers and draw counts. A
 * shader table built in SetUp stands behind all the tests; each test then places a mesh, adjusts
 * its material, instance state or the global pass flags, renders with a pass word, and reads the
 * frame's log back through small query helpers. The log runs on for the whole scene, from
 * BeginScene in SetUp to EndScene in TearDown, so draws are counted relative to those before.
 * Loops over a table of cases share one device, which is why they set the state they depend on
 * anew for each case.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "render/device/state_cache.h"
#include "render/geometry/helpers.h"
#include "render/shaders/shader_constants.h"
#include "render/tests/mesh_scene.h"
#include "render/tests/render_core_fixture.h"

namespace render_test {
namespace {

using Vec4 = std::array<float, 4>;

// Registers the test shaders give the mesh's named constants.
constexpr uint8_t kRegWVP = 0, kRegColumns = 4, kRegNormals = 7, kRegUV = 10, kRegFade = 11,
                  kRegWaterColour = 12, kRegBones = 20;
// Pixel and vertex constants are separate register files, so kRegPixelUV and kRegGlowColour may
// overlap the numbers of the bone palette that starts at vertex register 20. The named pixel
// registers stay above 0 to 5, which the tests read by number.
constexpr uint8_t kRegEmissive = 16, kRegSpecular = 17, kRegShadowAlpha = 18, kRegRefraction = 19,
                  kRegPixelUV = 21, kRegGlowColour = 22;

// Rows 5, 4, 26 and 28 with options whose digits are their values and every variant
// present without code, so the bound variants tell the option values the draw chose.
class MeshDraw : public RenderCoreTest {
 public:
  // The order matters: the device must exist before the shader table is loaded, and the table must
  // be loaded before a test draws. A failed ASSERT leaves SetUp early and googletest then skips
  // the test body.
  void SetUp() override {
    RenderCoreTest::SetUp();
    AdapterConfig config = AdapterConfig::typical();
    // Zero keeps the typical size. Any other value limits both sides of a texture, and with them
    // the render targets the device can make.
    if (largestTarget_) config.caps.maxTextureWidth = config.caps.maxTextureHeight = largestTarget_;
    ASSERT_TRUE(createDeviceWithHooks(config));
    ShaderFile file;
    // Each pair ties a named constant to the register the test shader reads it from; the matrices
    // take consecutive registers from there, such as 0 to 3 for the world-view-projection.
    const std::vector<std::pair<int32_t, uint8_t>> vertex = {
        {kConstMeshWorldViewProjection, kRegWVP}, {kConstMeshWorldColumns, kRegColumns},
        {kConstMeshNormalRows, kRegNormals},      {kConstMeshUV, kRegUV},
        {kConstMeshWaterFade, kRegFade},          {kConstMeshWaterColour, kRegWaterColour},
        {kConstMeshBones, kRegBones}};
    const std::vector<std::pair<int32_t, uint8_t>> pixel = {
        {kConstMeshEmissive, kRegEmissive},     {kConstMeshSpecular, kRegSpecular},
        {kConstMeshShadowAlpha, kRegShadowAlpha}, {kConstMeshRefraction, kRegRefraction},
        {kConstMeshUV, kRegPixelUV},            {kConstMeshGlowColour, kRegGlowColour}};
    // Each record has one entry per option, in the order GetShaderVariant takes its arguments
    // after the row number. Row 5 ends with the bone and light counts, row 4 with tint, water mode
    // and screen copy; row 26 has the alpha option alone.
    file.rows[5] = optionRecord({2, 2, 16, 17}, {0, 0, 0, 16}, vertex, false);
    file.rows[4] = optionRecord({2, 2, 4, 4, 2, 3, 3, 2}, {0, 0, 0, 0, 0, 0, 2, 0}, pixel, false);
    file.rows[26] = optionRecord({2}, {0}, pixel, false);
    file.rows[28] = optionRecord({2, 2, 1}, {0, 0, 0}, pixel, false);
    ASSERT_TRUE(loadShaderBytes(file.bytes()));
    appliedSettings().selfShadowing = false;
    setSceneView();
    world.install();
    g_device->BeginScene();
  }
  // Every test of this fixture also fails if the device recorded a wrong call. The check comes
  // after EndScene, so that call is covered too, and before the base class tears down.
  void TearDown() override {
    g_device->EndScene();
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    resetMeshFrame();
    RenderCoreTest::TearDown();
  }

  // The value a constant register held at a draw of this frame.
  Vec4 constantAt(size_t draw, ConstFile file, uint32_t reg) const {
    // Replays the constant writes of draws 0 to draw in order, so the last write wins, as
    // registers keep their value from draw to draw. A register that was not written reads as four
    // zeros; use written() to tell that from a real zero.
    const FrameLog& log = ref->currentFrame();
    Vec4 v{0, 0, 0, 0};
    for (size_t i = 0; i <= draw && i < log.draws.size(); ++i) {
      for (const ConstWrite& w : log.constWritesOf(log.draws[i])) {
        if (w.file != file || reg < w.start || reg >= w.start + w.count) continue;
        // One register is four floats, 16 bytes. For register 22 in a write starting at 20 the
        // copy begins 8 words into the data.
        std::memcpy(v.data(), log.wordsOf(w).data() + (reg - w.start) * 4, 16);
      }
    }
    return v;
  }
  Vec4 vs(size_t draw, uint32_t reg) const { return constantAt(draw, ConstFile::VertexF, reg); }
  Vec4 ps(size_t draw, uint32_t reg) const { return constantAt(draw, ConstFile::PixelF, reg); }
  // Whether any write of this frame up to the draw touched the register.
  bool written(size_t draw, ConstFile file, uint32_t reg) const {
    // Needed where the absence of an upload is the point: a zero from constantAt could be either a
    // written zero or no write.
    const FrameLog& log = ref->currentFrame();
    for (size_t i = 0; i <= draw && i < log.draws.size(); ++i) {
      for (const ConstWrite& w : log.constWritesOf(log.draws[i])) {
        if (w.file == file && reg >= w.start && reg < w.start + w.count) return true;
      }
    }
    return false;
  }
  size_t draws() const { return ref->currentFrame().draws.size(); }
  uint32_t stateAt(size_t draw, uint32_t state) const {
    const FrameLog& log = ref->currentFrame();
    return log.renderState(log.draws[draw], state);
  }
  // Asks the device for its present plane, not the log, so it must be called before another draw
  // sets that plane again.
  Vec4 clipPlane(uint32_t i) {
    Vec4 p{};
    ref->GetClipPlane(i, p.data());
    return p;
  }

  // Stands in for the world around the mesh: tests set the lights on offer and the water surface,
  // and read back the light uploads and selections the draw asked for.
  WorldSeamLog world;
  SeamFakes fakes;

 protected:
  uint32_t largestTarget_ = 0;  // the device's largest texture side; 0: the typical one
};

// A device whose largest target is narrower than the back buffer: the glow's target
// (the screen copy) cannot be made.
class MeshDrawWithoutGlowTarget : public MeshDraw {
 public:
  // Set in the constructor because googletest calls SetUp, which reads the value, only after the
  // fixture is constructed.
  MeshDrawWithoutGlowTarget() { largestTarget_ = 16; }
};

// A static mesh of one sub-mesh (one triangle over three vertices) at the origin.
MeshFixture oneTriangle(uint32_t subMeshFlags = 0) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 10};
  SubMeshFixture s = boxedSubMesh({-1, -1, -1, 1, 1, 1});
  // The pair is the material index, then the sub-mesh flags.
  s.header = {{0, subMeshFlags}};
  f.subMeshes = std::vector<SubMeshFixture>{s};
  return f;
}

// A skinned mesh of one sub-mesh on the bones names, on the skeleton "skel".
MeshFixture skinned(std::vector<BoneFixture> bones, uint32_t influences) {
  MeshFixture f;
  f.sphere = std::vector<float>{0, 0, 0, 10};
  SubMeshFixture s = skinnedSubMesh(std::move(bones), influences);
  s.box = std::vector<float>{-1, -1, -1, 1, 1, 1};
  f.subMeshes = std::vector<SubMeshFixture>{s};
  f.skeleton = "skel";
  return f;
}

// With the identity rotation the dual part is half the translation: a move by 2 along x gives dx =
// 1.
DualQuat translationQuat(float x, float y, float z) {
  return DualQuat{0, 0, 0, 1, x / 2, y / 2, z / 2, 0};
}

// Loads the skeleton with the bone names and gives the state's composer a pose of
// count bones, bone i moved by (i + 1, 0, 0).
FakeComposer& pose(SeamFakes& fakes, PlacedMesh& placed, std::vector<std::string> names,
                   size_t count) {
  // The name must match the skeleton name that skinned() gives its mesh. The block belongs to the
  // fakes and is shared, so a later call renames the bones for every mesh on it.
  FakeAnimBlock* block = fakes.block("skel");
  block->bones = std::move(names);
  block->markLoaded();
  auto& composer = static_cast<FakeComposer&>(*placed.state.composer);
  composer.setAnimBlock(block);
  composer.poseData.clear();
  // The bones move by different amounts, so a test can tell from the x translation which bone was
  // used: bone 0 moves by 1, bone 1 by 2.
  for (size_t i = 0; i < count; ++i) composer.poseData.push_back(translationQuat(float(i + 1), 0, 0));
  return composer;
}

// For each case the expected bones, lights, water mode and flag bits are packed into a variant,
// and the shaders bound after one draw must be those the table holds for it. A light count of -1
// stands for the unlit variant, which takes its pixel shader from row 26 in place of row 4.
TEST_F(MeshDraw, VariantWordFollowsThePassAndTheState) {
  struct Case {
    const char* what;
    uint32_t word;
    uint32_t passFlags = 0;
    int32_t lightsOffered = 0;
    bool water = false;
    float refraction = 0;
    bool skinnedMesh = false;
    bool wrap = false;
    bool uv = false;
    float tintDelta = 0;
    // Expected.
    int32_t bones = 0, lights = 0, waterMode = 0;
    // MaterialVariant flags expected besides the three numbers; a case that leaves them at 0 also
    // checks that no flag is set by mistake.
    uint32_t bits = 0;
  } cases[] = {
      {.what = "lit with three lights", .word = 1, .passFlags = 0, .lightsOffered = 3, .lights = 3},
      {.what = "thirteen lights give twelve", .word = 1, .passFlags = 0, .lightsOffered = 13, .lights = 12},
      {.what = "no-light pass", .word = 1, .passFlags = kPassUnlit, .lightsOffered = 3, .lights = -1},
      {.what = "depth byte", .word = 0x08, .passFlags = 0, .lightsOffered = 3, .lights = -1},
      {.what = "depth byte with alpha test", .word = 0x0C, .passFlags = 0, .lightsOffered = 3, .lights = -1, .bits = MaterialVariant::kAlphaDiffuseInUnlit},
      {.what = "water, plain", .word = 1, .water = true, .waterMode = 1},
      {.what = "water, alpha tested", .word = 2, .water = true, .waterMode = 2, .bits = MaterialVariant::kAlphaDiffuseInUnlit},
      {.what = "water, blended", .word = 0x10, .water = true, .waterMode = 0},
      {.what = "water, coverage", .word = 0x80, .water = true, .waterMode = -1},
      {.what = "water in the reflection pass", .word = 1, .passFlags = kPassReflection, .lightsOffered = 0, .water = true, .waterMode = 0},
      {.what = "refraction", .word = 1, .passFlags = 0, .lightsOffered = 0, .water = false, .refraction = 0.5f, .bits = MaterialVariant::kScreenCopy},
      {.what = "skinned", .word = 1, .passFlags = 0, .lightsOffered = 0, .water = false, .refraction = 0, .skinnedMesh = true, .bones = 2},
      {.what = "wrapping sub-mesh", .word = 1, .passFlags = 0, .lightsOffered = 0, .water = false, .refraction = 0, .skinnedMesh = false, .wrap = true, .bits = MaterialVariant::kWrap},
      {.what = "uv parameters", .word = 1, .passFlags = 0, .lightsOffered = 0, .water = false, .refraction = 0, .skinnedMesh = false, .wrap = false, .uv = true, .bits = MaterialVariant::kWrap},
      {.what = "tint off the identity", .word = 1, .passFlags = 0, .lightsOffered = 0, .water = false, .refraction = 0, .skinnedMesh = false, .wrap = false, .uv = false, .tintDelta = 0.002f, .bits = MaterialVariant::kTint},
      {.what = "tint within 0.001", .word = 1, .passFlags = 0, .lightsOffered = 0, .water = false, .refraction = 0, .skinnedMesh = false, .wrap = false, .uv = false, .tintDelta = 0.0005f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacedMesh placed(c.skinnedMesh ? skinned({{"a"}, {"b"}}, 2) : oneTriangle(c.wrap ? SubMesh::kWrap : 0));
    if (c.skinnedMesh) pose(fakes, placed, {"a", "b"}, 2);
    placed.material().name = u"_tinted";
    // Moves one element off the identity: 0.002 must switch the tint option on, 0.0005 must not.
    // The material name is the same in all cases, so the matrix alone decides.
    placed.state.tintMatrix[1][2] += c.tintDelta;
    placed.state.refractionStrength = c.refraction;
    if (c.uv) placed.state.uvParams.resize(1);
    // A non-null address with no object behind it marks the instance as lying in water. It must
    // not be dereferenced; the surface itself comes from the world member.
    if (c.water) placed.state.waterArea = reinterpret_cast<const WaterQuad*>(0x1000);
    world.lightsOffered = c.lightsOffered;
    // The log is shared by the cases and compared as a whole below, so uploads of the case before
    // must go.
    world.uploads.clear();
    g_renderDevice.passFlags = c.passFlags;
    const size_t before = draws();
    placed.mesh->subMeshes[0]->render(placed.state, c.word);
    ASSERT_EQ(draws(), before + 1);
    const MaterialVariant v = MaterialVariant::make(c.bones, c.lights, c.waterMode, c.bits);
    EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 0, v.bones(), v.lights()));
    if (v.lights() != -1) {
      EXPECT_EQ(BoundPixelShader(), GetShaderVariant(4, 0, 0, 0, 0, 0, v.has(MaterialVariant::kTint),
                                                     v.waterMode(), v.has(MaterialVariant::kScreenCopy)));
      // One upload is expected even with no lights: the list then holds a single 0 and is not
      // empty. With 13 lights offered it holds 12.
      EXPECT_EQ(world.uploads, std::vector<int32_t>{c.lights});
    } else {
      EXPECT_EQ(BoundPixelShader(), GetShaderVariant(26, v.has(MaterialVariant::kAlphaDiffuseInUnlit)));
      EXPECT_TRUE(world.uploads.empty());
    }
    const FrameLog& log = ref->currentFrame();
    // Compares two truth values, so a wrapping sampler without the flag fails just as the flag
    // without a wrapping sampler does.
    EXPECT_EQ(log.samplerState(log.draws.back(), 0, samp::AddressU) == val::AddressWrap,
              v.has(MaterialVariant::kWrap));
  }
}

// The low byte of the pass word picks the states. Each case lists only what differs from a plain
// opaque draw, and all states are compared each time, so a state left over from the case before is
// caught.
TEST_F(MeshDraw, PassBytesSetTheirRenderStates) {
  constexpr uint32_t kAtoc = kFourCCAtoc;
  struct Case {
    const char* what;
    uint32_t word;
    bool water = false;
    // Expected at the one draw (or none).
    bool drawn = true;
    // The reference is compared only where the alpha test is on, so the default of 200 counts for
    // the alpha-to-coverage case, which names no reference of its own.
    uint32_t alphaTest = 0, alphaRef = 200, colourWrite = 0xF, zWrite = 1, blend = 0,
             srcBlend = val::BlendSrcAlpha, zFunc = val::CmpLessEqual, tessY = 0;
    float pixel1 = 0;  // register 1 when not 0
  } cases[] = {
      {.what = "plain", .word = 1},
      {.what = "material alpha test", .word = 2, .alphaTest = 1, .alphaRef = 127},
      {.what = "alpha test 230 in a lit pass", .word = 4, .alphaTest = 1, .alphaRef = 230},
      {.what = "depth only, the reference in register 1", .word = 0x0A, .colourWrite = 0, .pixel1 = 0.5f},
      {.what = "depth only at 0.9", .word = 0x0C, .colourWrite = 0, .pixel1 = 0.9f},
      {.what = "blended", .word = 0x10, .zWrite = 0, .blend = 1, .srcBlend = val::BlendOne},
      {.what = "no draw", .word = 0x20, .drawn = false},
      {.what = "depth equal", .word = 0x40, .zFunc = 3},
      {.what = "alpha to coverage", .word = 0x80, .alphaTest = 1, .tessY = kAtoc},
      {.what = "water mode 2 tests in the shader", .word = 2, .water = true, .pixel1 = 0.5f},
  };
  // Selects the way of switching coverage on that the last but one case looks for: a FOURCC code
  // written to the AdaptiveTessY state.
  alphaToCoverageMode = kAlphaToCoverageCachedState;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacedMesh placed(oneTriangle());
    // Seen in two forms below: as the fixed-function reference 127, since 0.5 * 255 = 127.5 is cut
    // to a whole number, and as 0.5 in pixel register 1 where the shader does the test.
    placed.material().alphaReference = 0.5f;
    if (c.water) placed.state.waterArea = reinterpret_cast<const WaterQuad*>(0x1000);
    const size_t before = draws();
    placed.mesh->subMeshes[0]->render(placed.state, c.word);
    ASSERT_EQ(draws(), before + (c.drawn ? 1 : 0));
    // Without a draw the last log entry would belong to an earlier case.
    if (!c.drawn) continue;
    const size_t d = draws() - 1;
    EXPECT_EQ(stateAt(d, rs::AlphaTestEnable), c.alphaTest);
    if (c.alphaTest) {
      EXPECT_EQ(stateAt(d, rs::AlphaRef), c.alphaRef);
    }
    EXPECT_EQ(stateAt(d, rs::ColorWriteEnable), c.colourWrite);
    EXPECT_EQ(stateAt(d, rs::ZWriteEnable), c.zWrite);
    EXPECT_EQ(stateAt(d, rs::AlphaBlendEnable), c.blend);
    EXPECT_EQ(stateAt(d, rs::SrcBlend), c.srcBlend);
    EXPECT_EQ(stateAt(d, rs::ZFunc), c.zFunc);
    EXPECT_EQ(stateAt(d, rs::AdaptiveTessY), c.tessY);
    if (c.pixel1 != 0) {
      EXPECT_EQ(ps(d, 1), (Vec4{c.pixel1, c.pixel1, c.pixel1, c.pixel1}));
    }
  }
}

// Byte 0 of 0x5008 is 0x08, the depth-only pass. Byte 1 is 0x50, that is 0x10 for blending with
// 0x40 for depth equal, so the second draw shades only the surface the first one laid down.
TEST_F(MeshDraw, TwoPassWordsDrawTwice) {
  PlacedMesh placed(oneTriangle());
  placed.mesh->subMeshes[0]->render(placed.state, 0x5008);
  ASSERT_EQ(draws(), 2u);
  EXPECT_EQ(stateAt(0, rs::ColorWriteEnable), 0u);  // depth first
  // The bound shader is read after both draws and so belongs to the second, lit one.
  EXPECT_EQ(BoundPixelShader(), GetShaderVariant(4));
  EXPECT_EQ(stateAt(1, rs::ColorWriteEnable), 0xFu);
  EXPECT_EQ(stateAt(1, rs::ZFunc), 3u);
  EXPECT_EQ(stateAt(1, rs::AlphaBlendEnable), 1u);
  EXPECT_EQ(stateAt(1, rs::ZWriteEnable), 0u);
  const FrameLog& log = ref->currentFrame();
  EXPECT_EQ(log.draws[1].primitiveCount, 1u);
  EXPECT_EQ(log.draws[1].numVertices, 3u);
}

TEST_F(MeshDraw, TransformAndMaterialConstants) {
  Mat4f world = translation4(1, 2, 3);
  world.m[0][0] = 2;  // a scaled first axis: the normal rows are normalised
  PlacedMesh placed(oneTriangle(), world);
  MeshMaterial& m = placed.material();
  m.name = u"_tinted";
  m.emissive[0] = 0.25f;
  m.specular[0] = m.specular[1] = m.specular[2] = 0.5f;
  m.specularPower = 7;
  MeshInstanceState& s = placed.state;
  s.emissiveOffset[0] = 0.5f;
  s.tintColours[1][1] = 0.5f;
  s.tintMatrix[0][1] = 0.25f;
  s.uvParams.resize(1);
  // The first two numbers are sent divided by 16383, here as 1 and 2; the last two go through
  // unchanged.
  s.uvParams[0] = {16383, 32766, 0.25f, 0.5f};
  placed.mesh->subMeshes[0]->render(s, 1);
  ASSERT_EQ(draws(), 1u);

  Mat4f wvp;
  Mat4f::multiply(wvp, g_renderView.viewProjection, world);
  for (uint32_t r = 0; r < 4; ++r) {
    EXPECT_EQ(vs(0, kRegWVP + r), (Vec4{wvp.m[r][0], wvp.m[r][1], wvp.m[r][2], wvp.m[r][3]}));
  }
  // Each of the three registers holds a row of the world matrix with its translation in w: scale 2
  // and x = 1 here.
  EXPECT_EQ(vs(0, kRegColumns), (Vec4{2, 0, 0, 1}));
  EXPECT_EQ(vs(0, kRegColumns + 2), (Vec4{0, 0, 1, 3}));
  // The row (2, 0, 0) has become (1, 0, 0), so the scale does not lengthen the normals.
  EXPECT_EQ(vs(0, kRegNormals), (Vec4{1, 0, 0, 0}));
  EXPECT_EQ(vs(0, kRegNormals + 1), (Vec4{0, 1, 0, 0}));
  const float k = 1.0f / 16383.0f;
  EXPECT_EQ(vs(0, kRegUV), (Vec4{16383 * k, 32766 * k, 0.25f, 0.5f}));
  // Material and instance add up: 0.25 + 0.5 = 0.75.
  EXPECT_EQ(ps(0, kRegEmissive), (Vec4{0.75f, 0, 0, 1}));
  // The specular colour is multiplied by the second tint colour, 0.5 * 0.5 = 0.25 in green, and
  // the power travels in w.
  EXPECT_EQ(ps(0, kRegSpecular), (Vec4{0.5f, 0.25f, 0.5f, 7}));
  // The tint matrix transposed into registers 2 to 5.
  EXPECT_EQ(ps(0, 2), (Vec4{1, 0, 0, 0}));
  // The 0.25 set at row 0, column 1 arrives as the first component of the second register, which a
  // copy without transposing would not give.
  EXPECT_EQ(ps(0, 3), (Vec4{0.25f, 1, 0, 0}));
  EXPECT_EQ(ps(0, 5), (Vec4{0, 0, 0, 1}));
  EXPECT_FALSE(written(0, ConstFile::VertexF, kRegBones));
  EXPECT_EQ(vs(0, kRegFade), (Vec4{0, 0, 0, 0}));

  // Without UV parameters, and the mask-mode form that moves them to the pixel shader.
  s.uvParams.clear();
  placed.mesh->subMeshes[0]->render(s, 1);
  // With no parameters the scale is 1 on both axes, still divided by 16383.
  EXPECT_EQ(vs(1, kRegUV), (Vec4{k, k, 0, 0}));
  s.uvParams.resize(1);
  s.uvParams[0] = {2, 3, 0.25f, 0.5f};
  m.flags = MeshMaterial::kMaskMode3;
  placed.mesh->subMeshes[0]->render(s, 1);
  EXPECT_EQ(vs(2, kRegUV), (Vec4{k, k, 0, 0}));
  // In this mode the vertex register goes back to the default, while the pixel register gets the
  // scale undivided and the last two numbers swapped.
  EXPECT_EQ(ps(2, kRegPixelUV), (Vec4{2, 3, 0.5f, 0.25f}));
}

// A mesh drawn at once, as the sky is: every sub-mesh with the world matrix and the
// material of its index among the lent ones (a sub-mesh whose index has none is not
// drawn), which stay the caller's.
TEST_F(MeshDraw, AMeshDrawnAtOnceLendsItsMaterials) {
  MeshFixture f = oneTriangle();
  // The second argument is the material index. Only materials 0 and 1 are lent, so the third
  // sub-mesh, with index 2, must be skipped.
  f.subMeshes = std::vector<SubMeshFixture>{boxedSubMesh({-1, -1, -1, 1, 1, 1}, 1),
                                            boxedSubMesh({-1, -1, -1, 1, 1, 1}, 0),
                                            boxedSubMesh({-1, -1, -1, 1, 1, 1}, 2)};
  PlacedMesh placed(f);
  std::unique_ptr<MeshMaterial> first = meshMaterial(), second = meshMaterial();
  first->emissive[0] = 0.25f;
  second->emissive[0] = 0.5f;
  // The array holds plain pointers while the unique_ptrs above keep ownership. If the draw freed
  // or kept them, the materials would be deleted twice.
  Array<MeshMaterial*> lent;
  lent.push(first.get());
  lent.push(second.get());
  DrawMeshNow(*placed.mesh, translation4(1, 2, 3), lent);
  ASSERT_EQ(draws(), 2u);
  EXPECT_EQ(ps(0, kRegEmissive), (Vec4{0.5f, 0, 0, 1}));   // sub-mesh 0: material 1
  EXPECT_EQ(ps(1, kRegEmissive), (Vec4{0.25f, 0, 0, 1}));  // sub-mesh 1: material 0
  EXPECT_EQ(vs(0, kRegColumns + 2), (Vec4{0, 0, 1, 3}));
  EXPECT_EQ(vs(1, kRegColumns + 2), (Vec4{0, 0, 1, 3}));
  ASSERT_EQ(lent.count(), 2);
  EXPECT_EQ(lent[0], first.get());
  EXPECT_EQ(first->emissive[0], 0.25f);  // still alive and the caller's
}

TEST_F(MeshDraw, UnlitShadowRefractionAndWaterConstants) {
  PlacedMesh placed(oneTriangle());
  MeshInstanceState& s = placed.state;
  MeshMaterial& m = placed.material();
  m.opacity = 0.5f;
  s.unlitColour = 0x80FF3300u;
  placed.mesh->subMeshes[0]->render(s, 0x08);
  // The colour is read as ARGB bytes: FF gives 1, 33 is 51 / 255 = 0.2, 00 gives 0, and 80 is 128
  // / 255 in alpha. The material's opacity of 0.5 plays no part.
  EXPECT_EQ(ps(0, 0), (Vec4{1, 0.2f, 0, 128 / 255.0f}));
  EXPECT_EQ(ps(0, 1), (Vec4{0.9f, 0.9f, 0.9f, 0.9f}));

  g_renderDevice.passFlags = kPassShadowMap | kPassUnlit;
  s.alpha = 0.25f;
  s.shadowAlpha = 0.75f;
  placed.mesh->subMeshes[0]->render(s, 1);
  // Opacity times shadow alpha, 0.5 * 0.75 = 0.375. The instance's alpha of 0.25 is set to show
  // that it does not enter.
  EXPECT_EQ(ps(1, kRegShadowAlpha), (Vec4{0.375f, 0.375f, 0.375f, 0.375f}));
  EXPECT_EQ(BoundPixelShader(), GetShaderVariant(28, 0, 0, 0));

  g_renderDevice.passFlags = 0;
  s.alpha = 1;
  s.refractionStrength = 0.25f;
  s.refractionScale = 2;
  g_renderView.view.m[1][0] = 3;  // the first column of the view: (1, 3, 0, 0)
  s.waterArea = reinterpret_cast<const WaterQuad*>(0x1000);
  world.water = WaterSurface{4, false, {0.1f, 0.2f, 0.3f}, 8};
  placed.mesh->subMeshes[0]->render(s, 1);
  // The first two columns of the view matrix times the refraction scale: (1, 3, 0, 0) * 2 here,
  // (0, 1, 0, 0) * 2 in the next register.
  EXPECT_EQ(ps(2, kRegRefraction), (Vec4{2, 6, 0, 0}));
  EXPECT_EQ(ps(2, kRegRefraction + 1), (Vec4{0, 2, 0, 0}));
  EXPECT_EQ(ps(2, 0), (Vec4{0.75f, 0.75f, 0.75f, 0.75f}));
  EXPECT_EQ(vs(2, kRegWaterColour), (Vec4{0.1f, 0.2f, 0.3f, 0}));
  // From the surface's 4 and 8 come -1 / 8 and 4 / 8. For a height z the sum y + x * z is then 0
  // at z = 4 and reaches 1 at z = -4, eight lower.
  EXPECT_EQ(vs(2, kRegFade), (Vec4{-0.125f, 0.5f, 0, 0}));

  // The reflection pass clears the fade and leaves the colour.
  g_renderDevice.passFlags = kPassReflection;
  // A new colour makes an upload visible: the register must still hold the old one after the
  // reflection pass.
  world.water.colour = {0.9f, 0.9f, 0.9f};
  placed.mesh->subMeshes[0]->render(s, 1);
  EXPECT_EQ(vs(3, kRegFade), (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(vs(3, kRegWaterColour), (Vec4{0.1f, 0.2f, 0.3f, 0}));
}

TEST_F(MeshDraw, ClipPlanesAndTheWaterPlane) {
  PlacedMesh placed(oneTriangle());
  MeshInstanceState& s = placed.state;
  const float p0[4] = {1, 0, 0, -5}, p1[4] = {0, 1, 0, 2}, p1b[4] = {0, 1, 0, 3};
  s.setClipPlane(7, p0);
  s.setClipPlane(8, p1);
  s.setClipPlane(8, p1b);  // the same key replaces
  EXPECT_EQ(s.clipPlaneCount, 2);
  placed.mesh->subMeshes[0]->render(s, 1);
  EXPECT_EQ(stateAt(0, rs::ClipPlaneEnable), 0x3u);
  // In clip space: component j = row j of the inverse view-projection . plane.
  const Mat4f& inv = g_renderView.inverseViewProjection;
  // The planes are set in world space, but Direct3D 9 reads user clip planes in clip space when a
  // vertex shader is bound. The results are compared exactly, so the terms are summed in a fixed
  // order.
  auto clip = [&](const float* p) {
    Vec4 out;
    for (int j = 0; j < 4; ++j) out[j] = inv.m[j][0] * p[0] + inv.m[j][1] * p[1] + inv.m[j][2] * p[2] + inv.m[j][3] * p[3];
    return out;
  };
  EXPECT_EQ(clipPlane(0), clip(p0));
  EXPECT_EQ(clipPlane(1), clip(p1b));

  g_renderDevice.passFlags = kPassReflection;
  placed.mesh->subMeshes[0]->render(s, 1);
  // Bits 0 and 1 are the instance's own planes and 0x20 is plane 5, kept for the water so that the
  // two kinds never share a slot.
  EXPECT_EQ(stateAt(1, rs::ClipPlaneEnable), 0x23u);

  g_renderDevice.passFlags = 0;
  s.waterArea = reinterpret_cast<const WaterQuad*>(0x1000);
  world.water.level = 2;
  // Splits a blended mesh at the water level, 2. The plane (0, 0, 1, -2) keeps z >= 2 for this
  // half, and its negation keeps z <= 2 for the under-water half drawn next.
  placed.mesh->subMeshes[0]->render(s, 0x10 | mesh_pass::kAboveWaterHalf);
  EXPECT_EQ(stateAt(2, rs::ClipPlaneEnable), 0x23u);
  const float above[4] = {0, 0, 1, -2}, below[4] = {0, 0, -1, 2};
  EXPECT_EQ(clipPlane(5), clip(above));
  placed.mesh->subMeshes[0]->render(s, 0x10 | mesh_pass::kUnderWaterHalf);
  EXPECT_EQ(clipPlane(5), clip(below));

  // Four planes at most; a fifth key is ignored.
  const float p[4] = {0, 0, 1, 0};
  // Keys 7 and 8 hold two slots already, so 20 and 21 fill the last two and 22 finds no room.
  for (uint32_t key = 20; key < 23; ++key) s.setClipPlane(key, p);
  EXPECT_EQ(s.clipPlaneCount, 4);
  EXPECT_EQ(s.clipPlanes[3].key, 21u);
}

TEST_F(MeshDraw, BonesFoldOrGoThroughThePalette) {
  // One bone: folded into the world matrix, no palette.
  PlacedMesh one(skinned({{"a"}}, 1), translation4(0, 0, 5));
  pose(fakes, one, {"x", "a"}, 2);  // bone "a" is skeleton bone 1, moved by (2, 0, 0)
  one.mesh->subMeshes[0]->render(one.state, 1);
  ASSERT_EQ(draws(), 1u);
  // The bone's move by (2, 0, 0) and the instance's by (0, 0, 5) combined.
  Mat4f folded = translation4(2, 0, 5), wvp;
  Mat4f::multiply(wvp, g_renderView.viewProjection, folded);
  EXPECT_EQ(vs(0, kRegWVP + 3), (Vec4{wvp.m[3][0], wvp.m[3][1], wvp.m[3][2], wvp.m[3][3]}));
  EXPECT_EQ(vs(0, kRegColumns), (Vec4{1, 0, 0, 2}));
  EXPECT_FALSE(written(0, ConstFile::VertexF, kRegBones));
  EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 0, 1, 0));

  // Two bones: two registers each, in bone-map order ("a" is skeleton bone 1).
  PlacedMesh two(skinned({{"a"}, {"x"}}, 2));
  // The block was loaded by the pose() call above, so only the composer has to be attached here.
  two.state.composer->setAnimBlock(fakes.block("skel"));
  static_cast<FakeComposer&>(*two.state.composer).poseData = {translationQuat(1, 0, 0), translationQuat(2, 0, 0)};
  two.mesh->subMeshes[0]->render(two.state, 1);
  ASSERT_EQ(draws(), 2u);
  // The map follows the order of the sub-mesh's bones, not the skeleton's: "a" comes first but
  // takes pose entry 1, and "x" takes entry 0.
  const DualQuat a = translationQuat(2, 0, 0), x = translationQuat(1, 0, 0);
  EXPECT_EQ(vs(1, kRegBones), (Vec4{a.rx, a.ry, a.rz, a.rw}));
  EXPECT_EQ(vs(1, kRegBones + 1), (Vec4{a.dx, a.dy, a.dz, a.dw}));
  EXPECT_EQ(vs(1, kRegBones + 3), (Vec4{x.dx, x.dy, x.dz, x.dw}));
  EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 0, 2, 0));
}

TEST_F(MeshDraw, MoreBonesThanThePaletteStayInsideIt) {
  std::vector<BoneFixture> bones;
  std::vector<std::string> names;
  // 130 bones at two registers each would run from 20 to 279, past the 256 float registers of a
  // Direct3D 9 vertex shader. The pose is as long as the bone list, so only the palette's size can
  // be the limit.
  for (int i = 0; i < 130; ++i) {
    bones.push_back({"b" + std::to_string(i)});
    names.push_back("b" + std::to_string(i));
  }
  PlacedMesh placed(skinned(bones, 2));
  pose(fakes, placed, names, 130);
  placed.mesh->subMeshes[0]->render(placed.state, 1);
  ASSERT_EQ(draws(), 1u);
  // 100 bones from register 20: 200 registers up to 219; nothing past them.
  EXPECT_EQ(vs(0, kRegBones + 199)[0], translationQuat(100, 0, 0).dx);
  EXPECT_FALSE(written(0, ConstFile::VertexF, kRegBones + 200));
}

TEST_F(MeshDraw, BoneMapsThatDoNotFitThePoseDrawRigidly) {
  // An external composer of another skeleton with fewer bones than the map names.
  PlacedMesh placed(skinned({{"a"}, {"b"}, {"c"}}, 2));
  pose(fakes, placed, {"a", "b", "c"}, 3);
  FakeComposer other;
  other.setAnimBlock(new FakeAnimBlock());  // the composer's reference keeps it
  other.poseData = {translationQuat(1, 0, 0), translationQuat(2, 0, 0)};
  // Takes the place of the state's own composer, whose pose of three bones would fit. The map
  // names bone 2, but this pose ends at bone 1.
  placed.state.externalComposer = &other;
  placed.mesh->subMeshes[0]->render(placed.state, 1);
  ASSERT_EQ(draws(), 1u);
  EXPECT_FALSE(written(0, ConstFile::VertexF, kRegBones));
  EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 0, 0, 0));
  // The local composer was declared after the placed mesh and is destroyed before it, so the
  // pointer must not outlive this test's use of it.
  placed.state.externalComposer = nullptr;

  // A skinned sub-mesh in a mesh without a skeleton name never gets a map.
  MeshFixture f = skinned({{"a"}, {"b"}}, 2);
  f.skeleton.reset();
  PlacedMesh unmapped(f);
  unmapped.state.composer->setAnimBlock(fakes.block("skel"));
  static_cast<FakeComposer&>(*unmapped.state.composer).poseData = {translationQuat(1, 0, 0)};
  unmapped.mesh->subMeshes[0]->render(unmapped.state, 1);
  ASSERT_EQ(draws(), 2u);
  EXPECT_FALSE(written(1, ConstFile::VertexF, kRegBones));
  EXPECT_EQ(BoundVertexShader(), GetShaderVariant(5, 0, 0, 0, 0));
}

// The glow is a further draw after the sub-mesh's own. Byte 0x21 carries 0x20, which suppresses
// the normal draw, so a count of 1 there is the glow alone; with 0x10 the blended draw comes first
// and the count is 2. The other cases take away one condition each.
TEST_F(MeshDraw, GlowStepOnlyUnderItsSixConditions) {
  struct Case {
    const char* what;
    uint32_t word;
    uint32_t passFlags = 0;
    float glow = 1;
    bool sorted = true;
    bool enabled = true;
    size_t draws = 1;  // of the sub-mesh, the glow's included
    bool glows = false;
  } cases[] = {
      {.what = "glow-only byte", .word = 0x21, .draws = 1, .glows = true},
      {.what = "blended byte", .word = 0x10, .draws = 2, .glows = true},
      {.what = "opaque byte", .word = 0x01},
      {.what = "unlit", .word = 0x21, .passFlags = kPassUnlit, .draws = 0},
      {.what = "no glow", .word = 0x21, .glow = 0, .draws = 0},
      {.what = "unsorted", .word = 0x21, .sorted = false, .draws = 0},
      {.what = "under-water half", .word = 0x10021, .draws = 0},
      {.what = "glower off", .word = 0x21, .enabled = false, .draws = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacedMesh placed(oneTriangle());
    placed.material().glowIntensity = c.glow;
    GetGlower().intensity = 4;
    GetGlower().enabled = c.enabled;
    // Starts as true so that the change to false, made when an object is added, shows whether the
    // glow step ran.
    GetGlower().composed = true;
    g_renderDevice.passFlags = c.passFlags;
    g_renderDevice.sortedSubmission = c.sorted;
    const size_t before = draws();
    placed.mesh->subMeshes[0]->render(placed.state, c.word);
    ASSERT_EQ(draws() - before, c.draws);
    EXPECT_EQ(!GetGlower().composed, c.glows);  // addObject starts the frame's collection
    if (c.glows) {
      const size_t d = draws() - 1;
      EXPECT_EQ(stateAt(d, rs::SrcBlend), 14u);
      // The blend factor is the material's glow over the glower's intensity, 1 / 4 = 0.25, and
      // source blend 14 is the Direct3D 9 mode that uses this factor.
      EXPECT_EQ(stateAt(d, rs::BlendFactor), packColorRGB(Vect3f{0.25f, 0.25f, 0.25f}));
      EXPECT_EQ(ps(d, kRegGlowColour), (Vec4{0, 0, 0, 0}));
    }
  }
}

TEST_F(MeshDraw, BuffersAreMadeOnTheFirstDrawAndAfterAReset) {
  PlacedMesh placed(oneTriangle());
  SubMesh& s = *placed.mesh->subMeshes[0];
  EXPECT_EQ(s.vertexBuffer.buffer, nullptr);
  // Only the next creation fails. The sub-mesh must not remember the failure, as the second render
  // has to succeed.
  device->failCreations = 1;  // the vertex buffer cannot be made: nothing is drawn
  s.render(placed.state, 1);
  EXPECT_EQ(draws(), 0u);
  EXPECT_EQ(s.vertexBuffer.buffer, nullptr);
  s.render(placed.state, 1);  // tried again
  ASSERT_EQ(draws(), 1u);
  ASSERT_NE(s.vertexBuffer.buffer, nullptr);
  ASSERT_NE(s.indexBuffer.buffer, nullptr);
  EXPECT_EQ(ref->currentFrame().draws[0].indices, s.indexBuffer.buffer);

  // Direct3D 9 cannot reset a device while resources in the default pool are alive, so the notice
  // must release the buffers. They are made again by the next draw, not by the reset notice.
  DeviceLostNotifier::notifyLost();
  EXPECT_EQ(s.vertexBuffer.buffer, nullptr);
  DeviceLostNotifier::notifyReset();
  s.render(placed.state, 1);
  EXPECT_EQ(draws(), 2u);
  EXPECT_NE(s.vertexBuffer.buffer, nullptr);
}

TEST_F(MeshDraw, MaterialIndexPastTheArrayDrawsNothing) {
  MeshFixture f = oneTriangle();
  (*f.subMeshes)[0].header = {{3, 0}};
  PlacedMesh placed(f);
  placed.mesh->subMeshes[0]->render(placed.state, 1);
  EXPECT_EQ(draws(), 0u);
  placed.materials[0] = std::make_unique<TerrainMaterial>();
  (*f.subMeshes)[0].header = {{0, 0}};
  PlacedMesh other(f);
  // The index is valid this time, but the material is of another kind, which the mesh draw must
  // refuse and not read as a mesh material.
  other.materials[0] = std::make_unique<TerrainMaterial>();
  other.mesh->subMeshes[0]->render(other.state, 1);
  EXPECT_EQ(draws(), 0u);
}

TEST_F(MeshDraw, ImmediatePassDrawsAtOnceWithOneLitPass) {
  PlacedMesh placed(oneTriangle());
  g_renderDevice.passFlags = kPassImmediate;
  EXPECT_TRUE(placed.submit());
  EXPECT_EQ(draws(), 1u);
  // Nothing may be left in the queue or the render list, or the mesh would be drawn a second time
  // later.
  EXPECT_EQ(RenderOps().count(), 0);
  EXPECT_EQ(g_renderListHead, nullptr);
}

TEST_F(MeshDraw, LightsOfASkinnedMeshAreChosenByItsAnimatedBox) {
  PlacedMesh placed(skinned({{"a"}, {"b"}}, 2));
  pose(fakes, placed, {"a", "b"}, 2);
  // Must come before the draw, since it fills the world box the light selection uses. No animation
  // is running, so that is the static box from -1 to 1, and its half diagonal is the radius
  // sqrt(3) expected below.
  placed.state.animatedBounds(*placed.mesh);
  placed.mesh->subMeshes[0]->render(placed.state, 1);
  ASSERT_EQ(world.selections.size(), 1u);
  EXPECT_TRUE(world.selections[0].withBox);
  EXPECT_FLOAT_EQ(world.selections[0].sphere.radius, std::sqrt(3.0f));

  PlacedMesh rigid(oneTriangle(), translation4(4, 0, 0));
  rigid.mesh->subMeshes[0]->render(rigid.state, 1);
  ASSERT_EQ(world.selections.size(), 2u);
  // A rigid mesh is selected by its sphere alone, moved with the instance to x = 4.
  EXPECT_FALSE(world.selections[1].withBox);
  EXPECT_FLOAT_EQ(world.selections[1].sphere.centre.x, 4);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// The glow refused (no target to collect it in) leaves the picture with the sub-mesh's
// own draw only: a second draw would land on the back buffer, still bound.
TEST_F(MeshDrawWithoutGlowTarget, ARefusedGlowDrawsTheSubMeshOnce) {
  // The test rests on this: only a view wider than the 16 the device allows makes the glow's
  // target impossible.
  ASSERT_GT(g_renderDevice.viewportWidth, 16);
  const struct Case {
    const char* what;
    uint32_t word;
    size_t draws;
  } cases[] = {{"blended byte", 0x10, 1}, {"glow-only byte", 0x21, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacedMesh placed(oneTriangle());
    // All the conditions for a glow are met, so the missing target is the one reason left for
    // refusing it.
    placed.material().glowIntensity = 1;
    GetGlower().intensity = 4;
    GetGlower().enabled = true;
    GetGlower().composed = true;
    g_renderDevice.sortedSubmission = true;
    const size_t before = draws();
    placed.mesh->subMeshes[0]->render(placed.state, c.word);
    EXPECT_EQ(draws() - before, c.draws);
    EXPECT_EQ(ScreenCopy().surface, nullptr);
    // Covers this case's draws only and does not run at all for the glow-only byte, where none is
    // expected.
    for (size_t d = before; d < draws(); ++d) {
      EXPECT_EQ(ref->currentFrame().draws[d].renderTargets[0], g_renderDevice.defaultRenderTarget);
      EXPECT_NE(stateAt(d, rs::SrcBlend), 14u);  // not the glow's blend
    }
  }
}

}  // namespace
}  // namespace render_test
