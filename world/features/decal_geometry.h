// The geometry of a decal: the quad's edge lines and the inverse of its bilinear map
// (computed in double precision), and the copy of every terrain and static-object
// triangle that overlaps the quad in the ground plane, each copied vertex mapped to the
// quad's texture coordinates. The scratch arrays are shared by every build.
#pragma once
#include <cstdint>
#include <vector>

class Decal;

// The decal's vertex: world position, texture coordinates and the surface's packed normal.
struct DecalVert {
  float x, y, z;
  float u, v;
  std::int16_t normal[2];
};
static_assert(sizeof(DecalVert) == 24);

// The quad of four (x, y) corners, counter-clockwise seen from above.
class DecalQuad {
 public:
  explicit DecalQuad(const float corners[8]);
  // Bit k set when the point lies outside edge k (corner k to corner k + 1).
  std::uint16_t outcode(float x, float y) const;
  // The quad coordinates of a point: corner 0 (0, 0), 1 (0, 1), 2 (1, 1), 3 (1, 0).
  void map(float x, float y, float& u, float& v) const;
  bool parallel() const { return m_parallel; }
  // The corners' bounding rectangle: min x, min y, max x, max y.
  void bounds(float rect[4]) const;
  const float* corners() const { return m_corners; }

 private:
  float m_corners[8];
  float m_edges[4][3];  // a, b, c: outside where a x + b y + c > 0
  double m_origin[2], m_e[2], m_f[2], m_h[2];
  double m_a = 0, m_b = 0, m_c = 0;
  bool m_parallel = false;
};

// The scratch of the builds: the source-vertex cache, the copied vertices and indices.
struct DecalScratch {
  struct Source {
    std::uint16_t outcode;
    std::uint16_t emitted;  // 0xFFFF: not yet
    float x, y;
  };
  std::vector<Source> cache;
  std::vector<DecalVert> vertices;
  std::vector<std::uint16_t> indices;
  std::vector<std::uint16_t> patchIndices;  // one patch's triangle list
};
DecalScratch& DecalBuildScratch();

// Copies the triangles under the decal's quad into the scratch: terrain patches over the
// quad's rectangle (holes left out) and, when the decal is laid on objects, the static
// objects' parts. A stored box stays; the compute marker becomes the copied vertices'
// bounds (empty when nothing was copied). Returns the scratch.
const DecalScratch& buildDecalGeometry(Decal& decal);

