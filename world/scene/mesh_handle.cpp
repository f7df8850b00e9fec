/*
 * Hands one mesh reference to a handle and forwards the mesh's load notice to the owner.
 */
#include "world/scene/mesh_handle.h"

MeshHandle::~MeshHandle() { release(); }

void MeshHandle::release() {
  cancel();
  if (mesh_) mesh_->release();
  mesh_ = nullptr;
}

void MeshHandle::bind(MeshHandle& handle, const char* name) { bind(handle, MeshCache::get(name)); }

void MeshHandle::bind(MeshHandle& handle, Mesh* mesh) {
  handle.release();
  // Set before wait(), which may call back at once.
  handle.mesh_ = mesh;
  if (mesh) mesh->wait(handle);
}

void MeshHandle::onMeshLoaded(Mesh& mesh) {
  if (callback_) callback_(owner_, mesh);
}
