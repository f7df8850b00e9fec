// The player's own messages through the session's dispatch, against the player's entity
// with small abilities, items, quests, mobs and teleport texts tables and its ability
// storage: arbitrary SQ_CHANGE_ABILITIES_COOLDOWN bodies (a factor and any list of ids),
// arbitrary bodies of every other message the session hands the player (its spawn record
// through SA_REVIVE, its own messages, its action messages, the teleport, the teleport
// points, the PvP values, the quick bar, the bag sizes, the item exchange and the duel's
// end), mixed with clock steps, casts that start cooldowns and cooldown reads. The item
// exchanges name bag, equipment and quick-bar places that quick-bar records are bound to.
// Every read must stay inside its message and every float-to-time conversion must be
// defined (the sanitizers check); a cooldown fraction is always within 0..1; page 1 of the
// bag is always a multiple of five slots and every slot of the bag pages has its record.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/config/config.h"
#include "app/modules/messenger.h"
#include "app/modules/module.h"
#include "app/state/app_state.h"
#include "core/memory/pools.h"
#include "entities/player/model_instance_player.h"
#include "interface/core/ui.h"
#include "logic/records/abilities.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "platform/msgbox.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint32_t kAbilityIds[] = {1, 5, 40, 80, 154};

// Abilities with cooldowns and use times of every kind: none, ordinary, huge, negative.
void makeAbilities(module_logic_storage_c& storage) {
  static std::vector<SchemaNode> nodes(20);
  for (SchemaNode& n : nodes) n.type = kNodeNumber;
  const float cooldowns[] = {0, 10, 3e9f, -4, 0.25f};
  const float useTimes[] = {1, 0.5f, 2, 1e-3f, 0};
  for (std::size_t i = 0; i < std::size(kAbilityIds); ++i) {
    auto* a = new logic_ability;
    a->id = kAbilityIds[i];
    a->kind = kSubjectAbility;
    a->abilityUser = i % 2 == 0 ? 1 : 0;
    a->options = i == 3 ? 0x40000 : 0;
    a->vector = std::make_shared<SchemaVector>();
    a->vector->entries.resize(nodes.size());
    for (int index : {11, 16}) a->vector->entries[index].descriptor = &nodes[index];
    a->vector->entries[11].value = useTimes[i];
    a->vector->entries[16].value = cooldowns[i];
    storage.table(kTableAbilities).append(a);
  }
}

// The other messages the session hands the player.
constexpr std::uint16_t kMessages[] = {SQ_UPDATE_PURSE, SA_ITEM_CHANGE, 1012, 1013, 1016, 1017, 1018,
                                       SA_UPDATE_PROPERTY, SQ_VELTHUNT_COUNTER_UPDATE, SA_UPDATE_NPC,
                                       SA_UPDATE_QUEST, SA_UPDATE_TIMER, SA_UPDATE_ACH, SA_TELEPORT,
                                       SQ_UPDATE_TELEPORT_POINTS, SA_PVP_SESSION_UPDATE, SQ_QBAR, SA_REVIVE,
                                       SA_SLOT_BUY, SA_ITEM_EXCHANGE, SQ_DUEL_END};

// Items (one of type 11, one equipment), quests of types 0 to 2 with 0 to 2 tasks, a mob and a teleport
// text.
void makeRecords(module_logic_storage_c& storage) {
  for (std::uint32_t id : {501u, 502u}) {
    auto* item = new logic_item;
    item->id = id;
    item->body = new LogicItem;
    item->body->type0 = id == 502 ? 11 : 3;
    item->body->stackSize = 5;
    storage.table(kTableItems).append(item);
  }
  auto* gear = new logic_item;  // equipment, which the quick bar follows
  gear->id = 503;
  gear->body = new LogicEquip;
  gear->body->type0 = 3;
  storage.table(kTableItems).append(gear);
  for (std::int32_t i = 0; i < 3; ++i) {
    auto* q = new logic_quest;
    q->id = 101 + static_cast<std::uint32_t>(i);
    q->type = i;
    q->tasks.resize(static_cast<std::size_t>(i));
    storage.table(kTableQuests).append(q);
  }
  auto* mob = new logic_mob;
  mob->id = 9;
  storage.table(kTableMobs).append(mob);
  auto* confirm = new logic_teleport_confirm;
  confirm->id = 1;
  confirm->t = u"<location> <item>";
  storage.table(kTableTelconfirms).append(confirm);
}

// The places the item exchanges name: bag, equipment, quick bar, none.
constexpr StorageId kPlaces[] = {makeStorageId(IS_BAG, 0, 0), makeStorageId(IS_BAG, 0, 1),
                                 makeStorageId(IS_BAG, 2, 3), makeStorageId(IS_EQUIP, 0, 4),
                                 makeStorageId(IS_EQUIP, 0, 5), makeStorageId(IS_QBAR, 0, 0), 0};

