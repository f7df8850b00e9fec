// The reference device: a headless implementation of the graphics-device interface.
// Resources live in memory (locks return real memory with a real pitch, compressed
// formats are kept as blocks); Clear, StretchRect, UpdateTexture, automatic mip levels,
// Present and the read-back calls move real pixels. Every draw call is recorded, with
// everything bound at the time, in a log per frame (unless the adapter's drawLog is
// off); draws into a 32-bit target are also rasterised (platform/gfx/raster.h), those
// with shaders through the shader engine (platform/gfx/shader), which also write
// G16R16 and A16B16G16R16 targets. Wrong use of the
// device (locking what is locked, drawing without a stream, a default-pool resource
// still referenced at Reset, a register out of range, ...) fails the call and is counted
// so that a test can assert a clean run.
//
// The adapter it pretends to be is configurable: vendor, capabilities, multisample
// types, formats and memory sizes. A test can make the device lost.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/states.h"

namespace plat::gfx {

struct AdapterConfig {
  uint32_t adapterCount = 1;
  DisplayMode displayMode{1920, 1080, 60, fmt::X8R8G8B8};
  AdapterIdentifier identifier;
  Caps caps;
  // Supported multisample types and the number of quality levels of each (type 0 is
  // always supported with one level).
  std::map<MultisampleType, uint32_t> multisampleQualities;
  // For each supported format (four-character codes included) the usage bits it
  // supports: usage::RenderTarget, usage::DepthStencil, usage::AutoGenMipMap,
  // usage::QueryFilter. A format listed with 0 is supported for plain textures only.
  std::map<Format, uint32_t> formatUsages;
  bool videoMemoryQueryAvailable = true;
  uint32_t videoMemoryBytes = 256u << 20;
  uint32_t textureMemoryBytes = 512u << 20;
  // Row pitch of uncompressed levels is the row size rounded up to this many bytes.
  uint32_t pitchAlignment = 64;
  // Threads that rasterise draws: 1 draws each call at once on the calling thread; more
  // queue the draws and draw them in bands of rows across that many threads, the calling
  // thread and one less of the device's own, which take what is queued whenever they are
  // idle, while the calling thread transforms and queues the next draws (and draws bands
  // itself while it waits for a queue). N threads are meant for N processors.
  uint32_t rasterThreads = 1;
  // The per-frame draw log (draws with their bindings and states, shader constant
  // writes): on for tests, which read it; the running client turns it off, as nothing
  // reads it there. The frame's counters are kept either way.
  bool drawLog = true;

  // A shader-model-3 adapter of an unnamed vendor that supports every format the
  // renderers create.
  static AdapterConfig typical();
};

// The adapter that createFactory() describes; typical() until set.
void setReferenceAdapter(const AdapterConfig& config);
AdapterConfig referenceAdapter();
Factory* createReferenceFactory(const AdapterConfig& config);

// ---- The draw log --------------------------------------------------------------------

enum class DrawKind : uint8_t { Primitive, IndexedPrimitive, PrimitiveUP };
enum class ConstFile : uint8_t { VertexF, VertexI, VertexB, PixelF, PixelI, PixelB };

// index: the render-state number, stage * 33 + type, or sampler * 14 + type.
struct StateValue {
  uint32_t index;
  uint32_t value;
};

struct StreamBinding {
  const VertexBuffer* buffer;
  uint32_t offset;
  uint32_t stride;
};

// One Set*ShaderConstant* call; its values are `count` registers of 4 words (F and I)
// or 1 word (B) in FrameLog::constWords from `firstWord`.
struct ConstWrite {
  ConstFile file;
  uint32_t start;
  uint32_t count;
  uint32_t firstWord;
};

struct DrawRecord {
  DrawKind kind;
  PrimitiveType type;
  uint32_t primitiveCount;
  uint32_t startVertex;      // Primitive
  int32_t baseVertexIndex;   // IndexedPrimitive
  uint32_t minIndex;
  uint32_t numVertices;
  uint32_t startIndex;
  const VertexShader* vertexShader;
  const PixelShader* pixelShader;
  const VertexDeclaration* declaration;
  uint32_t fvf;
  const IndexBuffer* indices;
  const BaseTexture* textures[kTextureSlots];
  StreamBinding streams[kStreams];
  const Surface* renderTargets[kRenderTargets];
  const Surface* depthStencil;
  Viewport viewport;
  // Ranges in the FrameLog's pools: the states that differ from their defaults, and
  // the constants set since the previous draw.
  uint32_t renderStateBegin, renderStateCount;
  uint32_t stageStateBegin, stageStateCount;
  uint32_t samplerStateBegin, samplerStateCount;
  uint32_t constWriteBegin, constWriteCount;
};

struct FrameLog {
  std::vector<DrawRecord> draws;
  std::vector<StateValue> renderStates;
  std::vector<StateValue> stageStates;
  std::vector<StateValue> samplerStates;
  std::vector<ConstWrite> constWrites;
  std::vector<uint32_t> constWords;
  uint32_t clears = 0;
  uint32_t stretchRects = 0;
  // Draws that asked for what the device does not draw, drawn without it: lighting
  // (drawn unlit), and texture-stage operations or arguments it does not know (drawn
  // as MODULATE and CURRENT).
  uint32_t unlitDraws = 0;
  uint32_t substitutedStageDraws = 0;

