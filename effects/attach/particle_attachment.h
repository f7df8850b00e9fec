// The particle attachment ('p'): plays an effect on an attach point of a model instance.
// The effect record is stored in the attachment record as the binary archive blob
// "effect" and shared by every instance of the model through the dispatcher's record
// cache; the attachment starts and stops running effects through the dispatcher, keeps
// a weak handle to its running effect and hands it the point's pose every frame. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/strings/safe_ptr.h"
#include "effects/dispatch/effect.h"
#include "models/attach/attachment.h"

class attmnt_particle_c final : public attachment_c {
 public:
  static constexpr uint32_t kStarted = 0x800;

  explicit attmnt_particle_c(attach_point_c* point) : attachment_c(point) {}
  ~attmnt_particle_c() override;

  uint32_t start() override;
  uint32_t update_pose(const Mat4f& pose) override;
  uint32_t show(bool on) override;
  uint32_t bind() override;
  uint32_t stop() override;
  void suspend() override { stop(); }
  const char* type_letter() const override { return "p"; }
  void save(servlib::storage_folder_c& folder) override;
  void load(const servlib::storage_folder_c& folder) override;

  // Sets the alpha factor of every emitter of the running effect.
  void set_alpha(float alpha);

  refl::SharedPtr<EffectData> record;
  SafePtr<Effect> effect;
  SafePtr<model_instance_c> rootInstance;
  SafePtr<attach_point_ab_c> boneAttachPoint;
};

// The factory's create function of the 'p' slot.
attachment_c* CreateParticleAttachment(attach_point_c* point);
// The alpha propagation of attachments_c reaching a particle attachment.
void SetParticleAttachmentAlpha(attachment_c& a, float alpha);
