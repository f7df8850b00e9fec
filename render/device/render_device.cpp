/*
 * Creates the graphics device, brings it back after a loss, presents frames and keeps the camera
 * matrices. create fills the factory, the device and the shared record, and the other functions
 * rely on these. present sets deviceLost when the device is gone, and the flag stays set until a
 * reset or a new create clears it. Each present ends by measuring the frame time. SetProjection
 * only stores and sends its matrix, so a SetView has to follow before the view-projection, its
 * inverse and the frustum match it.
 */
#include "render/device/render_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/strings/static_object.h"
#include "core/util/messages.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "render/device/device_lost.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"

using namespace plat::gfx;

// Made by the first create and reused by later ones.
constinit plat::gfx::Factory* g_d3d = nullptr;
constinit plat::gfx::Device* g_device = nullptr;
constinit RenderDevice g_renderDevice;
constinit RenderView g_renderView;

// While this is still 0, each measured frame comes out as 0 and is raised to kMinFrameSeconds.
double secondsPerTick = 0;
uint64_t lastFrameTick = 0;
float framesPerSecond = 0;
float fpsSecondsAccumulated = 0;
int32_t fpsFramesCounted = 0;

namespace {

// toDeviceMatrix copies the raw bytes, so both arrays must be equally large.
static_assert(sizeof(Mat4f::m) == sizeof(Matrix::m), "device and math matrices share a layout");

Matrix toDeviceMatrix(const Mat4f& m) {
  Matrix out;
  std::memcpy(out.m, m.m, sizeof out.m);
  return out;
}

// Other failures do not count as lost: reset goes on to reset the device after them, and present
// leaves the flag alone.
bool isLostResult(HResult r) { return r == kDeviceLost || r == kDriverInternalError; }

// The multisample type and quality the adapter accepts for the back buffer; no
// multisampling when the type is unsupported or the quality is not below its levels.
void checkMultisample(uint32_t adapter, bool windowed, MultisampleType& type, uint32_t& quality) {
  // Valid qualities run from 0 to levels - 1: with 3 levels, 2 is kept and 3 turns multisampling
  // off. The arguments are changed in place; reset passes the stored present parameters, so a mode
  // dropped there stays dropped for later resets.
  uint32_t levels = 0;
  const HResult r = g_d3d->CheckDeviceMultiSampleType(adapter, devtype::Hal, fmt::A8R8G8B8,
                                                      windowed, type, &levels);
  if (failed(r) || quality >= levels) {
    type = 0;
    quality = 0;
  }
}

constexpr char kPs20Key[] = "ps20_not_supported";
constexpr char16_t kPs20Fallback[] = u"Your graphics card doesn't support pixel shaders 2.0!";

// Serves only as a template argument, giving the frame timer its own static object apart from any
// other DeltaTimeFilter<4>.
struct FrameTimeFilterTag {};

}  // namespace

DeltaTimeFilter<4>& FrameTimeFilter() {
  return staticObject<FrameTimeFilterTag, DeltaTimeFilter<4>>();
}

