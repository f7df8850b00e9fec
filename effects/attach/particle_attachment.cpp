/*
 * Runs an effect on behalf of an attach point. load obtains the record, bind resolves the root
 * instance and the bone point, and show or start launches the effect. update_pose then feeds it
 * the pose until it finishes. The results are bits: 2 asks for further updates, 1 is returned
 * where no effect needs them.
 */
#include "effects/attach/particle_attachment.h"

#include <cmath>

#include "core/storage/storage.h"

namespace {

// Length of the row's first three elements, which is the pose's scale along that axis.
float RowLength(const Mat4f& m, int row) {
  return std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] + m.m[row][2] * m.m[row][2]);
}

}  // namespace

attachment_c* CreateParticleAttachment(attach_point_c* point) { return new attmnt_particle_c(point); }

void SetParticleAttachmentAlpha(attachment_c& a, float alpha) {
  if (auto* p = dynamic_cast<attmnt_particle_c*>(&a)) p->set_alpha(alpha);
}

attmnt_particle_c::~attmnt_particle_c() {
  if (Effect* e = effect.get()) e->stop();
  effect.release();
  record.reset();
}

void attmnt_particle_c::load(const servlib::storage_folder_c& folder) {
  attachment_c::load(folder);
  const model_instance_c* o = owner();
  const int32_t modelKey = o && o->model ? static_cast<int32_t>(o->model->uid) : 0;
  // False means the record needs no reading, as when another instance with the same model key and
  // uid has loaded it; the blob is then skipped.
  if (!Effects().getData(record, modelKey, static_cast<int32_t>(uid))) return;
  const int i = folder.find_from("effect", 0);
  const auto* blob = i < 0 ? nullptr : dynamic_cast<const servlib::storage_file_c*>(folder.child(i));
  if (blob && blob->data) record->readBinary(blob->data, blob->size);
}

void attmnt_particle_c::save(servlib::storage_folder_c& folder) {
  attachment_c::save(folder);
  if (record) {
    const std::string bytes = record->writeBinary();
    auto* blob = new servlib::storage_file_c();
    blob->name = "effect";
    blob->set(bytes.data(), static_cast<uint32_t>(bytes.size()));
    folder.add(blob);
  }
}

uint32_t attmnt_particle_c::bind() {
  model_instance_c* o = owner();
  rootInstance = RootInstance(o);
  if (auto* own = dynamic_cast<attach_point_ab_c*>(point)) boneAttachPoint = own;
  else boneAttachPoint = o ? find_bone_attach_point(*o) : nullptr;
  if (record && record->autoStart && (flags & kShown)) return try_start();
  return 1;
}

uint32_t attmnt_particle_c::start() {
  // Set even while hidden, so that a later show(true) starts the effect; stop clears it.
  flags |= kStarted;
  Effect* running = effect.get();
  // With layering the old copy is stopped and let go to fade by itself, and the dispatcher gets
  // null and makes a new effect. Otherwise it is handed the running one.
  if (running && record && record->layering && !running->isFinished()) {
    running->stop();
    effect.release();
    running = nullptr;
  }
  if ((flags & kShown) && record) effect = Effects().start(running, *record, owner());
  return 2;
}

uint32_t attmnt_particle_c::update_pose(const Mat4f& pose) {
  Effect* e = effect.get();
  if (!e) return 1;
  EmitterPlacement p;
  p.attach = pose;
  if (model_instance_c* r = rootInstance.get()) p.model = r->placementMatrix();
  p.scale = Vect3f(RowLength(pose, 0), RowLength(pose, 1), RowLength(pose, 2));
  p.attachPoint = boneAttachPoint;
  p.attachment = this;
  e->setPose(p);
  if (!e->isFinished()) return 2;
  effect.release();
  return 1;
}

uint32_t attmnt_particle_c::show(bool on) {
  const uint32_t base = attachment_c::show(on);
  if (!on) return base | stop();
  if (record && (record->autoStart || (flags & kStarted))) return base | try_start();
  return base;
}

uint32_t attmnt_particle_c::stop() {
  flags &= ~kStarted;
  Effect* e = effect.get();
  if (!e) return 1;
  // The handle stays after the stop, so update_pose keeps moving a fading effect and releases it
  // once finished.
  e->stop();
  return e->isFinished() ? 1 : 2;
}

void attmnt_particle_c::set_alpha(float alpha) {
  if (Effect* e = effect.get())
    for (Emitter& emitter : e->emitters) emitter.alpha = alpha;
}
