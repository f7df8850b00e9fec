/*
 * Turns an item spawn packet into an object lying in the location, and decides how it is shown and
 * whether the player may take it. The task reads the packet first; when run, it creates the item,
 * which picks name, models, label and either a drop flight or a fixed place. After that, tick
 * moves the flight and starts delayed fades, while labelView refreshes the label from the quest
 * and ownership tests. The quest test caches its result and leaves questRelevant behind, so code
 * that reads this field calls the test first. Collecting is a small state: collect sets a due
 * time, collected ends it, and the destructor reads it to tell a pickup from a plain removal.
 */
#include "entities/objects/model_instance_item.h"

#include <cmath>
#include <optional>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "entities/dynamic/world_player.h"
#include "entities/helpers/helpers.h"
#include "entities/items/item_record.h"
#include "interface/text/markup.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "logic/values/schema_values.h"
#include "models/params/model_enums.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "net/session/frame_time.h"
#include "world/location/location.h"

namespace {

// A drop faster than this (units per second) is not shown as a flight.
constexpr float kMaxFlightSpeed = 15.0f;
// Logic value 0: its bits below; logic value 8: the object kind for the models.
constexpr std::int32_t kLogicBits = 0;
constexpr std::int32_t kKindLogicValue = 8;
constexpr std::int64_t kBitPlaced = 0x1;      // gold nobody dropped
constexpr std::int64_t kBitQuestNeeded = 0x10;
constexpr std::int64_t kBitCollectable = 0x40;  // a collectable that is no quest item
// The actions the item plays.
constexpr std::int32_t kActionFlight = 1;
constexpr std::int32_t kActionCorpse = 4;
constexpr std::int32_t kActionCollect = 15;
constexpr std::int32_t kActionOpened = 16;
// A locked container: its type1 and the player's reach beyond the bodies.
constexpr std::uint32_t kTypeLockedContainer = 263;
constexpr std::int32_t kCollectAnimationReach = 9;

// The other bits are kept: clearing 0x1 in 0x41 leaves 0x40.
void setLogicBit(model_instance_c& instance, std::int64_t bit, bool on) {
  model_instance_c::mi_logic_params_c& logic = instance.logic_params();
  const std::int64_t bits = logic.get(kLogicBits);
  logic.setAndNotify(kLogicBits, on ? (bits | bit) : (bits & ~bit));
}

// The localised text with its "<s>" and "<i>" filled in order.
template <class... A>
std::u16string filledText(std::u16string_view source, const A&... args) {
  return std::u16string(FormatString(Localize(source).c_str(), args...).view());
}

// The item's logic body: the items table's record (its first for a missing id).
LogicItem* itemBodyOf(std::uint32_t itemId) {
  logic_item* record = findItem(itemId);
  return record ? record->body.get() : nullptr;
}

}  // namespace

// ---- the task ---------------------------------------------------------------------------------

ItemTask::ItemTask(PacketReader& reader) {
  // The read order is the packet's layout. Seven fields are common; gold then has no item id, and
  // kinds other than gold, item and chest end right after the id.
  dropFlag = reader.getU8() != 0;
  kind = reader.getU8();
  serverId = reader.getU32();
  x = reader.getF32();
  y = reader.getF32();
  layer = reader.getU8();
  yaw = reader.getF32();
  if (kind == kItemKindGold) {
    gold = reader.getU32();
    ownerId = reader.getU32();
    lockSeconds = reader.getU16();
  } else {
    itemId = reader.getI16();
    if (kind == kItemKindItem) {
      count = reader.getI16();
      flags = reader.getU32();
      ownerId = reader.getU32();
      lockSeconds = reader.getU16();
      LogicItem* body = itemBodyOf(static_cast<std::uint16_t>(itemId));
      // Only equipment carries its own values in the packet. They are read over a clone of the
      // item's body, so the table's entry stays as it is for other items of the same id. A packet
      // that has already failed skips this.
      if (body && body->asEquip() && !reader.failed()) {
        values = SchemaVectorHandle::cloneFrom(*body);
        if (values.vector) copyValues(*values.vector, reader);
      }
    } else if (kind == kItemKindChest) {
      mobile = reader.getU8() != 0;
      openFlag = reader.getU8() != 0;
      ownerId = reader.getU32();
    }
  }
  // Gold, plain items and the other kinds without values of their own get a default vector here,
  // as does equipment whose clone came out empty.
  if (!values.vector) values = makeSchemaVectorByName("Item");
}

void ItemTask::run() {
  // Without a current location the spawn is dropped and no object is created.
  SessionLocation* location = locationHolder().current();
  if (!location) return;
  location->addObject(new model_instance_item_c(*this));
}

// ---- the item ---------------------------------------------------------------------------------

