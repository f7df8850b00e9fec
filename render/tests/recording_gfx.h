// Forwarding wrappers around the reference graphics device and factory that record what
// the render core asks of them: every state call in order (the device's own log keeps
// only the values at each draw), a count of the other calls that change the device, and
// the behaviour flags of device creation.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/states.h"

namespace render_test {

using namespace plat::gfx;
using plat::WindowHandle;

// The kind is part of a call's identity because index ranges overlap: render state 14 and type 0
// of sampler 1 (1 * 14 + 0) both carry index 14.
enum class StateKind : uint8_t { Render, Stage, Sampler };

// Holds the arguments of one state setter as passed. Setting a state to the value it already has
// still adds an entry, so redundant calls show up in the log.
struct StateCall {
  StateKind kind;
  // Folding two numbers into one keeps a single field for all kinds. Stage 2 with type 5 gives 2 *
  // 33 + 5 = 71, and 71 / 33 and 71 % 33 give the pair back. This holds only while the type is
  // below the multiplier; a larger one would look like a type of the next stage or sampler.
  uint32_t index;  // render-state number, stage * 33 + type, or sampler * 14 + type
  uint32_t value;
  // Compares all three fields, so two whole logs can be compared with the vector's own equality,
  // order included.
  friend bool operator==(const StateCall&, const StateCall&) = default;
};

// The range and flags exactly as the caller asked for them, before the inner buffer interprets or
// rejects them.
struct BufferLock {
  uint32_t offset;
  uint32_t size;
  uint32_t flags;
};

// A vertex buffer in front of the device's own, recording its locks; the device sees
// the inner buffer (RecordingDevice unwraps it). It owns one reference to the inner one.
// While *failLocks is above 0, a lock fails as on a lost device and counts it down.
class RecordingVertexBuffer final : public plat::gfx::VertexBuffer {
 public:
  // Takes over the caller's reference to inner without adding one, so the caller must not release
  // it afterwards. The two other pointers are borrowed and must stay valid for as long as the
  // wrapper can be locked. The locks pointer may not be null, while a null failLocks means no lock
  // is made to fail.
  RecordingVertexBuffer(plat::gfx::VertexBuffer* inner, std::vector<BufferLock>* locks,
                        uint32_t* failLocks = nullptr)
      : inner_(inner), locks_(locks), failLocks_(failLocks) {}
  // Hands out a borrowed pointer: no reference is added, so it is good only while something else
  // keeps the inner buffer alive.
  plat::gfx::VertexBuffer* inner() const { return inner_; }

  ResourceType GetType() const override { return inner_->GetType(); }
  Pool GetPool() const override { return inner_->GetPool(); }
  HResult Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override {
    // Logged before the outcome is known, so a lock that fails, forced or real, is in the log too.
    locks_->push_back({offset, size, flags});
    // With the counter at 2, the first two locks fail and the third reaches the inner buffer, yet
    // all three are logged. A forced failure leaves the inner buffer unlocked.
    if (failLocks_ && *failLocks_ > 0) {
      --*failLocks_;
      // Clears the output so that a caller who ignores the result gets a null pointer and not a
      // stale address.
      if (data) *data = nullptr;
      return kDeviceLost;
    }
    return inner_->Lock(offset, size, data, flags);
  }
  HResult Unlock() override { return inner_->Unlock(); }
  HResult GetDesc(BufferDesc* desc) override { return inner_->GetDesc(desc); }

