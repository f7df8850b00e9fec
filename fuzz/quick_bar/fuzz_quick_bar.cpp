// Arbitrary SQ_QBAR bodies through the player's quick bar reader, over a player holding a
// layout, bag items and quests in every state. Every read must stay inside the message and
// the archive, a body that does not open as an archive leaves the layout as it was, and
// whatever was read can be written again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/config/config.h"
#include "app/modules/messenger.h"
#include "app/modules/module.h"
#include "core/memory/pools.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/player/model_instance_player.h"
#include "interface/core/ui.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "refl/BinArchive.h"

namespace {

// The quick bar's records as (type id, reference).
std::vector<std::pair<std::int32_t, StorageId>> layout(const model_instance_player_c& player) {
  std::vector<std::pair<std::int32_t, StorageId>> out;
  for (std::uint32_t i = 0; i < 24; ++i) {
    const ItemRecord* r = player.items.find(makeStorageId(IS_QBAR, 0, i));
    out.emplace_back(r ? r->typeId : 0, r ? r->storageId : 0);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    servlib::initialize();
    Config::createGlobal();
    static basemodule_list_c modules;
    static module_logic_storage_c storage;
    setPlayerItemMapSource(&PlayerCharacterItems);
    for (std::int32_t i = 0; i < 3; ++i) {
      auto* q = new logic_quest;
      q->id = 101 + static_cast<std::uint32_t>(i);
      q->type = i;
      storage.table(kTableQuests).append(q);
    }
    return true;
  }();
  (void)once;
  gmessenger_c bus;
  EntityKindsPort kinds;
  setEntitiesPort(&kinds);
  Client& client = session_stub::inGameClient();
  auto* player = dynamic_cast<model_instance_player_c*>(kinds.createPlayer());
  client.setPlayer(player);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::int32_t type = 500 + static_cast<std::int32_t>(i);
    ItemRecord& bag = player->items.lookup(makeStorageId(IS_BAG, 0, i));
    bag.typeId = type;
    bag.count = 3;
    ItemRecord& slot = player->items.lookup(makeStorageId(IS_QBAR, 0, i * 5));  // moves bag
    slot.typeId = type;
    slot.storageId = makeStorageId(IS_BAG, 0, i);
  }
  for (std::int32_t state = 0; state < 6; ++state)
    player->quests[100 + static_cast<std::uint32_t>(state)].values = {state};

  const auto before = layout(*player);
  const std::vector<std::uint8_t> message = session_stub::frame(SQ_QBAR, data, size);
  PacketReader reader(message.data(), message.size());
  player->readQuickBar(reader);
  std::uint16_t n = 0;
  if (size >= 2) std::memcpy(&n, data, 2);
  refl::BinIArchive probe;
  const bool opens = n != 0 && size >= 2u + n && probe.open(data + 2, n);
  if (!opens && layout(*player) != before) __builtin_trap();

  player->saveQuickBar();
  client.setPlayer(nullptr);
  client.reset();
  ui().root.removeChildren();
  setEntitiesPort(nullptr);
  return 0;
}