model_instance_item_c::model_instance_item_c(const ItemTask& task) {
  kindMask = kKindItem;
  const Prm& p = prm();
  // 1. The task's fields and the item's record.
  model_instance_c::objectId = task.serverId;
  LocationObject::objectId = task.serverId;  // the location finds it by the id
  count = task.count;
  // The id was read as a signed 16-bit number, so it goes through the unsigned type first: -1
  // becomes 65535, where a direct widening would give 4294967295.
  itemId = static_cast<std::uint32_t>(static_cast<std::uint16_t>(task.itemId));
  item = itemBodyOf(itemId);
  kind = task.kind;
  flags = task.flags;
  gold = task.gold;
  const bool isGold = kind == kItemKindGold;
  const bool shadow = (flags & kFlagShadow) != 0;
  const logic_item_class* itemClass = item ? item->itemClass : nullptr;
  if (item) radius = item->attackRadius;
  // 2. The name.
  std::u16string prefix;
  if (isGold) {
    name_ = u"Золото";
  } else if (shadow && item && item->asEquip()) {
    // A shadow piece of equipment shows just its class name and gets no prefix, so the label does
    // not tell which item it is.
    name_ = itemClass ? itemClass->name : std::u16string();
  } else {
    ItemRecord shown(static_cast<std::int32_t>(itemId));
    static_cast<SchemaVectorHandle&>(shown) = task.values;
    prefix = shown.elementText(false);
    name_ = item ? item->name : std::u16string();
  }
  // 3. The models: the flight and the lying one.
  const std::uint32_t flightModel = isGold ? p.moneyTrajectory : (itemClass ? itemClass->lootTrajectory : 0);
  const std::uint32_t classLoot = itemClass ? itemClass->lootModel : 0;
  const std::uint32_t modelId = item ? item->modelId : 0;
  std::uint32_t lyingModel;
  // An item class with a flight model prefers the class's lying model and falls back to the item's
  // own. Without a flight model the item's loot model comes first and the class's is not
  // considered.
  if (isGold)
    lyingModel = p.moneyModel;
  else if (shadow)
    lyingModel = classLoot;
  else if (flightModel)
    lyingModel = classLoot ? classLoot : modelId;
  else
    lyingModel = item && item->lootModel ? item->lootModel : modelId;
  // The cast may give null for a dropper of another type. The flight then still starts from
  // source, but the ground height at its end is taken as 0.
  model_instance_dynamic_c* dropper = dynamic_cast<model_instance_dynamic_c*>(task.dropper.get());
  SessionEntity* source = task.dropper.get();
  if (source && flightModel && lyingModel) {
    // The object itself wears the flight model, and the lying model hangs on it, so the flight
    // action carries the visible item along.
    set_model(flightModel);
    carrier = attachModelAt(APT_CHAIR, lyingModel, 0, true);
    playActionAnimation(kActionFlight, 1.0f);
  } else {
    set_model(lyingModel);
    set_scale(1.0f);
  }
  // 4. The layer; gold nobody dropped; a corpse.
  layer_ = task.layer;
  if (isGold) setLogicBit(*this, kBitPlaced, source == nullptr);
  if (kind == kItemKindCorpse) {
    playActionAnimation(kActionCorpse, 1.0f);
    stateFlags_ |= kStateReleased;
  }
  // 5. The flight from the dropper's information point, or the place at once.
  if (source) {
    // The fourth row of the matrix holds the translation, which is the point's place in the world.
    const Mat4f info = source->attachPoint(kAttachPointInfo);
    const Vect3f start{info.m[3][0], info.m[3][1], info.m[3][2]};
    location_c* here = dropper ? dropper->location() : nullptr;
    const Vect3f end{task.x, task.y, here ? here->groundHeightAt(task.x, task.y, task.layer) : 0.0f};
    const float time = p.lootDropTime;
    const Vect3f path{end.x - start.x, end.y - start.y, end.z - start.z};
    const float distance = std::sqrt(path.x * path.x + path.y * path.y + path.z * path.z);
    // A drop time of 0 or less has no flight (and no division by it).
    if (time > 0 && distance / time <= kMaxFlightSpeed) {
      // The velocity is constant and covers the path in exactly the drop time. With a time of 0.5,
      // a path of 6 units needs speed 12 and is flown; 9 units would need 18, over the limit, so
      // the item appears at the end point.
      flightVelocity = {path.x / time, path.y / time, path.z / time};
      flightLeft = time;
      setLayeredPosition(start, task.layer);
    } else {
      setLayeredPosition(end, task.layer);
    }
  } else {
    setPosition(task.x, task.y, task.layer);
    // A chest with both flags set starts in its opened pose; in that case the mobile flag is not
    // looked at.
    if (kind == kItemKindChest && task.dropFlag && task.openFlag) {
      playActionAnimation(kActionOpened, 1.0f);
      stateFlags_ |= kStateReleased;
    } else if (task.mobile) {
      stateFlags_ |= kStateMobile;
    } else {
      stateFlags_ &= static_cast<std::uint8_t>(~kStateMobile);
    }
    controlFlags |= kControlHideModel;
  }
  // 6. The yaw.
  set_placement_value(task.yaw);
  // 7. The label's colour and the label.
  labelColour = shadow ? p.shadowItemColor : itemGradeColor(task.values.vector ? task.values : SchemaVectorHandle{});
  // Only the name is escaped. The prefix goes in as it is, so markup in it takes effect.
  label = GetDynamicText().addLabel(prefix + EscapeMarkup(name_), position, GetDynamicText().settings.items,
                                    labelColour);
  // 8. The state animation and the kind values.
  chooseStateAnimation();
  logic_params().setAndNotify(kKindLogicValue, 0);
  if (kind == kItemKindCollectable && !(item && (item->options & kOptionQuest)))
    setLogicBit(*this, kBitCollectable, true);
  // 9. The reservation.
  lockedUntil = DelayToDueTime(static_cast<float>(task.lockSeconds));
  // Owner 0 means that nobody has a claim, as belongsToOther reads it.
  ownerId = task.ownerId;
}

