/*
 * Hangs one model on another through an attachment that creates a nested instance from a model uid
 * when it is bound or started. Once running, the attachment shows the instance, gives it the
 * point's pose and may copy values from one of the parent's parts. The instance passes animation
 * events on to its own attachments and plays either a fixed animation or the one its parent names.
 * The attachment deletes the instance, and the instance reads parent and holder without a null
 * test, so both must outlive it. Hooks let other code use these types without naming them.
 */
#include "models/attach/model_attachment.h"

#include <algorithm>

#include "models/anim/record_read.h"
#include "models/update/mi_updater.h"
#include "render/device/render_device.h"
#include "world/location/location.h"

namespace {

using servlib::storage_cursor_s;
using servlib::storage_folder_c;

// How deep models are being created inside models being created, process-wide.
int32_t g_nesting = 0;

attachment_c* CreateModelAttachment(attach_point_c* point) { return new attmnt_model_c(point); }

// Rows 0 to 2 hold a pose's axes and row 3 its position.
Vect3f Row(const Mat4f& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }
void SetRow(Mat4f& m, int r, const Vect3f& v) { m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z; }

// The pose turned about its own Z axis so that its Y axis points along the view direction
// projected onto the plane across Z; Z, the position and the fourth column stay. Looking
// along Z gives no direction to turn to: the pose stays as it is.
Mat4f Billboard(const Mat4f& pose, const Vect3f& forward) {
  Mat4f out = pose;
  const Vect3f z = Row(pose, 2);
  const Vect3f across = forward.cross(z);
  // The limit scales with the length of Z. For a unit view direction it catches an angle to Z
  // whose sine is 1e-6 or less, where the cross product is too short to normalise.
  if (across.dot(across) <= 1e-12f * z.dot(z)) return pose;
  const Vect3f x = across.normalize();
  SetRow(out, 0, x);
  // With the view along (0,1,0) and Z at (0,0,1), X becomes (1,0,0) and Y becomes (0,1,0), the
  // view direction itself.
  SetRow(out, 1, z.cross(x).normalize());
  return out;
}

// Keeps the first part's root on the parent's "Head" bone at every evaluation.
void FollowHead(void* context, models::AnimComposer& composer) {
  auto& self = *static_cast<attach_model_instance_c*>(context);
  if (self.headBone < 0 || composer.localPose.empty()) return;
  models::AnimComposer* source = self.parent->get_anim_composer(-1);
  // Writes the parent's bone over the root of this pose, so the rest of the head hangs from it.
  // Without a composer on the parent the evaluated root stays.
  if (source) source->boneModelTransform(composer.localPose[0], self.headBone);
}

}  // namespace

// Fills the hooks by which instance code creates and queries model attachments. The two queries
// give null for another type of attachment or instance, so callers test the result.
void RegisterModelAttachment(fabrika_c& factory) {
  factory.set_attachment_creator(fabrika_c::model, &CreateModelAttachment);
  attachment_hooks_s& hooks = AttachmentHooks();
  hooks.create_model = [](attach_point_c& point, uint32_t uid) -> attachment_c* {
    auto* a = new attmnt_model_c(&point);
    a->mu = uid;
    // An attachment made at run time has no start event to wait for: being always on, it runs as
    // soon as it is bound.
    a->flags |= attmnt_model_c::kAlwaysOn | attachment_c::kRunTime;
    return a;
  };
  hooks.set_model_animation = [](attachment_c& a, int32_t animation) {
    if (auto* m = dynamic_cast<attmnt_model_c*>(&a)) m->an = animation;
  };
  hooks.model_instance = [](const attachment_c& a) -> model_instance_c* {
    const auto* m = dynamic_cast<const attmnt_model_c*>(&a);
    return m ? m->instance() : nullptr;
  };
  hooks.holder = [](const model_instance_c& instance) -> attachment_c* {
    const auto* i = dynamic_cast<const attach_model_instance_c*>(&instance);
    return i ? i->holder : nullptr;
  };
}

