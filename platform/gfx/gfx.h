// The graphics-device interface the renderers talk to: a factory that describes the
// adapter and creates the device, the device with its states, transforms, shaders and
// draw calls, and the reference-counted resources (surfaces, textures, buffers,
// declarations, shaders). The numbers of states, formats, pools, usages, lock flags,
// vertex formats and declaration types are the ones the renderers' state caches and
// file loaders index by, so they are plain integers here.
//
// Every object comes with one reference; Release drops one and the object goes away
// when none is left. Calls return an HResult; negative values are failures.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace plat::gfx {

// ---- Results -------------------------------------------------------------------------

using HResult = int32_t;

inline constexpr HResult kOk = 0;
// Success: the texture was made, but the format gets no automatic mip levels.
inline constexpr HResult kOkNoAutoGen = static_cast<HResult>(0x0876086Fu);
inline constexpr HResult kDeviceLost = static_cast<HResult>(0x88760868u);
inline constexpr HResult kDeviceNotReset = static_cast<HResult>(0x88760869u);
inline constexpr HResult kDriverInternalError = static_cast<HResult>(0x88760827u);
inline constexpr HResult kInvalidCall = static_cast<HResult>(0x8876086Cu);
inline constexpr HResult kNotAvailable = static_cast<HResult>(0x8876091Au);
inline constexpr HResult kNotFound = static_cast<HResult>(0x88760866u);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kOutOfVideoMemory = static_cast<HResult>(0x8876017Cu);

inline constexpr bool succeeded(HResult r) { return r >= 0; }
inline constexpr bool failed(HResult r) { return r < 0; }

// ---- Numbers -------------------------------------------------------------------------

constexpr uint32_t makeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

using Format = uint32_t;
namespace fmt {
inline constexpr Format Unknown = 0;
inline constexpr Format R8G8B8 = 20;
inline constexpr Format A8R8G8B8 = 21;
inline constexpr Format X8R8G8B8 = 22;
inline constexpr Format R5G6B5 = 23;
inline constexpr Format X1R5G5B5 = 24;
inline constexpr Format A1R5G5B5 = 25;
inline constexpr Format A4R4G4B4 = 26;
inline constexpr Format A8 = 28;
inline constexpr Format A8B8G8R8 = 32;
inline constexpr Format X8B8G8R8 = 33;
inline constexpr Format G16R16 = 34;
inline constexpr Format A16B16G16R16 = 36;
inline constexpr Format L8 = 50;
inline constexpr Format A8L8 = 51;
inline constexpr Format V8U8 = 60;
inline constexpr Format D32 = 71;
inline constexpr Format D24S8 = 75;
inline constexpr Format D24X8 = 77;
inline constexpr Format D16 = 80;
inline constexpr Format L16 = 81;
inline constexpr Format Index16 = 101;
inline constexpr Format Index32 = 102;
inline constexpr Format R16F = 111;
inline constexpr Format G16R16F = 112;
inline constexpr Format A16B16G16R16F = 113;
inline constexpr Format R32F = 114;
inline constexpr Format G32R32F = 115;
inline constexpr Format A32B32G32R32F = 116;
inline constexpr Format DXT1 = makeFourCC('D', 'X', 'T', '1');
inline constexpr Format DXT2 = makeFourCC('D', 'X', 'T', '2');
inline constexpr Format DXT3 = makeFourCC('D', 'X', 'T', '3');
inline constexpr Format DXT4 = makeFourCC('D', 'X', 'T', '4');
inline constexpr Format DXT5 = makeFourCC('D', 'X', 'T', '5');
}  // namespace fmt

using Pool = uint32_t;
namespace pool {
inline constexpr Pool Default = 0;
inline constexpr Pool Managed = 1;
inline constexpr Pool SystemMem = 2;
inline constexpr Pool Scratch = 3;
}  // namespace pool

namespace usage {
inline constexpr uint32_t RenderTarget = 0x1;
inline constexpr uint32_t DepthStencil = 0x2;
inline constexpr uint32_t WriteOnly = 0x8;
inline constexpr uint32_t SoftwareProcessing = 0x10;
inline constexpr uint32_t Points = 0x40;
inline constexpr uint32_t Dynamic = 0x200;
inline constexpr uint32_t AutoGenMipMap = 0x400;
inline constexpr uint32_t QueryFilter = 0x20000;
}  // namespace usage

