/*
 * Implements a software graphics device: a factory answers capability queries and creates devices,
 * and a device validates calls, keeps the bound objects and states, and turns draws, clears and
 * copies into work on images in memory. Most rejected device calls end in misuse(), which counts
 * them and yields the invalid-call code. Accepted draws are recorded in the frame log and passed
 * to rasterise(); with raster threads, clears and same-row copies are queued in order among them.
 * Code that reads or replaces pixels therefore calls flushDraws() first. Present() copies the back
 * buffer to the front buffer, shows it and moves on to the other frame log.
 */
#include "platform/gfx/reference_device.h"
#include "platform/screen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <emmintrin.h>
#include <sys/mman.h>

#include "platform/gfx/draw_pipeline.h"
#include "platform/display.h"
#include "platform/gfx/reference_resources.h"
#include "platform/window.h"

namespace plat::gfx {

// ---- Configuration and factory -------------------------------------------------------

AdapterConfig AdapterConfig::typical() {
  AdapterConfig c;
  c.identifier.driver = "reference";
  c.identifier.description = "Reference graphics device";
  c.identifier.deviceName = "\\\\.\\DISPLAY1";
  c.identifier.vendorId = 0;
  c.caps.devCaps = devcaps::HwTransformAndLight;
  // The largest sizes current devices take: a render target of a monitor's size, 7680x4320
  // included, can be made.
  c.caps.maxTextureWidth = 16384;
  c.caps.maxTextureHeight = 16384;
  c.caps.maxAnisotropy = 16;
  c.caps.maxUserClipPlanes = kClipPlanes;
  c.caps.maxSimultaneousTextures = 8;
  c.caps.numSimultaneousRTs = kRenderTargets;
  c.caps.maxStreams = kStreams;
  c.caps.maxPrimitiveCount = 0xFFFFF;
  c.caps.maxVertexIndex = 0xFFFFFF;
  c.caps.maxPointSize = 256.0f;
  c.caps.vertexShaderVersion = vertexShaderVersion(3, 0);
  c.caps.maxVertexShaderConst = kVertexFloatConsts;
  c.caps.pixelShaderVersion = pixelShaderVersion(3, 0);
  c.caps.ps20Caps.numInstructionSlots = 512;
  c.caps.ps20Caps.numTemps = 32;
  // Maps a multisample type to its number of quality levels. A quality is an index below that
  // number: type 1 takes qualities 0 to 3 here, type 2 takes quality 0 alone, and a type that is
  // missing is refused.
  c.multisampleQualities = {{1, 4}, {2, 1}, {4, 1}, {8, 1}};
  constexpr uint32_t rt = usage::RenderTarget, ag = usage::AutoGenMipMap, qf = usage::QueryFilter;
  // A format that is missing here is refused by CheckDeviceFormat whatever the usage. One that is
  // listed is accepted for the bits it carries: R32F passes as a render target but fails when
  // filtering is asked for as well.
  c.formatUsages = {
      {fmt::A8R8G8B8, rt | ag | qf},     {fmt::X8R8G8B8, rt | ag | qf},
      {fmt::R5G6B5, rt | ag | qf},       {fmt::X1R5G5B5, rt | ag | qf},
      {fmt::A1R5G5B5, rt | ag | qf},     {fmt::A4R4G4B4, qf},
      {fmt::A8, ag | qf},                {fmt::L8, ag | qf},
      {fmt::A8L8, ag | qf},              {fmt::V8U8, qf},
      {fmt::L16, qf},                    {fmt::G16R16, rt | ag | qf},
      {fmt::A16B16G16R16, rt | ag | qf}, {fmt::R16F, rt | qf},
      {fmt::G16R16F, rt | qf},           {fmt::A16B16G16R16F, rt | ag | qf},
      {fmt::R32F, rt},                   {fmt::G32R32F, rt},
      {fmt::A32B32G32R32F, rt},          {fmt::D16, usage::DepthStencil},
      {fmt::D24X8, usage::DepthStencil}, {fmt::D24S8, usage::DepthStencil},
      {fmt::D32, usage::DepthStencil},   {fmt::DXT1, qf},
      {fmt::DXT2, qf},                   {fmt::DXT3, qf},
      {fmt::DXT4, qf},                   {fmt::DXT5, qf},
  };
  return c;
}

namespace {

// Guards the configuration that globalConfig() returns. The reference itself carries no
// protection, so it may be used only while this lock is held, as the two accessors below do.
std::mutex g_configLock;
// The function-local static is built on first use, so a caller that runs during the start-up of
// another source file still finds it constructed.
AdapterConfig& globalConfig() {
  static AdapterConfig config = AdapterConfig::typical();
  return config;
}

// The formats that serve both as an adapter format in CheckDeviceFormat and as a back-buffer
// format in completeParams. Present() converts those among them that are not 32 bits wide.
bool displayCompatible(Format f) {
  return f == fmt::X8R8G8B8 || f == fmt::A8R8G8B8 || f == fmt::R5G6B5 || f == fmt::X1R5G5B5;
}

}  // namespace

// Affects factories made afterwards: a factory copies the configuration when it is constructed,
// and so does a device, so existing ones keep what they started with.
void setReferenceAdapter(const AdapterConfig& config) {
  std::lock_guard<std::mutex> lock(g_configLock);
  globalConfig() = config;
}

AdapterConfig referenceAdapter() {
  std::lock_guard<std::mutex> lock(g_configLock);
  // The return value is copied before the lock is released, so the caller gets a whole snapshot
  // even if another thread sets a new configuration right afterwards.
  return globalConfig();
}

class FactoryImpl final : public Factory {
 public:
  explicit FactoryImpl(const AdapterConfig& config) : config_(config) {}

  uint32_t GetAdapterCount() override { return config_.adapterCount; }

  // Starts from the configured mode and replaces its size by the primary display's current one,
  // provided both dimensions are known and not zero. The format remains the configured one in
  // either case.
  HResult GetAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) override {
    if (adapter >= config_.adapterCount || !mode) return kInvalidCall;
    *mode = config_.displayMode;
    // The mode the primary display runs in now (a full-screen device's back buffer is
    // its size).
    if (const auto current = plat::currentDisplayMode(u""); current && current->width && current->height) {
      mode->width = current->width;
      mode->height = current->height;
      // A frequency of zero means it is not known, so the configured refresh rate stays.
      if (current->frequency) mode->refreshRate = current->frequency;
    }
    return kOk;
  }

  HResult GetAdapterIdentifier(uint32_t adapter, uint32_t, AdapterIdentifier* id) override {
    if (adapter >= config_.adapterCount || !id) return kInvalidCall;
    *id = config_.identifier;
    return kOk;
  }

  HResult GetDeviceCaps(uint32_t adapter, DeviceType type, Caps* caps) override {
    if (adapter >= config_.adapterCount || !caps) return kInvalidCall;
    if (type != devtype::Hal) return kNotAvailable;
    *caps = config_.caps;
    caps->adapterOrdinal = adapter;
    return kOk;
  }

  HResult CheckDeviceMultiSampleType(uint32_t adapter, DeviceType type, Format surfaceFormat,
                                     bool, MultisampleType multiSample,
                                     uint32_t* qualityLevels) override {
    if (adapter >= config_.adapterCount) return kInvalidCall;
    if (type != devtype::Hal) return kNotAvailable;
    // Cleared before the checks that follow, so that a refusal from here on reports no quality
    // levels. The two refusals above leave the caller's value as it was.
    if (qualityLevels) *qualityLevels = 0;
    if (multiSample > 16) return kInvalidCall;
    auto fu = config_.formatUsages.find(surfaceFormat);
    // Multisampling applies to surfaces that are drawn into, so a format that can be neither a
    // render target nor a depth buffer is refused even for type 0.
    if (fu == config_.formatUsages.end() ||
        !(fu->second & (usage::RenderTarget | usage::DepthStencil))) {
      return kNotAvailable;
    }
    // Type 0, no multisampling, has one quality level. With the typical configuration type 2 also
    // gives 1, type 1 gives 4, type 3 is not available and type 17 is an invalid call.
    uint32_t levels = 1;
    if (multiSample != 0) {
      auto it = config_.multisampleQualities.find(multiSample);
      if (it == config_.multisampleQualities.end() || it->second == 0) return kNotAvailable;
      levels = it->second;
    }
    if (qualityLevels) *qualityLevels = levels;
    return kOk;
  }

  HResult CheckDeviceFormat(uint32_t adapter, DeviceType type, Format adapterFormat,
                            uint32_t usageBits, ResourceType, Format checkFormat) override {
    if (adapter >= config_.adapterCount) return kInvalidCall;
    if (type != devtype::Hal) return kNotAvailable;
    if (!displayCompatible(adapterFormat)) return kNotAvailable;
    auto it = config_.formatUsages.find(checkFormat);
    if (it == config_.formatUsages.end()) return kNotAvailable;
    // Other usage bits are ignored rather than refused. With none of these four set, needed is 0
    // and any listed format passes; A4R4G4B4, listed for filtering alone, fails as soon as
    // RenderTarget is among the bits.
    constexpr uint32_t kChecked = usage::RenderTarget | usage::DepthStencil |
                                  usage::AutoGenMipMap | usage::QueryFilter;
    uint32_t needed = usageBits & kChecked;
    return (it->second & needed) == needed ? kOk : kNotAvailable;
  }

  HResult GetAvailableVidMem(uint32_t* total, uint32_t* free) override {
    if (!config_.videoMemoryQueryAvailable) return kNotAvailable;
    if (total) *total = config_.videoMemoryBytes;
    if (free) *free = config_.videoMemoryBytes;
    return kOk;
  }

  HResult CreateDevice(uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                       uint32_t behaviorFlags, PresentParameters* params,
                       Device** device) override;

  // Completes and checks present parameters for a new device or a reset.
  static HResult completeParams(const AdapterConfig& config, PresentParameters* p,
                                WindowHandle focusWindow);

 private:
  // The factory owns itself and deletes itself once it is told it is no longer alive. It must
  // therefore be made with new, as createReferenceFactory does.
  void onAlive(bool alive) override {
    if (!alive) delete this;
  }
  AdapterConfig config_;
};

// Fills the defaults in place and checks the result. A refusal can leave *p partly filled in, so
// both callers pass a copy and write it back to their own caller after everything has succeeded.
HResult FactoryImpl::completeParams(const AdapterConfig& config, PresentParameters* p,
                                    WindowHandle focusWindow) {
  if (!p) return kInvalidCall;
  if (!p->deviceWindow) p->deviceWindow = focusWindow;
  if (p->windowed) {
    if (p->backBufferWidth == 0 || p->backBufferHeight == 0) {
      // A zero size takes the device window's client area (the display's size when
      // there is no window to ask).
      uint32_t w = config.displayMode.width, h = config.displayMode.height;
      Rect client;
      if (p->deviceWindow && getClientRect(p->deviceWindow, client)) {
        w = static_cast<uint32_t>(std::max(client.width(), 0));
        h = static_cast<uint32_t>(std::max(client.height(), 0));
      }
      // Each zero dimension is filled in separately: a width of 0 with a height of 600 over a
      // client area of 800x500 gives 800x600. An empty client area, such as that of a minimised
      // window, gives 1, so the back buffer has at least one pixel.
      if (p->backBufferWidth == 0) p->backBufferWidth = std::max(1u, w);
      if (p->backBufferHeight == 0) p->backBufferHeight = std::max(1u, h);
    }
    // Windowed mode alone may leave the format open. In full-screen mode Unknown stays as it is
    // and fails the displayCompatible() check below, just as a zero size is refused there.
    if (p->backBufferFormat == fmt::Unknown) p->backBufferFormat = config.displayMode.format;
  } else if (p->backBufferWidth == 0 || p->backBufferHeight == 0) {
    return kInvalidCall;
  }
  // Zero asks for the default of one. The count also bounds the index that GetBackBuffer accepts,
  // so it has to be settled before it is stored in the device.
  if (p->backBufferCount == 0) p->backBufferCount = 1;
  if (p->backBufferCount > 3) return kInvalidCall;
  if (!displayCompatible(p->backBufferFormat)) return kInvalidCall;
  if (p->swapEffect < swap::Discard || p->swapEffect > swap::Copy) return kInvalidCall;
  // A multisampled back buffer needs a quality below the number listed for its type, the Discard
  // swap effect, and no lockable flag. Type 0 skips all three conditions.
  if (p->multiSampleType != 0) {
    auto it = config.multisampleQualities.find(p->multiSampleType);
    if (it == config.multisampleQualities.end() || p->multiSampleQuality >= it->second) {
      return kInvalidCall;
    }
    if (p->swapEffect != swap::Discard) return kInvalidCall;
    if (p->flags & present::FlagLockableBackBuffer) return kInvalidCall;
  }
  // The format must pass two tests: formatInfo() has to know it as a depth format, and the adapter
  // has to list it for depth-stencil use. Without an automatic depth buffer the format field is
  // not looked at.
  if (p->enableAutoDepthStencil) {
    auto it = config.formatUsages.find(p->autoDepthStencilFormat);
    if (!formatInfo(p->autoDepthStencilFormat).depth || it == config.formatUsages.end() ||
        !(it->second & usage::DepthStencil)) {
      return kInvalidCall;
    }
  }
  return kOk;
}

