// The player's part of the spawn record and the server's messages about the player's own
// character: money, item gains with their chat lines, class changes, teleport
// confirmations, quest notices and updates, timers, experience, teleports, teleport points
// and the PvP values.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/config/prm.h"
#include "entities/helpers/chat_lines.h"
#include "entities/objects/model_instance_npc.h"
#include "entities/player/model_instance_player.h"
#include "interface/forms/dialog_actions.h"
#include "interface/text/markup.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "models/params/model_enums.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"

namespace {

using Player = model_instance_player_c;

// The quest notices and the experience message, which have no names of their own.
constexpr std::uint16_t kQuestNotice = 1017;
constexpr std::uint16_t kExperienceUpdate = 1018;
// The temporary panel's storage kind.
constexpr std::int32_t kStorageTemp = 10;

// Chat channels of the player's notices.
constexpr int kChannelQuests = 10;
constexpr int kChannelPickUp = 11;
constexpr int kChannelInfo = 12;

// The instance flags the class-change model changes.
constexpr std::uint32_t kFlagProfessionModel = 0x400;
// This bit is cleared on the player itself, while the one above is set on the model attached to
// the player.
constexpr std::uint32_t kFlagPlayerLoaded = 0x1000;

// Bytes of one entry the reader passes over: the spawn record's 9-byte entries and the
// achievement message.
constexpr std::size_t kSkippedEntry = 9;
// Bytes of a teleport point on the wire.
constexpr std::size_t kTeleportPointBytes = 16;

// The record of an id in a logic table, null when the table lacks it (the quests of the
// spawn record, the teleport texts).
template <class T>
const T* exactRecord(int tableIndex, std::uint32_t id) {
  // The cast to T is unchecked, so the caller has to pair each table index with the record type
  // that table holds, as kTableQuests goes with logic_quest. The index in the find result is used
  // only when found is set.
  module_logic_storage_c* logic = module_logic_storage_c::instance();
  if (!logic) return nullptr;
  const LogicTable& table = logic->table(tableIndex);
  const LogicFindResult r = findLogicEntity(table, id);
  return r.found ? static_cast<const T*>(table[r.index]) : nullptr;
}

// Gives a borrowed pointer into the item's record, or null when the id is not in the table or its
// record has no body. Callers must test it before reading a field.
const LogicItem* itemBody(std::int32_t typeId) {
  const logic_item* record = findItem(static_cast<std::uint32_t>(typeId));
  return record ? record->body.get() : nullptr;
}

// An unknown type gives an empty string, so a message is still shown, with a blank where the name
// would stand.
std::u16string itemName(std::int32_t typeId) {
  const LogicItem* body = itemBody(typeId);
  return body ? body->name : std::u16string();
}

std::u16string questName(std::uint32_t id) {
  const logic_quest* quest = findQuest(id);
  return quest ? quest->name : std::u16string();
}

// A row of the message window's feed (the window found or created).
void feedRow(const std::u16string& text) {
  // With no current client, or no message window returned, the row is dropped silently.
  Client* client = currentClient();
  if (Form* messages = client ? client->showMessageForm() : nullptr) gameWindows().addMessage(*messages, text, 0);
}

// A timer entry: u32 timer id, byte flag, u32 value; to the message window's timers. False
// when the entry is cut short (nothing is set).
bool readTimer(PacketReader& reader) {
  // The three reads share one failed() check, so no half-read entry reaches the window. The result
  // speaks only of the reader: it is true even when there is no client or window to take the
  // timer.
  const std::uint32_t id = reader.getU32();
  const std::uint8_t flag = reader.getU8();
  const std::uint32_t value = reader.getU32();
  if (reader.failed()) return false;
  Client* client = currentClient();
  if (Form* messages = client ? client->showMessageForm() : nullptr)
    gameWindows().setMessageTimer(*messages, id, flag, value);
  return true;
}

// A teleport point list: u16 count, then count points of four u32. False, with the list
// unchanged, when it is cut short.
bool readPointList(PacketReader& reader, std::vector<Player::TeleportPoint>& list) {
  // Points are gathered in a local vector and moved into the caller's list only after the last one
  // has been read, which is what keeps the old list whole on failure.
  const std::uint16_t count = reader.getU16();
  if (reader.failed()) return false;
  std::vector<Player::TeleportPoint> read;
  // The reservation is capped by what the message can still hold: a count of 65535 with 32 bytes
  // left reserves 2 points, so a bad count cannot force a large allocation.
  read.reserve(std::min<std::size_t>(count, reader.remaining() / kTeleportPointBytes));
  for (std::uint16_t i = 0; i < count; ++i) {
    Player::TeleportPoint point;
    point.id = reader.getU32();
    for (std::uint32_t& v : point.values) v = reader.getU32();
    if (reader.failed()) return false;
    read.push_back(point);
  }
  list = std::move(read);
  return true;
}

// The answer of the teleport question: "yes" sends the confirmation.
class ConfirmTeleOp final : public MessageBoxAction {
 public:
  // Keeps only the teleport id. The client is looked up again when the answer comes, since the
  // session may have changed while the box was open.
  explicit ConfirmTeleOp(std::uint32_t teleportId) : teleportId_(teleportId) {}
  void exec(bool answer) override {
    if (!answer) return;
    Client* client = currentClient();
    if (!client) return;
    PacketWriter message(CA_CONFIRM_TELEPORT);
    message.putU32(teleportId_);
    client->link.queuePacket(message);
  }