namespace lock {
inline constexpr uint32_t ReadOnly = 0x10;
inline constexpr uint32_t NoSysLock = 0x800;
inline constexpr uint32_t NoOverwrite = 0x1000;
inline constexpr uint32_t Discard = 0x2000;
inline constexpr uint32_t DoNotWait = 0x4000;
inline constexpr uint32_t NoDirtyUpdate = 0x8000;
}  // namespace lock

using ResourceType = uint32_t;
namespace rtype {
inline constexpr ResourceType Surface = 1;
inline constexpr ResourceType Volume = 2;
inline constexpr ResourceType Texture = 3;
inline constexpr ResourceType VolumeTexture = 4;
inline constexpr ResourceType CubeTexture = 5;
inline constexpr ResourceType VertexBuffer = 6;
inline constexpr ResourceType IndexBuffer = 7;
}  // namespace rtype

using PrimitiveType = uint32_t;
namespace prim {
inline constexpr PrimitiveType PointList = 1;
inline constexpr PrimitiveType LineList = 2;
inline constexpr PrimitiveType LineStrip = 3;
inline constexpr PrimitiveType TriangleList = 4;
inline constexpr PrimitiveType TriangleStrip = 5;
inline constexpr PrimitiveType TriangleFan = 6;
}  // namespace prim

using TransformType = uint32_t;
namespace xform {
inline constexpr TransformType View = 2;
inline constexpr TransformType Projection = 3;
inline constexpr TransformType Texture0 = 16;  // Texture0 .. Texture0 + 7
inline constexpr TransformType World = 256;    // World .. World + 255 (blend matrices)
}  // namespace xform

namespace clear {
inline constexpr uint32_t Target = 1;
inline constexpr uint32_t ZBuffer = 2;
inline constexpr uint32_t Stencil = 4;
}  // namespace clear

using TextureFilter = uint32_t;
namespace filter {
inline constexpr TextureFilter None = 0;
inline constexpr TextureFilter Point = 1;
inline constexpr TextureFilter Linear = 2;
inline constexpr TextureFilter Anisotropic = 3;
}  // namespace filter

using MultisampleType = uint32_t;  // 0 none, 1 non-maskable, 2..16 samples

namespace swap {
inline constexpr uint32_t Discard = 1;
inline constexpr uint32_t Flip = 2;
inline constexpr uint32_t Copy = 3;
}  // namespace swap

namespace present {
inline constexpr uint32_t IntervalDefault = 0;
inline constexpr uint32_t IntervalOne = 1;
inline constexpr uint32_t IntervalImmediate = 0x80000000u;
inline constexpr uint32_t FlagLockableBackBuffer = 0x1;
}  // namespace present

namespace create {
inline constexpr uint32_t SoftwareVertexProcessing = 0x20;
inline constexpr uint32_t HardwareVertexProcessing = 0x40;
inline constexpr uint32_t MixedVertexProcessing = 0x80;
}  // namespace create

namespace devcaps {
inline constexpr uint32_t HwTransformAndLight = 0x10000;
}

using DeviceType = uint32_t;
namespace devtype {
inline constexpr DeviceType Hal = 1;
inline constexpr DeviceType Ref = 2;
}  // namespace devtype

