/*
 * Applies the action messages an entity receives and draws the visible side of a hit. readAction
 * picks a reader by message id, and values read from the packet are stored only once the reader
 * reports no failure. A hit is split in two: health changes as soon as the message is read, while
 * the hit model, the reaction and the floating number wait in a DamageTask scheduled for the
 * message's time. The task and the direct request to show a model both end in showHitModel, which
 * either places the model in the world or attaches it to the entity. The last helpers tint an
 * entity and build area markers.
 */
#include "entities/dynamic/entity_actions.h"

#include <cmath>
#include <string>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "core/util/format.h"
#include "entities/helpers/chat_lines.h"
#include "entities/texts/dynamic_text.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "models/attach/attachment.h"
#include "models/params/model_enums.h"
#include "models/store/models_container.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "world/location/location.h"

namespace {

constexpr float kEpsilon = 1.1920929e-7f;
// Ability flag: no hit model on the victim.
constexpr std::int32_t kAbilityNoHitModel = 0x20;
// The model instance's flag of a running hit reaction.
constexpr std::uint32_t kHitReaction = 0x8;
constexpr std::uint32_t kReactionAnimation = 1007;
// Chat channels of the combat lines.
constexpr int kChannelMyHits = 7;
constexpr int kChannelHitsOnMe = 8;
constexpr int kChannelHeals = 9;
// The selector's top bit picks the buff record.
constexpr std::uint8_t kSelectorBuff = 0x80;
// The buff property that is its remaining time.
constexpr std::uint32_t kPropertyEndTime = 2;

using Dyn = model_instance_dynamic_c;

// This is an equality test, not a bit test, so a kind word with other bits set besides the player
// value does not count as a player.
bool isPlayerKind(std::uint32_t kind) { return kind == Dyn::kKindPlayer; }

// The translation sits in the fourth row of the matrix; showHitModel writes its offset into the
// same row.
Vect3f modelPosition(model_instance_c& e) {
  const Mat4f& m = e.placementMatrix();
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

// The n-th of a record's model uids (0 past them).
std::uint32_t nthModel(std::initializer_list<std::uint32_t> uids, std::size_t n) {
  // Running past the end is an expected case, and callers treat the resulting 0 as "no model":
  // index 2 into a buff's two models gives 0.
  return n < uids.size() ? *(uids.begin() + n) : 0;
}

// SQ_DAMAGE and SQ_HEAL after the entity id.
void readHit(Dyn& victim, std::uint16_t id, std::int32_t time, PacketReader& reader) {
  // The read order is the message layout: attacker, flags, source, amount, health. All five are
  // read before the failure check, so a short packet leaves the victim untouched.
  const std::uint32_t attackerId = reader.getU32();
  const std::uint8_t flags = reader.getU8();
  const auto source = static_cast<std::int32_t>(reader.getU32());
  const std::int32_t amount = reader.getI32();
  const auto health = static_cast<std::int32_t>(reader.getU32());
  if (reader.failed()) return;
  victim.hp = health;
  Client* client = currentClient();
  // An attacker unknown to the client stays null. The task is still scheduled and the damage time
  // still updated, but no chat line is written.
  SessionEntity* attacker = client ? client->findEntity(attackerId) : nullptr;
  SafePtr<SessionEntity> attackerHandle(attacker);
  victim.scheduleTask(time, new DamageTask(amount, attacker, &victim, flags, source));
  // The pointer is fetched again through the handle, so the code below does not rely on the
  // attacker surviving the scheduleTask call.
  attacker = attackerHandle.get();
  if (attacker) {
    const bool byPlayer = isPlayerKind(attacker->typeWord());
    const bool onPlayer = isPlayerKind(victim.kindMask);
    // The attacker's side is tested first, so damage from one player to another produces only the
    // "you hit" line.
    if (id == SQ_DAMAGE && byPlayer) {
      ChatLine((flags & kHitMiss) ? LocalizedLine(u"Вы промахиваетесь по цели: <s>", victim.name_)
                                  : LocalizedLine(u"Вы нанесли <i> урона. Цель: <s>", amount, victim.name_),
               kChannelMyHits);
    } else if (id == SQ_DAMAGE && onPlayer) {
      const std::u16string name = attacker->name();
      ChatLine((flags & kHitMiss) ? LocalizedLine(u"<s> промахивается по вам.", name)
                                  : LocalizedLine(u"<s> наносит вам <i> урона.", name, amount),
               kChannelHitsOnMe);
    } else if (id == SQ_HEAL && onPlayer) {
      // A heal arrives as a negative amount, so -250 is printed as 250. Widening to 64 bits first
      // keeps the negation from overflowing at the smallest 32-bit value.
      const std::string healed = std::to_string(-static_cast<std::int64_t>(amount));
      std::u16string line(Localize(u"Вы восстановили ").view());
      line.append(healed.begin(), healed.end());
      line += Localize(u" здоровья.").view();
      ChatLine(line,
               kChannelHeals);
    }
  }
  // Heals and zero amounts do not count as damage here. The running damage total grows only when a
  // player hits something that is not a player.
  if (amount >= 1) {
    victim.lastDamageTime = Client::now();
    if (client && attacker && isPlayerKind(attacker->typeWord()) && !isPlayerKind(victim.kindMask))
      client->dpsDamage += static_cast<float>(amount);
  }
}

// SA_ACTION1: the sub-codes the base takes; those of the kinds are read and ignored.
void readActionCode(Dyn& e, PacketReader& reader) {
  const std::int16_t code = reader.getI16();
  if (reader.failed()) return;
  switch (code) {
    case 0:
      e.setCombat(true);
      break;
    case 1:
      e.setCombat(false);
      break;
    case 3: {
      const std::uint32_t v = reader.getU32();
      if (!reader.failed()) e.hp = static_cast<std::int32_t>(v);
      break;
    }
    case 4: {
      const std::uint32_t v = reader.getU32();
      if (!reader.failed()) e.setMaxHp(static_cast<std::int32_t>(v));
      break;
    }
    // Unlike the other codes, this one acts on the entity named in the packet rather than on e,
    // and does nothing if the client does not know that entity.
    case 8: {
      const std::uint32_t id = reader.getU32();
      Client* client = currentClient();
      SessionEntity* other = !reader.failed() && client ? client->findEntity(id) : nullptr;
      if (other) other->setStateFlags(other->stateFlags() & ~static_cast<std::uint32_t>(Dyn::kStateMobile));
      break;
    }
    case 9: {
      const std::uint32_t v = reader.getU32();
      if (!reader.failed()) e.setRelationFlags(v);
      break;
    }
    case 6:
    case 7:
      reader.getU32();
      break;
    case 10:
      reader.getU16();
      break;
    default:
      break;
  }
}

// A buff is identified by its id together with its caster, since the same buff may come from
// several casters. Only the first match is updated; without a match the message has no effect.
void updateBuffProperty(Dyn& e, PacketReader& reader) {
  const auto buffId = static_cast<std::int32_t>(reader.getU32());
  const auto casterId = static_cast<std::int32_t>(reader.getU32());
  const std::uint32_t index = reader.getU32();
  const float value = reader.getF32();
  if (reader.failed()) return;
  for (const Dyn::BuffPtr& buff : e.buffs) {
    if (buff->buffId != buffId || buff->casterId != casterId) continue;
    if (index == kPropertyEndTime) {
      // The end time lives outside the schema vector, so this property is converted from a delay
      // to a due time and never written to the vector's entries.
      buff->endTime = DelayToDueTime(value);
    } else if (buff->vector && index < buff->vector->size()) {
      // The server's value replaces the stored one and whatever formula computed it.
      SchemaEntry& entry = buff->vector->entries[index];
      entry.value = value;
      entry.formula.reset();
      entry.text.clear();
    }
    if (Client* client = currentClient()) client->refreshBuffIcons();
    return;
  }
}

void breakCast(Dyn& e) {
  e.startChannel(0, -1.0f);
  Client* client = currentClient();
  if (!client) return;
  Form* frame = client->heldForm(kHeldTargetFrame, false);
  // The target frame may be showing someone else, and an interrupted cast of this entity must not
  // hide that other entity's bar.
  if (frame && gameWindows().frameEntity(*frame) == &e)
    if (Form* bar = client->targetCastBar()) gameWindows().hideCastBar(*bar);
  if (isPlayerKind(e.kindMask))
    if (Form* bar = client->playerCastBar()) gameWindows().hideCastBar(*bar);
}

void showSelectedModel(Dyn& e, PacketReader& reader) {
  const std::uint8_t selector = reader.getU8();
  const std::uint32_t recordId = reader.getU32();
  if (reader.failed()) return;
  // The low seven bits are the model's index in the record: 0x81 means the second model of a buff,
  // 0x03 the fourth model of an ability.
  const std::size_t n = selector & 0x7F;
  std::uint32_t uid = 0;
  if (selector & kSelectorBuff) {
    if (const logic_buff* buff = LogicBuffOf(static_cast<std::int32_t>(recordId)))
      uid = nthModel({buff->hitModel, buff->hitModel2}, n);
  } else if (const logic_ability* ability = findAbility(recordId)) {
    uid = nthModel({ability->hitModel, ability->hitModel2, ability->bulletModel, ability->aoeCursorModel}, n);
  }
  // No direction is known here, and the zero vector makes showHitModel leave the model unturned.
  if (uid) showHitModel(e, uid, 0, 0);
}

void temporaryStop(Dyn& e, std::int32_t time, PacketReader& reader) {
  const float seconds = reader.getF32();
  if (reader.failed()) return;
  const std::int32_t now = Client::now();
  // Subtracting as unsigned and reading the result as signed stays correct when the clock wraps.
  // The difference is taken before the conversion to float because large clock values would lose
  // precision there.
  const float late = static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(time) -
                                                                  static_cast<std::uint32_t>(now)));
  // The stop is counted from the message's time, not from its arrival. With time 9800, now 10000
  // and 1.5 seconds, late is -200, hold is 1300 and busyUntil becomes 11300, which is 9800 + 1500.
  const std::int32_t hold = FloatToIntTrunc(late + 1000.0f * seconds);
  e.busyUntil = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + static_cast<std::uint32_t>(hold));
}

}  // namespace

