/*
 * Runs a server-driven entity in the scene: its target, label, banner, buffs, health, placement
 * and animations. The packet readers decode records and pass them on, so a buff list goes entry by
 * entry into applyBuff, whose counters decide when a tint or fade begins and when removeBuff ends
 * it. One animation run serves the state and another the current action, and both report their end
 * to onAnimationEnd. Removal is deferred: that callback only raises a flag, and update then hands
 * the entity to its location, which deletes it.
 */
#include "entities/dynamic/model_instance_dynamic.h"

#include <algorithm>
#include <cmath>

#include "app/config/prm.h"
#include "interface/controls/text.h"
#include "interface/core/control.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "logic/values/schema_values.h"
#include "models/attach/attachment.h"
#include "models/attach/model_attachment.h"
#include "models/fx/fxmgr.h"
#include "models/params/model_enums.h"
#include "models/store/models_container.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "world/location/location.h"

namespace {

// The model instance's flag of a running hit reaction, cleared when its animation ends.
constexpr std::uint32_t kHitReaction = 0x8;

// The 4-bit counts of a byte or word: low nibble, high nibble; 3-bit fields of the
// effect counters.
void addNibble(std::uint8_t& bits, int shift, int delta) {
  // The count wraps within four bits and the other nibble is kept: 0x21 with shift 4 and delta 1
  // gives 0x31. Each add therefore needs one matching subtract, as a count of 0 lowered by 1
  // becomes 15.
  const int count = ((bits >> shift) & 0xF) + delta;
  bits = static_cast<std::uint8_t>((bits & ~(0xF << shift)) | ((count & 0xF) << shift));
}
// Returns the count before the change, so callers can spot the edges: 0 on an add means the first
// holder, 1 on a subtract means the last. The count wraps after 7.
int addTriple(std::uint32_t& bits, int shift, int delta) {
  const int before = static_cast<int>((bits >> shift) & 7u);
  const int count = (before + delta) & 7;
  bits = (bits & ~(7u << shift)) | (static_cast<std::uint32_t>(count) << shift);
  return before;
}

// Each effect owns three bits of effectCounters: tint bits 0 to 2, transparency bits 3 to 5.
constexpr int kTintShift = 0;
constexpr int kTransparentShift = 3;

std::int32_t BuffFlags(const logic_buff* record) { return record ? record->options : 0; }

}  // namespace

// One number shared by all entities, returned by reference so that callers can raise it; applyBuff
// does so for each newly added transparent buff.
std::int32_t& LabelOptionsCounter() {
  static std::int32_t counter = 0;
  return counter;
}

// Inside the entity class the name findBuff means the search of its own buffs, so the members
// reach the buff record through this function. Callers check the result for null.
const logic_buff* LogicBuffOf(std::int32_t buffId) { return findBuff(static_cast<std::uint32_t>(buffId)); }

model_instance_dynamic_c::model_instance_dynamic_c() {
  kindMask = kKindDynamic;
  // Starts as if the last damage came 10000 clock units ago. The subtraction is unsigned because
  // it may pass below zero, where signed overflow would be undefined.
  lastDamageTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(Client::now()) - 10000u);
  updateReasons |= kReasonEntity;
}

model_instance_dynamic_c::~model_instance_dynamic_c() {
  // Nobody finds the entity through the session's handles while it goes.
  SessionEntity::releaseSafeHandles();
  // The form hangs in the interface tree, not in the entity, so it has to be taken out of its
  // parent here or it would stay on screen.
  if (Control* shown = banner.get())
    if (Control* parent = shown->parent()) parent->removeChild(shown);
  if (label) label->die();
  releaseRun(stateAnimation);
  releaseRun(actionAnimation);
  tasks.clear();
  banner.release();
  target_.release();
  waypoints.clear();
  actionQueue.clear();
  buffs.clear();
  name_.clear();
  // The scene drops the entity before its model instance goes.
  WorldObject::unlink();
}

// The member is cleared before the delete, so code reached from the run's destructor finds null
// and not a dying run. A null run is accepted.
void model_instance_dynamic_c::releaseRun(anim_run_s*& run) {
  anim_run_s* going = run;
  run = nullptr;
  delete going;  // leaves the instance's list and the receiver's
}