enum class CubeFace : uint32_t { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

using BackBufferType = uint32_t;
inline constexpr BackBufferType kBackBufferMono = 0;

// Fixed-function vertex format bits.
namespace fvf {
inline constexpr uint32_t XYZ = 0x002;
inline constexpr uint32_t XYZRHW = 0x004;
inline constexpr uint32_t XYZB1 = 0x006;
inline constexpr uint32_t XYZB2 = 0x008;
inline constexpr uint32_t XYZB3 = 0x00A;
inline constexpr uint32_t XYZB4 = 0x00C;
inline constexpr uint32_t XYZB5 = 0x00E;
inline constexpr uint32_t XYZW = 0x4002;
inline constexpr uint32_t PositionMask = 0x400E;
inline constexpr uint32_t Normal = 0x010;
inline constexpr uint32_t PSize = 0x020;
inline constexpr uint32_t Diffuse = 0x040;
inline constexpr uint32_t Specular = 0x080;
inline constexpr uint32_t TexCountMask = 0xF00;
inline constexpr uint32_t TexCountShift = 8;
inline constexpr uint32_t Tex1 = 0x100;
inline constexpr uint32_t Tex2 = 0x200;
}  // namespace fvf

// Vertex declaration element: types, methods and usages.
namespace decltype_ {
inline constexpr uint8_t Float1 = 0;
inline constexpr uint8_t Float2 = 1;
inline constexpr uint8_t Float3 = 2;
inline constexpr uint8_t Float4 = 3;
inline constexpr uint8_t Color = 4;
inline constexpr uint8_t UByte4 = 5;
inline constexpr uint8_t Short2 = 6;
inline constexpr uint8_t Short4 = 7;
inline constexpr uint8_t UByte4N = 8;
inline constexpr uint8_t Short2N = 9;
inline constexpr uint8_t Short4N = 10;
inline constexpr uint8_t UShort2N = 11;
inline constexpr uint8_t UShort4N = 12;
inline constexpr uint8_t UDec3 = 13;
inline constexpr uint8_t Dec3N = 14;
inline constexpr uint8_t Float16_2 = 15;
inline constexpr uint8_t Float16_4 = 16;
inline constexpr uint8_t Unused = 17;
}  // namespace decltype_

namespace declmethod {
inline constexpr uint8_t Default = 0;
inline constexpr uint8_t LookupPresampled = 6;
}  // namespace declmethod

namespace declusage {
inline constexpr uint8_t Position = 0;
inline constexpr uint8_t BlendWeight = 1;
inline constexpr uint8_t BlendIndices = 2;
inline constexpr uint8_t Normal = 3;
inline constexpr uint8_t PSize = 4;
inline constexpr uint8_t TexCoord = 5;
inline constexpr uint8_t Tangent = 6;
inline constexpr uint8_t Binormal = 7;
inline constexpr uint8_t TessFactor = 8;
inline constexpr uint8_t PositionT = 9;
inline constexpr uint8_t Color = 10;
inline constexpr uint8_t Fog = 11;
inline constexpr uint8_t Depth = 12;
inline constexpr uint8_t Sample = 13;
}  // namespace declusage

struct VertexElement {
  uint16_t stream;
  uint16_t offset;
  uint8_t type;
  uint8_t method;
  uint8_t usage;
  uint8_t usageIndex;
};

// The element that closes every declaration's element list.
inline constexpr VertexElement kDeclEnd{0xFF, 0, decltype_::Unused, 0, 0, 0};
inline constexpr bool isDeclEnd(const VertexElement& e) { return e.stream == 0xFF; }
inline constexpr uint32_t kMaxDeclElements = 64;  // not counting the end marker

// Shader version tokens: major in bits 8..15, minor in bits 0..7.
constexpr uint32_t vertexShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFE0000u | major << 8 | minor;
}
constexpr uint32_t pixelShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFF0000u | major << 8 | minor;
}
constexpr uint32_t shaderVersionMajor(uint32_t version) { return (version >> 8) & 0xFF; }
constexpr uint32_t shaderVersionMinor(uint32_t version) { return version & 0xFF; }

// ---- Records -------------------------------------------------------------------------

using Rect = plat::Rect;  // right and bottom exclusive

struct Viewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

struct Matrix {
  float m[4][4];  // row by row, applied to row vectors
};

struct DisplayMode {
  uint32_t width, height, refreshRate;
  Format format;
};

struct PresentParameters {
  uint32_t backBufferWidth = 0;
  uint32_t backBufferHeight = 0;
  Format backBufferFormat = fmt::Unknown;
  uint32_t backBufferCount = 0;
  MultisampleType multiSampleType = 0;
  uint32_t multiSampleQuality = 0;
  uint32_t swapEffect = swap::Discard;
  WindowHandle deviceWindow = nullptr;
  bool windowed = true;
  bool enableAutoDepthStencil = false;
  Format autoDepthStencilFormat = fmt::Unknown;
  uint32_t flags = 0;
  uint32_t fullScreenRefreshRate = 0;
  uint32_t presentationInterval = present::IntervalDefault;
};

struct PixelShader2Caps {
  uint32_t caps = 0;
  int32_t dynamicFlowControlDepth = 0;
  int32_t numTemps = 0;
  int32_t staticFlowControlDepth = 0;
  int32_t numInstructionSlots = 0;
};

