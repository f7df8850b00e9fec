// The run-time collision tree of meshes as the render core sees it. The tree is a byte
// buffer:
//   u32 triangle count, then the root node;
//   node: 6 floats (box), u32 N, N u32 child positions (each counted from the first
//         byte after this table), u32 T, T triangle records of 44 bytes.
// The record's layout, the triangle conversion and the ray query belong to the world's
// collision code, which installs them through MeshCollisionTree::hooks at start-up; until
// then a record holds only its trailing reference and a query never hits.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/vec.h"
#include "render/geometry/ray.h"

// One converted triangle; its last 4 bytes hold the reference it was made with.
struct MeshCollisionRecord {
  uint8_t bytes[44];
};
static_assert(sizeof(MeshCollisionRecord) == 44);

class MeshCollisionTree {
 public:
  static constexpr uint32_t kTriangleSize = sizeof(MeshCollisionRecord);

  // The record of the triangle p, q, r carrying tag.
  static MeshCollisionRecord makeTriangle(const Vect3f& p, const Vect3f& q, const Vect3f& r,
                                        int32_t tag);
  // Queries the tree with a prepared ray: true on a hit, with t its parameter along the
  // segment; t = 1 on a miss. A tree too short to hold its count, or whose count is 0,
  // is never asked.
  static bool intersectRay(const uint8_t* tree, size_t size, const Ray& ray, float& t);

  struct Hooks {
    MeshCollisionRecord (*makeTriangle)(const Vect3f& p, const Vect3f& q, const Vect3f& r,
                                      int32_t tag) = nullptr;
    bool (*intersectRay)(const uint8_t* tree, size_t size, const Ray& ray, float& t) = nullptr;
  };
  static Hooks hooks;
};
