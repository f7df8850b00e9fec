// Model descriptions: everything known about one kind of model before it is placed, built
// from its record in "models.strg" and shared by every instance of the model.
//
// Model is the geometry core: the mesh set of the record's "core" block, whose parts are
// the description's sub-meshes. model_c adds the record's uid, the anim blocks of its
// skeleton hierarchy, its parameters, its animations, the default shading values of its
// sub-meshes and the record's attachment folder. Main thread only; the store builds descriptions under
// its lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/storage.h"
#include "core/strings/safe_ptr.h"
#include "models/anim/animation.h"
#include "models/events/evhandler.h"
#include "models/params/model_params.h"
#include "render/mesh/anim_seams.h"
#include "render/mesh/mesh_set.h"

class Model : public SharedObject, public SafeObject {
 public:
  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model() override = default;

  // Reads the core block into the model (sub-meshes, box, flags, collision mesh name),
  // then requests every sub-mesh's mesh and textures and the collision mesh, holding
  // counted references. A damaged block keeps the sub-meshes read before the damage;
  // no block leaves the core empty.
  static void loadCore(Model& model, const uint8_t* data, uint32_t size);

  int32_t subMeshCount() const { return static_cast<int32_t>(core.parts.size()); }
  const std::string& subMeshName(int32_t i) const { return core.parts[static_cast<size_t>(i)].meshName; }
  // Every sub-mesh's mesh, skeleton and materials are loaded (true once, then cached).
  bool subMeshesReady() { return MeshSetIsLoaded(core); }

  MeshSet core;
};

class model_c : public Model {
 public:
  // One anim block of the skeleton hierarchy, with the file name it was requested by.
  struct HierarchyEntry {
    AnimBlock* block = nullptr;  // one reference
    std::string name;
  };

  explicit model_c(uint32_t uid) : uid(uid) {}
  ~model_c() override;

  // Fills the description from its stored record: the hierarchy's anim blocks (their
  // loading starts), the attachment folder, the parameters, the default alphas, dk and
  // dks of the sub-meshes, and the core; then brings the shading defaults up to the
  // sub-mesh count. The record must outlive the description (the store keeps it).
  void load(const servlib::storage_folder_c& record);

  // The core's resources and every hierarchy anim block have loaded.
  bool resources_ready();
  // The first animation of that id (its index in `index` when given); null, and the
  // animation count as the index, when none.
  animation_c* find_animation(uint32_t id, int32_t* index = nullptr) const;
  // The first part of that uid, the animations and their parts searched in order, with
  // the animation that holds it; null when none.
  animation_part_c* find_part(uint32_t uid, animation_c** owner = nullptr) const;
  // Index of the hierarchy entry of that anim block name; -1 when none.
  int32_t find_hierarchy(std::string_view name) const;
  // Index of the first sub-mesh of that name; -1 when none.
  int32_t find_submesh(std::string_view name) const;
  // "name*N" names sub-mesh N when sub-mesh N has that name, for models where several
  // sub-meshes share one; anything else is looked up as a whole name.
  int32_t find_submesh_indexed(std::string_view text) const;
  // Index of the first sub-mesh whose name begins with the first n bytes of the text
  // (compared as zero-terminated texts; n <= 0 matches any name); -1 when none.
  int32_t find_submesh_prefix(const char* text, int32_t n) const;

  uint32_t uid;
  const servlib::storage_folder_c* attachments = nullptr;  // the record's "attchs"
  std::vector<HierarchyEntry> hierarchy;
  // Per sub-mesh defaults, filled up to the sub-mesh count when the record gives at least
  // one value (alphas with 1, dk and dks with 0); empty when it gives none.
  std::vector<float> alphas;
  std::vector<float> dk;
  std::vector<float> dks;
  ModelParams params;
  std::vector<std::unique_ptr<animation_c>> animations;  // in record order
  // The event handlers; a delayed handler runs only while its model still holds it.
  std::vector<std::unique_ptr<evhandler_c>> handlers;

 private:
  void releaseHierarchy();
};
