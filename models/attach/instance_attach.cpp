// The model instance's operations on what hangs on it: its attach points and attached
// models, its collision capsules, its in-radius handlers and its shading record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/color.h"
#include "core/util/messages.h"
#include "models/attach/attachment.h"
#include "models/events/evmgr.h"
#include "models/params/model_prm.h"
#include "models/update/mi_updater.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"

namespace {
// applyAppearance reads this value as "leave the point's models as they are", which is different
// from 0, the value that empties the point.
constexpr uint32_t kKeepModel = 0xFFFFFFFFu;
constexpr uint32_t kFinished = 0x200000;

// A null instance and an instance without a model both give 0, so a search for a non-zero uid
// passes over them.
uint32_t ModelUid(const model_instance_c* i) { return i && i->model ? i->model->uid : 0; }

// Detaches and deletes, from the last to the first, the model attachments of the point
// that match.
template <class Match>
void RemoveModels(attach_point_c& p, Match match) {
  for (size_t i = p.attachments.size(); i-- > 0;) {
    // The size is read again in case a removal shortens the list by more than one: if removing
    // index 4 leaves two entries, 3 and 2 are skipped and the walk goes on at 1.
    if (i >= p.attachments.size()) continue;
    attachment_c* a = p.attachments[i];
    if (IsModelAttachment(*a) && match(AttachedInstance(*a))) p.remove_attachment(i);
  }
}
}  // namespace

const mi_shading_params_s& mi_shading_params_s::defaults() {
  static const mi_shading_params_s kDefaults;
  return kDefaults;
}

// Reuses the container if there is one and deletes it when the model brings no attachments.
// Binding waits until the points are loaded.
void model_instance_c::rebuild_attachments() {
  if (model && model->attachments) {
    if (!attachments) attachments = new attachments_c(this);
    attachments->load_points(*model->attachments);
  } else {
    delete attachments;
    attachments = nullptr;
  }
  if (attachments)
    for (attach_point_c* p : attachments->points) p->bind_all();
}

// Returns the first point of the kind. With create set, a missing point is made and added, so the
// result is not null; callers that pass true dereference it without a test. Without create,
// nothing is allocated.
attach_point_c* model_instance_c::get_attach_point(int32_t kind, bool create) {
  if (!attachments) {
    if (!create) return nullptr;
    attachments = new attachments_c(this);
  }
  for (attach_point_c* p : attachments->points)
    if (p->type == kind) return p;
  if (!create) return nullptr;
  auto* p = new attach_point_model_c(this);
  p->type = kind;
  add_attach_point(p);
  return p;
}

void model_instance_c::add_attach_point(attach_point_c* point) {
  if (!attachments) attachments = new attachments_c(this);
  attachments->points.push_back(point);
}

// Builds the attachment through the hook, appends it to the point, then binds, shows and places it
// at once. Null comes back for a zero uid, a null point or a missing hook. It can also come back
// when the attachment was added but its instance could not be created; the attachment then stays
// on the point.
model_instance_c* model_instance_c::attach_model(uint32_t uid, attach_point_c* point, int32_t animation, bool place) {
  if (!uid) {
    ErrorMessage("zero uid attach model");
    return nullptr;
  }
  const attachment_hooks_s& hooks = AttachmentHooks();
  attachment_c* a = point && hooks.create_model ? hooks.create_model(*point, uid) : nullptr;
  if (!a) return nullptr;
  // The animation is set before bind(), because binding may already create the instance that plays
  // it.
  if (hooks.set_model_animation) hooks.set_model_animation(*a, animation);
  point->append(a);
  if (place) {
    a->atr = std::make_unique<Mat4f>();
    a->atr->setUniform(1);
    a->flags |= attachment_c::kOwnOrientation;
  }
  a->enrol(a->bind());
  location_c* here = location();
  // Shown only if the holder stands in a location, that location is not the one being destroyed,
  // and the locations are not shutting down. Otherwise the attachment is bound but hidden.
  a->show(!LocationsShuttingDown() && here && here != LocationBeingDestroyed());
  Mat4f pose;
  // The pose is given here so that the new model does not wait for a later update to reach its
  // place.
  point->pose(pose, 0);
  a->update_pose(pose);
  return AttachedInstance(*a);
}

model_instance_c* model_instance_c::attachModelAt(int32_t kind, uint32_t uid, int32_t animation, bool place) {
  if (!uid) return nullptr;
  model_instance_c* i = attach_model(uid, get_attach_point(kind, true), animation, place);
  // A model on any point but APT_INFO takes the reflected flag. The holder's loaded flag is
  // dropped after the attempt, even if no instance came of it; a zero uid returns earlier and
  // leaves it alone.
  if (i && kind != APT_INFO) i->flags |= kReflected;
  flags &= ~kLoaded;
  return i;
}