HResult FactoryImpl::CreateDevice(uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                                  uint32_t behaviorFlags, PresentParameters* params,
                                  Device** device) {
  if (!device) return kInvalidCall;
  *device = nullptr;
  if (adapter >= config_.adapterCount || !params) return kInvalidCall;
  if (type != devtype::Hal) return kNotAvailable;
  // Exactly one of the three vertex-processing flags must be given. Two of them together make a
  // value that equals none of the three and is refused, as is a value of zero.
  uint32_t vp = behaviorFlags & (create::SoftwareVertexProcessing |
                                 create::HardwareVertexProcessing | create::MixedVertexProcessing);
  if (vp != create::SoftwareVertexProcessing && vp != create::HardwareVertexProcessing &&
      vp != create::MixedVertexProcessing) {
    return kInvalidCall;
  }
  // Hardware and mixed processing need an adapter that offers hardware transform; software
  // processing is accepted on any adapter.
  if (vp != create::SoftwareVertexProcessing &&
      !(config_.caps.devCaps & devcaps::HwTransformAndLight)) {
    return kInvalidCall;
  }
  // Worked on as a copy, so that the caller's structure and *device change only when the device is
  // complete.
  PresentParameters p = *params;
  HResult r = completeParams(config_, &p, focusWindow);
  if (failed(r)) return r;
  ReferenceDevice* d = nullptr;
  try {
    d = new ReferenceDevice(config_);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  // The parameters must be in place before the next two steps: createImplicitSurfaces() takes
  // sizes, formats and flags from them, and resetStates() takes the viewport, the scissor and the
  // depth-test default.
  d->params_ = p;
  r = d->createImplicitSurfaces();
  if (failed(r)) {
    // Given up through Release() rather than deleted, so that the device goes through its normal
    // teardown and frees a back buffer that may already have been made.
    d->Release();
    return r;
  }
  d->resetStates();
  *params = p;
  *device = d;
  return kOk;
}

Factory* createReferenceFactory(const AdapterConfig& config) { return new FactoryImpl(config); }

// Returns null when the caller was built against another interface version. Otherwise the factory
// takes a snapshot of the adapter configuration of this moment.
Factory* createFactory(uint32_t sdkVersion) {
  if (sdkVersion != kSdkVersion) return nullptr;
  return createReferenceFactory(referenceAdapter());
}

// The checked cast gives null for a null pointer and for a device of another implementation, so
// the result must be tested before use.
ReferenceDevice* asReference(Device* device) { return dynamic_cast<ReferenceDevice*>(device); }

// ---- Frame log -----------------------------------------------------------------------

std::span<const StateValue> FrameLog::renderStatesOf(const DrawRecord& d) const {
  // A draw record stores a begin index and a count rather than pointers, since the shared arrays
  // move when they grow. The span returned here does point into the array, so it holds until the
  // log grows or is cleared.
  return {renderStates.data() + d.renderStateBegin, d.renderStateCount};
}
std::span<const StateValue> FrameLog::stageStatesOf(const DrawRecord& d) const {
  return {stageStates.data() + d.stageStateBegin, d.stageStateCount};
}
std::span<const StateValue> FrameLog::samplerStatesOf(const DrawRecord& d) const {
  return {samplerStates.data() + d.samplerStateBegin, d.samplerStateCount};
}
std::span<const ConstWrite> FrameLog::constWritesOf(const DrawRecord& d) const {
  return {constWrites.data() + d.constWriteBegin, d.constWriteCount};
}
std::span<const uint32_t> FrameLog::wordsOf(const ConstWrite& w) const {
  // Boolean registers take one 32-bit word and the float and integer ones four: a write of 3
  // registers covers 3 words in VertexB and 12 in VertexF. setConstants() is given the same widths
  // when it logs the words.
  uint32_t width = (w.file == ConstFile::VertexB || w.file == ConstFile::PixelB) ? 1 : 4;
  return {constWords.data() + w.firstWord, static_cast<size_t>(w.count) * width};
}

namespace {

// Rows of the back buffer in each piece of Present's copy, shared by the raster threads.
constexpr uint32_t kPresentPieceRows = 16;

// The log's arrays grow with the draws made, doubling each time, from a page: a device
// made for a few draws (a test, a fuzz input) touches no more than they need. A frame's
// log is cleared, not freed, so later frames reuse the room the busiest one needed.
// Large blocks are asked of the system in huge pages where it has them.
constexpr size_t kLogFirstBytes = 4096, kHugePageBytes = size_t{2} << 20;

// Makes sure that `more` further elements fit without another allocation. Only capacity changes,
// not size, but pointers and spans into the vector are invalid after it has grown.
template <class T>
void makeRoom(std::vector<T>& v, size_t more) {
  if (v.capacity() - v.size() >= more) return;
  // The largest of the need, twice the old capacity and one page. For 4-byte elements the first
  // request of 1 reserves 1024, and the one that overflows it 2048. Without the doubling,
  // reserve() could allocate just what is asked and copy everything again on nearly each draw.
  v.reserve(std::max({v.size() + more, v.capacity() * 2, kLogFirstBytes / sizeof(T)}));
  if (v.capacity() * sizeof(T) < kHugePageBytes) return;
  // Whole pages inside the block; a refusal leaves ordinary pages.
  const auto first = reinterpret_cast<uintptr_t>(v.data()), end = first + v.capacity() * sizeof(T);
  // The start is rounded up and the end down to page boundaries: a block at 0x1010 .. 0x201010
  // gives 0x2000 .. 0x201000. madvise needs an aligned start, and the pages at the two ends may be
  // shared with other allocations.
  const uintptr_t page = 4096, from = (first + page - 1) & ~(page - 1), to = end & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A linear search is enough because the list holds only states that differ from their defaults. A
// state that is absent had its default at that draw, so the default is the answer and not an
// error.
uint32_t findState(std::span<const StateValue> list, uint32_t index, uint32_t def) {
  for (const StateValue& s : list) {
    if (s.index == index) return s.value;
  }
  return def;
}
}  // namespace

uint32_t FrameLog::renderState(const DrawRecord& d, uint32_t state) const {
  return findState(renderStatesOf(d), state, renderStateDefault(state));
}
uint32_t FrameLog::stageState(const DrawRecord& d, uint32_t stage, uint32_t type) const {
  // The key packs stage and type into one number and must be formed just as SetTextureStageState
  // forms it for trackState(), or the search would miss the entry and report the default. Sampler
  // states follow the same scheme.
  return findState(stageStatesOf(d), stage * kTextureStageStateTypes + type,
                   textureStageStateDefault(stage, type));
}
uint32_t FrameLog::samplerState(const DrawRecord& d, uint32_t sampler, uint32_t type) const {
  return findState(samplerStatesOf(d), sampler * kSamplerStateTypes + type,
                   samplerStateDefault(type));
}

// All arrays are emptied together, because the draw records index into the others and would name
// the wrong entries if one were cleared alone. Spans obtained earlier must not be used after this.
void FrameLog::clear() {
  draws.clear();
  renderStates.clear();
  stageStates.clear();
  samplerStates.clear();
  constWrites.clear();
  constWords.clear();
  clears = 0;
  stretchRects = 0;
  unlitDraws = 0;
  substitutedStageDraws = 0;
}

// ---- Device lifecycle ----------------------------------------------------------------

ReferenceDevice::ReferenceDevice(const AdapterConfig& config) : config_(config) {
  // For each state, its position in the list of changed states, or -1 while it has its default.
  // trackState() relies on this to add, update and remove an entry without searching.
  changedRenderPos_.assign(kRenderStateCount, -1);
  changedStagePos_.assign(kTextureStages * kTextureStageStateTypes, -1);
  changedSamplerPos_.assign(kSamplers * kSamplerStateTypes, -1);
  for (uint32_t i = 0; i < 256; ++i) {
    // Multiplying by 257 repeats the byte in both halves of the entry: 128 becomes 0x8080 and 255
    // becomes 0xFFFF. The top byte is then i itself, which makes the ramp the identity for
    // Present().
    const uint16_t v = static_cast<uint16_t>(i * 257);
    gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = v;
  }
}

ReferenceDevice::~ReferenceDevice() { destroyImplicitSurfaces(); }

void ReferenceDevice::onAlive(bool alive) {
  if (!alive) delete this;
}

void ReferenceDevice::onUnreferenced() {
  // What is bound holds its objects and they hold the device: let go of the bindings so
  // that the device goes away once its objects have.
  hold();
  // The hold above keeps the device alive while its bindings go, since dropping one of them could
  // otherwise destroy it halfway through. Queued work is finished first because it still uses what
  // is bound.
  flushDraws();
  tornDown_ = true;
  unbindAll();
  drop();  // may destroy the device
}

// A living implicit surface counts as one hold on the device, so a caller that keeps the back
// buffer also keeps the device. The calls must come in pairs, and the one with false may destroy
// the device.
void ReferenceDevice::implicitSurfaceAlive(bool alive) {
  if (alive) {
    hold();
  } else {
    drop();
  }
}

// The set does not own its resources; it lets Reset() look for default-pool objects that are still
// in use. A resource must be taken out before it is destroyed, or Reset() would follow a dangling
// pointer.
void ReferenceDevice::registerResource(ResourceBase* r) { resources_.insert(r); }
void ReferenceDevice::unregisterResource(ResourceBase* r) { resources_.erase(r); }

// Returns the error code so that a failing check can report and leave in one statement. The
// counter goes on without limit while the texts stop at 100, so a program that repeats a mistake
// each frame does not fill memory.
HResult ReferenceDevice::misuse(const char* what) {
  ++misuseCount_;
  if (misuses_.size() < 100) misuses_.emplace_back(what);
  return kInvalidCall;
}

void ReferenceDevice::clearMisuse() {
  misuseCount_ = 0;
  misuses_.clear();
}

// The scene stays open: a program that lost the device between BeginScene and EndScene
// still closes its scene, and both calls keep succeeding while the device is lost.
void ReferenceDevice::loseDevice() { coop_ = Coop::Lost; }

// Moves a lost device one step on: it may now be reset, but it works again only after a successful
// Reset(). In the other two states the call changes nothing.
void ReferenceDevice::regainDevice() {
  if (coop_ == Coop::Lost) coop_ = Coop::NotReset;
}

HResult ReferenceDevice::createImplicitSurfaces() {
  try {
    SurfaceDesc bb{params_.backBufferFormat, rtype::Surface, usage::RenderTarget, pool::Default,
                   params_.multiSampleType, params_.multiSampleQuality, params_.backBufferWidth,
                   params_.backBufferHeight};
    backBuffer_ = new SurfaceImpl(this, SurfaceImpl::Kind::Implicit, bb,
                                  (params_.flags & present::FlagLockableBackBuffer) != 0);
    // The surface starts with no reference from the caller, although the device owns it. A count
    // above zero therefore means that a caller holds it, which is what Reset() tests.
    ObjectAccess::startUnreferenced(backBuffer_);
    if (params_.enableAutoDepthStencil) {
      SurfaceDesc dd{params_.autoDepthStencilFormat, rtype::Surface, usage::DepthStencil,
                     pool::Default, params_.multiSampleType, params_.multiSampleQuality,
                     params_.backBufferWidth, params_.backBufferHeight};
      autoDepth_ = new SurfaceImpl(this, SurfaceImpl::Kind::Implicit, dd, false);
      ObjectAccess::startUnreferenced(autoDepth_);
    }
    // The front buffer has the back buffer's size but four bytes per pixel whatever the back
    // buffer's format, and starts out as zeros until the first Present().
    frontWidth_ = params_.backBufferWidth;
    frontHeight_ = params_.backBufferHeight;
    frontPitch_ = frontWidth_ * 4;
    front_.assign(static_cast<size_t>(frontPitch_) * frontHeight_, 0);
  } catch (const std::bad_alloc&) {
    // Whatever was made before memory ran out stays in backBuffer_ and autoDepth_, where
    // destroyImplicitSurfaces() finds it. Nothing has been bound at this point.
    return kOutOfMemory;
  }
  rebind(renderTargets_[0], static_cast<Surface*>(backBuffer_));
  // autoDepth_ is null when no automatic depth buffer was asked for, and the slot then stays
  // empty.
  rebind(depthStencil_, static_cast<Surface*>(autoDepth_));
  return kOk;
}

// Deletes the surfaces outright, without regard to reference counts. Reset() therefore refuses
// while a caller holds one of them, and unbinds everything before it comes here. The pointers are
// cleared so that a second call does nothing.
void ReferenceDevice::destroyImplicitSurfaces() {
  delete backBuffer_;
  delete autoDepth_;
  backBuffer_ = nullptr;
  autoDepth_ = nullptr;
}

template <typename T>
void ReferenceDevice::rebind(T*& slot, T* value) {
  // Binding the same object again must not go through the drop below, and needs no work.
  if (slot == value) return;
  // The new object is held before the old one is dropped, and the slot is already updated by then.
  // Dropping may destroy the old object and run further code, which must not find it in the slot.
  if (value) ObjectAccess::hold(value);
  T* old = slot;
  slot = value;
  if (old) ObjectAccess::drop(old);
}

// Also empties render target 0, which SetRenderTarget() does not let a caller do. SetViewport()
// and drawChecks() read that slot without a test, so a back buffer has to be bound again before
// either is used.
void ReferenceDevice::unbindAll() {
  for (auto& rt : renderTargets_) rebind(rt, static_cast<Surface*>(nullptr));
  rebind(depthStencil_, static_cast<Surface*>(nullptr));
  for (auto& t : textures_) rebind(t, static_cast<BaseTexture*>(nullptr));
  for (uint32_t s = 0; s < kStreams; ++s) {
    rebind(streams_[s], static_cast<VertexBuffer*>(nullptr));
    streamOffset_[s] = streamStride_[s] = 0;
  }
  rebind(indices_, static_cast<IndexBuffer*>(nullptr));
  rebind(decl_, static_cast<VertexDeclaration*>(nullptr));
  rebind(vertexShader_, static_cast<VertexShader*>(nullptr));
  rebind(pixelShader_, static_cast<PixelShader*>(nullptr));
  fvf_ = 0;
}

// Puts every state back to its default, but leaves bindings alone: those are the business of
// unbindAll() and createImplicitSurfaces(). params_ must already hold the new sizes.
void ReferenceDevice::resetStates() {
  for (uint32_t s = 0; s < kRenderStateCount; ++s) renderStates_[s] = renderStateDefault(s);
  for (uint32_t st = 0; st < kTextureStages; ++st) {
    for (uint32_t t = 0; t < kTextureStageStateTypes; ++t) {
      stageStates_[st][t] = textureStageStateDefault(st, t);
    }
  }
  for (uint32_t sm = 0; sm < kSamplers; ++sm) {
    for (uint32_t t = 0; t < kSamplerStateTypes; ++t) samplerStates_[sm][t] = samplerStateDefault(t);
  }
  // The lists and their position tables are emptied together, to agree with the defaults just
  // written. This has to come before the SetRenderState() call below, which goes through
  // trackState() so that the log learns of the changed depth test.
  changedRender_.clear();
  changedStage_.clear();
  changedSampler_.clear();
  std::fill(changedRenderPos_.begin(), changedRenderPos_.end(), -1);
  std::fill(changedStagePos_.begin(), changedStagePos_.end(), -1);
  std::fill(changedSamplerPos_.begin(), changedSamplerPos_.end(), -1);
  // Without an automatic depth buffer depth testing starts off.
  if (!params_.enableAutoDepthStencil) SetRenderState(rs::ZEnable, 0);
  viewport_ = Viewport{0, 0, params_.backBufferWidth, params_.backBufferHeight, 0.0f, 1.0f};
  scissor_ = Rect{0, 0, static_cast<int32_t>(params_.backBufferWidth),
                  static_cast<int32_t>(params_.backBufferHeight)};
  std::memset(clipPlanes_, 0, sizeof clipPlanes_);
  // An empty map means that all matrices are the identity: GetTransform() supplies it for a type
  // with no entry.
  transforms_.clear();
  std::memset(vsFloat_, 0, sizeof vsFloat_);
  std::memset(vsInt_, 0, sizeof vsInt_);
  std::memset(vsBool_, 0, sizeof vsBool_);
  std::memset(psFloat_, 0, sizeof psFloat_);
  std::memset(psInt_, 0, sizeof psInt_);
  std::memset(psBool_, 0, sizeof psBool_);
}

HResult ReferenceDevice::TestCooperativeLevel() {
  switch (coop_) {
    case Coop::Ok: return kOk;
    case Coop::Lost: return kDeviceLost;
    case Coop::NotReset: return kDeviceNotReset;
  }
  return kOk;
}

HResult ReferenceDevice::Reset(PresentParameters* params) {
  if (!params) return misuse("Reset without parameters");
  // A lost device cannot be reset yet: regainDevice() must have moved it to NotReset first.
  // TestCooperativeLevel() tells the caller which of the two it is in.
  if (coop_ == Coop::Lost) return kDeviceLost;
  // Everything in the default pool must be gone, as on hardware, where the reset
  // destroys video memory.
  for (ResourceBase* r : resources_) {
    if (r->pool() == pool::Default && r->referencedByCaller()) {
      // A refused reset takes a working device out of service too. Present() then returns the lost
      // code, and the device comes back only when a later Reset() succeeds.
      coop_ = Coop::NotReset;
      misuse("default-pool resource alive at Reset");
      return kInvalidCall;
    }
  }
  if ((backBuffer_ && backBuffer_->refCount() > 0) || (autoDepth_ && autoDepth_->refCount() > 0)) {
    coop_ = Coop::NotReset;
    misuse("back buffer or depth buffer still referenced at Reset");
    return kInvalidCall;
  }
  PresentParameters p = *params;
  // The device window of the present parameters stands in for the focus window, so a reset that
  // names no window keeps the one the device already has.
  HResult r = FactoryImpl::completeParams(config_, &p, params_.deviceWindow);
  if (failed(r)) {
    coop_ = Coop::NotReset;
    return r;
  }
  hold();  // the implicit surfaces keep the device only while bound
  // The order matters. Queued draws still write to the old surfaces, so they finish first; then
  // the slots let go; and only then may the surfaces be deleted.
  flushDraws();
  unbindAll();
  destroyImplicitSurfaces();
  params_ = p;
  // The result is looked at further down. The states are reset, the scene closed and the hold
  // dropped even if the new surfaces could not be made.
  r = createImplicitSurfaces();
  resetStates();
  inScene_ = false;
  drop();
  if (failed(r)) {
    coop_ = Coop::NotReset;
    return r;
  }
  *params = p;
  coop_ = Coop::Ok;
  return kOk;
}

HResult ReferenceDevice::Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow) {
  // Queued work is finished before anything else, so that the back buffer holds the whole frame
  // when its rows are copied. This happens even when the call is then refused.
  flushDraws();
  if (inScene_) return misuse("Present inside BeginScene/EndScene");
  // Both states that are not Ok give the lost code here; TestCooperativeLevel() is the call that
  // tells lost from ready to be reset.
  if (coop_ != Coop::Ok) return kDeviceLost;
  Image& bb = backBuffer_->image();
  // A full-screen swap chain shows the picture through the gamma ramp (the top byte of
  // each channel's entry); the front buffer keeps it as drawn, as a read-back of it does.
  const bool throughRamp = !params_.windowed && !gammaLinear_;
  if (throughRamp) shown_.resize(front_.size());
  // Handles the rows from top up to but not including bottom. A row is read and written without
  // touching any other, so pieces of the picture can run on different threads without a lock.
  const auto copyRows = [&](uint32_t top, uint32_t bottom) {
    for (uint32_t y = top; y < bottom; ++y) {
      uint8_t* dst = front_.data() + static_cast<size_t>(y) * frontPitch_;
      const uint8_t* src = bb.row(y);
      if (bb.format == fmt::A8R8G8B8 || bb.format == fmt::X8R8G8B8) {
        // Both formats have the front buffer's byte layout and the same width, so a row is copied
        // as it stands, with the top byte of X8R8G8B8 included.
        std::memcpy(dst, src, frontPitch_);
      } else {
        // Narrower formats are widened one pixel at a time, by way of the float colour, so that
        // the front buffer is 32-bit throughout.
        uint32_t bpp = formatInfo(bb.format).bytesPerPixel;
        for (uint32_t x = 0; x < frontWidth_; ++x) {
          encodePixel(fmt::A8R8G8B8, decodePixel(bb.format, src + x * bpp), dst + x * 4);
        }
      }
      if (throughRamp) {
        uint8_t* out = shown_.data() + static_cast<size_t>(y) * frontPitch_;
        for (uint32_t x = 0; x < frontWidth_; ++x) {
          const uint8_t* in = dst + x * 4;  // B, G, R, A
          // Each 8-bit channel picks one of 256 entries of 16 bits, of which the display gets the
          // top byte: an entry of 0xC000 shows as 192. Alpha is passed on unchanged.
          out[x * 4 + 0] = static_cast<uint8_t>(gamma_.blue[in[0]] >> 8);
          out[x * 4 + 1] = static_cast<uint8_t>(gamma_.green[in[1]] >> 8);
          out[x * 4 + 2] = static_cast<uint8_t>(gamma_.red[in[2]] >> 8);
          out[x * 4 + 3] = in[3];
        }
      }
    }
  };
  // With raster threads (idle now: the draws are flushed) the rows are copied by them too.
  if (pipeline_ && pipeline_->workers) {
    pipeline_->workers->forRows(frontHeight_, kPresentPieceRows, copyRows);
  } else {
    copyRows(0, frontHeight_);
  }
  // The picture reaches the display when the window is the one shown there; the default
  // interval waits for the vertical blank as ONE does. Without a display only ONE, asked
  // for by name, still paces the frames (the default is every test's and benchmark's).
  const uint32_t interval = params_.presentationInterval;
  presentToScreen(overrideWindow ? overrideWindow : params_.deviceWindow,
                  throughRamp ? shown_.data() : front_.data(), frontPitch_, frontWidth_, frontHeight_, source, dest,
                  interval == present::IntervalOne || interval == present::IntervalDefault,
                  interval == present::IntervalOne);
  // Two frame logs take turns. The finished frame's log stays readable until the next Present(),
  // and the one that becomes current is emptied before anything is written to it.
  current_ ^= 1;
  frame().clear();
  // This counts entries of the current log's constWrites, so it has to return to zero along with
  // the log; otherwise the first draw would begin beyond the array.
  constWritesLogged_ = 0;
  ++presented_;
  return kOk;
}

uint32_t ReferenceDevice::GetAvailableTextureMem() {
  // Computed as a signed number, since the default-pool textures may take more than the configured
  // amount; the result is then 0 and not a huge unsigned value.
  int64_t left = static_cast<int64_t>(config_.textureMemoryBytes) - defaultBytes_;
  if (left < 0) left = 0;
  // Clearing the low 20 bits rounds down: 0x10080000 bytes left, 256.5 MB, are reported as
  // 0x10000000, 256 MB.
  return static_cast<uint32_t>(left) & ~0xFFFFFu;  // whole megabytes, as drivers report it
}

HResult ReferenceDevice::GetDeviceCaps(Caps* caps) {
  if (!caps) return misuse("GetDeviceCaps without an output");
  *caps = config_.caps;
  return kOk;
}

HResult ReferenceDevice::BeginScene() {
  if (inScene_) return misuse("BeginScene inside a scene");
  inScene_ = true;
  return kOk;
}

HResult ReferenceDevice::EndScene() {
  flushDraws();
  if (!inScene_) return misuse("EndScene without BeginScene");
  inScene_ = false;
  return kOk;
}

HResult ReferenceDevice::SetGammaRamp(uint32_t swapChain, uint32_t, const GammaRamp* ramp) {
  if (swapChain != 0 || !ramp) return misuse("SetGammaRamp arguments");
  gamma_ = *ramp;
  gammaLinear_ = true;
  // Present() uses just the top byte of an entry, so the ramp counts as linear when that byte
  // equals the index. Entry 128 may be anything from 0x8000 to 0x80FF. The loop ends at the first
  // entry that differs, and a linear ramp saves the pass over the picture.
  for (uint32_t i = 0; i < 256 && gammaLinear_; ++i)
    gammaLinear_ = (gamma_.red[i] >> 8) == i && (gamma_.green[i] >> 8) == i && (gamma_.blue[i] >> 8) == i;
  return kOk;
}

void ReferenceDevice::GetGammaRamp(uint32_t, GammaRamp* ramp) {
  if (ramp) *ramp = gamma_;
}

// ---- Targets -------------------------------------------------------------------------

HResult ReferenceDevice::GetBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType,
                                       Surface** surface) {
  // One surface stands for all back buffers: any index below the count gives the same one. It is
  // returned with a reference added, which the caller must release before a Reset().
  if (!surface) return misuse("GetBackBuffer without an output");
  if (swapChain != 0 || index >= params_.backBufferCount) return misuse("back buffer index");
  backBuffer_->AddRef();
  *surface = backBuffer_;
  return kOk;
}

