// The reference device's fixed-function draws: vertices fetched from the bound streams
// by the vertex format or declaration, transformed by world, view and projection (or
// taken as they are when pre-transformed), clipped, assembled into primitives and
// handed to the rasteriser with the pixel state of the device's states.
#include <algorithm>
#include <cmath>
#include <cstring>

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
    default: break;  // packed 10-bit formats: not used by fixed-function vertices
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
constexpr uint8_t kNotDrawable = 0x80;

// In double: a vertex far outside makes long edges, and the point where one crosses a
// plane must still lie on it.
double distance(const ClipPlane& p, const ClipVertex& v) {
  return double{p.a} * v.x + double{p.b} * v.y + double{p.c} * v.z + double{p.e} * v.w + p.f;
}

uint8_t outcodeOf(const ClipVertex& v, const ClipPlane* planes, int count) {
  uint8_t code = 0;
  for (int i = 0; i < count; ++i) {
    if (!(distance(planes[i], v) >= 0.0)) code |= static_cast<uint8_t>(1u << i);
  }
  return code;
}

ClipVertex mix(const ClipVertex& a, const ClipVertex& b, double t) {
  auto m = [t](float x, float y) { return static_cast<float>(x + (double{y} - x) * t); };
  ClipVertex r;
  r.x = m(a.x, b.x);
  r.y = m(a.y, b.y);
  r.z = m(a.z, b.z);
  r.w = m(a.w, b.w);
  for (uint32_t k = 0; k < kAttrs; ++k) r.attr[k] = m(a.attr[k], b.attr[k]);
  return r;
}

constexpr int kMaxPolygon = 16;

