// The reference device's fixed-function draws: vertices fetched from the bound streams
// by the vertex format or declaration, transformed by world, view and projection (or
// taken as they are when pre-transformed), clipped, assembled into primitives and
// handed to the rasteriser with the pixel state of the device's states.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include <emmintrin.h>

#include "platform/gfx/draw_pipeline.h"
#include "platform/gfx/reference_resources.h"

namespace plat::gfx {
namespace {

using raster::kAttrs;
using raster::kDiffuse;
using raster::kSpecular;
using raster::kTex;
using raster::kTexSets;

// ---- Vertex layout -------------------------------------------------------------------

struct Element {
  int32_t stream = -1;  // -1: not in the vertex
  uint32_t offset = 0;
  uint8_t type = decltype_::Unused;
};

struct Layout {
  bool pretransformed = false;
  Element position, diffuse, specular, tex[kTexSets];
};

Layout fvfLayout(uint32_t fvf) {
  Layout l;
  uint32_t offset = 0;
  switch (fvf & fvf::PositionMask) {
    case fvf::XYZRHW:
      l.pretransformed = true;
      l.position = {0, 0, decltype_::Float4};
      offset = 16;
      break;
    case fvf::XYZW:
      l.position = {0, 0, decltype_::Float4};
      offset = 16;
      break;
    case 0: break;
    case fvf::XYZ:
      l.position = {0, 0, decltype_::Float3};
      offset = 12;
      break;
    default:  // XYZ followed by 1 to 5 blend weights the device does not use
      l.position = {0, 0, decltype_::Float3};
      offset = 12 + 4 * (((fvf & fvf::PositionMask) - fvf::XYZRHW) / 2);
      break;
  }
  if (fvf & fvf::Normal) offset += 12;
  if (fvf & fvf::PSize) offset += 4;
  if (fvf & fvf::Diffuse) {
    l.diffuse = {0, offset, decltype_::Color};
    offset += 4;
  }
  if (fvf & fvf::Specular) {
    l.specular = {0, offset, decltype_::Color};
    offset += 4;
  }
  uint32_t texCount = std::min((fvf & fvf::TexCountMask) >> fvf::TexCountShift, 8u);
  static constexpr uint8_t kTypes[] = {decltype_::Float2, decltype_::Float3, decltype_::Float4,
                                       decltype_::Float1};
  for (uint32_t i = 0; i < texCount; ++i) {
    uint8_t type = kTypes[(fvf >> (16 + 2 * i)) & 3];
    if (i < kTexSets) l.tex[i] = {0, offset, type};
    offset += declTypeSize(type);
  }
  return l;
}

Layout declLayout(const VertexDeclaration* decl) {
  Layout l;
  for (const VertexElement& e : declElements(decl)) {
    if (isDeclEnd(e)) break;
    Element el{e.stream, e.offset, e.type};
    switch (e.usage) {
      case declusage::Position:
        if (e.usageIndex == 0) l.position = el;
        break;
      case declusage::PositionT:
        if (e.usageIndex == 0) {
          l.position = el;
          l.pretransformed = true;
        }
        break;
      case declusage::Color:
        if (e.usageIndex == 0) l.diffuse = el;
        if (e.usageIndex == 1) l.specular = el;
        break;
      case declusage::TexCoord:
        if (e.usageIndex < kTexSets) l.tex[e.usageIndex] = el;
        break;
      default: break;
    }
  }
  return l;
}

float bitsFloat(uint32_t v) { return std::bit_cast<float>(v); }

float loadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// Reads an element as up to four floats; missing components keep what `out` holds.
void readElement(const uint8_t* p, uint8_t type, float* out) {
  switch (type) {
    case decltype_::Float1:
    case decltype_::Float2:
    case decltype_::Float3:
    case decltype_::Float4:
      for (uint32_t i = 0; i <= static_cast<uint32_t>(type); ++i) out[i] = loadFloat(p + 4 * i);
      break;
    case decltype_::Color:  // b, g, r, a bytes: read as r, g, b, a
      out[0] = p[2] / 255.0f, out[1] = p[1] / 255.0f, out[2] = p[0] / 255.0f, out[3] = p[3] / 255.0f;
      break;
    case decltype_::UByte4N:
      for (int i = 0; i < 4; ++i) out[i] = p[i] / 255.0f;
      break;
    case decltype_::UByte4:
      for (int i = 0; i < 4; ++i) out[i] = p[i];
      break;
    case decltype_::Short2:
    case decltype_::Short4:
    case decltype_::Short2N:
    case decltype_::Short4N:
      for (int i = 0; i < (type == decltype_::Short2 || type == decltype_::Short2N ? 2 : 4); ++i) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        out[i] = type == decltype_::Short2N || type == decltype_::Short4N
                     ? std::max(-1.0f, static_cast<float>(v) / 32767.0f)
                     : static_cast<float>(v);
      }
      break;
    case decltype_::UShort2N:
    case decltype_::UShort4N:
      for (int i = 0; i < (type == decltype_::UShort2N ? 2 : 4); ++i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        out[i] = static_cast<float>(v) / 65535.0f;
      }
      break;
    case decltype_::Float16_2:
    case decltype_::Float16_4:
      for (int i = 0; i < (type == decltype_::Float16_2 ? 2 : 4); ++i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        out[i] = halfToFloat(v);
      }
      break;
    case decltype_::UDec3:
    case decltype_::Dec3N: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      for (int i = 0; i < 3; ++i) {
        uint32_t bits = (v >> (10 * i)) & 0x3FF;
        if (type == decltype_::UDec3) {
          out[i] = static_cast<float>(bits);
        } else {
          int32_t signedBits = bits & 0x200 ? static_cast<int32_t>(bits) - 1024 : static_cast<int32_t>(bits);
          out[i] = std::max(-1.0f, static_cast<float>(signedBits) / 511.0f);
        }
      }
      out[3] = 1.0f;
      break;
    }
    default: break;
  }
}

// Each byte value / 255, as readElement divides it (a division costs more than a look-up).
constexpr std::array<float, 256> kByteUnits = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<float>(i) / 255.0f;
  return t;
}();

// readElement with the types of most fixed-function vertices read in place: it is called
// for every element of every vertex, and a draw of a quad reads only a few.
__attribute__((always_inline)) inline void readVertexElement(const uint8_t* p, uint8_t type, float* out) {
  if (type == decltype_::Float4 || type == decltype_::Float2) {
    std::memcpy(out, p, type == decltype_::Float4 ? 16 : 8);
  } else if (type == decltype_::Color) {
    out[0] = kByteUnits[p[2]], out[1] = kByteUnits[p[1]], out[2] = kByteUnits[p[0]], out[3] = kByteUnits[p[3]];
  } else {
    readElement(p, type, out);
  }
}

// ---- Clipping ------------------------------------------------------------------------

// Clip planes as d = a x + b y + c z + e w + f; a vertex is inside where d >= 0.
struct ClipPlane {
  float a, b, c, e, f;
};

// Transformed vertices: the near and far planes, a guard band far around the viewport
// (so that screen positions stay in the rasteriser's range) and a positive w.
constexpr float kGuard = 256.0f;
constexpr ClipPlane kFrustumPlanes[] = {
    {0, 0, 1, 0, 0},  {0, 0, -1, 1, 0},     {1, 0, 0, kGuard, 0}, {-1, 0, 0, kGuard, 0},
    {0, 1, 0, kGuard, 0}, {0, -1, 0, kGuard, 0}, {0, 0, 0, 1, -1e-6f},
};
// Pre-transformed vertices: a band of 2^20 pixels around the origin.
constexpr float kScreenGuard = 1048576.0f;
constexpr ClipPlane kScreenPlanes[] = {
    {1, 0, 0, 0, kScreenGuard},
    {-1, 0, 0, 0, kScreenGuard},
    {0, 1, 0, 0, kScreenGuard},
    {0, -1, 0, 0, kScreenGuard},
};
constexpr uint16_t kNotDrawable = 0x8000;
// Whether a draw samples the level where it lies, without decoding it first (as
// texelsOf and floatTexelsOf do): ARGB levels, and the 16-bit targets shader draws
// render into where shaders sample them.
bool readInPlace(const Image& im, bool shader) {
  if (im.format == fmt::A8R8G8B8) return true;
  const uint32_t channels = im.format == fmt::G16R16 ? 2 : im.format == fmt::A16B16G16R16 ? 4 : 0;
  return shader && channels && im.pitch % (2 * channels) == 0;
}

