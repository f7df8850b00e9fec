#include "world/scene/mesh_handle.h"

MeshHandle::~MeshHandle() { release(); }

void MeshHandle::release() {
  cancel();
  if (mesh_) mesh_->release();
  mesh_ = nullptr;
}

void MeshHandle::bind(MeshHandle& handle, const char* name) {
  Mesh* next = MeshCache::get(name);
  handle.release();
  handle.mesh_ = next;
  next->wait(handle);
}

void MeshHandle::onMeshLoaded(Mesh& mesh) {
  if (callback_) callback_(owner_, mesh);
}