// ---- attmnt_model_c ---------------------------------------------------------------------------

attmnt_model_c::~attmnt_model_c() {
  attach_model_instance_c* i = instance_.get();
  // The pointer is cleared before the delete, so code reached from the instance's destructor finds
  // no instance here.
  instance_ = nullptr;
  delete i;
}

// Can be called repeatedly: bind() and start() both do. An existing instance is kept, and a failed
// creation is remembered in a flag so that later calls do not try again.
void attmnt_model_c::prepare() {
  model_instance_c* parent = owner();
  if (!parent) return;
  // The name of the part to copy from is looked up in the parent's model on each call, since
  // load() leaves the index at -1.
  if ((flags & kCopyAny) && !in.empty() && parent->model)
    inPart = parent->model->find_submesh(std::string_view(in.c_str()));
  if (instance_ || (flags & kCreateFailed) || mu == 0) return;
  instance_ = attach_model_instance_c::create(parent, this, mu);
  if (!instance_) flags |= kCreateFailed;
}

// An always-on attachment is running after this; another one has its instance ready but waits for
// start().
uint32_t attmnt_model_c::bind() {
  prepare();
  if (!(flags & kAlwaysOn)) return 1;
  flags |= kRunning;
  return 3;
}

uint32_t attmnt_model_c::start() {
  prepare();
  flags |= kRunning;
  return 3;
}

// Puts a running instance into the world once. Both show() and update_pose() call it, so an
// attachment started after it was shown still appears at its next pose.
void attmnt_model_c::register_shown() {
  attach_model_instance_c* i = instance_.get();
  if ((flags & kInstanceShown) || !(flags & kRunning) || !i) return;
  i->attachedVisible = true;
  i->apply_visibility();
  flags |= kInstanceShown;
  // Comes last, with the shown flag already set, because starting animations may delete this
  // attachment. Callers check that it is alive before they touch a member.
  i->sync_with_parent();
}

uint32_t attmnt_model_c::show(bool on) {
  SafePtr<attachment_c> alive(this);
  uint32_t result = attachment_c::show(on);
  // The base call may have deleted this object, so nothing but the local result is used.
  if (!alive) return result;
  if (on) {
    register_shown();
    if (alive && (flags & kAlwaysOn) && (flags & kInstanceShown)) result |= kKeepUpdating;
  } else if (flags & kInstanceShown) {
    if (attach_model_instance_c* i = instance_.get()) {
      // Hiding keeps the instance and takes it out of the world, so it can be shown again without
      // being created anew.
      i->attachedVisible = false;
      i->apply_visibility();
    }
    flags &= ~kInstanceShown;
  }
  return result;
}

uint32_t attmnt_model_c::update_pose(const Mat4f& pose) {
  SafePtr<attachment_c> alive(this);
  register_shown();
  if (!alive) return 1;
  attach_model_instance_c* i = instance_.get();
  if (!i) return 3;
  if (!(flags & kInstanceShown)) return 1;
  // AT_MOUNT leaves the placement untouched, AT_BILLBOARD turns the pose towards the view, and
  // other types, like an instance without a model, take the pose as it is.
  switch (i->model ? i->model->params.attachType : AT_ROOT) {
    case AT_MOUNT: break;
    case AT_BILLBOARD: i->set_placement_matrix(Billboard(pose, GetCameraForward())); break;
    default: i->set_placement_matrix(pose); break;
  }
  model_instance_c* parent = owner();
  // The index is checked against the parent's parts at each update, as it was found earlier and is
  // -1 when no part was named or found.
  if (parent && inPart >= 0 && static_cast<size_t>(inPart) < parent->parts.size()) {
    const MeshInstanceState& from = parent->parts[static_cast<size_t>(inPart)];
    for (MeshInstanceState& to : i->parts) {
      if (flags & kCopyAlpha) to.alpha = from.alpha;
      if (flags & kCopyDk) to.refractionStrength = from.refractionStrength;
      if (flags & kCopyDks) to.refractionScale = from.refractionScale;
      if (flags & kCopyClipPlanes) {
        // The count is reset first, so planes that the parent's part has lost do not linger on
        // this one.
        to.clipPlaneCount = 0;
        for (int32_t k = 0; k < from.clipPlaneCount; ++k) to.setClipPlane(from.clipPlanes[k].key, from.clipPlanes[k].plane);
      }
    }
  }
  if (i->updateReasons & 0xFFFFu) i->update();
  return 3;
}