HResult ReferenceDevice::SetRenderTarget(uint32_t index, Surface* surface) {
  if (index >= kRenderTargets || index >= config_.caps.numSimultaneousRTs) {
    return misuse("render-target index out of range");
  }
  // Slot 0 must hold a surface at all times, since the viewport check and the draw checks take the
  // target's size from it. The other slots may be emptied with null.
  if (index == 0 && !surface) return misuse("no render target at index 0");
  if (surface && !(static_cast<SurfaceImpl*>(surface)->desc().usage & usage::RenderTarget)) {
    return misuse("binding a surface that is not a render target");
  }
  rebind(renderTargets_[index], surface);
  // A new main target resets the viewport and scissor to its full size. A caller that wants a
  // smaller area has to set it after this call, not before.
  if (index == 0) {
    const SurfaceDesc& d = static_cast<SurfaceImpl*>(surface)->desc();
    viewport_ = Viewport{0, 0, d.width, d.height, 0.0f, 1.0f};
    scissor_ = Rect{0, 0, static_cast<int32_t>(d.width), static_cast<int32_t>(d.height)};
  }
  return kOk;
}

HResult ReferenceDevice::GetRenderTarget(uint32_t index, Surface** surface) {
  if (!surface) return misuse("GetRenderTarget without an output");
  *surface = nullptr;
  if (index >= kRenderTargets) return misuse("render-target index out of range");
  // An empty slot is an ordinary answer and is not counted as misuse. A surface that is returned
  // carries an added reference.
  if (!renderTargets_[index]) return kNotFound;
  renderTargets_[index]->AddRef();
  *surface = renderTargets_[index];
  return kOk;
}