 private:
  std::uint32_t teleportId_;
};

}  // namespace

// ---- the spawn record --------------------------------------------------------------------

void model_instance_player_c::readSpawn(PacketReader& reader) {
  // The base character's part comes first on the wire, so it has to be read before the player's
  // part. bindInfo runs even when the player's part was cut short, as readPlayerRecord reports no
  // result.
  model_instance_char_c::readSpawn(reader);
  readPlayerRecord(reader);
  bindInfo();
}

// Reads the sections in wire order and stores each as it completes. A message cut short therefore
// keeps the sections already read and leaves the later fields at their former values; moving any
// read would shift everything after it.
void model_instance_player_c::readPlayerRecord(PacketReader& reader) {
  const std::uint32_t exp = reader.getU32();
  if (reader.failed()) return;
  experience = exp;
  if (!readQuestList(reader)) return;

  // Timers of the message window. A count the remaining bytes cannot hold ends with the
  // message; a negative one reads nothing.
  const std::int32_t timers = reader.getI32();
  for (std::int32_t i = 0; i < timers && !reader.failed(); ++i)
    if (!readTimer(reader)) break;
  // The count is widened to size_t before multiplying, for example 3 entries pass over 27 bytes.
  // The check after the skip also ends the record when the timer loop above stopped early.
  const std::uint16_t skipped = reader.getU16();
  reader.skip(std::size_t{skipped} * kSkippedEntry);
  if (reader.failed()) return;

  readValueList(reader);
  const std::uint64_t privs = reader.getU64();
  if (reader.failed()) return;
  privileges = privs;

  // The count is signed, so a negative one reads no talents and parsing goes on with the
  // cooldowns.
  const std::int16_t talentCount = reader.getI16();
  for (std::int16_t i = 0; i < talentCount; ++i) {
    const std::uint16_t id = reader.getU16();
    const std::uint8_t level = reader.getU8();
    if (reader.failed()) return;
    talents[id] = level;
  }

  // Cooldowns up to an ability id 0 (or the end of the message).
  for (;;) {
    const std::uint16_t ability = reader.getU16();
    if (reader.failed()) return;
    if (ability == 0) break;
    const std::int32_t ms = reader.getI32();
    if (reader.failed()) return;
    // The wire gives the time left, while the map holds the moment it ends on the client's clock:
    // 2500 left at time 10000 is stored as 12500.
    cooldowns[ability] = Client::now() + ms;
  }

  const float a = reader.getF32();
  const float b = reader.getF32();
  if (reader.failed()) return;
  // A zero divisor keeps the former ratio; 3 and 4 give 0.75. No notice is printed here, unlike in
  // the counter update in readAction.
  if (b != 0) huntProgress = a / b;
  // The B list precedes the A list on the wire. If B is cut short, A is not attempted; if only A
  // is, the new B list stays in place.
  if (!readPointList(reader, teleportPointsB) || !readPointList(reader, teleportPointsA)) return;

  // The ability storage: one record per ability of the table, in table order; the
  // default attack {IS_ABILITY, 0} is so the table's first ability.
  items.clearKind(IS_ABILITY);
  if (module_logic_storage_c* logic = module_logic_storage_c::instance()) {
    const LogicTable& abilities = logic->table(kTableAbilities);
    for (int i = 0; i < abilities.count(); ++i) {
      const StorageId id = makeStorageId(IS_ABILITY, 0, static_cast<std::uint32_t>(i));
      // Ability records are built from the negated ability id, so ability 57 gives -57, while the
      // slot in the storage id is the table index and not the ability id.
      ItemRecord record(-static_cast<std::int32_t>(abilities[i]->id));
      record.storageId = id;
      items.lookup(id) = std::move(record);
    }
  }

  // Read into a local array first, so a cut in the middle of the three values leaves the former
  // ones untouched. The purse below is handled the same way.
  std::array<std::uint32_t, 3> pvp{};
  for (std::uint32_t& v : pvp) v = reader.getU32();
  if (reader.failed()) return;
  pvpValues = pvp;
  readBagSizes(reader);
  std::array<std::uint64_t, 4> money{};
  for (std::uint64_t& v : money) v = reader.getU64();
  // This check also covers readBagSizes, whose outcome is not tested on its own, so the purse is
  // replaced only when everything before it was read too.
  if (reader.failed()) return;
  purse = money;
}