// Clips a convex polygon against every plane the outcodes name; returns the new count.
int clipPolygon(ClipVertex* poly, int n, uint8_t planesToClip, const ClipPlane* planes,
                int planeCount) {
  ClipVertex tmp[kMaxPolygon];
  for (int p = 0; p < planeCount && n > 0; ++p) {
    if (!(planesToClip & (1u << p))) continue;
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const ClipVertex& a = poly[i];
      const ClipVertex& b = poly[(i + 1) % n];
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
    if (tex && tex->GetType() == rtype::Texture) {
      TexStore* store = storeOf(tex);
      sm.levelCount = std::min(store->levels, raster::kMaxLevels);
      for (uint32_t l = 0; l < sm.levelCount; ++l) sm.levels[l] = texelsOf(store->at(0, l));
    }
    const uint32_t* sp = samplerStates_[i];
    sm.addressU = sp[samp::AddressU];
    sm.addressV = sp[samp::AddressV];
    sm.border = sp[samp::BorderColor];
    sm.magFilter = sp[samp::MagFilter];
    sm.minFilter = sp[samp::MinFilter];
    sm.mipFilter = sp[samp::MipFilter];
    std::memcpy(&sm.lodBias, &sp[samp::MipMapLodBias], 4);
    if (!std::isfinite(sm.lodBias)) sm.lodBias = 0.0f;
    sm.maxMipLevel = sp[samp::MaxMipLevel];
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
  return true;
}

// ---- Drawing -------------------------------------------------------------------------

namespace {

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
  if (!pipeline_ || !pipeline_->queue || pipeline_->queue->empty()) return;
  std::vector<Object*>& held = pipeline_->holds;
  held.clear();
  pipeline_->queue->draw(&held);
  hold();  // dropping the last hold on an object may end the device's last holder
  for (Object* o : held) ObjectAccess::drop(o);
  held.clear();
  drop();  // may destroy the device
}

void ReferenceDevice::rasterise(const DrawCall& call) {
  if (vertexShader_ || pixelShader_) return;  // their pixels need the shaders' code
  SurfaceImpl* target = static_cast<SurfaceImpl*>(renderTargets_[0]);
  Image& colour = target->image();
  if (colour.format != fmt::A8R8G8B8 && colour.format != fmt::X8R8G8B8) return;
  Layout layout = decl_ ? declLayout(decl_) : fvfLayout(fvf_);
  if (layout.position.stream < 0) return;
  if (!pipeline_) pipeline_ = std::make_unique<DrawPipeline>(config_.rasterThreads);
  DrawPipeline& pl = *pipeline_;
  DrawQueue* queue = pl.queue.get();
  if (queue && !queue->empty()) {
    // A texture that a queued draw writes is sampled only after that draw.
    bool pending = false;
    for (uint32_t i = 0; i < kTextureStages && !pending; ++i) {
      if (!textures_[i] || textures_[i]->GetType() != rtype::Texture) continue;
      TexStore* store = storeOf(textures_[i]);
      for (uint32_t l = 0; l < store->levels && !pending; ++l) pending = queue->writes(&store->at(0, l));
    }
    if (pending) flushDraws();
  }
  FrameLog& log = frame();
  if (!layout.pretransformed && renderStates_[rs::Lighting]) ++log.unlitDraws;
  bool substituted = false;
  buildPixelState(&substituted);
  if (substituted) ++log.substitutedStageDraws;

  raster::Target rt;
  rt.colour = colour.bytes.data();
  rt.pitch = colour.pitch;
  rt.colourAlpha = colour.format == fmt::A8R8G8B8;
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
    for (uint32_t i = 0; i < pl.pixel.stageCount; ++i) {
      if (textures_[i]) pl.holds.push_back(textures_[i]);
    }
    queue->beginDraw(rt, pl.pixel, pl.samplers, pl.holds, target, &colour,
                     depth && pl.pixel.depthWrite ? depth : nullptr);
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
  pl.clip.resize(count);
  pl.screen.resize(count);
  pl.outcode.resize(count);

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

  Matrix wvp{};
  bool pre = layout.pretransformed;
  if (!pre) {
    Matrix world, view, proj;
    GetTransform(xform::World, &world);
    GetTransform(xform::View, &view);
    GetTransform(xform::Projection, &proj);
    wvp = multiply(multiply(world, view), proj);
  }
  const float vpx = static_cast<float>(viewport_.x), vpy = static_cast<float>(viewport_.y);
  const float vhw = static_cast<float>(viewport_.width) * 0.5f;
  const float vhh = static_cast<float>(viewport_.height) * 0.5f;
  const float zScale = viewport_.maxZ - viewport_.minZ;
  const ClipPlane* planes = pre ? kScreenPlanes : kFrustumPlanes;
  const int planeCount = pre ? static_cast<int>(std::size(kScreenPlanes)) : static_cast<int>(std::size(kFrustumPlanes));

  auto project = [&](const ClipVertex& c, raster::Vertex& out) {
    if (pre) {
      out.x = c.x, out.y = c.y, out.z = c.z, out.rhw = c.w;
      float w = 1.0f / c.w;
      for (uint32_t k = 0; k < kAttrs; ++k) out.attr[k] = c.attr[k] * w;
      return;
    }
    float rhw = 1.0f / c.w;
    out.x = vpx + (1.0f + c.x * rhw) * vhw;
    out.y = vpy + (1.0f - c.y * rhw) * vhh;
    out.z = viewport_.minZ + c.z * rhw * zScale;
    out.rhw = rhw;
    std::memcpy(out.attr, c.attr, sizeof out.attr);
  };

  for (uint64_t i = 0; i < count; ++i) {
    uint64_t index = first + i;
    float pos[4] = {0, 0, 0, 1};
    float attr[kAttrs] = {};
    readElement(base[0] + index * stride[0], layout.position.type, pos);
    float col[4] = {1, 1, 1, 1};
    if (base[1]) readElement(base[1] + index * stride[1], layout.diffuse.type, col);
    // Colours in b, g, r, a order, 0..255.
    attr[kDiffuse + 0] = col[2] * 255.0f, attr[kDiffuse + 1] = col[1] * 255.0f;
    attr[kDiffuse + 2] = col[0] * 255.0f, attr[kDiffuse + 3] = col[3] * 255.0f;
    if (base[2]) {
      float sp[4] = {0, 0, 0, 0};
      readElement(base[2] + index * stride[2], layout.specular.type, sp);
      attr[kSpecular + 0] = sp[2] * 255.0f, attr[kSpecular + 1] = sp[1] * 255.0f;
      attr[kSpecular + 2] = sp[0] * 255.0f, attr[kSpecular + 3] = sp[3] * 255.0f;
    }
    for (uint32_t t = 0; t < kTexSets; ++t) {
      if (!base[3 + t]) continue;
      float tc[4] = {0, 0, 0, 0};
      readElement(base[3 + t] + index * stride[3 + t], layout.tex[t].type, tc);
      attr[kTex + 2 * t] = tc[0];
      attr[kTex + 2 * t + 1] = tc[1];
    }
    ClipVertex& c = pl.clip[i];
    uint8_t code = 0;
    if (pre) {
      // x, y, z and 1/w are linear on the screen; the attributes are once multiplied
      // by 1/w.
      c.x = pos[0], c.y = pos[1], c.z = pos[2], c.w = pos[3];
      for (uint32_t k = 0; k < kAttrs; ++k) c.attr[k] = attr[k] * pos[3];
      bool usable = std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && c.w > 0.0f &&
                    std::isfinite(c.w);
      if (!usable) code = kNotDrawable;
    } else {
      float out[4];
      for (int j = 0; j < 4; ++j) {
        out[j] = pos[0] * wvp.m[0][j] + pos[1] * wvp.m[1][j] + pos[2] * wvp.m[2][j] + pos[3] * wvp.m[3][j];
      }
      c.x = out[0], c.y = out[1], c.z = out[2], c.w = out[3];
      std::memcpy(c.attr, attr, sizeof attr);
      if (!(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(c.w))) {
        code = kNotDrawable;
      }
    }
    for (float a : c.attr) {
      if (!std::isfinite(a)) code = kNotDrawable;
    }
    if (code == 0) code = outcodeOf(c, planes, planeCount);
    pl.outcode[i] = code;
    if (code == 0) project(c, pl.screen[i]);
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

  const uint32_t cull = renderStates_[rs::CullMode];
  raster::Rasterizer& r = pl.rasterizer;
  auto emitTriangle = [&](const raster::Vertex& a, const raster::Vertex& b, const raster::Vertex& c) {
    if (queue) {
      queue->triangle(a, b, c, cull);
    } else {
      r.triangle(a, b, c, cull);
    }
  };
  auto emitLine = [&](const raster::Vertex& a, const raster::Vertex& b, bool last) {
    if (queue) {
      queue->line(a, b, last);
    } else {
      r.line(a, b, last);
    }
  };
  auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
    uint8_t oa = pl.outcode[a], ob = pl.outcode[b], oc = pl.outcode[c];
    if ((oa | ob | oc) == 0) {
      emitTriangle(pl.screen[a], pl.screen[b], pl.screen[c]);
      return;
    }
    if (((oa | ob | oc) & kNotDrawable) || (oa & ob & oc)) return;
    ClipVertex poly[kMaxPolygon] = {pl.clip[a], pl.clip[b], pl.clip[c]};
    int n = clipPolygon(poly, 3, oa | ob | oc, planes, planeCount);
    if (n < 3) return;
    raster::Vertex v[kMaxPolygon];
    for (int i = 0; i < n; ++i) project(poly[i], v[i]);
    for (int i = 1; i + 1 < n; ++i) emitTriangle(v[0], v[i], v[i + 1]);
  };
  auto line = [&](uint32_t a, uint32_t b, bool last) {
    uint8_t oa = pl.outcode[a], ob = pl.outcode[b];
    if ((oa | ob) == 0) {
      emitLine(pl.screen[a], pl.screen[b], last);
      return;
    }
    if (((oa | ob) & kNotDrawable) || (oa & ob)) return;
    ClipVertex ends[2] = {pl.clip[a], pl.clip[b]};
    for (size_t p = 0; p < static_cast<size_t>(planeCount); ++p) {
      if (!((oa | ob) & (1u << p))) continue;
      double da = distance(planes[p], ends[0]), db = distance(planes[p], ends[1]);
      if (da < 0 && db < 0) return;
      if (da >= 0 && db >= 0) continue;
      ClipVertex from = ends[0], to = ends[1];
      double t = da / (da - db);
      if (da < 0) ends[0] = mix(from, to, t);
      if (db < 0) {
        ends[1] = mix(from, to, t);
        last = false;  // the line's own end is gone
      }
    }
    raster::Vertex v[2];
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
    case prim::PointList:
      for (uint32_t p = 0; p < n; ++p) {
        uint32_t a = vertexAt(p);
        if (pl.outcode[a] != 0) continue;
        if (queue) {
          queue->point(pl.screen[a]);
        } else {
          r.point(pl.screen[a]);
        }
      }
      break;
    default: break;
  }
  if (queue) {
    if (queue->full()) flushDraws();
    return;  // touched when drawn
  }
  colour.touched();
  target->written();
  if (depth && pl.pixel.depthWrite) depth->touched();
}

}  // namespace plat::gfx
