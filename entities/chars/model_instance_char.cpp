/*
 * Builds and keeps up a character on top of the dynamic entity: spawn data, class values, worn
 * items, body parts, weapons and mount. Worn items go from the item map through equipItem, which
 * hangs a weapon or fills a body-part slot; setEquipmentModel then publishes the outcome as state
 * values, colours and linked schema values. set_model clears the slots and equips again from the
 * item map, so items and appearance must be read before it runs. Hiding weapons detaches their
 * models but keeps the equip pointers, and tick hangs the models again when weaponsHiddenUntil
 * passes. While a mount exists, position and placement go to it first and the character is then
 * seated on it.
 */
#include "entities/chars/model_instance_char.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "app/config/prm.h"
#include "core/math/float_math.h"
#include "entities/helpers/helpers.h"
#include "entities/objects/model_instance_item.h"
#include "entities/texts/dynamic_text.h"
#include "interface/core/control.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "logic/records/abilities.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "models/attach/attachment.h"
#include "models/params/model_enums.h"
#include "models/store/model.h"
#include "models/store/models_container.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "render/device/render_device.h"

namespace {

// The item whose values a linked value shows while its slot is empty.
constexpr std::uint32_t kEmptySlotItem = 171;

// Schema values with effects of their own.
enum : std::int32_t {
  // kValueBuffs is the index handed to buffs.attachTo at spawn; the other entries are the cases of
  // applyValue, which mirrors them into members.
  kValue12 = 12, kValueBuffs = 26, kValueScale = 40, kValueStopped = 60, kValueHp = 72, kValueMaxHp = 73,
  kValueRestPose = 80, kValueLevel = 90, kValueTarget = 105, kValueSp = 113, kValueMaxSp = 114,
};

// The weapon kinds the rules name.
enum : std::int32_t {
  // Fist and pistol are single items that fill both hands. Mortar, bow and book hang in the left
  // palm, and a shield or an orb in the left hand does not count as dual wielding for kStateDual.
  kWeaponFist = 1, kWeaponMortar = 11, kWeaponBow = 12, kWeaponPistol = 15, kWeaponBook = 16,
  kWeaponShield = 17, kWeaponOrb = 18, kWeaponGlove = 20,
};

// The state values of the condition programs.
enum : std::int32_t {
  kStateRightWeapon = 5, kStateDual = 6, kStatePose = 7, kStateWho = 8,
  kStateRightElement = 11, kStateLeftElement = 12, kStateCastValue = 13,
};

// The rest pose hides the weapons for as good as ever; emotions are numbered 1 to 12
// and their picture gets these control flags.
constexpr float kRestPoseSeconds = 1000000.0f;
// showEmotion clamps to these bounds, so number 0 shows picture 1 and number 200 shows picture 12.
constexpr int kFirstEmotion = 1, kLastEmotion = 12;
constexpr std::uint32_t kEmotionPictureFlags = 0x30000;

// A tinted character's parts darken to half their dk over this time, and go back to
// their models' dk as long when the tint goes. The tint count is the low three bits of
// the effect counters.
constexpr std::int32_t kTintFadeMs = 500;
constexpr float kTintDk = 0.5f;
constexpr std::uint32_t kTintCount = 0x7;
// A part name no model gives a part: the dk fade takes every part.
constexpr std::string_view kEveryPart{};

// Using an object: the animation when its item names none, and the item's option bit by
// which the object turns to its user.
constexpr std::int32_t kUseAnimation = 3;
constexpr std::uint32_t kUseFacesUser = 0x8;

// The part colour of the models hung on a character in the plain pass (packed ARGB).
constexpr std::uint32_t kAttachedPartColour = 0x0000FFFFu;
constexpr std::uint32_t kPartColourEnabled = 0x1;  // the part state's flag

// Equipment slot -> its linked schema value (15 and 16 have none).
constexpr std::int32_t kLinkedValue[18] = {-1, 70, 9, 25, 132, 131, 62, 2, 84, 68, 59, 110, 111, 98, 124, -1, -1, 95};

// Indexed by rank, with rank 4 and above falling back to the empty entry. These strings are
// markup, so setLabel adds them without escaping.
constexpr std::u16string_view kRankIcons[4] = {
    u"",
    u"<img=ui/icons/iface/icon_gm.png> ",
    u"<img=ui/icons/iface/icon_ga.png> ",
    u"<img=ui/icons/iface/icon_lumbrith.png> ",
};

// Gives null for an unknown item id. The pointer is borrowed: the record keeps ownership of the
// body.
LogicItem* ItemBody(std::int32_t typeId) {
  logic_item* record = findItem(static_cast<std::uint32_t>(typeId));
  return record ? record->body.get() : nullptr;
}

std::int32_t ClampIndex(std::int32_t index, std::size_t size) {
  // With 5 entries, index 9 becomes 4 and -3 becomes 0. For an empty list last is -1 and the
  // result is still 0, so a user of the index must check it against the size, as setEquipmentModel
  // does.
  const std::int32_t last = static_cast<std::int32_t>(size) - 1;
  return std::max(std::min(index, last), 0);
}

// The uid when the list holds it, else the list's first (0 for an empty list).
std::int32_t KnownModel(std::int32_t uid, const Prm::ModelList& list) {
  // With no list to check against, the uid is kept as it came, and front() is not called on an
  // empty list.
  if (list.empty()) return uid;
  const auto u = static_cast<std::uint32_t>(uid);
  return std::find(list.begin(), list.end(), u) != list.end() ? uid : static_cast<std::int32_t>(list.front());
}

constexpr std::uint32_t kFemaleModelType = 257;
constexpr std::int32_t kAttachLeftPalm = 2, kAttachRightPalm = 3, kAttachShield = 6;
constexpr std::uint8_t kLookHeadgear = 0x1;

// Equipment slot -> the body part its item replaces (PT_NONE: none).
constexpr std::int32_t kPartOfSlot[11] = {PT_NONE,     PT_HEADGEAR, PT_NONE,  PT_ARMOR,  PT_NONE, PT_NONE,
                                          PT_FOOTGEAR, PT_BROOCH,   PT_PANTS, PT_GLOVES, PT_FACE};
// Slots outside the table give PT_NONE as well. The weapon slots 4 and 5 are PT_NONE because
// takeOff handles them before it asks for a part.
std::int32_t PartOfSlot(std::int32_t slot) { return slot >= 0 && slot < 11 ? kPartOfSlot[slot] : PT_NONE; }

// The model's parameters (the defaults for a model the store does not hold).
ModelParams ParamsOf(std::uint32_t uid) {
  // Returns a copy so that the reference taken by get_model can be released before the caller uses
  // the parameters.
  ModelParams params;
  models_container_c* store = models_container_c::instance();
  if (!store || uid == 0) return params;
  if (model_c* m = store->get_model(uid)) {
    params = m->params;
    m->release();
  }
  return params;
}

// One such item arms both hands: hangRightWeapon hangs a second model for it, takeOff removes that
// model with it, and castSpeed doubles its speed. A null record is simply not fist-like.
bool IsFistLike(const LogicEquip* r) { return r && (r->weaponType == kWeaponFist || r->weaponType == kWeaponPistol); }

StorageId EquipId(std::int32_t slot) { return makeStorageId(IS_EQUIP, 0, static_cast<std::uint32_t>(slot)); }
}  // namespace

// Null when there is no client, no player model, or a player model that is not a character. The
// map belongs to that character, so the pointer must not outlive it.
ItemMap* PlayerCharacterItems() {
  Client* client = currentClient();
  auto* player = client ? dynamic_cast<model_instance_char_c*>(client->playerModel()) : nullptr;
  return player ? &player->items : nullptr;
}