  std::span<const StateValue> renderStatesOf(const DrawRecord& d) const;
  std::span<const StateValue> stageStatesOf(const DrawRecord& d) const;
  std::span<const StateValue> samplerStatesOf(const DrawRecord& d) const;
  std::span<const ConstWrite> constWritesOf(const DrawRecord& d) const;
  std::span<const uint32_t> wordsOf(const ConstWrite& w) const;
  // The value a state had at the draw (its default when it was not changed).
  uint32_t renderState(const DrawRecord& d, uint32_t state) const;
  uint32_t stageState(const DrawRecord& d, uint32_t stage, uint32_t type) const;
  uint32_t samplerState(const DrawRecord& d, uint32_t sampler, uint32_t type) const;
  void clear();
};

// ---- The device ----------------------------------------------------------------------

class SurfaceImpl;
class ResourceBase;
struct Image;
struct DrawCall;
struct DrawPipeline;
struct ShaderSampler;
namespace shader {
class Program;
}

class ReferenceDevice final : public Device {
 public:
  // Frame logs: the frame being recorded, and the one the last Present closed.
  const FrameLog& currentFrame() const { return frames_[current_]; }
  const FrameLog& lastFrame() const { return frames_[current_ ^ 1]; }
  uint64_t presentedFrames() const { return presented_; }

  // Misuse: calls that failed because the caller broke a rule of the device.
  uint32_t misuseCount() const { return misuseCount_; }
  const std::vector<std::string>& misuses() const { return misuses_; }  // the first 100
  void clearMisuse();

  // Draws what is queued for the raster threads and waits until it is drawn (nothing to
  // do with one thread).
  void flushDraws();
  // Whether draws queued for the raster threads (handed out or not) use the object.
  bool queuedDrawsHold(const Object* o) const;

  // Loss: lost until regainDevice(), then not reset until a Reset succeeds.
  void loseDevice();
  void regainDevice();

  // Resources created by this device and not yet destroyed.
  uint32_t liveResourceCount() const { return static_cast<uint32_t>(resources_.size()); }

  // Raw access for tests: the bytes of one level of a texture (including the levels an
  // automatic-mip texture hides), of a surface, and of the front buffer.
  const uint8_t* levelBytes(BaseTexture* texture, uint32_t face, uint32_t level,
                            uint32_t* pitch) const;
  const uint8_t* surfaceBytes(Surface* surface, uint32_t* pitch) const;
  const uint8_t* frontBufferBytes(uint32_t* pitch, uint32_t* width, uint32_t* height) const;
  // The 32-bit pixel at (x, y) of a surface of a 4-byte format.
  uint32_t pixel32(Surface* surface, uint32_t x, uint32_t y) const;