// ---- the primary operations ---------------------------------------------------------------

void model_instance_dynamic_c::readSpawn(PacketReader& reader) {
  // Two base classes each carry an objectId; both must hold the same id, whichever base a lookup
  // goes through.
  model_instance_c::objectId = reader.getU32();
  LocationObject::objectId = model_instance_c::objectId;
}

bool model_instance_dynamic_c::readPacket(PacketReader& /*reader*/) { return false; }

float model_instance_dynamic_c::castSpeed(std::uint32_t /*ability*/, float /*seconds*/) { return 1.0f; }

bool model_instance_dynamic_c::infoValue(const std::string& /*key*/, std::u16string& /*text*/) { return false; }

void model_instance_dynamic_c::setCombat(bool on) {
  if (on) controlFlags |= kControlCombat;
  else controlFlags &= static_cast<std::uint8_t>(~kControlCombat);
}

model_instance_dynamic_c* model_instance_dynamic_c::targetEntity() const {
  return dynamic_cast<model_instance_dynamic_c*>(target_.get());
}

// The target mark is a flag on the targeted entity itself, so the old target must lose it before
// the new one gains it. Null clears the target, and naming the current target again changes
// nothing.
model_instance_dynamic_c* model_instance_dynamic_c::setTarget(model_instance_dynamic_c* entity) {
  model_instance_dynamic_c* before = targetEntity();
  if (before == entity) return entity;
  if (before) before->controlFlags &= static_cast<std::uint8_t>(~kControlTarget);
  target_ = entity;
  if (entity) entity->controlFlags |= kControlTarget;
  return entity;
}

void model_instance_dynamic_c::setTarget(SessionEntity* entity) {
  setTarget(dynamic_cast<model_instance_dynamic_c*>(entity));
}

void model_instance_dynamic_c::setLabel(const std::u16string& text) {
  // The name comes from the server: it is shown as it is, never read as markup.
  const std::u16string shown = EscapeMarkup(text);
  // An existing label is reused and keeps its colour; only the first call places a new one,
  // nameHeight above the entity's position. The text is not stored in name_, so a caller that
  // renames the entity must set that too.
  if (label) {
    label->setText(shown, label->colour);
    return;
  }
  DynamicText& texts = GetDynamicText();
  const Vect3f at{position.x, position.y, position.z + prm().nameHeight};
  label = texts.addLabel(shown, at, texts.settings.label, Color4f(1, 1, 1, 1));
}

void model_instance_dynamic_c::menuCommand(std::int32_t command) {
  // Only command 1 does anything. The kind is compared as a whole, so a mask with further bits
  // beside kKindPlayer passes.
  if (command != 1 || kindMask == kKindPlayer) return;
  Client* client = currentClient();
  if (!client) return;
  PacketWriter message(CQ_PARTY_JOIN);
  message.putU32(serverId());
  client->link.queuePacket(message);
}

namespace {

// The banner's button: calls the entity's menu command with the banner's value while
// the entity exists.
class BannerClick final : public MouseEventListener {
 public:
  BannerClick(model_instance_dynamic_c& entity, std::int32_t value) : entity_(&entity), value_(value) {}
  void exec(MouseEventType /*type*/, Tvec<short, 2> /*position*/, Control* /*control*/) override {
    // The pointer is empty once the entity is gone, and a late click then does nothing. The static
    // cast holds because the constructor accepts only a model_instance_dynamic_c.
    if (model_instance_c* alive = entity_.get()) static_cast<model_instance_dynamic_c*>(alive)->menuCommand(value_);
  }