// Replaces the quest map with the one on the wire. The old map is cleared only once the count has
// been read; a zero or negative count leaves it empty. A false result makes readPlayerRecord stop.
bool model_instance_player_c::readQuestList(PacketReader& reader) {
  const std::int32_t count = reader.getI32();
  if (reader.failed()) return false;
  quests.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t id = reader.getU32();
    std::vector<std::int32_t> values;
    // Leaves the loop instead of the method, so the client is still told about the quests stored
    // so far; the return below then reports the failure.
    if (!readTaskValues(reader, values)) break;
    const auto* quest = exactRecord<logic_quest>(kTableQuests, id);
    // The lookup comes after the values have been read, so a dropped quest still consumes its
    // bytes and the next entry starts in the right place.
    if (!quest) continue;  // a quest the tables do not know is dropped
    const std::int32_t state = Player::questState(values);
    // The first quest in list order with type 0 and state 2 or 3 becomes the tracked one, but only
    // when none is tracked yet. The state is computed before the values are moved into the map on
    // the next line, which leaves the local vector without them.
    if (trackedQuest == 0 && (state == 2 || state == 3) && quest->type == 0) trackedQuest = id;
    quests[id].values = std::move(values);
  }
  if (Client* client = currentClient()) client->questStateChanged();
  return !reader.failed();
}

// Reads a byte count, so at most 255, and that many signed 32-bit values. On failure the vector
// may hold a partial list, which callers must discard, as both callers here do.
bool model_instance_player_c::readTaskValues(PacketReader& reader, std::vector<std::int32_t>& values) {
  const std::uint8_t n = reader.getU8();
  if (reader.failed()) return false;
  values.clear();
  // Capped by the remaining bytes at four per value: a count of 200 with 40 bytes left reserves
  // 10.
  values.reserve(std::min<std::size_t>(n, reader.remaining() / 4));
  for (std::uint8_t k = 0; k < n; ++k) {
    const std::int32_t v = reader.getI32();
    if (reader.failed()) return false;
    values.push_back(v);
  }
  return true;
}

// ---- the player's messages -----------------------------------------------------------------

