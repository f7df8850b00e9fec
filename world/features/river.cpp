/*
 * Turns a river's control points into a textured band of quads and draws it as animated water. The
 * points become curve samples, then cross-sections without folds, then vertices; a river's first
 * render uploads these and later renders reuse the buffer. Submitting only queues the river, and
 * DrawQueuedRivers renders the queue and empties it, so a queued river must stay alive until then.
 * AdvanceRivers separately moves the animation phases and texture offsets that render reads. All
 * rivers share one index buffer, which depends on the vertex order written by RiverVertices.
 */
#include "world/features/river.h"

#include <algorithm>
#include <cmath>

#include "app/config/applied_settings.h"
#include "core/math/float_math.h"
#include "core/strings/static_object.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/mesh/mesh_render.h"
#include "render/mesh/vertex_declaration.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/textures/shared_textures.h"
#include "world/data/terrain_records.h"
#include "world/scene/static_geometry.h"
#include "world/scene/world.h"
#include "world/scene/world_render.h"
#include "world/water/water_surface.h"

namespace gfx = plat::gfx;

namespace {

// A length read from the river's record used as a divisor: 0 counts as 0.01.
float Divisor(float value) { return value == 0.0f ? 0.01f : value; }

// The distance between two samples: of the points, or of the edge centres.
float SampleDistance(const float* a, const float* b, int dimensions) {
  // With four values the distance is measured between the midpoints of the left and right edges:
  // edges (0,0),(2,0) and (0,3),(2,3) have centres (1,0) and (1,3), so 3.
  float dx, dy;
  if (dimensions == 4) {
    dx = 0.5f * (b[0] + b[2] - a[0] - a[2]);
    dy = 0.5f * (b[1] + b[3] - a[1] - a[3]);
  } else {
    dx = b[0] - a[0];
    dy = b[1] - a[1];
  }
  return std::sqrt(dx * dx + dy * dy);
}

// side(X) for the directed line P -> Q.
float Side(const float* p, const float* q, const float* x) {
  // Positive when X lies to the left of P -> Q, zero on the line: P (0,0), Q (1,0), X (0,1) gives
  // 1. The value is the distance from the line times the length of PQ, so that length cancels in a
  // ratio of two sides of the same line.
  return (p[1] - q[1]) * (x[0] - p[0]) + (q[0] - p[0]) * (x[1] - p[1]);
}

float DistanceSq(const float* a, const float* b) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  return dx * dx + dy * dy;
}

// Floor rather than truncation keeps negative input in the same range: -0.25 gives 0.75, so
// negative speeds wrap as well.
float Fraction(float x) { return x - std::floor(x); }

// a / b, or 1 where the line passes through the point it is measured against.
float Ratio(float a, float b) { return b == 0.0f ? 1.0f : a / b; }

// Two, four and one floats make the 28 bytes of kRiverVertexStride, in the order of the rows in
// RiverVertices. The position has no z; render passes the surface height as a shader constant.
struct RiverDeclaration : MultiVertexDeclaration {
  RiverDeclaration()
      : MultiVertexDeclaration(Streams::PerSlot,
                               {Slot{{{gfx::decltype_::Float2, gfx::declusage::Position, 0, 0},
                                      {gfx::decltype_::Float4, gfx::declusage::TexCoord, 0, 0},
                                      {gfx::decltype_::Float1, gfx::declusage::TexCoord, 1, 0}}},
                                Slot{}, Slot{}, Slot{}, Slot{}}) {}
};
struct RiverDeclarationTag;
struct RiverIndicesTag;
struct RiverQueueTag;

}  // namespace