HResult ReferenceDevice::SetDepthStencilSurface(Surface* surface) {
  // Null takes the depth buffer away. Whether the size and multisampling fit the render target is
  // checked at the draw and not here, so the two can be changed in either order.
  if (surface && !(static_cast<SurfaceImpl*>(surface)->desc().usage & usage::DepthStencil)) {
    return misuse("binding a surface that is not a depth-stencil surface");
  }
  rebind(depthStencil_, surface);
  return kOk;
}

HResult ReferenceDevice::GetDepthStencilSurface(Surface** surface) {
  if (!surface) return misuse("GetDepthStencilSurface without an output");
  *surface = nullptr;
  if (!depthStencil_) return kNotFound;
  depthStencil_->AddRef();
  *surface = depthStencil_;
  return kOk;
}

namespace {

// Rectangles that do not meet give an inverted result: 0..10 and 20..30 give left 20 and right 10.
// Callers must test with empty() before taking a width from it.
Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool empty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// An empty rectangle does not count as inside, so StretchRect(), which relies on this, refuses
// empty copies and blit() does not divide by a zero size.
bool inside(const Rect& r, const Image& im) {
  return !empty(r) && r.left >= 0 && r.top >= 0 && r.right <= static_cast<int32_t>(im.width) &&
         r.bottom <= static_cast<int32_t>(im.height);
}

Rect whole(const Image& im) {
  return Rect{0, 0, static_cast<int32_t>(im.width), static_cast<int32_t>(im.height)};
}

void fillRect(Image& im, const Rect& r, const uint8_t* pixel, uint32_t bpp) {
  // The rectangle must lie within the image and must not be inverted, as a negative width would
  // turn into a huge unsigned one. applyFill() makes sure it is not empty, and Clear() clips it to
  // the image.
  const size_t rowBytes = static_cast<size_t>(r.right - r.left) * bpp;
  if (rowBytes == 0) return;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* p = im.row(static_cast<uint32_t>(y)) + static_cast<size_t>(r.left) * bpp;
    // One pixel, then the filled part copied onto the rest, doubling each time.
    std::memcpy(p, pixel, bpp);
    // For 7 pixels of 4 bytes the filled part grows from 4 to 8, 16 and 28 bytes. The length is
    // held to what is already filled, so source and destination do not overlap, as memcpy
    // requires.
    for (size_t done = bpp; done < rowBytes;) {
      const size_t n = std::min(done, rowBytes - done);
      std::memcpy(p + done, p, n);
      done += n;
    }
  }
}

// Sets the bits of `value` outside `keep` in every 32-bit depth pixel of the rectangle
// (a depth clear that keeps the stencil or unused bits), four pixels at a time.
void maskRect(Image& im, const Rect& r, uint32_t value, uint32_t keep) {
  // `value` must have no bits inside `keep`, because it is or'ed onto what is kept. With keep 0xFF
  // and value 0xFFFFFF00, a depth clear to 1, a pixel 0x12345605 becomes 0xFFFFFF05.
  const __m128i values = _mm_set1_epi32(static_cast<int>(value)), kept = _mm_set1_epi32(static_cast<int>(keep));
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* p = im.row(static_cast<uint32_t>(y)) + static_cast<size_t>(r.left) * 4;
    int32_t x = r.left;
    for (; x + 4 <= r.right; x += 4, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(v, kept), values));
    }
    // The one to three pixels left over at the end of a row are done singly, so that nothing to
    // the right of the rectangle is rewritten.
    for (; x < r.right; ++x, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      v = (v & keep) | value;
      std::memcpy(p, &v, 4);
    }
  }
}

}  // namespace

// Does the part of a fill that lies in rows top up to bottom. Bands that do not share rows can
// therefore be filled on different threads, and a band outside the rectangle returns at once, as
// does a placeholder with an empty rectangle.
void applyFill(const Fill& f, int32_t top, int32_t bottom) {
  Rect c = f.rect;
  c.top = std::max(c.top, top), c.bottom = std::min(c.bottom, bottom);
  if (empty(c)) return;
  // With nothing to keep, the fill is a plain write for any pixel size. The other path reads
  // 32-bit pixels, and Clear() leads to it only for the four-byte depth formats.
  if (f.keep == 0) {
    fillRect(*f.image, c, f.pixel, f.bytes);
  } else {
    uint32_t value;
    std::memcpy(&value, f.pixel, 4);
    maskRect(*f.image, c, value, f.keep);
  }
}

