// The draw log of a scripted frame, and the wrong uses of the device that fail and are
// counted.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>

#include "platform/gfx/tests/device_fixture.h"

namespace plat::gfx::testing {
namespace {

// Checks what the reference device records for valid drawing and how it answers invalid calls.
// SetUp makes one small set of objects on the device from the base fixture: four zeroed 12-byte
// vertices, six indices, a declaration, two shaders and a texture. The tests bind these, draw, and
// read the results through ref: the frame log, the misuse count, or pixels. TearDown releases the
// set before the base destroys the device. A test that swaps the device must release the set
// itself and null the pointers.
class DrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    vb = positions(4);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), kOk);
    // Four vertices of three floats, 4 * 12 = 48 bytes, the whole buffer.
    std::memset(data, 0, 48);
    ASSERT_EQ(vb->Unlock(), kOk);
    decl = positionDecl();
    ASSERT_EQ(device->CreateIndexBuffer(12, usage::WriteOnly, fmt::Index16, pool::Managed, &ib),
              kOk);
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), kOk);
    // Two triangles sharing the edge between vertices 1 and 2. Six 16-bit indices fill the 12
    // bytes, and the highest index is 3, which the index misuse cases build on.
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    std::memcpy(data, indices, sizeof indices);
    ASSERT_EQ(ib->Unlock(), kOk);
    ASSERT_EQ(device->CreateVertexShader(kVsCode, sizeof kVsCode, &vs), kOk);
    ASSERT_EQ(device->CreatePixelShader(kPsCode, sizeof kPsCode, &ps), kOk);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, fmt::DXT1, pool::Managed, &tex), kOk);
  }
  void TearDown() override {
    for (Object* o : std::initializer_list<Object*>{vb, decl, ib, vs, ps, tex}) {
      // A pointer is null when SetUp stopped early at a failed assertion or a test gave the object
      // up.
      if (o) o->Release();
    }
    DeviceTest::TearDown();
  }

  VertexBuffer* vb = nullptr;
  VertexDeclaration* decl = nullptr;
  IndexBuffer* ib = nullptr;
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  Texture* tex = nullptr;
};

