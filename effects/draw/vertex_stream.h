// The one vertex stream every particle emitter draws through, and the three particle
// vertex layouts. Vertices are written into a CPU staging buffer, copied into one of two
// dynamic vertex buffers used alternately (a lock at offset 0 discards, every later lock
// appends) and drawn as point sprites, quads over a static index buffer of 1024 quads,
// or a triangle strip that goes on across batches from its last two vertices. A batch
// whose buffer cannot be created or locked is dropped, never drawn from a stale buffer:
// the buffers come back at the next flush (the next quad batch for the index buffer),
// which after a device loss is the first one after the reset. Main thread only.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/math/matrix.h"
#include "core/math/vec.h"
#include "platform/gfx/gfx.h"
#include "render/device/resources.h"
#include "render/mesh/vertex_declaration.h"

class VertexStream : public DeviceLostNotifier {
 public:
  static constexpr uint32_t kBytes = 0x40000;  // staging and each vertex buffer
  static constexpr int32_t kIndexedQuads = 1024;
  static constexpr uint32_t kIndexBytes = kIndexedQuads * 6 * 2;
  // Quads drawn at the latest after this many vertices.
  static constexpr int32_t kMaxQuadVertices = kIndexedQuads * 4;

  enum Mode : int32_t { kIdle = 0, kPointList = 1, kQuads = 2, kStrip = 3 };

  VertexStream() noexcept = default;

  // Starts a batch: sets the declaration on the device, creates and fills the index
  // buffer for quads when it is missing, then makes room as vertexDone does.
  void begin(plat::gfx::VertexDeclaration* decl, int32_t batchMode, int32_t vertexStride);
  // Appends one field of the current vertex at the write offset.
  template <class T>
  void put(const T& value) {
    std::memcpy(staging + writeOffset, &value, sizeof value);
    writeOffset += static_cast<int32_t>(sizeof value);
  }
  // After every vertex: flushes when the next vertex (point), quad or strip pair would
  // not fit, or a quad batch is full.
  void vertexDone();
  // Draws what was written since the last flush; true when something was drawn (a
  // dropped batch counts as not drawn).
  bool flush();
  // The draw call of the current mode over count vertices from the stream's offset.
  void drawBatch(uint32_t count);
  // The emitter's end of a batch: flush, then idle.
  void end();

  // The device is about to be reset: nothing staged survives.
  void onLost() override { writeOffset = flushed = 0; }
  void onReset() override {}

  alignas(16) uint8_t staging[kBytes];
  VertexBuffer buffers[2];
  IndexBuffer indices;
  plat::gfx::VertexDeclaration* declaration = nullptr;
  int32_t mode = kIdle;
  int32_t stride = 0;
  int32_t flushed = 0;      // staging offset up to which vertices were drawn
  int32_t writeOffset = 0;  // where the next vertex goes
  int32_t currentBuffer = 0;
  float glowPower = 0;  // of the emitter being drawn
  Vect3f boundsMin{0, 0, 0};
  Vect3f boundsMax{0, 0, 0};
  Mat4f frameMatrix;

 private:
  // Flush, switch buffers, start again at offset 0.
  void restart();
  bool createIndexBuffer();
};

// The process-wide stream (a static object).
VertexStream& GetVertexStream();

// The 16-bit indices of quad q: k, k+1, k+2, k+1, k+3, k+2 with k = 4q.
void FillQuadIndices(uint16_t* out, int32_t quads);

// ---- Vertex layouts ------------------------------------------------------------------------

// Point sprites: slot 1 block 1 when the texture has frames (2 declarations).
MultiVertexDeclaration& PointVertexDeclarations();
// Quads: slot 1 by orientation (0 none, 1 velocity, 2 two angles, 3 birth rotation),
// slot 2 rotating, slot 3 frames, slot 4 distortion (32 declarations).
MultiVertexDeclaration& QuadVertexDeclarations();
// Ribbons: slot 1 frames, slot 2 distortion (4 declarations).
MultiVertexDeclaration& RibbonVertexDeclarations();