bool model_instance_player_c::readPacket(PacketReader& reader) {
  // The result says whether the message id belongs to this method, not whether its content was
  // complete: a truncated message still returns true and changes at most what its reader had
  // already stored. False leaves the id to the caller.
  switch (reader.id()) {
    case SQ_UPDATE_PURSE: {
      const std::uint8_t index = reader.getU8();
      const std::uint64_t value = reader.getU64();
      // Only four currencies exist: a larger index names none of them.
      if (!reader.failed() && index < purse.size()) purse[index] = value;
      return true;
    }
    case SA_ITEM_CHANGE:
      readItemChange(reader);
      return true;
    case SA_CLASS_CHANGED:
      readClassChange(reader);
      return true;
    case SQ_CONFIRM_TELEPORT:
      readTeleportQuestion(reader);
      return true;
    case SA_INFANTA: {
      const std::uint32_t id = reader.getU32();
      if (!reader.failed()) infantaId = id;
      return true;
    }
    case kQuestNotice:
      readQuestNotice(reader);
      return true;
    case kExperienceUpdate: {
      const std::uint32_t exp = reader.getU32();
      if (!reader.failed()) experience = exp;
      return true;
    }
    default:
      return false;
  }
}

// Updates one storage slot, then the windows, then the chat. The two fields below are set before
// anything is read, so they change even for a message cut short.
void model_instance_player_c::readItemChange(PacketReader& reader) {
  itemsChanged = true;
  partsReady = 1;
  const std::uint8_t show = reader.getU8();
  const StorageId id = reader.getU32();
  if (reader.failed()) return;
  // The entry is checked first, so a message cut short leaves the record as it was.
  {
    // The copy advances on its own, so a trial read into a scratch record leaves the real reader
    // at the start of the entry. On failure the copy is assigned back, which passes its position
    // and failed state to the caller.
    PacketReader check = reader;
    ItemRecord scratch;
    if (!readItem(check, scratch)) {
      reader = check;
      return;
    }
  }
  ItemRecord& record = items.lookup(id);
  // Must be taken before readItem overwrites the record in place, as the gain reported below is
  // the difference between the two counts.
  const std::int32_t oldCount = record.empty() ? 0 : record.count;
  readItem(reader, record);
  record.storageId = id;
  // A count of zero means the slot was emptied, so the type is cleared as well and no stale item
  // id stays behind.
  if (record.count == 0) record.typeId = 0;
  const std::int32_t newCount = record.empty() ? 0 : record.count;
  // The type and the flag are copied out before the client refreshes its windows; nothing below
  // uses the record reference again, so a change to the storage there cannot affect the message.
  const std::int32_t typeId = record.typeId;
  const bool shadow = (record.flags & kItemUnmergedFlag) != 0;

  Client* client = currentClient();
  if (client) client->refreshStorageSlot(id);
  const std::int32_t kind = storageKind(id);
  // Equipment goes through equipItem and returns here, so it prints no pick-up line and leaves the
  // bag page alone.
  if (kind == IS_EQUIP) {
    const auto slot = static_cast<std::int32_t>(storageSlot(id));
    equipItem(slot, 0);
    equipItem(slot, -1);
    return;
  }
  // Storages other than the bag and the temporary panel are done once their slot has been
  // refreshed.
  if (kind != IS_BAG && kind != kStorageTemp) return;
  if (client) {
    if (Form* bag = client->storageForm(IS_BAG, false)) gameWindows().showBagPage(*bag, static_cast<int>(storagePage(id)));
    client->refreshItemWindows();
  }
  if (!show) return;
  if (shadow) {
    ChatLine(LocalizedLine(u"Поднят теневой предмет"), kChannelPickUp);
    return;
  }
  // Only an increase of the slot is announced: from 3 to 5 reports 2, while an equal or smaller
  // count prints nothing.
  const std::int32_t gained = newCount - oldCount;
  if (gained < 1) return;
  const LogicItem* body = itemBody(typeId);
  const std::u16string name = body ? body->name : std::u16string();
  // A single item is shown without a number, except when its type0 is 11, which prints the count
  // even for 1. An item without a body counts as an ordinary one.
  if (gained == 1 && !(body && body->type0 == 11))
    ChatLine(LocalizedLine(u"Получен предмет: <s>", name), kChannelPickUp);
  else
    ChatLine(LocalizedLine(u"Получен предмет: <s> (<i>шт.)", name, gained), kChannelPickUp);
}