// Works in three steps: check the arguments, list the rectangles to fill for each surface, then
// either fill them now or queue them among the draws. A refused call has changed nothing, since
// the checks come before the first fill.
HResult ReferenceDevice::Clear(uint32_t rectCount, const Rect* rects, uint32_t flags,
                               uint32_t color, float z, uint32_t stencil) {
  if (rectCount > 0 && !rects) return misuse("Clear with a rectangle count and no rectangles");
  if (flags == 0 || (flags & ~(clear::Target | clear::ZBuffer | clear::Stencil))) {
    return misuse("Clear flags");
  }
  if ((flags & (clear::ZBuffer | clear::Stencil)) && !depthStencil_) {
    return misuse("Clear of depth or stencil without a depth-stencil surface");
  }
  // May be null; the check above guarantees a surface whenever one of the depth or stencil flags
  // is set, and it is used only then.
  SurfaceImpl* depth = static_cast<SurfaceImpl*>(depthStencil_);
  if ((flags & clear::Stencil) && depth->desc().format != fmt::D24S8) {
    return misuse("Clear of stencil on a surface without stencil");
  }
  // Written as a negated range test so that a NaN is refused too. It applies even when the depth
  // is not being cleared.
  if (!(z >= 0.0f && z <= 1.0f)) return misuse("Clear depth outside 0..1");

  Rect area{static_cast<int32_t>(viewport_.x), static_cast<int32_t>(viewport_.y),
            static_cast<int32_t>(viewport_.x + viewport_.width),
            static_cast<int32_t>(viewport_.y + viewport_.height)};
  // A clear stays inside the viewport, and inside the scissor rectangle while that test is on. The
  // caller's rectangles are cut to this area rather than replacing it.
  if (renderStates_[rs::ScissorTestEnable]) area = intersect(area, scissor_);
  std::vector<Rect> regions;
  if (rectCount == 0) {
    regions.push_back(area);
  } else {
    for (uint32_t i = 0; i < rectCount; ++i) regions.push_back(intersect(rects[i], area));
  }

  // What to fill, and the surface told of each fill when it is done (none for depth).
  std::vector<std::pair<Fill, SurfaceImpl*>> fills;
  if (flags & clear::Target) {
    for (Surface* target : renderTargets_) {
      if (!target) continue;
      SurfaceImpl* s = static_cast<SurfaceImpl*>(target);
      Image& im = s->image();
      // The final zero is the keep mask: a colour clear replaces whole pixels and ignores the
      // write mask of the render state.
      Fill f{&im, {}, {}, formatInfo(im.format).bytesPerPixel, 0};
      if (im.format == fmt::A8R8G8B8 || im.format == fmt::X8R8G8B8) {
        std::memcpy(f.pixel, &color, 4);
      } else {
        encodePixel(im.format, argbToFloat4(color), f.pixel);
      }
      for (const Rect& r : regions) {
        f.rect = intersect(r, whole(im));
        if (!empty(f.rect)) fills.emplace_back(f, s);
      }
      // Told even when nothing was filled.
      if (fills.empty() || fills.back().second != s) fills.emplace_back(Fill{&im, {}, {}, 0, 0}, s);
    }
  }
  if (flags & (clear::ZBuffer | clear::Stencil)) {
    Image& im = depth->image();
    // The stored value is the same for every pixel: computed once, then rows are filled
    // (or, when only one of depth and stencil is cleared, the other's bits kept).
    const bool zClear = (flags & clear::ZBuffer) != 0, sClear = (flags & clear::Stencil) != 0;
    uint32_t value = 0, keep = 0;
    uint32_t bytes = 4;
    if (im.format == fmt::D16) {
      // The nearest step of 65535 is taken, with halves going up: a depth of 0.5 is 32767.5 and is
      // stored as 32768.
      value = static_cast<uint16_t>(std::lround(z * 65535.0f));
      bytes = 2;
      keep = zClear ? 0 : 0xFFFFu;
    } else if (im.format == fmt::D32) {
      // The literal is a double on purpose. In float, 4294967295 rounds to 4294967296, and a depth
      // of 1 would no longer fit in 32 bits.
      value = static_cast<uint32_t>(std::llround(z * 4294967295.0));
      keep = zClear ? 0 : 0xFFFFFFFFu;
    } else {
      // The depth takes the upper 24 bits and the stencil the lower 8: depth 1 with stencil 5
      // gives 0xFFFFFF05. A part that is not being cleared leaves its bits of value at zero, as
      // maskRect() needs.
      if (zClear) value |= static_cast<uint32_t>(std::lround(z * 16777215.0f)) << 8;
      if (sClear) value |= stencil & 0xFF;
      // D24X8's low byte holds nothing: cleared with the depth (to the zero every
      // writer leaves there), so the clear writes without reading.
      const bool unused = im.format == fmt::D24X8;
      // For D24S8, clearing the depth alone keeps 0xFF, clearing the stencil alone keeps
      // 0xFFFFFF00, and clearing both keeps nothing. D24X8 keeps nothing, so it takes the faster
      // plain fill.
      keep = (zClear ? 0 : 0xFFFFFF00u) | (sClear || (unused && zClear) ? 0 : 0xFFu);
    }
    Fill f{&im, {}, {}, bytes, keep};
    std::memcpy(f.pixel, &value, 4);
    const bool nothing = keep == (bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu);
    for (const Rect& r : regions) {
      f.rect = intersect(r, whole(im));
      if (!empty(f.rect) && !nothing) fills.emplace_back(f, nullptr);
    }
    if (fills.empty() || fills.back().first.image != &im) fills.emplace_back(Fill{&im, {}, {}, 0, 0}, nullptr);
  }

  // With raster threads the clear is queued among the draws and filled band by band
  // (after the queued draws that sample what it clears: those are handed out first),
  // unless it writes the top level of an automatic-mip texture, whose other levels are
  // rebuilt at once.
  bool queued = operational() && config_.rasterThreads > 1;
  for (const auto& [f, s] : fills) {
    // The surface is null for depth fills. A single automatic-mip top level among the targets
    // takes the whole clear off the queue, so that its parts do not run in two different ways.
    if (s && s->store_ && s->store_->autoGen && s->level_ == 0) queued = false;
  }
  if (!queued) {
    flushDraws();
    // On a lost device the clear succeeds without filling anything, and it is not counted in the
    // frame log.
    if (!operational()) return kOk;
    for (size_t i = 0; i < fills.size(); ++i) {
      const auto& [f, s] = fills[i];
      // A size of zero bytes marks a placeholder: there is nothing to fill, yet the image is still
      // told below that it was written.
      if (f.bytes) applyFill(f, f.rect.top, f.rect.bottom);
      // After the last rectangle of an image.
      if (i + 1 == fills.size() || fills[i + 1].first.image != f.image) {
        // Fills of one image lie next to each other in the list, so comparing with the next entry
        // finds the last one. The image is told once, after all its rectangles, rather than once
        // for each.
        f.image->touched();
        if (s) s->written();
      }
    }
  } else {
    DrawPipeline& pl = pipeline();
    bool next = false;
    // A queued draw that samples one of these images must see it as it was before the clear. One
    // such image is enough to have all the queued draws handed out first.
    for (const auto& [f, s] : fills) next = next || pl.queue->reads(f.image);
    if (next) handOffDraws();
    pl.holds.clear();
    for (Surface* target : renderTargets_) {
      if (target && (flags & clear::Target)) pl.holds.push_back(target);
    }
    if (flags & (clear::ZBuffer | clear::Stencil)) pl.holds.push_back(depthStencil_);
    for (const auto& [f, s] : fills) {
      pl.queue->fill(f, s, pl.holds);
      // The surfaces of the whole clear go along with its first fill, and later fills pass an
      // empty list. The list above contains at least one entry, if only a placeholder, so they are
      // not lost.
      pl.holds.clear();
    }
    handOffWhenIdle();
  }
  ++frame().clears;
  return kOk;
}

namespace {

Float4 sampleLinear(const Image& im, const Rect& r, float fx, float fy) {
  // Held to the source rectangle and not to the image, so that pixels next to the rectangle do not
  // bleed into the edges of the result.
  fx = std::clamp(fx, static_cast<float>(r.left), static_cast<float>(r.right - 1));
  fy = std::clamp(fy, static_cast<float>(r.top), static_cast<float>(r.bottom - 1));
  // Pixel centres are at integers here: 2.25 mixes pixel 2 at three quarters with pixel 3 at one
  // quarter. At the last column the second pixel is the first again, and its weight is zero.
  int32_t x0 = static_cast<int32_t>(std::floor(fx)), y0 = static_cast<int32_t>(std::floor(fy));
  int32_t x1 = std::min(x0 + 1, r.right - 1), y1 = std::min(y0 + 1, r.bottom - 1);
  float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
  uint32_t bpp = formatInfo(im.format).bytesPerPixel;
  auto px = [&](int32_t x, int32_t y) {
    return decodePixel(im.format, im.row(static_cast<uint32_t>(y)) + static_cast<size_t>(x) * bpp);
  };
  Float4 a = px(x0, y0), b = px(x1, y0), c = px(x0, y1), d = px(x1, y1);
  auto mix = [&](float p, float q, float s, float t) {
    float top = p + (q - p) * ax, bottom = s + (t - s) * ax;
    return top + (bottom - top) * ay;
  };
  return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b),
          mix(a.a, b.a, c.a, d.a)};
}

// Copies (and scales) a rectangle of pixels between two images of uncompressed formats.
void blit(const Image& src, const Rect& sr, Image& dst, const Rect& dr, TextureFilter filter) {
  uint32_t sbpp = formatInfo(src.format).bytesPerPixel;
  uint32_t dbpp = formatInfo(dst.format).bytesPerPixel;
  int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  // These two formats differ only in what the top byte means, so pixels pass between them as raw
  // bytes, without a trip through float.
  bool same = src.format == dst.format ||
              ((src.format == fmt::A8R8G8B8 || src.format == fmt::X8R8G8B8) &&
               (dst.format == fmt::A8R8G8B8 || dst.format == fmt::X8R8G8B8));
  bool scaled = sw != dw || sh != dh;
  // Filtering needs formats that convert to float and back. At equal size each sample would fall
  // on a pixel centre, so the nearest path gives the same picture for less work.
  bool linear = filter == filter::Linear && scaled && formatInfo(src.format).convertible &&
                formatInfo(dst.format).convertible;
  if (same && !scaled) {
    // A copy of rows (the screen copies of a frame's water and post passes).
    const size_t bytes = static_cast<size_t>(dw) * dbpp;
    for (int32_t y = 0; y < dh; ++y) {
      std::memcpy(dst.row(static_cast<uint32_t>(dr.top + y)) + static_cast<size_t>(dr.left) * dbpp,
                  src.row(static_cast<uint32_t>(sr.top + y)) + static_cast<size_t>(sr.left) * sbpp, bytes);
    }
    return;
  }
  // The source column of each nearest-filtered column, once for all rows.
  std::vector<int32_t> columns;
  if (!linear) {
    columns.resize(static_cast<size_t>(dw));
    for (int32_t x = 0; x < dw; ++x) {
      // Takes the source pixel under the centre of the destination pixel, in integers. From 4
      // columns to 2 this picks 1 and 3; from 2 to 4 it picks 0, 0, 1, 1. The result stays below
      // sw, and the 64-bit product cannot overflow.
      columns[static_cast<size_t>(x)] = sr.left + static_cast<int32_t>((static_cast<int64_t>(x) * 2 + 1) * sw / (2 * dw));
    }
  }
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* out = dst.row(static_cast<uint32_t>(dr.top + y)) + static_cast<size_t>(dr.left) * dbpp;
    for (int32_t x = 0; x < dw; ++x, out += dbpp) {
      if (linear) {
        // Maps the centre of the destination pixel into the source and takes off the half, since
        // sampleLinear() counts from centres. From 4 columns to 2, x = 0 gives 0.5, an even mix of
        // pixels 0 and 1; from 2 to 4 it gives -0.25, which is clamped there.
        float fx = static_cast<float>(sr.left) +
                   (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) / static_cast<float>(dw) -
                   0.5f;
        float fy = static_cast<float>(sr.top) +
                   (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) / static_cast<float>(dh) -
                   0.5f;
        encodePixel(dst.format, sampleLinear(src, sr, fx, fy), out);
        continue;
      }
      int32_t sx = columns[static_cast<size_t>(x)];
      int32_t sy = sr.top + static_cast<int32_t>((static_cast<int64_t>(y) * 2 + 1) * sh / (2 * dh));
      const uint8_t* in = src.row(static_cast<uint32_t>(sy)) + static_cast<size_t>(sx) * sbpp;
      if (same) {
        std::memcpy(out, in, dbpp);
      } else {
        encodePixel(dst.format, decodePixel(src.format, in), out);
      }
    }
  }
}

// A copy between images of one pixel size, unscaled, onto the same rows.
bool sameRows(const Image& src, const Rect& sr, const Image& dst, const Rect& dr) {
  // The left edges may differ. Only the rows must agree, because queued work is split into bands
  // of rows, and a band must not need a source row that belongs to another.
  const bool same = src.format == dst.format ||
                    ((src.format == fmt::A8R8G8B8 || src.format == fmt::X8R8G8B8) &&
                     (dst.format == fmt::A8R8G8B8 || dst.format == fmt::X8R8G8B8));
  return same && sr.top == dr.top && sr.bottom == dr.bottom && sr.right - sr.left == dr.right - dr.left;
}

// Block-compressed and unknown formats are refused outright, and depth data goes only to the very
// same format. Other pairs must be equal or both convertible.
bool blitFormatsOk(Format a, Format b) {
  FormatInfo fa = formatInfo(a), fb = formatInfo(b);
  if (!fa.known || !fb.known || fa.blockBytes || fb.blockBytes) return false;
  if (fa.depth || fb.depth) return a == b;
  return a == b || (fa.convertible && fb.convertible);
}

}  // namespace

// Copies the rows of one band. A single pixel size serves both sides because sameRows() has
// matched the formats, and memcpy is enough because StretchRect() refuses to copy a surface onto
// itself.
void applyRowCopy(const RowCopy& c, int32_t top, int32_t bottom) {
  const uint32_t bpp = formatInfo(c.to->format).bytesPerPixel;
  for (int32_t y = std::max(c.top, top); y < std::min(c.bottom, bottom); ++y) {
    std::memcpy(c.to->row(static_cast<uint32_t>(y)) + static_cast<size_t>(c.toLeft) * bpp,
                c.from->row(static_cast<uint32_t>(y)) + static_cast<size_t>(c.fromLeft) * bpp, c.bytes);
  }
}