// The capabilities the renderers read; a real adapter reports more.
struct Caps {
  DeviceType deviceType = devtype::Hal;
  uint32_t adapterOrdinal = 0;
  uint32_t devCaps = 0;
  uint32_t maxTextureWidth = 0;
  uint32_t maxTextureHeight = 0;
  uint32_t maxAnisotropy = 0;
  uint32_t maxUserClipPlanes = 0;
  uint32_t maxSimultaneousTextures = 0;
  uint32_t numSimultaneousRTs = 0;
  uint32_t maxStreams = 0;
  uint32_t maxPrimitiveCount = 0;
  uint32_t maxVertexIndex = 0;
  float maxPointSize = 0;
  uint32_t vertexShaderVersion = 0;
  uint32_t maxVertexShaderConst = 0;
  uint32_t pixelShaderVersion = 0;
  PixelShader2Caps ps20Caps;
};

struct AdapterIdentifier {
  std::string driver;
  std::string description;
  std::string deviceName;
  uint64_t driverVersion = 0;
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  uint32_t subSysId = 0;
  uint32_t revision = 0;
};

struct SurfaceDesc {
  Format format;
  ResourceType type;
  uint32_t usage;
  Pool pool;
  MultisampleType multiSampleType;
  uint32_t multiSampleQuality;
  uint32_t width;
  uint32_t height;
};

struct BufferDesc {
  Format format;  // Index16 or Index32 for index buffers, vertex data otherwise
  ResourceType type;
  uint32_t usage;
  Pool pool;
  uint32_t size;
  uint32_t fvf;  // vertex buffers only
};

struct LockedRect {
  int32_t pitch;
  void* bits;
};

struct GammaRamp {
  uint16_t red[256];
  uint16_t green[256];
  uint16_t blue[256];
};

// ---- Objects -------------------------------------------------------------------------

class Device;

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint32_t AddRef() {
    if (refs_++ == 0 && holds_ == 0) onAlive(true);
    return refs_;
  }
  // Drops one reference and returns how many are left; at 0 the caller may no longer
  // use the object.
  uint32_t Release() {
    if (refs_ == 0) {
      onReleaseWithoutReference();
      return 0;
    }
    uint32_t left = --refs_;
    if (left == 0) onUnreferenced();  // may destroy the object
    return left;
  }
  uint32_t refCount() const { return refs_; }

 protected:
  Object() = default;
  virtual ~Object() = default;

  // Holds are taken by the implementation itself (a device keeps what is bound to it, a
  // resource keeps its device). They keep the object in existence but are not the
  // caller's references.
  void hold() {
    if (holds_++ == 0 && refs_ == 0) onAlive(true);
  }
  void drop() {
    if (--holds_ == 0 && refs_ == 0) onAlive(false);  // may destroy the object
  }
  uint32_t holdCount() const { return holds_; }

  // Called when the object gains its first reference or hold, and when it loses its
  // last one; nothing may touch the object after an onAlive(false) that destroyed it.
  virtual void onAlive(bool alive) = 0;
  // The last caller reference went away; by default the object ends unless something
  // still holds it.
  virtual void onUnreferenced() {
    if (holds_ == 0) onAlive(false);
  }
  // A Release with no reference left: the caller released more than it owned (the
  // object still exists only because the implementation holds it).
  virtual void onReleaseWithoutReference() {}

 private:
  friend class ObjectAccess;
  uint32_t refs_ = 1;
  uint32_t holds_ = 0;
};

class Resource : public Object {
 public:
  virtual ResourceType GetType() const = 0;
  virtual Pool GetPool() const = 0;
};

class Surface : public Resource {
 public:
  virtual HResult GetDesc(SurfaceDesc* desc) = 0;
  // rect == nullptr locks the whole surface.
  virtual HResult LockRect(LockedRect* locked, const Rect* rect, uint32_t flags) = 0;
  virtual HResult UnlockRect() = 0;
};

class BaseTexture : public Resource {
 public:
  virtual uint32_t GetLevelCount() = 0;
  // Fills the lower levels of a texture created with usage::AutoGenMipMap.
  virtual void GenerateMipSubLevels() = 0;
};

class Texture : public BaseTexture {
 public:
  virtual HResult GetLevelDesc(uint32_t level, SurfaceDesc* desc) = 0;
  virtual HResult GetSurfaceLevel(uint32_t level, Surface** surface) = 0;
  virtual HResult LockRect(uint32_t level, LockedRect* locked, const Rect* rect,
                           uint32_t flags) = 0;
  virtual HResult UnlockRect(uint32_t level) = 0;
};