void model_instance_player_c::readClassChange(PacketReader& reader) {
  const std::uint16_t classId = reader.getU16();
  if (reader.failed()) return;
  // The class is set before the ability window is refilled, so the refill works with the new
  // class.
  setCharClass(classId);
  if (Client* client = currentClient())
    if (Form* abilities = client->storageForm(IS_ABILITY, false)) gameWindows().refillAbilities(*abilities);
  // A professionUp of zero means no model is configured. The flags change only when the attachment
  // succeeded, and the second one is cleared on the player, not on the attached model.
  if (const std::uint32_t model = prm().professionUp) {
    if (model_instance_c* attached = attachModelAt(kAttachPointNone, model, 0, true)) {
      attached->flags |= kFlagProfessionModel;
      flags &= ~kFlagPlayerLoaded;
      attached->ensureIdleAnimation();
    }
  }
}

// Ends in one of two boxes: a plain notice when a required item is missing from the bag, or a
// question whose "yes" sends the confirmation. An item id of zero means the teleport needs no
// item.
void model_instance_player_c::readTeleportQuestion(PacketReader& reader) {
  const std::uint32_t teleportId = reader.getU32();
  const std::uint32_t locationId = reader.getU32();
  const std::uint32_t itemId = reader.getU32();
  Client* client = currentClient();
  if (reader.failed() || !client) return;
  const std::u16string item = itemId ? itemName(static_cast<std::int32_t>(itemId)) : std::u16string();
  // This box has no action attached, so closing it sends nothing to the server.
  if (itemId != 0 && !hasBagItem(static_cast<std::int32_t>(itemId))) {
    client->messageBox(LocalizedLine(u"Для входа вам необходимо иметь: <s>.", item), nullptr, u"", u"", 0);
    return;
  }
  std::u16string question;
  // The wording is chosen in three steps: the table's own text with its placeholders filled in,
  // else a general question naming the item, else the bare ids. Teleport 7 to location 12 with no
  // text and no item shows "teleid: 7, locid: 12".
  if (const auto* record = exactRecord<logic_text_entity>(kTableTelconfirms, teleportId)) {
    WideString text(std::u16string_view(record->t));
    text.replace(WideString(u"<location>"), WideString(std::u16string_view(GetLocationName(locationId))));
    if (itemId != 0) text.replace(WideString(u"<item>"), WideString(std::u16string_view(item)));
    question = std::u16string(text.view());
  } else if (itemId != 0) {
    question = LocalizedLine(u"Для перехода будет потрачен <s>. Вы согласны?", item);
  } else {
    TString<char16_t> out;
    FormatString(out, u"teleid: <i>, locid: <i>", teleportId, locationId);
    question = std::u16string(out.view());
  }
  // The action carries only the teleport id; the location and the item serve the wording alone.
  client->messageBox(question, new ConfirmTeleOp(teleportId), u"", u"", 0);
}

// The first byte selects the layout of the rest. Kinds 0 and 1 go to both the chat and the message
// window's feed, kinds 2 and 4 to the chat only, and other kinds are ignored with their content
// unread.
void model_instance_player_c::readQuestNotice(PacketReader& reader) {
  const std::uint8_t kind = reader.getU8();
  if (reader.failed()) return;
  switch (kind) {
    case 0:
    case 1: {
      const std::uint32_t quest = reader.getU32();
      if (reader.failed()) return;
      const std::u16string text = kind == 0 ? LocalizedLine(u"Получено задание \"<s>\"", questName(quest))
                                            : LocalizedLine(u"Условия задания \"<s>\" выполнены", questName(quest));
      ChatLine(text, kChannelQuests);
      feedRow(text);
      break;
    }
    case 2: {
      const std::uint32_t quest = reader.getU32();
      // Gold comes before experience on the wire, but the text below names experience first, so
      // the arguments there are in the order of the placeholders and not of the reads.
      const auto gold = static_cast<std::int32_t>(reader.getU32());
      const auto exp = static_cast<std::int32_t>(reader.getU32());
      std::vector<ItemRecord> rewards;
      // The whole reward list is read before any text is built, so a truncated notice prints
      // nothing at all.
      if (!readItemList(reader, rewards) || reader.failed()) return;
      std::u16string text = LocalizedLine(
          u"Задание \"<s>\" выполнено.<br>Получено опыта: <i>.<br>Получено золото: <i>.", questName(quest), exp, gold);
      for (const ItemRecord& reward : rewards) {
        text += Localize(u"<br>Получен предмет ").view();
        text += itemName(reward.typeId);
        text += u".";
      }
      ChatLine(text, kChannelQuests);
      break;
    }
    case 4: {
      const std::uint32_t mob = reader.getU32();
      const auto exp = static_cast<std::int32_t>(reader.getU32());
      if (reader.failed()) return;
      // A null record still prints the line with an empty name, so the experience gained is not
      // lost from the chat.
      const logic_mob* record = findMobOrFirst(mob);
      ChatLine(LocalizedLine(u"<s> погибает. Получено опыта: <i>.", record ? record->name : std::u16string(), exp),
               kChannelQuests);
      break;
    }
    default:
      break;
  }
}

