// Static objects for the tests: meshes of 20-byte (or padded) vertices written as mesh files and
// handed to the object's mesh handle, so that the loaded callback runs as it does
// after a real load.
#pragma once

#include <cmath>
#include <vector>

#include "render/draw/post_effects.h"
#include "render/tests/mesh_fixture.h"
#include "world/data/terrain_records.h"
#include "world/scene/mesh_handle.h"
#include "world/scene/static_geometry.h"
#include "world/terrain/tests/terrain_fixture.h"

namespace static_test {

struct TestVertex {
  float x, y, z;
  float nx = 0, ny = 0, nz = 1;
};

struct TestPart {
  std::vector<TestVertex> vertices;
  std::vector<uint16_t> triangles;
  uint32_t material = 0;
};

// A mesh file of the parts: box from the vertices (or the one given), the material names
// and textures, and a stored collision tree of one node over every triangle.
// A stride above 20 pads each vertex with zero bytes, as files with more per vertex do.
inline render_test::MeshFixture MeshOf(const std::vector<TestPart>& parts,
                                       const std::vector<render_test::MeshFixture::Pair>& pairs = {{u"rock", "rock"}},
                                       uint32_t stride = 20) {
  render_test::MeshFixture f;
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  std::vector<render_test::SubMeshFixture> subs;
  std::vector<uint32_t> refs;
  for (size_t p = 0; p < parts.size(); ++p) {
    render_test::SubMeshFixture s;
    s.header = {{parts[p].material, 0}};
    s.stride = stride;
    s.vertexCount = uint32_t(parts[p].vertices.size());
    for (const TestVertex& v : parts[p].vertices) {
      const float xyz[3] = {v.x, v.y, v.z};
      render_test::put(s.vertices, xyz, 12);
      const int16_t uv[2] = {0, 0};
      render_test::put(s.vertices, uv, 4);
      const float n[3] = {v.nx, v.ny, v.nz};
      int16_t packed[2];
      PackNormalShort2(n, packed);
      render_test::put(s.vertices, packed, 4);
      s.vertices.resize(s.vertices.size() + (stride - 20), 0);
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], xyz[k]);
        hi[k] = std::max(hi[k], xyz[k]);
      }
    }
    s.triangles = parts[p].triangles;
    for (uint32_t t = 0; t < s.triangles.size() / 3; ++t) refs.push_back(uint32_t(p << 16) | t);
    subs.push_back(s);
  }
  f.box = std::vector<float>{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  f.pairs = pairs;
  f.pairFlags = render_test::Bytes(pairs.size(), 0);
  f.subMeshes = subs;
  render_test::TreeNodeFixture root;
  root.box = {lo[0] - 1, lo[1] - 1, lo[2] - 1, hi[0] + 1, hi[1] + 1, hi[2] + 1};
  root.refs = refs;
  f.tree = render_test::storedTree(root);
  return f;
}

// Binds a new mesh read from the file to the object; the object's loaded callback runs.
inline Mesh* Attach(InTerObject& object, const render_test::MeshFixture& file) {
  auto* mesh = new Mesh();
  mesh->addRef();
  MeshHandle::bind(object.meshHandle, mesh);
  const render_test::Bytes bytes = file.bytes();
  mesh->onLoaded(bytes.data(), uint32_t(bytes.size()));
  return mesh;
}

// An object of the scene's terrain on the cell rectangle.
inline InTerObject& AddObject(terrain_test::TerrainScene& scene, int x0, int y0, int x1, int y1, int rotation = 0,
                              bool conforming = false) {
  auto* o = new InTerObject(scene.terrain);
  o->cellRect[0] = int16_t(x0);
  o->cellRect[1] = int16_t(y0);
  o->cellRect[2] = int16_t(x1);
  o->cellRect[3] = int16_t(y1);
  o->rotation = int8_t(rotation);
  o->conforming = conforming;
  scene.terrain.objects.push(o);
  return *o;
}

inline Vect3f Unpacked(const InTerObject::PlacedVertex& v) { return UnpackNormalShort2(v.normal); }

}  // namespace static_test
