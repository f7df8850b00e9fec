/*
 * Gathers particle vertices in staging memory and turns them into draw calls, batch by batch. An
 * emitter calls begin, writes a vertex with put, calls vertexDone after it, and closes with end;
 * vertexDone may draw in between, through flush, when the next piece would not fit. The bytes from
 * flushed to writeOffset are those waiting to be drawn, and the same offsets serve the staging
 * memory and the current vertex buffer. The rest builds the declaration sets whose slots make up
 * the point, quad and ribbon layouts.
 */
#include "effects/draw/vertex_stream.h"

#include <vector>

#include "core/strings/static_object.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/shaders/shader_constants.h"

namespace gfx = plat::gfx;

namespace {

// The pixel register that scales the particle colour: 1 for the picture, the glow power
// over the glow scale for the glow target.
constexpr int32_t kColourScaleRegister = 11;

// On failure the target is left with a null buffer, which flush takes as the sign to drop the
// batch and to try the creation again next time.
bool createDynamic(VertexBuffer& target) {
  gfx::VertexBuffer* made = nullptr;
  if (gfx::failed(g_device->CreateVertexBuffer(VertexStream::kBytes, gfx::usage::Dynamic | gfx::usage::WriteOnly, 0,
                                               gfx::pool::Default, &made))) {
    made = nullptr;
  }
  target.managed = false;
  target.buffer = made;
  return made != nullptr;
}

// The value the emitter asked for, whether or not it differs from the default.
uint32_t requestedRenderState(uint32_t state) {
  const CachedState& s = g_renderStates.states[state];
  return s.nextDirty == kStateNotListed ? s.defaultValue : s.requestedValue;
}

}  // namespace

void FillQuadIndices(uint16_t* out, int32_t quads) {
  for (int32_t q = 0; q < quads; ++q) {
    // With 1024 quads the highest index is 4 * 1023 + 3 = 4095, so 16 bits are enough.
    const auto k = static_cast<uint16_t>(4 * q);
    const uint16_t quad[6] = {k, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 2),
                              static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 3),
                              static_cast<uint16_t>(k + 2)};
    std::memcpy(out + 6 * q, quad, sizeof quad);
  }
}

bool VertexStream::createIndexBuffer() {
  std::vector<uint16_t> table(static_cast<size_t>(kIndexedQuads) * 6);
  FillQuadIndices(table.data(), kIndexedQuads);
  // A buffer whose fill fails is released by createAndFill: it is never drawn unfilled,
  // and the next quad batch tries again.
  return IndexBuffer::createAndFill(indices, kIndexBytes, table.data());
}

// Nothing may be pending from an earlier batch, or it would be drawn with the new declaration and
// stride. The closing vertexDone needs the new mode and stride, so it comes last; with nothing
// pending it draws nothing and merely switches buffers when the room left is too small.
void VertexStream::begin(gfx::VertexDeclaration* decl, int32_t batchMode, int32_t vertexStride) {
  declaration = decl;
  mode = batchMode;
  stride = vertexStride;
  g_device->SetVertexDeclaration(decl);
  if (mode == kQuads && !indices.buffer) createIndexBuffer();
  vertexDone();
}

// The flush comes first because it still needs the old buffer and offsets. Offset 0 then makes the
// next lock a discarding one.
void VertexStream::restart() {
  flush();
  currentBuffer = 1 - currentBuffer;
  writeOffset = flushed = 0;
}

void VertexStream::vertexDone() {
  const int32_t d = writeOffset - flushed;
  const int64_t end = writeOffset;
  switch (mode) {
    case kPointList:
      if (end + stride <= kBytes) return;
      restart();
      return;
    case kQuads:
      // The vertex limit keeps a batch within the index table. With 64-byte vertices both limits
      // meet at 262144 bytes; with smaller ones a batch begun at offset 0 reaches 4096 vertices
      // first.
      if (end + 4 * stride <= kBytes && d != kMaxQuadVertices * stride) return;
      if (d % (4 * stride) != 0) return;  // inside a quad
      restart();
      return;
    case kStrip: {
      if (end + 2 * stride <= kBytes) return;
      // Breaking at an even vertex count keeps the winding: triangles in a strip alternate their
      // direction, and the next batch starts again with the first one.
      if (d % (2 * stride) != 0) return;
      const int32_t pair = 2 * stride;
      if (flush()) {
        // The strip goes on in the next batch from its last two vertices.
        std::memmove(staging, staging + writeOffset - pair, static_cast<size_t>(pair));
        // The carried pair counts as written but not flushed, so it is uploaded and drawn again
        // with the vertices that follow.
        writeOffset = pair;
      } else {
        writeOffset = 0;
      }
      flushed = 0;
      currentBuffer = 1 - currentBuffer;
      return;
    }
    default:
      return;
  }
}

