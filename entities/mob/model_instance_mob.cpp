/*
 * Runs a mob from its spawn message to its per-frame behaviour. The spawn fills the fields, links
 * the logic record and leaves the target as an id; tick later turns that id into an entity, then
 * handles turning, the label, the basic attack and the tint. The label depends on the player's
 * level, so the difference it was made with is kept and compared in each tick that gets that far.
 * The record may be null, and the methods that read it fall back to neutral values. Player and
 * party come from the current client, which may be missing too.
 */
#include "entities/mob/model_instance_mob.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "entities/helpers/helpers.h"
#include "interface/script/script_host.h"
#include "interface/text/markup.h"
#include "logic/records/abilities.h"
#include "logic/records/creatures.h"
#include "logic/records/records.h"
#include "logic/storage/logic_storage.h"
#include "models/params/model_enums.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "platform/text.h"
#include "render/device/render_device.h"
#include "world/location/location.h"

namespace {

// The first two bits are copied unshifted into stateFlags_ by readSpawn, so they must stay equal
// to kStateRun and kStateMobile.
constexpr std::uint32_t kSpawnRun = 0x1;
constexpr std::uint32_t kSpawnMobile = 0x2;
constexpr std::uint32_t kSpawnCombat = 0x4;
constexpr std::uint32_t kSpawnNoTurn = 0x8;
constexpr std::uint32_t kSpawnTalkable = 0x10;
// The ability flag that makes a cast follow the mob's attack time.
constexpr std::int32_t kAbilityAttackTimed = 0x4;
// The logic value that marks a mob's model.
constexpr std::int32_t kMobLogicValue = 8;

// Null without a client, and callers also have to expect a client that has no player yet.
SessionEntity* sessionPlayer() {
  Client* client = currentClient();
  return client ? client->playerModel() : nullptr;
}

// A missing player counts as level 0, so a level 12 mob then gets a difference of 11.
std::int32_t playerLevel() {
  const SessionEntity* player = sessionPlayer();
  return player ? player->level() : 0;
}

// The colour of a mob's label: in locations of type 2 by its relation bits, elsewhere the
// first "mobColors" entry above the level difference (white above every entry).
Color4f labelColour(const location_c* here, std::uint32_t relation, std::int32_t levelDiff) {
  if (const Color4f* byRelation = relationLabelColour(here, relation)) return *byRelation;
  // The first match wins, so the entries have to be sorted by rising difference. With entries at
  // -3, 0 and 3, a difference of -2 takes the entry at 0, while 0 itself takes the one at 3
  // because the test is strict.
  for (const auto& [difference, colour] : prm().mobColors)
    if (difference > levelDiff) return colour;
  return Color4f(1, 1, 1, 1);
}

// Signs are held back just when the setting is on and the interface is hidden; without a config
// they are allowed.
bool agroSignsAllowed() {
  const Config* config = Config::globalPtr();
  const bool hideWithUI = config && config->hideAgroSignsWithUI;
  return !(hideWithUI && !(app_state().flags & kAppInterfaceVisible));
}

}  // namespace

// Returns references to statics, so the result stays valid after the call, also for the shared
// empty text.
const std::u16string& MobDefenceText(std::int32_t level) {
  static const std::array<std::u16string, 4> texts{u"нет", u"низкая", u"средняя", u"высокая"};
  static const std::u16string none;
  return level >= 0 && level < 4 ? texts[std::size_t(level)] : none;
}

model_instance_mob_c::model_instance_mob_c() { kindMask = kKindMob; }

