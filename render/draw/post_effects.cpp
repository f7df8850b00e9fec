#include "render/draw/post_effects.h"

#include <algorithm>
#include <cmath>

#include "core/math/float_math.h"
#include "render/device/render_device.h"

void SetRectEmpty16(Rect16& r) {
  r.x0 = r.y0 = 0x7FFF;
  r.x1 = r.y1 = static_cast<int16_t>(0x8001);
}

void UnionRect16(Rect16& r, const Rect16& o) {
  r.x0 = std::min(r.x0, o.x0);
  r.y0 = std::min(r.y0, o.y0);
  r.x1 = std::max(r.x1, o.x1);
  r.y1 = std::max(r.y1, o.y1);
}

Rect16 IntersectRect16(const Rect16& a, const Rect16& b) {
  Rect16 r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  if (r.x0 >= r.x1 || r.y0 >= r.y1) SetRectEmpty16(r);
  return r;
}

bool RectsOverlap16(const Rect16& a, const Rect16& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

int16_t TruncToInt16(float v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(FloatToIntTrunc(v))));
}

void GrowRectByPoint(float rect[4], float x, float y) {
  rect[0] = std::min(rect[0], x);
  rect[1] = std::min(rect[1], y);
  rect[2] = std::max(rect[2], x);
  rect[3] = std::max(rect[3], y);
}

void UnionRect(float rect[4], const float other[4]) {
  GrowRectByPoint(rect, other[0], other[1]);
  GrowRectByPoint(rect, other[2], other[3]);
}

bool MatricesNearlyEqual(const float a[4][4], const float b[4][4]) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (!(std::fabs(a[r][c] - b[r][c]) < 0.001f)) return false;
    }
  }
  return true;
}

namespace {

using Mat3 = float[3][3];

void multiply3(const Mat3& a, const Mat3& b, Mat3& out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  }
}

void transpose3(const Mat3& a, Mat3& out) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = a[c][r];
  }
}

// R, which turns the grey axis onto the third axis, and its transpose.
struct GreyAxisFrame {
  Mat3 r;
  Mat3 rt;
  GreyAxisFrame() {
    const float a = 0.6154797f, b = -0.7853982f;
    const Mat3 A = {{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}};
    const Mat3 B = {{1, 0, 0}, {0, std::cos(b), std::sin(b)}, {0, -std::sin(b), std::cos(b)}};
    multiply3(A, B, r);
    transpose3(r, rt);
  }
};

}  // namespace

void MakeHueRotationMatrix(float out[4][4], float x) {
  static const GreyAxisFrame frame;  // computed once; plain data, no start-up order
  const float t = x * 3.1415927f;
  const Mat3 Z = {{std::cos(t), std::sin(t), 0}, {-std::sin(t), std::cos(t), 0}, {0, 0, 1}};
  Mat3 rtz, m, mt;
  multiply3(frame.rt, Z, rtz);
  multiply3(rtz, frame.r, m);
  transpose3(m, mt);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[r][c] = (r < 3 && c < 3) ? mt[r][c] : (r == c ? 1.0f : 0.0f);
  }
}

void PackNormalShort2(const float normal[3], int16_t out[2]) {
  const float x0 = normal[0], y0 = normal[1], z0 = normal[2];
  const float s = FloatRsqrt(x0 * x0 + y0 * y0 + z0 * z0);
  const float x = x0 * s, y = y0 * s, z = z0 * s;
  int32_t s0 = FloatToIntTrunc(x * 32767.0f);
  int32_t s1 = FloatToIntTrunc(y * 32767.0f) / 2 + 0x3FFF + (y < 0 ? 1 : 0);
  if (std::fabs(y) < 0.001f) {
    s1 = 0x4000;
    s0 += s0 > 0 ? -1 : (s0 < 0 ? 1 : 0);
  }
  if (z < 0) s1 = -s1;
  out[0] = static_cast<int16_t>(s0);
  out[1] = static_cast<int16_t>(s1);
}

VisibleWater& visibleWater() {
  static VisibleWater water;
  return water;
}

const WaterQuad* FindWaterAreaForBox(const float box[4]) {
  if (g_renderDevice.passFlags & (kPassImmediate | kPassUnlit | kPassShadowMap)) return nullptr;
  const VisibleWater& water = visibleWater();
  for (int32_t i = 0; i < water.count; ++i) {
    const VisibleWaterQuad& q = water.quads[i];
    if (q.rect[0] <= box[2] && box[0] <= q.rect[2] && q.rect[1] <= box[3] && box[1] <= q.rect[3]) {
      return q.flags ? q.quad : nullptr;
    }
  }
  return water.locationWater;
}