// ---- the action messages ----------------------------------------------------------------------------

void model_instance_dynamic_c::readAction(std::int32_t time, PacketReader& reader) {
  // Only hits, regeneration and the temporary stop use the message's time; the other messages take
  // effect as soon as they are read.
  switch (reader.id()) {
    case SQ_DAMAGE:
    case SQ_HEAL:
      readHit(*this, reader.id(), time, reader);
      break;
    case SQ_SP_REGEN: {
      const std::int32_t amount = reader.getI32();
      // With no attacker and source 0 the task has no direction and no ability to look up.
      if (!reader.failed()) scheduleTask(time, new DamageTask(amount, nullptr, this, kHitRegeneration, 0));
      break;
    }
    case SA_ACTION1:
      readActionCode(*this, reader);
      break;
    case SQ_SET_BUFF: {
      BuffPtr buff = readBuffEntry(reader);
      if (!reader.failed()) applyBuff(buff);
      break;
    }
    case SQ_REMOVE_BUFF: {
      const auto buffId = static_cast<std::int32_t>(reader.getU32());
      const auto casterId = static_cast<std::int32_t>(reader.getU32());
      if (!reader.failed()) removeBuff(buffId, casterId);
      break;
    }
    case SQ_UPDATE_BUFF_PROPERTY:
      updateBuffProperty(*this, reader);
      break;
    case SQ_DEATH:
      stateFlags_ &= static_cast<std::uint8_t>(~kStateAlive);
      break;
    case SQ_BREAK_CAST:
      breakCast(*this);
      break;
    case SQ_SHOW_HITMODEL:
      showSelectedModel(*this, reader);
      break;
    case SQ_TEMP_STOP:
      temporaryStop(*this, time, reader);
      break;
    default:
      break;  // the player's own messages
  }
}