// The sum of the three components, but not below the floor readSpawn took from the class. With a
// floor of 10, components 3, 4 and 1 add up to 8 and give 10, while 8, 4 and 1 give 13.
float model_instance_char_c::CharValuePart::effective() const {
  return std::max(components[0] + components[1] + components[2], floor);
}

model_instance_char_c::model_instance_char_c(std::uint8_t sexByte) : sex(sexByte) {
  kindMask = kKindChar;
  setCharClass(0);
}

model_instance_char_c::~model_instance_char_c() {
  // The interface owns the banner form and this object only watches it, so the form has to be
  // taken out of its parent here or it would stay on screen after the character is gone.
  if (Control* shown = banner.get())
    if (Control* parent = shown->parent()) parent->removeChild(shown);
  banner.release();
  // The links sit in entries of the values vector, so they are cut before the vector is let go.
  unlinkValueParts();
  values.reset();
  rightWeaponModel.release();
  leftWeaponModel.release();
  items.clear();
}

void model_instance_char_c::setCharClass(std::uint32_t id) {
  // An unknown id finds the table's first class.
  charClass = findCharClass(id);
}

std::uint32_t model_instance_char_c::classId() const { return charClass ? charClass->id : 0; }

// ---- the spawn record ---------------------------------------------------------------------

void model_instance_char_c::readSpawn(PacketReader& reader) {
  // Must be taken before stateFlags_ is rewritten below. It decides whether the body is built from
  // scratch or just refreshed.
  const bool firstSpawn = (stateFlags_ & kStateMobile) != 0;
  busyUntil = -1;
  // The base class consumes its own share of the record first. The reads that follow are in record
  // order, so moving, adding or dropping one shifts the fields after it.
  model_instance_dynamic_c::readSpawn(reader);
  setCharClass(reader.getU16());
  level_ = reader.getI16();
  sex = reader.getU8();
  lookFlags = reader.getU8();
  rank = reader.getU8();
  name_ = reader.readString();
  hp = reader.getI32();
  sp = reader.getI32();
  relationFlags = reader.getU32();
  const float x = reader.getF32();
  const float y = reader.getF32();
  layer_ = reader.getU8();
  const float yaw = reader.getF32();
  const std::uint8_t run = reader.getU8();
  const std::uint8_t mobile = reader.getU8();
  const std::uint8_t combat = reader.getU8();
  const std::uint8_t mounted = reader.getU8();
  const std::uint8_t rest = reader.getU8();
  // Bits outside this mask survive. Only the lowest bit of each byte counts, and the mobile byte
  // sets or clears the mobile and alive flags together.
  stateFlags_ = static_cast<std::uint8_t>((stateFlags_ & ~(kStateRun | kStateMobile | kStateAlive)) |
                                          ((run & 1) ? kStateRun : 0) |
                                          ((mobile & 1) ? kStateMobile | kStateAlive : 0));
  setCombat(combat != 0);
  if (rest) motionFlags |= kMotionRestPose;
  else motionFlags &= static_cast<std::uint8_t>(~kMotionRestPose);

  const Prm& p = prm();
  // Out-of-range colour indexes are pulled into the lists. An empty list still yields 0, which
  // setEquipmentModel then refuses to use.
  appearance.hairColor = ClampIndex(reader.getI32(), p.hairColors.size());
  appearance.skinColor = ClampIndex(reader.getI32(), p.skinColors.size());
  appearance.faceModel = reader.getI32();
  appearance.hairModel = reader.getI32();
  const std::size_t s = sex ? 1 : 0;
  // A face or hair model that is not in the list for this sex is replaced by the list's first.
  // set_model repeats the check.
  appearance.faceModel = KnownModel(appearance.faceModel, p.faceModels[s]);
  appearance.hairModel = KnownModel(appearance.hairModel, p.hairModels[s]);
  // Both maxima are kept at 1 or more here, in applyValue and in action code 7; keep the three
  // places in step.
  maxHp = std::max(reader.getI32(), 1);
  maxSp = std::max(reader.getI32(), 1);
  moveSpeed = reader.getF32();

  // The character's own values: a private copy of its class's, the floors from them.
  unlinkValueParts();
  // The unlinking just above has to come first, since this assignment may free the vector that
  // holds the linked entries. Copying matters because applyValue writes into the entries, and the
  // class's vector is shared by its characters.
  values = charClass && charClass->vector ? std::make_shared<SchemaVector>(*charClass->vector) : nullptr;
  buffs.attachTo(values, kValueBuffs);  // only when that value is a list
  // The floors are read while the entries still hold the class's numbers, before applyValue
  // overwrites them. Without values the floor is the lowest float, so it does not limit anything.
  for (std::size_t i = 0; i < kValueCount; ++i)
    valueParts[i].floor = values ? values->entryAt(static_cast<std::int64_t>(i)).value : -3.4028235e38f;

  const std::uint16_t equipment = reader.getU16();
  // This loop just stores the records; models are hung later by set_model. The loop ends at the
  // first failed read, so a broken count cannot keep it running.
  for (std::uint16_t i = 0; i < equipment && !reader.failed(); ++i) {
    const StorageId id = reader.getU32();
    if (reader.failed()) break;
    ItemRecord read;
    if (!readItem(reader, read)) break;
    read.storageId = id;
    // The storage id read ahead of the item is both the key and the record's own id. An item
    // already stored under that id is replaced.
    items.lookup(id) = std::move(read);
  }
  readGuild(reader);
  if (reader.failed()) return;  // a record cut short is dropped by the session
  readBanner(reader);

  if (firstSpawn) {
    // Builds the body and equips the items read above, which is why the item loop and the
    // appearance come earlier.
    set_model(sex ? p.girl : p.boy);
    setStateValue(kStateWho, kindMask == kKindPlayer ? 5 : 4);
    // Comes after set_model, which drops the mount, and after the item loop, because toggleMount
    // looks up the item in the mount slot.
    if (mounted && !mount) toggleMount();
  } else {
    setEquipmentModel(1);
  }
  setLabel(name_);
  setPosition(x, y, layer_);
  set_placement_value(yaw);
  stopMovement(false);
  chooseStateAnimation();
  // Buffs close the record; by now the buff list has been attached to the new values vector.
  readBuffs(reader);
}

void model_instance_char_c::readGuild(PacketReader& reader) {
  // The fields go into locals and are stored together once the whole block has been read, so a
  // message cut short leaves the old guild in place.
  const std::uint64_t rights = reader.getU64();
  const std::int32_t value = reader.getI32();
  const std::int32_t id = reader.getI32();
  std::u16string guild = reader.readString();
  if (reader.failed()) return;
  guildRights = rights;
  guildValue = value;
  guildId = id;
  guildName = std::move(guild);
  // The label text contains the guild name, so it has to be rebuilt.
  setLabel(name_);
}

// ---- casts --------------------------------------------------------------------------------

float model_instance_char_c::castSpeed(std::uint32_t ability, float seconds) {
  const logic_ability* record = findAbility(ability);
  // Rate 1 covers a zero duration, an unknown ability and an ability not tied to weapon speed.
  // Otherwise the rate is weapon speed over seconds, with 0.7 standing for bare hands: 0.7 over
  // 1.4 seconds gives 0.5, and a pistol of speed 1.2 over 2 seconds gives 2 * 1.2 / 2 = 1.2.
  if (seconds == 0 || !record || !(record->options & kAbilityWeaponSpeed)) return 1.0f;
  if (!rightWeapon) return 0.7f / seconds;
  const logic_item_class* itemClass = rightWeapon->itemClass;
  // A left-hand shield keeps the single-weapon speed. An orb does count as a second weapon here,
  // unlike in kStateDual. A fist-like pair leaves leftWeapon null, so it takes the single speed
  // and the doubling below.
  const bool dual = leftWeapon && leftWeapon->weaponType != kWeaponShield;
  const float speed = itemClass ? (dual ? itemClass->atkSpeedDual : itemClass->atkSpeed) : 0.0f;
  const float k = IsFistLike(rightWeapon) ? 2.0f : 1.0f;
  return k * speed / seconds;
}

