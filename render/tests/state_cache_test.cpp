/*
 * Checks the cached render, texture-stage and sampler states against a recording device: which
 * calls a flush sends and in what order, which states stay on the dirty list, and how defaults
 * behave across a push, a pop and a device reset. A request changes only the table entry; a flush
 * sends the listed entries whose request differs from the device value, and a reset requests the
 * defaults again. The tables, hooks and alpha-to-coverage switches are globals that outlive a
 * test, so StateCacheTest creates a device and clears its log before the test body runs and looks
 * for recorded misuses afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "render/tests/render_fixture.h"

namespace render_test {
namespace {

// Read while the test program's globals are initialised, before main and before any
// test has touched the caches: what the tables hold from process start.
struct StartContents {
  uint32_t cullDefault = g_renderStates.states[rs::CullMode].defaultValue;
  uint32_t pointSizeMaxDevice = g_renderStates.states[rs::PointSizeMax].deviceValue;
  // The stage and sampler tables are flat: an entry's index is unit * types per unit + type, so
  // this reads ColorOp of stage 1 and the next member reads MaxAnisotropy of sampler 15.
  uint32_t stage1ColorOp = g_textureStageStates.states[kTextureStageStateTypes + tss::ColorOp].defaultValue;
  uint32_t sampler15MaxAnisotropy =
      g_samplerStates.states[15 * kSamplerStateTypes + samp::MaxAnisotropy].defaultValue;
  // The link has two special values: kStateNotListed for an entry outside the list, and
  // kStateListEnd, which an empty list has as its head.
  int32_t renderNext = g_renderStates.states[rs::CullMode].nextDirty;
  int32_t heads[3] = {g_renderStates.dirtyHead, g_textureStageStates.dirtyHead,
                      g_samplerStates.dirtyHead};
  bool resendSampler1 = g_samplerStates.resend[1];
};
// C++ leaves the order of dynamic initialisation across source files open, so these reads can
// count on the defaults only if the tables are filled by constant initialisation. Filling them
// from a constructor or an init call in another source file could make this test depend on link
// order.
const StartContents g_startContents;

TEST(StateCacheStart, TablesHoldTheDefaultsFromProcessStart) {
  // The cull default is still CullCcw at this point; ApplyInitialDeviceStates later makes it
  // CullCw, which is the default the device tests below work with.
  EXPECT_EQ(g_startContents.cullDefault, val::CullCcw);
  EXPECT_EQ(g_startContents.pointSizeMaxDevice, 0x46000000u);
  EXPECT_EQ(g_startContents.stage1ColorOp, val::TopDisable);
  EXPECT_EQ(g_startContents.sampler15MaxAnisotropy, 1u);
  EXPECT_EQ(g_startContents.renderNext, kStateNotListed);
  for (int32_t head : g_startContents.heads) EXPECT_EQ(head, kStateListEnd);
  EXPECT_TRUE(g_startContents.resendSampler1);
}

class StateCacheTest : public RenderDeviceTest {
 public:
  void SetUp() override {
    RenderDeviceTest::SetUp();
    ASSERT_TRUE(createDevice(AdapterConfig::typical()));
    // Creating the device sends state calls of its own. Dropping them here lets a test compare
    // stateCalls with exactly what its own steps sent.
    device->clearLog();
  }
  void TearDown() override {
    // SetUp can stop at its assertion before there is a device, and TearDown still runs then, so
    // ref is tested first.
    if (ref) {
      EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    }
    RenderDeviceTest::TearDown();
  }
};

StateCall R(uint32_t state, uint32_t value) { return {StateKind::Render, state, value}; }
// Builds the flat index that the sampler table uses: S(3, t, v) gives the index 3 *
// kSamplerStateTypes + t.
StateCall S(uint32_t sampler, uint32_t type, uint32_t value) {
  return {StateKind::Sampler, sampler * kSamplerStateTypes + type, value};
}

// CacheCase::run takes a reference to this class while runCase takes a CacheCase, so one of the
// two has to be declared ahead.
class StateCacheCases;

struct CacheCase {
  const char* name;
  // Runs the steps; may draw and check the draw log on the way.
  std::function<void(StateCacheCases&)> run;
  std::vector<StateCall> sent;        // state calls in order
  std::vector<int32_t> listedRender;  // the render-state dirty list afterwards, head first
};

class StateCacheCases : public StateCacheTest {
 public:
  void runCase(const CacheCase& c) {
    SCOPED_TRACE(c.name);
    c.run(*this);
    // Whole vectors are compared, so an extra, missing or reordered call fails the case, and an
    // empty sent list means that nothing may be sent.
    EXPECT_EQ(device->stateCalls, c.sent);
    EXPECT_EQ(listed(g_renderStates), c.listedRender);
  }
  const FrameLog& frame() { return ref->currentFrame(); }
  // Looks up the cull mode in force when draw i of the current frame was made, which can differ
  // from the device's present value.
  uint32_t cullAtDraw(size_t i) { return frame().renderState(frame().draws.at(i), rs::CullMode); }
};

// Runs a table of short scenarios, each on a fresh device. The expected lists rest on the defaults
// after device creation, among them CullCw, ZWriteEnable 1 and Lighting 0.
TEST_F(StateCacheCases, EdgeCasesAgainstTheDevice) {
  const CacheCase cases[] = {
      {"a request equal to the device value sends nothing and leaves the list",
       [](StateCacheCases&) {
         SetRenderState(rs::CullMode, val::CullCw);
         SetRenderState(rs::ZWriteEnable, 1);
         FlushRenderStates();
       },
       {},
       {}},
      {"a state set for one draw returns to the program's default at the next reset",
       [](StateCacheCases& c) {
         SetRenderState(rs::CullMode, val::CullNone);
         FlushRenderStates();
         c.draw();
         // The flush left CullMode listed because CullNone differs from the default CullCw. The
         // reset requests CullCw again, and the next flush sends it and takes the entry off the
         // list.
         ResetRenderStates();
         FlushRenderStates();
         c.draw();
         EXPECT_EQ(c.cullAtDraw(0), val::CullNone);
         EXPECT_EQ(c.cullAtDraw(1), val::CullCw);
       },
       {R(rs::CullMode, val::CullNone), R(rs::CullMode, val::CullCw)},
       {}},
      {"two requests before a flush send only the last",
       [](StateCacheCases&) {
         SetRenderState(rs::CullMode, val::CullNone);
         // The entry holds one request, so CullCcw replaces CullNone before anything is sent. It
         // differs from the default CullCw, so the state stays listed after the flush.
         SetRenderState(rs::CullMode, val::CullCcw);
         FlushRenderStates();
       },
       {R(rs::CullMode, val::CullCcw)},
       {rs::CullMode}},
      {"a flush sends in the reverse order of the first requests and keeps what differs "
       "from its default",
       [](StateCacheCases&) {
         SetRenderState(rs::ZEnable, 0);
         SetRenderState(rs::AlphaBlendEnable, 1);
         // A new entry goes to the head of the list and a repeated request does not move it.
         // ZEnable then AlphaBlendEnable therefore gives the list AlphaBlendEnable, ZEnable, and
         // the flush sends in that order.
         SetRenderState(rs::ZEnable, 0);
         SetRenderState(rs::Lighting, 0);  // already the default and on the device
         FlushRenderStates();
       },
       {R(rs::AlphaBlendEnable, 1), R(rs::ZEnable, 0)},
       {rs::AlphaBlendEnable, rs::ZEnable}},
      {"a flush without a reset leaves the last requests in force",
       [](StateCacheCases& c) {
         SetRenderState(rs::CullMode, val::CullNone);
         FlushRenderStates();
         // The device already holds CullNone, so this second flush adds no call, though the state
         // is still listed.
         FlushRenderStates();
         c.draw();
         EXPECT_EQ(c.cullAtDraw(0), val::CullNone);
       },
       {R(rs::CullMode, val::CullNone)},
       {rs::CullMode}},
      {"a push with nothing dirty saves only the two separators and its pop changes nothing",
       [](StateCacheCases&) {
         StateSaveRecord record;
         PushStateDefaults(record);
         // The record holds render, stage and sampler pairs in that order with a separator between
         // neighbouring groups, so three empty groups still leave two separators.
         ASSERT_EQ(record.count(), 2);
         EXPECT_EQ(record.pair(0).index, StateSaveRecord::kSeparator);
         EXPECT_EQ(record.pair(1).index, StateSaveRecord::kSeparator);
         PopStateDefaults(record);
         EXPECT_EQ(record.count(), 0);
         FlushRenderStates();
         FlushTextureStageStates();
         FlushSamplerStates();
       },
       {},
       {}},
      {"after a pop the pass's values stay on the device until the next reset and flush",
       [](StateCacheCases& c) {
         SetRenderState(rs::CullMode, val::CullNone);
         StateSaveRecord record;
         PushStateDefaults(record);
         // One pair for CullMode plus the two separators. The push also turns the requested
         // CullNone into the default, as the next check shows.
         EXPECT_EQ(record.count(), 3);
         EXPECT_EQ(g_renderStates.states[rs::CullMode].defaultValue, val::CullNone);
         FlushRenderStates();  // sends NONE and unlinks: it is the pass's default now
         EXPECT_TRUE(listed(g_renderStates).empty());
         // With CullNone as the default during the pass, a reset requests CullNone again and the
         // flush has nothing to send.
         ResetRenderStates();
         FlushRenderStates();
         c.draw();
         PopStateDefaults(record);
         // The pop restores the default alone, leaving request and device value as they were. That
         // is why draw 1 still sees CullNone and only the reset below brings back CullCw.
         EXPECT_EQ(g_renderStates.states[rs::CullMode].defaultValue, val::CullCw);
         FlushRenderStates();  // the request is still NONE
         c.draw();
         ResetRenderStates();
         FlushRenderStates();
         c.draw();
         EXPECT_EQ(c.cullAtDraw(0), val::CullNone);
         EXPECT_EQ(c.cullAtDraw(1), val::CullNone);
         EXPECT_EQ(c.cullAtDraw(2), val::CullCw);
       },
       {R(rs::CullMode, val::CullNone), R(rs::CullMode, val::CullCw)},
       {}},
      {"preset 6 requests anisotropic 16, preset 1 after it returns the anisotropy to 1",
       [](StateCacheCases&) {
         SetSamplerFilter(0, 6);
         FlushSamplerStates();
         // Going from preset 6 to preset 1 sends three calls, not four: MagFilter is Linear in
         // both, so the device already has it.
         SetSamplerFilter(0, 1);
         FlushSamplerStates();
         // For sampler 0 the flat index equals the type. Anisotropy 1 and MipFilter None are back
         // at their defaults and leave the list, while the two Linear filters differ from theirs
         // and stay.
         EXPECT_EQ(listed(g_samplerStates),
                   (std::vector<int32_t>{samp::MagFilter, samp::MinFilter}));
       },
       {S(0, samp::MaxAnisotropy, 16), S(0, samp::MipFilter, filter::Linear),
        S(0, samp::MagFilter, filter::Linear), S(0, samp::MinFilter, filter::Anisotropic),
        S(0, samp::MaxAnisotropy, 1), S(0, samp::MipFilter, filter::None),
        S(0, samp::MinFilter, filter::Linear)},
       {}},
      {"the direct switch sends A2M1 once for two enables and A2M0 once when cleared",
       [](StateCacheCases&) {
         alphaToCoverageMode = kAlphaToCoverageDirect;
         // In direct mode PointSize goes to the device without a flush and never enters the dirty
         // list. AlphaTestEnable is only requested through the cache, and as no flush follows it
         // ends up listed but not sent.
         EnableAlphaToCoverage();
         ApplyAlphaToCoverage();
         EnableAlphaToCoverage();
         ApplyAlphaToCoverage();
         alphaToCoverageWanted = false;
         ApplyAlphaToCoverage();
         ApplyAlphaToCoverage();
       },
       {R(rs::PointSize, kFourCCA2M1), R(rs::PointSize, kFourCCA2M0)},
       {rs::AlphaTestEnable}},
      {"the cached switch turns coverage off at the next reset and flush",
       [](StateCacheCases& c) {
         alphaToCoverageMode = kAlphaToCoverageCachedState;
         // In cached mode both AlphaTestEnable and AdaptiveTessY are ordinary cached requests, so
         // a reset and flush undo them without alphaToCoverageWanted being cleared.
         EnableAlphaToCoverage();
         c.flushAll();
         ResetRenderStates();
         c.flushAll();
       },
       {R(rs::AlphaTestEnable, 1), R(rs::AdaptiveTessY, kFourCCAtoc), R(rs::AlphaTestEnable, 0),
        R(rs::AdaptiveTessY, 0)},
       {}},
      {"after a device reset the first flush sends nothing for requests equal to the "
       "re-sent values",
       [](StateCacheCases& c) {
         SetRenderState(rs::ZWriteEnable, 0);
         // Samplers 0 to 14 start with clamped addressing, so Wrap is a real change that the
         // device reset has to carry over.
         SetSamplerState(3, samp::AddressU, val::AddressWrap);
         FlushRenderStates();
         FlushSamplerStates();
         ASSERT_TRUE(g_renderDevice.reset());
         EXPECT_EQ(c.deviceRenderState(rs::ZWriteEnable), 0u);
         c.device->clearLog();
         // The re-sent value is already on the device, so this request costs no call. The state
         // stays listed because 0 differs from its default of 1.
         SetRenderState(rs::ZWriteEnable, 0);
         FlushRenderStates();
         FlushSamplerStates();
       },
       {},
       {rs::ZWriteEnable}},
  };
  for (const CacheCase& c : cases) {
    runCase(c);
    // Each case starts from the state the device was created with.
    TearDown();
    // Pairs with the TearDown above: the framework ran SetUp before the first case and will run
    // TearDown after the last, so the loop has to end with a device in place.
    SetUp();
  }
}

// Reads the requests straight from the table and never flushes, so the marker values do not reach
// the device. Preset -1 writes only the anisotropy, and preset 7 writes the three filters but
// leaves the anisotropy as it was.
TEST_F(StateCacheTest, SamplerFilterPresets) {
  constexpr uint32_t kUntouched = 0xFFFFu;
  struct Row {
    int32_t preset;
    uint32_t min, mag, mip, anisotropy;
  };
  const Row rows[] = {
      {-1, kUntouched, kUntouched, kUntouched, 1},
      {0, filter::Point, filter::Point, filter::None, 1},
      {1, filter::Linear, filter::Linear, filter::None, 1},
      {2, filter::Linear, filter::Linear, filter::Linear, 1},
      {3, filter::Anisotropic, filter::Linear, filter::Linear, 2},
      {4, filter::Anisotropic, filter::Linear, filter::Linear, 4},
      {5, filter::Anisotropic, filter::Linear, filter::Linear, 8},
      {6, filter::Anisotropic, filter::Linear, filter::Linear, 16},
      {7, filter::Anisotropic, filter::Linear, filter::Linear, kUntouched},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.preset);
    InitStateCaches();
    // Untouched states keep a marker request that no preset writes.
    for (uint32_t type : {samp::MinFilter, samp::MagFilter, samp::MipFilter, samp::MaxAnisotropy}) {
      SetSamplerState(2, type, kUntouched);
    }
    SetSamplerFilter(2, r.preset);
    auto requested = [](uint32_t type) {
      return g_samplerStates.states[2 * kSamplerStateTypes + type].requestedValue;
    };
    EXPECT_EQ(requested(samp::MinFilter), r.min);
    EXPECT_EQ(requested(samp::MagFilter), r.mag);
    EXPECT_EQ(requested(samp::MipFilter), r.mip);
    EXPECT_EQ(requested(samp::MaxAnisotropy), r.anisotropy);
  }
  // Clears the marker requests of the last row out of the global tables.
  InitStateCaches();
}

// The save record holds 33 pairs in place; a pass that changes more states than that
// must still get every default back.
TEST_F(StateCacheTest, PushBeyondThirtyThreePairsRestoresEveryDefault) {
  std::vector<uint32_t> states;
  for (uint32_t s = 0; s < kRenderStateCount && states.size() < 40; ++s) {
    if (isRenderState(s)) states.push_back(s);
  }
  std::vector<uint32_t> before;
  for (uint32_t s : states) {
    before.push_back(g_renderStates.states[s].defaultValue);
    // Flipping one bit guarantees a value other than the default, so all 40 states are listed and
    // get saved. The values need not be valid for the device, because nothing is flushed here.
    SetRenderState(s, g_renderStates.states[s].defaultValue ^ 0x10u);
  }
  SetSamplerState(1, samp::MaxAnisotropy, 4);

  StateSaveRecord record;
  PushStateDefaults(record);
  // 40 render pairs, two separators with no stage pair between them, and one sampler pair make 43,
  // ten more than fit in place. The assertion also guards the pair(42) access below.
  ASSERT_EQ(record.count(), 40 + 2 + 1);
  EXPECT_EQ(record.pair(40).index, StateSaveRecord::kSeparator);
  EXPECT_EQ(record.pair(41).index, StateSaveRecord::kSeparator);
  EXPECT_EQ(record.pair(42).index,
            static_cast<int32_t>(1 * kSamplerStateTypes + samp::MaxAnisotropy));
  for (uint32_t s : states) {
    EXPECT_EQ(g_renderStates.states[s].defaultValue, g_renderStates.states[s].requestedValue);
  }

  PopStateDefaults(record);
  EXPECT_EQ(record.count(), 0);
  for (size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(g_renderStates.states[states[i]].defaultValue, before[i]) << states[i];
  }
  EXPECT_EQ(g_samplerStates.states[1 * kSamplerStateTypes + samp::MaxAnisotropy].defaultValue, 1u);
}

// Runs the two initialisation steps separately on an existing device, so that the table contents
// can be checked before and after the initial states are applied.
TEST_F(StateCacheTest, InitialContentsAndInitialDeviceStates) {
  // Before the device: documented defaults, the two exceptions, markers for non-states.
  InitStateCaches();
  EXPECT_EQ(g_renderStates.states[rs::DebugMonitorToken].defaultValue, kNoStateMarker);
  EXPECT_EQ(g_renderStates.states[rs::PointSizeMax].defaultValue, 0x46000000u);
  EXPECT_EQ(g_renderStates.states[0].defaultValue, kNoStateMarker);
  EXPECT_EQ(g_renderStates.states[rs::CullMode].deviceValue, val::CullCcw);
  EXPECT_EQ(g_textureStageStates.states[tss::ColorOp].defaultValue, val::TopModulate);
  EXPECT_EQ(g_textureStageStates.states[kTextureStageStateTypes + tss::ColorOp].defaultValue,
            val::TopDisable);
  EXPECT_EQ(g_renderStates.dirtyHead, kStateListEnd);
  int resendRender = 0, resendStage = 0, resendSampler = 0;
  for (bool b : g_renderStates.resend) resendRender += b;
  for (bool b : g_textureStageStates.resend) resendStage += b;
  for (bool b : g_samplerStates.resend) resendSampler += b;
  EXPECT_EQ(resendRender, 103);
  EXPECT_EQ(resendStage, 18);
  EXPECT_EQ(resendSampler, 13);

  ApplyInitialDeviceStates();
  struct Expect {
    StateKind kind;
    uint32_t index, value;
  };
  const Expect expects[] = {
      {StateKind::Render, rs::CullMode, val::CullCw},
      {StateKind::Render, rs::Lighting, 0},
      {StateKind::Render, rs::SrcBlend, val::BlendSrcAlpha},
      {StateKind::Render, rs::DestBlend, val::BlendInvSrcAlpha},
      {StateKind::Render, rs::AlphaFunc, val::CmpGreaterEqual},
      {StateKind::Render, rs::AlphaRef, 200},
      {StateKind::Stage, tss::AlphaOp, val::TopModulate},
      {StateKind::Sampler, 0 * kSamplerStateTypes + samp::AddressU, val::AddressClamp},
      {StateKind::Sampler, 14 * kSamplerStateTypes + samp::AddressW, val::AddressClamp},
      {StateKind::Sampler, 15 * kSamplerStateTypes + samp::AddressV, val::AddressBorder},
      {StateKind::Sampler, 15 * kSamplerStateTypes + samp::BorderColor, 0xFFFFFFFFu},
      {StateKind::Sampler, 15 * kSamplerStateTypes + samp::MinFilter, filter::Linear},
      {StateKind::Sampler, 15 * kSamplerStateTypes + samp::MagFilter, filter::Linear},
  };
  // Each state must agree in four places: the table's default, its device value, the device itself
  // and the call log. The flat index is split back by division and remainder, so 14 *
  // kSamplerStateTypes + AddressW becomes sampler 14 and type AddressW.
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.index);
    const CachedState& s = e.kind == StateKind::Render  ? g_renderStates.states[e.index]
                           : e.kind == StateKind::Stage ? g_textureStageStates.states[e.index]
                                                        : g_samplerStates.states[e.index];
    EXPECT_EQ(s.defaultValue, e.value);
    EXPECT_EQ(s.deviceValue, e.value);
    uint32_t onDevice = 0;
    if (e.kind == StateKind::Render) ref->GetRenderState(e.index, &onDevice);
    if (e.kind == StateKind::Stage) {
      ref->GetTextureStageState(e.index / kTextureStageStateTypes,
                                e.index % kTextureStageStateTypes, &onDevice);
    }
    if (e.kind == StateKind::Sampler) {
      ref->GetSamplerState(e.index / kSamplerStateTypes, e.index % kSamplerStateTypes, &onDevice);
    }
    EXPECT_EQ(onDevice, e.value);
    EXPECT_NE(std::find(device->stateCalls.begin(), device->stateCalls.end(),
                        StateCall{e.kind, e.index, e.value}),
              device->stateCalls.end());
  }
  // The total is 58, with three calls for each of 15 samplers. It catches calls that the table
  // above does not name.
  EXPECT_EQ(device->stateCallCount, 6u + 1u + 15u * 3u + 6u);
}

TEST_F(StateCacheTest, ResetDeviceFor2DDrawsTheVertexColour) {
  // The hook is a lambda without captures, which can use a static local but not an ordinary one.
  // The value outlives the test, hence the explicit zero on the next line.
  static int forgotten;
  forgotten = 0;
  g_renderHooks.forgetBoundShaderVariants = [] { ++forgotten; };
  // Starts from states that would spoil 2D drawing: blending on, anisotropy 4 from preset 4, and
  // coverage marked as applied. Without them the checks below could pass even if ResetDeviceFor2D
  // did nothing about these states.
  SetRenderState(rs::AlphaBlendEnable, 1);
  SetSamplerFilter(0, 4);
  flushAll();
  alphaToCoverageMode = kAlphaToCoverageDirect;
  alphaToCoverageWanted = alphaToCoverageApplied = true;

  // The second pass runs on the state left by the first, so it also covers the change from CullCw
  // to CullNone.
  for (bool noCulling : {false, true}) {
    SCOPED_TRACE(noCulling);
    ResetDeviceFor2D(noCulling);
    draw();
    const FrameLog& f = ref->currentFrame();
    const DrawRecord& d = f.draws.back();
    EXPECT_EQ(d.vertexShader, nullptr);
    EXPECT_EQ(d.pixelShader, nullptr);
    EXPECT_EQ(f.stageState(d, 0, tss::ColorOp), val::TopSelectArg2);
    EXPECT_EQ(f.stageState(d, 0, tss::AlphaOp), val::TopSelectArg2);
    EXPECT_EQ(f.renderState(d, rs::AlphaBlendEnable), 0u);
    EXPECT_EQ(f.samplerState(d, 0, samp::MaxAnisotropy), 1u);
    EXPECT_EQ(f.renderState(d, rs::CullMode), noCulling ? val::CullNone : val::CullCw);
  }
  EXPECT_EQ(forgotten, 2);
  EXPECT_FALSE(alphaToCoverageApplied);
  // The coverage switch went off once, on the first call.
  EXPECT_EQ(std::count(device->stateCalls.begin(), device->stateCalls.end(),
                       R(rs::PointSize, kFourCCA2M0)),
            1);
}

TEST_F(StateCacheTest, DrawWrappersUploadConstantsFirst) {
  static RecordingDevice* recorder;
  static uint64_t callsAtFlush;
  static int flushes;
  // A plain pointer for the hook to read; the fixture's device member remains the owner.
  recorder = device.get();
  flushes = 0;
  g_renderHooks.flushShaderConstants = [] {
    ++flushes;
    callsAtFlush = recorder->otherCalls;
  };
  draw();
  EXPECT_EQ(flushes, 1);
  // The hook noted the call count at the moment it ran. Exactly two later calls mean that it ran
  // after BeginScene and before the draw itself.
  EXPECT_EQ(device->otherCalls, callsAtFlush + 2);  // the draw and EndScene came after

  g_device->SetIndices(indexBuffer());
  g_device->BeginScene();
  // The arguments 3 and 2 must arrive as the vertex count and the primitive count, and the base
  // vertex, minimum index and start index must all be 0.
  EXPECT_EQ(DrawIndexedTrianglesFlushed(0, 3, 2), kOk);
  g_device->EndScene();
  EXPECT_EQ(flushes, 2);
  const DrawRecord& d = ref->currentFrame().draws.back();
  EXPECT_EQ(d.kind, DrawKind::IndexedPrimitive);
  EXPECT_EQ(d.type, prim::TriangleList);
  EXPECT_EQ(d.baseVertexIndex, 0);
  EXPECT_EQ(d.minIndex, 0u);
  EXPECT_EQ(d.numVertices, 3u);
  EXPECT_EQ(d.startIndex, 0u);
  EXPECT_EQ(d.primitiveCount, 2u);
}

}  // namespace
}  // namespace render_test