constexpr int kMaxPlanes = 7 + static_cast<int>(kClipPlanes);

// In double: a vertex far outside makes long edges, and the point where one crosses a
// plane must still lie on it.
template <class CV>
double distance(const ClipPlane& p, const CV& v) {
  return double{p.a} * v.x + double{p.b} * v.y + double{p.c} * v.z + double{p.e} * v.w + p.f;
}

// The planes a vertex is outside of: the fixed planes first (the screen's four where
// pre, else the frustum's seven), then the user planes. A product of two floats is exact
// in double and a term of a zero coefficient adds nothing but the sign of a zero, so the
// fixed planes' distances are the short sums below, equal to distance()'s for each
// inside test; x, y, z and w are finite here.
template <class CV>
uint16_t outcodeOf(const CV& v, const ClipPlane* planes, int count, bool pre) {
  const double x = v.x, y = v.y, z = v.z, w = v.w;
  auto outside = [](double d, int plane) { return d >= 0.0 ? 0u : 1u << plane; };
  uint32_t code;
  int first;
  if (pre) {
    const double g = kScreenGuard;
    code = outside(x + g, 0) | outside(-x + g, 1) | outside(y + g, 2) | outside(-y + g, 3);
    first = static_cast<int>(std::size(kScreenPlanes));
  } else {
    const double g = double{kGuard} * w;
    code = outside(z, 0) | outside(-z + w, 1) | outside(x + g, 2) | outside(-x + g, 3) | outside(y + g, 4) |
           outside(-y + g, 5) | outside(w + double{-1e-6f}, 6);
    first = static_cast<int>(std::size(kFrustumPlanes));
  }
  for (int i = first; i < count; ++i) {
    if (!(distance(planes[i], v) >= 0.0)) code |= 1u << i;
  }
  return static_cast<uint16_t>(code);
}

// Whether none of the n floats is an infinity or a NaN (all exponent bits set), four at
// a time.
bool allFinite(const float* a, size_t n) {
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  __m128i bad = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
  }
  bool finite = _mm_movemask_epi8(bad) == 0;
  for (; i < n; ++i) finite = finite && std::isfinite(a[i]);
  return finite;
}

template <class CV>
CV mix(const CV& a, const CV& b, double t) {
  auto m = [t](float x, float y) { return static_cast<float>(x + (double{y} - x) * t); };
  CV r;
  r.x = m(a.x, b.x);
  r.y = m(a.y, b.y);
  r.z = m(a.z, b.z);
  r.w = m(a.w, b.w);
  for (size_t k = 0; k < std::size(r.attr); ++k) r.attr[k] = m(a.attr[k], b.attr[k]);
  return r;
}

constexpr int kMaxPolygon = 20;

// Draws of at least so many primitives keep the calling thread long enough (a terrain
// patch of 2,048 triangles about a tenth of a millisecond) that the queue is handed to
// idle raster threads before them: a hand-off costs the threads' waking, which a small
// draw would not make up for.
constexpr uint32_t kLongVertexStage = 512;

// Clips a convex polygon against every plane the outcodes name; returns the new count.
template <class CV>
int clipPolygon(CV* poly, int n, uint16_t planesToClip, const ClipPlane* planes, int planeCount) {
  CV tmp[kMaxPolygon];
  for (int p = 0; p < planeCount && n > 0; ++p) {
    if (!(planesToClip & (1u << p))) continue;
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const CV& a = poly[i];
      const CV& b = poly[(i + 1) % n];
      double da = distance(planes[p], a), db = distance(planes[p], b);
      if (da >= 0.0) tmp[m++] = a;
      if ((da >= 0.0) != (db >= 0.0) && m < kMaxPolygon) tmp[m++] = mix(a, b, da / (da - db));
    }
    n = m;
    std::copy(tmp, tmp + n, poly);
  }
  return n;
}

}  // namespace

// ---- Pixel state ---------------------------------------------------------------------

namespace {

bool knownOp(uint32_t op) {
  switch (op) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 10: case 12: case 13: case 14:
    case 16:
      return true;
    default: return false;
  }
}

// Arguments: diffuse, current, texture, factor and specular, with the complement and
// alpha-replicate modifiers.
bool knownArg(uint32_t arg) { return (arg & ~0x30u) <= 4; }

}  // namespace

namespace {

// A sampler's addressing, border, filters, bias and top level from its states.
void readSamplerStates(const uint32_t* sp, raster::Sampler* sm) {
  sm->addressU = sp[samp::AddressU];
  sm->addressV = sp[samp::AddressV];
  sm->border = sp[samp::BorderColor];
  sm->magFilter = sp[samp::MagFilter];
  sm->minFilter = sp[samp::MinFilter];
  sm->mipFilter = sp[samp::MipFilter];
  std::memcpy(&sm->lodBias, &sp[samp::MipMapLodBias], 4);
  if (!std::isfinite(sm->lodBias)) sm->lodBias = 0.0f;
  sm->maxMipLevel = sp[samp::MaxMipLevel];
}

}  // namespace

bool ReferenceDevice::buildPixelState(bool* substituted) {
  raster::PixelState& ps = pipeline_->pixel;
  *substituted = false;
  ps.stageCount = 0;
  for (uint32_t i = 0; i < kTextureStages; ++i) {
    const uint32_t* ss = stageStates_[i];
    if (ss[tss::ColorOp] == val::TopDisable) break;
    raster::Stage& g = ps.stages[i];
    auto op = [&](uint32_t v, bool alpha) {
      if (knownOp(v) || (alpha && v == val::TopDisable)) return v;
      *substituted = true;
      return val::TopModulate;
    };
    auto arg = [&](uint32_t v) {
      if (knownArg(v)) return v;
      *substituted = true;
      return val::TaCurrent;
    };
    g.colorOp = op(ss[tss::ColorOp], false);
    g.colorArg1 = arg(ss[tss::ColorArg1]);
    g.colorArg2 = arg(ss[tss::ColorArg2]);
    g.alphaOp = op(ss[tss::AlphaOp], true);
    g.alphaArg1 = arg(ss[tss::AlphaArg1]);
    g.alphaArg2 = arg(ss[tss::AlphaArg2]);
    g.texSet = std::min(ss[tss::TexCoordIndex] & 0xFFFFu, kTexSets);
    raster::Sampler& sm = pipeline_->samplers[i];
    sm.levelCount = 0;
    g.sampler = &sm;
    BaseTexture* tex = textures_[i];
    // A pixel shader samples through its own samplers, not the stages: the texels are
    // not looked at (a format that is not read in place would be decoded for nothing,
    // after each change: the render targets shader draws sample, every frame).
    if (tex && tex->GetType() == rtype::Texture && !pixelShader_) {
      TexStore* store = storeOf(tex);
      sm.levelCount = std::min(store->levels, raster::kMaxLevels);
      for (uint32_t l = 0; l < sm.levelCount; ++l) sm.levels[l] = texelsOf(store->at(0, l));
    }
    readSamplerStates(samplerStates_[i], &sm);
    ps.stageCount = i + 1;
  }
  const uint32_t* rs = renderStates_;
  ps.textureFactor = rs[rs::TextureFactor];
  ps.alphaTest = rs[rs::AlphaTestEnable] != 0;
  ps.alphaFunc = rs[rs::AlphaFunc];
  ps.alphaRef = rs[rs::AlphaRef];
  ps.depthTest = rs[rs::ZEnable] != 0;
  ps.depthWrite = ps.depthTest && rs[rs::ZWriteEnable] != 0;
  ps.depthFunc = rs[rs::ZFunc];
  ps.blend = rs[rs::AlphaBlendEnable] != 0;
  ps.srcBlend = rs[rs::SrcBlend];
  ps.destBlend = rs[rs::DestBlend];
  ps.blendOp = rs[rs::BlendOp];
  bool separate = rs[rs::SeparateAlphaBlendEnable] != 0;
  ps.srcBlendAlpha = separate ? rs[rs::SrcBlendAlpha] : ps.srcBlend;
  ps.destBlendAlpha = separate ? rs[rs::DestBlendAlpha] : ps.destBlend;
  ps.blendOpAlpha = separate ? rs[rs::BlendOpAlpha] : ps.blendOp;
  ps.blendFactor = rs[rs::BlendFactor];
  ps.writeMask = rs[rs::ColorWriteEnable] & 0xF;
  // Fog: per pixel where a table mode is set, otherwise from the vertices; from the eye
  // distance (w) where the projection is a perspective one.
  ps.fog = !rs[rs::FogEnable] ? raster::kFogNone : rs[rs::FogTableMode] ? raster::kFogTable : raster::kFogVertex;
  ps.fogTable = rs[rs::FogTableMode];
  Matrix proj;
  GetTransform(xform::Projection, &proj);
  ps.fogFromW = proj.m[2][3] != 0.0f;
  ps.fogStart = bitsFloat(rs[rs::FogStart]);
  ps.fogEnd = bitsFloat(rs[rs::FogEnd]);
  ps.fogDensity = bitsFloat(rs[rs::FogDensity]);
  ps.fogColour = rs[rs::FogColor];
  return true;
}