model_instance_item_c::~model_instance_item_c() {
  // The value -1 means that no collection is running. An item destroyed during one counts as
  // picked up; collected(true) leaves the time set, so the gold notice still appears.
  if (collectUntil == -1) return;
  if (kind == kItemKindCollectable) playActionAnimation(kActionCollect, 1.0f);
  if (kind == kItemKindGold)
    ShowSystemMessage(filledText(u"Поднято <i> золота", gold), kNoticeChannel, u"", false);
}

// The result is the whole time until removal. For chests and objects the base fade is only
// scheduled: with a delay of 3 seconds and a remove time of 2 the result is 5, and tick starts the
// fade after 3. Kinds not handled here return 0.
float model_instance_item_c::fadeOut() {
  const Prm& p = prm();
  if (kind == kItemKindCorpse) {
    playEnd();
    return p.removeTime;
  }
  if (kind == kItemKindChest || kind == kItemKindObject) {
    removeAt = DelayToDueTime(p.chestFadeDelay);
    return p.chestFadeDelay + p.removeTime;
  }
  return 0;
}

model_instance_c* model_instance_item_c::modelInstance() {
  // While a lying model hangs on the flight model, callers get that one, since it is the item
  // proper.
  if (model_instance_c* hung = carrier.get()) return hung;
  return this;
}

bool model_instance_item_c::model_flag() const {
  // The answer is cached on the quest state; computing it again may change logic bits.
  return const_cast<model_instance_item_c*>(this)->questTest();
}

bool model_instance_item_c::questTest() {
  Client* client = currentClient();
  // The result holds until the client's quest counter changes, so a change in the quests that does
  // not move the counter goes unnoticed here. Without a client a fixed stamp stands in.
  const std::int64_t stamp = client ? static_cast<std::int64_t>(client->questStateCounter) : -2;
  if (stamp == questCacheStamp) return questCacheValue;
  questCacheStamp = stamp;
  if (!item || !(item->options & kOptionQuest)) {
    // Items that are not for quests are relevant to everyone, and their quest bit is left
    // untouched.
    questRelevant = true;
    questCacheValue = true;
    return true;
  }
  WorldPlayer* player = CurrentWorldPlayer();
  const bool needed = player && player->questNeedsItem(itemId, kind == kItemKindCollectable);
  setLogicBit(*this, kBitQuestNeeded, needed);
  questRelevant = needed;
  // Shown and relevant can differ: an item with this option is visible without the quest, yet
  // questRelevant stays false and canTake refuses it.
  questCacheValue = needed || (item->options & kOptionShownWithoutQuest) != 0;
  return questCacheValue;
}

void model_instance_item_c::tick(float seconds) {
  // 1. The drop flight.
  if (flightLeft > 0) {
    // The step is cut to the time left, so a long frame does not carry the item past its end: with
    // 0.02 left and a frame of 0.05 it moves for 0.02.
    const float dt = std::min(seconds, flightLeft);
    flightLeft = std::max(0.0f, flightLeft - dt);
    position = {position.x + flightVelocity.x * dt, position.y + flightVelocity.y * dt,
                position.z + flightVelocity.z * dt};
  }
  // 2. The base update (the label included, by labelView below).
  model_instance_dynamic_c::tick(seconds);
  // 3. The delayed fade.
  if (hasPassed(removeAt)) {
    // Resetting the time makes the fade start once. The base version is named explicitly because
    // the item's own fadeOut would schedule another delay for a chest.
    removeAt = -1;
    model_instance_dynamic_c::fadeOut();
  }
}