bool VertexStream::flush() {
  if (writeOffset == flushed) return false;
  for (VertexBuffer& b : buffers) {
    if (!b.buffer) createDynamic(b);
  }
  const int32_t from = flushed;
  const auto bytes = static_cast<uint32_t>(writeOffset - flushed);
  const auto count = bytes / static_cast<uint32_t>(stride);
  // The range is marked as done before anything can fail, so a dropped batch is not drawn late.
  flushed = writeOffset;
  // Without its buffer, or without the quad indices, the batch is dropped.
  VertexBuffer& target = buffers[currentBuffer];
  if (!target.buffer || (mode == kQuads && !indices.buffer)) return false;
  void* locked = nullptr;
  // The device may still be reading earlier batches from this buffer. Discard gives fresh memory
  // at offset 0; NoOverwrite promises that the bytes already in use stay untouched.
  const uint32_t flags = (from == 0 ? gfx::lock::Discard : gfx::lock::NoOverwrite) | gfx::lock::NoSysLock;
  if (gfx::failed(target.buffer->Lock(static_cast<uint32_t>(from), bytes, &locked, flags)) || !locked) {
    target.onLost();  // made again by the next flush
    return false;
  }
  std::memcpy(locked, staging + from, bytes);
  target.buffer->Unlock();
  // The batch's byte offset goes into the stream source, so vertex numbers start at 0 and the same
  // quad indices fit wherever the batch lies.
  g_device->SetStreamSource(0, target.buffer, static_cast<uint32_t>(from), static_cast<uint32_t>(stride));

  SetPSFloat4RegisterScalar(kColourScaleRegister, 1.0f);
  drawBatch(count);

  Glower& glower = GetGlower();
  if (glowPower > 0 && glower.enabled) {
    // Target and blend are noted before addObject, because the glow pass changes both and they
    // have to be put back after the second draw.
    gfx::Surface* mainTarget = g_renderDevice.boundRenderTargets[0];
    const uint32_t destBlend = requestedRenderState(gfx::rs::DestBlend);
    if (glower.addObject(Aabb{boundsMin, boundsMax}, frameMatrix)) {
      SetPSFloat4RegisterScalar(kColourScaleRegister, glowPower / glower.intensity);
      drawBatch(count);
      if (g_renderDevice.boundRenderTargets[0] != mainTarget) BindRenderTarget0(mainTarget);
      // The glow blends additively; the emitter's next batch blends as the emitter asked.
      SetRenderState(gfx::rs::DestBlend, destBlend);
      FlushRenderStates();
    }
  }
  return true;
}

void VertexStream::drawBatch(uint32_t count) {
  switch (mode) {
    case kPointList:
      DrawPrimitiveFlushed(gfx::prim::PointList, 0, count);
      break;
    case kQuads:
      g_device->SetIndices(indices.buffer);
      // Four vertices make two triangles, so the triangle count is half the vertex count: 4096
      // vertices give 2048.
      DrawIndexedTrianglesFlushed(0, count, count / 2);
      break;
    case kStrip:
      // Fewer than three vertices make no triangle, and count - 2 would wrap around for an
      // unsigned count below 2.
      if (count > 2) DrawPrimitiveFlushed(gfx::prim::TriangleStrip, 0, count - 2);
      break;
    default:
      break;
  }
}

void VertexStream::end() {
  flush();
  mode = kIdle;
}

namespace {
struct VertexStreamTag;
}  // namespace

VertexStream& GetVertexStream() { return staticObject<VertexStreamTag, VertexStream>(); }

// ---- Vertex layouts ------------------------------------------------------------------------

namespace {

using namespace gfx::decltype_;
namespace usage = gfx::declusage;
using Slot = MultiVertexDeclaration::Slot;
using Streams = MultiVertexDeclaration::Streams;

struct PointDeclarations : MultiVertexDeclaration {
  PointDeclarations()
      : MultiVertexDeclaration(
            Streams::Stream0,
            {Slot{{{Float3, usage::Position, 0, 0}, {Float1, usage::PSize, 0, 0}, {Color, usage::Color, 0, 0}}},
             Slot{{}, {{Float1, usage::Color, 1, 0}}}, Slot{}, Slot{}, Slot{}}) {}
};

// Four orientation blocks and three optional blocks give 4 * 2 * 2 * 2 = 32 declarations. An empty
// first block means that the slot adds nothing to the vertex.
struct QuadDeclarations : MultiVertexDeclaration {
  QuadDeclarations()
      : MultiVertexDeclaration(
            Streams::Stream0,
            {Slot{{{Float3, usage::Position, 0, 0}, {Color, usage::Color, 0, 0}, {Float4, usage::TexCoord, 0, 0}}},
             Slot{{},
                  {{Float3, usage::TexCoord, 1, 0}},
                  {{Float2, usage::TexCoord, 1, 0}},
                  {{Float4, usage::TexCoord, 1, 0}}},
             Slot{{}, {{Float1, usage::TexCoord, 2, 0}}}, Slot{{}, {{Float1, usage::Color, 1, 0}}},
             Slot{{}, {{Float2, usage::TexCoord, 3, 0}}}}) {}
};

struct RibbonDeclarations : MultiVertexDeclaration {
  RibbonDeclarations()
      : MultiVertexDeclaration(
            Streams::Stream0,
            {Slot{{{Float3, usage::Position, 0, 0}, {Color, usage::Color, 0, 0}, {Float4, usage::TexCoord, 0, 0}}},
             Slot{{}, {{Float1, usage::Color, 1, 0}}},
             Slot{{},
                  {{Float3, usage::TexCoord, 2, 0}, {Float3, usage::TexCoord, 3, 0}, {Float2, usage::TexCoord, 4, 0}}},
             Slot{}, Slot{}}) {}
};

struct PointDeclarationsTag;
struct QuadDeclarationsTag;
struct RibbonDeclarationsTag;

}  // namespace

MultiVertexDeclaration& PointVertexDeclarations() {
  return staticObject<PointDeclarationsTag, PointDeclarations>();
}
MultiVertexDeclaration& QuadVertexDeclarations() { return staticObject<QuadDeclarationsTag, QuadDeclarations>(); }
MultiVertexDeclaration& RibbonVertexDeclarations() {
  return staticObject<RibbonDeclarationsTag, RibbonDeclarations>();
}