// ---- Drawing -------------------------------------------------------------------------

namespace {

// The inverse of m, by elimination with partial pivoting in double; false where m is
// singular.
bool invert(const Matrix& m, double out[4][4]) {
  double a[4][8];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) a[i][j] = m.m[i][j], a[i][4 + j] = i == j ? 1.0 : 0.0;
  }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    if (!(std::fabs(a[pivot][c]) > 1e-12)) return false;
    std::swap(a[c], a[pivot]);
    const double scale = 1.0 / a[c][c];
    for (double& x : a[c]) x *= scale;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[i][j] = a[i][4 + j];
  }
  return true;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  }
  return r;
}


}  // namespace

void ReferenceDevice::flushDraws() {
  if (!pipeline_ || !pipeline_->queue) return;
  DrawQueue& drawing = *pipeline_->drawing;
  DrawQueue& queue = *pipeline_->queue;
  if (drawing.empty() && queue.empty()) return;
  std::vector<Object*>& held = pipeline_->holds;
  held.clear();
  // The queue handed out before is drawn first.
  if (!drawing.empty()) drawing.finish(&held);
  if (!queue.empty()) queue.draw(&held);
  dropHeld();
}

bool ReferenceDevice::queuedDrawsHold(const Object* o) const {
  return pipeline_ && pipeline_->queue && (pipeline_->queue->holds(o) || pipeline_->drawing->holds(o));
}

void ReferenceDevice::dropHeld() {
  std::vector<Object*>& held = pipeline_->holds;
  if (held.empty()) return;
  hold();  // dropping the last hold on an object may end the device's last holder
  for (Object* o : held) ObjectAccess::drop(o);
  held.clear();
  drop();  // may destroy the device
}

void ReferenceDevice::handOffWhenIdle() {
  DrawPipeline& pl = *pipeline_;
  if (pl.queue->full() || !pl.drawing->drawing()) handOffDraws();
}

DrawPipeline& ReferenceDevice::pipeline() {
  if (!pipeline_) pipeline_ = std::make_unique<DrawPipeline>(config_.rasterThreads);
  return *pipeline_;
}

void ReferenceDevice::handOffDraws() {
  DrawPipeline& pl = *pipeline_;
  if (pl.queue->empty()) return;
  std::vector<Object*>& held = pl.holds;
  held.clear();
  // The raster threads draw one queue whole before the next, in the order queued.
  if (!pl.drawing->empty()) pl.drawing->finish(&held);
  std::swap(pl.queue, pl.drawing);
  pl.drawing->start();
  dropHeld();
}

namespace {

// A draw's elements as a vertex shader reads them: by usage and usage index.
std::vector<VertexElement> fvfElements(uint32_t fvf) {
  std::vector<VertexElement> out;
  auto add = [&](uint32_t offset, uint8_t type, uint8_t usage, uint8_t index) {
    out.push_back(VertexElement{0, static_cast<uint16_t>(offset), type, 0, usage, index});
  };
  Layout l = fvfLayout(fvf);
  if (l.position.stream >= 0) add(0, l.position.type, l.pretransformed ? declusage::PositionT : declusage::Position, 0);
  uint32_t offset = (fvf & fvf::PositionMask) == fvf::XYZRHW || (fvf & fvf::PositionMask) == fvf::XYZW ? 16 : 12;
  if ((fvf & fvf::PositionMask) > fvf::XYZRHW && (fvf & fvf::PositionMask) != fvf::XYZW) {
    offset = 12 + 4 * (((fvf & fvf::PositionMask) - fvf::XYZRHW) / 2);
  }
  if (fvf & fvf::Normal) add(offset, decltype_::Float3, declusage::Normal, 0), offset += 12;
  if (fvf & fvf::PSize) add(offset, decltype_::Float1, declusage::PSize, 0), offset += 4;
  if (fvf & fvf::Diffuse) add(offset, decltype_::Color, declusage::Color, 0), offset += 4;
  if (fvf & fvf::Specular) add(offset, decltype_::Color, declusage::Color, 1), offset += 4;
  uint32_t texCount = std::min((fvf & fvf::TexCountMask) >> fvf::TexCountShift, 8u);
  static constexpr uint8_t kTypes[] = {decltype_::Float2, decltype_::Float3, decltype_::Float4, decltype_::Float1};
  for (uint32_t i = 0; i < texCount; ++i) {
    uint8_t type = kTypes[(fvf >> (16 + 2 * i)) & 3];
    add(offset, type, declusage::TexCoord, static_cast<uint8_t>(i));
    offset += declTypeSize(type);
  }
  return out;
}

// A slot of the fixed-function attributes as four floats r, g, b, a (colours) or u, v,
// 0, 1 (coordinates), for a pixel shader's input.
void narrowToWide(const float* attr, uint8_t usage, uint8_t index, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f, out[3] = 1.0f;
  if (usage == declusage::Color && index < 2) {
    const float* c = attr + (index == 0 ? kDiffuse : kSpecular);
    out[0] = c[2] / 255.0f, out[1] = c[1] / 255.0f, out[2] = c[0] / 255.0f, out[3] = c[3] / 255.0f;
  } else if (usage == declusage::TexCoord && index < kTexSets) {
    out[0] = attr[kTex + 2 * index], out[1] = attr[kTex + 2 * index + 1];
  }
}

}  // namespace

void widenElement(const uint8_t* p, uint8_t type, float out[4]) {
  out[0] = out[1] = out[2] = 0.0f, out[3] = 1.0f;
  readElement(p, type, out);
}

void fetchLanes(const uint8_t* p, uint32_t stride, uint8_t type, uint32_t lanes, float* const dst[4]) {
  switch (type) {
    case decltype_::Float1:
    case decltype_::Float2:
    case decltype_::Float3:
    case decltype_::Float4: {
      const uint32_t n = static_cast<uint32_t>(type) + 1;
      for (uint32_t k = n; k < 4; ++k) std::fill(dst[k], dst[k] + lanes, k == 3 ? 1.0f : 0.0f);
      uint32_t l = 0;
      if (n == 4) {
        // Four vertices at a time, their four floats turned into the four components'
        // arrays (the bits moved as they are).
        for (; l + 4 <= lanes; l += 4, p += 4 * static_cast<size_t>(stride)) {
          __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p));
          __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + stride));
          __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(p + 2 * static_cast<size_t>(stride)));
          __m128 d = _mm_loadu_ps(reinterpret_cast<const float*>(p + 3 * static_cast<size_t>(stride)));
          _MM_TRANSPOSE4_PS(a, b, c, d);
          _mm_storeu_ps(dst[0] + l, a);
          _mm_storeu_ps(dst[1] + l, b);
          _mm_storeu_ps(dst[2] + l, c);
          _mm_storeu_ps(dst[3] + l, d);
        }
      }
      for (; l < lanes; ++l, p += stride) {
        for (uint32_t k = 0; k < n; ++k) dst[k][l] = loadFloat(p + 4 * k);
      }
      return;
    }
    case decltype_::Color:  // b, g, r, a bytes: read as r, g, b, a
      for (uint32_t l = 0; l < lanes; ++l, p += stride) {
        dst[0][l] = kByteUnits[p[2]], dst[1][l] = kByteUnits[p[1]], dst[2][l] = kByteUnits[p[0]];
        dst[3][l] = kByteUnits[p[3]];
      }
      return;
    default:
      for (uint32_t l = 0; l < lanes; ++l, p += stride) {
        float v[4];
        widenElement(p, type, v);
        for (uint32_t k = 0; k < 4; ++k) dst[k][l] = v[k];
      }
      return;
  }
}

