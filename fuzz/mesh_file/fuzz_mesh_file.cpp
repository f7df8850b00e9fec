// The mesh file reader and the mesh-set block reader (with the material lists inside its
// parts) on arbitrary bytes: the input is read as a mesh file, then as a sequence of
// mesh-set blocks. The input is copied to a buffer of its exact length so that any read
// past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "render/mesh/mesh.h"
#include "render/mesh/mesh_set.h"

namespace {
volatile uint64_t g_sink;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  {
    Mesh mesh;
    mesh.load(copy.get(), static_cast<uint32_t>(size));
    uint64_t sum = mesh.collisionTree.size() + mesh.texturePairs.size();
    for (const auto& s : mesh.subMeshes) sum += s->vertexData.size() + s->triangles.size() + s->bones.size();
    g_sink = g_sink + sum;
  }
  const uint8_t* cursor = copy.get();
  const uint8_t* end = copy.get() + size;
  while (cursor < end) {
    const uint8_t* before = cursor;
    MeshSet set;
    const bool whole = MeshSet::read(cursor, end, set);
    for (const MeshPart& part : set.parts) g_sink = g_sink + part.materials.size() + part.meshName.size();
    if (!whole || cursor == before) break;
  }
  return 0;
}
