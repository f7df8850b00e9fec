/*
 * Vertices are gathered in one memory array whose indices match those of the current vertex
 * buffer, so a batch can be copied to the same place and drawn from there. A batch runs begin,
 * addVertices, flush, then primitive = 0. The fill level carries over from batch to batch: later
 * batches append behind earlier ones until the buffer is nearly full, and then the other buffer
 * takes over. flush sends no render states, so the drawing functions flush the state cache
 * themselves first.
 */
#include "render/draw/immediate_mode.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"

namespace gfx = plat::gfx;

namespace {

// The declaration of the batches that are not screen-space: position, w as TEXCOORD7,
// colour, texture coordinate.
constexpr gfx::VertexElement kImmediateElements[] = {
    {0, 0, gfx::decltype_::Float3, gfx::declmethod::Default, gfx::declusage::Position, 0},
    {0, 12, gfx::decltype_::Float1, gfx::declmethod::Default, gfx::declusage::TexCoord, 7},
    {0, 16, gfx::decltype_::Color, gfx::declmethod::Default, gfx::declusage::Color, 0},
    {0, 20, gfx::decltype_::Float2, gfx::declmethod::Default, gfx::declusage::TexCoord, 0},
    gfx::kDeclEnd,
};

// Incomplete primitives round down: 7 vertices of a triangle list give 2. Strips and fans that are
// too short give zero or less, which flush rejects.
int32_t primitiveCount(int32_t type, int32_t n) {
  switch (type) {
    case gfx::prim::PointList: return n;
    case gfx::prim::LineList: return n / 2;
    case gfx::prim::LineStrip: return n - 1;
    case gfx::prim::TriangleList: return n / 3;
    case gfx::prim::TriangleStrip:
    case gfx::prim::TriangleFan: return n - 2;
    default: return 0;
  }
}

void setWorldIdentity() {
  gfx::Matrix identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  g_device->SetTransform(gfx::xform::World, &identity);
}

}  // namespace

ImmediateMode::ImmediateMode() noexcept = default;

ImmediateMode::~ImmediateMode() {
  // The device holds what is bound to it: unbinding lets the buffers and the declaration
  // go with this object (at the engine shut-down, before the device).
  if (g_device && (buffers[0] || buffers[1])) g_device->SetStreamSource(0, nullptr, 0, 0);
  if (g_device && declaration) {
    // GetVertexDeclaration adds a reference, so it is given back at once. The pointer is then just
    // compared, and a declaration bound by someone else stays bound.
    gfx::VertexDeclaration* bound = nullptr;
    g_device->GetVertexDeclaration(&bound);
    if (bound) bound->Release();
    if (bound == declaration) g_device->SetVertexDeclaration(nullptr);
  }
  releaseBuffers();
  if (declaration) declaration->Release();
  declaration = nullptr;
}

void ImmediateMode::releaseBuffers() {
  for (gfx::VertexBuffer*& b : buffers) {
    if (b) b->Release();
    b = nullptr;
  }
}

// Buffers in the default pool must be gone before the device can be reset; the next begin makes
// them again.
void ImmediateMode::onLost() { releaseBuffers(); }

void ImmediateMode::onReset() {
  // The buffers are new when they are made again: their first lock discards.
  buffers[0] = buffers[1] = nullptr;
  count = batchStart = 0;
}

void ImmediateMode::begin(int32_t primitiveType, bool screenSpace) {
  for (gfx::VertexBuffer*& b : buffers) {
    if (b) continue;
    if (gfx::failed(g_device->CreateVertexBuffer(kImmediateBufferBytes,
                                                 gfx::usage::Dynamic | gfx::usage::WriteOnly, 0,
                                                 gfx::pool::Default, &b))) {
      b = nullptr;  // tried again at the next begin
    }
  }
  // From 8184 vertices on, the batch moves to the other buffer. Starting at 0 also makes its flush
  // discard the old contents.
  if (count >= kImmediateSwitchAt) {
    currentBuffer ^= 1;
    count = 0;
  }
  batchStart = count;
  primitive = primitiveType;
  pretransformed = screenSpace;
  if (screenSpace) {
    g_device->SetFVF(kImmediateFvf);
  } else {
    // A failed creation is tried again at the next begin.
    if (!declaration &&
        gfx::failed(g_device->CreateVertexDeclaration(kImmediateElements, &declaration))) {
      declaration = nullptr;
    }
    g_device->SetVertexDeclaration(declaration);
  }
}

void ImmediateMode::addVertices(float x, float y, float z, float w) {
  // Checked before the write, so index 8192 is not reached.
  if (count >= kImmediateVertices) overflow();
  vertices[count++] = ImmediateVertex{x, y, z, w, colour, u, v};
}

// Draws what is complete, then copies to the front of the array the vertices that the open
// primitive still needs. The flush must come before the switch, because it draws from the current
// buffer. The vertices are copied to locals first, as the front of the array may belong to this
// same batch.
void ImmediateMode::overflow() {
  flush();
  currentBuffer ^= 1;
  const int32_t n = count - batchStart;  // the flushed batch
  const ImmediateVertex first = vertices[batchStart];
  const ImmediateVertex last = vertices[count - 1];
  const ImmediateVertex beforeLast = n >= 2 ? vertices[count - 2] : last;
  int32_t carried = 0;
  switch (primitive) {
    case gfx::prim::LineList:
      if (n % 2) vertices[carried++] = last;
      break;
    case gfx::prim::LineStrip:
      vertices[carried++] = last;
      break;
    case gfx::prim::TriangleList: {
      const int32_t keep = n % 3;
      std::memmove(vertices, vertices + count - keep, sizeof(ImmediateVertex) * keep);
      carried = keep;
      break;
    }
    // Every second triangle of a strip has its winding flipped. After 9 vertices the next triangle
    // is number 7, an odd one; the doubled vertex puts a degenerate triangle first, so the next
    // real one is again odd.
    case gfx::prim::TriangleStrip:
      if (n % 2) vertices[carried++] = beforeLast;  // keeps the winding
      vertices[carried++] = beforeLast;
      vertices[carried++] = last;
      break;
    case gfx::prim::TriangleFan:
      vertices[carried++] = first;
      vertices[carried++] = last;
      break;
    default:
      break;
  }
  batchStart = 0;
  count = carried;
}