namespace {

// Copies a packed vertex of `floats` floats (or into or out of one): the position as a
// copy of a known size; the library's copy of a size known only when it runs costs more
// than the copy itself for these few bytes.
inline void copyPacked(void* to, const void* from, size_t floats) {
  std::memcpy(to, from, 4 * sizeof(float));
  if (floats > 4) {
    std::memcpy(static_cast<char*>(to) + 4 * sizeof(float), static_cast<const char*>(from) + 4 * sizeof(float),
                (floats - 4) * sizeof(float));
  }
}

// The clip or screen vertices of a draw as assemble() reads them: whole, in an array, or
// packed (four floats of position and the first `stride - 4` attributes of each vertex,
// the others 0), each read into one of three vertices kept here, in turn: a primitive's
// corners are read together and used before the next primitive's are.
template <class SV>
class DrawVertices {
 public:
  using Vertex = SV;
  explicit DrawVertices(const std::vector<SV>& whole) : whole_(whole.data()), count_(whole.size()) {}
  DrawVertices(const float* packed, size_t stride, size_t count)
      : packed_(packed), stride_(stride), count_(count) {}
  size_t size() const { return count_; }
  // The array of whole vertices; nullptr where they are packed.
  const SV* data() const { return packed_ ? nullptr : whole_; }
  const SV& operator[](size_t i) const {
    if (!packed_) return whole_[i];
    SV& v = read_[next_];
    next_ = next_ == 2 ? 0 : next_ + 1;
    copyPacked(&v, packed_ + i * stride_, stride_);
    return v;
  }

 private:
  static_assert(offsetof(SV, attr) == 4 * sizeof(float) && sizeof(SV) == offsetof(SV, attr) + sizeof(SV::attr));
  const SV* whole_ = nullptr;
  const float* packed_ = nullptr;
  size_t stride_ = 0, count_ = 0;
  mutable SV read_[3] = {};
  mutable int next_ = 0;
};

}  // namespace