 private:
  SafePtr<model_instance_c> entity_;
  std::int32_t value_;
};

// The picture shows the value as its frame when its sheet has two or more, else as its
// image's cell.
void ShowPictureNumber(PictureBox& picture, std::int32_t value) {
  // Elements 2 and 3 of cell are the sheet's columns and rows; a zero is raised to 1 so that the
  // divisions below are defined.
  const int columns = std::max<int>(picture.cell[2], 1);
  const int frames = columns * std::max<int>(picture.cell[3], 1);
  if (frames >= 2) {
    // The second modulo brings negative values into range. With 4 columns and 2 rows, value 10
    // gives frame 2, at column 2 of row 0, and value -1 gives frame 7, at column 3 of row 1.
    const int frame = ((value % frames) + frames) % frames;
    picture.cell[0] = static_cast<short>(frame % columns);
    picture.cell[1] = static_cast<short>(frame / columns);
  } else {
    picture.cell[0] = static_cast<short>(value);
  }
}

}  // namespace

// Takes the flag bits, the text and the value from the packet before changing anything. Bit 0 sets
// the motion flag even when the text is empty; an empty text takes the form off the screen.
void model_instance_dynamic_c::readBanner(PacketReader& reader) {
  const std::uint8_t bits = reader.getU8();
  const std::u16string text = reader.readString();
  const auto value = static_cast<std::int32_t>(reader.getU32());
  if (reader.failed()) return;  // a record cut short shows nothing
  if (bits & 1) motionFlags |= kMotionBanner;
  else motionFlags &= static_cast<std::uint8_t>(~kMotionBanner);
  if (text.empty()) {
    if (Control* shown = banner.get())
      if (Control* parent = shown->parent()) parent->removeChild(shown);
    return;
  }
  // The form is tied to the label further down, so a label has to exist first.
  if (!label) setLabel(name_);
  Control* shown = banner.get();
  if (!shown) {
    auto* form = new Form;
    ui().root.appendChild(form);  // the interface holds it; the entity only watches it
    form->loadFromFile("ui/forms/banner.form", {0, 0}, 0, true);
    banner = form;
    shown = form;
  }
  // A player wrote the text: it is shown as written, never read as markup.
  if (auto* line = dynamic_cast<Text*>(shown->findChild("text", true))) line->setText(EscapeMarkup(text), false);
  if (auto* picture = dynamic_cast<PictureBox*>(shown->findChild("picture", true))) ShowPictureNumber(*picture, value);
  if (label) label->banner = shown;
  // Sized after the text and picture are filled in. The listener is set on each record, because it
  // carries that record's value.
  fitBanner();
  if (Control* button = shown->findChild("button", true))
    button->setListener(MouseEventType::lbClick, new BannerClick(*this, value));
}

// Gives the form the size of its button, in both the current and the design measure. Without a
// form or a button the size stays as it was.
void model_instance_dynamic_c::fitBanner() {
  Control* shown = banner.get();
  Control* button = shown ? shown->findChild("button", true) : nullptr;
  if (!button) return;
  shown->size = button->size;
  shown->designSize = button->designSize;
}

// ---- buffs ----------------------------------------------------------------------------------

model_instance_c* model_instance_dynamic_c::attachBuffEffect(std::uint32_t uid) {
  ModelParams params;
  if (models_container_c* store = models_container_c::instance()) store->get_params(uid, params);
  const std::int32_t point = AttachPointOfType(params.attachType);
  if (model_instance_c* attached = attachModelAt(point, uid, 0, true)) return attached;
  // No such point on the model: the effect plays once as a hit model.
  if (fxmgr_c* pool = fxmgr_c::instance()) pool->spawn(uid, this, false);
  return nullptr;
}

void model_instance_dynamic_c::buffsChanged() {
  if (Client* client = currentClient()) client->refreshBuffIcons();
}