// Ends the event animations, then hides the instance unless the attachment is always on; in that
// case it stays shown and running.
uint32_t attmnt_model_c::stop() {
  SafePtr<attachment_c> alive(this);
  if (attach_model_instance_c* i = instance_.get()) i->stop_event_animations();
  if (!alive) return 1;
  if (flags & kAlwaysOn) return 3;
  if (flags & kInstanceShown) show(false);
  // With this flag cleared, register_shown() does nothing, so a later pose cannot bring the
  // instance back before the next start.
  flags &= ~kRunning;
  return 1;
}

void attmnt_model_c::suspend() {
  if (attach_model_instance_c* i = instance_.get()) i->leave_updates();
}

void attmnt_model_c::pre_update() {
  attach_model_instance_c* i = instance_.get();
  if (!i) return;
  if (i->waitingForHead) {
    // A head created before its model had loaded is hooked here, on the first update that finds it
    // loaded.
    if (i->is_loaded()) i->hook_head();
  } else {
    i->keep_head_hooked();
  }
  // If the stamp equals the frame counter, the animations have already advanced in this frame and
  // must not move twice.
  if (i->lastAdvanceStamp != static_cast<int32_t>(g_renderDevice.frameCounter) && i->is_loaded())
    i->advance_animations(false);
}

// load() reads the fields through one forward cursor, so the two must keep the same order: the
// base part, mu, an, in. The animation is stored as a signed number because -1 is a valid value.
void attmnt_model_c::save(storage_folder_c& folder) {
  attachment_c::save(folder);
  folder.add_uint("mu", mu);
  auto* stored = new servlib::storage_int_c;
  stored->name = servlib::string_c("an");
  stored->value = an;
  folder.add(stored);
  folder.add_str("in", in);
}

void attmnt_model_c::load(const storage_folder_c& folder) {
  attachment_c::load(folder);
  storage_cursor_s c{&folder};
  mu = models::record::ReadUint(c, "mu");
  an = models::record::ReadInt(c, "an", 0);
  const auto* i = models::record::Next(c, "in");
  in = i ? i->get_str() : servlib::string_c();
  // The index belonged to the old name; prepare() looks it up again.
  inPart = -1;
}

// ---- attach_model_instance_c -------------------------------------------------------------------

attach_model_instance_c::attach_model_instance_c(model_instance_c* parent, attmnt_model_c* holder)
    : parent(parent), holder(holder) {}

attach_model_instance_c* attach_model_instance_c::create(model_instance_c* parent, attmnt_model_c* holder,
                                                         uint32_t uid) {
  // A model that directly or indirectly attaches itself would create instances without end. At the
  // limit the result is null, which the holder records as a failed creation.
  if (g_nesting >= kMaxNesting) return nullptr;
  ++g_nesting;
  auto* i = new attach_model_instance_c(parent, holder);
  {
    // The guard covers the setting of the model and ends with this block, before a head is hooked.
    mi_loading_guard_s building;
    i->set_model(uid);
  }
  --g_nesting;
  // A head that has already loaded is hooked now; otherwise the flag leaves it to pre_update().
  if (i->model && i->model->params.partType == PT_HEAD) {
    i->waitingForHead = true;
    if (i->is_loaded()) i->hook_head();
  }
  return i;
}