void ReferenceDevice::rasterise(const DrawCall& call) {
  const shader::Program* vs = vertexShader_ ? shaderProgram(vertexShader_).get() : nullptr;
  std::shared_ptr<const shader::Program> psShared = pixelShader_ ? shaderProgram(pixelShader_) : nullptr;
  const shader::Program* ps = psShared.get();
  if ((vertexShader_ && !vs) || (pixelShader_ && !ps)) return;
  // A program that once ran past the instruction budget draws nothing any more, nor
  // does any while programs are stopped.
  if ((vs && vs->ranPastBudget()) || (ps && ps->ranPastBudget())) return;
  if ((vs || ps) && shaderProgramsStopped()) return;
  SurfaceImpl* target = static_cast<SurfaceImpl*>(renderTargets_[0]);
  Image& colour = target->image();
  const bool sixteen = colour.format == fmt::G16R16 || colour.format == fmt::A16B16G16R16;
  if (colour.format != fmt::A8R8G8B8 && colour.format != fmt::X8R8G8B8 && !(ps && sixteen)) return;
  Layout layout = decl_ ? declLayout(decl_) : fvfLayout(fvf_);
  if (layout.position.stream < 0 && !vs) return;
  DrawPipeline& pl = pipeline();
  if (pl.queue && !(pl.queue->empty() && pl.drawing->empty())) {
    // A draw comes after the queued draws whose pixels it depends on: the queue is drawn
    // whole before the next one handed out starts, so such a draw goes into the next
    // queue: one that samples a texture a queued draw writes, or writes the target a
    // queued draw samples in place. Texels that are not read in place are decoded here,
    // from what the queued draws wrote: those wait until everything queued is drawn.
    bool wait = false, next = pl.queue->reads(&colour);
    for (uint32_t i = 0; i < (ps ? kSamplers : kTextureStages) && !wait; ++i) {
      if (!textures_[i]) continue;
      TexStore* store = storeOf(textures_[i]);
      for (uint32_t f = 0; f < store->faces && !wait; ++f) {
        for (uint32_t l = 0; l < store->levels && !wait; ++l) {
          const Image* im = &store->at(f, l);
          const bool queued = pl.queue->writes(im);
          if (!queued && !pl.drawing->writes(im)) continue;
          if (!readInPlace(store->at(f, l), ps != nullptr)) {
            wait = true;
          } else if (queued) {
            next = true;
          }
        }
      }
    }
    if (wait) {
      flushDraws();
    } else if (next || (call.primitiveCount >= kLongVertexStage && !pl.drawing->drawing())) {
      // Handed out too where the raster threads are idle and this draw has many
      // vertices to transform and assemble: they draw what is queued meanwhile.
      handOffDraws();
    }
  }
  DrawQueue* queue = pl.queue.get();
  FrameLog& log = frame();
  if (!vs && !layout.pretransformed && renderStates_[rs::Lighting]) ++log.unlitDraws;
  bool substituted = false;
  buildPixelState(&substituted);
  if (substituted && !ps) ++log.substitutedStageDraws;
  std::shared_ptr<ShadedPixels> pixels;
  if (ps) {
    pl.pixel.stageCount = 0;
    pixels = std::make_shared<ShadedPixels>(psShared, reinterpret_cast<const uint32_t*>(psFloat_), psInt_, psBool_);
    buildShaderSamplers(pixels->samplers.data(), static_cast<uint32_t>(pixels->samplers.size()));
    pl.pixels = pixels;
  }

  raster::Target rt;
  rt.colour = colour.bytes.data();
  rt.pitch = colour.pitch;
  rt.colourAlpha = colour.format == fmt::A8R8G8B8;
  rt.colourFormat = colour.format;
  Rect clip{static_cast<int32_t>(viewport_.x), static_cast<int32_t>(viewport_.y),
            static_cast<int32_t>(viewport_.x + viewport_.width),
            static_cast<int32_t>(viewport_.y + viewport_.height)};
  auto cut = [&](const Rect& r) {
    clip.left = std::max(clip.left, r.left);
    clip.top = std::max(clip.top, r.top);
    clip.right = std::min(clip.right, r.right);
    clip.bottom = std::min(clip.bottom, r.bottom);
  };
  cut(Rect{0, 0, static_cast<int32_t>(colour.width), static_cast<int32_t>(colour.height)});
  if (renderStates_[rs::ScissorTestEnable]) cut(scissor_);
  Image* depth = nullptr;
  if (depthStencil_) {
    depth = &static_cast<SurfaceImpl*>(depthStencil_)->image();
    if (depth->format == fmt::D16 || depth->format == fmt::D24S8 ||
        depth->format == fmt::D24X8 || depth->format == fmt::D32) {
      rt.depth = depth->bytes.data();
      rt.depthPitch = depth->pitch;
      rt.depthFormat = depth->format;
      cut(Rect{0, 0, static_cast<int32_t>(depth->width), static_cast<int32_t>(depth->height)});
    } else {
      depth = nullptr;
    }
  }
  if (clip.left >= clip.right || clip.top >= clip.bottom) return;
  rt.clip = clip;
  if (queue) {
    // What the queued draw reads and writes stays until it is drawn.
    pl.holds.clear();
    pl.holds.push_back(target);
    if (depth) pl.holds.push_back(depthStencil_);
    for (uint32_t i = 0; i < (ps ? kSamplers : pl.pixel.stageCount); ++i) {
      if (textures_[i]) pl.holds.push_back(textures_[i]);
    }
    queue->beginDraw(rt, pl.pixel, pl.samplers, pl.holds, target, &colour,
                     depth && pl.pixel.depthWrite ? depth : nullptr, pixels);
    // Only a render target can be written by a later queued draw, so only those are noted.
    for (uint32_t i = 0; i < (ps ? kSamplers : pl.pixel.stageCount); ++i) {
      if (!textures_[i]) continue;
      TexStore* store = storeOf(textures_[i]);
      if (!(store->usage & usage::RenderTarget)) continue;
      for (uint32_t f = 0; f < store->faces; ++f) {
        for (uint32_t l = 0; l < store->levels; ++l) queue->samples(&store->at(f, l));
      }
    }
  } else if (ps) {
    pl.rasterizer.beginShader(rt, pl.pixel, pixels.get());
  } else {
    pl.rasterizer.begin(rt, pl.pixel);
  }

  // The vertices the draw reads: [first, first + count) of the streams.
  uint64_t first, count;
  if (call.indexed) {
    first = static_cast<uint64_t>(static_cast<int64_t>(call.baseVertexIndex) + call.minIndex);
    count = call.numVertices;
  } else {
    first = call.startVertex;
    count = verticesFor(call.type, call.primitiveCount);
  }
  const bool wide = ps != nullptr;
  // Queued draws share their screen vertices whole (DrawQueue::shareVertices).
  const bool packScreen = wide && vs && !queue;
  if (wide) {
    if (!vs) pl.wideClip.resize(count);  // else packedClip (runVertexShader)
    if (!packScreen) pl.wideScreen.resize(count);
  } else {
    pl.clip.resize(count);
    pl.screen.resize(count);
  }
  pl.outcode.resize(count);
  pl.pointSize.assign(count, bitsFloat(renderStates_[rs::PointSize]));

  const Element* elements[4 + kTexSets] = {&layout.position, &layout.diffuse, &layout.specular,
                                           &layout.tex[0], &layout.tex[1]};
  const uint8_t* base[4 + kTexSets] = {};
  uint32_t stride[4 + kTexSets] = {};
  for (uint32_t e = 0; e < 3 + kTexSets; ++e) {
    const Element& el = *elements[e];
    if (el.stream < 0) continue;
    uint32_t s = static_cast<uint32_t>(el.stream);
    if (call.upVertices && s == 0) {
      base[e] = call.upVertices + el.offset;
      stride[e] = call.upStride;
    } else if (streams_[s]) {
      base[e] = bufferBytes(streams_[s]).data() + streamOffset_[s] + el.offset;
      stride[e] = streamStride_[s];
    }
    // The draw checks made sure that a vertex fits its stride.
    if (base[e] && el.offset + declTypeSize(el.type) > stride[e]) return;
  }

  Matrix wvp{}, viewProj{}, worldView{};
  bool pre = layout.pretransformed && !vs;
  if (!pre) {
    Matrix world, view, proj;
    GetTransform(xform::World, &world);
    GetTransform(xform::View, &view);
    GetTransform(xform::Projection, &proj);
    viewProj = multiply(view, proj);
    wvp = multiply(world, viewProj);
    worldView = multiply(world, view);
  }
  // Vertex fog: worked out here from the distance to the eye where a vertex mode is set
  // and the vertices are transformed here; otherwise the specular alpha (opaque, no
  // fog, where the vertices have no specular colour).
  const bool vertexFog = pl.pixel.fog == raster::kFogVertex;
  const uint32_t fogMode = vertexFog && !pre ? renderStates_[rs::FogVertexMode] : 0;
  const bool rangeFog = renderStates_[rs::RangeFogEnable] != 0;
  // Point scale: the size of transformed points from their distance De to the eye,
  // viewport height * size * sqrt(1 / (A + B De + C De^2)) (the largest size where that
  // sum is not positive), before the clamp to the minimum and maximum.
  const bool pointScale = call.type == prim::PointList && !pre && renderStates_[rs::PointScaleEnable] != 0;
  const float scaleA = bitsFloat(renderStates_[rs::PointScaleA]), scaleB = bitsFloat(renderStates_[rs::PointScaleB]),
              scaleC = bitsFloat(renderStates_[rs::PointScaleC]);
  const float vpx = static_cast<float>(viewport_.x), vpy = static_cast<float>(viewport_.y);
  const float vhw = static_cast<float>(viewport_.width) * 0.5f;
  const float vhh = static_cast<float>(viewport_.height) * 0.5f;
  const float zScale = viewport_.maxZ - viewport_.minZ;
  ClipPlane planeList[kMaxPlanes];
  int planeCount = pre ? static_cast<int>(std::size(kScreenPlanes)) : static_cast<int>(std::size(kFrustumPlanes));
  std::copy_n(pre ? kScreenPlanes : kFrustumPlanes, planeCount, planeList);
  const uint32_t userPlanes = pre ? 0 : renderStates_[rs::ClipPlaneEnable];
  // User clip planes: in clip space for shader draws; in world space for the
  // fixed-function vertices, taken into clip space through the inverse of view times
  // projection (a world point is its clip point times that inverse).
  double toWorld[4][4];
  const bool worldPlanes = userPlanes && !vs && invert(viewProj, toWorld);
  for (uint32_t i = 0; i < kClipPlanes && (vs || worldPlanes); ++i) {
    if (!(userPlanes & (1u << i))) continue;
    const float* c = clipPlanes_[i];
    float p[4] = {c[0], c[1], c[2], c[3]};
    if (!vs) {
      for (int r = 0; r < 4; ++r) {
        p[r] = static_cast<float>(toWorld[r][0] * c[0] + toWorld[r][1] * c[1] + toWorld[r][2] * c[2] +
                                  toWorld[r][3] * c[3]);
      }
    }
    planeList[planeCount++] = ClipPlane{p[0], p[1], p[2], p[3], 0.0f};
  }
  const ClipPlane* planes = planeList;

  // The screen position of a transformed vertex in clip space.
  auto place = [&](const auto& c, auto& out) {
    float rhw = 1.0f / c.w;
    out.x = vpx + (1.0f + c.x * rhw) * vhw;
    out.y = vpy + (1.0f - c.y * rhw) * vhh;
    out.z = viewport_.minZ + c.z * rhw * zScale;
    out.rhw = rhw;
  };
  auto project = [&](const auto& c, auto& out) {
    if (pre) {
      out.x = c.x, out.y = c.y, out.z = c.z, out.rhw = c.w;
      float w = 1.0f / c.w;
      for (size_t k = 0; k < std::size(out.attr); ++k) out.attr[k] = c.attr[k] * w;
      return;
    }
    place(c, out);
    std::memcpy(out.attr, c.attr, sizeof out.attr);
  };
  // A transformed vertex's outcode and screen position.
  auto finish = [&](auto& c, auto& screen, uint64_t i, bool usable) {
    uint16_t code = usable && allFinite(c.attr, std::size(c.attr)) ? 0 : kNotDrawable;
    if (code == 0) code = outcodeOf(c, planes, planeCount, pre);
    pl.outcode[i] = code;
    if (code == 0) project(c, screen[i]);
  };

  if (vs) {
    // Each batch of shaded vertices finished while it is in the cache. Shader draws as
    // finish() does it, with the attributes from pl.wideAttrs on left alone: they are 0
    // in both arrays (finite, and what a copy would write).
    const auto finishBatch = [&](uint64_t begin, uint64_t end) {
      if (!wide) {
        for (uint64_t i = begin; i < end; ++i) finish(pl.clip[i], pl.screen, i, pl.outcode[i] == 0);
        return;
      }
      const size_t live = pl.wideAttrs, stride = 4 + live;
      if (packScreen && begin == 0) pl.packedScreen.resize(count * stride);
      WideClipVertex c;  // the attributes from `live` on are not read
      for (uint64_t i = begin; i < end; ++i) {
        copyPacked(&c, &pl.packedClip[i * stride], stride);
        uint16_t code = pl.outcode[i] == 0 && allFinite(c.attr, live) ? 0 : kNotDrawable;
        if (code == 0) code = outcodeOf(c, planes, planeCount, false);
        pl.outcode[i] = code;
        if (code != 0) continue;
        if (packScreen) {
          raster::ShaderVertex out;
          place(c, out);
          float* p = &pl.packedScreen[i * stride];
          p[0] = out.x, p[1] = out.y, p[2] = out.z, p[3] = out.rhw;
          if (live) std::memcpy(p + 4, c.attr, live * sizeof(float));
          continue;
        }
        raster::ShaderVertex& out = pl.wideScreen[i];
        place(c, out);
        if (live) std::memcpy(out.attr, c.attr, live * sizeof(float));
      }
    };
    if (!runVertexShader(*vs, ps, call.upVertices, call.upStride, first, count, finishBatch)) return;
  }
  for (uint64_t i = 0; i < count && !vs; ++i) {
    uint64_t index = first + i;
    float pos[4] = {0, 0, 0, 1};
    float attr[kAttrs] = {};
    readVertexElement(base[0] + index * stride[0], layout.position.type, pos);
    float col[4] = {1, 1, 1, 1};
    if (base[1]) readVertexElement(base[1] + index * stride[1], layout.diffuse.type, col);
    // Colours in b, g, r, a order, 0..255.
    attr[kDiffuse + 0] = col[2] * 255.0f, attr[kDiffuse + 1] = col[1] * 255.0f;
    attr[kDiffuse + 2] = col[0] * 255.0f, attr[kDiffuse + 3] = col[3] * 255.0f;
    if (base[2]) {
      float sp[4] = {0, 0, 0, 0};
      readVertexElement(base[2] + index * stride[2], layout.specular.type, sp);
      attr[kSpecular + 0] = sp[2] * 255.0f, attr[kSpecular + 1] = sp[1] * 255.0f;
      attr[kSpecular + 2] = sp[0] * 255.0f, attr[kSpecular + 3] = sp[3] * 255.0f;
    } else if (vertexFog) {
      attr[kSpecular + 3] = 255.0f;
    }
    if (fogMode != 0 || pointScale) {
      float eye[3];
      for (int j = 0; j < 3; ++j) {
        eye[j] = pos[0] * worldView.m[0][j] + pos[1] * worldView.m[1][j] + pos[2] * worldView.m[2][j] +
                 pos[3] * worldView.m[3][j];
      }
      const float range = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
      if (fogMode != 0) {
        attr[kSpecular + 3] = 255.0f * raster::fogFactor(fogMode, rangeFog ? range : eye[2], pl.pixel.fogStart,
                                                         pl.pixel.fogEnd, pl.pixel.fogDensity);
      }
      if (pointScale) {
        const float sum = scaleA + scaleB * range + scaleC * range * range;
        pl.pointSize[i] = sum > 0.0f ? static_cast<float>(viewport_.height) * pl.pointSize[i] * std::sqrt(1.0f / sum)
                                     : std::numeric_limits<float>::infinity();
      }
    }
    for (uint32_t t = 0; t < kTexSets; ++t) {
      if (!base[3 + t]) continue;
      float tc[4] = {0, 0, 0, 0};
      readVertexElement(base[3 + t] + index * stride[3 + t], layout.tex[t].type, tc);
      attr[kTex + 2 * t] = tc[0];
      attr[kTex + 2 * t + 1] = tc[1];
    }
    float cp[4];
    bool usable;
    if (pre) {
      // x, y, z and 1/w are linear on the screen; the attributes are once multiplied
      // by 1/w.
      std::copy_n(pos, 4, cp);
      usable = std::isfinite(cp[0]) && std::isfinite(cp[1]) && std::isfinite(cp[2]) && cp[3] > 0.0f &&
               std::isfinite(cp[3]);
    } else {
      for (int j = 0; j < 4; ++j) {
        cp[j] = pos[0] * wvp.m[0][j] + pos[1] * wvp.m[1][j] + pos[2] * wvp.m[2][j] + pos[3] * wvp.m[3][j];
      }
      usable = std::isfinite(cp[0]) && std::isfinite(cp[1]) && std::isfinite(cp[2]) && std::isfinite(cp[3]);
    }
    const float scale = pre ? pos[3] : 1.0f;
    if (wide) {
      // Fixed-function vertices with a pixel shader: the shader's inputs from them.
      WideClipVertex& c = pl.wideClip[i];
      c.x = cp[0], c.y = cp[1], c.z = cp[2], c.w = cp[3];
      pl.wideAttrs = raster::kShaderAttrs;  // the fog attribute is written
      std::memset(c.attr, 0, sizeof c.attr);
      for (const shader::InputDecl& in : ps->inputs) {
        if (in.slot >= raster::kShaderInputs) continue;
        float v[4];
        narrowToWide(attr, in.usage, in.usageIndex, v);
        for (int k = 0; k < 4; ++k) c.attr[4 * in.slot + k] = v[k] * scale;
      }
      c.attr[raster::kShaderFog] = attr[kSpecular + 3] / 255.0f * scale;
      finish(c, pl.wideScreen, i, usable);
      continue;
    }
    ClipVertex& c = pl.clip[i];
    c.x = cp[0], c.y = cp[1], c.z = cp[2], c.w = cp[3];
    for (uint32_t k = 0; k < kAttrs; ++k) c.attr[k] = attr[k] * scale;
    finish(c, pl.screen, i, usable);
  }

  // Index of the n-th vertex of the draw in the arrays above.
  const uint8_t* indexData = nullptr;
  uint32_t indexSize = 2;
  if (call.indexed) {
    indexSize = indexFormat(indices_) == fmt::Index32 ? 4 : 2;
    indexData = bufferBytes(indices_).data() + static_cast<size_t>(call.startIndex) * indexSize;
  }
  auto vertexAt = [&](uint32_t n) -> uint32_t {
    if (!indexData) return n;
    uint32_t index;
    if (indexSize == 2) {
      uint16_t v;
      std::memcpy(&v, indexData + static_cast<size_t>(n) * 2, 2);
      index = v;
    } else {
      std::memcpy(&index, indexData + static_cast<size_t>(n) * 4, 4);
    }
    return index - call.minIndex;
  };

  const size_t packed = 4 + pl.wideAttrs;  // floats of a packed vertex
  if (wide && vs) {
    const DrawVertices<WideClipVertex> clipV(pl.packedClip.data(), packed, count);
    if (packScreen) {
      const DrawVertices<raster::ShaderVertex> screenV(pl.packedScreen.data(), packed, count);
      assemble(call, clipV, screenV, vertexAt, project, planes, planeCount, ps);
    } else {
      assemble(call, clipV, DrawVertices(pl.wideScreen), vertexAt, project, planes, planeCount, ps);
    }
  } else if (wide) {
    assemble(call, DrawVertices(pl.wideClip), DrawVertices(pl.wideScreen), vertexAt, project, planes, planeCount, ps);
  } else {
    assemble(call, DrawVertices(pl.clip), DrawVertices(pl.screen), vertexAt, project, planes, planeCount, nullptr);
  }
  if (queue) {
    handOffWhenIdle();
    return;  // touched when drawn
  }
  colour.touched();
  target->written();
  if (depth && pl.pixel.depthWrite) depth->touched();
}

