/*
 * Shows the item table as a filtered, sorted grid and turns presses into requests for items.
 * windowQuant polls the controls and calls fill() to rebuild the grid when the category or search
 * text changes. A left press calls addItem directly; a right press goes through startEquip, which
 * picks a bag slot and queues ids that windowQuant feeds to addItem until each is done. targetSlot
 * and ready carry the state of that equipping from one call to the next.
 */
#include "windows/services/item_shop.h"

#include <algorithm>
#include <map>
#include <string>

#include "app/config/config.h"
#include "app/events/input_services.h"
#include "app/localization/localization.h"
#include "core/strings/tstring.h"
#include "core/util/text_convert.h"
#include "entities/helpers/helpers.h"
#include "entities/items/item_record.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/panel.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "platform/window.h"
#include "windows/inventory/item_control.h"
#include "windows/inventory/player_items.h"

namespace {

// "type0" 3 items of these "type1" values are never listed.
constexpr std::uint32_t kEquipType = 3;
constexpr std::uint32_t kHiddenEquipTypes[] = {260, 1031};

// An item's body by id; null for an id the table does not hold.
const LogicItem* bodyOf(std::uint32_t id) {
  const logic_item* record = findItem(id);
  return record && record->id == id ? record->body.get() : nullptr;
}

std::u16string lowered(std::u16string text) {
  servlib::make_lower(text.data(), static_cast<int>(text.size()));
  return text;
}

// The search text must already be in lower case, since only the item's side is lowered here;
// windowQuant lowers the typed text before storing it.
bool matches(const LogicItem& body, const std::u16string& search) {
  if (search.empty()) return true;
  if (lowered(body.name).find(search) != std::u16string::npos) return true;
  return body.itemClass && lowered(body.itemClass->name).find(search) != std::u16string::npos;
}

bool sameTypes(const LogicItem& a, const LogicItem& b) {
  return a.type0 == b.type0 && a.type1 == b.type1 && a.type2 == b.type2;
}

StorageId bagPlace(std::int32_t slot) { return makeStorageId(IS_BAG, 0, static_cast<std::uint32_t>(slot)); }

bool occupied(const model_instance_player_c& hero, StorageId place) {
  const ItemRecord* record = hero.items.find(place);
  return record && !record->empty();
}

}  // namespace

// Types come before the name so that items of equal types end up adjacent, which fill() relies on
// to start a new row at each change of type.
bool ItemShopBefore(const LogicItem& a, const LogicItem& b) {
  if (a.type0 != b.type0) return a.type0 < b.type0;
  if (a.type1 != b.type1) return a.type1 < b.type1;
  if (a.type2 != b.type2) return a.type2 < b.type2;
  return a.name < b.name;
}

ItemShop::ItemShop() : FormHandle("itemShop", true) {
  // The close button only hides the window, which this window does itself.
  getChild<Button>("close")->listeners[static_cast<int>(MouseEventType::lbClick)] = nullptr;
  getChild<EditBox>("mask")->setText(Config::global().itemShopText.view(), true);
  fill();
}

// The numbers are compared with itemCategory's result in fill(), so they must agree with it. -1
// means no button is checked and turns the filter off; if several are checked, the first tested
// wins.
int ItemShop::getCategory() {
  if (getChild<CheckButton>("equip")->flags & CheckButton::checked) return 0;
  if (getChild<CheckButton>("usable")->flags & CheckButton::checked) return 2;
  if (getChild<CheckButton>("misc")->flags & CheckButton::checked) return 3;
  return -1;
}

