/*
 * Turns plain particle values into vertex bytes for point sprites, quads and ribbons. A point or
 * quad depends on one particle alone, whereas a ribbon walks its points in order and carries the
 * previous edges and running means from one to the next. The sequence of put calls is the vertex
 * format, so it must agree with the layout's blocks() and stride(); a field added to a writer has
 * to be added there too.
 */
#include "effects/draw/particle_vertices.h"

#include <algorithm>
#include <cmath>
#include <numbers>

float ParticleOpacityFactor(float fadeRemaining, float fadeTime, float emitterAlpha) {
  // A remaining time of 0 means not fading rather than fully faded, and it also keeps fadeTime
  // from being used as a divisor. With 0.5 left of 2 and an emitter alpha of 1 the factor is 0.25.
  return (fadeRemaining != 0 ? fadeRemaining / fadeTime : 1.0f) * emitterAlpha;
}

uint32_t ParticleColour(const Color4f& colour, float alpha, float birthAlpha, float factor) {
  // The alpha inside colour is dropped; only the three separate factors count, so 0.5 x 0.5 x 1
  // gives 0.25.
  return Color4f(colour.r, colour.g, colour.b, alpha * birthAlpha * factor).argb();
}

void WritePointVertex(VertexStream& stream, const PointLayout& layout, const PointVertex& v) {
  stream.put(v.position);
  stream.put(v.size);
  stream.put(v.colour);
  if (layout.frames) stream.put(v.frame);
  stream.vertexDone();
}

int32_t QuadOrientationBlock(EmitterData::Orientation orientation) {
  switch (orientation) {
    case EmitterData::VECTOR:
    case EmitterData::VECTOR_Z:
      return 1;
    case EmitterData::WORLD:
      return 2;
    case EmitterData::PARENT:
      return 3;
    default:
      return 0;
  }
}

int32_t QuadLayout::stride() const {
  static constexpr int32_t kOrientationBytes[4] = {0, 12, 8, 16};
  // An index outside the table counts as block 0, matching the default branch of
  // WriteQuadVertices, which writes no orientation data. The base of 32 is position 12, colour 4
  // and tex0 16.
  const int32_t block = orientationBlock >= 0 && orientationBlock < 4 ? orientationBlock : 0;
  return 32 + kOrientationBytes[block] + 4 * (rotating ? 1 : 0) + 4 * (frames ? 1 : 0) + 8 * (distortion ? 1 : 0);
}

void WriteQuadVertices(VertexStream& stream, const QuadLayout& layout, const QuadVertex& v) {
  // The four vertices differ only in the corner's u and v; the position is the particle's centre
  // in each of them.
  for (const auto& corner : kQuadCorners) {
    stream.put(v.position);
    stream.put(v.colour);
    const float tex0[4] = {corner[0], corner[1], v.size, v.ratio};
    stream.put(tex0);
    switch (layout.orientationBlock) {
      case 1:
        stream.put(v.velocity);
        break;
      case 2: {
        const float angles[2] = {v.angleX, v.angleY};
        stream.put(angles);
        break;
      }
      case 3: {
        const float q[4] = {v.birthRotation.x, v.birthRotation.y, v.birthRotation.z, v.birthRotation.w};
        stream.put(q);
        break;
      }
      default:
        break;
    }
    if (layout.rotating) stream.put(v.angle);
    if (layout.frames) stream.put(v.frame);
    if (layout.distortion) {
      const float d[2] = {v.distortionFactor, v.distortionAlpha};
      stream.put(d);
    }
    stream.vertexDone();
  }
}

// ---- Ribbons -------------------------------------------------------------------------------

MovingAverage::MovingAverage(int32_t k, int32_t n)
    : k_(std::max(k, 1)), n_(n), entries_(static_cast<size_t>(k_ * n_)), mean_(static_cast<size_t>(n_)) {}

// Filling all K entries lets the mean start at v instead of climbing from zero.
void MovingAverage::reset(const float* v) {
  const float k = static_cast<float>(k_);
  for (int32_t e = 0; e < k_; ++e) {
    for (int32_t i = 0; i < n_; ++i) entries_[static_cast<size_t>(e * n_ + i)] = v[i] / k;
  }
  for (int32_t i = 0; i < n_; ++i) mean_[static_cast<size_t>(i)] = v[i];
  cursor_ = 0;
}

void MovingAverage::push(const float* v) {
  // The cursor marks the newest entry, so the one after it, wrapping at K, is the oldest.
  cursor_ = (cursor_ + 1) % k_;
  float* entry = entries_.data() + static_cast<size_t>(cursor_ * n_);
  const float k = static_cast<float>(k_);
  for (int32_t i = 0; i < n_; ++i) {
    // The old share must leave the mean before its slot is overwritten. With K = 3 and entries 1,
    // 1, 1, pushing 6 gives 3 - 1 + 2 = 4.
    mean_[static_cast<size_t>(i)] -= entry[i];
    entry[i] = v[i] / k;
    mean_[static_cast<size_t>(i)] += entry[i];
  }
}