template <class Clip, class Screen, class VertexAt, class Project>
void ReferenceDevice::assemble(const DrawCall& call, const Clip& clipV, const Screen& screenV,
                               const VertexAt& vertexAt, const Project& project, const void* planeList,
                               int planeCount, const shader::Program* ps) {
  using CV = typename Clip::Vertex;
  using SV = typename Screen::Vertex;
  DrawPipeline& pl = *pipeline_;
  DrawQueue* queue = pl.queue.get();
  const ClipPlane* planes = static_cast<const ClipPlane*>(planeList);
  const uint32_t cull = renderStates_[rs::CullMode];
  raster::Rasterizer& r = pl.rasterizer;
  auto emitTriangle = [&](const SV& a, const SV& b, const SV& c, uint32_t cullMode) {
    if (queue) {
      queue->triangle(a, b, c, cullMode);
    } else if constexpr (std::is_same_v<SV, raster::ShaderVertex>) {
      r.shaderTriangle(a, b, c, cullMode);
    } else {
      r.triangle(a, b, c, cullMode);
    }
  };
  auto emitLine = [&](const SV& a, const SV& b, bool last) {
    if (queue) {
      queue->line(a, b, last);
    } else if constexpr (std::is_same_v<SV, raster::ShaderVertex>) {
      r.shaderLine(a, b, last);
    } else {
      r.line(a, b, last);
    }
  };
  auto emitPoint = [&](const SV& a) {
    if (queue) {
      queue->point(a);
    } else if constexpr (std::is_same_v<SV, raster::ShaderVertex>) {
      r.shaderPoint(a);
    } else {
      r.point(a);
    }
  };
  // Queued triangles of a mesh name its vertices, kept once, rather than copy three each,
  // unless the draw names few of the vertices it has.
  constexpr bool shader = std::is_same_v<SV, raster::ShaderVertex>;
  const bool triangles =
      call.type == prim::TriangleList || call.type == prim::TriangleStrip || call.type == prim::TriangleFan;
  const bool shared =
      queue && triangles && screenV.data() && screenV.size() <= 3 * static_cast<size_t>(call.primitiveCount);
  if (shared) queue->shareVertices(screenV.data(), screenV.size());
  auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
    uint16_t oa = pl.outcode[a], ob = pl.outcode[b], oc = pl.outcode[c];
    if ((oa | ob | oc) == 0) {
      if (shared) {
        queue->sharedTriangle(a, b, c, cull, shader);
      } else {
        emitTriangle(screenV[a], screenV[b], screenV[c], cull);
      }
      return;
    }
    if (((oa | ob | oc) & kNotDrawable) || (oa & ob & oc)) return;
    CV poly[kMaxPolygon] = {clipV[a], clipV[b], clipV[c]};
    int n = clipPolygon(poly, 3, static_cast<uint16_t>(oa | ob | oc), planes, planeCount);
    if (n < 3) return;
    SV v[kMaxPolygon];
    for (int i = 0; i < n; ++i) project(poly[i], v[i]);
    for (int i = 1; i + 1 < n; ++i) emitTriangle(v[0], v[i], v[i + 1], cull);
  };
  auto line = [&](uint32_t a, uint32_t b, bool last) {
    uint16_t oa = pl.outcode[a], ob = pl.outcode[b];
    if ((oa | ob) == 0) {
      emitLine(screenV[a], screenV[b], last);
      return;
    }
    if (((oa | ob) & kNotDrawable) || (oa & ob)) return;
    CV ends[2] = {clipV[a], clipV[b]};
    for (size_t p = 0; p < static_cast<size_t>(planeCount); ++p) {
      if (!((oa | ob) & (1u << p))) continue;
      double da = distance(planes[p], ends[0]), db = distance(planes[p], ends[1]);
      if (da < 0 && db < 0) return;
      if (da >= 0 && db >= 0) continue;
      CV from = ends[0], to = ends[1];
      double t = da / (da - db);
      if (da < 0) ends[0] = mix(from, to, t);
      if (db < 0) {
        ends[1] = mix(from, to, t);
        last = false;  // the line's own end is gone
      }
    }
    SV v[2];
    project(ends[0], v[0]);
    project(ends[1], v[1]);
    emitLine(v[0], v[1], last);
  };

  const bool lastPixel = renderStates_[rs::LastPixel] != 0;
  const uint32_t n = call.primitiveCount;
  switch (call.type) {
    case prim::TriangleList:
      for (uint32_t p = 0; p < n; ++p) triangle(vertexAt(3 * p), vertexAt(3 * p + 1), vertexAt(3 * p + 2));
      break;
    case prim::TriangleStrip:
      for (uint32_t p = 0; p < n; ++p) {
        if (p & 1) {
          triangle(vertexAt(p + 1), vertexAt(p), vertexAt(p + 2));
        } else {
          triangle(vertexAt(p), vertexAt(p + 1), vertexAt(p + 2));
        }
      }
      break;
    case prim::TriangleFan:
      for (uint32_t p = 0; p < n; ++p) triangle(vertexAt(0), vertexAt(p + 1), vertexAt(p + 2));
      break;
    case prim::LineList:
      for (uint32_t p = 0; p < n; ++p) line(vertexAt(2 * p), vertexAt(2 * p + 1), lastPixel);
      break;
    case prim::LineStrip:
      // Joints are drawn once: by the segment that starts there.
      for (uint32_t p = 0; p < n; ++p) line(vertexAt(p), vertexAt(p + 1), lastPixel && p + 1 == n);
      break;
    case prim::PointList: {
      const bool sprites = renderStates_[rs::PointSpriteEnable] != 0;
      // The coordinates a sprite spreads from (0, 0) at its top left to (1, 1).
      uint32_t spreadSlots = 0;
      if (ps) {
        for (const shader::InputDecl& in : ps->inputs) {
          if (in.usage == declusage::TexCoord && in.slot < raster::kShaderInputs) spreadSlots |= 1u << in.slot;
        }
      }
      for (uint32_t p = 0; p < n; ++p) {
        uint32_t a = vertexAt(p);
        if (pl.outcode[a] != 0) continue;
        const SV& centre = screenV[a];
        float size = std::clamp(pl.pointSize[a], bitsFloat(renderStates_[rs::PointSizeMin]),
                                std::min(bitsFloat(renderStates_[rs::PointSizeMax]), config_.caps.maxPointSize));
        if (!sprites || !(size > 1.0f)) {
          if (!sprites) {
            emitPoint(centre);
            continue;
          }
          size = 1.0f;
        }
        SV corner[4];
        for (int k = 0; k < 4; ++k) {
          const float s = static_cast<float>(k & 1), t = static_cast<float>(k >> 1);
          corner[k] = centre;
          corner[k].x = centre.x + (s - 0.5f) * size;
          corner[k].y = centre.y + (t - 0.5f) * size;
          if constexpr (std::is_same_v<SV, raster::ShaderVertex>) {
            for (uint32_t slot = 0; slot < raster::kShaderInputs; ++slot) {
              if (!(spreadSlots & (1u << slot))) continue;
              corner[k].attr[4 * slot] = s, corner[k].attr[4 * slot + 1] = t;
            }
          } else {
            for (uint32_t set = 0; set < kTexSets; ++set) {
              corner[k].attr[kTex + 2 * set] = s, corner[k].attr[kTex + 2 * set + 1] = t;
            }
          }
        }
        // A sprite faces the viewer: never culled.
        emitTriangle(corner[0], corner[1], corner[2], 1);
        emitTriangle(corner[2], corner[1], corner[3], 1);
      }
      break;
    }
    default: break;
  }
}