void ItemShop::fill() {
  targetSlot = -1;
  ready = true;
  category = getCategory();
  const std::u16string search(Config::global().itemShopText.view());

  // The listed items in table order.
  struct Listed {
    std::uint32_t id;
    const LogicItem* body;
  };
  std::vector<Listed> listed;
  if (module_logic_storage_c* logic = module_logic_storage_c::instance()) {
    const LogicTable& table = logic->table(kTableItems);
    for (int i = 0; i < table.count(); ++i) {
      const auto* record = dynamic_cast<const logic_item*>(table[i]);
      const LogicItem* body = record ? record->body.get() : nullptr;
      if (!body) continue;
      if (category != -1 && itemCategory(*body) != category) continue;
      if (body->type0 == kEquipType && std::find(std::begin(kHiddenEquipTypes), std::end(kHiddenEquipTypes),
                                                 body->type1) != std::end(kHiddenEquipTypes))
        continue;
      if (!matches(*body, search)) continue;
      listed.push_back({record->id, body});
    }
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& x, const Listed& y) { return ItemShopBefore(*x.body, *y.body); });

  getSlots(0).removeChildren();
  cellLayout_ = ParsedLayout::fromFile(kCellLayout);
  itemLayout_ = ParsedLayout::fromFile(ItemControl::kLayout);
  const short width = settings ? settings->gridSize.x : 0;
  // Starts at -1 because the loop advances before placing, which puts the first item in column 0.
  short column = -1;
  short row = 0;
  const LogicItem* previous = nullptr;
  std::map<std::uint32_t, std::vector<std::uint32_t>> sets;
  for (const auto& [id, body] : listed) {
    ++column;
    // With width 3, four items of one type go to (0,0), (1,0), (2,0), (0,1), and the next type
    // starts at (0,2). The inner column test keeps the first item in row 0 even when the width is
    // 0.
    if (column >= width || (previous && !sameTypes(*previous, *body))) {
      if (column != 0) ++row;
      column = 0;
    }
    placeItem({column, row}, id);
    if (body->setId) sets[body->setId].push_back(id);
    previous = body;
  }
  // Leaves one empty row before the sets: a list ending in row 4 puts them at row 6. Set pieces
  // thus appear twice, once by type and once grouped by set.
  row = static_cast<short>(row + 2);
  column = 0;
  for (const auto& [setId, pieces] : sets) {
    for (std::uint32_t id : pieces) {
      // Wrapping is tested before placing, so a set that exactly fills a row does not leave an
      // empty row behind it.
      if (column >= width && column != 0) {
        ++row;
        column = 0;
      }
      placeItem({column, row}, id);
      ++column;
    }
    ++row;
    column = 0;
  }
  updateLayout();
}

void ItemShop::placeItem(Tvec<short, 2> cell, std::uint32_t itemId) {
  Panel* panel = AddGridPanel(getSlots(0), cell, cellLayout_);
  if (!panel) return;
  auto* item = new ItemControl(true, false);
  panel->appendChild(item);
  LoadFromParsed(*item, itemLayout_, {0, 0}, 0, true);
  item->setItem(-1, itemId, 0);
}

// With Ctrl held, a piece of equipment stands for its whole set. setId is itself an item id whose
// body lists the pieces; if that body is absent or not a set, only the pressed item is returned.
std::vector<std::uint32_t> ItemShop::pressedItems(std::uint32_t itemId) {
  const LogicItem* body = bodyOf(itemId);
  if (body && body->setId && dynamic_cast<const LogicEquip*>(body) &&
      input_services().key_down(static_cast<int>(plat::VK_CONTROL))) {
    if (const auto* set = dynamic_cast<const LogicSet*>(bodyOf(body->setId))) return set->setItems;
  }
  return {itemId};
}

// False means only that the hero may not drop items here; windowQuant then ends its pass at once.
bool ItemShop::startEquip(std::uint32_t itemId) {
  model_instance_player_c* hero = PlayerEntity();
  if (!hero) return true;
  if (!hero->canDropHere()) {
    if (Client* client = currentClient())
      client->messageBox(std::u16string(Localize(u"Нельзя выкидывать вещи, стоя в непроходимой области").view()),
                         nullptr, u"", u"", 0);
    return false;
  }
  targetSlot = hero->findFreeSlot(0);
  // With no free slot, bag slot 0 is sent off and becomes the target. addItem holds its request
  // back until that slot is seen empty.
  if (targetSlot < 0) {
    SendTwoPlaces(CQ_ITEM_EXCHANGE, bagPlace(0), 0);
    targetSlot = 0;
  }
  ready = true;
  // A new right press replaces whatever was left of the previous one.
  queue.clear();
  for (std::uint32_t id : pressedItems(itemId)) queue.push_back(id);
  return true;
}