void model_instance_mob_c::readSpawn(PacketReader& reader) {
  model_instance_dynamic_c::readSpawn(reader);
  const std::uint16_t mobId = reader.getU16();
  level_ = reader.getI16();
  name_ = reader.readString();
  hp = reader.getI32();
  // The rest of the message is read into locals and fields before it is applied. The reads follow
  // the message layout, so moving one shifts every value after it.
  const float x = reader.getF32();
  const float y = reader.getF32();
  const std::uint8_t layer = reader.getU8();
  const float yaw = reader.getF32();
  const std::uint32_t flags = reader.getU32();
  // Kept as an id because the target may not have spawned yet; tick looks it up.
  pendingTarget = reader.getU32();
  maxHp = reader.getI32();
  moveSpeed = reader.getF32();

  // Replaces the two movement bits and keeps the others: flags 0x1B give 0x3, which with an
  // already set 0x4 makes 0x7.
  stateFlags_ = static_cast<std::uint8_t>((stateFlags_ & ~(kStateRun | kStateMobile)) | (flags & (kSpawnRun | kSpawnMobile)));
  // Sets the bit directly instead of calling setCombat, so a mob that spawns in combat shows no
  // aggro sign.
  if (flags & kSpawnCombat) controlFlags |= kControlCombat;
  noTurn = (flags & kSpawnNoTurn) ? 1 : 0;
  talkable = (flags & kSpawnTalkable) ? 1 : 0;

  // An unknown id gets the table's first record, so the record's own id can differ from the one
  // sent.
  record = findMobOrFirst(mobId);
  if (record) {
    // A name from the server wins; the record's name fills in for an empty one.
    if (name_.empty()) name_ = record->name;
    set_model(record->modelId);
    radius = record->attackRadius;
    agroRadius = record->agroRadius;
    combatRadius = record->combatRadius;
    distanceAtkRange = record->distanceAtkRange;
  }
  setPosition(x, y, layer);
  set_placement_value(yaw);
  chooseStateAnimation();
  logic_params().setAndNotify(kMobLogicValue, 1);
  // The buff list follows the speed in the message, so it has to be read after all the fields
  // above.
  readBuffs(reader);
}

// With an attack time of 1.5 a cast of 3 seconds runs at 0.5. The zero checks keep the division
// valid and leave other casts at normal speed.
float model_instance_mob_c::castSpeed(std::uint32_t ability, float seconds) {
  const float atkTime = record ? record->atkTime : 0.0f;
  const logic_ability* a = findAbility(ability);
  if (seconds != 0 && atkTime != 0 && a && (a->options & kAbilityAttackTimed)) return atkTime / seconds;
  return 1.0f;
}

model_instance_dynamic_c* model_instance_mob_c::setTarget(model_instance_dynamic_c* entity) {
  // The base switches the target first; the group mark is then worked out anew on each call, so a
  // null target clears it.
  model_instance_dynamic_c* result = model_instance_dynamic_c::setTarget(entity);
  bool group = false;
  if (entity) {
    Client* client = currentClient();
    group = entity == sessionPlayer() || (client && client->findPartyMember(entity->serverId()));
  }
  targetsGroup = group ? 1 : 0;
  return result;
}

void model_instance_mob_c::setCombat(bool on) {
  // Read before the base changes the bit, so the sign is tied to entering combat and not to
  // repeated calls.
  const bool wasInCombat = (controlFlags & kControlCombat) != 0;
  if (on && !wasInCombat && agroSignsAllowed()) {
    const SessionEntity* player = sessionPlayer();
    const Prm& p = prm();
    if (player && std::hypot(player->x() - position.x, player->y() - position.y) > p.agroSignsDistance) {
      // An earlier sign is taken off first, so entering combat again does not stack a second one.
      removeModelAttachments(kAttachPointInfo, p.agroModel);
      if (p.agroModel) {
        attachModelAt(kAttachPointInfo, p.agroModel, 0, true);
        // Clearing the flag has the model loaded again, this time with the sign.
        model_instance_c::flags &= ~kLoaded;
      }
    }
  }
  // The typed null selects this class's overload, so targetsGroup is reset along with the target.
  if (!on) setTarget(static_cast<model_instance_dynamic_c*>(nullptr));
  model_instance_dynamic_c::setCombat(on);
}

// Level 12 against a player of level 13 gives -2.
std::int32_t model_instance_mob_c::currentLevelDiff() const { return std::int32_t(level_) - playerLevel() - 1; }

void model_instance_mob_c::setLabel(const std::u16string& text) {
  if (label) {
    label->die();
    label = SharedRef<DynamicText::MyText>();
  }
  // Stored for tick, which would otherwise rebuild the label each frame.
  levelDiff = currentLevelDiff();
  const Color4f colour = labelColour(location(), relationFlags, levelDiff);
  DynamicText& texts = GetDynamicText();
  const Vect3f at{position.x, position.y, position.z + prm().nameHeight};
  // The name comes from the server: it is shown as it is, never read as markup.
  label = texts.addLabel(EscapeMarkup(text), at, texts.settings.mobs, colour);
}