// ---- Shader draws ----------------------------------------------------------------------

void ReferenceDevice::buildShaderSamplers(ShaderSampler* samplers, uint32_t count) {
  for (uint32_t i = 0; i < std::min(count, kSamplers); ++i) {
    ShaderSampler& sm = samplers[i];
    sm.levelCount = 0;
    BaseTexture* tex = textures_[i];
    if (tex && (tex->GetType() == rtype::Texture || tex->GetType() == rtype::CubeTexture)) {
      TexStore* store = storeOf(tex);
      sm.faces = store->faces;
      sm.levelCount = std::min(store->levels, raster::kMaxLevels);
      for (uint32_t f = 0; f < store->faces; ++f) {
        for (uint32_t l = 0; l < sm.levelCount; ++l) sm.levels[f][l] = floatTexelsOf(store->at(f, l));
      }
    }
    // The states as the texture stages read them, kept for 8-bit 2D textures, which
    // are looked up as the stages do it.
    raster::Sampler& e = sm.eightBitSampler;
    e.levelCount = 0;
    readSamplerStates(samplerStates_[i], &e);
    sm.addressU = e.addressU, sm.addressV = e.addressV;
    if (sm.faces == 6) sm.addressU = sm.addressV = 3;  // a cube's faces meet: clamped at their edges
    Float4 border = argbToFloat4(e.border);
    sm.border[0] = border.r, sm.border[1] = border.g, sm.border[2] = border.b, sm.border[3] = border.a;
    sm.magFilter = e.magFilter, sm.minFilter = e.minFilter, sm.mipFilter = e.mipFilter;
    sm.lodBias = e.lodBias, sm.maxMipLevel = e.maxMipLevel;
    sm.eightBit = sm.levelCount > 0 && sm.faces == 1 && !hasWideChannels(storeOf(tex)->format);
    if (sm.eightBit) {
      e.levelCount = sm.levelCount;
      for (uint32_t l = 0; l < sm.levelCount; ++l) {
        const FloatTexelView& f = sm.levels[0][l];
        e.levels[l] = TexelView{f.argb, f.pitch, f.width, f.height};
      }
    }
  }
}