// Adds a buff or renews one already held. A record marked unique is held once per caster;
// otherwise, or with no record, one entry serves all casters. Only a new entry attaches an effect
// and raises counters, which keeps each add paired with one removal.
void model_instance_dynamic_c::applyBuff(const BuffPtr& buff) {
  if (!buff) return;
  const logic_buff* record = LogicBuffOf(buff->buffId);
  const bool perCaster = record && record->unique;
  auto same = std::find_if(buffs.begin(), buffs.end(), [&](const BuffPtr& e) {
    return e->buffId == buff->buffId && (e->casterId == buff->casterId || !perCaster);
  });
  if (same != buffs.end()) {
    // A renewal: the effect stays, the counters stay.
    buff->effect = (*same)->effect;
    // The same caster's renewal keeps its place and sequence number. A renewal by another caster
    // moves to the end with a new number, as a fresh buff would.
    if ((*same)->casterId == buff->casterId) {
      buff->sequence = (*same)->sequence;
      *same = buff;
    } else {
      buffs.erase(same);
      buff->sequence = ++buffSequence;
      buffs.push_back(buff);
    }
    buffsChanged();
    return;
  }
  if (record && record->hitModel) buff->effect = attachBuffEffect(record->hitModel);
  const std::int32_t flags = BuffFlags(record);
  if (flags & kBuffTint) {
    // Only the first tinting buff changes the shading; later ones just raise the count.
    if (addTriple(effectCounters, kTintShift, 1) == 0) {
      const Color4f& mul = prm().frozenColorMul;
      const Color4f& emission = prm().frozenColorEmission;
      const float m[3] = {mul.r, mul.g, mul.b};
      const float e[3] = {emission.r, emission.g, emission.b};
      set_shading_vector(m, false);
      set_shading_add(e);
    }
  }
  if (flags & kBuffTransparent) {
    ++LabelOptionsCounter();
    if (addTriple(effectCounters, kTransparentShift, 1) == 0) fade_alpha(1000, 0.5f, -1.0f);
  }
  if (flags & kBuffCountLow) addNibble(buffCounters, 0, 1);
  if (flags & kBuffCountHigh) addNibble(buffCounters, 4, 1);
  // This count sits in the low nibble of controlFlags, beside the flags in the upper bits, which
  // addNibble leaves alone.
  if (flags & kBuffHold) addNibble(controlFlags, 0, 1);
  buff->sequence = ++buffSequence;
  buffs.push_back(buff);
  buffsChanged();
}

// Undoes what applyBuff did for one entry, which must match in both buff and caster. The flags are
// looked up again from the record, so they must be the same as when the buff was added or the
// counters drift.
void model_instance_dynamic_c::removeBuff(std::int32_t buffId, std::int32_t casterId) {
  auto it = std::find_if(buffs.begin(), buffs.end(),
                         [&](const BuffPtr& e) { return e->buffId == buffId && e->casterId == casterId; });
  if (it == buffs.end()) return;
  // This copy keeps the entry alive past the erase, since its effect is still needed below.
  const BuffPtr going = *it;
  const std::int32_t flags = BuffFlags(LogicBuffOf(buffId));
  // With two tinting buffs the first removal sees 2 and leaves the colour; the second sees 1 and
  // restores white with nothing added.
  if ((flags & kBuffTint) && addTriple(effectCounters, kTintShift, -1) == 1) {
    const float white[3] = {1, 1, 1};
    const float none[3] = {0, 0, 0};
    set_shading_vector(white, false);
    set_shading_add(none);
  }
  if ((flags & kBuffTransparent) && addTriple(effectCounters, kTransparentShift, -1) == 1)
    fade_alpha(1000, 1.0f, -1.0f);
  if (flags & kBuffCountLow) addNibble(buffCounters, 0, -1);
  if (flags & kBuffCountHigh) addNibble(buffCounters, 4, -1);
  if (flags & kBuffHold) addNibble(controlFlags, 0, -1);
  buffs.erase(it);
  if (model_instance_c* effect = going->effect.get()) {
    // Checked after the erase, so the departing entry does not count as a user of its own effect.
    const bool shared =
        std::any_of(buffs.begin(), buffs.end(), [&](const BuffPtr& e) { return e->effect.get() == effect; });
    if (!shared) detach_model_instance(effect);
  }
  buffsChanged();
}

// Finds the first entry with this id, whoever cast it. The pointer is not owning and lasts only
// while some holder keeps the entry.
model_instance_dynamic_c::Buff* model_instance_dynamic_c::findBuff(std::int32_t buffId) const {
  for (const BuffPtr& b : buffs)
    if (b->buffId == buffId) return b.get();
  return nullptr;
}