// Leaves count and batchStart as they are; the next begin continues behind this batch.
void ImmediateMode::flush() {
  const int32_t n = count - batchStart;
  const int32_t primitives = primitiveCount(primitive, n);
  gfx::VertexBuffer* buffer = buffers[currentBuffer];
  if (!buffer || n <= 0 || primitives <= 0) return;
  // Discard gives fresh storage at the start of a buffer. NoOverwrite promises not to touch
  // vertices the device may still be reading, which holds because batches append.
  const uint32_t flags = gfx::lock::NoSysLock |
                         (batchStart == 0 ? gfx::lock::Discard : gfx::lock::NoOverwrite);
  void* data = nullptr;
  if (gfx::failed(buffer->Lock(static_cast<uint32_t>(batchStart) * sizeof(ImmediateVertex),
                               static_cast<uint32_t>(n) * sizeof(ImmediateVertex), &data, flags))) {
    return;
  }
  std::memcpy(data, vertices + batchStart, sizeof(ImmediateVertex) * static_cast<size_t>(n));
  buffer->Unlock();
  // The stream offset stays 0 because the start vertex selects the batch: with batchStart 100,
  // bytes from 2800 on are filled and drawing starts at vertex 100.
  g_device->SetStreamSource(0, buffer, 0, sizeof(ImmediateVertex));
  DrawPrimitiveFlushed(static_cast<gfx::PrimitiveType>(primitive),
                       static_cast<uint32_t>(batchStart), static_cast<uint32_t>(primitives));
}

void ImmediateMode::drawQuad(float left, float top, float right, float bottom, float uRight,
                             float vBottom, float uLeft, float vTop) {
  begin(gfx::prim::TriangleStrip, true);
  const struct {
    float x, y, u, v;
  } corners[4] = {{left, top, uLeft, vTop},
                  {left, bottom, uLeft, vBottom},
                  {right, top, uRight, vTop},
                  {right, bottom, uRight, vBottom}};
  for (const auto& c : corners) {
    u = c.u;
    v = c.v;
    // Pixel centres lie at whole coordinates in screen space, so the half-pixel shift lines texels
    // up with pixels.
    addVertices(c.x - 0.5f, c.y - 0.5f, 0.0f, 1.0f);
  }
  if (count > batchStart) flush();
  primitive = 0;
}

ImmediateMode& GetImmediateMode() {
  static StaticObject<ImmediateMode> object;
  return object.get();
}

void DrawImageRect(const float* uv0, const float* uv1, int16_t x, int16_t y, int16_t width,
                   int16_t height) {
  const float left = x, top = y;
  const float right = static_cast<float>(x + width), bottom = static_cast<float>(y + height);
  GetImmediateMode().drawQuad(left, top, right, bottom, uv1[0], uv1[1], uv0[0], uv0[1]);
}

void DrawLine3D(const Vect3f& from, const Vect3f& to, const Color4f& colour) {
  ResetDeviceFor2D(false);
  // The state takes the bits of the float, not a converted integer. It needs its own flush, as
  // ResetDeviceFor2D has already flushed.
  SetRenderState(gfx::rs::DepthBias, std::bit_cast<uint32_t>(0.0001f));
  FlushStateRequests();
  setWorldIdentity();
  ImmediateMode& im = GetImmediateMode();
  im.colour = colour.argb();
  im.begin(gfx::prim::LineList, false);
  im.addVertices(from.x, from.y, from.z, 1.0f);
  im.addVertices(to.x, to.y, to.z, 1.0f);
  im.flush();
  im.primitive = 0;
  setWorldIdentity();
}

void DrawWireSphere(const Vect3f& centre, float radius) {
  constexpr int32_t kRings = 10, kSegments = 20;
  // A tenth of pi: 10 rings span half a turn from pole to pole, 20 segments a full turn.
  constexpr float kStep = 0.31415927f;
  ResetDeviceFor2D(false);
  ImmediateMode& im = GetImmediateMode();
  im.colour = 0xFFFFFFFFu;
  im.begin(gfx::prim::LineList, false);
  auto add = [&](int32_t ring, int32_t segment) {
    const float polar = static_cast<float>(ring) * kStep;
    const float azimuth = static_cast<float>(segment) * kStep;
    const float ringRadius = radius * std::sin(polar);
    im.addVertices(centre.x + ringRadius * std::cos(azimuth),
                   centre.y + ringRadius * std::sin(azimuth), centre.z - radius * std::cos(polar),
                   1.0f);
  };
  for (int32_t i = 1; i <= kRings; ++i) {
    // Each cell adds one line along its ring and one to the next ring, 400 lines in all. The last
    // ring is a pole, so it needs no lines of its own.
    for (int32_t j = 1; j <= kSegments; ++j) {
      add(i - 1, j - 1);
      add(i - 1, j);
      add(i - 1, j - 1);
      add(i, j - 1);
    }
  }
  im.flush();
  im.primitive = 0;
}