bool ReferenceDevice::runVertexShader(const shader::Program& vs, const shader::Program* ps, const uint8_t* upVertices,
                                      uint32_t upStride, uint64_t first, uint64_t count,
                                      const std::function<void(uint64_t, uint64_t)>& batchDone) {
  DrawPipeline& pl = *pipeline_;
  if (!pl.vertexExecutor) pl.vertexExecutor = std::make_unique<shader::Executor>();
  shader::Executor& ex = *pl.vertexExecutor;
  shader::Constants constants;
  constants.f = reinterpret_cast<const float*>(vsFloat_);
  constants.fCount = std::min(vs.floatConstants, kVertexFloatConsts);
  constants.i = reinterpret_cast<const int32_t*>(vsInt_), constants.iCount = std::min(vs.intConstants, kIntConsts);
  constants.b = reinterpret_cast<const int32_t*>(vsBool_), constants.bCount = std::min(vs.boolConstants, kBoolConsts);
  ex.bind(vs, constants, nullptr);

  // Where each declared input comes from: the element of the same usage and index.
  const std::vector<VertexElement> fromFvf = decl_ ? std::vector<VertexElement>{} : fvfElements(fvf_);
  const std::vector<VertexElement>& elements = decl_ ? declElements(decl_) : fromFvf;
  struct Source {
    uint32_t slot;
    const uint8_t* base;
    uint32_t stride;
    uint8_t type;
  };
  std::vector<Source> sources;
  for (const shader::InputDecl& in : vs.inputs) {
    for (const VertexElement& e : elements) {
      if (isDeclEnd(e)) break;
      bool same = e.usage == in.usage || (in.usage == declusage::Position && e.usage == declusage::PositionT);
      if (!same || e.usageIndex != in.usageIndex || in.slot >= shader::kMaxInputs) continue;
      Source src{in.slot, nullptr, 0, e.type};
      uint32_t sn = e.stream;
      if (sn >= kStreams) break;
      if (upVertices && sn == 0) {
        src.base = upVertices + e.offset;
        src.stride = upStride;
      } else if (streams_[sn]) {
        src.base = bufferBytes(streams_[sn]).data() + streamOffset_[sn] + e.offset;
        src.stride = streamStride_[sn];
      }
      if (src.base && e.offset + declTypeSize(e.type) <= src.stride) sources.push_back(src);
      break;
    }
  }
  // Which outputs carry the position, the point size, and what the pixels read.
  auto outputSlot = [&](uint8_t usage, uint8_t index) -> int {
    for (const shader::OutputDecl& o : vs.outputs) {
      if (o.usage == usage && o.usageIndex == index) return o.slot;
    }
    return -1;
  };
  const int posSlot = outputSlot(declusage::Position, 0);
  const int sizeSlot = outputSlot(declusage::PSize, 0);
  struct Route {
    int from;       // output slot, -1: none
    uint32_t to;    // first attribute
    uint32_t kind;  // 0: four floats; 1: a colour into b, g, r, a 0..255; 2: u, v;
                    // 3: the fog factor (x held to 0 .. 1, 1 where not written) times 255
                    // into the specular alpha, or as it is into the fog attribute
  };
  std::vector<Route> routes;
  if (ps) {
    for (const shader::InputDecl& in : ps->inputs) {
      if (in.slot < raster::kShaderInputs) routes.push_back({outputSlot(in.usage, in.usageIndex), 4u * in.slot, 0});
    }
    if (pl.pixel.fog == raster::kFogVertex) routes.push_back({outputSlot(declusage::Fog, 0), raster::kShaderFog, 3});
  } else {
    routes.push_back({outputSlot(declusage::Color, 0), kDiffuse, 1});
    routes.push_back({outputSlot(declusage::Color, 1), kSpecular, 1});
    for (uint32_t t = 0; t < kTexSets; ++t) {
      routes.push_back({outputSlot(declusage::TexCoord, static_cast<uint8_t>(t)), kTex + 2 * t, 2});
    }
    // After the specular colour: the fog factor takes its alpha.
    if (pl.pixel.fog == raster::kFogVertex) routes.push_back({outputSlot(declusage::Fog, 0), kSpecular + 3, 3});
  }

  constexpr uint32_t kBatch = shader::kMaxLanes;
  std::vector<float>& in = pl.vertexInputs;
  std::vector<float>& out = pl.vertexOutputs;
  in.resize(static_cast<size_t>(shader::kMaxInputs) * 4 * kBatch);
  out.resize(static_cast<size_t>(shader::kMaxOutputs) * 4 * kBatch);
  // An input slot reads the first element found for it.
  uint32_t fedSlots = 0;
  size_t fed = 0;
  for (const Source& src : sources) {
    if (fedSlots & (1u << src.slot)) continue;
    fedSlots |= 1u << src.slot;
    sources[fed++] = src;
  }
  sources.resize(fed);
  // Only the outputs read below are handed to the executor (the others are dropped):
  // each starts as (0, 0, 0, 1), the point size as 0, for components the program leaves.
  // Shader draws write attributes only below the end of the last route's; those past
  // pl.wideAttrs are 0 in the arrays already and need no clearing.
  if (ps) {
    for (const Route& r : routes) {
      pl.wideAttrs = std::max(pl.wideAttrs, r.to + (r.kind == 3 ? 1u : 4u));
    }
  }
  const size_t clearWide = pl.wideAttrs * sizeof(float);
  const size_t packedStride = 4 + pl.wideAttrs;
  if (ps) pl.packedClip.resize(count * packedStride);
  uint32_t readSlots = 0;
  if (posSlot >= 0) readSlots |= 1u << posSlot;
  if (sizeSlot >= 0) readSlots |= 1u << sizeSlot;
  for (const Route& r : routes) {
    if (r.from >= 0) readSlots |= 1u << r.from;
  }
  for (uint64_t at = 0; at < count; at += kBatch) {
    if (shaderProgramsStopped()) return false;
    const uint32_t lanes = static_cast<uint32_t>(std::min<uint64_t>(kBatch, count - at));
    shader::Batch b;
    b.lanes = lanes;
    for (const Source& src : sources) {
      float* dst[4];
      for (uint32_t k = 0; k < 4; ++k) {
        dst[k] = &in[(src.slot * 4 + k) * kBatch];
        b.inputs[src.slot][k] = dst[k];
      }
      const uint8_t* p = src.base + (first + at) * src.stride;
      fetchLanes(p, src.stride, src.type, lanes, dst);
    }
    for (uint32_t o = 0; o < shader::kMaxOutputs; ++o) {
      if (!(readSlots & (1u << o))) continue;
      for (uint32_t k = 0; k < 4; ++k) {
        float* q = &out[(o * 4 + k) * kBatch];
        std::fill(q, q + lanes, k == 3 && o != static_cast<uint32_t>(sizeSlot) ? 1.0f : 0.0f);
        b.outputs[o][k] = q;
      }
    }
    ex.run(b);
    if (b.stopped) {
      // Positions as far as the budget let it go: the draw is dropped whole.
      vs.markPastBudget();
      return false;
    }
    auto value = [&](int slot, int k, uint32_t l) { return out[(static_cast<size_t>(slot) * 4 + k) * kBatch + l]; };
    // The position's components (0, 0, 0, 1 where none is written), each read as one
    // float: a vertex's four gathered into an array and read back whole stall the loop.
    const float* px = posSlot >= 0 ? &out[(static_cast<size_t>(posSlot) * 4 + 0) * kBatch] : nullptr;
    const float* py = posSlot >= 0 ? &out[(static_cast<size_t>(posSlot) * 4 + 1) * kBatch] : nullptr;
    const float* pz = posSlot >= 0 ? &out[(static_cast<size_t>(posSlot) * 4 + 2) * kBatch] : nullptr;
    const float* pw = posSlot >= 0 ? &out[(static_cast<size_t>(posSlot) * 4 + 3) * kBatch] : nullptr;
    for (uint32_t l = 0; l < lanes; ++l) {
      const uint64_t i = at + l;
      const float x = px ? px[l] : 0.0f, y = py ? py[l] : 0.0f, z = pz ? pz[l] : 0.0f, w = pw ? pw[l] : 1.0f;
      if (sizeSlot >= 0) pl.pointSize[i] = value(sizeSlot, 0, l);
      // Finite: an exponent not all ones, tested on the bits.
      const auto bits = [](float f) { return std::bit_cast<uint32_t>(f) & 0x7F800000u; };
      const bool finite = bits(x) != 0x7F800000u && bits(y) != 0x7F800000u && bits(z) != 0x7F800000u &&
                          bits(w) != 0x7F800000u;
      auto fill = [&](auto& c) {
        c.x = x, c.y = y, c.z = z, c.w = w;
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, WideClipVertex>) {
          if (clearWide) std::memset(c.attr, 0, clearWide);
        } else {
          std::memset(c.attr, 0, sizeof c.attr);
        }
        for (const Route& r : routes) {
          if (r.kind == 3) {
            const float f = r.from >= 0 ? value(r.from, 0, l) : 1.0f;
            c.attr[r.to] = (!(f > 0.0f) ? 0.0f : f > 1.0f ? 1.0f : f) * (r.to == raster::kShaderFog ? 1.0f : 255.0f);
          } else if (r.kind == 1) {
            // A colour the shader did not write reads white (diffuse) or black.
            float v[4] = {1, 1, 1, 1};
            if (r.to == kSpecular) v[0] = v[1] = v[2] = v[3] = 0.0f;
            if (r.from >= 0) {
              for (int k = 0; k < 4; ++k) v[k] = std::min(std::max(value(r.from, k, l), 0.0f), 1.0f);
            }
            c.attr[r.to] = v[2] * 255.0f, c.attr[r.to + 1] = v[1] * 255.0f;
            c.attr[r.to + 2] = v[0] * 255.0f, c.attr[r.to + 3] = v[3] * 255.0f;
          } else if (r.from >= 0) {
            for (uint32_t k = 0; k < (r.kind == 2 ? 2u : 4u); ++k) {
              c.attr[r.to + k] = value(r.from, static_cast<int>(k), l);
            }
          }
        }
        return finite;
      };
      bool usable;
      if (ps) {
        WideClipVertex c;  // the attributes from pl.wideAttrs on are not written nor kept
        usable = fill(c);
        copyPacked(&pl.packedClip[i * packedStride], &c, packedStride);
      } else {
        usable = fill(pl.clip[i]);
      }
      pl.outcode[i] = usable ? 0 : kNotDrawable;
    }
    batchDone(at, at + lanes);
  }
  return true;
}

}  // namespace plat::gfx
