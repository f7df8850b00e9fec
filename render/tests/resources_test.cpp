/*
 * Checks the wrappers that own device resources (textures, buffers, render targets, depth-stencil
 * surfaces) against the calls they make and the state they leave on the device. One long test
 * carries the kinds of resource through a lost device and a reset; a table of cases counts
 * creations, binds and copies on the recording device. Objects in the default pool must be
 * released before a reset can succeed, and are made again on their next bind, create or draw. The
 * tests share the global render device, so those that bind a target of their own bind the default
 * one again afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "render/device/resources.h"
#include "render/draw/immediate_mode.h"
#include "render/tests/render_core_fixture.h"

namespace render_test {
namespace {

class ResourcesTest : public RenderCoreTest {
 public:
  // Gives the surface the reference device really has bound, not the one the render core believes
  // is bound. The reference taken by the query is dropped at once, so the pointer is borrowed and
  // meant for comparing.
  Surface* deviceTarget() {
    Surface* s = nullptr;
    ref->GetRenderTarget(0, &s);
    if (s) s->Release();
    return s;
  }
  Surface* deviceDepth() {
    Surface* s = nullptr;
    ref->GetDepthStencilSurface(&s);
    if (s) s->Release();
    return s;
  }
  // Runs the whole loss in its required order: a reset while the device is lost has to fail, and
  // one after it is regained has to succeed. The misuse count then shows whether the device
  // objected to a call on the way.
  void loseAndReset() {
    ref->loseDevice();
    EXPECT_FALSE(g_renderDevice.reset());
    ref->regainDevice();
    ASSERT_TRUE(g_renderDevice.reset());
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
  }
  // Fills every level of a texture through lock and unlock with the byte b.
  static void fill(::Texture& t, int levels, uint8_t b) {
    for (int16_t level = 0; level < levels; ++level) {
      LockedRect r{};
      ASSERT_TRUE(t.lock(level, &r));
      // The checks read byte 0 of a level, so one row of pitch bytes is enough.
      std::memset(r.bits, b, static_cast<size_t>(r.pitch));  // the first row
      t.unlock();
    }
  }
};

TEST_F(ResourcesTest, EveryKindOfObjectComesThroughALostDevice) {
  ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical(), 4));  // multisampled
  ::Texture one, three, managed;
  ASSERT_TRUE(one.create(false, 1, 8, 8, fmt::A8R8G8B8));
  fill(one, 1, 0x11);
  ASSERT_TRUE(three.create(false, 3, 8, 8, fmt::A8R8G8B8));
  fill(three, 3, 0x22);
  // With three levels, unlock only fills the staging copy; this call sends it to the device
  // texture.
  three.upload();
  ASSERT_TRUE(managed.create(true, 1, 8, 8, fmt::A8R8G8B8));
  fill(managed, 1, 0x33);
  ::VertexBuffer vb, managedVb;
  ASSERT_EQ(g_device->CreateVertexBuffer(64, usage::WriteOnly, 0, pool::Default, &vb.buffer), kOk);
  ASSERT_EQ(g_device->CreateVertexBuffer(64, usage::WriteOnly, 0, pool::Managed, &managedVb.buffer),
            kOk);
  // The buffer was made directly on the device, so the wrapper has to be told by hand that it is
  // in the managed pool. It must still hold the buffer after the reset.
  managedVb.managed = true;
  ::IndexBuffer ib;
  ASSERT_EQ(g_device->CreateIndexBuffer(12, usage::WriteOnly, fmt::Index16, pool::Default, &ib.buffer),
            kOk);
  RenderTarget mips, multisampled;
  EXPECT_TRUE(mips.bind(16, 16, fmt::A8R8G8B8, true));
  // Gets a multisampled surface of its own only because the back buffer was created with 4
  // samples.
  EXPECT_TRUE(multisampled.bindMultisampled(16, 16));
  EXPECT_NE(multisampled.multisampledSurface, nullptr);
  EXPECT_EQ(deviceTarget(), multisampled.multisampledSurface);
  const Rect all{0, 0, 16, 16};
  EXPECT_NE(multisampled.resolve(&all), nullptr);
  DepthStencilSurface depth;
  EXPECT_TRUE(depth.bind(16, 16));
  // Drawing goes to the back buffer again.
  BindRenderTarget0(g_renderDevice.defaultRenderTarget);
  BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
  ImmediateMode& im = GetImmediateMode();
  g_device->BeginScene();
  // The first quad makes the immediate-mode buffers, so the loss has something to release there.
  im.drawQuad(0, 0, 4, 4, 1, 1, 0, 0);
  g_device->EndScene();
  ASSERT_NE(im.buffers[0], nullptr);
  // Values other than zero matter here: they make the zero upload check after the reset
  // meaningful. Had the constants been zero all along, it would pass even if the caches were never
  // cleared.
  const float four[4] = {1, 2, 3, 4};
  const int32_t ints[4] = {1, 2, 3, 4};
  SetVSFloat4Register(0, four);
  SetPSFloat4Register(0, four);
  VSConstI().set(0, 1, ints);
  PSConstI().set(0, 1, ints);
  VSConstB().set(0, 1, ints);
  PSConstB().set(0, 1, ints);
  draw();
  EXPECT_EQ(ref->misuseCount(), 0u);

  loseAndReset();  // fails with any default-pool object left

  EXPECT_EQ(one.texture, nullptr);
  EXPECT_EQ(three.texture, nullptr);
  EXPECT_EQ(vb.buffer, nullptr);
  EXPECT_EQ(ib.buffer, nullptr);
  EXPECT_EQ(im.buffers[0], nullptr);
  // Managed objects keep their handles and contents through the reset, as the 0x33 written before
  // it shows.
  ASSERT_NE(managed.texture, nullptr);
  ASSERT_NE(managedVb.buffer, nullptr);
  uint32_t pitch = 0;
  EXPECT_EQ(ref->levelBytes(managed.texture, 0, 0, &pitch)[0], 0x33);
  // The device's constants are zero and so are the caches: a zero uploads nothing.
  const float zero[4] = {};
  SetVSFloat4Register(0, zero);
  SetPSFloat4Register(0, zero);
  draw();
  const FrameLog& log = ref->currentFrame();
  // A cache still holding 1, 2, 3, 4 would take the zeros for a change and write them with this
  // draw.
  EXPECT_EQ(log.constWritesOf(log.draws.back()).size(), 0u);
  // Targets and the depth-stencil surface come back with their next bind.
  EXPECT_TRUE(mips.bind(16, 16, fmt::A8R8G8B8, true));
  EXPECT_EQ(deviceTarget(), mips.surface);
  EXPECT_TRUE(multisampled.bindMultisampled(16, 16));
  EXPECT_EQ(deviceTarget(), multisampled.multisampledSurface);
  EXPECT_TRUE(depth.bind(16, 16));
  EXPECT_EQ(deviceDepth(), depth.surface);
  BindRenderTarget0(g_renderDevice.defaultRenderTarget);
  BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
  // The owner makes its default-pool texture again.
  ResetTexture(one);
  EXPECT_TRUE(one.create(false, 1, 8, 8, fmt::A8R8G8B8));
  // Immediate drawing makes its buffers again.
  g_device->BeginScene();
  im.drawQuad(0, 0, 4, 4, 1, 1, 0, 0);
  g_device->EndScene();
  EXPECT_NE(im.buffers[0], nullptr);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

TEST_F(ResourcesTest, EdgeCasesAgainstTheDeviceCalls) {
  // The lambdas capture nothing; they reach the fixture through the first argument and the call
  // counters through the second.
  struct Case {
    const char* name;
    uint32_t multisample;  // of the back buffer
    std::function<void(ResourcesTest&, RecordingDevice&)> run;
  };
  const Case cases[] = {
      {"the same bind twice creates once and sets once", 0,
       [](ResourcesTest& t, RecordingDevice& d) {
         RenderTarget rt;
         EXPECT_TRUE(rt.bind(16, 16, fmt::A8R8G8B8, false));
         EXPECT_FALSE(rt.bind(16, 16, fmt::A8R8G8B8, false));
         EXPECT_EQ(d.calls.createTexture, 1u);
         EXPECT_EQ(d.calls.setRenderTarget, 1u);
         EXPECT_EQ(t.deviceTarget(), rt.surface);
         // rt dies at the end of the case, so the back buffer is bound again first.
         BindRenderTarget0(g_renderDevice.defaultRenderTarget);
       }},
      {"a new size re-creates, returns true and stays bound", 0,
       [](ResourcesTest& t, RecordingDevice& d) {
         RenderTarget rt;
         DepthStencilSurface ds;
         EXPECT_TRUE(rt.bind(16, 16, fmt::A8R8G8B8, false));
         EXPECT_TRUE(ds.bind(16, 16));
         EXPECT_FALSE(ds.bind(16, 16));
         EXPECT_TRUE(rt.bind(32, 16, fmt::A8R8G8B8, false));
         EXPECT_TRUE(ds.bind(32, 16));
         EXPECT_TRUE(rt.bind(32, 16, fmt::X8R8G8B8, false));  // a new format too
         // One texture each for 16 x 16, for 32 x 16 and for the new format. The depth surface is
         // made twice, as its repeated 16 x 16 bind is answered from the one it holds.
         EXPECT_EQ(d.calls.createTexture, 3u);
         EXPECT_EQ(d.calls.createDepthStencil, 2u);
         EXPECT_EQ(d.calls.setRenderTarget, 3u);
         EXPECT_EQ(d.calls.setDepthStencil, 2u);
         EXPECT_EQ(t.deviceTarget(), rt.surface);
         EXPECT_EQ(t.deviceDepth(), ds.surface);
         SurfaceDesc desc{};
         rt.surface->GetDesc(&desc);
         EXPECT_EQ(desc.width, 32u);
         EXPECT_EQ(desc.format, fmt::X8R8G8B8);
         ds.surface->GetDesc(&desc);
         EXPECT_EQ(desc.width, 32u);
         // The depth surface takes its format and sample type without the caller naming them; on
         // this device they are D16 and no multisampling.
         EXPECT_EQ(desc.format, fmt::D16);
         EXPECT_EQ(desc.multiSampleType, 0u);
         BindRenderTarget0(g_renderDevice.defaultRenderTarget);
         BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
       }},
      {"a one-level default-pool texture stages and uploads at every unlock", 0,
       [](ResourcesTest&, RecordingDevice& d) {
         ::Texture t;
         ASSERT_TRUE(t.create(false, 1, 4, 4, fmt::A8R8G8B8));
         // Lock makes a staging copy, and unlock uploads and frees it. The second fill therefore
         // needs a new one: 1 texture + 2 copies = 3 creations, with 2 uploads.
         fill(t, 1, 1);
         EXPECT_EQ(t.staging, nullptr);
         fill(t, 1, 2);
         EXPECT_EQ(d.calls.createTexture, 3u);  // the texture and two staging copies
         EXPECT_EQ(d.calls.updateTexture, 2u);
         EXPECT_EQ(t.lockedLevel, -1);
       }},
      {"a three-level one uploads once, at upload", 0,
       [](ResourcesTest& t, RecordingDevice& d) {
         ::Texture tex;
         ASSERT_TRUE(tex.create(false, 3, 4, 4, fmt::A8R8G8B8));
         // One staging copy serves the three locks, so there are 2 creations in all and a single
         // upload carries every level.
         fill(tex, 3, 7);
         EXPECT_EQ(d.calls.updateTexture, 0u);
         EXPECT_NE(tex.staging, nullptr);
         tex.upload();
         EXPECT_EQ(tex.staging, nullptr);
         EXPECT_EQ(d.calls.createTexture, 2u);
         EXPECT_EQ(d.calls.updateTexture, 1u);
         uint32_t pitch = 0;
         // Level 2 is the smallest level of a 4 x 4 texture, so finding 7 there shows that the
         // upload went past level 0.
         EXPECT_EQ(t.ref->levelBytes(tex.texture, 0, 2, &pitch)[0], 7);
       }},
      {"resolve without multisampling copies nothing", 0,
       [](ResourcesTest&, RecordingDevice& d) {
         RenderTarget rt;
         EXPECT_TRUE(rt.createMultisampled(8, 8));
         EXPECT_EQ(rt.multisampledSurface, nullptr);
         const Rect r{0, 0, 8, 8};
         // Without samples to resolve, the target draws straight into its texture, and resolve
         // just hands that back.
         EXPECT_EQ(rt.resolve(&r), rt.texture);
         EXPECT_NE(rt.texture, nullptr);
         EXPECT_EQ(d.calls.stretchRect, 0u);
       }},
      {"resolve with multisampling copies the rectangle once", 4,
       [](ResourcesTest& t, RecordingDevice& d) {
         RenderTarget rt;
         EXPECT_TRUE(rt.bindMultisampled(8, 8));
         EXPECT_FALSE(rt.bindMultisampled(8, 8));
         EXPECT_EQ(d.calls.createRenderTarget, 1u);
         // Drawing goes to the multisampled surface; the plain texture is not made until resolve
         // needs somewhere to copy to.
         EXPECT_EQ(rt.texture, nullptr);
         // Clear acts on the bound target, so it has to follow the bind.
         ASSERT_EQ(g_device->Clear(0, nullptr, clear::Target, 0xFF102030u, 1, 0), kOk);
         const Rect r{0, 0, 4, 4};
         plat::gfx::Texture* resolved = rt.resolve(&r);
         ASSERT_NE(resolved, nullptr);
         EXPECT_EQ(resolved, rt.texture);
         EXPECT_EQ(d.calls.stretchRect, 1u);
         // Pixel (3, 3) lies inside the 4 x 4 rectangle and takes the clear colour; (5, 5) lies
         // outside and must not.
         EXPECT_EQ(t.ref->pixel32(rt.surface, 3, 3), 0xFF102030u);
         EXPECT_NE(t.ref->pixel32(rt.surface, 5, 5), 0xFF102030u);
         BindRenderTarget0(g_renderDevice.defaultRenderTarget);
       }},
      {"a notifier destroyed in the middle leaves the next reset intact", 0,
       [](ResourcesTest& t, RecordingDevice&) {
         RenderTarget a;
         // Held by pointer so that it can be destroyed between its two neighbours. The walk at the
         // reset must then still reach both a and c without touching the freed one.
         auto b = std::make_unique<RenderTarget>();
         RenderTarget c;
         a.create(4, 4, fmt::A8R8G8B8, false);
         b->create(4, 4, fmt::A8R8G8B8, false);
         c.create(4, 4, fmt::A8R8G8B8, false);
         b.reset();
         t.loseAndReset();
         EXPECT_EQ(a.texture, nullptr);
         EXPECT_EQ(c.texture, nullptr);
         EXPECT_TRUE(a.bind(4, 4, fmt::A8R8G8B8, false));
         EXPECT_TRUE(c.bind(4, 4, fmt::A8R8G8B8, false));
         BindRenderTarget0(g_renderDevice.defaultRenderTarget);
       }},
      {"failed creations return false, stay empty and are tried again", 4,
       [](ResourcesTest& t, RecordingDevice& d) {
         ::Texture tex;
         // Makes the next creation fail and is used up by it, so the retry below succeeds without
         // setting it back.
         d.failCreations = 1;
         EXPECT_FALSE(tex.create(false, 1, 4, 4, fmt::A8R8G8B8));
         EXPECT_EQ(tex.texture, nullptr);
         EXPECT_TRUE(tex.create(false, 1, 4, 4, fmt::A8R8G8B8));
         const uint32_t live = t.ref->liveResourceCount();
         EXPECT_TRUE(tex.create(false, 1, 4, 4, fmt::A8R8G8B8));  // over a held one: no leak
         EXPECT_EQ(t.ref->liveResourceCount(), live);
         LockedRect locked{};
         d.failCreations = 1;
         // What fails here is the staging copy. The texture must not count as locked afterwards,
         // or the next lock could not start afresh.
         EXPECT_FALSE(tex.lock(0, &locked));
         EXPECT_EQ(tex.staging, nullptr);
         EXPECT_EQ(tex.lockedLevel, -1);
         EXPECT_TRUE(tex.lock(0, &locked));
         tex.unlock();
         RenderTarget rt;
         d.failCreations = 1;
         EXPECT_FALSE(rt.create(4, 4, fmt::A8R8G8B8, false));
         EXPECT_EQ(rt.texture, nullptr);
         EXPECT_EQ(rt.surface, nullptr);
         EXPECT_TRUE(rt.create(4, 4, fmt::A8R8G8B8, false));
         d.failCreations = 1;
         EXPECT_FALSE(rt.createMultisampled(4, 4));
         EXPECT_EQ(rt.multisampledSurface, nullptr);
         EXPECT_TRUE(rt.createMultisampled(4, 4));
       }},
      {"a depth-stencil surface that cannot be made leaves none bound", 0,
       [](ResourcesTest& t, RecordingDevice& d) {
         DepthStencilSurface ds;
         d.failCreations = 1;
         // True even though nothing was made: the earlier surface is no longer bound, and the
         // device is left with none. The failed size must not be remembered as held, or the same
         // bind below would skip the creation.
         EXPECT_TRUE(ds.bind(8, 8));
         EXPECT_EQ(ds.surface, nullptr);
         EXPECT_EQ(t.deviceDepth(), nullptr);
         EXPECT_TRUE(ds.bind(8, 8));  // tried again
         EXPECT_EQ(t.deviceDepth(), ds.surface);
         BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical(), c.multisample));
    // Drops the calls made while the device was set up, so a case counts only its own.
    device->clearLog();
    c.run(*this, *device);
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    // Checks the render core's own record of target 0, which has to name the back buffer before
    // the next case replaces the device.
    EXPECT_EQ(g_renderDevice.boundRenderTargets[0], g_renderDevice.defaultRenderTarget);
  }
}

// Static render targets and depth-stencil surfaces give their surfaces back when the
// shut-down resets the static objects, and stay usable notifiers.
TEST_F(ResourcesTest, StaticTargetsReleaseTheirSurfacesAtTheShutdownReset) {
  ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
  static StaticObject<RenderTarget> target;
  static StaticObject<DepthStencilSurface> depth;
  const uint32_t before = ref->liveResourceCount();
  EXPECT_TRUE(target->create(8, 8, fmt::A8R8G8B8, false));
  EXPECT_TRUE(depth->bind(8, 8));
  // The bind above left the static surface in use on the device; this detaches it before resetAll
  // releases it.
  BindDepthStencilSurface(g_renderDevice.defaultDepthStencil);
  // The target's texture together with its surface counts as one resource, the depth surface as
  // the other.
  EXPECT_EQ(ref->liveResourceCount(), before + 2);
  StaticObjectBase::resetAll();
  EXPECT_EQ(target->texture, nullptr);
  EXPECT_EQ(depth->surface, nullptr);
  EXPECT_EQ(ref->liveResourceCount(), before);
  int linked = 0;
  for (DeviceLostNotifier* n = DeviceLostNotifier::head(); n; n = n->nextNotifier()) {
    // The reset empties the objects but must leave them in the notifier list, or a later device
    // loss would pass them by.
    linked += n == &target.get() || n == &depth.get();
  }
  EXPECT_EQ(linked, 2);
  EXPECT_TRUE(target->bind(8, 8, fmt::A8R8G8B8, false));  // made again on its next use
  BindRenderTarget0(g_renderDevice.defaultRenderTarget);
}

TEST_F(ResourcesTest, VertexDeclarationsFillSuccessiveSlots) {
  ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
  VertexElement elements[3] = {
      {0, 0, decltype_::Float3, declmethod::Default, declusage::Position, 0},
      {0, 12, decltype_::Color, declmethod::Default, declusage::Color, 0},
      {1, 1, 1, 1, 1, 1},  // overwritten by the end marker
  };
  VertexDeclaration* slots[2] = {};
  VertexDeclaration** cursor = slots;
  // The end marker is written at the end pointer itself, so the array needs one spare element
  // there. The cursor is taken by reference and moves on one slot per call.
  CreateVertexDeclarationFromElements(elements, elements + 2, cursor);
  // This call overwrites elements[1] with the marker, so the longer declaration has to be made
  // first.
  CreateVertexDeclarationFromElements(elements, elements + 1, cursor);
  EXPECT_EQ(cursor, slots + 2);
  EXPECT_EQ(elements[2].stream, 0xFF);
  EXPECT_EQ(elements[2].type, decltype_::Unused);
  uint32_t counts[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(slots[i], nullptr);
    // A null array asks for the count alone.
    slots[i]->GetDeclaration(nullptr, &counts[i]);
    slots[i]->Release();
  }
  EXPECT_EQ(counts[0], 3u);  // two elements and the end marker
  EXPECT_EQ(counts[1], 2u);
}

}  // namespace
}  // namespace render_test