TEST_F(DrawTest, ScriptedFrameIsLogged) {
  // Identity matrix in four registers; the 1 at position 15 is checked in the log later.
  const float vsConsts[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float psConst[4] = {0.5f, 0.25f, 0, 1};
  struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;
  } strip[4] = {};

  ASSERT_EQ(device->BeginScene(), kOk);
  ASSERT_EQ(device->SetVertexDeclaration(decl), kOk);
  ASSERT_EQ(device->SetStreamSource(0, vb, 0, 12), kOk);
  ASSERT_EQ(device->SetVertexShader(vs), kOk);
  ASSERT_EQ(device->SetPixelShader(ps), kOk);
  ASSERT_EQ(device->SetTexture(0, tex), kOk);
  // The only render state away from its default at the first draw, hence the single entry expected
  // for d0.
  ASSERT_EQ(device->SetRenderState(rs::CullMode, val::CullNone), kOk);
  ASSERT_EQ(device->SetSamplerState(0, samp::MinFilter, 2), kOk);
  ASSERT_EQ(device->SetVertexShaderConstantF(0, vsConsts, 4), kOk);
  ASSERT_EQ(device->SetPixelShaderConstantF(3, psConst, 1), kOk);
  // Starts at vertex 1, so the triangle takes 1, 2 and 3, the last ones in the buffer.
  ASSERT_EQ(device->DrawPrimitive(prim::TriangleList, 1, 1), kOk);

  ASSERT_EQ(device->SetRenderState(rs::CullMode, val::CullCcw), kOk);  // back to its default
  ASSERT_EQ(device->SetRenderState(rs::AlphaBlendEnable, 1), kOk);
  ASSERT_EQ(device->SetTextureStageState(1, tss::ColorOp, val::TopModulate), kOk);
  ASSERT_EQ(device->SetIndices(ib), kOk);
  ASSERT_EQ(device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, 4, 0, 2), kOk);

  ASSERT_EQ(device->SetVertexShader(nullptr), kOk);
  ASSERT_EQ(device->SetPixelShader(nullptr), kOk);
  ASSERT_EQ(device->SetFVF(fvf::XYZRHW | fvf::Diffuse), kOk);
  // A strip of two triangles needs 2 + 2 = 4 vertices, taken straight from strip with no vertex
  // buffer.
  ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, strip, sizeof(ScreenVertex)), kOk);
  ASSERT_EQ(device->EndScene(), kOk);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr), kOk);

  EXPECT_EQ(ref->misuseCount(), 0u);
  EXPECT_EQ(ref->presentedFrames(), 1u);
  // Present closes the frame: its log is then read through lastFrame, and the current one starts
  // empty.
  EXPECT_TRUE(ref->currentFrame().draws.empty());
  const FrameLog& log = ref->lastFrame();
  ASSERT_EQ(log.draws.size(), 3u);

  const DrawRecord& d0 = log.draws[0];
  EXPECT_EQ(d0.kind, DrawKind::Primitive);
  EXPECT_EQ(d0.type, prim::TriangleList);
  EXPECT_EQ(d0.startVertex, 1u);
  EXPECT_EQ(d0.primitiveCount, 1u);
  EXPECT_EQ(d0.vertexShader, vs);
  EXPECT_EQ(d0.pixelShader, ps);
  EXPECT_EQ(d0.declaration, decl);
  EXPECT_EQ(d0.textures[0], tex);
  EXPECT_EQ(d0.textures[1], nullptr);
  EXPECT_EQ(d0.streams[0].buffer, vb);
  EXPECT_EQ(d0.streams[0].stride, 12u);
  EXPECT_EQ(d0.renderTargets[0], backBuffer());
  EXPECT_EQ(log.renderState(d0, rs::CullMode), val::CullNone);
  EXPECT_EQ(log.renderStatesOf(d0).size(), 1u);
  EXPECT_EQ(log.samplerState(d0, 0, samp::MinFilter), 2u);
  EXPECT_EQ(log.samplerState(d0, 1, samp::MinFilter), 1u);
  // A draw owns the constant writes made since the draw before it, in call order: vertex registers
  // 0 to 3, then pixel register 3.
  auto writes = log.constWritesOf(d0);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].file, ConstFile::VertexF);
  EXPECT_EQ(writes[0].start, 0u);
  EXPECT_EQ(writes[0].count, 4u);
  // Words are counted across the whole write, so 15 is the last float of the fourth register.
  EXPECT_EQ(log.wordsOf(writes[0])[15], std::bit_cast<uint32_t>(1.0f));
  EXPECT_EQ(writes[1].file, ConstFile::PixelF);
  EXPECT_EQ(writes[1].start, 3u);
  EXPECT_EQ(log.wordsOf(writes[1])[1], std::bit_cast<uint32_t>(0.25f));

  const DrawRecord& d1 = log.draws[1];
  EXPECT_EQ(d1.kind, DrawKind::IndexedPrimitive);
  EXPECT_EQ(d1.indices, ib);
  EXPECT_EQ(d1.numVertices, 4u);
  EXPECT_EQ(log.renderState(d1, rs::CullMode), val::CullCcw);
  EXPECT_EQ(log.renderState(d1, rs::AlphaBlendEnable), 1u);
  EXPECT_EQ(log.renderStatesOf(d1).size(), 1u);  // only the blend differs from its default
  EXPECT_EQ(log.stageState(d1, 1, tss::ColorOp), val::TopModulate);
  EXPECT_EQ(log.stageState(d1, 2, tss::ColorOp), val::TopDisable);
  // No constants were set between the two draws. The registers still hold values, but the log
  // keeps writes, not contents.
  EXPECT_TRUE(log.constWritesOf(d1).empty());

  const DrawRecord& d2 = log.draws[2];
  EXPECT_EQ(d2.kind, DrawKind::PrimitiveUP);
  EXPECT_EQ(d2.type, prim::TriangleStrip);
  EXPECT_EQ(d2.fvf, fvf::XYZRHW | fvf::Diffuse);
  EXPECT_EQ(d2.declaration, nullptr);
  EXPECT_EQ(d2.vertexShader, nullptr);
  // Although vb was bound and never unbound here, a draw from caller memory reports no buffer on
  // stream 0.
  EXPECT_EQ(d2.streams[0].buffer, nullptr);
}