  // Device interface.
  HResult TestCooperativeLevel() override;
  HResult Reset(PresentParameters* params) override;
  HResult Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow) override;
  uint32_t GetAvailableTextureMem() override;
  HResult GetDeviceCaps(Caps* caps) override;
  HResult BeginScene() override;
  HResult EndScene() override;
  HResult SetGammaRamp(uint32_t swapChain, uint32_t flags, const GammaRamp* ramp) override;
  void GetGammaRamp(uint32_t swapChain, GammaRamp* ramp) override;
  HResult GetBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType type,
                        Surface** surface) override;
  HResult SetRenderTarget(uint32_t index, Surface* surface) override;
  HResult GetRenderTarget(uint32_t index, Surface** surface) override;
  HResult SetDepthStencilSurface(Surface* surface) override;
  HResult GetDepthStencilSurface(Surface** surface) override;
  HResult Clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t color, float z,
                uint32_t stencil) override;
  HResult StretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                      TextureFilter filter) override;
  HResult GetRenderTargetData(Surface* renderTarget, Surface* dest) override;
  HResult GetFrontBufferData(uint32_t swapChain, Surface* dest) override;
  HResult UpdateTexture(BaseTexture* source, BaseTexture* dest) override;
  HResult CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                        Format format, Pool pool, Texture** texture) override;
  HResult CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                            Pool pool, CubeTexture** texture) override;
  HResult CreateRenderTarget(uint32_t width, uint32_t height, Format format,
                             MultisampleType multiSample, uint32_t quality, bool lockable,
                             Surface** surface) override;
  HResult CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                    MultisampleType multiSample, uint32_t quality, bool discard,
                                    Surface** surface) override;
  HResult CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool,
                                      Surface** surface) override;
  HResult CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool,
                             VertexBuffer** buffer) override;
  HResult CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool,
                            IndexBuffer** buffer) override;
  HResult CreateVertexDeclaration(const VertexElement* elements,
                                  VertexDeclaration** decl) override;
  HResult CreateVertexShader(const void* code, size_t size, VertexShader** shader) override;
  HResult CreatePixelShader(const void* code, size_t size, PixelShader** shader) override;
  HResult SetViewport(const Viewport* viewport) override;
  HResult GetViewport(Viewport* viewport) override;
  HResult SetTransform(TransformType type, const Matrix* matrix) override;
  HResult GetTransform(TransformType type, Matrix* matrix) override;
  HResult SetRenderState(uint32_t state, uint32_t value) override;
  HResult GetRenderState(uint32_t state, uint32_t* value) override;
  HResult SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override;
  HResult GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) override;
  HResult SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override;
  HResult GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) override;
  HResult SetTexture(uint32_t stage, BaseTexture* texture) override;
  HResult GetTexture(uint32_t stage, BaseTexture** texture) override;
  HResult SetScissorRect(const Rect* rect) override;
  HResult GetScissorRect(Rect* rect) override;
  HResult SetClipPlane(uint32_t index, const float* plane) override;
  HResult GetClipPlane(uint32_t index, float* plane) override;
  HResult SetVertexShader(VertexShader* shader) override;
  HResult GetVertexShader(VertexShader** shader) override;
  HResult SetPixelShader(PixelShader* shader) override;
  HResult GetPixelShader(PixelShader** shader) override;
  HResult SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
  HResult SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override;
  HResult SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override;
  HResult SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
  HResult SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) override;
  HResult SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override;
  HResult GetVertexShaderConstantF(uint32_t start, float* data, uint32_t count) override;
  HResult GetPixelShaderConstantF(uint32_t start, float* data, uint32_t count) override;
  HResult SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                          uint32_t stride) override;
  HResult SetIndices(IndexBuffer* buffer) override;
  HResult SetFVF(uint32_t fvf) override;
  HResult GetFVF(uint32_t* fvf) override;
  HResult SetVertexDeclaration(VertexDeclaration* decl) override;
  HResult GetVertexDeclaration(VertexDeclaration** decl) override;
  HResult DrawPrimitive(PrimitiveType type, uint32_t startVertex,
                        uint32_t primitiveCount) override;
  HResult DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertexIndex, uint32_t minIndex,
                               uint32_t numVertices, uint32_t startIndex,
                               uint32_t primitiveCount) override;
  HResult DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices,
                          uint32_t stride) override;

  // ---- Used by the device's own objects ----
  HResult misuse(const char* what);
  bool operational() const { return coop_ == Coop::Ok; }
  const AdapterConfig& config() const { return config_; }
  void registerResource(ResourceBase* r);
  void unregisterResource(ResourceBase* r);
  void addDefaultBytes(int64_t delta) { defaultBytes_ += delta; }
  int64_t defaultBytes() const { return defaultBytes_; }
  void implicitSurfaceAlive(bool alive);

 private:
  friend class FactoryImpl;
  enum class Coop { Ok, Lost, NotReset };

  explicit ReferenceDevice(const AdapterConfig& config);
  ~ReferenceDevice() override;
  void onAlive(bool alive) override;
  void onUnreferenced() override;
  void onReleaseWithoutReference() override { misuse("Release of the device without a reference"); }

  HResult createImplicitSurfaces();
  void destroyImplicitSurfaces();
  void resetStates();
  void unbindAll();
  bool drawChecks(PrimitiveType type, uint32_t primitiveCount, bool indexed, bool userPointer,
                  uint32_t userStride, uint32_t* vertexCount);
  bool streamRangeOk(uint64_t firstVertex, uint64_t vertexCount, bool userPointer);
  void record(DrawKind kind, PrimitiveType type, uint32_t primitiveCount, uint32_t startVertex,
              int32_t baseVertexIndex, uint32_t minIndex, uint32_t numVertices,
              uint32_t startIndex);
  HResult setConstants(ConstFile file, uint32_t limit, uint32_t width, uint32_t start,
                       const void* data, uint32_t count, uint32_t* store);
  void trackState(std::vector<StateValue>& list, std::vector<int32_t>& pos, uint32_t index,
                  uint32_t value, uint32_t def);
  template <typename T>
  void rebind(T*& slot, T* value);
  // Draws a recorded call into the render target: a 32-bit one, or with a pixel shader
  // a 16-bit one.
  void rasterise(const DrawCall& call);
  // Hands the queued draws to the raster threads (after the ones handed out before)
  // without waiting for them.
  void handOffDraws();
  // After something was queued: the raster threads get what is queued whenever they are
  // idle (and when the queue is full), so that they draw while this thread transforms and
  // queues what comes next.
  void handOffWhenIdle();
  // The queues and the raster threads' scratch, made on first use.
  DrawPipeline& pipeline();
  // Drops the holds on objects that drawn queues kept alive (pipeline_->holds).
  void dropHeld();
  bool buildPixelState(bool* substituted);
  // Shader draws: the samplers a pixel shader reads; the vertex shader run over the
  // draw's vertices into the pipeline's clip vertices (wide ones for a pixel shader).
  void buildShaderSamplers(ShaderSampler* samplers, uint32_t count);
  // False, with the program marked, where a batch ran past the instruction budget.
  // `batchDone(begin, end)` is called as each batch's vertices [begin, end) are filled
  // in, while they are still in the cache.
  bool runVertexShader(const shader::Program& vs, const shader::Program* ps, const uint8_t* upVertices,
                       uint32_t upStride, uint64_t first, uint64_t count,
                       const std::function<void(uint64_t, uint64_t)>& batchDone);
  // clipV, screenV: the vertices as DrawVertices (reference_draw.cpp) hands them out.
  template <class Clip, class Screen, class VertexAt, class Project>
  void assemble(const DrawCall& call, const Clip& clipV, const Screen& screenV, const VertexAt& vertexAt,
                const Project& project, const void* planes, int planeCount, const shader::Program* ps);
  FrameLog& frame() { return frames_[current_]; }

  AdapterConfig config_;
  PresentParameters params_{};
  Coop coop_ = Coop::Ok;
  bool inScene_ = false;
  bool tornDown_ = false;
  uint64_t presented_ = 0;

  SurfaceImpl* backBuffer_ = nullptr;
  SurfaceImpl* autoDepth_ = nullptr;
  std::vector<uint8_t> front_;
  uint32_t frontPitch_ = 0, frontWidth_ = 0, frontHeight_ = 0;
  std::vector<SurfaceImpl*> retiredImplicit_;  // implicit surfaces of before a Reset

  Surface* renderTargets_[kRenderTargets] = {};
  Surface* depthStencil_ = nullptr;
  BaseTexture* textures_[kTextureSlots] = {};
  VertexBuffer* streams_[kStreams] = {};
  uint32_t streamOffset_[kStreams] = {};
  uint32_t streamStride_[kStreams] = {};
  IndexBuffer* indices_ = nullptr;
  VertexDeclaration* decl_ = nullptr;
  uint32_t fvf_ = 0;
  VertexShader* vertexShader_ = nullptr;
  PixelShader* pixelShader_ = nullptr;

  uint32_t renderStates_[kRenderStateCount];
  uint32_t stageStates_[kTextureStages][kTextureStageStateTypes];
  uint32_t samplerStates_[kSamplers][kSamplerStateTypes];
  // The states that differ from their defaults, kept as they change so that recording
  // a draw costs no scan of the full tables.
  std::vector<StateValue> changedRender_, changedStage_, changedSampler_;
  std::vector<int32_t> changedRenderPos_, changedStagePos_, changedSamplerPos_;

  Viewport viewport_{};
  Rect scissor_{};
  float clipPlanes_[kClipPlanes][4] = {};
  std::unordered_map<uint32_t, Matrix> transforms_;
  uint32_t vsFloat_[kVertexFloatConsts * 4] = {};
  uint32_t vsInt_[kIntConsts * 4] = {};
  uint32_t vsBool_[kBoolConsts] = {};
  uint32_t psFloat_[kPixelFloatConsts * 4] = {};
  uint32_t psInt_[kIntConsts * 4] = {};
  uint32_t psBool_[kBoolConsts] = {};
  // The display's gamma ramp of swap chain 0: kept through a Reset, and applied to the
  // picture on its way to the display while the device is full screen (a windowed swap
  // chain shows the back buffer as drawn). gammaLinear_: every entry maps to itself.
  GammaRamp gamma_{};
  bool gammaLinear_ = true;
  std::vector<uint8_t> shown_;  // the presented picture through the ramp

  FrameLog frames_[2];
  uint32_t current_ = 0;
  uint32_t constWritesLogged_ = 0;  // writes of the current frame already given to a draw

  std::unique_ptr<DrawPipeline> pipeline_;

  uint32_t misuseCount_ = 0;
  std::vector<std::string> misuses_;
  std::unordered_set<ResourceBase*> resources_;
  int64_t defaultBytes_ = 0;
};

// The reference device behind a Device pointer made by the reference factory.
ReferenceDevice* asReference(Device* device);

// Why the last CreateVertexShader or CreatePixelShader on this thread refused its code
// (the decoder's reason, or the wrong stage or model); empty after one that succeeded.
const std::string& lastShaderRefusal();

// Whether a batch of the shader (made by the reference device) ran past the instruction
// budget, which a program of long loops does: its draws are skipped from then on, and a
// batch that stopped wrote nothing.
bool shaderRanPastBudget(const VertexShader* shader);
bool shaderRanPastBudget(const PixelShader* shader);

// Stops (or lets run again) the shader programs of every device of the process: while
// stopped, their draws write nothing and a draw under way writes no more. An ending
// program stops them on its close signal, so that a frame of costly programs cannot
// hold the close up.
void setShaderProgramsStopped(bool stopped);
bool shaderProgramsStopped();

}  // namespace plat::gfx