class CubeTexture : public BaseTexture {
 public:
  virtual HResult GetLevelDesc(uint32_t level, SurfaceDesc* desc) = 0;
  virtual HResult GetCubeMapSurface(CubeFace face, uint32_t level, Surface** surface) = 0;
  virtual HResult LockRect(CubeFace face, uint32_t level, LockedRect* locked, const Rect* rect,
                           uint32_t flags) = 0;
  virtual HResult UnlockRect(CubeFace face, uint32_t level) = 0;
};

class VertexBuffer : public Resource {
 public:
  // size 0 locks from offset to the end.
  virtual HResult Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
  virtual HResult Unlock() = 0;
  virtual HResult GetDesc(BufferDesc* desc) = 0;
};

class IndexBuffer : public Resource {
 public:
  virtual HResult Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
  virtual HResult Unlock() = 0;
  virtual HResult GetDesc(BufferDesc* desc) = 0;
};

class VertexDeclaration : public Object {
 public:
  // Copies the elements including the end marker; count gets their number. With
  // elements == nullptr only the count is returned.
  virtual HResult GetDeclaration(VertexElement* elements, uint32_t* count) = 0;
};

class VertexShader : public Object {};
class PixelShader : public Object {};

class Device : public Object {
 public:
  // Lifecycle.
  virtual HResult TestCooperativeLevel() = 0;
  virtual HResult Reset(PresentParameters* params) = 0;
  virtual HResult Present(const Rect* source, const Rect* dest, WindowHandle overrideWindow) = 0;
  virtual uint32_t GetAvailableTextureMem() = 0;
  virtual HResult GetDeviceCaps(Caps* caps) = 0;
  virtual HResult BeginScene() = 0;
  virtual HResult EndScene() = 0;
  virtual HResult SetGammaRamp(uint32_t swapChain, uint32_t flags, const GammaRamp* ramp) = 0;
  virtual void GetGammaRamp(uint32_t swapChain, GammaRamp* ramp) = 0;