// Without the draw log, draws still draw and the frame's counters still count; no draw,
// state or constant is kept.
TEST_F(DrawTest, WithoutTheDrawLogDrawsDrawAndNothingIsKept) {
  AdapterConfig config = AdapterConfig::typical();
  config.drawLog = false;
  // These belong to the device that create is about to destroy, so they go first.
  for (Object* o : std::initializer_list<Object*>{vb, decl, ib, vs, ps, tex}) o->Release();
  // Keeps TearDown from releasing them a second time.
  vb = nullptr, decl = nullptr, ib = nullptr, vs = nullptr, ps = nullptr, tex = nullptr;
  create(config);
  struct ScreenVertex {
    float x, y, z, rhw;
    // The strip covers the 16 by 8 back buffer corner to corner, so pixel (5, 3) must take the
    // colour.
    uint32_t colour;
  } strip[4] = {{0, 0, 0, 1, 0xFF336699u}, {16, 0, 0, 1, 0xFF336699u}, {0, 8, 0, 1, 0xFF336699u},
                {16, 8, 0, 1, 0xFF336699u}};
  const float psConst[4] = {0.5f, 0.25f, 0, 1};
  // The second round shows that nothing builds up across Present and that clears starts again from
  // zero.
  for (int frame = 0; frame < 2; ++frame) {
    // Black first, so that the pixel read below proves the draw, not leftovers of the frame
    // before.
    ASSERT_EQ(device->Clear(0, nullptr, clear::Target, 0xFF000000u, 1.0f, 0), kOk);
    ASSERT_EQ(device->BeginScene(), kOk);
    ASSERT_EQ(device->SetRenderState(rs::CullMode, val::CullNone), kOk);
    ASSERT_EQ(device->SetPixelShaderConstantF(3, psConst, 1), kOk);
    ASSERT_EQ(device->SetFVF(fvf::XYZRHW | fvf::Diffuse), kOk);
    ASSERT_EQ(device->DrawPrimitiveUP(prim::TriangleStrip, 2, strip, sizeof(ScreenVertex)), kOk);
    EXPECT_EQ(ref->pixel32(backBuffer(), 5, 3), 0xFF336699u);
    const FrameLog& log = ref->currentFrame();
    EXPECT_TRUE(log.draws.empty());
    EXPECT_TRUE(log.renderStates.empty());
    EXPECT_TRUE(log.constWrites.empty());
    EXPECT_TRUE(log.constWords.empty());
    EXPECT_EQ(log.clears, 1u);
    ASSERT_EQ(device->EndScene(), kOk);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr), kOk);
  }
  EXPECT_EQ(ref->misuseCount(), 0u);
  EXPECT_TRUE(AdapterConfig::typical().drawLog) << "on for the device's users unless turned off";
}