HResult ReferenceDevice::StretchRect(Surface* source, const Rect* sourceRect, Surface* dest,
                                     const Rect* destRect, TextureFilter filterType) {
  if (!source || !dest) return misuse("StretchRect without a surface");
  if (source == dest) return misuse("StretchRect within one surface");
  if (filterType > filter::Linear) return misuse("StretchRect filter");
  SurfaceImpl* src = static_cast<SurfaceImpl*>(source);
  SurfaceImpl* dst = static_cast<SurfaceImpl*>(dest);
  const SurfaceDesc& sd = src->desc();
  const SurfaceDesc& dd = dst->desc();
  if (sd.pool != pool::Default || dd.pool != pool::Default) {
    return misuse("StretchRect outside the default pool");
  }
  // A plain surface made on its own is a valid destination like a render target. Depth surfaces
  // are let through by the next test and then limited to whole, unscaled copies.
  bool dstIsTarget = (dd.usage & usage::RenderTarget) ||
                     (dst->kind() == SurfaceImpl::Kind::Standalone && !(dd.usage & usage::DepthStencil));
  if (!dstIsTarget && !(dd.usage & usage::DepthStencil)) {
    return misuse("StretchRect into a surface that is not a render target");
  }
  if (!blitFormatsOk(sd.format, dd.format)) return misuse("StretchRect between these formats");
  Image& si = src->image();
  Image& di = dst->image();
  Rect sr = sourceRect ? *sourceRect : whole(si);
  Rect dr = destRect ? *destRect : whole(di);
  if (!inside(sr, si) || !inside(dr, di)) return misuse("StretchRect rectangle outside the surface");
  bool scaled = sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top;
  // Even rectangles that cover the whole surface are refused for depth data: both pointers must be
  // null.
  if (formatInfo(sd.format).depth && (scaled || sourceRect || destRect)) {
    return misuse("StretchRect of depth data with rectangles");
  }
  if (dd.multiSampleType != 0 && scaled) return misuse("StretchRect scaling into a multisampled surface");
  // With raster threads a copy onto the same rows of a surface that is not the top level
  // of an automatic-mip texture is queued among the draws: each band copies its rows
  // after the queued draws into them (and after the queued draws that sample the
  // surface it writes: those are handed out first).
  if (operational() && config_.rasterThreads > 1 && sameRows(si, sr, di, dr) &&
      !(dst->store_ && dst->store_->autoGen && dst->level_ == 0)) {
    DrawPipeline& pl = pipeline();
    // Draws in the queue that sample the destination must see its old contents, so they are handed
    // out before the copy is added.
    if (pl.queue->reads(&di)) handOffDraws();
    // Both surfaces are passed along with the copy, since the caller may release them before the
    // queue gets to it.
    pl.holds.assign({source, dest});
    const uint32_t bytes = static_cast<uint32_t>(sr.right - sr.left) * formatInfo(dd.format).bytesPerPixel;
    pl.queue->copy(RowCopy{&si, &di, sr.left, dr.left, dr.top, dr.bottom, bytes}, dst, pl.holds);
    pl.holds.clear();
    handOffWhenIdle();
    ++frame().stretchRects;
    return kOk;
  }
  flushDraws();
  // As with a clear, a copy on a lost device reports success and leaves the destination as it was.
  if (!operational()) return kOk;
  blit(si, sr, di, dr, filterType);
  di.touched();
  dst->written();
  ++frame().stretchRects;
  return kOk;
}

HResult ReferenceDevice::GetRenderTargetData(Surface* renderTarget, Surface* dest) {
  if (!renderTarget || !dest) return misuse("GetRenderTargetData without a surface");
  SurfaceImpl* src = static_cast<SurfaceImpl*>(renderTarget);
  SurfaceImpl* dst = static_cast<SurfaceImpl*>(dest);
  const SurfaceDesc& sd = src->desc();
  const SurfaceDesc& dd = dst->desc();
  if (!(sd.usage & usage::RenderTarget) || sd.pool != pool::Default) {
    return misuse("GetRenderTargetData from a surface that is not a render target");
  }
  if (sd.multiSampleType != 0) return misuse("GetRenderTargetData from a multisampled surface");
  if (dd.pool != pool::SystemMem) return misuse("GetRenderTargetData into a surface not in system memory");
  if (sd.format != dd.format || sd.width != dd.width || sd.height != dd.height) {
    return misuse("GetRenderTargetData between surfaces of different size or format");
  }
  if (dst->image().locked) return misuse("GetRenderTargetData into a locked surface");
  // The source may still have queued draws to come; they are finished before its pixels are read.
  flushDraws();
  // Unlike a clear or a copy between surfaces, a read-back has to deliver data, so a lost device
  // is reported here and not passed over as success.
  if (!operational()) return kDeviceLost;
  Image& si = src->image();
  Image& di = dst->image();
  uint32_t n = rowBytes(si.format, si.width);
  // Copied row by row with the number of bytes a row really uses, because the two images may have
  // different pitches.
  for (uint32_t r = 0; r < si.rows; ++r) std::memcpy(di.row(r), si.row(r), n);
  di.touched();
  return kOk;
}

HResult ReferenceDevice::GetFrontBufferData(uint32_t swapChain, Surface* dest) {
  if (swapChain != 0 || !dest) return misuse("GetFrontBufferData arguments");
  SurfaceImpl* dst = static_cast<SurfaceImpl*>(dest);
  const SurfaceDesc& dd = dst->desc();
  // The size must match exactly: the loop below writes frontHeight_ rows of frontPitch_ bytes into
  // the destination without looking at its size again.
  if (dd.pool != pool::SystemMem || dd.format != fmt::A8R8G8B8 || dd.width != frontWidth_ ||
      dd.height != frontHeight_) {
    return misuse("GetFrontBufferData needs an A8R8G8B8 system-memory surface of the screen's size");
  }
  if (dst->image().locked) return misuse("GetFrontBufferData into a locked surface");
  flushDraws();
  if (!operational()) return kDeviceLost;
  Image& di = dst->image();
  for (uint32_t y = 0; y < frontHeight_; ++y) {
    std::memcpy(di.row(y), front_.data() + static_cast<size_t>(y) * frontPitch_, frontPitch_);
  }
  di.touched();
  return kOk;
}

HResult ReferenceDevice::UpdateTexture(BaseTexture* source, BaseTexture* dest) {
  if (!source || !dest) return misuse("UpdateTexture without a texture");
  if (source->GetType() != dest->GetType()) return misuse("UpdateTexture between texture kinds");
  TexStore* s = storeOf(source);
  TexStore* d = storeOf(dest);
  if (s->pool != pool::SystemMem || d->pool != pool::Default) {
    return misuse("UpdateTexture needs a system-memory source and a default-pool target");
  }
  if (s->format != d->format) return misuse("UpdateTexture between formats");
  flushDraws();
  // The source level that matches the target's top level, and enough below it.
  const Image& top = d->at(0, 0);
  // The number of levels stands for "not found", since it cannot be a valid index; the test after
  // the loop recognises it.
  uint32_t first = s->levels;
  for (uint32_t l = 0; l < s->levels; ++l) {
    if (s->at(0, l).width == top.width && s->at(0, l).height == top.height) {
      first = l;
      break;
    }
  }
  uint32_t copyLevels = d->autoGen ? 1 : d->levels;
  // A 256x256 source of 9 levels and a 64x64 target of 7 match at level 2, and 2 + 7 levels are
  // just enough. A source that ends earlier is refused, because the target's smaller levels would
  // be left stale.
  if (first == s->levels || first + copyLevels > s->levels) {
    return misuse("UpdateTexture source does not cover the target's levels");
  }
  for (uint32_t f = 0; f < d->faces; ++f) {
    for (uint32_t l = 0; l < copyLevels; ++l) {
      const Image& si = s->at(f, first + l);
      Image& di = d->at(f, l);
      if (si.locked || di.locked) return misuse("UpdateTexture of a locked level");
      uint32_t n = rowBytes(si.format, si.width);
      for (uint32_t r = 0; r < si.rows; ++r) std::memcpy(di.row(r), si.row(r), n);
      di.touched();
    }
    // Only the top level of such a texture is copied; the smaller ones are built from it, for each
    // face once its copy is done.
    if (d->autoGen) d->regenerate(f);
  }
  return kOk;
}

// ---- States --------------------------------------------------------------------------

HResult ReferenceDevice::SetViewport(const Viewport* v) {
  if (!v) return misuse("SetViewport without a viewport");
  const SurfaceDesc& d = static_cast<SurfaceImpl*>(renderTargets_[0])->desc();
  // Added in 64 bits, so that an x near the 32-bit limit cannot wrap round to a small sum and
  // pass. The rule makes the casts to signed coordinates in Clear() hold as well.
  if (v->width == 0 || v->height == 0 || static_cast<uint64_t>(v->x) + v->width > d.width ||
      static_cast<uint64_t>(v->y) + v->height > d.height) {
    return misuse("viewport outside the render target");
  }
  // The negated form refuses a NaN in either bound. Equal bounds are allowed and put everything at
  // one depth.
  if (!(v->minZ >= 0.0f && v->maxZ <= 1.0f && v->minZ <= v->maxZ)) {
    return misuse("viewport depth range");
  }
  viewport_ = *v;
  return kOk;
}

HResult ReferenceDevice::GetViewport(Viewport* v) {
  if (!v) return misuse("GetViewport without an output");
  *v = viewport_;
  return kOk;
}

namespace {
// Accepts view, projection, 8 texture matrices and 256 world matrices. This also bounds the size
// of transforms_, which gains an entry for each type that is set.
bool validTransform(TransformType t) {
  return t == xform::View || t == xform::Projection ||
         (t >= xform::Texture0 && t < xform::Texture0 + 8) ||
         (t >= xform::World && t < xform::World + 256);
}
constexpr Matrix kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}  // namespace

HResult ReferenceDevice::SetTransform(TransformType type, const Matrix* m) {
  if (!m || !validTransform(type)) return misuse("SetTransform arguments");
  transforms_[type] = *m;
  return kOk;
}

HResult ReferenceDevice::GetTransform(TransformType type, Matrix* m) {
  if (!m || !validTransform(type)) return misuse("GetTransform arguments");
  auto it = transforms_.find(type);
  *m = it == transforms_.end() ? kIdentity : it->second;
  return kOk;
}

// Keeps a list of the states that differ from their defaults, with pos giving the place of each in
// it. For every entry i, pos[list[i].index] equals i. The order of the list means nothing, which
// lets removal take constant time.
void ReferenceDevice::trackState(std::vector<StateValue>& list, std::vector<int32_t>& pos,
                                 uint32_t index, uint32_t value, uint32_t def) {
  int32_t at = pos[index];
  if (value == def) {
    if (at < 0) return;
    // The last entry moves into the gap: resetting A in [A, B, C] gives [C, B], with C now at
    // position 0. The entry is copied before the list is shortened.
    StateValue last = list.back();
    list[static_cast<size_t>(at)] = last;
    pos[last.index] = at;
    list.pop_back();
    // This must come after pos[last.index] is set. When the removed entry is itself the last, both
    // lines write the same element, and -1 has to be what remains.
    pos[index] = -1;
  } else if (at < 0) {
    pos[index] = static_cast<int32_t>(list.size());
    list.push_back({index, value});
  } else {
    list[static_cast<size_t>(at)].value = value;
  }
}

HResult ReferenceDevice::SetRenderState(uint32_t state, uint32_t value) {
  if (!isRenderState(state)) return misuse("render state number that names no state");
  // The full array answers GetRenderState() and Clear(), and the changed list is what record()
  // copies for each draw. Both must be updated together, as is done for the stage and sampler
  // states below.
  renderStates_[state] = value;
  trackState(changedRender_, changedRenderPos_, state, value, renderStateDefault(state));
  return kOk;
}

HResult ReferenceDevice::GetRenderState(uint32_t state, uint32_t* value) {
  if (!value || !isRenderState(state)) return misuse("GetRenderState arguments");
  *value = renderStates_[state];
  return kOk;
}

HResult ReferenceDevice::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
  if (stage >= kTextureStages || !isTextureStageStateType(type)) {
    return misuse("texture-stage state out of range");
  }
  stageStates_[stage][type] = value;
  // The flat index gives each pair of stage and type its own number, and changedStagePos_ is sized
  // for all of them. The default depends on the stage, so it is looked up for this one.
  trackState(changedStage_, changedStagePos_, stage * kTextureStageStateTypes + type, value,
             textureStageStateDefault(stage, type));
  return kOk;
}