attach_model_instance_c::~attach_model_instance_c() {
  flags |= kDestroying;
  // The records go while this object is still whole, since they were created with a pointer to it.
  drop_record(base_layer);
  drop_record(over_layer);
  // Its attachments listen through the parent: they leave the parent's list here, while
  // the forwarding still reaches it.
  delete attachments;
  attachments = nullptr;
}

void attach_model_instance_c::drop_record(layer_e layer) {
  anim_run_s* run = records[layer];
  // The slot is emptied before the delete, so code reached from the record's destructor does not
  // find it. An empty slot is allowed.
  records[layer] = nullptr;
  delete run;
}

int32_t attach_model_instance_c::parent_id(layer_e layer) const {
  // The parent keeps the animation for the base layer in logic parameter 2 and the one for the
  // over layer in 3.
  return static_cast<int32_t>(parent->logic_params().get(layer == base_layer ? 2 : 3));
}

location_c* attach_model_instance_c::set_location(location_c* location) {
  location_c* before = scene_;
  scene_ = location;
  return before;
}

void attach_model_instance_c::hook_head() {
  // Cleared before the checks, so hooking is tried once: a parent without exactly one hierarchy,
  // or without the bone, leaves the head where its attach point puts it.
  waitingForHead = false;
  refresh_parts();
  if (parts.empty() || !parent->model || parent->model->hierarchy.size() != 1) return;
  const ::AnimBlock* block = parent->model->hierarchy[0].block;
  const int32_t bone = block ? block->findBone("Head") : -1;
  if (bone < 0) return;
  headBone = bone;
  // Zero makes the head play the animations its parent names instead of a fixed one.
  holder->an = 0;
  keep_head_hooked();
}

void attach_model_instance_c::keep_head_hooked() {
  if (headBone < 0 || parts.empty()) return;
  // Binding the composers again takes the hook off: it is put back.
  auto* c = dynamic_cast<models::AnimComposer*>(GetPoseSource(parts[0]));
  // Nothing to do without a composer or when the hook is already in place, so this can run at each
  // update.
  if (!c || (c->postProcess == &FollowHead && c->postProcessContext == this)) return;
  c->postProcess = &FollowHead;
  c->postProcessContext = this;
}

// ---- fades, placement, composers ------------------------------------------------------------------

void attach_model_instance_c::start_alpha_fade(std::string_view part, int32_t ms, float target) {
  // While the parent's part supplies this value, update_pose() overwrites it each time, so a fade
  // here would have no lasting effect. The two fades below follow the same rule.
  if (!(holder->flags & attmnt_model_c::kCopyAlpha)) model_instance_c::start_alpha_fade(part, ms, target);
}

void attach_model_instance_c::start_dk_fade(std::string_view part, int32_t ms, float target) {
  if (!(holder->flags & attmnt_model_c::kCopyDk)) model_instance_c::start_dk_fade(part, ms, target);
}

void attach_model_instance_c::start_dks_fade(std::string_view part, int32_t ms, float target) {
  if (!(holder->flags & attmnt_model_c::kCopyDks)) model_instance_c::start_dks_fade(part, ms, target);
}

void attach_model_instance_c::set_placement_matrix(const Mat4f& m) {
  model_instance_c::set_placement_matrix(m);
  flags |= kPlacementGiven;
  // Tried again with each placement, because a parent without a location could not take the
  // instance into the world when it was first shown.
  apply_visibility();
}

models::AnimComposer* attach_model_instance_c::get_anim_composer(int32_t index) {
  models::AnimComposer* own = model_instance_c::get_anim_composer(index);
  return dynamic_cast<models::AnimComposer*>(parent->part_composer(own));
}