model_instance_dynamic_c::LabelView model_instance_item_c::labelView() {
  LabelView view;
  // This call has to come before questRelevant is read on the next line, since it refreshes that
  // field.
  const bool worth = model_flag();
  const bool accessible = questRelevant && !belongsToOther();
  // The optional holds default settings when no global ones exist. It lives as long as the
  // function, because c may refer to it.
  std::optional<Config> defaults;
  const Config* config = Config::globalPtr();
  const Config& c = config ? *config : defaults.emplace();
  view.name = worth && (isAltDown() || (accessible ? c.showAccessibleItemNames : c.showInaccessibleItemNames));
  // The text is set again only when accessibility changes, for example when a reservation runs
  // out, not on every call.
  if (accessible != accessibleCache && label) {
    accessibleCache = accessible;
    label->setText(label->text, accessible ? labelColour : prm().foreignItemColor);
  }
  // This check comes last so that it also overrides the Alt key.
  if (!(model_instance_c::flags & kLoadSeen) || (model_instance_c::flags & kHidden)) view.name = false;
  return view;
}

void model_instance_item_c::collect() {
  // Half a second is added to the item's own collect time, so even an item without one, or without
  // a record, has a short collecting period.
  collectUntil = DelayToDueTime((item ? item->collectTime : 0.0f) + 0.5f);
  // Collectables play this action in the destructor instead, when they are really gone.
  if (kind != kItemKindCollectable) playActionAnimation(kActionCollect, 1.0f);
}

// Success starts the end animation; failure clears the due time, so that a later removal is not
// taken for a pickup.
void model_instance_item_c::collected(bool done) {
  if (done)
    playEnd();
  else
    collectUntil = -1;
}

void model_instance_item_c::playEnd() {
  // The alive bit is cleared before the state animation is chosen, so that the choice is made for
  // an item that has ended.
  stateFlags_ &= static_cast<std::uint8_t>(~kStateAlive);
  beginDying();
  chooseStateAnimation();
}

bool model_instance_item_c::belongsToOther() const {
  // The reservation of items and gold ends with time, while a chest's does not. Corpses,
  // collectables and objects are not reserved at all.
  const bool reserved = ((kind == kItemKindItem || kind == kItemKindGold) && isAfterNow(lockedUntil)) ||
                        kind == kItemKindChest;
  if (!reserved || ownerId == 0) return false;
  WorldPlayer* player = CurrentWorldPlayer();
  // With no player to compare, a reserved item counts as someone else's.
  if (!player) return true;
  // The owner may be given by either of two ids, the player's server id or the owner mark; a match
  // with one is enough.
  return ownerId != player->worldServerId() && ownerId != player->ownerMark();
}

bool model_instance_item_c::playerInReach() const {
  WorldPlayer* player = CurrentWorldPlayer();
  if (!player) return false;
  float reach = player->worldRadius() + radius;
  if (kind != kItemKindChest && item && item->collectTime != 0 && item->collectAnimation == kCollectAnimationReach)
    reach += prm().collectDistance;
  const Vect3f at = player->worldPosition();
  // Height is left out, and the limit itself is outside: with radii 1 and 0.5 a distance of
  // exactly 1.5 is not in reach.
  return std::hypot(at.x - position.x, at.y - position.y) < reach;
}

// The tests run in order and the first one that applies gives the refusal. The report flag affects
// only the message, so the method can be asked silently.
bool model_instance_item_c::canTake(bool report) {
  WorldPlayer* player = CurrentWorldPlayer();
  std::u16string refusal;
  // A missing key refuses only when the player is in reach. From farther away the check falls
  // through to ownership, so a true result does not mean that the key is there.
  if (item && item->type1 == kTypeLockedContainer && item->chestKey != 0 &&
      !(player && player->hasKeyItem(item->chestKey)) && playerInReach()) {
    const LogicItem* key = itemBodyOf(item->chestKey);
    refusal = filledText(u"Нужен <s>, чтобы открыть <s>", key ? key->name : std::u16string(), name_);
  } else if (belongsToOther()) {
    refusal = filledText(u"Не могу взять чужой предмет: <s>", name_);
  } else if (kind == kItemKindItem || kind == kItemKindCollectable) {
    // The call is made for questRelevant, not for its result, which may be true for an item that
    // is merely shown. Gold, chests and the other kinds skip both the quest and the bag test.
    questTest();
    if (!questRelevant)
      refusal = filledText(u"Не могу взять квестовый предмет <s> без квеста", name_);
    else if (!(player && player->bagHasRoomFor(itemId, count)))
      refusal = filledText(u"Не могу взять предмет <s>, потому что сумка переполнена", name_);
  }
  if (refusal.empty()) return true;
  if (report) ShowSystemMessage(refusal, kNoticeChannel, u"", false);
  return false;
}