// Every slot of the bag pages has its record; page 1 is a multiple of five.
void checkBag(const model_instance_player_c& player) {
  check(player.bagSizes[1] % 5 == 0);
  for (std::uint32_t page = 0; page < 4; ++page)
    if (const std::uint32_t slots = player.bagSizes[page])
      check(player.items.find(makeStorageId(IS_BAG, page, slots - 1)) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
    servlib::initialize();
    Config::createGlobal();
    static gmessenger_c bus;  // the player's receivers register on it
    static basemodule_list_c modules;
    static module_logic_storage_c storage;
    makeAbilities(storage);
    makeRecords(storage);
    setPlayerItemMapSource(&PlayerCharacterItems);
    return true;
  }();
  (void)once;
  // The session takes the player's messages only in a location.
  session_stub::StubHolder holder;
  session_stub::StubLocation place;
  holder.held = &place;
  Client& client = session_stub::inGameClient();
  setLocationHolder(&holder);
  ResetGameClock();
  auto* player = new model_instance_player_c;
  client.setPlayer(player);  // the Client owns it
  for (std::uint32_t i = 0; i < std::size(kAbilityIds); ++i)
    player->items.lookup(makeStorageId(IS_ABILITY, 0, i)).typeId = static_cast<std::int32_t>(kAbilityIds[i]);
  player->items.lookup(kPlaces[0]).typeId = 503;
  player->items.lookup(kPlaces[3]).typeId = 503;
  player->items.lookup(kPlaces[1]).typeId = 501;
  for (std::uint32_t i = 0; i < 5; ++i)
    player->items.lookup(makeStorageId(IS_QBAR, 0, i + 1)).bind(kPlaces[i], false, -1);

  // Operations: a head byte (bits 0-1: the kind, the rest its argument), then its bytes.
  std::size_t at = 0;
  for (int n = 0; at < size && n < 64; ++n) {
    const std::uint8_t head = data[at++];
    const std::uint32_t ability = kAbilityIds[(head >> 2) % std::size(kAbilityIds)];
    switch (head & 3) {
      case 0: {  // a message body of (head >> 2) bytes
        const std::size_t length = std::min<std::size_t>(head >> 2, size - at);
        const std::vector<std::uint8_t> message =
            session_stub::frame(SQ_CHANGE_ABILITIES_COOLDOWN, std::vector<std::uint8_t>(data + at, data + at + length));
        at += length;
        if (!client.link.testAppendReceived(message.data(), message.size())) break;
        client.receiveQuant();
        break;
      }
      case 1:  // the clock moves on
        UpdateGameClock(static_cast<float>(head >> 2) / 16.0f);
        break;
      case 2:  // a cast or a channel starts, or the server sets the cooldown
        player->startCast(ability, static_cast<float>(head >> 5));
        player->setCooldown(ability, static_cast<float>(head >> 5) - 2.0f);
        break;
      default: {  // a message of the list by head >> 2: a u16 length, then its body
        if (size - at < 2) break;
        const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        const std::uint16_t id = kMessages[(head >> 2) % std::size(kMessages)];
        std::vector<std::uint8_t> body(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (id == SA_ITEM_EXCHANGE && body.size() >= 2) {
          // Two bytes choose the places, the item data follows.
          std::vector<std::uint8_t> places;
          for (std::size_t k = 0; k < 2; ++k) {
            const StorageId place = kPlaces[body[k] % std::size(kPlaces)];
            for (int b = 0; b < 4; ++b) places.push_back(static_cast<std::uint8_t>(place >> (8 * b)));
          }
          body.erase(body.begin(), body.begin() + 2);
          body.insert(body.begin(), places.begin(), places.end());
        } else if (id == SA_SLOT_BUY) {
          // Page sizes below 128 (the pages' rules all lie below 70): a size near 65535
          // makes a quarter of a million records and spends seconds of one input on it.
          for (std::size_t k = 0; k + 1 < body.size() && k < 6; k += 2) {
            body[k] &= 0x7f;
            body[k + 1] = 0;
          }
        }
        const std::vector<std::uint8_t> message = session_stub::frame(id, body);
        if (!client.link.testAppendReceived(message.data(), message.size())) break;
        client.receiveQuant();
        break;
      }
    }
    for (std::uint32_t id : kAbilityIds) {
      const float f = player->cooldownFraction(id);
      check(f >= 0.0f && f <= 1.0f);
    }
    checkBag(*player);
  }
  client.reset();
  client.setPlayer(nullptr);
  ui().root.removeChildren();
  setLocationHolder(nullptr);
  return 0;
}