// ---- the damage task ----------------------------------------------------------------------------------

DamageTask::DamageTask(std::int32_t amount, SessionEntity* attacker, model_instance_dynamic_c* victim,
                       std::uint32_t hitFlags, std::int32_t sourceId)
    : amount(amount), hitFlags(hitFlags), sourceId(sourceId), victim(victim), attacker(attacker) {}

// Runs at the scheduled time, when the attacker may already be gone, so it is read through its
// handle; the victim must still exist. The number's style is the first that fits of heal,
// regeneration, critical, miss and normal, so a negative amount uses the heal style even with the
// critical flag set.
void DamageTask::run() {
  // 1. The direction from the attacker to the victim.
  float dx = 0;
  float dy = 0;
  // The cast gives null both for a missing attacker and for one of another class; the direction
  // then stays zero.
  auto* from = dynamic_cast<model_instance_dynamic_c*>(attacker.get());
  const Vect3f at = modelPosition(*victim);
  if (from) {
    const Vect3f source = modelPosition(*from);
    dx = at.x - source.x;
    dy = at.y - source.y;
    // The small addition avoids dividing by zero when both stand on the same spot, where the
    // direction comes out as zero. An offset of (3, 4) has length 5 and becomes about (0.6, 0.8).
    const float length = std::sqrt(dx * dx + dy * dy) + kEpsilon;
    dx /= length;
    dy /= length;
  }
  // 2. The hit model of the buff or the ability.
  std::uint32_t uid = 0;
  if (hitFlags & kHitFromBuff) {
    if (const logic_buff* buff = LogicBuffOf(sourceId)) uid = buff->hitModel2;
  } else if (sourceId != 0) {
    if (const logic_ability* ability = findAbility(static_cast<std::uint32_t>(sourceId)))
      if (!(ability->options & kAbilityNoHitModel)) uid = ability->hitModel;
  }
  // This comes before the early returns below, so a hit that shows no number can still show its
  // model.
  if (uid && amount != kAmountWithoutHitModel) showHitModel(*victim, uid, dx, dy);
  // 3. Nothing from the victim itself.
  SessionEntity* hitter = attacker.get();
  if (amount == 0 && hitter == victim) return;
  // 4.
  if (amount > 0) playHitReaction(*victim);
  // 5. The number's group.
  DynamicText& texts = GetDynamicText();
  const Config* config = Config::globalPtr();
  const DynamicText::Numbers* group = nullptr;
  if (isPlayerKind(victim->kindMask) || (victim->kindMask == kTypeCharacterBits && config && config->showAllCharsDamage))
    group = &texts.settings.my;
  else if ((hitter && isCharacterType(hitter->typeWord())) || (hitFlags & kHitFromBuff))
    group = &texts.settings.enemy;
  // A hit on a non-player that neither comes from a character nor from a buff, and is not covered
  // by the config option, shows no number.
  if (!group) return;
  // 6. The style.
  const DynamicText::PatternNumeric& style = amount < 0                        ? group->heal
                                             : (hitFlags & kHitRegeneration) ? group->regen
                                             : (hitFlags & kHitCritical)     ? group->critical
                                             : (hitFlags & kHitMiss)         ? group->miss
                                                                             : group->normal;
  // 7.
  if (DynamicText::SpriteInstance* number = texts.addNumber(style, at, amount)) {
    if (!number->inert) {
      number->pushU = dx;
      number->pushV = dy;
    }
  }
}

