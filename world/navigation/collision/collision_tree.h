// The collision tree: where a line segment first hits a set of triangles. A loose octree
// over the triangles' boxes, written into one ByteArena with relative child offsets, so
// it holds no pointers and can also be produced from stored mesh data.
//
// Buffer: u32 triangle count, then the root node. Node: box (min x, y, z, max x, y, z),
// u32 N, N u32 child offsets (each relative to the first byte after the table), u32 T,
// T CollisionTriangle records. Children follow later in the buffer.
#pragma once
#include <cstdint>

#include "core/math/vec.h"
#include "render/geometry/ray.h"
#include "world/navigation/collision/byte_arena.h"

// A triangle ready for the ray test: the vertices projected on the plane of the dominant
// axis (counter-clockwise), the unit normal, the plane distance (n . p + d = 0) and the
// tag of the build triangle. A degenerate triangle has the zero normal and never hits.
struct CollisionTriangle {
  float uv[3][2];
  float normal[3];
  float d;
  std::int32_t tag;
};
static_assert(sizeof(CollisionTriangle) == 44);

class CollisionTree {
 public:
  // Build input: the caller fills tag and the vertices; the build fills the box. Static
  // objects tag a triangle (part index << 16) | triangle index within the part.
  struct TriVForBuild {
    std::int32_t tag;
    float min[3];
    float max[3];
    Vect3f p, q, r;
  };
  static_assert(sizeof(TriVForBuild) == 64);

  // Bytes by which the run-time form of a triangle is smaller than its build form.
  static constexpr std::size_t kCompaction = sizeof(TriVForBuild) - sizeof(CollisionTriangle);

  // Writes the build's intermediate stream (the tree layout with the 64-byte build
  // records as triangles) into stream, filling the triangles' boxes.
  static void buildStream(ByteArena& stream, int count, TriVForBuild* tris);
  // Replaces the content with a tree over tris[0..count); count 0 empties the tree.
  void build(int count, TriVForBuild* tris);
  // True when the segment origin .. origin + direction hits a triangle; t is the hit's
  // parameter (0 <= t < 1) of the nearest hit, or 1 on a miss. A hit sets the calling
  // thread's last hit triangle.
  bool intersectRay(const Ray& ray, float& t) const;
  // The same query over a tree buffer held elsewhere (a mesh's converted tree): data and
  // size as in buffer(). A buffer too short for its count and root, or with count 0,
  // never hits.
  static bool intersectRay(const std::uint8_t* data, std::size_t size, const Ray& ray, float& t);

  // The run-time form of the triangle p, q, r.
  static CollisionTriangle makeTriangle(const Vect3f& p, const Vect3f& q, const Vect3f& r,
                                        std::int32_t tag);
  // The ray test of one triangle: a hit with 0 <= t < tMax lowers tMax to it, sets the last
  // hit triangle and returns true.
  static bool intersectTriangle(const CollisionTriangle& tri, const Ray& ray, float& tMax);

  // The record of the most recent successful triangle test on this thread (null before
  // any, or after clearLastHit); it points into the tree that was hit.
  static const CollisionTriangle* lastHitTriangle();
  static void clearLastHit();

  // The buffer; meshes write their stored trees into it directly.
  ByteArena& buffer() { return m_buffer; }
  const ByteArena& buffer() const { return m_buffer; }
  bool empty() const { return m_buffer.size() == 0; }

 private:
  ByteArena m_buffer;
};
