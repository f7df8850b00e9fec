// The render device: the process-wide graphics factory and device that every renderer
// calls directly, the one device record (creation parameters, capabilities, the
// anti-aliasing modes offered to the options window, the frame timer, the lost flag and
// the surfaces the renderers share) and the one record of the frame's camera matrices.
//
// Main thread only: the device is created without multithreading support.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "platform/gfx/gfx.h"
#include "render/geometry/frustum.h"

extern plat::gfx::Factory* g_d3d;
extern plat::gfx::Device* g_device;

// Room for every plain multisample type (2 to 16) and the four coverage-sampling modes.
inline constexpr uint32_t kPlainMultisampleTypes = 15;
inline constexpr uint32_t kCoverageSamplingModes = 4;
inline constexpr uint32_t kMaxMultisampleModes = kPlainMultisampleTypes + kCoverageSamplingModes;

struct MultisampleMode {
  char16_t name[10];  // "4x", "16xQ CSAA", ... with its terminator
  plat::gfx::MultisampleType type;
  uint32_t quality;
};

// Bits of RenderDevice::passFlags.
inline constexpr uint32_t kPassImmediate = 0x1;
inline constexpr uint32_t kPassUnlit = 0x2;
inline constexpr uint32_t kPassShadowMap = 0x8;
inline constexpr uint32_t kPassReflection = 0x10;

struct RenderDevice {
  uint32_t availableTextureMemory = 0;  // bytes, right after creation
  double frameTime = 0;                 // smoothed duration of the last frame, seconds
  float frameDt = 0;                    // the same as a float: what animation and effects read
  bool sortedSubmission = false;        // render objects go to the depth-ordered list
  plat::gfx::Surface* defaultRenderTarget = nullptr;  // the back buffer (holds a reference)
  plat::gfx::Surface* boundRenderTargets[4] = {};      // last bound at indices 0..3
  plat::gfx::Surface* defaultDepthStencil = nullptr;  // the automatic one (holds a reference)
  plat::gfx::Surface* boundDepthStencil = nullptr;    // last bound
  uint16_t viewportWidth = 0;                         // the back-buffer size
  uint16_t viewportHeight = 0;
  uint32_t passFlags = 0;  // kPass* bits of the pass being drawn; 0 outside passes
  Frustum* frustum = nullptr;                // culling frustum; the render view's
  Mat4f* viewProjection = nullptr;           // the render view's unless a pass redirects it
  Mat4f* inverseViewProjection = nullptr;
  uint32_t passCounter = 0;
  uint32_t multisampleModeCount = 0;
  MultisampleMode multisampleModes[kMaxMultisampleModes] = {};
  uint32_t frameCounter = 0;  // one per updateFrameTime: a frame stamp
  bool deviceLost = false;    // the device must be reset before anything is drawn
  plat::gfx::PresentParameters presentParameters{};
  plat::gfx::Caps caps{};
  uint32_t videoMemoryMB = 0;  // local video memory for textures; 0 when unknown
  plat::WindowHandle window = nullptr;
  uint32_t adapter = 0;

  // Creates the device on the window. vsyncMode: 0 no vertical sync, 1 vertical sync,
  // 2 vertical sync with triple buffering. False when the device could not be made, or
  // when the shader table it loads cannot be used (the device, made, is then left to
  // the caller to release).
  bool create(plat::WindowHandle window, bool windowed, uint32_t adapter,
              uint32_t multisampleType, uint32_t multisampleQuality, int32_t vsyncMode);
  // Handles a lost device or new present parameters; true when the device is usable.
  bool reset();
  // Updates the sound listener, presents the frame and measures the frame time.
  void present();
  // Measures and smooths the frame time; frames that draw nothing call it directly.
  void updateFrameTime();
  // Re-reads the back buffer and the automatic depth-stencil surface and resets the
  // caches of bound surfaces.
  void captureBackBuffer();

 private:
  void buildMultisampleModes(bool windowed);
  void appendMultisampleMode(const char16_t* name, plat::gfx::MultisampleType type,
                             uint32_t quality);
  void queryVideoMemory();
};

extern RenderDevice g_renderDevice;

// The frame's camera matrices (row vectors) and the frustum of their product.
struct RenderView {
  Mat4f view;                   // world to camera, as last passed to SetView
  Mat4f projection;             // as built by SetProjection
  Mat4f cameraToWorld;          // inverse of view: rows right, up, back, position
  Mat4f viewTransposed;
  Mat4f viewProjection;         // view, then projection
  Mat4f inverseViewProjection;
  Frustum frustum;
};

extern RenderView g_renderView;

// ---- Frame timer -----------------------------------------------------------------------

// The mean of the last N values; the samples start at zero, so the first N - 1 means
// still count zeros.
template <int N>
struct DeltaTimeFilter {
  double samples[N] = {};
  int32_t position = 0;

  double operator()(double value) {
    samples[position] = value;
    position = (position + 1) % N;
    double sum = 0;
    for (int i = 0; i < N; ++i) sum += samples[i];
    return sum / N;
  }
};

// The frame timer's filter: a static object built on first use.
DeltaTimeFilter<4>& FrameTimeFilter();

inline constexpr double kMinFrameSeconds = 0.0001;
inline constexpr double kMaxFrameSeconds = 0.25;

// Seconds per performance-counter tick; the engine start-up writes it.
extern double secondsPerTick;
// The counter value of the previous frame; 0 before the first.
extern uint64_t lastFrameTick;
// Frames per second, refreshed once more than one second of frame time has passed.
extern float framesPerSecond;
extern float fpsSecondsAccumulated;
extern int32_t fpsFramesCounted;

// ---- Formats, view and projection ------------------------------------------------------

// The first of the formats that the adapter accepts as a texture with the usage; 0
// (unknown) when none is.
plat::gfx::Format ChooseSupportedFormat(const plat::gfx::Format* formats, size_t count,
                                        uint32_t usage);

// A right-handed perspective projection; it becomes the render view's projection and the
// device's. The derived matrices wait for the next SetView.
void SetProjection(float fovY, float aspect, float zNear, float zFar);
// Stores the view, sets it on the device, and refreshes the camera matrices, the
// view-projection, its inverse and the frustum.
void SetView(const Mat4f& view);

Vect3f GetCameraPosition();
Vect3f GetCameraForward();
Vect3f GetCameraUp();

// The world point on the far plane under the cursor (cx, cy), in window pixels of a
// screen w x h: the device point ((cx/w - 0.5) x 2, (cy/h - 0.5) x -2, 1, 1) through the
// inverse view-projection, divided by its w (a w of exactly 0 counts as 1e-6). A screen
// without width or height gives the point under the centre. The cursor picking casts
// from the camera towards it.
Vect3f CursorFarPoint(int cx, int cy, int w, int h, const Mat4f& inverseViewProjection);
// The same through the render view's current inverse view-projection.
Vect3f CursorFarPoint(int cx, int cy, int w, int h);
