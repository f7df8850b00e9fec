// Shared meshes as the world's static objects hold them: the cache of meshes by name and
// a handle that keeps one reference and calls its owner back once the mesh's file has
// been read. Main thread only.
#pragma once
#include "render/mesh/mesh.h"

namespace MeshCache {
// The mesh of the name with one reference for the caller: the live one of the render
// core's cache of weak handles, else a new one whose file starts loading.
inline Mesh* get(const char* name) { return Mesh::get(name); }
}  // namespace MeshCache

class MeshHandle final : public MeshLoadWaiter {
 public:
  using Callback = void (*)(void* owner, Mesh& mesh);

  MeshHandle(void* owner, Callback callback) : owner_(owner), callback_(callback) {}
  // Leaves the waiting list, then drops the reference.
  ~MeshHandle() override;

  // Replaces the handle's mesh with the one of the name (dropping the old one); calls
  // back at once when that mesh has been read already, else when it is.
  static void bind(MeshHandle& handle, const char* name);
  // The same with a mesh the caller hands over together with one reference.
  static void bind(MeshHandle& handle, Mesh* mesh);
  // Drops the mesh and stops waiting.
  void release();

  void onMeshLoaded(Mesh& mesh) override;
  Mesh* mesh() const { return mesh_; }

 private:
  Mesh* mesh_ = nullptr;
  void* owner_;
  Callback callback_;
};