// Searches from the last attachment to the first, so the latest match wins. The point is created
// if the instance has none of this kind, so even a search that finds nothing can add an empty
// point.
model_instance_c* model_instance_c::find_attached_model(int32_t kind, uint32_t uid) {
  attach_point_c* p = get_attach_point(kind, true);
  for (size_t i = p->attachments.size(); i-- > 0;) {
    const attachment_c* a = p->attachments[i];
    if (!IsModelAttachment(*a)) continue;
    model_instance_c* held = AttachedInstance(*a);
    // Uid 0 accepts the first model attachment met, and its instance may be null if creation
    // failed. A non-zero uid cannot return null here, since ModelUid gives 0 for a null instance.
    if (uid == 0 || ModelUid(held) == uid) return held;
  }
  return nullptr;
}

// Finds the attachment by the address of its instance and removes it. A model attachment deletes
// its instance, so the caller must not use the pointer after a match.
void model_instance_c::detach_model_instance(model_instance_c* attached) {
  if (!attachments || !attached) return;
  for (size_t pi = 0; pi < attachments->points.size(); ++pi) {
    attach_point_c* p = attachments->points[pi];
    for (size_t i = 0; i < p->attachments.size(); ++i) {
      if (!IsModelAttachment(*p->attachments[i]) || AttachedInstance(*p->attachments[i]) != attached) continue;
      p->remove_attachment(i);
      // An unnamed point exists for what hangs on it and goes when it is empty; a named one stays.
      // The return must follow, since the point and both indices may no longer be valid.
      if (p->attachments.empty() && p->type == attach_point_c::kUnnamedKind) attachments->remove_point(pi);
      return;
    }
  }
}

// Uid 0 removes the point's model attachments whatever their model; attachments of other types
// stay.
void model_instance_c::removeModelAttachments(int32_t kind, uint32_t uid) {
  RemoveModels(*get_attach_point(kind, true),
               [uid](model_instance_c* i) { return uid == 0 || ModelUid(i) == uid; });
}

// Looks at the unnamed point alone and matches by the part type in the model's parameters.
// Instances without a model do not match and stay.
void model_instance_c::remove_kind_attachments(int32_t partType) {
  RemoveModels(*get_attach_point(attach_point_c::kUnnamedKind, true), [partType](model_instance_c* i) {
    return i && i->model && static_cast<int32_t>(i->model->params.partType) == partType;
  });
}

void model_instance_c::removeFinishedAttachedModels() {
  if (!attachments) return;
  // Points are walked from the end because remove_point(pi) shifts those behind it: after point 2
  // is removed, 1 and 0 are still where they were.
  for (size_t pi = attachments->points.size(); pi-- > 0;) {
    attach_point_c* p = attachments->points[pi];
    RemoveModels(*p, [](model_instance_c* i) { return i && (i->flags & kFinished); });
    if (p->attachments.empty() && p->type == attach_point_c::kUnnamedKind) attachments->remove_point(pi);
  }
}

void model_instance_c::setAttachmentsVisible(bool show) {
  // The callback captures nothing, so the wanted state reaches it through the void pointer.
  for_each_attached_model(
      [](model_instance_c& i, void* arg) {
        if (*static_cast<bool*>(arg)) i.flags &= ~kHidden;
        else i.flags |= kHidden;
        return true;
      },
      &show, true);
}

void model_instance_c::stop_attachment(uint32_t uid) {
  if (!attachments) return;
  if (attachment_c* a = attachments->find_by_uid(uid)) a->enrol(a->stop());
}

// True means that an attachment with this uid was found, not that it runs: the result of
// try_start() goes to enrol() and not to the caller.
bool model_instance_c::start_attachment(uint32_t uid) {
  attachment_c* a = attachments ? attachments->find_by_uid(uid) : nullptr;
  if (!a) return false;
  a->enrol(a->try_start());
  return true;
}

void model_instance_c::set_label_visible(uint32_t label, bool show) {
  if (!attachments) return;
  for (size_t pi = 0; pi < attachments->points.size(); ++pi) {
    attach_point_c* p = attachments->points[pi];
    for (size_t i = 0; i < p->attachments.size(); ++i) {
      attachment_c* a = p->attachments[i];
      if (a->label == label) {
        // Starting comes before the descent below, because a start may create the instance whose
        // own attachments are then searched for the label.
        a->enrol(show ? a->try_start() : a->stop());
        if (!show) continue;  // a hidden label is not searched below it
      }
      if (model_instance_c* held = AttachedInstance(*a)) held->set_label_visible(label, show);
    }
  }
}