 private:
  // Ends the wrapper's life when told it is no longer alive. Because it deletes itself, it must
  // have been made with new, and no member may be touched after the delete.
  void onAlive(bool alive) override {
    if (alive) return;
    // Gives back the one reference taken over at construction. This has to come before the delete,
    // which ends the life of the inner_ pointer. The inner buffer may live on if others still hold
    // references to it.
    inner_->Release();
    delete this;
  }
  plat::gfx::VertexBuffer* inner_;
  // For buffers made by RecordingDevice this is the device's bufferLocks, so its wrapped buffers
  // write into one shared log in the order of their locks. The entries do not say which buffer was
  // locked.
  std::vector<BufferLock>* locks_;
  // Also shared between the buffers of a RecordingDevice: a count of 2 may be used up by two
  // different buffers.
  uint32_t* failLocks_;
};

// The device's own buffer behind a buffer the render core holds.
inline plat::gfx::VertexBuffer* innerBuffer(plat::gfx::VertexBuffer* b) {
  // The cast yields null both for a null pointer and for a buffer that is not wrapped. In either
  // case b is returned as it came, so callers need not know whether wrapping was on when the
  // buffer was created.
  auto* r = dynamic_cast<RecordingVertexBuffer*>(b);
  return r ? r->inner() : b;
}

// Counts of the calls the resource and shader tests look at.
struct CallCounts {
  // Counts 2D textures only; cube textures have no counter. Like the other creation counters, it
  // rises before any failure is decided, so it counts attempts and not resources that exist.
  uint32_t createTexture = 0;
  uint32_t createRenderTarget = 0;
  uint32_t createDepthStencil = 0;
  uint32_t createVertexBuffer = 0;
  // This and the other counters of non-creation calls are raised together with otherCalls, so
  // adding the two up would count such a call twice. The create counters are not part of
  // otherCalls.
  uint32_t setRenderTarget = 0;
  uint32_t setDepthStencil = 0;
  uint32_t updateTexture = 0;
  uint32_t stretchRect = 0;
  uint32_t setVertexShader = 0;
  uint32_t setPixelShader = 0;
  // Rises only for the xform::World transform; other transforms show up just in otherCalls.
  uint32_t setWorldTransform = 0;
};

// Not reference-counted by its users: it lives as long as the test that made it, and
// it never owns the wrapped device.
class RecordingDevice final : public Device {
 public:
  // The inner device must not be null and must outlive this object, since the forwarding methods
  // use the pointer without a check.
  explicit RecordingDevice(Device* inner) : inner_(inner) {}
  Device* inner() const { return inner_; }

  std::vector<StateCall> stateCalls;
  // Rises even when keepLog is off, so it equals stateCalls.size() only if keepLog has stayed on
  // since the last clearLog.
  uint64_t stateCallCount = 0;
  // Leaves out the three state setters, which have stateCallCount, as well as the Create* and Get*
  // calls.
  uint64_t otherCalls = 0;  // other Set*, Draw*, scenes, Clear, Present, Reset, ...
  // Turning it off avoids the growth of the vector, whose allocations would otherwise be part of
  // what is timed. Entries already logged stay.
  bool keepLog = true;      // benchmarks count without logging
  CallCounts calls;
  // The next this many creations of a texture, surface or buffer fail as out of video
  // memory (whatever the pool), before the device is asked.
  uint32_t failCreations = 0;
  // Vertex buffers come wrapped, so that their locks are recorded in bufferLocks.
  bool wrapVertexBuffers = false;
  // Wrapped buffers keep the addresses of this vector and of failLocks, so this device object must
  // stay in place and outlive any lock of a buffer it wrapped.
  std::vector<BufferLock> bufferLocks;
  // The next this many locks of a wrapped vertex buffer fail.
  uint32_t failLocks = 0;

  // Empties what was recorded but leaves the settings alone: keepLog, wrapVertexBuffers and any
  // failures still pending in failCreations and failLocks carry over into the next part of a test.
  void clearLog() {
    stateCalls.clear();
    stateCallCount = 0;
    otherCalls = 0;
    calls = CallCounts{};
    bufferLocks.clear();
  }