namespace {
std::int32_t CastStateValue(std::uint32_t ability) {
  const logic_ability* record = findAbility(ability);
  // The ability's value is truncated and lowered by one, so 3.0 gives 2. An unknown ability gives
  // -1.
  return record ? FloatToIntTrunc(record->get(9)) - 1 : -1;
}
}  // namespace

void model_instance_char_c::startCast(std::uint32_t ability, float seconds) {
  // Set before the base class starts the cast, so the new ability's value is already in place
  // while the base does its work.
  setStateValue(kStateCastValue, CastStateValue(ability));
  model_instance_dynamic_c::startCast(ability, seconds);
  const logic_ability* record = findAbility(ability);
  // The hide outlasts the cast by a tenth of a second: a 1.5 second cast hides the weapons for
  // 1600 ms. A cast without duration passes 0, which ends a running hide instead of starting one.
  if (record && (record->options & kAbilityHideWeapons)) hideWeapons(seconds > 0 ? seconds + 0.1f : 0.0f);
  if (rightWeapon && rightWeapon->combat == 2) moveLockEnd = DelayToDueTime(seconds);
}

void model_instance_char_c::startChannel(std::uint32_t ability, float seconds) {
  setStateValue(kStateCastValue, CastStateValue(ability));
  model_instance_dynamic_c::startChannel(ability, seconds);
  const logic_ability* record = findAbility(ability);
  const std::int32_t flags = record ? record->options : 0;
  // Channels hide the weapons by default, the reverse of startCast. They stay visible only when
  // the ability has the keep option without the hide option; an unknown ability has no options and
  // therefore hides them.
  if ((flags & kAbilityKeepWeapons) && !(flags & kAbilityHideWeapons)) return;
  hideWeapons(seconds > 0 ? seconds + 0.1f : 0.0f);
}

// ---- the label and the info values ----------------------------------------------------------

void model_instance_char_c::setLabel(const std::u16string& text) {
  // Names and guild names are players' words: escaped before the label's own markup.
  std::u16string shown(kRankIcons[rank < 4 ? rank : 0]);
  shown += EscapeMarkup(text);
  if (!guildName.empty()) {
    shown += u", ";
    shown += EscapeMarkup(guildName);
  }
  const Prm& p = prm();
  // Bit 0x8 wins and takes colour 2; otherwise bit 0x2 chooses between 0 and 1. Flags 0x2 give
  // colour 1, 0x4 gives 0 and 0xA gives 2.
  const Color4f& colour = (relationFlags & 0x8) ? p.charNameColors[2] : p.charNameColors[(relationFlags >> 1) & 1];
  // An existing label gets new text and colour in place; a new one is created nameHeight above the
  // character's position.
  if (label) {
    label->setText(shown, colour);
    return;
  }
  DynamicText& texts = GetDynamicText();
  const Vect3f at{position.x, position.y, position.z + p.nameHeight};
  label = texts.addLabel(shown, at, texts.settings.chars, colour);
}

bool model_instance_char_c::infoValue(const std::string& key, std::u16string& text) {
  const std::uint32_t own = classId();
  const std::uint32_t parent = charClass ? charClass->parentId : 0;
  const bool hasParent = charClass && parent != own;
  // The key is widened one char at a time, which suits plain ASCII keys.
  const TString<char16_t> wanted(std::u16string_view(std::u16string(key.begin(), key.end())));
  // Only classes 1 to 12 have a map.
  auto lookup = [&](std::uint32_t id) -> const LocString* {
    return id >= 1 && id <= 12 ? prm().charStringMaps[id - 1].find(wanted) : nullptr;
  };
  // The class's own map comes first and the parent's is the fallback. When nothing is found and
  // the key is not ApIcon, the function returns false and leaves text as it was.
  const LocString* found = lookup(own);
  if (!found && hasParent) found = lookup(parent);
  if (found) {
    const TString<char16_t> localized = LocalizeText(found->text);
    text.assign(localized.view());
    return true;
  }
  if (key != "ApIcon") return false;
  // A class with a parent shows the parent's icon: class 5 with parent 2 gives ap2.png.
  const std::string number = std::to_string(hasParent ? parent : own);
  text = u"<img=ui/icons/iface/ap" + std::u16string(number.begin(), number.end()) + u".png>";
  return true;
}

bool model_instance_char_c::setLookFlags(std::uint8_t value) {
  if (value == lookFlags) return false;
  const bool headgearChanged = ((value ^ lookFlags) & kLookHeadgear) != 0;
  // Stored before the helmet is handled, because putOnPart reads the headgear bit from lookFlags.
  lookFlags = value;
  if (headgearChanged) {
    // Starts from the bare state whichever way the bit went. putOnPart then either shows the
    // helmet or, with the bit off, takes it straight back off.
    takeOff(1);
    if (const ItemRecord* helmet = items.find(EquipId(1)); helmet && !helmet->empty()) {
      putOnPart(itemModel(helmet->typeId));
      setEquipmentModel(1);
    }
  }
  return true;
}

// ---- the action message's character sub-codes ------------------------------------------------

void model_instance_char_c::readAction(std::int32_t time, PacketReader& reader) {
  if (reader.id() != SA_ACTION1) {
    model_instance_dynamic_c::readAction(time, reader);
    return;
  }
  // The sub-code is read from a copy, so the default case can hand the base class a reader from
  // which nothing has been taken.
  PacketReader peek = reader;
  const std::int16_t code = peek.getI16();
  switch (code) {
    case 2:
      if (kindMask != kKindPlayer) setEquipmentModel(1);
      break;
    case 5:
      // A flag of characters that nothing reads.
      break;
    case 6: {
      const std::uint32_t v = peek.getU32();
      if (!peek.failed()) sp = static_cast<std::int32_t>(v);
      break;
    }
    case 7: {
      const std::uint32_t v = peek.getU32();
      if (peek.failed()) break;
      maxSp = std::max(static_cast<std::int32_t>(v), 1);  // as the spawn and the values keep it
      // Lowering the maximum pulls the current value down with it: sp 80 under a new maximum of 60
      // becomes 60.
      sp = std::min(sp, maxSp);
      break;
    }
    case 10: {
      const std::uint16_t id = peek.getU16();
      // Only the class pointer changes; the values copied at spawn and their floors stay as they
      // are.
      if (!peek.failed()) setCharClass(id);
      break;
    }
    case 11:
    case 12:
      // Both codes merely ask for a toggle. tick carries it out once castEndPad has passed, and
      // whether that mounts or dismounts depends on whether a mount is present then.
      mountPending = true;
      break;
    default:
      model_instance_dynamic_c::readAction(time, reader);
      return;
  }
  // Handled codes move the caller's reader on by what was read, including any failure met on the
  // way.
  reader = peek;
}

// ---- emotions -------------------------------------------------------------------------------

void model_instance_char_c::showEmotion(std::uint8_t number) {
  // The banner is shown through the label, so a character without one gets it first.
  if (!label) setLabel(name_);
  // There is one banner at a time: the previous form leaves the interface before the new one is
  // added.
  if (Control* shown = banner.get())
    if (Control* parent = shown->parent()) parent->removeChild(shown);
  banner.release();
  const int n = std::clamp<int>(number, kFirstEmotion, kLastEmotion);
  auto* form = new Form;
  ui().root.appendChild(form);  // the interface holds it; the entity only watches it
  form->loadFromFile("ui/forms/emotion.form", {0, 0}, 0, true);
  banner = form;
  if (auto* picture = dynamic_cast<PictureBox*>(form->findChild("picture", true))) {
    picture->flags |= kEmotionPictureFlags;
    // Two digits with a leading zero, so 7 gives emo_07.png and 12 gives emo_12.png.
    const char digits[3] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 0};
    const std::string image = std::string("ui/icons/emotions/emo_") + digits + ".png";
    picture->setImage(image.c_str(), false, false);
  }
  if (label) label->banner = form;
}