// Swaps the models on the element points for those of the given element, then renews the sound
// model. A point's entry has three cases: kKeepModel keeps its models and passes the element down
// to them, 0 empties the point, and another value, say 700, replaces what hangs there with model
// 700 and applies the element to it. An element out of range skips the points but still reaches
// the sound part.
void model_instance_c::applyAppearance(int32_t element) {
  const ModelPrm& prm = modelPrm();
  if (attachments && element >= 0 && element < kElementTypeCount) {
    const ModelPrm::Element& e = prm.elements[element];
    for (size_t pi = 0; pi < attachments->points.size(); ++pi) {
      attach_point_c* p = attachments->points[pi];
      // Points of other kinds keep this value, so their models stay and only receive the element.
      uint32_t uid = kKeepModel;
      switch (p->type) {
        case APT_ELEMENT_POINT: uid = e.point; break;
        case APT_ELEMENT_WIDE: uid = e.wide; break;
        case APT_ELEMENT_BOW: uid = e.bow; break;
        case APT_ELEMENT_SHOT: uid = e.shot; break;
        case APT_ELEMENT_BURST: uid = e.burst; break;
        default: break;
      }
      if (uid == kKeepModel) {
        for (size_t i = 0; i < p->attachments.size(); ++i)
          if (model_instance_c* held = AttachedInstance(*p->attachments[i])) held->applyAppearance(element);
        continue;
      }
      p->detachAll();
      if (uid == 0) continue;
      // Animation -1 makes a model attachment start no animation from its parent's events, since
      // play_record asks for a number of 0 or more.
      if (model_instance_c* held = attach_model(uid, p, -1, false)) held->applyAppearance(element);
    }
  }
  const auto sound = model ? static_cast<int32_t>(model->params.weaponSoundType) : 0;
  // Type 0 leaves the sound point as it is. Other types clear it first, so a type out of range or
  // without a sound character ends with an empty point.
  if (sound == 0) return;
  removeModelAttachments(APT_SOUND, 0);
  if (sound < 0 || sound >= kWeaponSoundTypeCount || prm.soundCharacters[sound] == 0) return;
  if (model_instance_c* held = attach_model(prm.soundCharacters[sound], get_attach_point(APT_SOUND, true), -1, false))
    held->flags |= kReflected;
  flags &= ~kLoaded;
}

void model_instance_c::on_logic_param_changed(int32_t index) {
  (void)index;
  const std::vector<void*> listeners = logicListeners;  // a re-evaluation may change the list
  for (void* l : listeners) {
    // The changed index is not looked at: each listener that has a condition evaluates it again,
    // whichever parameter moved.
    auto* a = static_cast<attachment_c*>(l);
    if (a->cnd) a->reevaluate();
  }
}

void model_instance_c::on_animation_started(animation_part_c& part, float position, bool is_base) {
  if (!attachments) return;
  SafePtr<model_instance_c> alive(this);
  // The instances are gathered before the first call, since a handler may change the points or
  // delete a model. Deleted ones are skipped, and the walk ends if this instance itself is gone.
  std::vector<SafePtr<model_instance_c>> held;
  for (attach_point_c* p : attachments->points)
    for (attachment_c* a : p->attachments)
      if (model_instance_c* i = AttachedInstance(*a)) held.emplace_back(i);
  for (SafePtr<model_instance_c>& i : held) {
    if (!alive) return;
    if (i) i->on_animation_started(part, position, is_base);
  }
}

void model_instance_c::on_animation_event(uint32_t link_key, float speed, uint32_t animation_id, int32_t length) {
  SafePtr<model_instance_c> alive(this);
  std::vector<SafePtr<model_instance_c>> held;
  // Unlike on_animation_started, this walks the list of updatables and not the points, so an
  // attachment that is not enrolled there does not pass the event on.
  for (updatable_c* u = updatablesHead; u; u = u->next)
    if (auto* a = dynamic_cast<attachment_c*>(u))
      if (model_instance_c* i = AttachedInstance(*a)) held.emplace_back(i);
  for (SafePtr<model_instance_c>& i : held) {
    if (!alive) return;
    if (i) i->on_animation_event(link_key, speed, animation_id, length);
  }
}

// ---- capsules --------------------------------------------------------------------------------