bool RenderDevice::create(plat::WindowHandle window_, bool windowed, uint32_t adapter_,
                          uint32_t multisampleType, uint32_t multisampleQuality,
                          int32_t vsyncMode) {
  // 1.
  deviceLost = false;
  // Starts from defaults, so nothing from an earlier device carries over into this one.
  presentParameters = PresentParameters{};
  adapter = adapter_;
  window = window_;

  // 2.
  if (!g_d3d) g_d3d = createFactory(kSdkVersion);
  if (!g_d3d) return false;

  // 3.
  if (adapter >= g_d3d->GetAdapterCount()) adapter = 0;

  // 4.
  DisplayMode mode{};
  // Only full screen uses the mode's size, but a failed query ends creation for a window too.
  if (failed(g_d3d->GetAdapterDisplayMode(adapter, &mode))) return false;

  // 5.
  MultisampleType msType = multisampleType;
  uint32_t msQuality = multisampleQuality;
  checkMultisample(adapter, windowed, msType, msQuality);

  // 6.
  PresentParameters& pp = presentParameters;
  if (windowed) {
    plat::Rect client{};
    if (plat::getClientRect(window, client)) {
      // A negative extent would become a huge unsigned size, hence the floor at 0.
      pp.backBufferWidth = static_cast<uint32_t>(std::max(client.right, 0));
      pp.backBufferHeight = static_cast<uint32_t>(std::max(client.bottom, 0));
    }
  } else {
    pp.backBufferWidth = mode.width;
    pp.backBufferHeight = mode.height;
  }
  pp.backBufferFormat = fmt::A8R8G8B8;
  // Two back buffers plus the front buffer make the triple buffering of mode 2. For the interval,
  // any mode other than 0 waits for vertical sync.
  pp.backBufferCount = vsyncMode == 2 ? 2 : 1;
  pp.multiSampleType = msType;
  pp.multiSampleQuality = msQuality;
  // Direct3D 9 allows a multisampled back buffer only with the discard swap effect.
  pp.swapEffect = swap::Discard;
  pp.deviceWindow = window;
  pp.windowed = windowed;
  pp.enableAutoDepthStencil = true;
  pp.autoDepthStencilFormat = fmt::D24X8;
  pp.flags = 0;
  pp.fullScreenRefreshRate = 0;
  pp.presentationInterval = vsyncMode == 0 ? present::IntervalImmediate : present::IntervalOne;

  // 7.
  if (failed(g_d3d->GetDeviceCaps(adapter, devtype::Hal, &caps))) return false;

  // 8. Without shader model 2 the player is warned, and creation carries on.
  if (shaderVersionMajor(caps.vertexShaderVersion) < 2 ||
      shaderVersionMajor(caps.pixelShaderVersion) < 2) {
    std::u16string text = LocalizeKeyText(kPs20Key);
    if (text.empty()) text = kPs20Fallback;
    plat::showMessageBox(window, u"Error", text, plat::MsgButtons::Ok, plat::MsgIcon::Error);
  }

  // 9.
  const uint32_t behaviour = (caps.devCaps & devcaps::HwTransformAndLight)
                                 ? create::HardwareVertexProcessing
                                 : create::SoftwareVertexProcessing;
  // A local receives the device, so a failed creation leaves g_device as it was. pp refers to the
  // stored presentParameters, which reset later passes on again.
  Device* device = nullptr;
  if (failed(g_d3d->CreateDevice(adapter, devtype::Hal, window, behaviour, &pp, &device)) ||
      !device) {
    ErrorMessage("CreateDevice Error");
    return false;
  }
  g_device = device;

  // From here on the steps use g_device or the final adapter, so they must stay after the
  // assignment.
  DetectAlphaToCoverageMode();                                                        // 10.
  buildMultisampleModes(windowed);                                                    // 11.
  if (g_renderHooks.chooseShadowMapFormat) g_renderHooks.chooseShadowMapFormat();     // 12.
  queryVideoMemory();                                                                 // 13.
  availableTextureMemory = g_device->GetAvailableTextureMem();                        // 14.
  captureBackBuffer();                                                                // 15.
  ApplyInitialDeviceStates();                                                         // 16.
  // An absent hook counts as success. A failing one returns with g_device already set, but before
  // the world data, the cursors and the view pointers below.
  if (g_renderHooks.loadCompiledShaders && !g_renderHooks.loadCompiledShaders()) {   // 17.
    return false;  // nothing could be drawn: the player was told
  }
  if (g_renderHooks.loadWorldDeviceData) g_renderHooks.loadWorldDeviceData();
  if (g_renderHooks.loadInterfaceCursors) g_renderHooks.loadInterfaceCursors();

  // 18.
  viewProjection = &g_renderView.viewProjection;
  // These stay null until create gets this far. They point into a global, so they remain valid for
  // the whole run.
  inverseViewProjection = &g_renderView.inverseViewProjection;
  frustum = &g_renderView.frustum;
  return true;
}

void RenderDevice::appendMultisampleMode(const char16_t* name, MultisampleType type,
                                         uint32_t quality) {
  // A full list drops further modes silently.
  if (multisampleModeCount >= kMaxMultisampleModes) return;
  MultisampleMode& m = multisampleModes[multisampleModeCount++];
  std::memset(m.name, 0, sizeof m.name);
  // Copies at most 9 characters and leaves the last element zero. "16xQ CSAA" has exactly 9, so a
  // longer name would be cut.
  for (size_t i = 0; i + 1 < std::size(m.name) && name[i]; ++i) m.name[i] = name[i];
  m.type = type;
  m.quality = quality;
}

void RenderDevice::buildMultisampleModes(bool windowed) {
  multisampleModeCount = 0;
  // Indexed directly by type, so 16 needs 17 elements. A type the adapter rejects keeps 0 levels,
  // which also rules out the coverage modes built on it.
  uint32_t levels[17] = {};
  for (MultisampleType type = 2; type <= 16; ++type) {
    uint32_t q = 0;
    if (failed(g_d3d->CheckDeviceMultiSampleType(adapter, devtype::Hal, fmt::A8R8G8B8, windowed,
                                                 type, &q))) {
      continue;
    }
    levels[type] = q;
    std::u16string name;
    for (char c : std::to_string(type)) name.push_back(static_cast<char16_t>(c));
    name.push_back(u'x');
    appendMultisampleMode(name.c_str(), type, 0);
  }

  AdapterIdentifier id;
  // The coverage modes are offered for this vendor id only; otherwise, or when the query fails,
  // the list ends with the plain types.
  if (failed(g_d3d->GetAdapterIdentifier(adapter, 0, &id)) || id.vendorId != 0x10DE) return;
  struct CoverageMode {
    const char16_t* name;
    MultisampleType type;
    uint32_t quality;
  };
  static constexpr CoverageMode kCoverageModes[kCoverageSamplingModes] = {
      {u"8x CSAA", 4, 2}, {u"16x CSAA", 4, 4}, {u"16xQ CSAA", 8, 2}, {u"32x CSAA", 8, 3}};
  for (const CoverageMode& m : kCoverageModes) {
    // A quality is usable only below the level count: "8x CSAA" needs type 4 with at least 3
    // levels, "32x CSAA" type 8 with at least 4.
    if (levels[m.type] > m.quality) appendMultisampleMode(m.name, m.type, m.quality);
  }
}

