// Immediate-mode drawing: vertices appended one by one with a current colour and
// texture coordinate, gathered in memory and streamed into one of two dynamic vertex
// buffers when the batch is flushed, and the screen rectangles, 3D lines and wire
// spheres drawn through it. The one instance is a static object of the render core.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/color.h"
#include "core/math/vec.h"
#include "platform/gfx/gfx.h"
#include "render/device/device_lost.h"

// The vertex as gathered and as laid out in the buffers: position with w (the
// reciprocal homogeneous w of screen-space batches), ARGB colour, texture coordinate.
struct ImmediateVertex {
  float x, y, z, w;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(ImmediateVertex) == 28, "the vertex layout of the buffers");

inline constexpr int32_t kImmediateVertices = 8192;  // per buffer
inline constexpr uint32_t kImmediateBufferBytes = kImmediateVertices * sizeof(ImmediateVertex);
// A batch begun with this many vertices in the buffer starts in the other one.
inline constexpr int32_t kImmediateSwitchAt = kImmediateVertices - 8;
// Screen-space vertices: XYZRHW | DIFFUSE | TEX1.
inline constexpr uint32_t kImmediateFvf =
    plat::gfx::fvf::XYZRHW | plat::gfx::fvf::Diffuse | plat::gfx::fvf::Tex1;

class ImmediateMode final : public DeviceLostNotifier {
 public:
  ImmediateMode() noexcept;
  ~ImmediateMode() override;

  // Opens a batch of the primitive type (1 point list .. 6 triangle fan). Creates the
  // buffers that are missing; starts in the other buffer when fewer than 8 vertices are
  // left in this one; sets the vertex format or the declaration.
  void begin(int32_t primitiveType, bool screenSpace);
  // Appends one vertex in the current colour and texture coordinate. A full buffer is
  // flushed first and the open primitive continues in the other one.
  void addVertices(float x, float y, float z, float w);
  // Draws the batch's vertices. Callers flush only when count > batchStart and then set
  // primitive to 0. Without a buffer nothing is drawn.
  void flush();
  // A screen-space textured rectangle at pixel centres, in the current colour.
  void drawQuad(float left, float top, float right, float bottom, float uRight, float vBottom,
                float uLeft, float vTop);

  void onLost() override;
  void onReset() override;

  uint32_t colour = 0;  // ARGB
  float u = 0, v = 0;
  ImmediateVertex vertices[kImmediateVertices];
  plat::gfx::VertexBuffer* buffers[2] = {};
  int32_t primitive = 0;  // of the open batch; 0 when none is open
  int32_t batchStart = 0;
  int32_t count = 0;
  int32_t currentBuffer = 0;
  bool pretransformed = false;
  // The declaration of the other batches, made on first use; it survives device resets.
  plat::gfx::VertexDeclaration* declaration = nullptr;

 private:
  void releaseBuffers();
  void overflow();
};

// The render core's instance: a static object built by the render core's start-up step
// (or on first use).
ImmediateMode& GetImmediateMode();

// colour = the four channels times 255, each truncated and kept to its low 8 bits (no
// clamping), packed ARGB. Works on any record with a `colour` field.
template <class Record>
void SetArgbColor(Record& record, float r, float g, float b, float a) {
  record.colour = Color4f(r, g, b, a).argb();
}

// The bound texture over (x, y) .. (x + width, y + height): uv0 at the top left, uv1 at
// the bottom right.
void DrawImageRect(const float* uv0, const float* uv1, int16_t x, int16_t y, int16_t width,
                   int16_t height);
// A line in world space in the colour, with a small depth bias; the world transform is
// the identity before and after.
void DrawLine3D(const Vect3f& from, const Vect3f& to, const Color4f& colour);
// A white wire sphere of 10 rings and 20 segments around the third axis.
void DrawWireSphere(const Vect3f& centre, float radius);