  // Surfaces and targets.
  virtual HResult GetBackBuffer(uint32_t swapChain, uint32_t index, BackBufferType type,
                                Surface** surface) = 0;
  virtual HResult SetRenderTarget(uint32_t index, Surface* surface) = 0;
  virtual HResult GetRenderTarget(uint32_t index, Surface** surface) = 0;
  virtual HResult SetDepthStencilSurface(Surface* surface) = 0;
  virtual HResult GetDepthStencilSurface(Surface** surface) = 0;
  virtual HResult Clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t color,
                        float z, uint32_t stencil) = 0;
  virtual HResult StretchRect(Surface* source, const Rect* sourceRect, Surface* dest,
                              const Rect* destRect, TextureFilter filter) = 0;
  virtual HResult GetRenderTargetData(Surface* renderTarget, Surface* dest) = 0;
  virtual HResult GetFrontBufferData(uint32_t swapChain, Surface* dest) = 0;
  virtual HResult UpdateTexture(BaseTexture* source, BaseTexture* dest) = 0;

  // Resource creation.
  virtual HResult CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                Format format, Pool pool, Texture** texture) = 0;
  virtual HResult CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                                    Pool pool, CubeTexture** texture) = 0;
  virtual HResult CreateRenderTarget(uint32_t width, uint32_t height, Format format,
                                     MultisampleType multiSample, uint32_t quality, bool lockable,
                                     Surface** surface) = 0;
  virtual HResult CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                            MultisampleType multiSample, uint32_t quality,
                                            bool discard, Surface** surface) = 0;
  virtual HResult CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format,
                                              Pool pool, Surface** surface) = 0;
  virtual HResult CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool,
                                     VertexBuffer** buffer) = 0;
  virtual HResult CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool,
                                    IndexBuffer** buffer) = 0;
  // elements: a list closed by kDeclEnd.
  virtual HResult CreateVertexDeclaration(const VertexElement* elements,
                                          VertexDeclaration** decl) = 0;
  // code: compiled shader tokens, starting with the version token and closed by the
  // end token 0x0000FFFF.
  virtual HResult CreateVertexShader(const void* code, size_t size, VertexShader** shader) = 0;
  virtual HResult CreatePixelShader(const void* code, size_t size, PixelShader** shader) = 0;

  // States.
  virtual HResult SetViewport(const Viewport* viewport) = 0;
  virtual HResult GetViewport(Viewport* viewport) = 0;
  virtual HResult SetTransform(TransformType type, const Matrix* matrix) = 0;
  virtual HResult GetTransform(TransformType type, Matrix* matrix) = 0;
  virtual HResult SetRenderState(uint32_t state, uint32_t value) = 0;
  virtual HResult GetRenderState(uint32_t state, uint32_t* value) = 0;
  virtual HResult SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0;
  virtual HResult GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) = 0;
  virtual HResult SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) = 0;
  virtual HResult GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) = 0;
  virtual HResult SetTexture(uint32_t stage, BaseTexture* texture) = 0;
  virtual HResult GetTexture(uint32_t stage, BaseTexture** texture) = 0;
  virtual HResult SetScissorRect(const Rect* rect) = 0;
  virtual HResult GetScissorRect(Rect* rect) = 0;
  virtual HResult SetClipPlane(uint32_t index, const float* plane) = 0;
  virtual HResult GetClipPlane(uint32_t index, float* plane) = 0;

  // Shaders and constants.
  virtual HResult SetVertexShader(VertexShader* shader) = 0;
  virtual HResult GetVertexShader(VertexShader** shader) = 0;
  virtual HResult SetPixelShader(PixelShader* shader) = 0;
  virtual HResult GetPixelShader(PixelShader** shader) = 0;
  virtual HResult SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
  virtual HResult SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) = 0;
  virtual HResult SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) = 0;
  virtual HResult SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
  virtual HResult SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count) = 0;
  virtual HResult SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) = 0;
  virtual HResult GetVertexShaderConstantF(uint32_t start, float* data, uint32_t count) = 0;
  virtual HResult GetPixelShaderConstantF(uint32_t start, float* data, uint32_t count) = 0;

  // Geometry and drawing.
  virtual HResult SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                                  uint32_t stride) = 0;
  virtual HResult SetIndices(IndexBuffer* buffer) = 0;
  virtual HResult SetFVF(uint32_t fvf) = 0;
  virtual HResult GetFVF(uint32_t* fvf) = 0;
  virtual HResult SetVertexDeclaration(VertexDeclaration* decl) = 0;
  virtual HResult GetVertexDeclaration(VertexDeclaration** decl) = 0;
  virtual HResult DrawPrimitive(PrimitiveType type, uint32_t startVertex,
                                uint32_t primitiveCount) = 0;
  virtual HResult DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertexIndex,
                                       uint32_t minIndex, uint32_t numVertices,
                                       uint32_t startIndex, uint32_t primitiveCount) = 0;
  // Draws from caller memory; the stream-0 binding is cleared afterwards.
  virtual HResult DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount,
                                  const void* vertices, uint32_t stride) = 0;
};

// The adapter side: what the adapters are and can do, and device creation.
class Factory : public Object {
 public:
  virtual uint32_t GetAdapterCount() = 0;
  virtual HResult GetAdapterDisplayMode(uint32_t adapter, DisplayMode* mode) = 0;
  virtual HResult GetAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                       AdapterIdentifier* id) = 0;
  virtual HResult GetDeviceCaps(uint32_t adapter, DeviceType type, Caps* caps) = 0;
  virtual HResult CheckDeviceMultiSampleType(uint32_t adapter, DeviceType type,
                                             Format surfaceFormat, bool windowed,
                                             MultisampleType multiSample,
                                             uint32_t* qualityLevels) = 0;
  virtual HResult CheckDeviceFormat(uint32_t adapter, DeviceType type, Format adapterFormat,
                                    uint32_t usage, ResourceType resourceType,
                                    Format checkFormat) = 0;
  // Local video memory for textures, in bytes (the display driver's own query).
  virtual HResult GetAvailableVidMem(uint32_t* total, uint32_t* free) = 0;
  virtual HResult CreateDevice(uint32_t adapter, DeviceType type, WindowHandle focusWindow,
                               uint32_t behaviorFlags, PresentParameters* params,
                               Device** device) = 0;
};

// The process's graphics factory (the reference implementation, configured by
// plat::gfx::setReferenceAdapter). Returns nullptr for an unknown interface version.
Factory* createFactory(uint32_t sdkVersion);
inline constexpr uint32_t kSdkVersion = 32;

}  // namespace plat::gfx
