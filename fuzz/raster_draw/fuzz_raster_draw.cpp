// Draws of arbitrary vertex data, states, textures and index buffers into a small
// render target through the reference device. Coordinates of any size, NaN and
// infinite values and degenerate primitives must leave every pixel outside the
// viewport (and the scissor rectangle, when on) as it was; indices past the buffers
// are refused by the device. The sanitizers catch writes outside the surfaces.
//
// Input: a header of viewport, scissor and states, an optional texture, then draws
// until the input ends (see read()).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"

namespace {

using namespace plat::gfx;

// Takes values off the front of the fuzz input. Reads past the end give zeros instead of failing,
// so a header cut short still decodes to a full set of states, and the bytes must outlive the
// reader because it only points at them.
struct Reader {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Little-endian whatever the host: bytes 01 02 00 00 give 513. If the input ends midway, the
  // missing high bytes are zero.
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  // Reinterprets the raw bits rather than converting a number, which is how NaN, infinities and
  // denormals reach the matrices.
  float f32() {
    uint32_t v = u32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // Up to `max` bytes, fewer when the input ends.
  std::vector<uint8_t> bytes(size_t max) {
    size_t k = max < n ? max : n;
    std::vector<uint8_t> out(p, p + k);
    p += k;
    n -= k;
    return out;
  }
};

constexpr uint32_t kWidth = 24, kHeight = 16;
// All four bytes are equal, so the comparison at the end of run() does not depend on channel
// order.
constexpr uint32_t kCleared = 0x5A5A5A5Au;

constexpr uint32_t kRenderStates[] = {
    rs::ZEnable, rs::ZWriteEnable, rs::ZFunc, rs::AlphaTestEnable, rs::AlphaFunc, rs::AlphaRef,
    rs::AlphaBlendEnable, rs::SrcBlend, rs::DestBlend, rs::BlendOp, rs::SeparateAlphaBlendEnable,
    rs::SrcBlendAlpha, rs::DestBlendAlpha, rs::BlendOpAlpha, rs::BlendFactor, rs::CullMode,
    rs::ColorWriteEnable, rs::TextureFactor, rs::LastPixel, rs::Lighting, rs::ScissorTestEnable,
    rs::FillMode,
};
constexpr uint32_t kStageTypes[] = {tss::ColorOp, tss::ColorArg1, tss::ColorArg2, tss::AlphaOp,
                                    tss::AlphaArg1, tss::AlphaArg2, tss::TexCoordIndex};
constexpr Format kTextureFormats[] = {fmt::A8R8G8B8, fmt::X8R8G8B8, fmt::R5G6B5, fmt::X1R5G5B5,
                                      fmt::A1R5G5B5, fmt::A4R4G4B4, fmt::L8, fmt::A8, fmt::A8L8,
                                      fmt::DXT1, fmt::DXT3, fmt::DXT5, fmt::A16B16G16R16F};
// The shifts by 16 and 18 set the two-bit size codes of texture coordinate sets 0 and 1, which the
// stride computation in run() decodes again.
constexpr uint32_t kFormats[] = {
    fvf::XYZRHW | fvf::Diffuse | fvf::Tex1,
    fvf::XYZ | fvf::Diffuse,
    fvf::XYZ | fvf::Diffuse | fvf::Specular | fvf::Tex2,
    fvf::XYZRHW | fvf::Specular | fvf::Tex2 | (3u << 16) | (2u << 18),
    fvf::XYZW | fvf::Normal | fvf::Tex1 | (1u << 16),
    fvf::XYZB2 | fvf::PSize | fvf::Diffuse | fvf::Tex1,
};

// Whole primitives that the vertices can form: 7 vertices give 2 listed triangles, 6 strip lines
// or 5 strip or fan triangles. The guards keep the unsigned subtraction from wrapping, and the
// default also takes the invalid types 0 and 7.
uint32_t count(PrimitiveType type, uint32_t vertices) {
  switch (type) {
    case prim::PointList: return vertices;
    case prim::LineList: return vertices / 2;
    case prim::LineStrip: return vertices > 0 ? vertices - 1 : 0;
    case prim::TriangleList: return vertices / 3;
    default: return vertices > 1 ? vertices - 2 : 0;
  }
}

// Clears the target, sets states from the header, draws until the input is used up, then compares
// the pixels outside the permitted area with the clear colour. The clear has to come before
// SetViewport, since a clear is confined to the current viewport.
void run(Device* d, ReferenceDevice* ref, Reader& r) {
  d->BeginScene();
  d->Clear(0, nullptr, clear::Target | clear::ZBuffer | clear::Stencil, kCleared, 0.5f, 0);
  Viewport vp{r.u8() % kWidth, r.u8() % kHeight, 0, 0, 0, 1};
  // The size is bounded by what the origin leaves, so the viewport is never empty and never leaves
  // the target: x = 20 allows widths 1 to 4, ending at 24 at most.
  vp.width = 1 + r.u8() % (kWidth - vp.x);
  vp.height = 1 + r.u8() % (kHeight - vp.y);
  vp.minZ = (r.u8() % 5) * 0.25f;
  vp.maxZ = vp.minZ + (r.u8() % 5) * 0.25f;
  if (vp.maxZ > 1.0f) vp.maxZ = 1.0f;
  d->SetViewport(&vp);
  // Unlike the viewport, the scissor rectangle may be empty or hang over the target's edges: left
  // runs from -4 to 27 and the width from 0 to 31.
  Rect sc{r.u8() % 32 - 4, r.u8() % 24 - 4, 0, 0};
  sc.right = sc.left + r.u8() % 32;
  sc.bottom = sc.top + r.u8() % 24;
  d->SetScissorRect(&sc);
  for (uint32_t i = 0, n = r.u8() % 24; i < n; ++i) {
    // Values are mostly small, 0 to 17, to hit valid enumerators and their near misses; when the
    // first draw is a multiple of 20, a full 32-bit value is used instead.
    d->SetRenderState(kRenderStates[r.u8() % std::size(kRenderStates)], r.u32() % 20 == 0 ? r.u32() : r.u8() % 18);
  }
  for (uint32_t i = 0, n = r.u8() % 24; i < n; ++i) {
    d->SetTextureStageState(r.u8() % 8, kStageTypes[r.u8() % std::size(kStageTypes)], r.u8() % 0x40);
  }
  for (uint32_t i = 0, n = r.u8() % 16; i < n; ++i) {
    uint32_t type = 1 + r.u8() % 13;
    // The LOD bias is a float passed as its bits, so it gets all 32 of them.
    d->SetSamplerState(r.u8() % 8, type, type == samp::MipMapLodBias ? r.u32() : r.u8() % 6);
  }
  if (r.u8() & 1) {
    Matrix m[3];
    for (Matrix& x : m) {
      for (auto& row : x.m) {
        for (float& v : row) v = r.f32();
      }
    }
    d->SetTransform(xform::World, &m[0]);
    d->SetTransform(xform::View, &m[1]);
    d->SetTransform(xform::Projection, &m[2]);
  }
  Texture* tex = nullptr;
  if (r.u8() & 1) {
    Format f = kTextureFormats[r.u8() % std::size(kTextureFormats)];
    uint32_t w = 1 + r.u8() % 8, h = 1 + r.u8() % 8;
    // A refused texture leaves tex null and the draws go on without it.
    if (succeeded(d->CreateTexture(w, h, r.u8() % 3, 0, f, pool::Managed, &tex))) {
      LockedRect lr;
      SurfaceDesc desc;
      tex->GetLevelDesc(0, &desc);
      if (succeeded(tex->LockRect(0, &lr, nullptr, 0))) {
        // Block-compressed formats store one pitch per row of 4x4 blocks, so a height of 5 takes
        // (5 + 3) / 4 = 2 rows. Counting pixel rows there would copy past the locked memory.
        size_t rows = (f == fmt::DXT1 || f == fmt::DXT3 || f == fmt::DXT5) ? (h + 3) / 4 : h;
        std::vector<uint8_t> b = r.bytes(static_cast<size_t>(lr.pitch) * rows);
        if (!b.empty()) std::memcpy(lr.bits, b.data(), b.size());
        tex->UnlockRect(0);
      }
      d->SetTexture(r.u8() % 8, tex);
    }
  }
  // Ends for any input, because the format choice consumes at least one byte per pass.
  while (!r.empty()) {
    uint32_t fvf = kFormats[r.u8() % std::size(kFormats)];
    d->SetFVF(fvf);
    PrimitiveType type = r.u8() % 8;  // 0 and 7 are no type: refused
    uint32_t stride = 0;
    // The stride must match the layout the format declares. For example, XYZRHW with Specular and
    // two sets coded 3 and 2 takes 16 + 4 + 4 + 16 = 40 bytes.
    switch (fvf & fvf::PositionMask) {
      case fvf::XYZRHW:
      case fvf::XYZW: stride = 16; break;
      case fvf::XYZB2: stride = 20; break;
      default: stride = 12; break;
    }
    if (fvf & fvf::Normal) stride += 12;
    if (fvf & fvf::PSize) stride += 4;
    if (fvf & fvf::Diffuse) stride += 4;
    if (fvf & fvf::Specular) stride += 4;
    static constexpr uint32_t kTex[] = {8, 12, 16, 4};
    for (uint32_t i = 0; i < ((fvf & fvf::TexCountMask) >> fvf::TexCountShift); ++i) {
      stride += kTex[(fvf >> (16 + 2 * i)) & 3];
    }
    uint32_t vertices = 1 + r.u8() % 12;
    std::vector<uint8_t> v = r.bytes(static_cast<size_t>(vertices) * stride);
    // Pads a short input with zeros so the buffer holds whole vertices.
    v.resize(static_cast<size_t>(vertices) * stride, 0);
    uint32_t prims = count(type, vertices) + (r.u8() % 4 == 0 ? 1 : 0);  // sometimes one too many
    uint8_t how = r.u8() % 3;
    if (how == 0) {
      // Caller memory has no size the device could check: it holds every vertex the
      // primitives name.
      uint64_t needed = type == prim::PointList ? prims
                        : type == prim::LineList ? 2ull * prims
                        : type == prim::LineStrip ? prims + 1ull
                        : type == prim::TriangleList ? 3ull * prims
                                                     : prims + 2ull;
      // Covers the extra primitive too: a triangle list of 4 vertices counts 1, or 2 with the
      // extra, which needs 6 vertices, so two zero ones are added.
      if (needed > vertices) v.resize(static_cast<size_t>(needed) * stride, 0);
      d->DrawPrimitiveUP(type, prims, v.data(), stride);
      continue;
    }
    VertexBuffer* vb = nullptr;
    if (failed(d->CreateVertexBuffer(static_cast<uint32_t>(v.size()), 0, 0, pool::Managed, &vb))) continue;
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), v.size());
    vb->Unlock();
    d->SetStreamSource(0, vb, 0, stride);
    if (how == 1) {
      // A start vertex of up to 2 can push the range past the buffer, which the device can check
      // here because the buffer has a size.
      d->DrawPrimitive(type, r.u8() % 3, prims);
    } else {
      uint32_t indexCount = 1 + r.u8() % 24;
      IndexBuffer* ib = nullptr;
      if (succeeded(d->CreateIndexBuffer(indexCount * 2, 0, fmt::Index16, pool::Managed, &ib))) {
        void* q = nullptr;
        ib->Lock(0, 0, &q, 0);
        std::vector<uint8_t> idx = r.bytes(indexCount * 2);
        if (!idx.empty()) std::memcpy(q, idx.data(), idx.size());
        ib->Unlock();
        d->SetIndices(ib);
        // The base runs from -1 to 2, so an index of 0 may point before the first vertex.
        int32_t base = static_cast<int32_t>(r.u8() % 4) - 1;
        d->DrawIndexedPrimitive(type, base, r.u8() % 4, 1 + r.u8() % vertices, r.u8() % 4, r.u8() % 16);
        d->SetIndices(nullptr);
        ib->Release();
      }
    }
    d->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
  }
  d->EndScene();
  if (tex) {
    d->SetTexture(0, nullptr);
    // The stage chosen for the texture was not kept, so all eight are unbound before the release.
    for (uint32_t s = 0; s < 8; ++s) d->SetTexture(s, nullptr);
    tex->Release();
  }

