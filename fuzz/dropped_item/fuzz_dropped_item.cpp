// Arbitrary insert-object bodies (SA_INSERT_INTER_OBJ) through the session's case, with
// and without a dropper in the location, into a location that keeps what enters it, over
// a small items table and "Item" schema; the items made then fly, are asked whether the
// player may take them (the player's answers come from the input), fade and are
// collected. Odd chunks go to a hired merchant as stock messages. Every read must stay
// inside its message and everything made must be released in the end (the sanitizers
// check).
#include <cstdint>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/modules/module.h"
#include "app/state/app_state.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/dynamic/world_player.h"
#include "entities/items/item_record.h"
#include "entities/objects/model_instance_item.h"
#include "entities/objects/model_instance_totoro.h"
#include "fuzz/entity_spawn/entity_fuzz.h"
#include "interface/core/ui.h"
#include "logic/records/items.h"
#include "logic/schema/schema.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "platform/msgbox.h"

namespace {

// The player's answers, from the input's first byte.
class Player final : public session_stub::StubPlayer, public WorldPlayer {
 public:
  explicit Player(std::uint8_t answers) : StubPlayer(1, 0x44), answers_(answers) {}
  void targetToInteract(SessionEntity&) override {}
  std::uint32_t worldServerId() const override { return 1; }
  Vect3f worldPosition() const override { return {4, 4, 0}; }
  float worldRadius() const override { return 0.5f; }
  std::uint32_t ownerMark() const override { return 7; }
  bool bagHasRoomFor(std::uint32_t, std::int32_t) const override { return answers_ & 1; }
  bool hasKeyItem(std::uint32_t) const override { return answers_ & 2; }
  bool questNeedsItem(std::uint32_t, bool) const override { return answers_ & 4; }

 private:
  std::uint8_t answers_;
};

// "Item" of 24 Numbers, the third sent with equipment.
std::string itemSchema() {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SchemaDataSet>\n";
  s += "<SchemaNode><id>5</id><schema_id>0</schema_id><type>1</type><name>Item</name></SchemaNode>\n";
  for (int i = 0; i < 24; ++i) {
    s += "<SchemaNode><id>" + std::to_string(10 + i) + "</id><schema_id>5</schema_id><type>3</type><name>A" +
         std::to_string(i) + "</name><value>0</value>" + (i == 2 ? "<dynamic>true</dynamic>" : "") +
         "</SchemaNode>\n";
  }
  return s + "</SchemaDataSet>\n";
}

// Items 100 (plain), 200 (equipment), 300 (a quest item), 400 (a locked container) and
// 401 (its key), of one class with a flight model.
void makeItems(module_logic_storage_c& storage) {
  auto* weapons = new logic_item_class;
  weapons->id = 1;
  weapons->lootTrajectory = 50;
  weapons->lootModel = 51;
  storage.table(kTableItemClass).append(weapons);
  const std::uint32_t ids[] = {100, 200, 300, 400, 401};
  for (std::uint32_t id : ids) {
    auto* record = new logic_item;
    record->id = id;
    record->body = id == 200 ? new LogicEquip : new LogicItem;
    LogicItem& body = *record->body.get();
    body.name = u"x";
    body.itemClass = weapons;
    body.attackRadius = 0.5f;
    if (id == 300) body.options = 1;
    if (id == 400) body.type1 = 263, body.chestKey = 401, body.collectTime = 1, body.collectAnimation = 9;
    storage.table(kTableItems).append(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    entity_fuzz::SetUpOnce();
    loadSchema(itemSchema());
    static basemodule_list_c modules;
    static module_logic_storage_c storage;
    makeItems(storage);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  entity_fuzz::Place place;
  session_stub::StubHolder holder;
  holder.held = &place;
  EntityKindsPort kinds;
  setLocationHolder(&holder);
  setEntitiesPort(&kinds);
  Client& client = session_stub::inGameClient();
  client.setPlayer(new Player(data[0]));
  ResetGameClock();
  // A dropper (id 2) with an information point, and a merchant for the stock messages.
  auto* dropper = new model_instance_dynamic_c;
  dropper->model_instance_c::objectId = 2;
  place.addObject(dropper);
  model_instance_totoro_c merchant;

  // The rest: chunks of a length byte and that many bytes; even chunks are insert
  // bodies (a trailing u32 names the dropper), odd ones stock messages to the merchant.
  std::size_t at = 1;
  const std::uint8_t* chunk = nullptr;
  std::size_t length = 0;
  for (int n = 0; n < 64 && entity_fuzz::NextChunk(data, size, at, chunk, length); ++n) {
    if (n % 2 == 0) {
      const std::vector<std::uint8_t> message = session_stub::frame(SA_INSERT_INTER_OBJ, chunk, length);
      if (!client.link.testAppendReceived(message.data(), message.size())) break;
      client.receiveQuant();
    } else {
      const std::vector<std::uint8_t> message = session_stub::frame(SA_TOTORO_STORAGE, chunk, length);
      PacketReader reader(message.data(), message.size());
      merchant.readPacket(reader);
    }
    UpdateGameClock(0.25f);
    // A tick may run a held drop, which adds to the list: those made so far.
    const std::size_t count = place.entered.size();
    for (std::size_t i = 0; i < count; ++i) {
      SessionEntity* entity = place.entered[i];
      auto* e = dynamic_cast<model_instance_dynamic_c*>(entity);
      if (e) e->tick(0.25f);
      auto* item = dynamic_cast<model_instance_item_c*>(entity);
      if (!item) continue;
      item->model_flag();
      item->canTake(true);
      item->labelView();
      if (n % 3 == 0) item->collect();
      if (n % 5 == 0) item->fadeOut();
    }
    if (n % 4 == 3) client.questStateChanged();
  }
  entity_fuzz::ReleaseAll(place, client);
  return 0;
}
