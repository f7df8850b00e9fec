/*
 * Runs a hired merchant on the client: the spawn message gives its owner, contract end and banner,
 * and whether the session's player is that owner decides what talking to it does. The owner gets
 * the contract window at once, along with an income request. For another player a stock request
 * goes out, and the shop window opens when readPacket handles the reply. That reply also replaces
 * the stock in the player's item map and carries the version that a pending operation is checked
 * against.
 */
#include "entities/objects/model_instance_totoro.h"

#include "entities/dynamic/world_player.h"
#include "entities/items/item_record.h"
#include "interface/core/control.h"
#include "interface/core/form.h"
#include "interface/controls/text.h"
#include "logic/records/creatures.h"
#include "logic/records/storage_id.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"

namespace {

constexpr std::int32_t kKindLogicValue = 8;

void sendMerchantRequest(std::uint16_t id, std::uint32_t merchant) {
  Client* client = currentClient();
  if (!client) return;
  PacketWriter message(id);
  message.putU32(merchant);
  client->link.queuePacket(message);
}

}  // namespace

model_instance_totoro_c::model_instance_totoro_c() { kindMask = kKindTotoro; }

void model_instance_totoro_c::readSpawn(PacketReader& reader) {
  model_instance_dynamic_c::readSpawn(reader);
  const std::uint16_t type = reader.getU16();
  ownerId = reader.getU32();
  ownerName = reader.readString();
  const float x = reader.getF32();
  const float y = reader.getF32();
  const std::uint8_t layer = reader.getU8();
  const float yaw = reader.getF32();
  maxHp = reader.getI32();
  hp = reader.getI32();
  merchantState = reader.getU32();
  const std::int64_t end = reader.getI64();
  Client* client = currentClient();
  // Server clock to frame clock: an end of 10000 with an offset of 4000 becomes 6000. Without a
  // client the offset counts as 0.
  contractEnd = end - (client ? client->serverTimeOffset : 0);
  // ownerId has to be read by now, because the banner's handling asks whether the player owns the
  // merchant.
  readBanner(reader);
  record = findTotoro(type);
  if (record) set_model(record->modelId);
  setPosition(x, y, layer);
  set_placement_value(yaw);
  chooseStateAnimation();
  logic_params().setAndNotify(kKindLogicValue, 3);
}

bool model_instance_totoro_c::ownedByPlayer() const {
  Client* client = currentClient();
  // Without a client or a player model the answer is false, so the merchant counts as another's.
  const SessionEntity* player = client ? client->playerModel() : nullptr;
  return player && player->serverId() == ownerId;
}

std::string model_instance_totoro_c::infoIcon() const { return record ? record->icon : std::string(); }

void model_instance_totoro_c::readBanner(PacketReader& reader) {
  model_instance_dynamic_c::readBanner(reader);
  Control* shown = banner.get();
  if (shown && (motionFlags & kMotionBanner) && !ownedByPlayer())
    if (Control* parent = shown->parent()) parent->removeChild(shown);
}

void model_instance_totoro_c::menuCommand(std::int32_t /*command*/) {
  if (WorldPlayer* player = CurrentWorldPlayer()) player->targetToInteract(*this);
}

void model_instance_totoro_c::openWindow(GameWindow type, const char* name) {
  Client* client = currentClient();
  if (!client) return;
  // The form is looked up by name, so a window already added is shown again instead of a second
  // one being made.
  Form* window = client->findForm(name);
  if (!window) {
    GameWindowArgs args;
    args.name = name;
    args.entity = this;
    window = gameWindows().create(type, args);
    if (!window) return;
    client->addForm(window);
  }
  gameWindows().show(*window, true);
}

void model_instance_totoro_c::activateSpeaking() {
  if (ownedByPlayer()) {
    openWindow(GameWindow::TotoroDialog, "totoroDialog");
    sendMerchantRequest(CQ_TOTORO_INCOME, serverId());
  } else if (banner.get()) {
    sendMerchantRequest(CQ_TOTORO_STORAGE, serverId());
  }
}

std::u16string model_instance_totoro_c::bannerText() const {
  Control* shown = banner.get();
  const auto* line = shown ? dynamic_cast<const Text*>(shown->findChild("text", true)) : nullptr;
  return line ? std::u16string(line->text.view()) : std::u16string();
}

bool model_instance_totoro_c::readPacket(PacketReader& reader) {
  if (reader.id() != SA_TOTORO_STORAGE) return false;
  ItemMap* items = playerItemMap();
  // Clearing first keeps a shorter stock from leaving old entries behind: after 5 items, a stock
  // of 3 would otherwise keep slots 3 and 4.
  if (items) items->clearKind(kStockStorage);
  const auto version = static_cast<std::int32_t>(reader.getU32());
  shopFlag = reader.getU8();
  // Entries read before the message ends stay in the stock.
  std::vector<ItemRecord> stock;
  const std::uint16_t count = reader.getU16();
  for (std::uint16_t i = 0; i < count && !reader.failed(); ++i) {
    const std::uint32_t low = reader.getU32();
    const std::uint32_t high = reader.getU32();
    ItemRecord entry;
    // The high half is widened before the shift, as a 32-bit value can't be shifted by 32. High 1
    // and low 5 give 4294967301.
    entry.price = static_cast<std::int64_t>((std::uint64_t(high) << 32) | low);
    if (reader.failed() || !readItem(reader, entry)) break;
    stock.push_back(std::move(entry));
  }
  // This must run before storageVersion is overwritten. With version 5 held, a pending operation
  // expects 6; a 7 means the stock changed in another way, so the player is told and the operation
  // is dropped.
  if (operationPending && storageVersion + 1 != version) {
    ShowSystemMessage(u"Рюкзак торговца был изменен и ваша операция не прошла.", kNoticeChannel, u"", false);
    operationPending = 0;
  }
  storageVersion = version;
  Client* client = currentClient();
  if (Form* held = client ? client->heldForm(kHeldMessageBox, false) : nullptr)
    if (Control* parent = held->parent()) parent->removeChild(held);
  if (items)
    for (std::size_t i = 0; i < stock.size(); ++i)
      items->lookup(makeStorageId(kStockStorage, 0, static_cast<std::uint32_t>(i))).assign(stock[i]);
  // The window comes last, once the item map holds the new stock.
  openWindow(GameWindow::TotoroShop, "totoroShop");
  return true;
}
