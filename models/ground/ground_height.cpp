/*
 * Answers ground height lookups by forwarding them to one installed query, or with 0 when there is
 * none.
 */
#include "models/ground/ground_height.h"

namespace {
GroundHeightQuery g_query;
}  // namespace

GroundHeightQuery SetGroundHeightQuery(GroundHeightQuery query) {
  const GroundHeightQuery previous = g_query;
  // Without a function the object is dropped too, leaving no stale pointer.
  g_query = query.function ? query : GroundHeightQuery{};
  return previous;
}

const GroundHeightQuery& CurrentGroundHeightQuery() { return g_query; }

float GroundHeightAt(float x, float y, float z) {
  return g_query.function ? g_query.function(g_query.object, x, y, z) : 0.0f;
}