  HResult TestCooperativeLevel() override { return inner_->TestCooperativeLevel(); }
  // A reset does not clear the log, so the state calls before and after it form one sequence.
  HResult Reset(PresentParameters* params) override {
    ++otherCalls;
    return inner_->Reset(params);
  }
  HResult Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow) override {
    ++otherCalls;
    return inner_->Present(source, dest, overrideWindow);
  }
  uint32_t GetAvailableTextureMem() override { return inner_->GetAvailableTextureMem(); }
  HResult GetDeviceCaps(Caps* caps) override { return inner_->GetDeviceCaps(caps); }
  HResult BeginScene() override {
    ++otherCalls;
    return inner_->BeginScene();
  }
  HResult EndScene() override {
    ++otherCalls;
    return inner_->EndScene();
  }
  HResult SetGammaRamp(uint32_t swapChain, uint32_t flags, const GammaRamp* ramp) override {
    ++otherCalls;
    return inner_->SetGammaRamp(swapChain, flags, ramp);
  }
  void GetGammaRamp(uint32_t swapChain, GammaRamp* ramp) override {
    inner_->GetGammaRamp(swapChain, ramp);
  }
  HResult GetBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType type,
                        Surface** surface) override {
    return inner_->GetBackBuffer(swapChain, index, type, surface);
  }
  // The counters go up before the device is asked, here and in the other setters, so a call that
  // the device refuses is counted as well.
  HResult SetRenderTarget(uint32_t index, Surface* surface) override {
    ++otherCalls;
    ++calls.setRenderTarget;
    return inner_->SetRenderTarget(index, surface);
  }
  HResult GetRenderTarget(uint32_t index, Surface** surface) override {
    return inner_->GetRenderTarget(index, surface);
  }
  HResult SetDepthStencilSurface(Surface* surface) override {
    ++otherCalls;
    ++calls.setDepthStencil;
    return inner_->SetDepthStencilSurface(surface);
  }
  HResult GetDepthStencilSurface(Surface** surface) override {
    return inner_->GetDepthStencilSurface(surface);
  }
  HResult Clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t color, float z,
                uint32_t stencil) override {
    ++otherCalls;
    return inner_->Clear(rectCount, rects, flags, color, z, stencil);
  }
  HResult StretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                      TextureFilter filter) override {
    ++otherCalls;
    ++calls.stretchRect;
    return inner_->StretchRect(source, sourceRect, dest, destRect, filter);
  }
  // Reading pixels back counts nowhere, here and in GetFrontBufferData, so a test can fetch an
  // image without disturbing its counts.
  HResult GetRenderTargetData(Surface* renderTarget, Surface* dest) override {
    return inner_->GetRenderTargetData(renderTarget, dest);
  }
  HResult GetFrontBufferData(uint32_t swapChain, Surface* dest) override {
    return inner_->GetFrontBufferData(swapChain, dest);
  }
  HResult UpdateTexture(BaseTexture* source, BaseTexture* dest) override {
    ++otherCalls;
    ++calls.updateTexture;
    return inner_->UpdateTexture(source, dest);
  }
  HResult CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                        Format format, Pool pool, plat::gfx::Texture** texture) override {
    ++calls.createTexture;
    // A forced failure returns after the counter has risen but before the inner device is reached,
    // so the device holds no trace of the attempt.
    if (failCreation(texture)) return kOutOfVideoMemory;
    return inner_->CreateTexture(width, height, levels, usage, format, pool, texture);
  }
  // Draws on the same failure budget as the other resource creations. With failCreations at 2, a
  // failed cube texture leaves one more failure for whatever resource is created next.
  HResult CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                            Pool pool, CubeTexture** texture) override {
    if (failCreation(texture)) return kOutOfVideoMemory;
    return inner_->CreateCubeTexture(edge, levels, usage, format, pool, texture);
  }
  HResult CreateRenderTarget(uint32_t width, uint32_t height, Format format,
                             MultisampleType multiSample, uint32_t quality, bool lockable,
                             Surface** surface) override {
    ++calls.createRenderTarget;
    if (failCreation(surface)) return kOutOfVideoMemory;
    return inner_->CreateRenderTarget(width, height, format, multiSample, quality, lockable,
                                      surface);
  }
  HResult CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                    MultisampleType multiSample, uint32_t quality, bool discard,
                                    Surface** surface) override {
    ++calls.createDepthStencil;
    if (failCreation(surface)) return kOutOfVideoMemory;
    return inner_->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard,
                                             surface);
  }
  HResult CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool,
                                      Surface** surface) override {
    if (failCreation(surface)) return kOutOfVideoMemory;
    return inner_->CreateOffscreenPlainSurface(width, height, format, pool, surface);
  }
  // The wrapVertexBuffers flag is read at creation, so changing it later affects only new buffers.
  // Wrapped and plain buffers can therefore exist side by side.
  HResult CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool,
                             plat::gfx::VertexBuffer** buffer) override {
    ++calls.createVertexBuffer;
    if (failCreation(buffer)) return kOutOfVideoMemory;
    const HResult r = inner_->CreateVertexBuffer(length, usage, fvf, pool, buffer);
    // Wraps only after success, when the output holds a real buffer. The wrapper takes over the
    // reference that the creation returned, so the caller ends up owning one reference to the
    // wrapper and releases it like any other buffer.
    if (succeeded(r) && wrapVertexBuffers) {
      *buffer = new RecordingVertexBuffer(*buffer, &bufferLocks, &failLocks);
    }
    return r;
  }
  // Index buffers are never wrapped, which is why SetIndices can pass its argument straight on and
  // their locks are not logged.
  HResult CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool,
                            plat::gfx::IndexBuffer** buffer) override {
    if (failCreation(buffer)) return kOutOfVideoMemory;
    return inner_->CreateIndexBuffer(length, usage, format, pool, buffer);
  }
  // Declarations and shaders do not consult failCreations, so a pending failure waits for the next
  // texture, surface or buffer.
  HResult CreateVertexDeclaration(const VertexElement* elements,
                                  VertexDeclaration** decl) override {
    return inner_->CreateVertexDeclaration(elements, decl);
  }
  HResult CreateVertexShader(const void* code, size_t size, VertexShader** shader) override {
    return inner_->CreateVertexShader(code, size, shader);
  }
  HResult CreatePixelShader(const void* code, size_t size, PixelShader** shader) override {
    return inner_->CreatePixelShader(code, size, shader);
  }
  HResult SetViewport(const Viewport* viewport) override {
    ++otherCalls;
    return inner_->SetViewport(viewport);
  }
  HResult GetViewport(Viewport* viewport) override { return inner_->GetViewport(viewport); }
  HResult SetTransform(TransformType type, const Matrix* matrix) override {
    ++otherCalls;
    if (type == xform::World) ++calls.setWorldTransform;
    return inner_->SetTransform(type, matrix);
  }
  HResult GetTransform(TransformType type, Matrix* matrix) override {
    return inner_->GetTransform(type, matrix);
  }
  // Recorded before it is forwarded, so the log shows what was asked for even if the device
  // refuses it. The three state setters do not touch otherCalls.
  HResult SetRenderState(uint32_t state, uint32_t value) override {
    record(StateKind::Render, state, value);
    return inner_->SetRenderState(state, value);
  }
  HResult GetRenderState(uint32_t state, uint32_t* value) override {
    return inner_->GetRenderState(state, value);
  }
  HResult SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override {
    // The multiplier must match the one a test uses to build its expected StateCall entries, or
    // equal calls would compare as different.
    record(StateKind::Stage, stage * kTextureStageStateTypes + type, value);
    return inner_->SetTextureStageState(stage, type, value);
  }
  HResult GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) override {
    return inner_->GetTextureStageState(stage, type, value);
  }
  HResult SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override {
    // Sampler 3 with type 6 is logged as 3 * 14 + 6 = 48. The device still gets the two numbers
    // separately.
    record(StateKind::Sampler, sampler * kSamplerStateTypes + type, value);
    return inner_->SetSamplerState(sampler, type, value);
  }
  HResult GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) override {
    return inner_->GetSamplerState(sampler, type, value);
  }
  HResult SetTexture(uint32_t stage, BaseTexture* texture) override {
    ++otherCalls;
    return inner_->SetTexture(stage, texture);
  }
  HResult GetTexture(uint32_t stage, BaseTexture** texture) override {
    return inner_->GetTexture(stage, texture);
  }
  HResult SetScissorRect(const Rect* rect) override {
    ++otherCalls;
    return inner_->SetScissorRect(rect);
  }
  HResult GetScissorRect(Rect* rect) override { return inner_->GetScissorRect(rect); }
  HResult SetClipPlane(uint32_t index, const float* plane) override {
    ++otherCalls;
    return inner_->SetClipPlane(index, plane);
  }
  HResult GetClipPlane(uint32_t index, float* plane) override {
    return inner_->GetClipPlane(index, plane);
  }
  HResult SetVertexShader(VertexShader* shader) override {
    ++otherCalls;
    ++calls.setVertexShader;
    return inner_->SetVertexShader(shader);
  }
  HResult GetVertexShader(VertexShader** shader) override {
    return inner_->GetVertexShader(shader);
  }
  HResult SetPixelShader(PixelShader* shader) override {
    ++otherCalls;
    ++calls.setPixelShader;
    return inner_->SetPixelShader(shader);
  }
  HResult GetPixelShader(PixelShader** shader) override { return inner_->GetPixelShader(shader); }
  HResult SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    ++otherCalls;
    return inner_->SetVertexShaderConstantF(start, data, count);
  }
  HResult SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override {
    ++otherCalls;
    return inner_->SetVertexShaderConstantI(start, data, count);
  }
  HResult SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    ++otherCalls;
    return inner_->SetVertexShaderConstantB(start, data, count);
  }
  HResult SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override {
    ++otherCalls;
    return inner_->SetPixelShaderConstantF(start, data, count);
  }
  HResult SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override {
    ++otherCalls;
    return inner_->SetPixelShaderConstantI(start, data, count);
  }
  HResult SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    ++otherCalls;
    return inner_->SetPixelShaderConstantB(start, data, count);
  }
  HResult GetVertexShaderConstantF(uint32_t start, float* data, uint32_t count) override {
    return inner_->GetVertexShaderConstantF(start, data, count);
  }
  HResult GetPixelShaderConstantF(uint32_t start, float* data, uint32_t count) override {
    return inner_->GetPixelShaderConstantF(start, data, count);
  }
  HResult SetStreamSource(uint32_t stream, plat::gfx::VertexBuffer* buffer, uint32_t offset,
                          uint32_t stride) override {
    ++otherCalls;
    // The device must be given a buffer of its own making and not the wrapper. A null buffer,
    // which unbinds the stream, passes through innerBuffer unchanged.
    return inner_->SetStreamSource(stream, innerBuffer(buffer), offset, stride);
  }
  HResult SetIndices(plat::gfx::IndexBuffer* buffer) override {
    ++otherCalls;
    return inner_->SetIndices(buffer);
  }
  HResult SetFVF(uint32_t fvf) override {
    ++otherCalls;
    return inner_->SetFVF(fvf);
  }
  HResult GetFVF(uint32_t* fvf) override { return inner_->GetFVF(fvf); }
  HResult SetVertexDeclaration(VertexDeclaration* decl) override {
    ++otherCalls;
    return inner_->SetVertexDeclaration(decl);
  }
  HResult GetVertexDeclaration(VertexDeclaration** decl) override {
    return inner_->GetVertexDeclaration(decl);
  }
  HResult DrawPrimitive(PrimitiveType type, uint32_t startVertex,
                        uint32_t primitiveCount) override {
    ++otherCalls;
    return inner_->DrawPrimitive(type, startVertex, primitiveCount);
  }
  HResult DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertexIndex, uint32_t minIndex,
                               uint32_t numVertices, uint32_t startIndex,
                               uint32_t primitiveCount) override {
    ++otherCalls;
    return inner_->DrawIndexedPrimitive(type, baseVertexIndex, minIndex, numVertices, startIndex,
                                        primitiveCount);
  }
  HResult DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices,
                          uint32_t stride) override {
    ++otherCalls;
    return inner_->DrawPrimitiveUP(type, primitiveCount, vertices, stride);
  }

 private:
  // Ignores the notice on purpose: the object may be a local or a member of a test, so deleting it
  // here would be wrong, and the borrowed inner device must not be released.
  void onAlive(bool) override {}
  // Uses up one forced failure if any is pending and tells the caller to give up. With
  // failCreations at 1, the first call returns true and lowers it to 0, and the next returns
  // false. It is a template only because the output pointers differ in type.
  template <class T>
  bool failCreation(T** out) {
    if (failCreations == 0) return false;
    --failCreations;
    // Leaves null in the output, so a caller that checks the pointer and not the result also sees
    // the failure.
    if (out) *out = nullptr;
    return true;
  }
  // The common path of the three state setters. The count is kept apart from the log so that it
  // stays right when logging is off.
  void record(StateKind kind, uint32_t index, uint32_t value) {
    ++stateCallCount;
    if (keepLog) stateCalls.push_back({kind, index, value});
  }
  Device* inner_;
};