// ---- using objects ----------------------------------------------------------------------------

void model_instance_char_c::beginCollect(SessionEntity* object) {
  // A null object, or one that is not a dynamic entity, ends the current use instead of starting a
  // new one.
  auto* used = dynamic_cast<model_instance_dynamic_c*>(object);
  if (!used) {
    endCollect();
    return;
  }
  const auto* thing = dynamic_cast<model_instance_item_c*>(used);
  const LogicItem* record = thing ? thing->item : nullptr;
  const std::int32_t animation = record ? record->collectAnimation : 0;
  const float seconds = record ? record->collectTime : 0.0f;
  animState = animation != 0 ? animation : kUseAnimation;
  play_animation(animState, 0);
  // stateHold marks the use as running until its time is up; endCollect relies on it.
  stateHold = DelayToDueTime(seconds);
  faceToward(used->position.x, used->position.y);
  used->setCombat(true);
  if (record && (record->options & kUseFacesUser)) used->faceToward(position.x, position.y);
  // Even an object without an item record, where seconds is 0, hides the weapons for 100 ms.
  hideWeapons(seconds + 0.1f);
}

void model_instance_char_c::endCollect() {
  // Acts just while the hold is still running. After it has expired the weapons are left to their
  // own deadline, so a hide begun by something else is not cut short.
  if (!isAfterNow(stateHold)) return;
  stateHold = -1;
  hideWeapons(0);
}

// ---- items ----------------------------------------------------------------------------------

bool model_instance_char_c::hasItem(std::int32_t itemId) const {
  // Looks at worn items alone; the same item in another kind of storage does not count.
  return std::any_of(items.begin(), items.end(), [itemId](const ItemMap::Entry& e) {
    return storageKind(e.first) == IS_EQUIP && e.second.typeId == itemId;
  });
}

LogicItem* model_instance_char_c::findItemFrom(StorageId id) const {
  const ItemRecord* record = items.find(id);
  return record && !record->empty() ? ItemBody(record->typeId) : nullptr;
}

// Null for an empty slot, for an unknown item and for an item that is not equipment.
LogicEquip* model_instance_char_c::findEquipFrom(StorageId id) const {
  LogicItem* body = findItemFrom(id);
  return body ? body->asEquip() : nullptr;
}

// ---- equipment ------------------------------------------------------------------------------


std::uint32_t model_instance_char_c::itemModel(std::int32_t itemId) const {
  // Gives 0 for an unknown item, and callers read 0 as nothing to hang. The female model is used
  // only for items of kFemaleModelType; for other equipment, weapons among them, modelIdFemale is
  // left to the hang methods.
  LogicItem* body = ItemBody(itemId);
  if (!body) return 0;
  LogicEquip* equip = body->asEquip();
  if (equip && body->type1 == kFemaleModelType && sex) return static_cast<std::uint32_t>(equip->modelIdFemale);
  return body->modelId;
}

// A null reader empties the slot. Otherwise the record is stored first and equipItem gets -1,
// which makes it look up the item just stored.
void model_instance_char_c::equipSlot(std::uint8_t slot, PacketReader* reader) {
  const StorageId id = EquipId(slot);
  if (!reader) {
    takeOff(slot);
    items.erase(id);
    return;
  }
  ItemRecord read;
  if (!readItem(*reader, read)) return;  // an entry cut short changes nothing
  read.storageId = id;
  items.lookup(id) = std::move(read);
  equipItem(slot, -1);
}

void model_instance_char_c::equipItem(std::int32_t slot, std::int32_t itemId) {
  // On foot the mounted weapon slot is ignored, and mounted the slots 4 and 5 are. The item stays
  // in the map, and toggleMount equips the right slots when the state changes.
  if (mount ? slot == 4 || slot == 5 : slot == kSlotMountedRight) return;
  takeOff(slot);
  // -1 means whatever the item map holds for this slot. A missing entry becomes 0, which leaves
  // the slot bare because takeOff has already run.
  if (itemId == -1) {
    const ItemRecord* entry = items.find(EquipId(slot));
    itemId = entry ? entry->typeId : 0;
  }
  if (itemId == 0 || itemModel(itemId) == 0) return;
  LogicItem* body = ItemBody(itemId);
  LogicEquip* equip = body ? body->asEquip() : nullptr;
  const std::uint32_t model = itemModel(itemId);
  if (slot == 4 || slot == kSlotMountedRight) {
    // With no hide pending, tick will not hang this weapon a second time.
    weaponsHiddenUntil = -1;
    rightWeapon = equip;
    hangRightWeapon(model);
  } else if (slot == 5) {
    weaponsHiddenUntil = -1;
    leftWeapon = equip;
    hangLeftWeapon();
  } else if (slot != kSlotMount) {
    // Reached by the slots that are neither weapons nor the mount; an item in the mount slot hangs
    // nothing here, since toggleMount does that.
    putOnPart(model);
  }
  setEquipmentModel(1);
}

// Needs rightWeapon set beforehand. Besides the right model it may hang a second one for the other
// hand, which is kept in leftWeaponModel although leftWeapon stays null.
void model_instance_char_c::hangRightWeapon(std::uint32_t model) {
  if (!rightWeapon) return;
  const std::int32_t type = rightWeapon->weaponType;
  std::int32_t point = type == kWeaponMortar || type == kWeaponBow || type == kWeaponBook ? kAttachLeftPalm
                                                                                         : kAttachRightPalm;
  const auto female = static_cast<std::uint32_t>(rightWeapon->modelIdFemale);
  if (type == kWeaponGlove) {
    point = kAttachPointNone;
    // For gloves modelIdFemale replaces the model. For other weapons a nonzero modelIdFemale is a
    // second model to hang beside the first.
    if (sex && female) model = female;
  } else if (IsFistLike(rightWeapon) || female) {
    // The other hand's model of a pair.
    const std::uint32_t left = ParamsOf(model).leftWeapon;
    // A second model from modelIdFemale goes to the shield point. A fist-like weapon without one
    // uses the left palm, with the model named by the leftWeapon parameter or, if that is 0, the
    // same model in both hands.
    model_instance_c* second = female ? attachModelAt(kAttachShield, female, 0, true)
                                      : attachModelAt(kAttachLeftPalm, left ? left : model, 0, true);
    if (second) second->applyAppearance(slotElement(mount ? kSlotMountedRight : 4));
    leftWeaponModel = second;
  }
  model_instance_c* right = attachModelAt(point, model, 0, true);
  if (right) {
    right->flags |= kReflected;
    right->applyAppearance(slotElement(mount ? kSlotMountedRight : 4));
  }
  rightWeaponModel = right;
}

void model_instance_char_c::hangLeftWeapon() {
  if (!leftWeapon) return;
  const std::int32_t type = leftWeapon->weaponType;
  const std::int32_t point = type == kWeaponShield ? kAttachShield : type == kWeaponOrb ? kAttachPointNone
                                                                                         : kAttachLeftPalm;
  // The choices in order: the left-hand model named by the item's model, then the female model
  // when sex is set, then the item's plain model.
  std::uint32_t model = ParamsOf(leftWeapon->modelId).leftWeapon;
  if (!model && sex && leftWeapon->modelIdFemale) model = static_cast<std::uint32_t>(leftWeapon->modelIdFemale);
  if (!model) model = leftWeapon->modelId;
  model_instance_c* left = attachModelAt(point, model, 0, true);
  if (left) left->applyAppearance(slotElement(mount ? kSlotMountedLeft : 5));
  leftWeaponModel = left;
}