void RenderDevice::queryVideoMemory() {
  uint32_t total = 0;
  // The shift turns bytes into megabytes: 1073741824 becomes 1024. A failed query leaves the field
  // unchanged.
  if (succeeded(g_d3d->GetAvailableVidMem(&total, nullptr))) videoMemoryMB = total >> 20;
}

void RenderDevice::captureBackBuffer() {
  // A second capture must not leak the references of the first.
  if (defaultRenderTarget) defaultRenderTarget->Release();
  if (defaultDepthStencil) defaultDepthStencil->Release();
  defaultRenderTarget = nullptr;
  defaultDepthStencil = nullptr;
  g_device->GetRenderTarget(0, &defaultRenderTarget);
  g_device->GetDepthStencilSurface(&defaultDepthStencil);
  // The bound entries are plain copies that hold no reference of their own; only the two default
  // pointers are released.
  boundRenderTargets[0] = defaultRenderTarget;
  boundRenderTargets[1] = boundRenderTargets[2] = boundRenderTargets[3] = nullptr;
  boundDepthStencil = defaultDepthStencil;
  viewportWidth = static_cast<uint16_t>(presentParameters.backBufferWidth);
  viewportHeight = static_cast<uint16_t>(presentParameters.backBufferHeight);
}

// The order matters: owners and this record let go of their surfaces, the device is reset, owners
// rebuild, and only then are states sent and surfaces captured. If Reset fails, onLost has run
// without a matching onReset and runs again at the next attempt, so onLost must cope with repeated
// calls.
bool RenderDevice::reset() {
  // 1. Still lost: try again in a later frame.
  if (isLostResult(g_device->TestCooperativeLevel())) {
    deviceLost = true;
    return false;
  }
  // 2. - 3.
  DeviceLostNotifier::notifyLost();
  // Direct3D 9 refuses to reset while references to the back buffer or the automatic depth surface
  // are held.
  if (defaultRenderTarget) defaultRenderTarget->Release();
  if (defaultDepthStencil) defaultDepthStencil->Release();
  defaultRenderTarget = nullptr;
  defaultDepthStencil = nullptr;
  // 4.
  checkMultisample(adapter, presentParameters.windowed, presentParameters.multiSampleType,
                   presentParameters.multiSampleQuality);
  // 5.
  if (failed(g_device->Reset(&presentParameters))) return false;
  // 6.
  DeviceLostNotifier::notifyReset();
  // 7.
  ResendRenderStates();
  // A reset puts the device's states back to their defaults, so the wanted values have to be sent
  // again.
  ResendTextureStageStates();
  ResendSamplerStates();
  alphaToCoverageWanted = false;
  alphaToCoverageApplied = false;
  // 8.
  g_device->SetVertexShader(nullptr);
  g_device->SetPixelShader(nullptr);
  if (g_renderHooks.forgetBoundShaderVariants) g_renderHooks.forgetBoundShaderVariants();
  // 9.
  captureBackBuffer();
  deviceLost = false;
  return true;
}

void RenderDevice::present() {
  if (g_renderHooks.updateSoundListener) {
    SoundListener listener;
    listener.position = g_soundListenerPosition;
    listener.front = GetCameraForward();
    listener.top = GetCameraUp();
    listener.velocity = nullptr;
    listener.distanceFactor = 1.0f;
    listener.rolloffFactor = 0.2f;
    listener.dopplerFactor = 1.0f;
    g_renderHooks.updateSoundListener(listener);
  }
  // The flag is only raised here, never cleared, so a later successful present does not hide a
  // loss.
  if (isLostResult(g_device->Present(nullptr, nullptr, nullptr))) deviceLost = true;
  // Measured after Present, so time spent waiting there counts towards the frame.
  updateFrameTime();
}