bool ItemShop::windowQuant() {
  if (getCategory() != category) fill();
  const std::u16string typed = lowered(getChild<EditBox>("mask")->getText());
  // Both sides are in lower case, so changing "sword" to "Sword" does not rebuild the grid.
  if (typed != Config::global().itemShopText.view()) {
    Config::global().itemShopText = TString<char16_t>(std::u16string_view(typed));
    fill();
  }
  // At most one step per call; an id stays at the front until addItem reports it finished.
  if (!queue.empty() && addItem(queue.front(), true)) queue.pop_front();
  for (Control* cell = getSlots(0).firstChild(); cell; cell = cell->nextSibling()) {
    ItemControl* item = nullptr;
    for (Control* c = cell->firstChild(); c && !item; c = c->nextSibling()) item = dynamic_cast<ItemControl*>(c);
    if (!item) continue;
    std::uint8_t& left = item->eventCounts[static_cast<int>(MouseEventType::lbDown)];
    std::uint8_t& right = item->eventCounts[static_cast<int>(MouseEventType::rbDown)];
    if (left) {
      // The count is cleared by hand, or the same press would be served again on the next call.
      // Several presses counted between two calls act as one.
      left = 0;
      for (std::uint32_t id : pressedItems(item->typeId)) addItem(id, false);
    }
    if (right) {
      right = 0;
      if (!startEquip(item->typeId)) return true;
    }
  }
  if (getChild<Button>("close")->popClick()) {
    show(false);
    return true;
  }
  return FormHandle::windowQuant();
}

// In the queue, true means the id is finished and false means try again. Equipping one piece takes
// several calls: request it once the target slot is empty, wait until it shows up there, then put
// it on and return true.
bool ItemShop::addItem(std::uint32_t itemId, bool equip) {
  model_instance_player_c* hero = PlayerEntity();
  if (!hero || !(hero->privileges & kShopRight)) return false;
  const LogicItem* body = bodyOf(itemId);
  const auto* equipment = dynamic_cast<const LogicEquip*>(body);
  if (!equip || !equipment) {
    const int count = WideString(std::u16string_view(getChild<EditBox>("seals")->getText())).toInt();
    PacketWriter request(CQ_ADD_STORAGE_ITEM);
    request.putU32(hero->serverId()).putU32(itemId).putU32(static_cast<std::uint32_t>(count));
    SendRequest(request);
    return true;
  }
  // A piece for the other sex counts as finished, so it does not block the rest of a queued set.
  if (!maskBitSet(equipment->requiredSex, hero->sex)) return true;
  // A grid rebuilt since the request started leaves no place to wait at.
  if (targetSlot < 0) return false;
  const StorageId place = bagPlace(targetSlot);
  if (ready) {
    if (occupied(*hero, place)) return false;
    PacketWriter request(CQ_ADD_STORAGE_ITEM);
    request.putU32(hero->serverId()).putU32(itemId).putU32(1);
    SendRequest(request);
    ready = false;
    return false;
  }
  const ItemRecord* arrived = hero->items.find(place);
  if (!arrived || arrived->empty() || arrived->typeId != static_cast<std::int32_t>(itemId) ||
      !hero->moveItem(place, 0, false))
    return false;
  const StorageId worn = makeStorageId(IS_EQUIP, 0, static_cast<std::uint32_t>(equipment->slot0));
  // The worn item is killed rather than swapped into the bag, so the target slot can become empty
  // for the next queued piece.
  if (occupied(*hero, worn)) {
    PacketWriter kill(CQ_ITEM_KILL);
    kill.putU32(worn);
    SendRequest(kill);
  }
  hero->moveItem(place, 0, true);
  // The next piece reuses the same targetSlot; the occupied test above makes it wait until this
  // one has left.
  ready = true;
  return true;
}