// Runs a cubic Hermite curve through the control points, interpolating both edges at once when
// there is no half width. Each segment adds its start and inner samples; its end is added as the
// start of the next segment, or after the loop for the last point. No points give no samples, one
// point gives one.
std::vector<RiverSample> SampleRiverCurve(const WaterRoad& river, int& dimensions) {
  const bool centres = river.halfWidth > 0.0f;
  dimensions = centres ? 2 : 4;
  const std::vector<float>& points = centres ? river.centrePoints : river.edgePoints;
  const std::size_t count = points.size() / std::size_t(dimensions);
  std::vector<RiverSample> samples;
  if (count == 0) return samples;
  const int d = dimensions;
  auto P = [&](std::size_t i) { return &points[i * std::size_t(d)]; };
  // Stays zero for the first point; afterwards it carries the end tangent of one segment into the
  // next, which keeps the direction continuous at the joint.
  float previousTangent[4] = {0, 0, 0, 0};
  auto append = [&](const float* p, const float* t) {
    RiverSample s{};
    std::copy_n(p, d, s.p);
    std::copy_n(t, d, s.t);
    samples.push_back(s);
  };
  for (std::size_t i = 1; i < count; ++i) {
    const float* a = P(i - 1);
    const float* b = P(i);
    float tangent[4] = {0, 0, 0, 0};
    // An inner point's tangent is half the vector between its neighbours, scaled by the tension.
    // The last point has no successor and keeps a zero tangent.
    if (i + 1 < count) {
      for (int c = 0; c < d; ++c) tangent[c] = (P(i + 1)[c] - a[c]) * river.tension * 0.5f;
    }
    const float twice = 2.0f * SampleDistance(a, b, d);
    // About two steps per unit of straight distance, and at least one: a distance of 3.2 gives 6.4
    // and so 6 steps, while repeated points still give 1 and no division by zero.
    const int rounded = FloatToIntTrunc(std::floor(twice + 0.5f));
    const int n = rounded >= 1 ? rounded : 1;
    append(a, previousTangent);
    auto evaluate = [&](float s, RiverSample& out) {
      // The Hermite weights for s from 0 to 1: at 0 only h00 is 1 and the result is a, at 1 only
      // h01 is 1 and the result is b.
      const float h00 = (1 - s) * (1 - s) * (1 + 2 * s), h01 = s * s * (3 - 2 * s);
      const float h10 = s * (1 - s) * (1 - s), h11 = -s * s * (1 - s);
      for (int c = 0; c < d; ++c) {
        out.p[c] = h00 * a[c] + h01 * b[c] + h10 * previousTangent[c] + h11 * tangent[c];
        // The derivative of the position by s. RiverSections needs only its direction, so its
        // length may differ from segment to segment.
        out.t[c] = 6 * (s * s - s) * (a[c] - b[c]) + (3 * s * s - 4 * s + 1) * previousTangent[c] +
                   (3 * s * s - 2 * s) * tangent[c];
      }
    };
    for (int k = 1; k <= n; ++k) {
      RiverSample sample{};
      evaluate(float(k) / float(n), sample);
      // Where the curve bulges and the gap to the previous sample exceeds 0.75, one extra sample
      // goes in halfway in s. The loop runs up to k == n so that the last gap is tested too.
      if (SampleDistance(samples.back().p, sample.p, d) > 0.75f) {
        RiverSample middle{};
        evaluate((float(k) - 0.5f) / float(n), middle);
        samples.push_back(middle);
      }
      // The sample at k == n is the control point b, which is appended elsewhere; adding it here
      // would duplicate it.
      if (k < n) samples.push_back(sample);
    }
    std::copy_n(tangent, 4, previousTangent);
  }
  append(P(count - 1), previousTangent);
  return samples;
}

// Going forward, b must lie on the left of a's left-to-right line, and both left points on the
// left of the right edge; a negative side means the quad is folded.
bool RiverQuadValid(const RiverSection& a, const RiverSection& b) {
  if (Side(a.left, a.right, b.right) < 0 || Side(a.left, a.right, b.left) < 0) return false;
  if (Side(a.right, b.right, a.left) < 0 || Side(a.right, b.right, b.left) < 0) return false;
  // Squared lengths: each of the four sides must be at least 0.01 long. A section of no width
  // fails here.
  return DistanceSq(a.left, a.right) >= 0.0001f && DistanceSq(a.right, b.right) >= 0.0001f &&
         DistanceSq(b.right, b.left) >= 0.0001f && DistanceSq(b.left, a.left) >= 0.0001f;
}