// A lost device takes drawing calls with kOk and drops them, so a program can finish its scene;
// neither the log, the clear counter nor the misuse count moves.
TEST_F(DrawTest, DrawsOnALostDeviceSucceedWithoutRecording) {
  ASSERT_EQ(device->BeginScene(), kOk);
  ASSERT_EQ(device->SetVertexDeclaration(decl), kOk);
  ASSERT_EQ(device->SetStreamSource(0, vb, 0, 12), kOk);
  ref->loseDevice();  // in the middle of the scene, which the program still closes
  EXPECT_EQ(device->DrawPrimitive(prim::TriangleStrip, 0, 2), kOk);
  EXPECT_TRUE(ref->currentFrame().draws.empty());
  EXPECT_EQ(device->Clear(0, nullptr, clear::Target, 0, 1.0f, 0), kOk);
  EXPECT_EQ(ref->currentFrame().clears, 0u);
  ASSERT_EQ(device->EndScene(), kOk);
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// Follows 48 bytes through three kinds of lock: discard drops the contents, no-overwrite keeps
// them and adds to them, read-only looks at them.
TEST_F(DrawTest, BufferLocksDiscardAndAppend) {
  // Discard needs dynamic usage; a discard lock on the static vb is one of the misuse cases.
  VertexBuffer* dyn = positions(4, usage::Dynamic | usage::WriteOnly, pool::Default);
  void* data = nullptr;
  ASSERT_EQ(dyn->Lock(0, 24, &data, lock::Discard | lock::NoSysLock), kOk);
  std::memset(data, 0x11, 24);
  ASSERT_EQ(dyn->Unlock(), kOk);
  ASSERT_EQ(dyn->Lock(24, 24, &data, lock::NoOverwrite | lock::NoSysLock), kOk);
  std::memset(data, 0x22, 24);
  ASSERT_EQ(dyn->Unlock(), kOk);
  ASSERT_EQ(dyn->Lock(0, 0, &data, lock::ReadOnly), kOk);
  EXPECT_EQ(static_cast<uint8_t*>(data)[0], 0x11);  // kept by the NOOVERWRITE lock
  EXPECT_EQ(static_cast<uint8_t*>(data)[47], 0x22);
  ASSERT_EQ(dyn->Unlock(), kOk);
  ASSERT_EQ(dyn->Lock(24, 24, &data, lock::Discard), kOk);
  // data points at byte 24 of the buffer, which held 0x22 before.
  EXPECT_NE(static_cast<uint8_t*>(data)[0], 0x22);  // a discard throws the old contents away
  ASSERT_EQ(dyn->Unlock(), kOk);
  dyn->Release();
  EXPECT_EQ(ref->misuseCount(), 0u);
}

// Runs a table of wrong calls. Each must return kInvalidCall and add exactly one to the misuse
// count, so every helper call inside a case has to be valid itself.
TEST_F(DrawTest, MisuseFailsAndIsCounted) {
  Texture* defaultTex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::Default, &defaultTex), kOk);
  Texture* sysTex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, fmt::A8R8G8B8, pool::SystemMem, &sysTex), kOk);
  Surface* smallDepth = nullptr;
  // 8 by 8 against a 16 by 8 back buffer, thus too narrow.
  ASSERT_EQ(device->CreateDepthStencilSurface(8, 8, fmt::D16, 0, 0, true, &smallDepth), kOk);
  const float f4[8] = {};
  const int32_t i4[8] = {};
  const float plane[4] = {};
  void* data = nullptr;
  // Puts back valid bindings. Some cases leave a binding broken behind them, so each draw case
  // starts here and then breaks one thing.
  auto prepare = [&] {
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, vb, 0, 12);
    device->SetIndices(ib);
  };

  struct Case {
    const char* what;
    std::function<HResult()> call;
  };
  const Case cases[] = {
      {"lock a locked buffer",
       [&] {
         // The first lock is valid and the second is the misuse; Unlock leaves vb usable for later
         // cases.
         vb->Lock(0, 0, &data, 0);
         HResult r = vb->Lock(0, 0, &data, 0);
         vb->Unlock();
         return r;
       }},
      {"unlock an unlocked buffer", [&] { return vb->Unlock(); }},
      {"discard lock of a static buffer", [&] { return vb->Lock(0, 0, &data, lock::Discard); }},
      {"lock a default-pool texture", [&] {
         LockedRect lr;
         return defaultTex->LockRect(0, &lr, nullptr, 0);
       }},
      {"draw without a stream",
       [&] {
         prepare();
         device->SetStreamSource(0, nullptr, 0, 0);
         return device->DrawPrimitive(prim::TriangleList, 0, 1);
       }},
      {"draw without a vertex format",
       [&] {
         prepare();
         device->SetVertexDeclaration(nullptr);
         return device->DrawPrimitive(prim::TriangleList, 0, 1);
       }},
      {"draw outside a scene",
       [&] {
         prepare();
         // Steps out of the scene for one draw and reopens it, since later cases expect an open
         // one.
         device->EndScene();
         HResult r = device->DrawPrimitive(prim::TriangleList, 0, 1);
         device->BeginScene();
         return r;
       }},
      {"draw of no primitives",
       [&] {
         prepare();
         // Zero primitives is an error for lists, strips and indexed fans alike, not an empty
         // success.
         return device->DrawPrimitive(prim::TriangleList, 0, 0);
       }},
      {"strip of no primitives",
       [&] {
         prepare();
         return device->DrawPrimitive(prim::TriangleStrip, 0, 0);
       }},
      {"indexed fan of no primitives",
       [&] {
         prepare();
         return device->DrawIndexedPrimitive(prim::TriangleFan, 0, 0, 4, 0, 0);
       }},
      {"draw beyond the stream",
       [&] {
         prepare();
         // Vertices 2, 3 and 4 are asked for, but the buffer ends at 3.
         return device->DrawPrimitive(prim::TriangleList, 2, 1);
       }},
      {"stride smaller than the vertex",
       [&] {
         prepare();
         // The declaration reads 12 bytes per vertex, more than a stride of 8.
         device->SetStreamSource(0, vb, 0, 8);
         return device->DrawPrimitive(prim::PointList, 0, 1);
       }},
      {"index outside the vertex range",
       [&] {
         prepare();
         // Three vertices allow indices 0 to 2, and the second triangle uses 3.
         return device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, 3, 0, 2);
       }},
      {"indices beyond the index buffer",
       [&] {
         prepare();
         // Starting at position 3, two triangles read positions 3 to 8; the buffer has 0 to 5.
         return device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, 4, 3, 2);
       }},
      {"depth buffer smaller than the target",
       [&] {
         prepare();
         Surface* old = nullptr;
         device->GetDepthStencilSurface(&old);
         device->SetDepthStencilSurface(smallDepth);
         HResult r = device->DrawPrimitive(prim::TriangleList, 0, 1);
         // The old surface is bound again before the reference from the getter is given up, so
         // smallDepth does not affect later draws.
         device->SetDepthStencilSurface(old);
         old->Release();
         return r;
       }},
      {"vertex float register out of range",
       [&] { return device->SetVertexShaderConstantF(255, f4, 2); }},
      {"pixel float register out of range",
       [&] { return device->SetPixelShaderConstantF(32, f4, 1); }},
      {"pixel int register out of range",
       [&] { return device->SetPixelShaderConstantI(16, i4, 1); }},
      {"vertex bool register out of range",
       [&] { return device->SetVertexShaderConstantB(15, i4, 2); }},
      {"render state 0", [&] { return device->SetRenderState(0, 0); }},
      {"render state 210", [&] { return device->SetRenderState(210, 0); }},
      {"texture stage 8", [&] { return device->SetTextureStageState(8, tss::ColorOp, 0); }},
      {"texture-stage type 12", [&] { return device->SetTextureStageState(0, 12, 0); }},
      {"sampler 16", [&] { return device->SetSamplerState(16, samp::MinFilter, 0); }},
      {"sampler type 0", [&] { return device->SetSamplerState(0, 0, 0); }},
      {"texture stage 16", [&] { return device->SetTexture(16, tex); }},
      {"system-memory texture bound", [&] { return device->SetTexture(0, sysTex); }},
      {"render target 4", [&] { return device->SetRenderTarget(4, backBuffer()); }},
      {"no render target 0", [&] { return device->SetRenderTarget(0, nullptr); }},
      {"depth surface as render target", [&] { return device->SetRenderTarget(1, smallDepth); }},
      {"clip plane 6", [&] { return device->SetClipPlane(6, plane); }},
      {"viewport outside the target",
       [&] {
         // x + width is 10 + 10 = 20, beyond the 16 columns of the target.
         Viewport vp{10, 0, 10, 8, 0.0f, 1.0f};
         return device->SetViewport(&vp);
       }},
      {"Present inside a scene", [&] { return device->Present(nullptr, nullptr, nullptr); }},
      {"BeginScene twice", [&] { return device->BeginScene(); }},
      {"two elements of one usage",
       [&] {
         const VertexElement e[] = {{0, 0, decltype_::Float3, 0, declusage::Position, 0},
                                    {0, 12, decltype_::Float3, 0, declusage::Position, 0},
                                    kDeclEnd};
         VertexDeclaration* d = nullptr;
         return device->CreateVertexDeclaration(e, &d);
       }},
      {"pixel code as a vertex shader",
       [&] {
         VertexShader* s = nullptr;
         return device->CreateVertexShader(kPsCode, sizeof kPsCode, &s);
       }},
  };

  // Draw cases need an open scene, and the Present and BeginScene cases are wrong only because one
  // is open.
  ASSERT_EQ(device->BeginScene(), kOk);
  for (const Case& c : cases) {
    uint32_t before = ref->misuseCount();
    EXPECT_EQ(c.call(), kInvalidCall) << c.what;
    EXPECT_EQ(ref->misuseCount(), before + 1) << c.what;
  }
  ASSERT_EQ(device->EndScene(), kOk);
  EXPECT_EQ(ref->misuseCount(), std::size(cases));
  EXPECT_EQ(ref->misuses().front(), "locking a locked buffer");
  EXPECT_TRUE(ref->currentFrame().draws.empty());
  defaultTex->Release();
  sysTex->Release();
  smallDepth->Release();
}

}  // namespace
}  // namespace plat::gfx::testing