// ---- the player's action messages ------------------------------------------------------------

void model_instance_player_c::readAction(std::int32_t time, PacketReader& reader) {
  // Handles the actions that concern the player alone and passes other ids, with the time, to the
  // base character; the time is not used by the cases here.
  switch (reader.id()) {
    case SA_UPDATE_PROPERTY: {
      const std::uint32_t index = reader.getU32();
      const float c0 = reader.getF32();
      const float c1 = reader.getF32();
      // Values beyond the character's parts are read and passed over.
      if (reader.failed() || index >= kValueCount) return;
      valueParts[index].components[0] = c0;
      valueParts[index].components[1] = c1;
      applyValue(static_cast<std::int32_t>(index), true);
      return;
    }
    case SQ_VELTHUNT_COUNTER_UPDATE: {
      const float a = reader.getF32();
      const float b = reader.getF32();
      if (reader.failed() || b == 0) return;  // no ratio without a divisor
      const float old = huntProgress;
      huntProgress = a / b;
      // The reward line appears only on the step from below 1 to exactly 1: 9 of 10 followed by 10
      // of 10 prints it, and a repeated 10 of 10 does not, since the old ratio is already 1.
      if (old < 1 && huntProgress == 1)
        feedRow(LocalizedLine(u"<s>! Вы заслужили награду за активное участие в вельтской охоте!",
                              EscapeMarkup(name_)));
      return;
    }
    case SA_UPDATE_NPC: {
      const std::uint32_t entityId = reader.getU32();
      if (reader.failed()) return;
      Client* client = currentClient();
      SessionEntity* entity = client ? client->findEntity(entityId) : nullptr;
      // A null entity also gives null here, so an unknown id and an entity of another class take
      // the same path: the rest of the message is consumed unread.
      if (auto* npc = dynamic_cast<model_instance_npc_c*>(entity))
        npc->readQuestFlags(reader);
      else
        reader.skip(reader.remaining());
      return;
    }
    case SA_UPDATE_QUEST:
      readQuestUpdate(reader);
      return;
    case SA_UPDATE_TIMER:
      readTimer(reader);
      return;
    case SA_UPDATE_ACH:
      reader.skip(kSkippedEntry);
      return;
    default:
      model_instance_char_c::readAction(time, reader);
      return;
  }
}

// Stores the new values first and reports afterwards, so the windows and the client's quest
// handling see the updated entry. A message cut short returns before the map is touched.
void model_instance_player_c::readQuestUpdate(PacketReader& reader) {
  const std::uint32_t id = reader.getU32();
  std::vector<std::int32_t> values;
  if (reader.failed() || !readTaskValues(reader, values)) return;
  // Creates the entry when the quest is new to the map, in which case the old values are empty.
  QuestEntry& entry = quests[id];
  const std::vector<std::int32_t> old = std::move(entry.values);
  entry.values = std::move(values);
  const logic_quest* quest = findQuest(id);
  // The chat summary needs a known quest with tasks, of a type other than 2, whose state before
  // this update was 2. The windows below are refreshed whether or not a summary was printed.
  if (quest && !quest->tasks.empty() && quest->type != 2 && Player::questState(old) == 2) {
    const auto counters = [](const std::vector<std::int32_t>& v) {
      // The first four values are not counters, so six values give two counters and four or fewer
      // give an empty span. The spans refer to the vectors themselves, so both must stay alive and
      // unmoved until the text is built.
      return v.size() > 4 ? QuestProgress(v).subspan(4) : QuestProgress{};
    };
    const TString<char16_t> text = questSummaryText(*quest, counters(entry.values), counters(old));
    ChatLine(std::u16string(text.view()), kChannelInfo);
  }
  gameWindows().refreshQuestWindows(true);
  if (Client* client = currentClient()) client->questStateChanged();
}

