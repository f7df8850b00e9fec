// A model with a body part and a cape part, made in code for the cloth's tests and its
// benchmark: a body skeleton (root, spine at 1.5 m, a hand bone off to the side) and a
// cape skeleton whose grid bones "cape<row>_<column>" hang behind the spine in rows 10 cm
// apart, the top row held by the spine. Neither part has a mesh; the model counts as
// loaded. The composer seam must be installed (InstallAnimSeams) before a scene is made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effects/cloth/cloth.h"
#include "models/anim/anim_block.h"
#include "models/anim/anim_composer.h"
#include "models/instance/model_instance.h"
#include "models/store/model.h"

namespace cloth_test {

// An instance outside any location; its aux_flag is settable.
class ClothInstance final : public model_instance_c {
 public:
  location_c* location() override { return nullptr; }
  location_c* set_location(location_c*) override { return nullptr; }
  bool aux_flag() override { return aux; }

  bool aux = true;
};

// A skeleton of separate bones (each its own root) at model-space positions, without rest
// rotations; one reference for the caller.
inline models::AnimBlock* Skeleton(const std::vector<std::string>& names, const std::vector<Vect3f>& at) {
  auto* b = new models::AnimBlock();
  b->addRef();
  for (size_t i = 0; i < names.size(); ++i) {
    b->boneNames.push_back(names[i]);
    b->parents.push_back(-1);
    b->restPose.push_back(DualQuatFromRotationTranslation(Quat(), at[i]));
    b->bindInverse.push_back(DualQuatFromRotationTranslation(Quat(), Vect3f(-at[i].x, -at[i].y, -at[i].z)));
  }
  return b;
}

constexpr float kSpacing = 0.1f;
constexpr float kTop = 1.5f;
constexpr float kBehind = -0.3f;

// Where the cape bone of a grid position rests.
inline Vect3f CapeRest(int32_t row, int32_t column) {
  return Vect3f(static_cast<float>(column - 1) * kSpacing, kBehind, kTop - static_cast<float>(row - 1) * kSpacing);
}

inline std::string CapeBone(int32_t row, int32_t column) {
  return "cape" + std::to_string(row) + "_" + std::to_string(column);
}

// The cloth description: cape part "cape", body part "body", mask "cape", pivot on the
// spine, every top-row bone held by the spine; no damping of the springs' own.
inline ClothData CapeData(int32_t columns) {
  ClothData d;
  d.skeletonName = "body";
  d.capeName = "cape";
  d.capeMask = "cape";
  d.pivotBone.name = TString<char>("spine");
  d.pivotBone.index = 1;
  for (int32_t c = 1; c <= columns; ++c) {
    ClothData::Bind& b = d.binds.emplace_back();
    b.bone.name = TString<char>(CapeBone(1, c).c_str());
    ClothData::BindNode& n = b.nodes.emplace_back();
    n.bone.name = TString<char>("spine");
    n.bone.index = 1;
  }
  return d;
}

struct Scene {
  // A cape of rows x columns grid bones after a root bone; extra bones follow the grid.
  Scene(int32_t rows, int32_t columns, const std::vector<std::string>& extraBones = {}) {
    body = Skeleton({"root", "spine", "hand"}, {{0, 0, 0}, {0, 0, kTop}, {0.5f, 0, 1.0f}});
    std::vector<std::string> names{"root"};
    std::vector<Vect3f> at{{0, 0, 0}};
    for (int32_t r = 1; r <= rows; ++r) {
      for (int32_t c = 1; c <= columns; ++c) {
        names.push_back(CapeBone(r, c));
        at.push_back(CapeRest(r, c));
      }
    }
    for (const std::string& n : extraBones) {
      names.push_back(n);
      at.push_back(Vect3f(-0.2f, kBehind, kTop));
    }
    cape = Skeleton(names, at);
    auto* m = new model_c(7);
    m->addRef();
    m->core.parts.resize(2);
    m->core.parts[0].meshName = "body";
    m->core.parts[1].meshName = "cape";
    m->core.loaded = true;
    m->alphas = {1.0f, 1.0f};
    m->dk = {0.0f, 0.0f};
    m->dks = {0.0f, 0.0f};
    if (instance.model) instance.model->release();
    instance.model = m;
    instance.refresh_parts();
    instance.parts[0].composer->setAnimBlock(body);
    instance.parts[1].composer->setAnimBlock(cape);
  }
  ~Scene() {
    ::AnimBlock* b = body;
    ::AnimBlock* c = cape;
    ::AnimBlock::release(b);
    ::AnimBlock::release(c);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  models::AnimComposer& bodyComposer() { return *instance.get_anim_composer(1); }
  models::AnimComposer& capeComposer() { return *instance.get_anim_composer(2); }

  ClothInstance instance;
  models::AnimBlock* body = nullptr;
  models::AnimBlock* cape = nullptr;
};

}  // namespace cloth_test
