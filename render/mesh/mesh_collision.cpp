/*
 * Forwards triangle conversion and ray queries to the installed hooks, and gives the answer itself
 * when a hook is null or the tree holds no triangles.
 */
#include "render/mesh/mesh_collision.h"

#include <cstring>

MeshCollisionTree::Hooks MeshCollisionTree::hooks;

MeshCollisionRecord MeshCollisionTree::makeTriangle(const Vect3f& p, const Vect3f& q, const Vect3f& r,
                                              int32_t tag) {
  if (hooks.makeTriangle) return hooks.makeTriangle(p, q, r, tag);
  MeshCollisionRecord out{};
  // The tag takes bytes 40 to 43; the rest stay zero.
  std::memcpy(out.bytes + kTriangleSize - 4, &tag, 4);
  return out;
}

bool MeshCollisionTree::intersectRay(const uint8_t* tree, size_t size, const Ray& ray, float& t) {
  t = 1;
  if (tree == nullptr || size < 4) return false;
  uint32_t count = 0;
  std::memcpy(&count, tree, 4);
  if (count == 0) return false;
  return hooks.intersectRay ? hooks.intersectRay(tree, size, ray, t) : false;
}
