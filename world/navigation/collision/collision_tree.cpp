/*
 * Turns triangles into a flat octree buffer and finds a segment's nearest hit in it. A build has
 * two steps: the shared octree writer emits a stream with the full build records, then a recursive
 * conversion copies the nodes and shrinks each triangle to its plane and a 2D projection. A query
 * walks the buffer depth first with one shrinking limit, which skips whatever lies beyond the
 * nearest hit so far. Building and testing must project by the same rule.
 */
#include "world/navigation/collision/collision_tree.h"

#include <cmath>
#include <vector>

#include "world/navigation/collision/loose_octree.h"

namespace {

// Points at the tested record itself, not a copy, so it is only good while that record stays in
// place.
thread_local const CollisionTriangle* t_lastHit = nullptr;

Aabb BoxOf(const CollisionTree::TriVForBuild& t) {
  Aabb b;
  b.min.set(t.min[0], t.min[1], t.min[2]);
  b.max.set(t.max[0], t.max[1], t.max[2]);
  return b;
}

// Converts the stream node at src into the run-time node at the end of out.
void ConvertNode(ByteArena& out, const std::uint8_t* stream, std::size_t src) {
  const std::uint32_t n = ArenaRead<std::uint32_t>(stream + src + 24);
  const std::size_t srcOwn = src + 28 + 4 * std::size_t(n);
  const std::uint32_t t = ArenaRead<std::uint32_t>(stream + srcOwn);
  std::memcpy(out.alloc(28), stream + src, 28);
  const std::size_t table = out.size();
  // Only reserved here: a child's offset is known once the nodes before it are written.
  out.alloc(4 * std::size_t(n));
  const std::size_t dstOwn = out.size();
  out.append(t);
  for (std::uint32_t i = 0; i < t; ++i) {
    const auto tri = ArenaRead<CollisionTree::TriVForBuild>(stream + srcOwn + 4 + 64 * std::size_t(i));
    out.append(CollisionTree::makeTriangle(tri.p, tri.q, tri.r, tri.tag));
  }
  for (std::uint32_t c = 0; c < n; ++c) {
    const std::uint32_t off = ArenaRead<std::uint32_t>(stream + src + 28 + 4 * std::size_t(c));
    // The stream's offset cannot be reused, since each triangle written before the child shrank by
    // 20 bytes.
    ArenaWrite(out.data() + table + 4 * c, std::uint32_t(out.size() - dstOwn));
    ConvertNode(out, stream, srcOwn + off);
  }
}

// The (u, v) of a point under the triangle's projection rule.
inline void Project(const float n[3], float x, float y, float z, float& u, float& v) {
  // A unit normal that fails both tests has n.y^2 of at least 1 - 0.09 - 0.81 = 0.10, so |n.y| is
  // above 0.3 and dropping y does not flatten the triangle to a line.
  if (std::fabs(n[2]) > 0.3f) {
    u = x;
    v = y;
  } else if (std::fabs(n[0]) > 0.9f) {
    u = y;
    v = z;
  } else {
    u = z;
    v = x;
  }
}

struct NodeWalk {
  const std::uint8_t* data;
  const Ray& ray;
  float tMax = 1.0f;

  void visit(std::size_t at) {
    Aabb box;
    std::memcpy(&box.min.x, data + at, 12);
    std::memcpy(&box.max.x, data + at + 12, 12);
    float te;
    // A child's box lies inside its parent's, so one failed test drops the whole subtree.
    if (!RayIntersectsBox(ray, box, te) || te < 0.0f || !(te < tMax)) return;
    const std::uint32_t n = ArenaRead<std::uint32_t>(data + at + 24);
    const std::size_t own = at + 28 + 4 * std::size_t(n);
    const std::uint32_t t = ArenaRead<std::uint32_t>(data + own);
    const auto* tris = data + own + 4;
    for (std::uint32_t i = 0; i < t; ++i) {
      // Records sit at 4-byte offsets in a 16-byte aligned block.
      const auto* tri = reinterpret_cast<const CollisionTriangle*>(tris + 44 * std::size_t(i));
      CollisionTree::intersectTriangle(*tri, ray, tMax);
    }
    for (std::uint32_t c = 0; c < n; ++c)
      visit(own + ArenaRead<std::uint32_t>(data + at + 28 + 4 * std::size_t(c)));
  }
};

}  // namespace