// ---- hit models, reactions and the flash --------------------------------------------------------------

model_instance_ui::model_instance_ui(std::uint32_t uid) {
  set_model(uid);
  playActionAnimation(1, 1.0f);
}

// Returns the new instance, or null when nothing could be shown. The direction points from the
// attacker to the victim and matters only for models attached at the hit radius. A uid without a
// description falls back to default parameters.
model_instance_c* showHitModel(model_instance_dynamic_c& entity, std::uint32_t uid, float dx, float dy) {
  models_container_c* store = models_container_c::instance();
  model_c* description = store ? store->get_model(uid) : nullptr;
  const ModelParams params = description ? description->params : ModelParams{};
  model_instance_c* shown = nullptr;
  if (params.attachType == AT_WORLD) {
    location_c* here = entity.location();
    if (here) {
      auto* standing = new model_instance_ui(uid);
      standing->orientation = entity.orientation;
      standing->set_placement_matrix(entity.placementMatrix());
      standing->setLayeredPosition(modelPosition(entity), entity.layer_);
      standing->stateFlags_ |= Dyn::kStateReleased | Dyn::kStateOneShot;
      here->addObject(standing);
      shown = standing;
    }
  } else {
    const std::int32_t point = AttachPointOfType(params.attachType);
    shown = entity.attachModelAt(point, uid, 0, true);
    if (shown) {
      shown->flags |= model_instance_c::kNotFrozenWithCarrier;
      attachment_c* holder = AttachmentHooks().holder ? AttachmentHooks().holder(*shown) : nullptr;
      const float length = std::sqrt(dx * dx + dy * dy);
      // The length test guards the division below and skips callers that passed no direction.
      if (holder && params.attachType == AT_HIT_RADIUS && length > 0) {
        // Turned to face along the direction, moved back against it to the body's surface.
        const float back = std::min(entity.radius, length) / length;
        // With this angle the model's local -Y axis ends up pointing along (dx, dy): for (0, -1)
        // the yaw is 0 and nothing turns.
        const float yaw = std::atan2(dx, -dy);
        Mat4f turn;
        turn.setUniform(1);
        turn.m[0][0] = std::cos(yaw), turn.m[0][1] = std::sin(yaw);
        turn.m[1][0] = -std::sin(yaw), turn.m[1][1] = std::cos(yaw);
        // For direction (0.6, 0.8) and radius 0.5 the offset is (-0.3, -0.4), half a unit towards
        // the attacker. The shift never exceeds the length of the direction passed in.
        turn.m[3][0] = -dx * back;
        turn.m[3][1] = -dy * back;
        if (!holder->atr) holder->atr = std::make_unique<Mat4f>();
        *holder->atr = turn;
      }
      // Done for every attached model that has a holder, turned or not, and after the offset is in
      // place.
      if (holder) holder->enrol(holder->start());
    }
  }
  if (description) {
    // Zero means the model does not move its target, and the test also protects the division: a
    // deltaZTime of 500 gives a speed of 0.2. The hover applies to the entity even if no instance
    // was created.
    if (description->params.deltaZTime != 0) {
      entity.hoverData = description->params.deltaZ;
      entity.hoverCurve.sample(entity.hoverData);
      entity.hoverCurve.advance(0);
      entity.hoverSpeed = 100.0f / description->params.deltaZTime;
    }
    // The description obtained from the store is given back only after its last use.
    description->release();
  }
  return shown;
}