void attach_model_instance_c::attach_updatable(updatable_c* u, bool attach) {
  // Only attaching is filtered. A detach passes through whatever the flags say.
  if (attach && (holder->flags & attmnt_model_c::kCopyClipPlanes)) {
    const auto* a = dynamic_cast<const attachment_c*>(u);
    if (a && a->type_letter()[0] == 'c') return;  // the parent's part gives the clip planes
  }
  model_instance_c::attach_updatable(u, attach);
}

// ---- the scene -----------------------------------------------------------------------------------

void attach_model_instance_c::apply_visibility() {
  if (attachedVisible && !inWorld) {
    location_c* here = parent->location();
    if (!here) return;
    scene_ = here;
    linkLoose(*here);
    inWorld = true;
    if (attachments) attachments->update_conditions();
    register_active();
    register_idle();
    reset_part_values();
  } else if (inWorld && !attachedVisible) {
    // The attachments are hidden while the instance is still linked, and the scene pointer is
    // cleared after the steps that may need it.
    if (attachments) attachments->hide_everything();
    WorldObject::unlink();
    leave_updates();
    scene_ = nullptr;
    inWorld = false;
  }
}

void attach_model_instance_c::submit() { draw_parts(0); }

bool attach_model_instance_c::intersectRay(const Ray& ray, float& t) { return ray_test(ray, t); }

// ---- event animations ----------------------------------------------------------------------------

void attach_model_instance_c::stop_event_animations() {
  for_each_attached_model(
      [](model_instance_c& i, void*) {
        if (auto* a = dynamic_cast<attach_model_instance_c*>(&i)) {
          a->drop_record(base_layer);
          a->drop_record(over_layer);
        }
        return true;
      },
      nullptr, true);
}

// Drives the base layer. An id the model lacks is ignored and the running animation goes on; the
// id already playing is not restarted.
void attach_model_instance_c::play_animation(int32_t id, int32_t flag) {
  (void)flag;
  if (id == 0) {
    stop_event_animations();
    return;
  }
  if (!model || !model->find_animation(static_cast<uint32_t>(id))) return;
  anim_run_s* run = records[base_layer];
  if (!run) records[base_layer] = new anim_run_s(this, static_cast<uint32_t>(id), nullptr, 0, 0);
  else if (run->animation_id() != static_cast<uint32_t>(id)) run->start(static_cast<uint32_t>(id), 0, 0);
}

void attach_model_instance_c::on_animation_started(animation_part_c& part, float position, bool is_base) {
  // Starting a record below may lead back into this method, and the flag ends such a nested call
  // at once.
  if (flags & kStartingGuard) return;
  flags |= kStartingGuard;
  SafePtr<model_instance_c> alive(this);
  model_instance_c::on_animation_started(part, position, is_base);
  // If the instance is gone, the guard flag went with it and must not be cleared.
  if (!alive) return;
  const layer_e layer = is_base ? base_layer : over_layer;
  const int32_t id = parent_id(layer);
  // Only a model set to follow its parent (an is 0) starts here; a fixed animation is left to the
  // events.
  if (holder->an == 0 && id > 0) {
    if (records[layer] && records[layer]->animation_id() != static_cast<uint32_t>(id)) drop_record(layer);
    if (!records[layer]) records[layer] = new anim_run_s(this, static_cast<uint32_t>(id), this, 0, 0);
    records[layer]->start(static_cast<uint32_t>(id), part.link, 0);
    // The record starts at its beginning, and this brings it to the position the parent has
    // reached.
    records[layer]->sync(*this, position, is_base);
  }
  flags &= ~kStartingGuard;
}