std::vector<RiverSection> RiverSections(const WaterRoad& river, float& totalLength) {
  int d = 2;
  const std::vector<RiverSample> samples = SampleRiverCurve(river, d);
  std::vector<RiverSection> sections(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    RiverSection& s = sections[i];
    if (d == 4) {
      s.left[0] = samples[i].p[0], s.left[1] = samples[i].p[1];
      s.right[0] = samples[i].p[2], s.right[1] = samples[i].p[3];
    } else {
      // The first and last samples carry zero tangents, so they borrow the direction of the sample
      // next to them.
      std::size_t from = i;
      if (samples.size() > 1 && i == 0) from = 1;
      if (samples.size() > 1 && i + 1 == samples.size()) from = i - 1;
      const float tx = samples[from].t[0], ty = samples[from].t[1];
      const float length = std::sqrt(tx * tx + ty * ty);
      // A curve that does not move (repeated points) has no direction: no width.
      const float w = length > 0 ? river.halfWidth / length : 0.0f;
      // (-ty, tx) is the tangent turned a quarter to the left: travelling along +y, the left edge
      // lies at smaller x.
      s.left[0] = samples[i].p[0] - w * ty, s.left[1] = samples[i].p[1] + w * tx;
      s.right[0] = samples[i].p[0] + w * ty, s.right[1] = samples[i].p[1] - w * tx;
    }
    // Distances add up over all samples before any section is removed, so a removed section still
    // counts in the distances of those after it.
    s.distance = i == 0 ? 0.0f : sections[i - 1].distance + SampleDistance(samples[i - 1].p, samples[i].p, d);
  }
  // The last section is never removed, so its distance remains equal to totalLength and the
  // fade-out reaches 0 exactly there.
  totalLength = sections.empty() ? 0.0f : sections.back().distance;
  // Forward: a section folding over its predecessor goes (never the last one).
  for (std::size_t i = 1; i + 1 < sections.size();) {
    if (RiverQuadValid(sections[i - 1], sections[i])) {
      ++i;
    } else {
      // i stays put, so the section that moves into this place is tested against the same
      // predecessor: if 1 folds over 0, then 2 is compared with 0.
      sections.erase(sections.begin() + std::ptrdiff_t(i));
    }
  }
  // Backward: the section before the last goes while the last quad folds.
  while (sections.size() > 2 && !RiverQuadValid(sections[sections.size() - 2], sections.back())) {
    // The pass above leaves the last quad unchecked. Here the neighbour goes instead of the end,
    // until the quad is valid or two sections remain.
    sections.erase(sections.end() - 2);
  }
  return sections;
}

std::vector<float> RiverVertices(const WaterRoad& river, const std::vector<RiverSection>& sections,
                                 float totalLength) {
  std::vector<float> out;
  if (sections.size() < 2) return out;
  out.reserve((sections.size() - 1) * 28);
  const float repeat = Divisor(river.lengthPerRepeat);
  // Opacity is the product of two ramps, 0 at either end of the river: with fadeIn 4, a distance
  // of 1 gives 0.25 from the first ramp. The lower limit of 0.01 avoids dividing by zero.
  auto fade = [&](float distance) {
    return std::min(1.0f, distance / std::max(0.01f, river.fadeIn)) *
           std::min(1.0f, (totalLength - distance) / std::max(0.01f, river.fadeOut));
  };
  for (std::size_t k = 1; k < sections.size(); ++k) {
    const RiverSection& A = sections[k - 1];
    const RiverSection& B = sections[k];
    float uA = A.distance / repeat, uB = B.distance / repeat;
    // Takes the same whole number of repeats off both ends, keeping u near zero far down the
    // river: 10.2 and 10.6 become 0.2 and 0.6. Quads share no vertices, so neighbours may subtract
    // different numbers.
    const float middle = std::floor((uA + uB) * 0.5f + 0.5f);
    uA -= middle;
    uB -= middle;
    // Weights for projective mapping, so the texture does not bend along the quad's diagonal. q0
    // compares the left side's length with the right's, q1 the width at B with that at A; both are
    // 1 for a rectangle. Widths of 2 at A and 4 at B, placed symmetrically, give q0 = 1 and q1 =
    // 2.
    const float q0 = 0.5f * (Ratio(Side(B.left, B.right, A.left), Side(B.left, B.right, A.right)) +
                             Ratio(Side(A.left, A.right, B.left), Side(A.left, A.right, B.right)));
    const float q1 = 0.5f * (Ratio(Side(A.left, B.left, B.right), Side(A.left, B.left, A.right)) +
                             Ratio(Side(A.right, B.right, B.left), Side(A.right, B.right, A.left)));
    const float fA = fade(A.distance), fB = fade(B.distance);
    // The first texture value over the third gives uA or uB on both edges; the second over the
    // fourth gives 0 on the left and 1 on the right. The corners go round the quad, as
    // RiverIndexBuffer expects.
    const float quad[4][7] = {
        {A.left[0], A.left[1], q0 * uA, 0, q0, 1, fA},
        {A.right[0], A.right[1], uA, 1, 1, 1, fA},
        {B.right[0], B.right[1], uB, q1, 1, q1, fB},
        {B.left[0], B.left[1], q0 * uB, 0, q0, q1, fB},
    };
    out.insert(out.end(), &quad[0][0], &quad[0][0] + 28);
  }
  return out;
}