std::string model_instance_mob_c::infoIcon() const { return record ? plat::utf16ToUtf8(record->portrait) : std::string(); }

// Every grade other than 1 and 2 uses the boss panel, including the 0 of a mob without a record.
std::string model_instance_mob_c::infoPanelName() const {
  const std::int32_t grade = record ? record->grade : 0;
  if (grade == 1) return "mobInfo";
  if (grade == 2) return "eliteMobInfo";
  return "BossInfo";
}

void model_instance_mob_c::bindInfo() { SetScriptRootInteger(u"mobGrade", record ? record->grade : 0); }

void SendTalkRequest(std::uint32_t serverId) {
  Client* client = currentClient();
  if (!client) return;
  PacketWriter message(CQ_NPC_TALK);
  message.putU32(serverId);
  client->link.queuePacket(message);
}

void model_instance_mob_c::activateSpeaking() { SendTalkRequest(serverId()); }

// False means an unknown key and leaves the text untouched; a known key without a value answers
// true with an empty text.
bool model_instance_mob_c::infoValue(const std::string& key, std::u16string& text) {
  // The digits and sign are ASCII, so copying them char by char gives valid UTF-16.
  auto decimal = [](std::int64_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  };
  if (key == "MobName") {
    text = EscapeMarkup(name_);  // the server's name, shown as written where tags are expanded
  } else if (key == "MobLevel") {
    text = decimal(level_);
  } else if (key == "MobElement") {
    const logic_element* element = record ? findElement(record->element) : nullptr;
    text = element ? element->name : std::u16string();
  } else if (key == "MobElementLv") {
    text = decimal(record ? record->elementLevel : 0);
  } else if (key == "MobRace") {
    text = record && !record->race.empty() ? std::u16string(record->race.front().view()) : std::u16string();
  } else if (key == "MobDef") {
    text = MobDefenceText(record ? record->defType : 0);
  } else if (key == "MobMDef") {
    text = MobDefenceText(record ? record->magicDefType : 0);
  } else {
    return false;
  }
  return true;
}

std::uint32_t model_instance_mob_c::ownProjectile() const { return record ? record->bulletModel : 0; }

void model_instance_mob_c::tick(float dt) {
  // The base tick may destroy this mob, so its fields are touched again only after the check.
  SafePtr<SessionEntity> alive(this);
  model_instance_dynamic_c::tick(dt);
  if (!alive.get()) return;
  // The target the spawn named, once its entity exists.
  if (pendingTarget != 0) {
    Client* client = currentClient();
    if (SessionEntity* found = client ? client->findEntity(pendingTarget) : nullptr) {
      // An entity of another class casts to null: the mob then has no target, and the search still
      // ends.
      setTarget(dynamic_cast<model_instance_dynamic_c*>(found));
      pendingTarget = 0;
    }
  }
  model_instance_dynamic_c* target = targetEntity();
  // Turning can be forbidden by the record for the whole kind or by the spawn flag for this one
  // mob.
  const bool turns = !(record && (record->features & kFeatureNoTurn)) && noTurn == 0;
  if (!isMovingNow() && target && (controlFlags & 0xF) == 0 && turns) faceToward(target->position.x, target->position.y);
  // The stored difference starts at INT_MAX, which no real level gives, so the first tick makes
  // the label; later a level change does.
  if (currentLevelDiff() != levelDiff) setLabel(name_);
  // The basic attack repeats while the mob is alive, mobile and has a target.
  if ((stateFlags_ & kStateAlive) && (stateFlags_ & kStateMobile) && !isAfterNow(castPhaseEnd) && target)
    startCast(1, record ? record->atkTime : 0.0f);
  const Vect3f camera = GetCameraPosition();
  const float red[3] = {1, 0, 0};
  // Height is left out of the distance, so a camera high above the mob still tints it.
  set_colour(red, std::hypot(camera.x - position.x, camera.y - position.y) < prm().silhouetteDistance);
}