bool RibbonDrawable(EmitterData::Orientation orientation, int32_t count) {
  return count >= (orientation == EmitterData::WORLD ? 3 : 2);
}

namespace {

// The small term under the root keeps a zero vector from dividing by zero; it comes out as zero.
Vect3f ribbonNormalize(const Vect3f& v) { return v * (1.0f / std::sqrt(v.lengthSq() + 1e-7f)); }

}  // namespace

void WriteRibbonVertices(VertexStream& stream, const RibbonLayout& layout, const RibbonSettings& settings,
                         std::span<const RibbonPoint> points) {
  const auto n = static_cast<int32_t>(points.size());
  if (!RibbonDrawable(settings.orientation, n)) return;
  MovingAverage tangents(settings.averageNumber, 3);
  MovingAverage frames(settings.averageNumber, 7);  // A, S, T
  const Vect3f& V = settings.viewAxis;
  auto P = [&](int32_t i) { return points[static_cast<size_t>(i)].position; };
  Vect3f prevL, prevR;
  for (int32_t i = 0; i < n; ++i) {
    const RibbonPoint& p = points[static_cast<size_t>(i)];
    const int32_t prev = std::max(i - 1, 0), next = std::min(i + 1, n - 1);
    Vect3f T, S;
    switch (settings.orientation) {
      case EmitterData::WORLD: {
        // The bend needs a neighbour on both sides, so the end points borrow the nearest inner
        // one. With three points, each uses k = 1.
        const int32_t k = std::min(std::max(i, 1), n - 2);
        const Vect3f f = P(k + 1) - P(k), b = P(k) - P(k - 1);
        // On a straight, even stretch f - b vanishes, and the small sideways term then decides the
        // side. For f = (1, 0, 0) that is about (0, 1, 0).
        S = ribbonNormalize((f - b) + Vect3f{0.01f - f.y, f.x, 0} * 0.01f);
        T = ribbonNormalize(f + b);
        break;
      }
      case EmitterData::PARENT:
        T = ribbonNormalize(P(next) - P(prev));
        S = ribbonNormalize(p.birthRotation.rotate(Vect3f{0, 1, 0}));
        break;
      case EmitterData::PARENT_Z:
        T = ribbonNormalize(P(next) - P(prev));
        S = ribbonNormalize(p.birthRotation.rotate(settings.parentZ).cross(T));
        break;
      default: {
        // FLAT; orientations a ribbon does not offer are drawn as FLAT.
        const Vect3f t = ribbonNormalize(P(next) - P(prev));
        const float tv[3] = {t.x, t.y, t.z};
        if (i == 0) {
          tangents.reset(tv);
        } else {
          tangents.push(tv);
        }
        const float* m = tangents.mean();
        T = Vect3f{m[0], m[1], m[2]};
        S = T.cross(V);
        break;
      }
    }
    if (settings.rotating) {
      S = Quat4f::fromAxisAngle(T, p.angle * std::numbers::pi_v<float> / 180.0f).rotate(S);
    }
    const Vect3f L = p.position - S * p.size, R = p.position + S * p.size;
    const float width = (R - L).length();
    // Ratio of the left edge's step to the right edge's, 1 where there is no earlier point.
    const float A = i == 0 ? 1.0f : (L - prevL).length() / std::sqrt((R - prevR).lengthSq() + 1e-7f);
    const float ast[7] = {A, S.x, S.y, S.z, T.x, T.y, T.z};
    if (i == 0) {
      frames.reset(ast);
    } else {
      frames.push(ast);
    }
    // Only the writing is skipped: the means above and the previous edges below must still advance
    // for hidden points.
    if (p.visible) {
      const float* mean = frames.mean();
      const float v = settings.textureScroll - p.textureOffset;
      for (int side = 0; side < 2; ++side) {
        stream.put(side == 0 ? L : R);
        stream.put(p.colour);
        const float tex0[4] = {static_cast<float>(side), v, width, side == 0 ? mean[0] : 1.0f};
        stream.put(tex0);
        if (layout.frames) stream.put(settings.frame);
        if (layout.distortion) {
          const float st[6] = {mean[1], mean[2], mean[3], mean[4], mean[5], mean[6]};
          stream.put(st);
          const float d[2] = {p.distortionFactor, p.distortionAlpha};
          stream.put(d);
        }
        stream.vertexDone();
      }
    }
    prevL = L;
    prevR = R;
  }
}
