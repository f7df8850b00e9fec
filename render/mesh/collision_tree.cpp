/*
 * Passes triangle building and ray tests to the installed hooks; without them a triangle is zero
 * except for its tag, and no ray hits.
 */
#include "render/mesh/collision_tree.h"

#include <cstring>

CollisionTree::Hooks CollisionTree::hooks;

CollisionTriangle CollisionTree::makeTriangle(const Vect3f& p, const Vect3f& q, const Vect3f& r,
                                              int32_t tag) {
  if (hooks.makeTriangle) return hooks.makeTriangle(p, q, r, tag);
  CollisionTriangle out{};
  std::memcpy(out.bytes + kTriangleSize - 4, &tag, 4);
  return out;
}

bool CollisionTree::intersectRay(const uint8_t* tree, size_t size, const Ray& ray, float& t) {
  // Set before the early returns, so t is 1 on those misses too.
  t = 1;
  if (tree == nullptr || size < 4) return false;
  uint32_t count = 0;
  std::memcpy(&count, tree, 4);
  if (count == 0) return false;
  return hooks.intersectRay ? hooks.intersectRay(tree, size, ray, t) : false;
}