void CollisionTree::buildStream(ByteArena& stream, int count, TriVForBuild* tris) {
  stream.clear();
  for (int i = 0; i < count; ++i) {
    TriVForBuild& t = tris[i];
    const Vect3f* v[3] = {&t.p, &t.q, &t.r};
    for (int a = 0; a < 3; ++a) {
      const float c[3] = {(&v[0]->x)[a], (&v[1]->x)[a], (&v[2]->x)[a]};
      t.min[a] = std::min({c[0], c[1], c[2]});
      t.max[a] = std::max({c[0], c[1], c[2]});
    }
  }
  stream.append(std::uint32_t(count));
  std::vector<int> all(std::size_t(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) all[std::size_t(i)] = i;
  WriteLooseNode(
      stream, std::move(all), [tris](int i) { return BoxOf(tris[i]); },
      [tris](ByteArena& out, int i) { out.append(tris[i]); });
}

void CollisionTree::build(int count, TriVForBuild* tris) {
  m_buffer.clear();
  if (count <= 0) return;
  ByteArena stream;
  buildStream(stream, count, tris);
  // Sized once: the conversion then writes in place.
  const std::size_t size = stream.size() - kCompaction * std::size_t(count);
  // One triangle gives a stream of 4 + 28 + 4 + 64 = 100 bytes and a tree of 80.
  m_buffer.alloc(size);
  m_buffer.clear();
  m_buffer.append(std::uint32_t(count));
  ConvertNode(m_buffer, stream.data(), 4);
}

CollisionTriangle CollisionTree::makeTriangle(const Vect3f& p, const Vect3f& q, const Vect3f& r,
                                              std::int32_t tag) {
  CollisionTriangle out{};
  out.tag = tag;
  Vect3f n = (q - p).cross(r - p);
  const float len2 = n.dot(n);
  // One Newton step sharpens the estimate: for len2 = 4 and an estimate of 0.49 it gives 0.49 * (3
  // - 0.9604) * 0.5, about 0.4997.
  float rs = orvmath::RsqrtEstimate(len2);
  rs = rs * (3.0f - rs * rs * len2) * 0.5f;
  n = n * rs;
  // A degenerate triangle keeps the zero normal (never hit) instead of a NaN one.
  if (!(len2 > 0.0f) || !std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
    n = Vect3f::ZERO;
  out.normal[0] = n.x;
  out.normal[1] = n.y;
  out.normal[2] = n.z;
  out.d = -n.dot(p);
  const Vect3f* v[3] = {&p, &q, &r};
  for (int i = 0; i < 3; ++i) Project(out.normal, v[i]->x, v[i]->y, v[i]->z, out.uv[i][0], out.uv[i][1]);
  const float e1u = out.uv[1][0] - out.uv[0][0], e1v = out.uv[1][1] - out.uv[0][1];
  const float e2u = out.uv[2][0] - out.uv[0][0], e2v = out.uv[2][1] - out.uv[0][1];
  // A negative doubled area means clockwise; swapping Q and R lets the edge tests assume one
  // winding for both facings.
  if (e1u * e2v - e1v * e2u < 0.0f) {
    std::swap(out.uv[1][0], out.uv[2][0]);
    std::swap(out.uv[1][1], out.uv[2][1]);
  }
  return out;
}

bool CollisionTree::intersectTriangle(const CollisionTriangle& tri, const Ray& ray, float& tMax) {
  const float* n = tri.normal;
  const Vect3f& o = ray.origin;
  const Vect3f& dir = ray.direction;
  const float den = n[0] * dir.x + n[1] * dir.y + n[2] * dir.z;
  // den is how far the whole segment moves along the normal, so nearly parallel segments stop
  // here, as does a zero normal.
  if (std::fabs(den) < 0.001f) return false;
  const float t = -(n[0] * o.x + n[1] * o.y + n[2] * o.z + tri.d) / den;
  // Written as a negation so that a NaN t is refused too. On equal t the earlier hit stays.
  if (!(t >= 0.0f && t < tMax)) return false;
  float hu, hv;
  Project(n, o.x + dir.x * t, o.y + dir.y * t, o.z + dir.z * t, hu, hv);
  // Edges R->P, P->Q, Q->R: the point must lie left of each (0.001 tolerance).
  for (int cur = 0, prev = 2; cur < 3; prev = cur++) {
    // The value tested below is twice an area, so along an edge 2 units long the tolerance reaches
    // 0.0005 units outward.
    const float pu = tri.uv[prev][0], pv = tri.uv[prev][1];
    const float cu = tri.uv[cur][0], cv = tri.uv[cur][1];
    if (!((cu - pu) * (hv - cv) + (hu - cu) * (pv - cv) > -0.001f)) return false;
  }
  tMax = t;
  t_lastHit = &tri;
  return true;
}

bool CollisionTree::intersectRay(const Ray& ray, float& t) const {
  return intersectRay(m_buffer.data(), m_buffer.size(), ray, t);
}

bool CollisionTree::intersectRay(const std::uint8_t* data, std::size_t size, const Ray& ray, float& t) {
  NodeWalk walk{data, ray};
  // The count and the root's box, child count and triangle count.
  constexpr std::size_t kCountAndRoot = 4 + 32;
  if (data != nullptr && size >= kCountAndRoot && ArenaRead<std::uint32_t>(data) >= 1) walk.visit(4);
  t = walk.tMax;
  return walk.tMax < 1.0f;
}

const CollisionTriangle* CollisionTree::lastHitTriangle() { return t_lastHit; }
void CollisionTree::clearLastHit() { t_lastHit = nullptr; }