plat::gfx::IndexBuffer* RiverIndexBuffer() {
  IndexBuffer& buffer = staticObject<RiverIndicesTag, IndexBuffer>();
  if (!buffer.buffer) {
    // 512 quads use 2048 vertices, so the highest index is 2047 and fits 16 bits. Longer rivers
    // reuse these indices with a moved base vertex.
    std::vector<std::uint16_t> indices(std::size_t(kRiverQuadsPerBatch) * 6);
    for (int k = 0; k < kRiverQuadsPerBatch; ++k) {
      const auto b = std::uint16_t(4 * k);
      const std::uint16_t q[6] = {b, std::uint16_t(b + 1), std::uint16_t(b + 2),
                                  b, std::uint16_t(b + 2), std::uint16_t(b + 3)};
      std::copy_n(q, 6, &indices[std::size_t(k) * 6]);
    }
    IndexBuffer::createAndFill(buffer, std::uint32_t(indices.size() * 2), indices.data());
  }
  return buffer.buffer;
}

std::vector<WaterRoad*>& RiverQueue() { return staticObject<RiverQueueTag, std::vector<WaterRoad*>>(); }

void DrawQueuedRivers() {
  std::vector<WaterRoad*>& queue = RiverQueue();
  for (WaterRoad* river : queue) river->render();
  // Without this the same rivers would be drawn again with the next queue.
  queue.clear();
}

void AdvanceRivers(Terrain& terrain) {
  const float dt = g_renderDevice.frameDt;
  for (WaterRoad* river : terrain.rivers) river->advance(dt);
}

// ---- WaterRoad ---------------------------------------------------------------------------

void WaterRoad::submit() {
  if (!(appliedSettings().renderFeatures & kFeatureWater)) return;
  if (g_renderDevice.passFlags & kPassShadowMap) return;
  // Duplicates are not filtered: a river submitted twice before the queue is drawn is drawn twice.
  RiverQueue().push_back(this);
}

void WaterRoad::advance(float dt) {
  // Wrapping keeps the values from growing and losing precision over a long run.
  for (int i = 0; i < 2; ++i) phases[i] = Fraction(phases[i] + speeds[i] * dt);
  for (int i = 0; i < 4; ++i) flowOffsets[i] = Fraction(flowOffsets[i] + flowSpeeds[i] * dt);
}

