// Arbitrary movement messages (ids 42, 77, 98, 99) and entity actions (ids 80 to 91)
// through the session's receive pass to base entities standing on a location whose
// cells are made here (flat ground, a blocked column, a passage to an upper layer), with
// clock steps and per-frame updates between them. Every read must stay inside its
// message, every time conversion must be defined, no update may loop without end, and
// every entity, task, number and label must be released in the end (the sanitizers check).
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/modules/module.h"
#include "app/state/app_state.h"
#include "core/memory/pools.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "fuzz/entity_spawn/entity_fuzz.h"
#include "interface/core/ui.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "world/location/location.h"
#include "world/navigation/tests/pfd_writer.h"

namespace {

constexpr std::uint32_t kIds[] = {501, 502, 503};
constexpr std::uint16_t kMessages[] = {SA_UPDATE_INTER_PC_POS, SA_UPDATE_IPC_WM, SQ_NATURAL_DEATH, SQ_JUMP,
                                       SQ_DAMAGE, SQ_HEAL, SQ_SP_REGEN, SA_ACTION1, SQ_SET_BUFF, SQ_REMOVE_BUFF,
                                       SQ_UPDATE_BUFF_PROPERTY, SQ_DEATH, SQ_BREAK_CAST, SQ_SHOW_HITMODEL,
                                       SA_UPDATE_PROPERTY, SQ_TEMP_STOP};

void makeRecords(module_logic_storage_c& storage) {
  const std::int32_t flags[] = {0, 0x4, 0x8 | 0x10, 0x80, 0x1000, 0x109c};
  for (std::uint32_t i = 0; i < 6; ++i) {
    auto* b = new logic_buff;
    b->id = i + 1;
    b->options = flags[i];
    storage.table(kTableBuffs).append(b);
  }
  auto* a = new logic_ability;
  a->id = 1;
  a->options = 0x4000;
  storage.table(kTableAbilities).append(a);
}

location_c& ground() {
  static location_c* here = [] {
    auto* l = new location_c;
    navtest::PfdWriter cells;
    cells.addFlags(0, 0, 0x22);
    cells.addHeights(0, 0, 0);
    navtest::BytePage& lower = cells.addClearance(0, 0, 0, 0x05);
    for (int cy = 0; cy < 32; ++cy) lower.cells[cy * 32 + 10] = 0x85, lower.cells[cy * 32 + 20] = 0x00;
    cells.addHeights(1, 0, 0);
    cells.addClearance(1, 0, 0, 0x05);
    cells.loadInto(l->passField);
    l->rebuildTree();
    return l;
  }();
  return *here;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    servlib::initialize();
    entity_fuzz::SetUpOnce();
    static basemodule_list_c modules;
    static module_logic_storage_c storage;
    makeRecords(storage);
    return true;
  }();
  (void)once;
  session_stub::StubLocation place;
  session_stub::StubHolder holder;
  holder.held = &place;
  setLocationHolder(&holder);
  Client& client = session_stub::inGameClient();
  ResetGameClock();
  std::vector<model_instance_dynamic_c*> entities;
  for (std::size_t i = 0; i < std::size(kIds); ++i) {
    auto* e = new model_instance_dynamic_c;
    e->model_instance_c::objectId = kIds[i];
    if (i == 2) e->kindMask = model_instance_dynamic_c::kKindPlayer;
    e->set_location(&ground());
    e->setPosition(4.0f + static_cast<float>(i), 4.0f, 0);
    place.objects[kIds[i]] = e;
    entities.push_back(e);
  }

  // The input: operations of a head byte (message kind in the low 4 bits, addressed
  // entity in bits 4 and 5, a hold in bit 6), a clock step byte (ms), a length byte and
  // that many payload bytes after the entity id.
  std::size_t at = 0;
  for (int n = 0; at + 3 <= size && n < 64; ++n) {
    const std::uint8_t head = data[at];
    const std::uint8_t step = data[at + 1];
    const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
    const std::uint8_t* chunk = data + at + 3;
    at += 3 + length;
    const std::uint16_t id = kMessages[head & 15];
    const std::uint32_t target = kIds[((head >> 4) & 3) % std::size(kIds)];
    if (head & 0x40) client.actionHoldUntil = Client::now() + 10 * step;
    std::vector<std::uint8_t> payload;
    if (id != SQ_TEMP_STOP && id != SA_UPDATE_PROPERTY) {
      payload.resize(4);
      std::memcpy(payload.data(), &target, 4);
    }
    payload.insert(payload.end(), chunk, chunk + length);
    if (id == SQ_TEMP_STOP) {
      // The player's own message: straight to the entity, as the player passes it on.
      const std::vector<std::uint8_t> message = session_stub::frame(id, payload);
      PacketReader reader(message.data(), message.size());
      entities[(head >> 4) % entities.size()]->applyAction(Client::now() - step, reader);
    } else {
      const std::vector<std::uint8_t> message = session_stub::frame(id, payload);
      if (!client.link.testAppendReceived(message.data(), message.size())) break;
      client.receiveQuant();
    }
    UpdateGameClock(static_cast<float>(step) / 100.0f);
    for (model_instance_dynamic_c* e : entities) e->tick(static_cast<float>(step) / 100.0f);
    if (head & 0x80) client.actionHoldUntil = -1;
  }
  place.objects.clear();
  for (model_instance_dynamic_c* e : entities) {
    e->set_location(nullptr);
    e->destroy();
  }
  client.reset();
  client.setPlayer(nullptr);
  GetDynamicText().objects.clear();
  ui().root.removeChildren();
  setLocationHolder(nullptr);
  return 0;
}