void RenderDevice::updateFrameTime() {
  const uint64_t now = static_cast<uint64_t>(plat::performanceCounter());
  double raw = static_cast<double>(now - lastFrameTick) * secondsPerTick;
  // Limits stalls and the first frame, where lastFrameTick is 0 and the difference is the whole
  // counter. A 3 second pause enters the filter as 0.25.
  raw = std::clamp(raw, kMinFrameSeconds, kMaxFrameSeconds);
  // A mean of four samples: from an empty filter, steady frames of 0.02 give 0.005, 0.01, 0.015,
  // then 0.02.
  frameTime = FrameTimeFilter()(raw);
  frameDt = static_cast<float>(frameTime);
  lastFrameTick = now;
  ++frameCounter;

  ++fpsFramesCounted;
  fpsSecondsAccumulated += frameDt;
  // At 0.03 per frame, 33 frames make 0.99 and the 34th makes 1.02, so the rate becomes 34 / 1.02,
  // about 33.3. The sum uses the clamped, smoothed time, not the raw clock.
  if (fpsSecondsAccumulated > 1.0f) {
    framesPerSecond = static_cast<float>(fpsFramesCounted) / fpsSecondsAccumulated;
    fpsFramesCounted = 0;
    fpsSecondsAccumulated = 0;
  }
}

// The array order is the order of preference. The adapter comes from the device record, so create
// must have settled it; an empty array gives Unknown.
Format ChooseSupportedFormat(const Format* formats, size_t count, uint32_t usage) {
  for (size_t i = 0; i < count; ++i) {
    if (succeeded(g_d3d->CheckDeviceFormat(g_renderDevice.adapter, devtype::Hal, fmt::X8R8G8B8,
                                           usage, rtype::Texture, formats[i]))) {
      return formats[i];
    }
  }
  return fmt::Unknown;
}

void SetProjection(float fovY, float aspect, float zNear, float zFar) {
  const float t = std::tan(fovY / 2);
  Mat4f& p = g_renderView.projection;
  // Clears the whole matrix first, since only five elements are set below.
  p = Mat4f{};
  p.m[0][0] = 1.0f / (aspect * t);
  p.m[1][1] = 1.0f / t;
  // Maps depth to 0 at the near plane and 1 at the far one. With planes at 1 and 101 both this and
  // m[3][2] are -1.01: z = -1 gives 1.01 - 1.01 = 0, and z = -101 gives 101, divided by w = 101.
  // The two planes must differ.
  p.m[2][2] = zFar / (zNear - zFar);
  p.m[2][3] = -1.0f;
  p.m[3][2] = zNear * zFar / (zNear - zFar);
  const Matrix m = toDeviceMatrix(p);
  g_device->SetTransform(xform::Projection, &m);
}

void SetView(const Mat4f& view) {
  RenderView& v = g_renderView;
  v.view = view;
  const Matrix m = toDeviceMatrix(view);
  g_device->SetTransform(xform::View, &m);
  // The camera getters read this inverse, so they follow the last SetView. The product below uses
  // the current projection, and the frustum comes last because it is built from that product.
  Mat4f::inverse(v.view, v.cameraToWorld);
  v.viewTransposed = v.view.transpose();
  UpdateViewProjection(v.view, v.projection, v.viewProjection, v.inverseViewProjection);
  Frustum::fromMatrix(v.viewProjection, v.frustum, v.inverseViewProjection);
}

Vect3f GetCameraPosition() {
  const Mat4f& c = g_renderView.cameraToWorld;
  return {c.m[3][0], c.m[3][1], c.m[3][2]};
}

Vect3f GetCameraForward() {
  const Mat4f& c = g_renderView.cameraToWorld;
  // The camera looks along its negative z axis and row 2 points backwards, hence the signs.
  return {-c.m[2][0], -c.m[2][1], -c.m[2][2]};
}

Vect3f CursorFarPoint(int cx, int cy, int w, int h, const Mat4f& inverseViewProjection) {
  // A zero size has no cursor position to scale: the centre ray stands in.
  const float nx = w != 0 ? (float(cx) / float(w) - 0.5f) * 2.0f : 0.0f;
  // Window y grows downwards and device y upwards, so the factor is negative: in 800 x 600 the
  // cursor (200, 150) gives nx = -0.5 and ny = 0.5.
  const float ny = h != 0 ? (float(cy) / float(h) - 0.5f) * -2.0f : 0.0f;
  return inverseViewProjection.transformPoint(Vect3f(nx, ny, 1.0f));
}

Vect3f CursorFarPoint(int cx, int cy, int w, int h) {
  // Reads the render view itself, not the pointer in the device record, which a pass may redirect.
  return CursorFarPoint(cx, cy, w, h, g_renderView.inverseViewProjection);
}

Vect3f GetCameraUp() {
  const Mat4f& c = g_renderView.cameraToWorld;
  return {c.m[1][0], c.m[1][1], c.m[1][2]};
}
