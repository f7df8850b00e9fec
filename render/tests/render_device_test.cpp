/*
 * Drives the global render device through creation, reset, present, frame timing and camera
 * set-up, over a reference adapter whose abilities each test sets. An AdapterConfig goes into the
 * fixture's createDevice, which leaves its results in g_renderDevice, the state caches and the
 * reference device, and the checks compare these with one another. The hooks are plain function
 * pointers, so their lambdas capture nothing and report through static variables, which a test
 * clears before use. A reset is followed from the lost device through the notifiers to the re-sent
 * states and the newly captured back buffer. The frame timer tests need no device: they run on a
 * fake clock and set the timer's globals back themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "render/device/device_lost.h"
#include "render/tests/render_fixture.h"

namespace render_test {
namespace {

// Copies the name into a string, so that lists of names compare by content.
std::u16string modeName(const MultisampleMode& m) { return std::u16string(m.name); }

// ---- Creation --------------------------------------------------------------------------

TEST_F(RenderDeviceTest, CreateFillsThePresentParameters) {
  struct Row {
    bool windowed;
    int32_t vsync;
    uint32_t width, height, backBuffers, interval;
  };
  // Vsync 2 differs from vsync 1 in the number of back buffers, two instead of one, while the
  // interval stays at one. The last row is full screen and expects 1920x1080 where the windowed
  // rows expect 64x48.
  const Row rows[] = {
      {true, 0, 64, 48, 1, present::IntervalImmediate},
      {true, 1, 64, 48, 1, present::IntervalOne},
      {true, 2, 64, 48, 2, present::IntervalOne},
      {false, 0, 1920, 1080, 1, present::IntervalImmediate},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.windowed << " vsync " << r.vsync);
    // Creation is repeated within one test, so each row also checks that nothing of the row before
    // shows through in the parameters or the captured surfaces.
    ASSERT_TRUE(createDevice(AdapterConfig::typical(), r.windowed, 0, 0, 0, r.vsync));
    const PresentParameters& p = g_renderDevice.presentParameters;
    EXPECT_EQ(p.backBufferWidth, r.width);
    EXPECT_EQ(p.backBufferHeight, r.height);
    EXPECT_EQ(p.backBufferFormat, fmt::A8R8G8B8);
    EXPECT_EQ(p.backBufferCount, r.backBuffers);
    EXPECT_EQ(p.presentationInterval, r.interval);
    EXPECT_EQ(p.swapEffect, swap::Discard);
    EXPECT_EQ(p.deviceWindow, window);
    EXPECT_EQ(p.windowed, r.windowed);
    EXPECT_TRUE(p.enableAutoDepthStencil);
    EXPECT_EQ(p.autoDepthStencilFormat, fmt::D24X8);
    EXPECT_EQ(p.flags, 0u);
    // The captured back buffer and its size.
    EXPECT_EQ(g_renderDevice.viewportWidth, r.width);
    EXPECT_EQ(g_renderDevice.viewportHeight, r.height);
    // GetBackBuffer hands out a counted reference, so the pointer is compared and then released at
    // once; a reference kept here would outlive the row.
    Surface* bb = nullptr;
    ASSERT_EQ(ref->GetBackBuffer(0, 0, kBackBufferMono, &bb), kOk);
    EXPECT_EQ(g_renderDevice.defaultRenderTarget, bb);
    EXPECT_EQ(g_renderDevice.boundRenderTargets[0], bb);
    EXPECT_EQ(g_renderDevice.boundRenderTargets[1], nullptr);
    bb->Release();
    EXPECT_NE(g_renderDevice.defaultDepthStencil, nullptr);
    EXPECT_EQ(g_renderDevice.boundDepthStencil, g_renderDevice.defaultDepthStencil);
    EXPECT_EQ(g_renderDevice.viewProjection, &g_renderView.viewProjection);
    EXPECT_EQ(g_renderDevice.inverseViewProjection, &g_renderView.inverseViewProjection);
    EXPECT_EQ(g_renderDevice.frustum, &g_renderView.frustum);
    EXPECT_FALSE(g_renderDevice.deviceLost);
    // The reference device counts wrong calls instead of stopping at them, so a zero here covers
    // the whole creation and not just the values read above.
    EXPECT_EQ(ref->misuseCount(), 0u);
  }
}

// With two adapters the valid indices are 0 and 1. Index 2 is the first one beyond and must end as
// 0, while index 1 must be kept, which shows that the fallback does not catch the last valid
// adapter.
TEST_F(RenderDeviceTest, AnAdapterBeyondTheCountFallsBackToTheFirst) {
  AdapterConfig config = AdapterConfig::typical();
  config.adapterCount = 2;
  ASSERT_TRUE(createDevice(config, true, 2));
  EXPECT_EQ(g_renderDevice.adapter, 0u);
  ASSERT_TRUE(createDevice(config, true, 1));
  EXPECT_EQ(g_renderDevice.adapter, 1u);
}

TEST_F(RenderDeviceTest, UnsupportedMultisamplingFallsBackToNone) {
  AdapterConfig config = AdapterConfig::typical();
  // Each entry maps a multisample type to its number of quality levels, so the valid qualities run
  // from 0 to one below that number: type 4 with three levels takes 0, 1 and 2.
  config.multisampleQualities = {{2, 1}, {4, 3}};
  struct Row {
    uint32_t type, quality, expectType, expectQuality;
  };
  // A quality that is out of range drops the type as well: 4/3 becomes 0/0 and not 4/2, so the
  // result is either exactly what was asked for or no multisampling.
  const Row rows[] = {
      {4, 2, 4, 2},  // below the three levels
      {4, 3, 0, 0},  // not below them
      {2, 0, 2, 0},
      {8, 0, 0, 0},  // not supported at all
      {0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.type << "/" << r.quality);
    ASSERT_TRUE(createDevice(config, true, 0, r.type, r.quality));
    EXPECT_EQ(g_renderDevice.presentParameters.multiSampleType, r.expectType);
    EXPECT_EQ(g_renderDevice.presentParameters.multiSampleQuality, r.expectQuality);
  }
}

TEST_F(RenderDeviceTest, AntiAliasingModesWithCoverageSampling) {
  struct Row {
    const char* what;
    uint32_t vendor;
    std::map<MultisampleType, uint32_t> qualities;
    std::vector<std::u16string> names;
  };
  // Builds the fullest list: each type from 2 to 16 with eight levels, which leaves room for the
  // qualities of the four coverage modes too.
  std::map<MultisampleType, uint32_t> every;
  std::vector<std::u16string> everyName;
  for (uint32_t t = 2; t <= 16; ++t) {
    every[t] = 8;
    // The last digit comes first and a leading 1 is put before it from ten on: 12 gives "2", then
    // "12", then "12x".
    everyName.push_back(std::u16string(1, u'0' + t % 10));
    if (t >= 10) everyName.back().insert(everyName.back().begin(), u'1');
    everyName.back() += u'x';
  }
  for (const char16_t* n : {u"8x CSAA", u"16x CSAA", u"16xQ CSAA", u"32x CSAA"}) {
    everyName.push_back(n);
  }
  // A coverage mode is a plain type at a higher quality, so it needs more levels than that
  // quality. Type 4 with three levels reaches quality 2 (8x CSAA) but not 4 (16x CSAA); with five
  // levels it reaches both. The two modes on type 8 use qualities 2 and 3 and need four levels.
  const Row rows[] = {
      {"all four coverage modes", 0x10DE, {{2, 1}, {4, 5}, {8, 4}},
       {u"2x", u"4x", u"8x", u"8x CSAA", u"16x CSAA", u"16xQ CSAA", u"32x CSAA"}},
      {"type 4 at three levels lists only the first of its two", 0x10DE, {{4, 3}, {8, 4}},
       {u"4x", u"8x", u"8x CSAA", u"16xQ CSAA", u"32x CSAA"}},
      {"another vendor lists no coverage modes", 0x1002, {{2, 1}, {4, 5}, {8, 4}},
       {u"2x", u"4x", u"8x"}},
      {"fifteen plain types and four coverage modes all fit", 0x10DE, every, everyName},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    AdapterConfig config = AdapterConfig::typical();
    config.identifier.vendorId = r.vendor;
    config.multisampleQualities = r.qualities;
    ASSERT_TRUE(createDevice(config));
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < g_renderDevice.multisampleModeCount; ++i) {
      names.push_back(modeName(g_renderDevice.multisampleModes[i]));
    }
    EXPECT_EQ(names, r.names);
  }
  // Types and qualities of the coverage modes, from the last adapter.
  const MultisampleMode* m = g_renderDevice.multisampleModes;
  const uint32_t n = g_renderDevice.multisampleModeCount;
  ASSERT_EQ(n, kMaxMultisampleModes);
  EXPECT_EQ(m[0].type, 2u);
  EXPECT_EQ(m[0].quality, 0u);
  EXPECT_EQ(m[n - 4].type, 4u);
  EXPECT_EQ(m[n - 4].quality, 2u);
  EXPECT_EQ(m[n - 3].quality, 4u);
  EXPECT_EQ(m[n - 2].type, 8u);
  EXPECT_EQ(m[n - 2].quality, 2u);
  EXPECT_EQ(m[n - 1].quality, 3u);
}

TEST_F(RenderDeviceTest, WarnsWithoutShaderModel2AndCarriesOn) {
  struct Row {
    uint32_t vs, ps;
    bool hookAnswersEmpty;
    const char16_t* text;  // null: no box
  };
  // One version below 2.0 is enough for the box, be it the vertex or the pixel shader. Without a
  // localizing hook the key itself is shown; a hook that answers with an empty string brings up
  // the built-in English sentence.
  const Row rows[] = {
      {vertexShaderVersion(3, 0), pixelShaderVersion(3, 0), false, nullptr},
      {vertexShaderVersion(2, 0), pixelShaderVersion(2, 0), false, nullptr},
      {vertexShaderVersion(1, 1), pixelShaderVersion(2, 0), false, u"ps20_not_supported"},
      {vertexShaderVersion(2, 0), pixelShaderVersion(1, 4), false, u"ps20_not_supported"},
      {vertexShaderVersion(2, 0), pixelShaderVersion(1, 4), true,
       u"Your graphics card doesn't support pixel shaders 2.0!"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.vs << " " << r.ps);
    // Boxes pile up over the rows and the hook stays installed, so both are cleared first;
    // otherwise a row could be judged by the one before it.
    boxes.clear();
    g_renderHooks.localizeKey = nullptr;
    if (r.hookAnswersEmpty) {
      g_renderHooks.localizeKey = [](std::string_view) { return std::u16string(); };
    }
    AdapterConfig config = AdapterConfig::typical();
    config.caps.vertexShaderVersion = r.vs;
    config.caps.pixelShaderVersion = r.ps;
    // Creation must succeed in the rows with a box as well: the missing shader model is a warning
    // and not a failure.
    ASSERT_TRUE(createDevice(config));
    if (!r.text) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, r.text);
    EXPECT_EQ(boxes[0].caption, u"Error");
    EXPECT_EQ(boxes[0].icon, plat::MsgIcon::Error);
    EXPECT_EQ(boxes[0].owner, window);
  }
}

// The capability bit alone decides between hardware and software vertex processing; the flags are
// read from the factory, as they arrived in its CreateDevice.
TEST_F(RenderDeviceTest, VertexProcessingFollowsTheTransformCapability) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    AdapterConfig config = AdapterConfig::typical();
    config.caps.devCaps = hardware ? devcaps::HwTransformAndLight : 0;
    ASSERT_TRUE(createDevice(config));
    EXPECT_EQ(factory->lastBehaviorFlags,
              hardware ? create::HardwareVertexProcessing : create::SoftwareVertexProcessing);
  }
}

TEST_F(RenderDeviceTest, AFailedCreateDeviceShowsTheErrorBox) {
  AdapterConfig config = AdapterConfig::typical();
  config.formatUsages.erase(fmt::D24X8);  // no automatic depth buffer of that format
  EXPECT_FALSE(createDevice(config));
  // The global pointer must stay null after the failure, since the rest of the code takes a
  // non-null g_device for a working one.
  EXPECT_EQ(g_device, nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"CreateDevice Error");
  EXPECT_EQ(boxes[0].caption, u"Error");
}

TEST_F(RenderDeviceTest, MemoryQueriesAndAlphaToCoverageDetection) {
  struct Row {
    uint32_t vendor;
    bool atocFormat;
    bool videoQuery;
    int32_t mode;
    uint32_t videoMB;
  };
  // Vendor 0x1002 gets the direct mode without the special format. Vendors 0x10DE, 0x10B4 and
  // 0x12D2 get the cached-state mode when the adapter lists the format, and none without it, as
  // the fifth row shows. Vendor 0x8086 gets none although the format is listed.
  const Row rows[] = {
      {0x1002, false, true, kAlphaToCoverageDirect, 256},
      {0x10DE, true, true, kAlphaToCoverageCachedState, 256},
      {0x10B4, true, false, kAlphaToCoverageCachedState, 0},
      {0x12D2, true, true, kAlphaToCoverageCachedState, 256},
      {0x10DE, false, true, kAlphaToCoverageNone, 256},
      {0x8086, true, true, kAlphaToCoverageNone, 256},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.vendor << " " << r.atocFormat);
    // Cleared so that the 256 of an earlier row cannot pass for this row's answer. In the row
    // without the memory query the value has to read 0 afterwards.
    g_renderDevice.videoMemoryMB = 0;
    AdapterConfig config = AdapterConfig::typical();
    config.identifier.vendorId = r.vendor;
    // Being listed is what counts: the format is entered with no usage bits and must still be
    // detected.
    if (r.atocFormat) config.formatUsages[kFourCCAtoc] = 0;
    config.videoMemoryQueryAvailable = r.videoQuery;
    ASSERT_TRUE(createDevice(config));
    EXPECT_EQ(alphaToCoverageMode, r.mode);
    EXPECT_EQ(g_renderDevice.videoMemoryMB, r.videoMB);
    EXPECT_EQ(g_renderDevice.availableTextureMemory, ref->GetAvailableTextureMem());
    EXPECT_GT(g_renderDevice.availableTextureMemory, 0u);
  }
}

// Three conditions must hold together: transparency quality 2, a multisample type other than 0,
// and a detected mode. Each is broken alone while the other two hold, so no single check can hide
// behind another.
TEST_F(RenderDeviceTest, AlphaToCoverageNeedsQualityModeAndMultisampling) {
  AdapterConfig config = AdapterConfig::typical();
  config.identifier.vendorId = 0x1002;
  ASSERT_TRUE(createDevice(config, true, 0, 4, 0));
  appliedSettings().ptransparencyQuality = 2;
  EXPECT_TRUE(IsAlphaToCoverageUsable());
  appliedSettings().ptransparencyQuality = 1;
  EXPECT_FALSE(IsAlphaToCoverageUsable());
  appliedSettings().ptransparencyQuality = 2;
  g_renderDevice.presentParameters.multiSampleType = 0;
  EXPECT_FALSE(IsAlphaToCoverageUsable());
  g_renderDevice.presentParameters.multiSampleType = 4;
  alphaToCoverageMode = kAlphaToCoverageNone;
  EXPECT_FALSE(IsAlphaToCoverageUsable());
}

TEST_F(RenderDeviceTest, CreationRunsTheLaterLoadsInOrder) {
  // Static because the hooks below cannot capture, and cleared because a static keeps its text
  // when the test is run again in the same process.
  static std::string order;
  order.clear();
  g_renderHooks.chooseShadowMapFormat = [] { order += "shadow "; };
  g_renderHooks.loadCompiledShaders = [] {
    // The device states are in place by now.
    order += g_renderStates.states[rs::CullMode].deviceValue == val::CullCw ? "shaders " : "early ";
    return true;
  };
  g_renderHooks.loadWorldDeviceData = [] { order += "world "; };
  g_renderHooks.loadInterfaceCursors = [] { order += "cursors"; };
  ASSERT_TRUE(createDevice(AdapterConfig::typical()));
  EXPECT_EQ(order, "shadow shaders world cursors");
}

TEST_F(RenderDeviceTest, ChooseSupportedFormatTakesTheFirstAccepted) {
  ASSERT_TRUE(createDevice(AdapterConfig::typical()));
  // The order of the list is the order of preference. As a render target A4R4G4B4 is refused and
  // R32F, the next, is taken; with no usage asked for, A4R4G4B4 itself is good enough.
  const Format shadowFormats[] = {fmt::A4R4G4B4, fmt::R32F, fmt::R16F};
  EXPECT_EQ(ChooseSupportedFormat(shadowFormats, 3, usage::RenderTarget), fmt::R32F);
  EXPECT_EQ(ChooseSupportedFormat(shadowFormats, 3, 0), fmt::A4R4G4B4);
  const Format none[] = {fmt::A4R4G4B4, fmt::V8U8};
  EXPECT_EQ(ChooseSupportedFormat(none, 2, usage::RenderTarget), fmt::Unknown);
  // A count of 0 is allowed and gives Unknown, the same answer as a list in which no format is
  // accepted.
  EXPECT_EQ(ChooseSupportedFormat(none, 0, 0), fmt::Unknown);
}

// ---- Reset and present -----------------------------------------------------------------

struct OrderLog {
  std::vector<std::string> events;
};

// Writes each call into a shared log, with " ok" added when the device is usable at that moment.
// The suffix thus tells on which side of the actual reset a call came. The test never registers a
// notifier by hand: constructing one is enough for the reset to reach it.
class LoggingNotifier final : public DeviceLostNotifier {
 public:
  // The device pointer is held by reference, so the callbacks see whatever the fixture's pointer
  // is at the time of the call and not a copy from construction.
  LoggingNotifier(OrderLog& log, std::string name, ReferenceDevice*& ref)
      : log_(log), name_(std::move(name)), ref_(ref) {}
  void onLost() override {
    // Before the reset: the device still refuses to draw.
    log_.events.push_back("lost " + name_ + (ref_->TestCooperativeLevel() == kOk ? " ok" : ""));
  }
  void onReset() override {
    log_.events.push_back("reset " + name_ + (ref_->TestCooperativeLevel() == kOk ? " ok" : ""));
  }

 private:
  OrderLog& log_;
  std::string name_;
  ReferenceDevice*& ref_;
};

TEST_F(RenderDeviceTest, ALostDeviceIsResetOnceItCanBe) {
  ASSERT_TRUE(createDevice(AdapterConfig::typical()));
  OrderLog log;
  LoggingNotifier older(log, "older", ref);
  LoggingNotifier newer(log, "newer", ref);
  static int forgotten;
  forgotten = 0;
  g_renderHooks.forgetBoundShaderVariants = [] { ++forgotten; };

  // Cache and device agree on a changed state before the loss.
  SetRenderState(rs::ZWriteEnable, 0);
  FlushRenderStates();
  // Both flags are set to true so that the false found after the reset shows that the reset
  // cleared them.
  alphaToCoverageWanted = alphaToCoverageApplied = true;

  ref->loseDevice();
  const uint32_t frames = g_renderDevice.frameCounter;
  // The loss is noticed by present, which sets the flag; loseDevice alone touches just the
  // reference device.
  g_renderDevice.present();
  EXPECT_TRUE(g_renderDevice.deviceLost);
  EXPECT_EQ(g_renderDevice.frameCounter, frames + 1);  // the frame time still moves

  // Still lost: nothing is released, nothing reset.
  EXPECT_FALSE(g_renderDevice.reset());
  EXPECT_TRUE(g_renderDevice.deviceLost);
  EXPECT_TRUE(log.events.empty());
  EXPECT_NE(g_renderDevice.defaultRenderTarget, nullptr);

  // The log is cleared right before the reset, so the count and the first call checked below
  // belong to the reset alone.
  ref->regainDevice();
  device->clearLog();
  ASSERT_TRUE(g_renderDevice.reset());
  EXPECT_FALSE(g_renderDevice.deviceLost);
  // Both passes go from the newest notifier to the oldest. The lost calls carry no " ok" because
  // the device is not usable yet; the reset calls do, so owners may create their resources again
  // there.
  EXPECT_EQ(log.events, (std::vector<std::string>{"lost newer", "lost older", "reset newer ok",
                                                  "reset older ok"}));

  // Every state of the three caches re-sent: render states in number order first.
  EXPECT_EQ(device->stateCallCount, 103u + 18u * kTextureStages + 13u * kSamplers);
  ASSERT_FALSE(device->stateCalls.empty());
  EXPECT_EQ(device->stateCalls.front(), (StateCall{StateKind::Render, rs::ZEnable, 1}));
  // The 0 was set by this test before the loss, so the reset must re-send the cached values and
  // not the defaults. The cull mode and the point size, which the test never touched, come from
  // the set-up at creation; 0x46000000 holds the bits of the float 8192.
  EXPECT_EQ(deviceRenderState(rs::ZWriteEnable), 0u);
  EXPECT_EQ(deviceRenderState(rs::CullMode), val::CullCw);
  EXPECT_EQ(deviceRenderState(rs::PointSizeMax), 0x46000000u);
  uint32_t v = 0;
  ref->GetSamplerState(15, samp::AddressU, &v);
  EXPECT_EQ(v, val::AddressBorder);
  ref->GetTextureStageState(0, tss::AlphaOp, &v);
  EXPECT_EQ(v, val::TopModulate);
  EXPECT_FALSE(alphaToCoverageWanted);
  EXPECT_FALSE(alphaToCoverageApplied);
  EXPECT_EQ(forgotten, 1);
  // Starts as a made-up non-null pointer, never followed, so that a null afterwards proves that
  // the call wrote it: no vertex shader is bound after the reset.
  VertexShader* vs = reinterpret_cast<VertexShader*>(1);
  ref->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);

  // The new back buffer is captured, and presenting works again.
  Surface* bb = nullptr;
  ASSERT_EQ(ref->GetBackBuffer(0, 0, kBackBufferMono, &bb), kOk);
  EXPECT_EQ(g_renderDevice.defaultRenderTarget, bb);
  bb->Release();
  g_renderDevice.present();
  EXPECT_FALSE(g_renderDevice.deviceLost);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// A resource of the default pool must be gone before the device can be reset: its owner
// releases it in onLost. An owner that keeps it makes the reset fail, and the next try
// succeeds once it lets go.
class DefaultPoolOwner final : public DeviceLostNotifier {
 public:
  void onLost() override {
    ++lost;
    // The pointer is set to null after the release because onLost can come again before any
    // onReset, and a second Release on the same texture would be one too many.
    if (releaseOnLost && texture) {
      texture->Release();
      texture = nullptr;
    }
  }
  void onReset() override { ++resets; }

  plat::gfx::Texture* texture = nullptr;
  bool releaseOnLost = false;
  int lost = 0;
  int resets = 0;
};

TEST_F(RenderDeviceTest, ResetWaitsForTheDefaultPoolObjectsToBeReleased) {
  ASSERT_TRUE(createDevice(AdapterConfig::typical()));
  DefaultPoolOwner owner;
  ASSERT_EQ(g_device->CreateTexture(16, 16, 1, usage::RenderTarget, fmt::A8R8G8B8, pool::Default,
                                    &owner.texture),
            kOk);

  // The owner is told of the loss but keeps its texture, so the reset fails. The notifier is then
  // left without its onReset, and the device stays in the not-reset state until a later try
  // succeeds.
  EXPECT_FALSE(g_renderDevice.reset());
  EXPECT_FALSE(g_renderDevice.deviceLost);  // a failed Reset leaves the flag as it was
  EXPECT_EQ(owner.lost, 1);
  EXPECT_EQ(owner.resets, 0);
  EXPECT_EQ(ref->misuseCount(), 1u);
  EXPECT_EQ(ref->TestCooperativeLevel(), kDeviceNotReset);
  // The failed try has left one misuse on the count; clearing it lets the zero at the end speak
  // for the second try alone.
  ref->clearMisuse();

  owner.releaseOnLost = true;
  ASSERT_TRUE(g_renderDevice.reset());
  EXPECT_EQ(owner.texture, nullptr);
  // The second try runs the lost pass again, so the counts are two losses against one reset.
  // Owners must accept onLost twice in a row.
  EXPECT_EQ(owner.lost, 2);
  EXPECT_EQ(owner.resets, 1);
  EXPECT_EQ(ref->TestCooperativeLevel(), kOk);
  ASSERT_NE(g_renderDevice.defaultRenderTarget, nullptr);
  g_renderDevice.present();
  EXPECT_FALSE(g_renderDevice.deviceLost);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(RenderDeviceTest, ResetAppliesNewPresentParameters) {
  AdapterConfig config = AdapterConfig::typical();
  config.multisampleQualities = {{4, 2}};
  ASSERT_TRUE(createDevice(config));
  // A reference to the device's own parameters: what is written here is what the next reset uses,
  // and a fallback made by the reset is written back into the same place.
  PresentParameters& p = g_renderDevice.presentParameters;
  p.backBufferWidth = 40;
  p.backBufferHeight = 30;
  p.multiSampleType = 4;
  p.multiSampleQuality = 1;
  ASSERT_TRUE(g_renderDevice.reset());
  EXPECT_EQ(g_renderDevice.viewportWidth, 40);
  EXPECT_EQ(g_renderDevice.viewportHeight, 30);
  // The size and type are read from the captured surface, so they show what the device really made
  // and not just what was asked for.
  SurfaceDesc desc{};
  g_renderDevice.defaultRenderTarget->GetDesc(&desc);
  EXPECT_EQ(desc.width, 40u);
  EXPECT_EQ(desc.multiSampleType, 4u);

  // A quality the adapter lacks falls back to no multisampling.
  p.multiSampleQuality = 2;
  ASSERT_TRUE(g_renderDevice.reset());
  EXPECT_EQ(p.multiSampleType, 0u);
  EXPECT_EQ(p.multiSampleQuality, 0u);
  g_renderDevice.defaultRenderTarget->GetDesc(&desc);
  EXPECT_EQ(desc.multiSampleType, 0u);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(RenderDeviceTest, PresentPassesTheListenerToTheSoundDevice) {
  ASSERT_TRUE(createDevice(AdapterConfig::typical()));
  static SoundListener got;
  static int calls;
  calls = 0;
  g_renderHooks.updateSoundListener = [](const SoundListener& l) {
    got = l;
    ++calls;
  };
  SetProjection(1.0f, 1.0f, 1.0f, 100.0f);
  Mat4f view;
  view.setUniform(1.0f);
  // The translation sits in the fourth row, and the camera position is its inverse: -5 in the view
  // puts the camera at +5. The listener position set below is different on purpose, to show that
  // present takes the position from the global and just the directions from the camera.
  view.m[3][0] = -5.0f;  // camera at x = 5
  SetView(view);
  g_soundListenerPosition = Vect3f(1.0f, 2.0f, 3.0f);
  const uint64_t presented = ref->presentedFrames();
  g_renderDevice.present();
  EXPECT_EQ(ref->presentedFrames(), presented + 1);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(got.position, Vect3f(1.0f, 2.0f, 3.0f));
  // The camera matrix is an inverse computed with a refined reciprocal: near, not exact.
  auto expectNear = [](const Vect3f& a, const Vect3f& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
  };
  expectNear(got.front, Vect3f(0.0f, 0.0f, -1.0f));
  expectNear(got.top, Vect3f(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(got.velocity, nullptr);
  EXPECT_EQ(got.distanceFactor, 1.0f);
  EXPECT_EQ(got.rolloffFactor, 0.2f);
  EXPECT_EQ(got.dopplerFactor, 1.0f);
  expectNear(GetCameraPosition(), Vect3f(5.0f, 0.0f, 0.0f));
  // The listener position is a global that outlives this test, so it is put back.
  g_soundListenerPosition = Vect3f();
}

// ---- Frame timer -----------------------------------------------------------------------

class FrameTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTimeFilter() = DeltaTimeFilter<4>{};
    // Ticks of 2^-20 s keep every frame time below exact in binary.
    secondsPerTick = 1.0 / 1048576.0;
    lastFrameTick = 0;
    framesPerSecond = fpsSecondsAccumulated = 0;
    fpsFramesCounted = 0;
    g_renderDevice = RenderDevice{};
  }
  void TearDown() override {
    // Clears the same globals again, then takes back the test's own tick scale so that it cannot
    // leak into later tests.
    SetUp();
    secondsPerTick = 0;
  }
  // Advances the clock by the seconds (a multiple of 2^-20) and measures a frame.
  void frame(double seconds) {
    // One microsecond of the fake clock serves as one tick of 2^-20 s, so 0.125 s is an advance of
    // exactly 131072 and nothing is lost in the conversion to an integer.
    clock_.advanceMicros(static_cast<uint64_t>(seconds * 1048576.0));
    g_renderDevice.updateFrameTime();
  }

  // The clock starts at 2^30 ticks, 1024 s at this scale, which makes the first frame measured
  // from tick 0 very long. It is declared before the scoped clock that points to it, so it is
  // destroyed after it.
  plat::FakeClock clock_{1u << 30};
  plat::ScopedClock scoped_{&clock_};
};

TEST_F(FrameTimerTest, WarmsUpClampsAndForgetsALongFrame) {
  // The first frame measures from tick 0: a huge time, clamped to 0.25, a quarter of it.
  g_renderDevice.updateFrameTime();
  EXPECT_EQ(g_renderDevice.frameTime, 0.0625);
  EXPECT_EQ(g_renderDevice.frameDt, 0.0625f);
  // The filter divides by four even before it is full. With the first 0.25 inside, the sums are
  // 0.375, 0.5 and 0.625, which give 0.09375, 0.125 and 0.15625; the fourth frame pushes the 0.25
  // out and leaves 0.5 / 4 = 0.125.
  const double warmUp[] = {0.09375, 0.125, 0.15625, 0.125};
  for (double expected : warmUp) {
    frame(0.125);
    EXPECT_EQ(g_renderDevice.frameTime, expected);
  }
  // A frame of 2 s counts as 0.25 s and is gone four frames later.
  frame(2.0);
  // Three frames of 0.125 and one clamped to 0.25 make 0.625 / 4 = 0.15625. The mean stays there
  // for three more frames, until the long one leaves the filter.
  EXPECT_EQ(g_renderDevice.frameTime, 0.15625);
  EXPECT_LE(g_renderDevice.frameTime - 0.125, 0.0625);
  for (int i = 0; i < 3; ++i) frame(0.125);
  EXPECT_EQ(g_renderDevice.frameTime, 0.15625);
  frame(0.125);
  EXPECT_EQ(g_renderDevice.frameTime, 0.125);
  // Ten microseconds count as 0.0001 s.
  for (int i = 0; i < 4; ++i) frame(10.0 / 1048576.0);
  EXPECT_DOUBLE_EQ(g_renderDevice.frameTime, 0.0001);
  // The calls add up as 1 + 4 + 1 + 3 + 1 + 4 = 14; clamped frames count like the others.
  EXPECT_EQ(g_renderDevice.frameCounter, 14u);
}

TEST_F(FrameTimerTest, FramesPerSecondOnlyAfterMoreThanOneSecond) {
  // The first frame and four more push the clamped 0.25 out of the filter. The sums are then
  // zeroed, so that the count below starts from steady frames of 0.125 s.
  g_renderDevice.updateFrameTime();
  for (int i = 0; i < 4; ++i) frame(0.125);
  framesPerSecond = 0;
  fpsSecondsAccumulated = 0;
  fpsFramesCounted = 0;
  // Eight frames of 0.125 s are exactly one second: not more than one.
  for (int i = 0; i < 8; ++i) frame(0.125);
  EXPECT_EQ(framesPerSecond, 0.0f);
  EXPECT_EQ(fpsFramesCounted, 8);
  frame(0.125);
  // The ninth frame takes the sum to 1.125 s, and 9 / 1.125 = 8. Both sums then start again from
  // zero.
  EXPECT_EQ(framesPerSecond, 8.0f);
  EXPECT_EQ(fpsFramesCounted, 0);
  EXPECT_EQ(fpsSecondsAccumulated, 0.0f);
  // The value stays until the next second is complete.
  for (int i = 0; i < 4; ++i) frame(0.25);
  EXPECT_EQ(framesPerSecond, 8.0f);
}

// ---- View and projection ---------------------------------------------------------------

TEST_F(RenderDeviceTest, ProjectionAndViewMatrices) {
  ASSERT_TRUE(createDevice(AdapterConfig::typical()));
  const float fov = 1.2f, aspect = 1.5f, zn = 0.5f, zf = 500.0f;
  SetProjection(fov, aspect, zn, zf);
  const Mat4f& p = g_renderView.projection;
  const float t = std::tan(fov / 2);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // A right-handed projection for row vectors: w becomes -z, and depth runs from 0 at z = -zn
      // to 1 at z = -zf. The values are compared exactly, so a change in how the terms are
      // computed can fail the test even if it is just as correct.
      float expected = 0;
      if (r == 0 && c == 0) expected = 1.0f / (aspect * t);
      if (r == 1 && c == 1) expected = 1.0f / t;
      if (r == 2 && c == 2) expected = zf / (zn - zf);
      if (r == 2 && c == 3) expected = -1.0f;
      if (r == 3 && c == 2) expected = zn * zf / (zn - zf);
      EXPECT_EQ(p.m[r][c], expected) << r << "," << c;
    }
  }
  Matrix onDevice{};
  ref->GetTransform(xform::Projection, &onDevice);
  EXPECT_EQ(std::memcmp(onDevice.m, p.m, sizeof p.m), 0);
  // The derived matrices wait for SetView.
  EXPECT_EQ(g_renderView.viewProjection, Mat4f{});

  Mat4f view;
  view.lookAt(Vect3f(0.0f, 0.0f, -1.0f), Vect3f(0.0f, 1.0f, 0.0f), Vect3f(3.0f, 4.0f, 5.0f));
  SetView(view);
  ref->GetTransform(xform::View, &onDevice);
  EXPECT_EQ(std::memcmp(onDevice.m, view.m, sizeof view.m), 0);
  EXPECT_EQ(g_renderView.viewTransposed, view.transpose());
  Mat4f vp;
  Mat4f::multiply(vp, p, view);  // view first, then projection
  EXPECT_EQ(g_renderView.viewProjection, vp);
  const Vect3f eye = GetCameraPosition();
  EXPECT_NEAR(eye.x, 3.0f, 1e-4f);
  EXPECT_NEAR(eye.y, 4.0f, 1e-4f);
  EXPECT_NEAR(eye.z, 5.0f, 1e-4f);
  const Vect3f forward = GetCameraForward();
  EXPECT_NEAR(forward.z, -1.0f, 1e-5f);
  EXPECT_NEAR(GetCameraUp().y, 1.0f, 1e-5f);
  // A point ahead of the camera is inside the frustum, one behind it is not.
  EXPECT_FALSE(g_renderView.frustum.testSphere(BoundingSphere{Vect3f(3.0f, 4.0f, -5.0f), 0.1f}));
  // testSphere answers true for a sphere that is outside. The eye is at z = 5 looking along -z, so
  // z = -5 is ten units ahead and z = 15 ten units behind.
  EXPECT_TRUE(g_renderView.frustum.testSphere(BoundingSphere{Vect3f(3.0f, 4.0f, 15.0f), 0.1f}));
}

// The far point under the cursor against the camera-space ray to the far plane, built
// from the lookAt frame and the projection's field of view alone.
TEST_F(RenderDeviceTest, CursorFarPointLiesOnTheFarPlaneUnderTheCursor) {
  ASSERT_TRUE(createDevice(AdapterConfig::typical()));
  const int w = 800, h = 600;
  const float fov = 1.0f, aspect = float(w) / float(h), zn = 1.0f, zf = 200.0f;
  const Vect3f eye(3.0f, 4.0f, 5.0f), dir(1.0f, 0.0f, -1.0f), upHint(0.0f, 1.0f, 0.0f);
  SetProjection(fov, aspect, zn, zf);
  Mat4f view;
  view.lookAt(dir, upHint, eye);
  SetView(view);

  auto normalized = [](Vect3f v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vect3f(v.x / l, v.y / l, v.z / l);
  };
  auto cross = [](Vect3f a, Vect3f b) {
    return Vect3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  };
  // The camera frame is rebuilt here without the view matrix, so that an error in the matrix
  // cannot cancel out in the comparison. Up needs no normalizing, as back and right are already of
  // unit length and at right angles.
  const Vect3f back = normalized(Vect3f(-dir.x, -dir.y, -dir.z));
  const Vect3f right = normalized(cross(upHint, back));
  const Vect3f up = cross(back, right);
  const float t = std::tan(fov / 2);

  struct Case {
    const char* name;
    int cx, cy;
  };
  const Case cases[] = {{"centre", w / 2, h / 2}, {"top left", 0, 0},       {"top right", w, 0},
                        {"bottom left", 0, h},    {"bottom right", w, h},  {"off centre", 200, 450}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The camera-space point on the far plane (z = -zf) along the pixel's ray.
    const float nx = (float(c.cx) / float(w) - 0.5f) * 2.0f;
    // Screen y grows downwards and device y upwards, hence the swapped difference. The off-centre
    // case at (200, 450) gives nx = (0.25 - 0.5) * 2 = -0.5 and ny = (0.5 - 0.75) * 2 = -0.5.
    const float ny = (0.5f - float(c.cy) / float(h)) * 2.0f;
    const float xc = nx * zf * aspect * t, yc = ny * zf * t, zc = -zf;
    const Vect3f expected(eye.x + xc * right.x + yc * up.x + zc * back.x,
                          eye.y + xc * right.y + yc * up.y + zc * back.y,
                          eye.z + xc * right.z + yc * up.z + zc * back.z);
    const Vect3f got = CursorFarPoint(c.cx, c.cy, w, h);
    // Scaled to the far distance, because rounding in the inverse matrix grows with it: 200 * 2e-4
    // = 0.04 units.
    const float tolerance = zf * 2e-4f;
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
  }

  // A screen without width or height asks for the centre ray, not a division by 0.
  const Vect3f centre = CursorFarPoint(w / 2, h / 2, w, h);
  for (const auto& [sw, sh] : {std::pair{0, h}, std::pair{w, 0}, std::pair{0, 0}}) {
    const Vect3f p = CursorFarPoint(w / 2, h / 2, sw, sh);
    const Vect3f q = CursorFarPoint(123, 45, sw, sh);
    SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh));
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
    // With one size at zero the other axis still follows the cursor, so q just has to be finite.
    // With both at zero no axis is left to follow and q must be the centre as well.
    if (sw == 0 && sh == 0) {
      EXPECT_NEAR(q.x, centre.x, 1e-3f);
      EXPECT_NEAR(q.y, centre.y, 1e-3f);
      EXPECT_NEAR(q.z, centre.z, 1e-3f);
    }
    EXPECT_NEAR(p.x, centre.x, 1e-3f);
    EXPECT_NEAR(p.y, centre.y, 1e-3f);
    EXPECT_NEAR(p.z, centre.z, 1e-3f);
  }
}

// Uses the overload that takes the matrix as an argument, so it needs neither a device nor a view
// set beforehand.
TEST(CursorFarPoint, AZeroWIsTakenAsOneMillionth) {
  // The fourth column of zeros gives every point w = 0.
  Mat4f m;
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
  // The point comes from (600 / 800 - 0.5) * 2 = 0.5 and (0.5 - 150 / 600) * 2 = 0.5, with depth 1
  // for the far plane. Divided by 1e-6 instead of 0, x becomes about 500000, large but finite.
  const Vect3f p = CursorFarPoint(600, 150, 800, 600, m);  // device point (0.5, 0.5, 1)
  EXPECT_FLOAT_EQ(p.x, 0.5f / 1e-6f);
  EXPECT_FLOAT_EQ(p.y, 0.5f / 1e-6f);
  EXPECT_FLOAT_EQ(p.z, 1.0f / 1e-6f);
  // A w of exactly 1 divides by nothing.
  m.m[3][3] = 1.0f;
  // The bottom left corner maps to (-1, -1, 1) and passes through unchanged, so the results can be
  // compared exactly.
  const Vect3f q = CursorFarPoint(0, 600, 800, 600, m);
  EXPECT_EQ(q.x, -1.0f);
  EXPECT_EQ(q.y, -1.0f);
  EXPECT_EQ(q.z, 1.0f);
}

}  // namespace
}  // namespace render_test