HResult ReferenceDevice::GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) {
  if (!value || stage >= kTextureStages || !isTextureStageStateType(type)) {
    return misuse("GetTextureStageState arguments");
  }
  *value = stageStates_[stage][type];
  return kOk;
}

HResult ReferenceDevice::SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) {
  if (sampler >= kSamplers || !isSamplerStateType(type)) return misuse("sampler state out of range");
  samplerStates_[sampler][type] = value;
  trackState(changedSampler_, changedSamplerPos_, sampler * kSamplerStateTypes + type, value,
             samplerStateDefault(type));
  return kOk;
}

HResult ReferenceDevice::GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) {
  if (!value || sampler >= kSamplers || !isSamplerStateType(type)) {
    return misuse("GetSamplerState arguments");
  }
  *value = samplerStates_[sampler][type];
  return kOk;
}

HResult ReferenceDevice::SetTexture(uint32_t stage, BaseTexture* texture) {
  if (stage >= kTextureSlots) return misuse("texture stage out of range");
  // Only textures in the default and managed pools can be bound; one in system memory has to go
  // through UpdateTexture() first. Null unbinds the slot.
  if (texture && texture->GetPool() != pool::Default && texture->GetPool() != pool::Managed) {
    return misuse("binding a texture that is not in video memory");
  }
  rebind(textures_[stage], texture);
  return kOk;
}

HResult ReferenceDevice::GetTexture(uint32_t stage, BaseTexture** texture) {
  if (!texture || stage >= kTextureSlots) return misuse("GetTexture arguments");
  *texture = textures_[stage];
  // The reference added here belongs to the caller. An empty slot gives null together with
  // success.
  if (*texture) (*texture)->AddRef();
  return kOk;
}

HResult ReferenceDevice::SetScissorRect(const Rect* rect) {
  // A rectangle of no width or height is allowed and lets nothing through; only an inverted one is
  // refused. It is not compared with the target, so users of it must clip to the image themselves,
  // as Clear() does.
  if (!rect || rect->left > rect->right || rect->top > rect->bottom) {
    return misuse("SetScissorRect arguments");
  }
  scissor_ = *rect;
  return kOk;
}

HResult ReferenceDevice::GetScissorRect(Rect* rect) {
  if (!rect) return misuse("GetScissorRect without an output");
  *rect = scissor_;
  return kOk;
}

HResult ReferenceDevice::SetClipPlane(uint32_t index, const float* plane) {
  // Two limits apply: kClipPlanes is the size of the array, and the adapter's own limit may be
  // lower. Reading a plane back checks only the first.
  if (!plane || index >= kClipPlanes || index >= config_.caps.maxUserClipPlanes) {
    return misuse("clip plane index out of range");
  }
  std::memcpy(clipPlanes_[index], plane, sizeof clipPlanes_[index]);
  return kOk;
}

HResult ReferenceDevice::GetClipPlane(uint32_t index, float* plane) {
  if (!plane || index >= kClipPlanes) return misuse("GetClipPlane arguments");
  std::memcpy(plane, clipPlanes_[index], sizeof clipPlanes_[index]);
  return kOk;
}

// ---- Shaders and constants -----------------------------------------------------------

HResult ReferenceDevice::SetVertexShader(VertexShader* shader) {
  rebind(vertexShader_, shader);
  return kOk;
}

HResult ReferenceDevice::GetVertexShader(VertexShader** shader) {
  // With no shader bound this gives null and succeeds, whereas the getters for render target and
  // depth surface answer kNotFound. A shader that is returned must be released by the caller.
  if (!shader) return misuse("GetVertexShader without an output");
  *shader = vertexShader_;
  if (*shader) (*shader)->AddRef();
  return kOk;
}

HResult ReferenceDevice::SetPixelShader(PixelShader* shader) {
  rebind(pixelShader_, shader);
  return kOk;
}

HResult ReferenceDevice::GetPixelShader(PixelShader** shader) {
  if (!shader) return misuse("GetPixelShader without an output");
  *shader = pixelShader_;
  if (*shader) (*shader)->AddRef();
  return kOk;
}

// Shared by the six constant setters. The registers are kept as raw 32-bit words, so floats,
// integers and booleans take the same path and keep their exact bits.
HResult ReferenceDevice::setConstants(ConstFile file, uint32_t limit, uint32_t width,
                                      uint32_t start, const void* data, uint32_t count,
                                      uint32_t* store) {
  if (count > 0 && !data) return misuse("shader constants without data");
  // The subtraction comes after start is known to be below the limit, so neither side can wrap:
  // with a limit of 16, start 10 and count 6 pass and count 7 does not. The start is checked even
  // when count is zero.
  if (start >= limit || count > limit - start) return misuse("shader constant register out of range");
  if (count == 0) return kOk;
  size_t words = static_cast<size_t>(count) * width;
  std::memcpy(store + static_cast<size_t>(start) * width, data, words * 4);
  if (!config_.drawLog) return kOk;
  FrameLog& f = frame();
  makeRoom(f.constWrites, 1);
  makeRoom(f.constWords, words);
  // firstWord is the length of constWords before the new words go in, so this line must come
  // before the insert below.
  f.constWrites.push_back({file, start, count, static_cast<uint32_t>(f.constWords.size())});
  const uint32_t* w = static_cast<const uint32_t*>(data);
  f.constWords.insert(f.constWords.end(), w, w + words);
  return kOk;
}

HResult ReferenceDevice::SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  return setConstants(ConstFile::VertexF, kVertexFloatConsts, 4, start, data, count, vsFloat_);
}
HResult ReferenceDevice::SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) {
  return setConstants(ConstFile::VertexI, kIntConsts, 4, start, data, count, vsInt_);
}
HResult ReferenceDevice::SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) {
  return setConstants(ConstFile::VertexB, kBoolConsts, 1, start, data, count, vsBool_);
}
HResult ReferenceDevice::SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  return setConstants(ConstFile::PixelF, kPixelFloatConsts, 4, start, data, count, psFloat_);
}
HResult ReferenceDevice::SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) {
  return setConstants(ConstFile::PixelI, kIntConsts, 4, start, data, count, psInt_);
}
HResult ReferenceDevice::SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) {
  return setConstants(ConstFile::PixelB, kBoolConsts, 1, start, data, count, psBool_);
}

HResult ReferenceDevice::GetVertexShaderConstantF(uint32_t start, float* data, uint32_t count) {
  if (!data || start >= kVertexFloatConsts || count > kVertexFloatConsts - start) {
    return misuse("GetVertexShaderConstantF arguments");
  }
  // A register is four words, hence 16 bytes, and start counts registers and not words. A count of
  // zero passes and copies nothing.
  std::memcpy(data, vsFloat_ + start * 4, static_cast<size_t>(count) * 16);
  return kOk;
}

HResult ReferenceDevice::GetPixelShaderConstantF(uint32_t start, float* data, uint32_t count) {
  if (!data || start >= kPixelFloatConsts || count > kPixelFloatConsts - start) {
    return misuse("GetPixelShaderConstantF arguments");
  }
  std::memcpy(data, psFloat_ + start * 4, static_cast<size_t>(count) * 16);
  return kOk;
}

// ---- Geometry and drawing ------------------------------------------------------------

HResult ReferenceDevice::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                                         uint32_t stride) {
  if (stream >= kStreams || stream >= config_.caps.maxStreams) return misuse("stream out of range");
  if (buffer) {
    BufferDesc d;
    buffer->GetDesc(&d);
    // The offset must leave at least one byte of the buffer, so offset 0 into an empty buffer is
    // refused too. The stride is not judged here: what it must hold depends on the vertex format,
    // which is known at the draw.
    if (offset >= d.size) return misuse("stream offset beyond the buffer");
    if (offset % 4) return misuse("stream offset not a multiple of 4");
  }
  rebind(streams_[stream], buffer);
  // Without a buffer the offset and stride become zero, so that no stale values are left for the
  // log or a later check.
  streamOffset_[stream] = buffer ? offset : 0;
  streamStride_[stream] = buffer ? stride : 0;
  return kOk;
}

HResult ReferenceDevice::SetIndices(IndexBuffer* buffer) {
  rebind(indices_, buffer);
  return kOk;
}

HResult ReferenceDevice::SetFVF(uint32_t fvf) {
  // A vertex format and a declaration exclude each other, and setting one clears the other.
  // drawChecks() takes the declaration when there is one and treats a format of 0 as none.
  fvf_ = fvf;
  rebind(decl_, static_cast<VertexDeclaration*>(nullptr));
  return kOk;
}

HResult ReferenceDevice::GetFVF(uint32_t* fvf) {
  if (!fvf) return misuse("GetFVF without an output");
  *fvf = fvf_;
  return kOk;
}

HResult ReferenceDevice::SetVertexDeclaration(VertexDeclaration* decl) {
  rebind(decl_, decl);
  fvf_ = 0;
  return kOk;
}

HResult ReferenceDevice::GetVertexDeclaration(VertexDeclaration** decl) {
  if (!decl) return misuse("GetVertexDeclaration without an output");
  *decl = decl_;
  if (*decl) (*decl)->AddRef();
  return kOk;
}

// The number of vertices, or of indices for an indexed draw, that the primitives use: 10 triangles
// need 30 as a list and 12 as a strip or fan. The 64-bit result cannot overflow for any count; an
// unknown type gives 0.
uint64_t verticesFor(PrimitiveType type, uint32_t count) {
  switch (type) {
    case prim::PointList: return count;
    case prim::LineList: return 2ull * count;
    case prim::LineStrip: return count + 1ull;
    case prim::TriangleList: return 3ull * count;
    case prim::TriangleStrip:
    case prim::TriangleFan: return count + 2ull;
    default: return 0;
  }
}

// The checks common to all draws, made before anything is recorded or drawn. A failure reports its
// own misuse, so callers just return the error code. On success *vertexCount has the number of
// vertices or indices.
bool ReferenceDevice::drawChecks(PrimitiveType type, uint32_t primitiveCount, bool indexed,
                                 bool userPointer, uint32_t userStride, uint32_t* vertexCount) {
  if (!inScene_) {
    misuse("draw outside BeginScene/EndScene");
    return false;
  }
  uint64_t vertices = verticesFor(type, primitiveCount);
  // Zero vertices can mean an unknown type or a list of no primitives. The range test separates
  // the two, and relies on the primitive types being consecutive numbers.
  if (vertices == 0 && !(type >= prim::PointList && type <= prim::TriangleFan)) {
    misuse("unknown primitive type");
    return false;
  }
  // Checked on the count itself: a strip or fan of no primitives still names vertices.
  if (primitiveCount == 0) {
    misuse("draw of no primitives");
    return false;
  }
  if (primitiveCount > config_.caps.maxPrimitiveCount) {
    misuse("more primitives than the adapter draws at once");
    return false;
  }
  *vertexCount = static_cast<uint32_t>(vertices);
  if (!decl_ && fvf_ == 0) {
    misuse("draw without a vertex declaration or format");
    return false;
  }
  // Bit s is set when the draw reads stream s. A vertex format describes a single stream, hence
  // the mask of 1.
  uint32_t mask = decl_ ? declStreamMask(decl_) : 1u;
  for (uint32_t s = 0; s < kStreams; ++s) {
    if (!(mask & (1u << s))) continue;
    uint32_t needed = decl_ ? declStreamSize(decl_, s) : fvfVertexSize(fvf_);
    uint32_t stride = streamStride_[s];
    // For a draw from the caller's memory the given stride replaces the one of stream 0, and no
    // buffer is needed there. Other streams in the declaration must still be bound.
    if (userPointer && s == 0) {
      stride = userStride;
    } else if (!streams_[s]) {
      misuse("draw without a stream");
      return false;
    }
    if (stride < needed) {
      misuse("stream stride smaller than the vertex");
      return false;
    }
  }
  if (indexed && !indices_) {
    misuse("indexed draw without an index buffer");
    return false;
  }
  const SurfaceDesc& rt = static_cast<SurfaceImpl*>(renderTargets_[0])->desc();
  // The depth surface may be larger than the target but not smaller, since a pixel uses the same
  // row and column in both.
  if (depthStencil_) {
    const SurfaceDesc& ds = static_cast<SurfaceImpl*>(depthStencil_)->desc();
    if (ds.width < rt.width || ds.height < rt.height) {
      misuse("depth-stencil surface smaller than the render target");
      return false;
    }
    if (ds.multiSampleType != rt.multiSampleType) {
      misuse("depth-stencil and render target multisampled differently");
      return false;
    }
  }
  return true;
}