  // Every pixel outside the area the draws may write is as it was cleared.
  Viewport v;
  d->GetViewport(&v);
  Rect area{static_cast<int32_t>(v.x), static_cast<int32_t>(v.y), static_cast<int32_t>(v.x + v.width),
            static_cast<int32_t>(v.y + v.height)};
  uint32_t scissorOn = 0;
  // Read back from the device because the random render states may have switched the scissor test
  // on or off.
  d->GetRenderState(rs::ScissorTestEnable, &scissorOn);
  if (scissorOn) {
    Rect s;
    d->GetScissorRect(&s);
    // Disjoint rectangles give left >= right or top >= bottom; no pixel then counts as inside and
    // the whole target must be untouched.
    area = Rect{std::max(area.left, s.left), std::max(area.top, s.top), std::min(area.right, s.right),
                std::min(area.bottom, s.bottom)};
  }
  Surface* back = nullptr;
  d->GetBackBuffer(0, 0, kBackBufferMono, &back);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      bool inside = static_cast<int32_t>(x) >= area.left && static_cast<int32_t>(x) < area.right &&
                    static_cast<int32_t>(y) >= area.top && static_cast<int32_t>(y) < area.bottom;
      if (!inside && ref->pixel32(back, x, y) != kCleared) std::abort();
    }
  }
  back->Release();
}

}  // namespace

// The factory is shared between inputs, but each input gets its own device, so no state carries
// over from one to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Factory* factory = createReferenceFactory(AdapterConfig::typical());
  PresentParameters p;
  p.backBufferWidth = kWidth;
  p.backBufferHeight = kHeight;
  p.backBufferFormat = fmt::A8R8G8B8;
  p.windowed = true;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = fmt::D24S8;
  Device* d = nullptr;
  if (failed(factory->CreateDevice(0, devtype::Hal, nullptr, create::HardwareVertexProcessing, &p, &d))) {
    std::abort();
  }
  Reader r{data, size};
  run(d, asReference(d), r);
  // Release returns the references still held; anything but zero means that run() or the device
  // kept one.
  if (d->Release() != 0) std::abort();
  return 0;
}
