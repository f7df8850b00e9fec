// The static models of a location file: placed once, found through the location's
// spatial tree by their world box, drawn once their model has loaded and ray-tested
// against their capsules or mesh. One may carry an interactive record and loop a state
// animation. Main thread only.
#pragma once
#include <memory>

#include "models/instance/model_instance_cl.h"
#include "world/scene/world_object.h"

class model_instance_static_c final : public StaticWorldObject, public model_instance_cl_c {
 public:
  model_instance_static_c();
  ~model_instance_static_c() override;

  // The layer's load; then the world box: the model's box, or (-0.5, -0.5, 0) to
  // (0.5, 0.5, 1) for a model without one, through the placement.
  bool loadFromRecord(location_c& location, const servlib::storage_folder_c& record) override;
  // Joins the head of the location's static list (the tree takes it at its rebuild).
  void onAddedToLocation(location_c& location) override;
  void onRemovedFromLocation(location_c& location) override;
  // Starts the state animation 1, then registers.
  void registerForUpdate(location_c& location) override;
  // Moves the world box with the model.
  void setLayeredPosition(const Vect3f& point, int32_t layer) override;
  void setLoopingAnimation(uint32_t animationId) override { setOwnedRunner(stateAnimation, animationId); }

  // The scene object: the parts drawn once the model has loaded; capsules, else the mesh.
  void submit() override;
  bool intersectRay(const Ray& ray, float& t) override { return ray_test(ray, t); }
  bool carriesWalkers() const override { return true; }

  // The world box of the model at its placement.
  void computeBox();

  std::unique_ptr<anim_run_s> stateAnimation;
};