void model_instance_c::register_capsule(ray_capsule_c* capsule, bool add) {
  flags |= kHadCapsules;
  // Registering a capsule twice keeps one entry, and removing an unknown one changes nothing.
  // Removal moves the last entry into the gap, so the order of the list is not kept.
  auto it = std::find(capsules.begin(), capsules.end(), capsule);
  if (add) {
    if (it == capsules.end()) capsules.push_back(capsule);
  } else if (it != capsules.end()) {
    *it = capsules.back();
    capsules.pop_back();
  }
}

namespace {

// Compares bytes, so 0 and -0 count as different; the price is a carry that changes nothing.
bool SameMatrix(const Mat4f& a, const Mat4f& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

}  // namespace

bool model_instance_c::ray_test(const Ray& ray, float& t) {
  // The ray meets the model where the last frame drew it: what the player points at. An
  // entity moved since (a server's move read between two frames) is met there, not ahead
  // of its picture. The placement it was drawn with is the one draw_parts kept, whichever
  // of its parts were shown (a hidden part's state keeps the place it last had); before
  // its first draw, the current one.
  const Mat4f& now = placementMatrix();
  const Mat4f& drawn = drawnPlaced ? drawnPlacement : now;
  if (!capsules.empty()) {
    // The capsules follow the current placement: the ray is carried from the drawn place
    // into the current one, which keeps its parameter t.
    Ray met = ray;
    if (!SameMatrix(drawn, now)) {
      Mat4f back, carry;
      Mat4f::inverse(drawn, back);
      Mat4f::multiply(carry, now, back);  // out of the drawn place first, then into the current one
      Vec4f d;
      // The fourth component is 0, so the direction is not shifted, and its length is not
      // normalised, which keeps t. With the model drawn at x = 10 and now at x = 13, an origin at
      // x = 0 moves to x = 3 and the hit keeps its t.
      Mat4f::transformVec4(d, carry, Vec4f{ray.direction.x, ray.direction.y, ray.direction.z, 0});
      Ray::prepare(carry.transformPoint(ray.origin), met, Vect3f{d.x, d.y, d.z});
    }
    // With capsules registered their answer is final: a miss does not fall back to the mesh.
    return intersect_capsules(t, met.origin, met.direction);
  }
  // The parts' states (a skinned part's box, its pose) are those of the drawn frame too.
  return model && MeshSet::intersectRay(model->core, t, ray, drawn, &parts);
}

bool model_instance_c::intersect_capsules(float& t, const Vect3f& origin, const Vect3f& direction) {
  if (capsules.empty()) return false;
  const float len = direction.length();
  // A zero direction has no unit vector to test with.
  if (!(len > 0.0f)) return false;
  // The capsules measure distance along a unit vector and t counts in lengths of the given
  // direction. With a direction of length 4, a hit at distance 10 gives t = 2.5. The first capsule
  // hit in list order decides, and the rest are not tested.
  const Vect3f unit = direction * (1.0f / len);
  for (ray_capsule_c* c : capsules) {
    float hit = 0;
    if (c->intersect_ray(origin, unit, hit)) {
      t = hit / len;
      return true;
    }
  }
  return false;
}

// ---- in-radius handlers ---------------------------------------------------------------------

void model_instance_c::add_inradius_handler(evhandler_inradius_c* handler) {
  // State -1 is neither outside (0) nor inside (1), so the next test treats either finding as a
  // change. Adding a listed handler again resets it to that state without a second entry.
  for (inradius_entry_s& e : inradiusHandlers) {
    if (e.handler == handler) {
      e.state = -1;
      return;
    }
  }
  inradiusHandlers.push_back({handler, -1});
  // test_inradius_handlers relies on this order by size of radius: an object inside one radius is
  // also inside the larger ones. The sign is ignored here because it chooses between entering and
  // leaving. Equal radii keep their order of arrival.
  std::stable_sort(inradiusHandlers.begin(), inradiusHandlers.end(), [](const inradius_entry_s& a, const inradius_entry_s& b) {
    return std::fabs(a.handler->r) < std::fabs(b.handler->r);
  });
  updateReasons |= kReasonInRadius;
  mi_updater_c* u = mi_updater_c::instance();
  // The instance joins the idle list at once only when no loading is under way and it stands in
  // the current location.
  if (u && u->loadingDepth() == 0 && location() == u->currentLocation()) u->idle_add(this);
}

void model_instance_c::attach_event_handlers() {
  // The triggers of a model set before belong to that model, which may be gone.
  inradiusHandlers.clear();
  if (updateReasons & kReasonInRadius) {
    updateReasons &= ~kReasonInRadius;
    register_idle();
  }
  // The old subscriptions must go before the loop below, or they would fire beside the new ones.
  // This also happens when there is no model.
  if (evmgr_c* events = evmgr_c::instance()) events->unsubscribeAll(this);
  if (!model) return;
  for (const std::unique_ptr<evhandler_c>& h : model->handlers) h->attach(*this);
}

// Radii grow along the list, so the walk stops at the first one with an object near. Take radii 2,
// -5 and 10 with an object at distance 4: 2 becomes outside, -5 and 10 become inside, and 10
// fires. When the object moves to 7, -5 turns outside and fires, while 10 stays inside and is
// silent.
void model_instance_c::test_inradius_handlers(const LocationObject* self) {
  location_c* here = location();
  if (!here || inradiusHandlers.empty()) return;
  const Mat4f& m = placementMatrix();
  const Vect3f position{m.m[3][0], m.m[3][1], m.m[3][2]};
  // The states change first; the handlers fire afterwards, each only while the instance
  // lives and still lists it.
  std::vector<evhandler_inradius_c*> firing;
  for (size_t i = 0; i < inradiusHandlers.size(); ++i) {
    if (!here->anyObjectNear(position, self, std::fabs(inradiusHandlers[i].handler->r))) {
      inradius_entry_s& e = inradiusHandlers[i];
      if (e.state != 0) {
        e.state = 0;
        // A negative radius fires on leaving. From state -1 it also fires at the first test that
        // finds nobody near.
        if (e.handler->r < 0) firing.push_back(e.handler);
      }
      continue;
    }
    // The larger radii are marked inside without asking the location again; those already inside
    // do not fire twice.
    for (size_t j = i; j < inradiusHandlers.size(); ++j) {
      inradius_entry_s& e = inradiusHandlers[j];
      if (e.state == 1) continue;
      e.state = 1;
      if (e.handler->r >= 0) firing.push_back(e.handler);
    }
    break;
  }
  SafePtr<model_instance_c> alive(this);
  for (evhandler_inradius_c* h : firing) {
    if (!alive) return;
    const bool listed = std::any_of(inradiusHandlers.begin(), inradiusHandlers.end(),
                                    [h](const inradius_entry_s& e) { return e.handler == h; });
    if (listed) h->fire(*this, false);
  }
}

// ---- shading -------------------------------------------------------------------------------

mi_shading_params_s& model_instance_c::shading_params() {
  // The record is made on first demand. An instance without one counts as having the defaults.
  if (!shading) shading = std::make_unique<mi_shading_params_s>();
  return *shading;
}

void model_instance_c::set_shading_vector(const float v[3], bool second) {
  flags |= kShadingChanged;
  std::copy(v, v + 3, second ? shading_params().a : shading_params().m);
}

void model_instance_c::set_shading_add(const float v[3]) {
  flags |= kShadingChanged;
  std::copy(v, v + 3, shading_params().e);
}

void model_instance_c::set_colour(const float rgb[3], bool enable) {
  flags |= kShadingChanged;
  if (enable) flags |= kColourEnabled;
  else flags &= ~kColourEnabled;
  // The colour is stored even when it is being disabled; the flag alone says whether it is
  // enabled.
  packedColour = Color4f(rgb[0], rgb[1], rgb[2], 0).argb();
}

// The source is copied, so it need not outlive the call. Null drops the record, which means the
// defaults again.
void model_instance_c::set_shading_params(const mi_shading_params_s* source) {
  if (source) shading_params() = *source;
  else shading.reset();
  flags |= kShadingChanged;
}

// Takes over cm, c, s, the colour and the logic parameters of the other instance. The m, a and e
// vectors of this one stay as they were.
void model_instance_c::copy_look(model_instance_c& other) {
  const mi_shading_params_s& from = other.shading ? *other.shading : mi_shading_params_s::defaults();
  mi_shading_params_s& to = shading_params();
  std::copy(&from.cm[0][0], &from.cm[0][0] + 12, &to.cm[0][0]);
  std::copy(from.c, from.c + 3, to.c);
  std::copy(from.s, from.s + 3, to.s);
  // The colour flag is cleared before the other's bit is merged in, so a disabled colour is copied
  // as well as an enabled one.
  flags = (flags & ~kColourEnabled) | (other.flags & kColourEnabled) | kShadingChanged;
  packedColour = other.packedColour;
  logic_.assign(other.logic_);
  if (logic_.get(7) != 0) {
    // Parameter 7 is not taken over. It is zeroed before the change is announced, so that
    // listeners read the new value.
    logic_.set(7, 0);
    logic_.changed(7);
  }
  flags |= kLoaded | kLoadSeen;
}