void WaterRoad::render() {
  // Without frames of its first sequence the river has nothing to show.
  if (sequences[0].frameCount < 1 || sequences[0].frames.count() < sequences[0].frameCount) return;
  if (!vertexBuffer.buffer) {
    float length = 0;
    const std::vector<RiverSection> sections = RiverSections(*this, length);
    totalLength = length;
    const std::vector<float> vertices = RiverVertices(*this, sections, length);
    quadCount = std::int32_t(vertices.size() / 28);
    if (quadCount == 0) return;
    VertexBuffer::createAndFill(vertexBuffer, std::uint32_t(vertices.size() * sizeof(float)), vertices.data());
    if (!vertexBuffer.buffer) return;
  }
  if (quadCount == 0) return;
  gfx::IndexBuffer* indices = RiverIndexBuffer();
  if (!indices) return;

  // 1, 2. Caches reset; one or two layers.
  ResetStateRequests();
  alphaToCoverageWanted = false;
  // The second layer is used only once all its frames are in the list, since the frame lookup
  // below indexes up to frameCount - 1.
  const bool second = sequences[1].frameCount > 0 && sequences[1].frames.count() >= sequences[1].frameCount;
  BindShader(GetShaderVariant(kRiverVertexRow, second ? 1 : 0));
  BindShader(GetShaderVariant(kRiverPixelRow, second ? 1 : 0));
  // 3. Height and colour.
  const float height[4] = {surfaceHeight, surfaceHeight, surfaceHeight, surfaceHeight};
  SetVSFloat4Register(0, height);
  SetVSFloat4Register(1, colour);
  // 4. Blended over what is drawn, leaving the depth alone.
  SetRenderState(gfx::rs::ZWriteEnable, 0);
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  // 5. The frames of each sequence in use.
  float fractions[2] = {0, 0};
  for (int i = 0; i < (second ? 2 : 1); ++i) {
    const TextureSequence& s = sequences[i];
    // The phase covers the whole sequence: 8 frames at phase 0.3 give 2.4, so frames 2 and 3 with
    // fraction 0.4. At 0.95 the value is 7.6 and the modulo pairs frame 7 with frame 0.
    const float f = float(s.frameCount) * phases[i];
    const int frame = std::max(0, FloatToIntTrunc(f));
    fractions[i] = f - std::floor(f);
    const int samplers[2] = {2 * i, 2 * i + 1};
    const int frames[2] = {frame % s.frameCount, (frame + 1) % s.frameCount};
    for (int k = 0; k < 2; ++k) {
      SharedTexture* t = s.frames[frames[k]];
      g_device->SetTexture(std::uint32_t(samplers[k]), t ? t->texture : nullptr);
      SetSamplerFilter(std::uint32_t(samplers[k]), appliedSettings().textureFilter);
      SetSamplerState(std::uint32_t(samplers[k]), gfx::samp::AddressU, gfx::val::AddressWrap);
      SetSamplerState(std::uint32_t(samplers[k]), gfx::samp::AddressV, gfx::val::AddressWrap);
    }
    // The two scales go in order but the two offsets swapped, the odd index first.
    const float flow[4] = {flowScales[2 * i], flowScales[2 * i + 1], flowOffsets[2 * i + 1], flowOffsets[2 * i]};
    SetPSFloat4Register(i, flow);
  }
  // 6. Blend values and the detail scale.
  const float blend[4] = {1.0f - blendA, blendB, fractions[0], fractions[1]};
  SetPSFloat4Register(2, blend);
  const float detail = Divisor(detailScale);
  const float scale[4] = {1.0f / detail, -1.0f / detail, 1.0f / detail, 0};
  SetPSFloat4Register(3, scale);
  // 7. The second layer's lighting and the copy of the scene behind the water.
  if (second) {
    const Mat4f& eye = g_renderView.cameraToWorld;
    const float camera[4] = {eye.m[3][0], eye.m[3][1], eye.m[3][2], 0};
    SetPSFloat4(kConstCameraPosition, camera);
    const Vect3f l = sceneLighting().direction;
    const float length = std::sqrt(l.dot(l));
    // A light direction of zero length is passed as zero instead of being divided by its length.
    const float light[4] = {length > 0 ? l.x / length : 0, length > 0 ? l.y / length : 0,
                            length > 0 ? l.z / length : 0, 0};
    SetPSFloat4(kConstLightDirection, light);
    SetPSFloat4(kConstMeshSpecular, specular);
    g_device->SetTexture(4, ScreenCopyTexture());
    SetSamplerState(4, gfx::samp::MinFilter, gfx::filter::Linear);
    SetSamplerState(4, gfx::samp::MagFilter, gfx::filter::Linear);
    SetSamplerState(4, gfx::samp::MipFilter, gfx::filter::None);
    SetSamplerState(4, gfx::samp::MaxAnisotropy, 1);
  }
  // 8. Fog at the centre of the box.
  SetFogShaderConstants(Vect3f(0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y),
                               0.5f * (box.min.z + box.max.z)),
                        false);
  // 9. The batches.
  FlushStateRequests();
  SetVSFloat4ArrayById(kConstStaticViewProjection, &SceneViewProjection().m[0][0], 4);
  g_device->SetVertexDeclaration(staticObject<RiverDeclarationTag, RiverDeclaration>().get({0, 0, 0, 0, 0}));
  g_device->SetStreamSource(0, vertexBuffer.buffer, 0, kRiverVertexStride);
  g_device->SetIndices(indices);
  FlushShaderConstants();
  // 1200 quads are drawn as 512, 512 and 176, with base vertices 0, 2048 and 4096; the indices
  // start from 0 each time.
  for (int b = 0; b < quadCount; b += kRiverQuadsPerBatch) {
    const int quads = std::min(kRiverQuadsPerBatch, quadCount - b);
    g_device->DrawIndexedPrimitive(gfx::prim::TriangleList, 4 * b, 0, std::uint32_t(4 * quads), 0,
                                   std::uint32_t(2 * quads));
  }
}