// Reads buff id, caster id and remaining time, then the values laid out by the buff's record. The
// caller must check the reader, as a cut-short entry is still returned.
model_instance_dynamic_c::BuffPtr model_instance_dynamic_c::readBuffEntry(PacketReader& reader) {
  auto buff = std::make_shared<Buff>();
  buff->buffId = reader.getI32();
  buff->casterId = reader.getI32();
  const std::int32_t remaining = reader.getI32();
  // Turns the remaining time into an end time on the client's clock; the unsigned sum lets that
  // clock wrap.
  buff->endTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(Client::now()) +
                                            static_cast<std::uint32_t>(remaining));
  if (const logic_buff* record = LogicBuffOf(buff->buffId)) {
    // Assigning through the base replaces only the schema part, so the ids and end time set above
    // survive. It must come before copyValues, which fills that vector.
    static_cast<SchemaVectorHandle&>(*buff) = SchemaVectorHandle::cloneFrom(*record);
  }
  if (buff->vector) copyValues(*buff->vector, reader);
  return buff;
}

// Entries read before a failure stay applied, while the one cut short is dropped. A zero or
// negative count applies nothing.
void model_instance_dynamic_c::readBuffs(PacketReader& reader) {
  const std::int16_t count = reader.getI16();
  for (std::int16_t i = 0; i < count && !reader.failed(); ++i) {
    BuffPtr buff = readBuffEntry(reader);
    if (reader.failed()) break;
    applyBuff(buff);
  }
}

// ---- health, relation, placement --------------------------------------------------------------

void model_instance_dynamic_c::setMaxHp(std::int32_t value) {
  maxHp = value;
  // A living entity keeps at least 1 point before the cap, a dead one has 0. With a new maximum of
  // 50, a living entity goes from 80 to 50 or from 0 to 1.
  const std::int32_t floor = (stateFlags_ & kStateAlive) ? std::max(hp, 1) : 0;
  hp = std::min(maxHp, floor);
}

void model_instance_dynamic_c::setRelationFlags(std::uint32_t flags) {
  if (flags == relationFlags) return;
  relationFlags = flags;
  // Sets the label again from the stored name, creating it if there was none.
  setLabel(name_);
}

void model_instance_dynamic_c::setPosition(float x, float y, std::int32_t layer) {
  location_c* here = location();
  const float z = here ? here->groundHeightAt(x, y, layer) : 0.0f;
  setLayeredPosition({x, y, z}, layer);
}

// Expects the point without hover: the curve's height is added here, so passing the stored
// position back in would lift a hovering entity twice. The layer is kept in 8 bits.
void model_instance_dynamic_c::setLayeredPosition(const Vect3f& point, std::int32_t layer) {
  position = point;
  if (hoverSpeed != 0) position.z += hoverCurve.value;
  model_instance_cl_c::setLayeredPosition(position, layer);
  layer_ = static_cast<std::uint8_t>(layer);
}

void model_instance_dynamic_c::set_placement_value(float angle) {
  model_instance_c::set_placement_value(angle);
  // The same turn as a quaternion about the z axis, built from the half angle in radians: a
  // quarter turn gives about 0.707 for both z and w.
  orientation = Quat(0, 0, std::sin(angle * 0.5f), std::cos(angle * 0.5f));
}

void model_instance_dynamic_c::set_model(std::uint32_t uid) {
  model_instance_c::set_model(uid);
  model_instance_c::flags |= kReflected;
  if (attachments) attachments->update_conditions();
}

// Only records where the glide starts and how long it lasts; the entity's own position is
// untouched. The rate is the share covered per second, so 0.5 seconds gives 2, and a duration of
// zero or less gives 0 instead of a division by zero.
void model_instance_dynamic_c::emergeFrom(const Mat4f& sourcePlacement, float seconds) {
  glidePosition = {sourcePlacement.m[3][0], sourcePlacement.m[3][1], sourcePlacement.m[3][2]};
  Matrix3 rotation;
  rotation.copy(sourcePlacement);
  glideOrientation = Quat::fromMatrix(rotation);
  glideRate = seconds > 0 ? 1.0f / seconds : 0.0f;
  glideEnd = DelayToDueTime(seconds);
}