std::int32_t model_instance_char_c::slotElement(std::int32_t slot) const {
  const ItemRecord* entry = items.find(EquipId(slot));
  // The element comes from the worn record, so a bare slot counts as neutral.
  return entry ? entry->element() : kNeutralElement;
}

void model_instance_char_c::takeOff(std::int32_t slot) {
  // The mount is removed by toggleMount, not here.
  if (slot == kSlotMount) return;
  if (slot == 5) {
    // leftWeaponModel may belong to a fist-like or paired right weapon while leftWeapon is null.
    // Returning here keeps that model in place.
    if (!leftWeapon) return;
    if (model_instance_c* left = leftWeaponModel.get()) detach_model_instance(left);
    leftWeapon = nullptr;
    leftWeaponModel.release();
  } else if (slot == 4 || slot == kSlotMountedRight) {
    if (slot == kSlotMountedRight) leftWeapon = nullptr;
    // Must match the test by which hangRightWeapon hangs a second model, and must be worked out
    // before rightWeapon is cleared.
    const bool pair = rightWeapon && (IsFistLike(rightWeapon) || rightWeapon->modelIdFemale != 0) &&
                      rightWeapon->weaponType != kWeaponGlove;
    // The left model goes if it belongs to the right weapon or the mounted slot is being cleared.
    // Taking off the sword of a sword and shield therefore leaves the shield hanging.
    if (!leftWeapon || pair || slot == kSlotMountedRight) {
      if (model_instance_c* left = leftWeaponModel.get()) detach_model_instance(left);
      leftWeaponModel.release();
    }
    if (!rightWeapon) return;
    if (model_instance_c* right = rightWeaponModel.get()) detach_model_instance(right);
    rightWeapon = nullptr;
    rightWeaponModel.release();
  } else if (const std::int32_t part = PartOfSlot(slot); part != PT_NONE) {
    // The worn model's uid is passed, not just the part, because takeOffPart also restores the
    // parts named by that model's own list.
    takeOffPart(parts[static_cast<std::size_t>(part)].model);
  } else {
    removeModelAttachments(kAttachPointNone, 0);
  }
  setEquipmentModel(1);
}

// ---- the body parts ---------------------------------------------------------------------------

void model_instance_char_c::buildPart(std::int32_t part, std::uint32_t uid, std::int32_t attachKind) {
  CharPartSlot& slot = parts[static_cast<std::size_t>(part)];
  slot.owner = this;
  // defaultModel is what takeOffPart and setPartModel(part, 0) return to.
  slot.model = slot.defaultModel = uid;
  slot.attachKind = attachKind;
  slot.variant = uid ? ParamsOf(uid).partSize : 0;
  slot.shown = slot.model != 0;
  hangPart(part);
}

void model_instance_char_c::hangPart(std::int32_t part) {
  CharPartSlot& slot = parts[static_cast<std::size_t>(part)];
  // Only the slot's own model goes: other models may share its attach point type.
  if (slot.instance) detach_model_instance(slot.instance);
  // Cleared before the early return, so a hidden part does not keep a pointer to a detached
  // instance.
  slot.instance = nullptr;
  if (!slot.shown || !slot.model) return;
  std::uint32_t uid = slot.model;
  // Variants 1 and 2 pick sizes[0] and sizes[1]. A 0 there, or another variant such as 3, keeps
  // the slot's own model: with sizes {0, 840}, variant 2 hangs 840 and variant 1 the base model.
  if (slot.variant == 1 || slot.variant == 2) {
    const std::int32_t sized = ParamsOf(slot.model).sizes[slot.variant - 1];
    if (sized != 0) uid = static_cast<std::uint32_t>(sized);
  }
  slot.instance = attachModelAt(slot.attachKind, uid, 0, true);
  if (slot.instance) slot.instance->flags |= kReflected;
  flags &= ~kLoaded;  // the character reloads its parts
}

void model_instance_char_c::setPartShown(std::int32_t part, bool shown) {
  CharPartSlot& slot = parts[static_cast<std::size_t>(part)];
  if (slot.shown == shown) return;
  slot.shown = shown;
  // Until set_model gives the slot an owner, the change is recorded without hanging anything.
  if (slot.owner) hangPart(part);
}

void model_instance_char_c::setPartVariant(std::int32_t part, std::int32_t variant) {
  CharPartSlot& slot = parts[static_cast<std::size_t>(part)];
  if (slot.variant == variant) return;
  slot.variant = variant;
  if (slot.owner) hangPart(part);
}

void model_instance_char_c::setPartModel(std::int32_t part, std::uint32_t uid) {
  CharPartSlot& slot = parts[static_cast<std::size_t>(part)];
  const bool wasShown = slot.shown;
  slot.shown = true;
  // A uid of 0 asks for the slot's default model.
  const std::uint32_t wanted = uid ? uid : slot.defaultModel;
  if (wanted == slot.model) {
    if (!wasShown && slot.owner) hangPart(part);
    return;
  }
  slot.model = wanted;
  // A variant already chosen, for instance by gloves for the armour, outlives a change of model;
  // the new model's size counts only while the variant is 0.
  if (slot.variant == 0) slot.variant = ParamsOf(wanted).partSize;
  hangPart(part);
}

bool model_instance_char_c::headgearShown() const {
  // An empty headgear slot (its default is no model) shows no headgear, whatever variant
  // the last helmet left behind.
  const CharPartSlot& slot = parts[PT_HEADGEAR];
  return (lookFlags & kLookHeadgear) && slot.shown && slot.model != 0;
}

void model_instance_char_c::putOnPart(std::uint32_t uid) {
  const ModelParams params = ParamsOf(uid);
  const std::int32_t part = params.partType;
  // The slot comes from the model's own part type, not from the equipment slot it was worn in. A
  // type outside the range changes nothing.
  if (part <= PT_NONE || part >= static_cast<std::int32_t>(kPartCount)) return;
  const std::int32_t m = params.partSize;
  setPartModel(part, uid);
  auto& face = parts[PT_FACE];
  switch (part) {
    case PT_HEADGEAR:
      // The slot was filled just above, so a helmet that must not be seen is taken off again at
      // once, which also restores head, hair and face.
      if (!(lookFlags & kLookHeadgear)) {
        takeOffPart(uid);
        return;
      }
      // The helmet's size m says what it covers: 2 and 5 hide head and face, 1 and 2 hide the
      // hair, 3 and 5 use hair variant 1, and 4 uses hair variant 2. A helmet of size 5 thus
      // leaves the hair in variant 1 and hides head and face.
      setPartShown(PT_HEAD, m != 2 && m != 5 && (!face.shown || face.variant == 0));
      setPartShown(PT_HAIR, m != 1 && m != 2);
      setPartShown(PT_FACE, m != 2 && m != 5);
      if (m == 3 || m == 5) setPartVariant(PT_HAIR, 1);
      if (m == 4) setPartVariant(PT_HAIR, 2);
      break;
    case PT_FACE:
      // A helmet of variant 2 covers the face, so the new face item stays in its slot unseen.
      // Otherwise the head is visible just when the face item has size 0.
      if (headgearShown() && parts[PT_HEADGEAR].variant == 2)
        setPartShown(PT_FACE, false);
      else
        setPartShown(PT_HEAD, m == 0);
      break;
    case PT_ARMOR:
      setPartShown(PT_SKIRT, !params.skirtOff);
      break;
    case PT_GLOVES:
      // Gloves decide the cut of the armour: gloves of size 1 make hangPart use the armour's
      // sizes[0]. Pants do the same for footgear below.
      setPartVariant(PT_ARMOR, m);
      break;
    case PT_PANTS:
      setPartVariant(PT_FOOTGEAR, m);
      break;
    case PT_FOOTGEAR:
      setPartShown(PT_KNEES, m != 3);
      break;
    case PT_SKIRT:
      // Checks the armour already hanging, since a skirt may be put on after an armour that rules
      // it out.
      if (model_instance_c* armour = parts[PT_ARMOR].instance)
        setPartShown(PT_SKIRT, !(armour->model && armour->model->params.skirtOff));
      break;
    default:
      break;
  }
  // A model may bring further models, each placed in the slot its own type names.
  for (std::uint32_t sub : params.models) putOnPart(sub);
}