// ---- operations the session calls for its own cases ---------------------------------------------

void model_instance_player_c::applyTeleport(PacketReader& reader) {
  // All five fields are read before the first change, so a truncated message leaves the player
  // where they were.
  const std::uint32_t point = reader.getU32();
  const float x = reader.getF32();
  const float y = reader.getF32();
  const float facing = reader.getF32();
  const std::uint8_t layerByte = reader.getU8();
  if (reader.failed()) return;
  teleportJumpPoint = point;
  setPositionOnLayer(x, y);
  // One byte carries two things: bit 0x10 is the half-transparent state and the other bits are the
  // layer. For example 0x13 gives layer 3 and half-transparent.
  layer_ = layerByte & static_cast<std::uint8_t>(~0x10u);
  // Taken before the flag is overwritten below; the fade at the end needs the former state to know
  // whether opacity has to be restored.
  const bool wasHalf = (targetingFlags & kTargetHalfTransparent) != 0;
  const bool half = (layerByte & 0x10) != 0;
  if (half)
    targetingFlags |= kTargetHalfTransparent;
  else
    targetingFlags &= static_cast<std::uint8_t>(~kTargetHalfTransparent);
  stopMovement(true);
  actionFlags &= static_cast<std::uint8_t>(~kActionGroundHeld);
  // A facing of -100 or less means the message sets no direction, and the current one is kept.
  if (facing > -100) set_placement_value(facing);
  // Every buff off and on again, in list order, so that its effects restart here.
  std::vector<BuffPtr> list;
  // The loop below works on this copy because removeBuff and applyBuff change the buff list, which
  // would disturb a loop running over it directly.
  for (const BuffPtr& buff : buffs) list.push_back(buff);
  for (const BuffPtr& buff : list) {
    removeBuff(buff->buffId, buff->casterId);
    applyBuff(buff);
  }
  // A half-transparent arrival fades to 0.5 even if the player was so before; the way back to 1.0
  // runs only when the state has just ended. When neither holds, no fade is started.
  if (half)
    fade_alpha(500, 0.5f, -1.0f);
  else if (wasHalf)
    fade_alpha(500, 1.0f, -1.0f);
}

void model_instance_player_c::readTeleportPoints(PacketReader& reader, bool first) {
  // The result can be ignored, since readPointList leaves the chosen list as it was on failure.
  // The flag picks between the same two lists the spawn record fills.
  readPointList(reader, first ? teleportPointsA : teleportPointsB);
}

void model_instance_player_c::readPvpValues(PacketReader& reader) {
  std::array<std::uint32_t, 3> read{};
  for (std::uint32_t& v : read) v = reader.getU32();
  // The three values are replaced together or not at all.
  if (!reader.failed()) pvpValues = read;
}

void model_instance_player_c::readInfantas(PacketReader& reader) {
  const std::uint16_t count = reader.getU16();
  if (reader.failed()) return;
  std::vector<std::uint32_t> points;
  // Capped at four bytes per id, so the count alone cannot cause a large reservation.
  points.reserve(std::min<std::size_t>(count, reader.remaining() / 4));
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint32_t id = reader.getU32();
    if (reader.failed()) return;  // a list cut short changes nothing
    points.push_back(id);
  }
  infantaPoints = std::move(points);
}

void model_instance_player_c::setGuildInfo(std::uint32_t id, std::uint32_t rank, const std::u16string& guild) {
  guildId = static_cast<std::int32_t>(id);
  guildValue = static_cast<std::int32_t>(rank);
  guildName = guild;
  // The name itself does not change; the label is set again after the guild fields are stored, so
  // they already hold the new values when it runs.
  setLabel(name_);
}
