// Model records built in code with the settings-tree writer, for the store's tests, its
// fuzz seeds and its benchmark: a root folder of record folders, each with the keys a
// test gives it, written in the file's record form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/file/file_access.h"
#include "core/storage/storage.h"
#include "models/params/model_params.h"
#include "refl/BinArchive.h"
#include "render/tests/mesh_fixture.h"

namespace models_test {

using render_test::Bytes;

inline servlib::storage_folder_c* AddFolder(servlib::storage_folder_c& parent, const char* name) {
  auto* f = new servlib::storage_folder_c(name);
  parent.add(f);
  return f;
}

inline void AddBlob(servlib::storage_folder_c& parent, const char* name, const Bytes& bytes) {
  auto* b = new servlib::storage_file_c();
  b->name = servlib::string_c(name);
  b->set(bytes.data(), static_cast<uint32_t>(bytes.size()));
  parent.add(b);
}

// A record folder with its uid.
inline servlib::storage_folder_c* AddRecord(servlib::storage_folder_c& root, const char* name, uint32_t uid) {
  servlib::storage_folder_c* r = AddFolder(root, name);
  r->add_uint("uid", uid);
  return r;
}

// The "params" blob of a record: the parameters in the Bin archive form.
inline Bytes ParamsBlob(ModelParams& params) {
  refl::BinOArchive ar;
  params.serialize(ar);
  const std::string bytes = ar.bytes();
  return Bytes(bytes.begin(), bytes.end());
}

// A "core" block of sub-meshes with these names and no materials.
inline Bytes CoreBlob(const std::vector<std::string>& subMeshes) {
  render_test::MeshSetFixture set;
  set.value = 1;
  set.box = std::vector<float>{-1, -1, 0, 1, 1, 2};
  for (const std::string& name : subMeshes) {
    render_test::PartFixture part;
    part.mesh = name;
    set.parts.push_back(part);
  }
  return set.bytes();
}

inline Bytes RecordBytes(const servlib::storage_folder_c& root) {
  servlib::stream_output_memory_c out;
  root.write(out, 0);
  return Bytes(out.data(), out.data() + out.size());
}

}  // namespace models_test