bool ReferenceDevice::streamRangeOk(uint64_t firstVertex, uint64_t vertexCount, bool userPointer) {
  // Must run after drawChecks(), which has made sure that a buffer is bound to each stream in the
  // mask. The caller's memory has no known size, so stream 0 is left out for such draws.
  uint32_t mask = (decl_ ? declStreamMask(decl_) : 1u) & ((1u << kStreams) - 1);
  if (userPointer) mask &= ~1u;
  // Only the streams the draw reads (most draws read one).
  for (; mask != 0; mask &= mask - 1) {
    // The lowest set bit is the next stream, and the loop's step then clears it: mask 0b101 visits
    // streams 0 and 2.
    const auto s = static_cast<uint32_t>(std::countr_zero(mask));
    uint64_t size = bufferBytes(streams_[s]).size();
    // The last vertex counts with its full stride: from vertex 10, 4 vertices of stride 32 need
    // (10 + 4) * 32 = 448 bytes beyond the offset. The sum is in 64 bits, so large arguments do
    // not wrap to a small one.
    uint64_t end = streamOffset_[s] + (firstVertex + vertexCount) * streamStride_[s];
    if (end > size) {
      misuse("draw reads vertices beyond the end of a stream");
      return false;
    }
  }
  return true;
}

// Writes down everything bound for a draw, with a full copy of the states that are not at their
// defaults. A record can thus be read by itself, without going through the draws before it.
void ReferenceDevice::record(DrawKind kind, PrimitiveType type, uint32_t primitiveCount,
                             uint32_t startVertex, int32_t baseVertexIndex, uint32_t minIndex,
                             uint32_t numVertices, uint32_t startIndex) {
  if (!config_.drawLog) return;
  FrameLog& f = frame();
  makeRoom(f.draws, 1);
  makeRoom(f.renderStates, changedRender_.size());
  makeRoom(f.stageStates, changedStage_.size());
  makeRoom(f.samplerStates, changedSampler_.size());
  // The reference stays valid to the end of the function, as nothing else is added to f.draws; the
  // state lists live in other vectors.
  DrawRecord& d = f.draws.emplace_back();
  d.kind = kind;
  d.type = type;
  d.primitiveCount = primitiveCount;
  d.startVertex = startVertex;
  d.baseVertexIndex = baseVertexIndex;
  d.minIndex = minIndex;
  d.numVertices = numVertices;
  d.startIndex = startIndex;
  d.vertexShader = vertexShader_;
  d.pixelShader = pixelShader_;
  d.declaration = decl_;
  d.fvf = fvf_;
  d.indices = kind == DrawKind::IndexedPrimitive ? indices_ : nullptr;
  std::copy(std::begin(textures_), std::end(textures_), d.textures);
  for (uint32_t s = 0; s < kStreams; ++s) {
    d.streams[s] = StreamBinding{streams_[s], streamOffset_[s], streamStride_[s]};
  }
  // The vertices came from the caller's memory, so a buffer that happens to be bound to stream 0
  // took no part in the draw.
  if (kind == DrawKind::PrimitiveUP) d.streams[0] = StreamBinding{nullptr, 0, 0};
  std::copy(std::begin(renderTargets_), std::end(renderTargets_), d.renderTargets);
  d.depthStencil = depthStencil_;
  d.viewport = viewport_;
  // The begin index is the length before the insert below, so it has to be read first. The stage
  // and sampler lists follow the same order.
  d.renderStateBegin = static_cast<uint32_t>(f.renderStates.size());
  d.renderStateCount = static_cast<uint32_t>(changedRender_.size());
  f.renderStates.insert(f.renderStates.end(), changedRender_.begin(), changedRender_.end());
  d.stageStateBegin = static_cast<uint32_t>(f.stageStates.size());
  d.stageStateCount = static_cast<uint32_t>(changedStage_.size());
  f.stageStates.insert(f.stageStates.end(), changedStage_.begin(), changedStage_.end());
  d.samplerStateBegin = static_cast<uint32_t>(f.samplerStates.size());
  d.samplerStateCount = static_cast<uint32_t>(changedSampler_.size());
  f.samplerStates.insert(f.samplerStates.end(), changedSampler_.begin(), changedSampler_.end());
  // Unlike the states, constants are logged as differences: the writes made since the last
  // recorded draw. If 5 were logged by the first draw and 2 came after it, the second draw has
  // begin 5 and count 2.
  d.constWriteBegin = constWritesLogged_;
  d.constWriteCount = static_cast<uint32_t>(f.constWrites.size()) - constWritesLogged_;
  constWritesLogged_ = static_cast<uint32_t>(f.constWrites.size());
}

HResult ReferenceDevice::DrawPrimitive(PrimitiveType type, uint32_t startVertex,
                                       uint32_t primitiveCount) {
  uint32_t vertices = 0;
  if (!drawChecks(type, primitiveCount, false, false, 0, &vertices)) return kInvalidCall;
  if (!streamRangeOk(startVertex, vertices, false)) return kInvalidCall;
  // A lost device still judges the arguments, so misuse shows up there as well. A correct draw
  // then succeeds without being recorded or drawn.
  if (!operational()) return kOk;
  record(DrawKind::Primitive, type, primitiveCount, startVertex, 0, 0, 0, 0);
  rasterise(DrawCall{type, primitiveCount, false, startVertex, 0, 0, 0, 0, nullptr, 0});
  return kOk;
}

HResult ReferenceDevice::DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertexIndex,
                                              uint32_t minIndex, uint32_t numVertices,
                                              uint32_t startIndex, uint32_t primitiveCount) {
  uint32_t indexCount = 0;
  if (!drawChecks(type, primitiveCount, true, false, 0, &indexCount)) return kInvalidCall;
  if (numVertices == 0) return misuse("indexed draw of no vertices");
  // A negative base is fine as long as the sum is not: base -10 with minIndex 12 starts at vertex
  // 2. The sum is made in 64 bits so that it cannot overflow.
  int64_t first = static_cast<int64_t>(baseVertexIndex) + minIndex;
  if (first < 0) return misuse("indexed draw before the first vertex of the stream");
  if (!streamRangeOk(static_cast<uint64_t>(first), numVertices, false)) return kInvalidCall;
  const std::vector<uint8_t>& ib = bufferBytes(indices_);
  uint32_t indexSize = indexFormat(indices_) == fmt::Index32 ? 4 : 2;
  if ((static_cast<uint64_t>(startIndex) + indexCount) * indexSize > ib.size()) {
    return misuse("indexed draw reads beyond the end of the index buffer");
  }
  // Every index must lie in the vertex range the call names, as drivers rely on it.
  const uint8_t* p = ib.data() + static_cast<size_t>(startIndex) * indexSize;
  // One past the highest allowed index, in 64 bits so that a large minIndex does not wrap. With
  // minIndex 4 and 8 vertices, 4 to 11 are allowed. Indices are compared as stored, before the
  // base is added.
  uint64_t limit = static_cast<uint64_t>(minIndex) + numVertices;
  for (uint32_t i = 0; i < indexCount; ++i, p += indexSize) {
    uint32_t index;
    if (indexSize == 2) {
      uint16_t v;
      // Copied out with memcpy, because the byte buffer promises no alignment for the wider type.
      std::memcpy(&v, p, 2);
      index = v;
    } else {
      std::memcpy(&index, p, 4);
    }
    if (index < minIndex || index >= limit) {
      return misuse("index outside the vertex range of an indexed draw");
    }
  }
  if (!operational()) return kOk;
  record(DrawKind::IndexedPrimitive, type, primitiveCount, 0, baseVertexIndex, minIndex,
         numVertices, startIndex);
  rasterise(DrawCall{type, primitiveCount, true, 0, baseVertexIndex, minIndex, numVertices,
                     startIndex, nullptr, 0});
  return kOk;
}

HResult ReferenceDevice::DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount,
                                         const void* vertices, uint32_t stride) {
  if (!vertices || stride == 0) return misuse("DrawPrimitiveUP without vertices");
  uint32_t count = 0;
  if (!drawChecks(type, primitiveCount, false, true, stride, &count)) return kInvalidCall;
  if (!streamRangeOk(0, count, true)) return kInvalidCall;
  // On a lost device nothing is drawn, but the call still goes on to unbind stream 0, so the state
  // that follows is the same either way. A refused call returns earlier and leaves the stream
  // bound.
  if (operational()) {
    record(DrawKind::PrimitiveUP, type, primitiveCount, 0, 0, 0, 0, 0);
    rasterise(DrawCall{type, primitiveCount, false, 0, 0, 0, 0, 0,
                       static_cast<const uint8_t*>(vertices), stride});
  }
  // The call takes stream 0 over, and leaves it unbound.
  rebind(streams_[0], static_cast<VertexBuffer*>(nullptr));
  streamOffset_[0] = streamStride_[0] = 0;
  return kOk;
}

// ---- Inspection ----------------------------------------------------------------------

const uint8_t* ReferenceDevice::levelBytes(BaseTexture* texture, uint32_t face, uint32_t level,
                                           uint32_t* pitch) const {
  // Flushing changes the queue and the pixels still to be written, hence the cast in a const
  // method. Without it the caller could see a picture that lacks its latest draws.
  const_cast<ReferenceDevice*>(this)->flushDraws();
  TexStore* s = storeOf(texture);
  // Null for a face or level the texture does not have; *pitch is then not written.
  if (!s || face >= s->faces || level >= s->levels) return nullptr;
  Image& im = s->at(face, level);
  if (pitch) *pitch = im.pitch;
  return im.bytes.data();
}

const uint8_t* ReferenceDevice::surfaceBytes(Surface* surface, uint32_t* pitch) const {
  if (!surface) return nullptr;
  const_cast<ReferenceDevice*>(this)->flushDraws();
  Image& im = static_cast<SurfaceImpl*>(surface)->image();
  if (pitch) *pitch = im.pitch;
  return im.bytes.data();
}

const uint8_t* ReferenceDevice::frontBufferBytes(uint32_t* pitch, uint32_t* width,
                                                 uint32_t* height) const {
  // Needs no flush, as front_ changes only in Present(), which flushes by itself, and when the
  // implicit surfaces are made. A Reset() may move the bytes, so the pointer must not be kept
  // across one.
  if (pitch) *pitch = frontPitch_;
  if (width) *width = frontWidth_;
  if (height) *height = frontHeight_;
  return front_.data();
}

uint32_t ReferenceDevice::pixel32(Surface* surface, uint32_t x, uint32_t y) const {
  const_cast<ReferenceDevice*>(this)->flushDraws();
  Image& im = static_cast<SurfaceImpl*>(surface)->image();
  // Zero also stands for a pixel outside the surface or a format that is not 4 bytes wide, so it
  // cannot be told from a pixel whose bits are all zero. The value is the stored bits, without
  // conversion.
  if (formatInfo(im.format).bytesPerPixel != 4 || x >= im.width || y >= im.height) return 0;
  uint32_t v;
  std::memcpy(&v, im.row(y) + static_cast<size_t>(x) * 4, 4);
  return v;
}

}  // namespace plat::gfx