void attach_model_instance_c::on_animation_event(uint32_t link_key, float speed, uint32_t animation_id,
                                                 int32_t length) {
  const layer_e layer = animation_id < 1000 ? base_layer : over_layer;
  // While an over animation plays, events of the base layer, those with ids below 1000, are
  // dropped for this model and those below it.
  if (layer == base_layer && over_animation_flag()) return;
  SafePtr<model_instance_c> alive(this);
  model_instance_c::on_animation_event(link_key, speed, animation_id, length);
  if (!alive) return;
  if ((flags & kStepping) || !model || model->animations.empty()) return;
  // A fixed animation ignores events of other animations once it has a record. With an = 5, an
  // event of animation 7 starts 5 if nothing plays yet and changes nothing afterwards.
  if (holder->an > 0 && static_cast<uint32_t>(holder->an) != animation_id && records[layer]) return;
  // Stored before the call, because play_record() reads the link and length from here.
  keptLink[layer] = link_key;
  keptLength[layer] = length;
  play_record(layer, speed);
}

// Chooses the animation for a layer: the parent's if an is 0, the fixed one if an is positive,
// none if it is negative. It then creates, keeps or restarts the record and sets its speed.
void attach_model_instance_c::play_record(layer_e layer, float speed) {
  int32_t id = holder->an == 0 ? parent_id(layer) : holder->an;
  if (holder->an >= 0 && id > 0 && model) {
    bool restart = true;
    // An id below 1000 that the model lacks falls back to 1 without a restart: if the parent goes
    // from 12 to 13 and the model has neither, animation 1 plays on through the change.
    if (!model->find_animation(static_cast<uint32_t>(id)) && id < 1000 && id != 1) {
      id = 1;
      restart = false;
    }
    const auto want = static_cast<uint32_t>(id);
    const bool exists = model->find_animation(want) != nullptr;
    // The old record gives way only if the wanted animation exists; otherwise it plays on.
    if (records[layer] && records[layer]->animation_id() != want && exists) drop_record(layer);
    if (!records[layer]) {
      records[layer] = new anim_run_s(this, want, this, keptLink[layer], keptLength[layer]);
    } else if (restart && records[layer]->animation_id() == want) {
      const animation_part_c* part = records[layer]->state.part;
      // The record is left running when its part has the kept link but another length. With link 7
      // and kept length 60, a part of length 40 goes on, while one of length 60 starts over.
      const bool goesOn = part && part->length() != keptLength[layer] && part->link == keptLink[layer];
      if (!goesOn) records[layer]->start(want, keptLink[layer], keptLength[layer]);
    }
  }
  if (records[layer]) records[layer]->set_factor(speed);
}

void attach_model_instance_c::sync_with_parent() {
  // If an animation run is being processed at this moment, its event is replayed for the newly
  // shown model, so that it joins in. Otherwise the over layer starts at normal speed and the
  // animations advance.
  anim_run_s* running = anim_run_s::current;
  if (running && running->state.part) {
    on_animation_event(running->state.part->link, running->state.factor, running->animation_id(),
                       running->state.part->length());
    return;
  }
  SafePtr<model_instance_c> alive(this);
  play_record(over_layer, 1.0f);
  if (alive) advance_animations(true);
}

int32_t attach_model_instance_c::ensureIdleAnimation() {
  if (over_animation_flag()) return 1;
  // Set before the model is checked, so it holds even when 0 is returned for a missing animation
  // 1001. onAnimationEnd() reads it to detach the model once an over animation has finished.
  playOnce = true;
  if (!model || !model->find_animation(1001)) return 0;
  if (records[over_layer] && records[over_layer]->animation_id() != 1001) drop_record(over_layer);
  if (!records[over_layer]) records[over_layer] = new anim_run_s(this, 1001, this, 0, 0);
  return 1;
}

bool attach_model_instance_c::onAnimationEnd(anim_run_s& run) {
  if (&run != records[over_layer] || run.animation_id() <= 999) return false;
  // The instance's list destroys the finished run, also when the instance goes with it.
  records[over_layer] = nullptr;
  run.state.flags |= anim_state_s::kOwned;
  // This may delete the instance, so it comes after the record is handed over, and no member is
  // touched afterwards.
  if (playOnce) parent->detach_model_instance(this);
  return true;
}