// The mirror of putOnPart: first the neighbouring parts are shown or resized again, then the slot
// returns to its default model, then the listed models follow.
void model_instance_char_c::takeOffPart(std::uint32_t uid) {
  const ModelParams params = ParamsOf(uid);
  const std::int32_t part = params.partType;
  if (part <= PT_NONE || part >= static_cast<std::int32_t>(kPartCount)) return;
  const auto& face = parts[PT_FACE];
  const auto& headgear = parts[PT_HEADGEAR];
  switch (part) {
    case PT_HEADGEAR:
      setPartShown(PT_HEAD, !face.shown || face.variant == 0);
      setPartShown(PT_HAIR, true);
      setPartShown(PT_FACE, true);
      setPartVariant(PT_HAIR, 0);
      break;
    case PT_FACE:
      // The bare head comes back unless a visible helmet of variant 2 or 5 still covers it,
      // matching the headgear rule in putOnPart.
      setPartShown(PT_HEAD, !(headgearShown() && (headgear.variant == 2 || headgear.variant == 5)));
      break;
    case PT_ARMOR:
      setPartShown(PT_SKIRT, true);
      break;
    case PT_GLOVES:
      setPartVariant(PT_ARMOR, 0);
      break;
    case PT_PANTS:
      // 2 is the footgear's resting variant without worn pants, the same one set_model starts
      // with.
      setPartVariant(PT_FOOTGEAR, 2);
      break;
    case PT_FOOTGEAR:
      setPartShown(PT_KNEES, true);
      break;
    default:
      break;
  }
  CharPartSlot& slot = parts[static_cast<std::size_t>(part)];
  slot.shown = true;
  slot.model = slot.defaultModel;
  if (slot.variant == 0) slot.variant = ParamsOf(slot.defaultModel).partSize;
  hangPart(part);
  for (std::uint32_t sub : params.models) takeOffPart(sub);
}

void model_instance_char_c::set_model(std::uint32_t uid) {
  for (CharPartSlot& slot : parts)
    if (slot.instance) detach_model_instance(slot.instance);
  // Clearing the mount here also means that equipItem, called below, accepts slots 4 and 5 and
  // skips the mounted weapon slot.
  mount = nullptr;  // goes with the attachments; not asked while it goes
  model_instance_dynamic_c::set_model(uid);
  flags |= kReflected;
  set_scale(1);
  rightWeapon = leftWeapon = nullptr;
  rightWeaponModel.release();
  leftWeaponModel.release();
  removeModelAttachments(kAttachPointNone, 0);
  // Slots are wiped before the new body fills them, so no default survives from the previous one.
  // Each starts with its own index as attach kind.
  for (std::size_t i = 0; i < kPartCount; ++i)
    parts[i] = CharPartSlot{this, 0, 0, false, 0, static_cast<std::int32_t>(i), nullptr};
  for (std::uint32_t sub : ParamsOf(uid).models) {
    const std::int32_t part = ParamsOf(sub).partType;
    if (part > PT_NONE && part < static_cast<std::int32_t>(kPartCount)) buildPart(part, sub, part);
  }
  // Footgear starts in variant 2, the state takeOffPart returns it to when pants come off.
  if (parts[PT_FOOTGEAR].owner && parts[PT_FOOTGEAR].variant != 2) {
    parts[PT_FOOTGEAR].variant = 2;
    hangPart(PT_FOOTGEAR);
  }
  const Prm& p = prm();
  const std::size_t s = sex ? 1 : 0;
  appearance.faceModel = KnownModel(appearance.faceModel, p.faceModels[s]);
  appearance.hairModel = KnownModel(appearance.hairModel, p.hairModels[s]);
  // The chosen face model fills the head slot; PT_FACE is left for worn face items, which can hide
  // the head.
  if (appearance.faceModel != 0) buildPart(PT_HEAD, static_cast<std::uint32_t>(appearance.faceModel), 1);
  if (appearance.hairModel != 0) {
    buildPart(PT_HAIR, static_cast<std::uint32_t>(appearance.hairModel), 2);
    setPartVariant(PT_HAIR, 0);
  }
  // Worn items go on last, over the finished defaults, because putOnPart changes the visibility
  // and variants of the parts built above.
  for (std::int32_t slot = 0; slot <= kSlotMount; ++slot) {
    const ItemRecord* entry = items.find(EquipId(slot));
    if (entry && !entry->empty()) equipItem(slot, entry->typeId);
  }
  setEquipmentModel(1);
}

// The attach kinds must agree with hangRightWeapon. Without a right weapon the result is false and
// the argument is left untouched.
bool model_instance_char_c::rangedWeapon(RangedWeapon& weapon) const {
  if (!rightWeapon) return false;
  const std::int32_t type = rightWeapon->weaponType;
  weapon.weaponKind = type;
  if (type == kWeaponGlove) weapon.attachKind = kAttachPointNone;
  else if (type == kWeaponMortar || type == kWeaponBow || type == kWeaponBook) weapon.attachKind = kAttachLeftPalm;
  else weapon.attachKind = kAttachRightPalm;
  return true;
}

// ---- values ---------------------------------------------------------------------------------

void model_instance_char_c::readValueList(PacketReader& reader) {
  const std::uint16_t n = reader.getU16();
  for (std::uint32_t i = 0; i < n && !reader.failed(); ++i) {
    float c[3];
    for (float& v : c) v = reader.getF32();
    if (reader.failed()) break;
    // The surplus triple has already been read, so the reader stays aligned with whatever follows
    // the list.
    if (i >= kValueCount) continue;  // more records than the character has parts
    std::memcpy(valueParts[i].components, c, sizeof c);
    // A list is applied without notice, so a level in it sets off neither the effect nor the
    // message.
    applyValue(static_cast<std::int32_t>(i), false);
  }
}

