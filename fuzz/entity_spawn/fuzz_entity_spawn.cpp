// Arbitrary spawn payloads through the session's spawn case (SA_INSERT_INTER_PC) for the
// entity kinds that exist, into a location that keeps what enters it, with a fixed buffs
// table; then buff lists and banner records from the same input read by the spawned
// entities, value lists and equipment-change messages by the characters, and stock
// messages by the hired merchants. Every read must stay inside its message and every
// entity, label and banner must be released in the end (the sanitizers check).
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/config/config.h"
#include "app/modules/module.h"
#include "app/state/app_state.h"
#include "entities/chars/model_instance_char.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/items/item_record.h"
#include "entities/objects/model_instance_totoro.h"
#include "fuzz/entity_spawn/entity_fuzz.h"
#include "interface/core/ui.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "platform/msgbox.h"

namespace {

// Kind 6, which the server never spawns, makes the base entity; the others what the
// entities' own port makes of them.
class Kinds final : public EntitiesPort {
 public:
  SessionEntity* create(std::uint8_t kind) override {
    return kind == 6 ? new model_instance_dynamic_c : kinds_.create(kind);
  }

 private:
  EntityKindsPort kinds_;
};

// Buffs 1 to 6 with the flag words the entities count.
void makeBuffs(module_logic_storage_c& storage) {
  const std::int32_t flags[] = {0, 0x4, 0x8 | 0x10, 0x80, 0x1000, 0x109c};
  LogicTable& table = storage.table(kTableBuffs);
  for (std::uint32_t i = 0; i < 6; ++i) {
    auto* b = new logic_buff;
    b->id = i + 1;
    b->options = flags[i];
    b->unique = (i & 1) != 0;
    table.append(b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    entity_fuzz::SetUpOnce();
    static basemodule_list_c modules;
    static module_logic_storage_c storage;
    makeBuffs(storage);
    return true;
  }();
  (void)once;
  entity_fuzz::Place place;
  session_stub::StubHolder holder;
  holder.held = &place;
  Kinds kinds;
  setLocationHolder(&holder);
  setEntitiesPort(&kinds);
  Client& client = session_stub::inGameClient();
  ResetGameClock();

  // The input: chunks of a length byte and that many bytes; even chunks are spawn
  // payloads, odd ones in turn a buff list, a banner record, a value list and an
  // equipment change (slot byte, presence byte, item entry) for the entities spawned so
  // far; the last two go to characters only, and hired merchants take those chunks as
  // stock messages into the player's items.
  std::size_t at = 0;
  const std::uint8_t* chunk = nullptr;
  std::size_t length = 0;
  for (int n = 0; n < 64 && entity_fuzz::NextChunk(data, size, at, chunk, length); ++n) {
    if (n % 2 == 0) {
      const std::vector<std::uint8_t> message = session_stub::frame(SA_INSERT_INTER_PC, chunk, length);
      if (!client.link.testAppendReceived(message.data(), message.size())) break;
      client.receiveQuant();
      continue;
    }
    for (SessionEntity* entity : place.entered) {
      auto* e = dynamic_cast<model_instance_dynamic_c*>(entity);
      if (!e) continue;
      auto* merchant = dynamic_cast<model_instance_totoro_c*>(e);
      const int turn = (n / 2) % 4;
      const std::uint16_t id = merchant && turn >= 2 ? SA_TOTORO_STORAGE : 1;
      const std::vector<std::uint8_t> message = session_stub::frame(id, chunk, length);
      PacketReader reader(message.data(), message.size());
      auto* character = dynamic_cast<model_instance_char_c*>(e);
      if (id == SA_TOTORO_STORAGE) {
        merchant->readPacket(reader);
      } else if (turn == 2 && character) {
        character->readValueList(reader);
      } else if (turn == 3 && character) {
        const std::uint8_t slot = reader.getU8();
        const bool present = reader.getU8() != 0;
        if (!reader.failed()) character->equipSlot(slot, present ? &reader : nullptr);
      } else if (turn % 2 == 0) {
        e->readBuffs(reader);
      } else {
        e->readBanner(reader);
      }
    }
  }
  entity_fuzz::ReleaseAll(place, client);
  return 0;
}