// ---- animations ---------------------------------------------------------------------------------

void model_instance_dynamic_c::update() {
  // The base update runs first because the removal below destroys this object, after which no
  // member may be touched. Without a location the flag stays set and the next update tries again.
  model_instance_scene_c::update();
  if (!(motionFlags & kMotionRemove)) return;
  if (location_c* here = location()) here->removeObject(this);  // deletes the entity
}

void model_instance_dynamic_c::stop_over_animations(std::int32_t key, float seconds) {
  // Key 0 matches whatever action is running. Otherwise the key is compared with the run's full
  // animation id, which for actions includes the added 1000.
  if (actionAnimation && (key == 0 || static_cast<std::uint32_t>(key) == actionAnimation->animation_id())) {
    if (seconds != 0) {
      anim_run_s* fading = actionAnimation;
      actionAnimation = nullptr;
      fading->fade_out(seconds);  // the instance's list destroys it once faded
    } else {
      actionAnimation->stop();
      releaseRun(actionAnimation);
    }
  }
  model_instance_c::stop_over_animations(key, seconds);
}

// Id 0 ends the state animation. An id the model lacks, or a frozen entity, leaves the current one
// playing; otherwise the existing run is restarted with the new animation.
void model_instance_dynamic_c::play_animation(std::int32_t id, std::int32_t /*flag*/) {
  if (model_instance_c::flags & kFrozen) return;
  if (id == 0) {
    releaseRun(stateAnimation);
    return;
  }
  const auto animation = static_cast<std::uint32_t>(id);
  if (!model || !model->find_animation(animation)) return;
  if (stateAnimation) stateAnimation->start(animation, 0, 0);
  else stateAnimation = new anim_run_s(this, animation, this, 0, 0);
}

void model_instance_dynamic_c::playActionAnimation(std::int32_t id, float speed) {
  if (model_instance_c::flags & kFrozen) return;
  if (id == 0) {
    if (actionAnimation) actionAnimation->stop();
    releaseRun(actionAnimation);
    return;
  }
  // Action animations are numbered from 1000 up in the model, so action 5 plays animation 1005.
  // The lookup comes before the old run is stopped, so an unknown action does not interrupt it.
  const auto animation = static_cast<std::uint32_t>(id + 1000);
  if (!model || !model->find_animation(animation)) return;
  if (actionAnimation) actionAnimation->stop();
  releaseRun(actionAnimation);
  actionAnimation = new anim_run_s(this, animation, this, 0, 0);
  actionAnimation->set_factor(speed);
}

bool model_instance_dynamic_c::onAnimationEnd(anim_run_s& run) {
  // For a one-shot entity the end of any run that reports here marks it for removal. Deleting it
  // at once would destroy the object while its own callback is running.
  if (stateFlags_ & kStateOneShot) motionFlags |= kMotionRemove;
  if (run.state.flags & anim_state_s::kOwnerMark) {
    model_instance_c::flags &= ~kHitReaction;
    return false;
  }
  // The action pointer is dropped without a delete, because the caller still holds the run by
  // reference; a later releaseRun then cannot reach it. The state run keeps its pointer so
  // play_animation can restart it.
  if (&run == actionAnimation && run.animation_id() >= 1000) {
    actionAnimation = nullptr;
    run.state.flags |= anim_state_s::kOwned;
    return true;
  }
  return false;
}

// Climbs from a picked model through the parents it hangs on until it meets an entity, so picking
// an attached model finds its bearer. Returns null for a null object, one that is no model, or a
// chain without an entity.
model_instance_dynamic_c* EntityOfPick(WorldObject* object) {
  auto* model = dynamic_cast<model_instance_c*>(object);
  // Hung models never nest deeper than their creation allows; the bound only guards
  // against a chain that loops.
  for (int depth = 0; model && depth <= 4 * attach_model_instance_c::kMaxNesting; ++depth) {
    if (auto* entity = dynamic_cast<model_instance_dynamic_c*>(model)) return entity;
    auto* attached = dynamic_cast<attach_model_instance_c*>(model);
    model = attached ? attached->parent : nullptr;
  }
  return nullptr;
}