// Passes adapter and format queries on unrecorded and notes only device creation. The device it
// hands out is the inner factory's own, not a RecordingDevice; recording that device's calls takes
// a separate wrapper.
class RecordingFactory final : public Factory {
 public:
  // Borrows the inner factory, which must not be null and must outlive this object.
  explicit RecordingFactory(Factory* inner) : inner_(inner) {}
  Factory* inner() const { return inner_; }

  // Counts attempts, so a device creation that fails and is tried again counts twice.
  uint32_t createDeviceCalls = 0;
  // Holds the flags of the latest attempt only, whether or not it succeeded. As 0 is also the
  // starting value, check createDeviceCalls to tell whether there was an attempt at all.
  uint32_t lastBehaviorFlags = 0;

  uint32_t GetAdapterCount() override { return inner_->GetAdapterCount(); }
  HResult GetAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) override {
    return inner_->GetAdapterDisplayMode(adapter, mode);
  }
  HResult GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* id) override {
    return inner_->GetAdapterIdentifier(adapter, flags, id);
  }
  HResult GetDeviceCaps(uint32_t adapter, DeviceType type, Caps* caps) override {
    return inner_->GetDeviceCaps(adapter, type, caps);
  }
  HResult CheckDeviceMultiSampleType(uint32_t adapter, DeviceType type, Format surfaceFormat,
                                     bool windowed, MultisampleType multiSample,
                                     uint32_t* qualityLevels) override {
    return inner_->CheckDeviceMultiSampleType(adapter, type, surfaceFormat, windowed, multiSample,
                                              qualityLevels);
  }
  HResult CheckDeviceFormat(uint32_t adapter, DeviceType type, Format adapterFormat, uint32_t usage,
                            ResourceType resourceType, Format checkFormat) override {
    return inner_->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType,
                                     checkFormat);
  }
  HResult GetAvailableVidMem(uint32_t* total, uint32_t* free) override {
    return inner_->GetAvailableVidMem(total, free);
  }
  HResult CreateDevice(uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                       uint32_t behaviorFlags, PresentParameters* params,
                       Device** device) override {
    // Both fields are set before the call is forwarded, so they are up to date even when the inner
    // factory fails.
    ++createDeviceCalls;
    lastBehaviorFlags = behaviorFlags;
    return inner_->CreateDevice(adapter, type, focusWindow, behaviorFlags, params, device);
  }

 private:
  // Does nothing, as in RecordingDevice: whoever made this object ends its life, and the inner
  // factory keeps its references.
  void onAlive(bool) override {}
  Factory* inner_;
};

}  // namespace render_test