void playHitReaction(model_instance_dynamic_c& entity) {
  // A reaction already marked as running is not restarted, so quick successive hits do not stack
  // animations.
  if (entity.model_instance_c::flags & (model_instance_c::kFrozen | kHitReaction)) return;
  entity.model_instance_c::flags |= kHitReaction;
  if (!entity.model || !entity.model->find_animation(kReactionAnimation)) return;
  auto* run = new anim_run_s(&entity, kReactionAnimation, &entity, 0, 0);
  run->state.flags |= anim_state_s::kOwnerMark | anim_state_s::kOwned;
  run->set_factor(1.0f);
}

void flashSelection(model_instance_dynamic_c& entity) {
  // The tint is skipped while any of the low three bits of effectCounters is set.
  if ((entity.effectCounters & 7u) != 0) return;
  const Prm& p = prm();
  const float mul[3] = {p.setTargetColorMul.r, p.setTargetColorMul.g, p.setTargetColorMul.b};
  const float emission[3] = {p.setTargetColorEmission.r, p.setTargetColorEmission.g, p.setTargetColorEmission.b};
  entity.set_shading_vector(mul, false);
  entity.set_shading_add(emission);
  // Only the end time is recorded here; the normal shading is not restored by this function.
  entity.flashEnd = DelayToDueTime(p.setTargetColorTime);
}

// The marker is not added to any location, so the caller receives the raw pointer and has to place
// or release it. Its height is passed as 0.
model_instance_ui* makeAreaMarker(std::uint32_t effect, std::uint8_t level, float x, float y, float yaw) {
  auto* marker = new model_instance_ui(effect);
  marker->stateFlags_ |= Dyn::kStatePreview | Dyn::kStateOneShot;
  marker->level_ = level;
  marker->setPosition(x, y, 0);
  marker->set_placement_value(yaw);
  return marker;
}