// Stores the value in the schema entry and mirrors those with a member of their own. Indexes
// outside the parts are ignored, and the mirroring happens even when the character has no values
// vector.
void model_instance_char_c::applyValue(std::int32_t index, bool notify) {
  if (index < 0 || static_cast<std::size_t>(index) >= kValueCount) return;
  CharValuePart& part = valueParts[static_cast<std::size_t>(index)];
  const float v = part.effective();
  if (values && static_cast<std::uint32_t>(index) < values->size()) {
    SchemaEntry& entry = values->entries[static_cast<std::size_t>(index)];
    const std::int32_t type = entry.descriptor ? entry.descriptor->type : 0;
    if (type == kNodeNumber || type == kNodeSet || type == kNodeEnum) {
      entry.value = v;
    } else if (type == kNodeFormula) {
      // A formula entry computes its own base, so only components 1 and 2 are added through the
      // link: {50, 10, 5} contributes 15. The members set below still get the full effective sum.
      part.link.addend = part.components[1] + part.components[2];
      part.link.factor = 1.0f;
      linkSchemaModifier(entry, part.link);
      recomputeSchemaModifiers(entry);
    }
  }
  switch (index) {
    case kValue12:
      value12 = v;
      break;
    case kValueScale:
      scaleValue = v;
      break;
    case kValueStopped:
      if (v != 0) stateFlags_ |= kStateValue60;
      else stateFlags_ &= static_cast<std::uint8_t>(~kStateValue60);
      stopMovement(v != 0);
      break;
    case kValueHp:
      hp = FloatToIntTrunc(v);
      break;
    case kValueMaxHp:
      setMaxHp(FloatToIntTrunc(v));
      break;
    case kValueRestPose:
      // The value is a float used as a switch, on above one half.
      setRestPose(v > 0.5f);
      chooseStateAnimation();
      break;
    case kValueLevel:
      level_ = static_cast<std::int16_t>(FloatToIntTrunc(v));
      if (notify) {
        attachModelAt(kAttachPointNone, prm().levelUpModel, 0, true);
        if (Client* client = currentClient()) {
          if (Form* messages = client->showMessageForm()) gameWindows().addMessage(*messages, u"Новый уровень!", 0);
          if (Form* abilities = client->storageForm(IS_ABILITY, true)) gameWindows().refillAbilities(*abilities);
        }
      }
      break;
    case kValueTarget: {
      // The id travels in the bits of the float, rotated by one: bits 0x00000800 become
      // 0x00001000, id 4096. An arithmetic conversion would give a different number.
      valueTarget = static_cast<std::int32_t>(std::rotl(std::bit_cast<std::uint32_t>(v), 1));
      model_instance_dynamic_c* current = targetEntity();
      // An id of 0 leaves the current target alone, and a target already selected is not set
      // again. The qualified call goes straight to the base class's setTarget.
      if (valueTarget != 0 && (!current || current->serverId() != static_cast<std::uint32_t>(valueTarget)))
        if (Client* client = currentClient())
          model_instance_dynamic_c::setTarget(client->findEntity(static_cast<std::uint32_t>(valueTarget)));
      break;
    }
    case kValueSp:
      sp = FloatToIntTrunc(v);
      break;
    case kValueMaxSp:
      maxSp = FloatToIntTrunc(v);
      break;
    default:
      break;
  }
  maxHp = std::max(maxHp, 1);
  maxSp = std::max(maxSp, 1);
}

void model_instance_char_c::unlinkValueParts() {
  // Must run while the vector holding the linked entries is still alive, so before values is
  // replaced or reset.
  for (CharValuePart& part : valueParts) unlinkSchemaModifier(part.link);
}

// ---- the look refresh -----------------------------------------------------------------------

void model_instance_char_c::setStateValue(std::int32_t field, std::int32_t value) {
  logic_.setAndNotify(field, value);
}

void model_instance_char_c::setRestPose(bool on) {
  if (on) {
    motionFlags |= kMotionRestPose;
    // A million seconds is 1,000,000,000 ms, still within a 32-bit signed integer, and about
    // eleven and a half days.
    hideWeapons(kRestPoseSeconds);
  } else {
    motionFlags &= static_cast<std::uint8_t>(~kMotionRestPose);
    hideWeapons(0);
  }
  const bool rest = (motionFlags & kMotionRestPose) != 0;
  // Rest gives 10 on foot and 11 mounted; otherwise 0 and 6. setEquipmentModel computes the same
  // value, so the two must change together.
  setStateValue(kStatePose, rest ? (mount ? 11 : 10) : (mount ? 6 : 0));
}

void model_instance_char_c::hideWeapons(float seconds) {
  const std::int32_t now = Client::now();
  // Zero ends a hide by moving the deadline to now; the models are hung by the next tick, not
  // here. -1 means that nothing is hidden.
  if (seconds == 0) {
    if (weaponsHiddenUntil != -1) weaponsHiddenUntil = now;
    return;
  }
  // The models are detached once, when a hide begins. rightWeapon and leftWeapon stay set, so tick
  // knows what to hang again.
  if (weaponsHiddenUntil == -1) {
    if (model_instance_c* right = rightWeaponModel.get()) detach_model_instance(right);
    if (model_instance_c* left = leftWeaponModel.get()) detach_model_instance(left);
    rightWeaponModel.release();
    leftWeaponModel.release();
  }
  // A new hide can lengthen a running one but not shorten it: with 3000 ms left, asking for 1.1
  // seconds keeps 3000.
  const std::int32_t left = weaponsHiddenUntil == -1 ? 0 : std::max(weaponsHiddenUntil - now, 0);
  weaponsHiddenUntil = now + std::max(FloatToIntTrunc(seconds * 1000.0f), left);
}

void model_instance_char_c::toggleMount() {
  if (model_instance_c* riding = mount.get()) {
    mount = nullptr;  // not asked for placement or scale while it goes
    detach_model_instance(riding);
    // takeOff treats slot 4 and the mounted slot alike for the right hand, so this removes the
    // mounted weapon. With mount already null, equipItem then accepts slot 4.
    takeOff(4);
    equipItem(4, -1);
    if (!mount) {
      takeOff(5);
      equipItem(5, -1);
    }
    stop_over_animations(0, 0);
    return;
  }
  const ItemRecord* entry = items.find(EquipId(kSlotMount));
  LogicItem* body = entry && !entry->empty() ? ItemBody(entry->typeId) : nullptr;
  // Without a known item in the mount slot the character stays on foot.
  if (!body) return;
  LogicEquip* equip = body->asEquip();
  const std::uint32_t model =
      classId() == 11 && equip ? static_cast<std::uint32_t>(equip->modelIdFemale) : body->modelId;
  mount = attachModelAt(0, model, 0, true);
  if (!mount) return;
  mount->flags |= kReflected;
  // Runs after mount is set, because equipItem accepts the mounted slot only then. takeOff clears
  // both hands here, the left one included.
  takeOff(kSlotMountedRight);
  equipItem(kSlotMountedRight, -1);
}

// ---- riding -------------------------------------------------------------------------------
// The mount hangs on the character, and a hung instance asks its carrier for its scale
// and carrier matrix: the character therefore asks the mount for its own values only
// (qualified calls), never through those operations, which would come back here.

void model_instance_char_c::sitOn(model_instance_c& riding) {
  Mat4f seat;
  // The seat is the mount model's chair point, or the mount's own placement when it has none.
  if (attach_point_c* chair = riding.get_attach_point(APT_CHAIR, false)) chair->pose(seat, 0);
  else seat = riding.placementMatrix();
  model_instance_dynamic_c::set_placement_matrix(seat);  // tilt without limit, not marked
}

void model_instance_char_c::set_position(const Vect3f& p) {
  // The mount moves first and the rider is then seated from its new pose; the other order would
  // leave the rider at the old spot.
  if (model_instance_c* riding = mount.get()) riding->set_position(p), sitOn(*riding);
  else model_instance_dynamic_c::set_position(p);
}

void model_instance_char_c::set_placement_value(float angle) {
  // The entity's orientation follows the yaw mounted or not; the character's own
  // placement is replaced by the seat below.
  model_instance_dynamic_c::set_placement_value(angle);
  if (model_instance_c* riding = mount.get()) {
    riding->set_placement_value(angle);
    sitOn(*riding);
  }
}

void model_instance_char_c::set_placement_matrix(const Mat4f& m) {
  if (model_instance_c* riding = mount.get()) riding->set_placement_matrix(m), sitOn(*riding);
  else model_instance_dynamic_c::set_placement_matrix(m);
}

float model_instance_char_c::scale() const {
  const model_instance_c* riding = mount.get();
  return riding ? riding->model_instance_c::scale() : model_instance_dynamic_c::scale();
}

Mat4f model_instance_char_c::carrier_matrix() const {
  model_instance_c* riding = mount.get();
  if (!riding) return model_instance_dynamic_c::carrier_matrix();
  Mat4f intoMount;
  // Turns the rider's world placement into one relative to the mount.
  Mat4f::inverse(riding->placementMatrix(), intoMount);
  // The placement is rebuilt on demand; a seated character's is given and never is.
  const Mat4f& own = const_cast<model_instance_char_c*>(this)->placementMatrix();
  return ThenMatrix(own, intoMount);
}

void model_instance_char_c::submit() {
  // Recolours the hung models just before the base class submits them, in the pass without flags.
  // Whatever hangs at the info point is left out.
  if (g_renderDevice.passFlags == 0 && attachments) {
    auto colour = [](model_instance_c& hung, void*) {
      for (MeshInstanceState& part : hung.parts) {
        part.flags |= kPartColourEnabled;
        part.unlitColour = kAttachedPartColour;
      }
      return true;
    };
    for (attach_point_c* point : attachments->points) {
      if (point->type == kAttachPointInfo) continue;
      for (attachment_c* a : point->attachments)
        if (model_instance_c* hung = AttachedInstance(*a)) hung->for_each_attached_model(colour, nullptr, true);
    }
  }
  model_instance_dynamic_c::submit();
}

void model_instance_char_c::tick(float dt) {
  // A requested toggle waits until castEndPad has passed, so mounting does not break into a cast.
  if (mountPending && !isAfterNow(castEndPad)) {
    mountPending = false;
    toggleMount();
  }
  model_instance_dynamic_c::tick(dt);
  if (weaponsHiddenUntil != -1 && !isAfterNow(weaponsHiddenUntil)) {
    weaponsHiddenUntil = -1;
    if (rightWeapon && rightWeapon->weaponType != kWeaponGlove) {
      const ItemRecord* right = items.find(EquipId(mount ? kSlotMountedRight : 4));
      hangRightWeapon(itemModel(right ? right->typeId : 0));
    }
    // Does nothing without a left weapon, so the second model of a pair, hung by hangRightWeapon
    // just before, keeps its place in leftWeaponModel.
    hangLeftWeapon();
    // Flag 0 refreshes the look without restarting the character's animation.
    setEquipmentModel(0);
  }
  // A rider's name stands over the mount's info point.
  if (model_instance_c* riding = mount.get(); riding && label)
    if (Vect3f at; labelSpot(*riding, at)) label->position = at;
}

namespace {
// Sets state value 8 on the weapon model and every model attached to it.
void MarkWeaponModel(model_instance_c* weapon, std::int32_t value) {
  if (!weapon) return;
  weapon->for_each_attached_model(
      [](model_instance_c& i, void* arg) {
        const std::int32_t v = *static_cast<std::int32_t*>(arg);
        i.logic_.setAndNotify(8, v);
        return true;
      },
      &value, true);
}

void ApplyColouring(model_instance_c* instance, const Prm::ColoringPars& colours) {
  if (!instance) return;
  // The flag below has to accompany the copied matrix, as it marks the shading as changed.
  std::memcpy(instance->shading_params().cm, colours.matrix, sizeof colours.matrix);
  instance->flags |= model_instance_c::kShadingChanged;
}
}  // namespace

void model_instance_char_c::setEquipmentModel(std::int32_t flag) {
  // Anything that changes weapons, parts or colours ends up here. Clearing the load flags and
  // registering as active makes the character take account of newly hung models; a nonzero flag
  // also restarts the animation.
  flags &= ~(kLoaded | kLoadSeen);
  updateReasons |= kReasonModel;
  register_active();
  const bool rest = (motionFlags & kMotionRestPose) != 0;
  setStateValue(kStatePose, rest ? (mount ? 11 : 10) : (mount ? 6 : 0));
  setStateValue(kStateRightWeapon, rightWeapon ? rightWeapon->weaponType : 0);
  // Dual means a real second weapon item: a shield or orb does not count, and neither does a
  // fist-like pair, for which leftWeapon is null.
  setStateValue(kStateDual,
                leftWeapon && leftWeapon->weaponType != kWeaponShield && leftWeapon->weaponType != kWeaponOrb ? 1 : 0);
  setStateValue(kStateRightElement, slotElement(mount ? kSlotMountedRight : 4));
  setStateValue(kStateLeftElement, slotElement(mount ? kSlotMountedLeft : 5));
  MarkWeaponModel(rightWeaponModel.get(), 7);
  MarkWeaponModel(leftWeaponModel.get(), 8);
  // Hair and skin colours, only for indexes inside their lists.
  const Prm& p = prm();
  // The size test also covers empty lists, for which ClampIndex returned 0.
  if (appearance.hairColor >= 0 && static_cast<std::size_t>(appearance.hairColor) < p.hairColors.size())
    ApplyColouring(parts[PT_HAIR].instance, p.hairColors[static_cast<std::size_t>(appearance.hairColor)]);
  if (appearance.skinColor >= 0 && static_cast<std::size_t>(appearance.skinColor) < p.skinColors.size())
    for (std::size_t i = 0; i < kPartCount; ++i)
      if (i != PT_HAIR) ApplyColouring(parts[i].instance, p.skinColors[static_cast<std::size_t>(appearance.skinColor)]);
  // The linked values show the worn items' values, an empty slot those of a stand-in.
  if (values) {
    for (std::int32_t slot = 0; slot < 18; ++slot) {
      const std::int32_t position = kLinkedValue[slot];
      if (position < 0 || static_cast<std::uint32_t>(position) >= values->size()) continue;
      SchemaEntry& entry = values->entries[static_cast<std::size_t>(position)];
      // Entries of another type are left alone, since only a reference can point at an item's
      // values.
      if (!entry.isType(kNodeReference)) continue;
      const ItemRecord* worn = items.find(EquipId(slot));
      // An item without a vector of its own is treated like an empty slot.
      if (worn && !worn->empty() && worn->vector) {
        entry.referenced = worn->vector;
      } else {
        LogicItem* stand = ItemBody(kEmptySlotItem);
        entry.referenced = stand ? stand->vector : nullptr;
      }
    }
  }
  if (flag) {
    play_animation(0, 0);
    play_animation(animState, 0);
  }
  // Parts hung since the last refresh have not been darkened, so the fade starts again while a
  // tint lasts. tintDarkened_ records that removeBuff owes a fade back.
  if (effectCounters & kTintCount) {
    start_dk_fade(kEveryPart, kTintFadeMs, kTintDk);
    tintDarkened_ = true;
  }
  ++lookCounter;
}

namespace {
// Fades the dk of every part of the instance back to its model's value. An instance
// without parts of its own handed a whole-instance fade on to the models hung on it:
// that fade stops and those models go back to their own values.
void FadeDkToModel(model_instance_c& instance, std::int32_t ms) {
  const model_c* model = instance.model;
  const std::int32_t count = model ? model->subMeshCount() : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // A part for which the model lists no dk goes to 0.
    instance.start_dk_mutator(i, ms, k < model->dk.size() ? model->dk[k] : 0.0f);
  }
  if (count != 0) return;
  if (!instance.dkFades.empty() && instance.dkFades[0]) instance.attach_updatable(instance.dkFades[0], false);
  if (!instance.attachments) return;
  for (attach_point_c* point : instance.attachments->points)
    for (attachment_c* a : point->attachments)
      if (model_instance_c* hung = AttachedInstance(*a)) FadeDkToModel(*hung, ms);
}
}  // namespace

void model_instance_char_c::removeBuff(std::int32_t buffId, std::int32_t casterId) {
  model_instance_dynamic_c::removeBuff(buffId, casterId);
  // The counters are read after the base class has removed the buff. The fade back waits for the
  // last tint: with two running, removing one leaves the count at 1 and the character dark.
  if (tintDarkened_ && (effectCounters & kTintCount) == 0) {
    tintDarkened_ = false;
    FadeDkToModel(*this, kTintFadeMs);
  }
}
