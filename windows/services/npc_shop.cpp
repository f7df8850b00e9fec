/*
 * Lists goods in the shop window and sends the player's purchases, sales and buy-backs. readPacket
 * fills one of three sources, and source() picks which one is shown. refresh() then copies the
 * entries of the open tab into the item map under IS_SHOP and, at the same index k, into listed_,
 * and has addRow draw those of the current page. Buy buttons carry the index in the source, while
 * use() starts from k, so both tables must be rebuilt together. windowQuant polls the tab buttons
 * and the countdown timer and calls refresh() when either asks for it.
 */
#include "windows/services/npc_shop.h"

#include <algorithm>
#include <string>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/strings/safe_ptr.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "hints/hint_build.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "logic/records/creatures.h"
#include "logic/records/items.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/select_server_form.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "windows/inventory/player_items.h"

namespace {

constexpr char kRowLayout[] = "ui/forms/npcShopItem.panel";
constexpr int kCurrencies = 4;
constexpr int kRealMoney = 1;

// The tab buttons in the order they are looked at, with their tab numbers.
constexpr std::pair<const char*, int> kTabButtons[] = {{"equip", 0}, {"usable", 2}, {"misc", 3}, {"refund", 1}};


// A currency the money amounts and colours exist for; any other counts as 0.
int knownCurrency(int currency) { return currency >= 0 && currency < kCurrencies ? currency : 0; }

std::u16string itemName(std::int32_t typeId) {
  const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(typeId));
  return body ? body->name : std::u16string();
}

// The NPC of an id, the table's first one when the id is missing.
const logic_npc* npcOrFirst(std::uint32_t id) {
  if (const logic_npc* npc = findNpc(id)) return npc;
  module_logic_storage_c* m = module_logic_storage_c::instance();
  if (!m || m->table(kTableNpcs).count() == 0) return nullptr;
  return static_cast<const logic_npc*>(m->table(kTableNpcs)[0]);
}

// The bag page (and shop tab) of an item.
int categoryOf(std::int32_t typeId) { return model_instance_player_c::bagTabOf(typeId); }

// Walks from the control holding the mouse capture up through its parents. When the control to
// hide is the holder or one of its ancestors, the capture is given up first, so that it does not
// stay inside a hidden control.
void hideReleasingCapture(Control* control) {
  for (Control* held = ui().capture.get(); held; held = held->parent())
    if (held == control) {
      ui().setCapture(nullptr, false);
      break;
    }
  control->setVisible(false);
}

void send(std::uint16_t id, std::uint32_t value) {
  PacketWriter message(id);
  message.putU32(value);
  SendRequest(message);
}

// A catalogue entry (its "shopId") or a shop place bought with CQ_SHOP_BUY.
class BuyOp final : public MessageBoxAction {
 public:
  explicit BuyOp(std::uint32_t what) : what_(what) {}
  // Runs with the player's answer, or with true at once when no question is needed; false sends
  // nothing.
  void exec(bool answer) override {
    if (answer) send(CQ_SHOP_BUY, what_);
  }

 private:
  std::uint32_t what_;
};

// One of a dynamic shop's goods.
class DynBuyOp final : public MessageBoxAction {
 public:
  // Owner and stamp are copied when the purchase starts, so a list arriving while a question is
  // open does not change what is sent.
  DynBuyOp(std::uint32_t owner, std::uint16_t index, std::uint32_t stamp) : owner_(owner), index_(index), stamp_(stamp) {}
  void exec(bool answer) override {
    if (!answer) return;
    PacketWriter message(CQ_DYNSHOP_BUY_ITEM);
    message.putU32(owner_).putU16(index_).putU16(1).putU32(stamp_);
    SendRequest(message);
  }

 private:
  std::uint32_t owner_;
  std::uint16_t index_;
  std::uint32_t stamp_;
};

// Without a player there is no room, so nothing is bought.
bool bagHasRoom(std::int32_t typeId) {
  const model_instance_player_c* player = PlayerEntity();
  return player && player->countFreeSlotsFor(typeId, 1, LocalizedText(u"Нет места в сумке."));
}

}  // namespace

NpcShop::NpcShop() : StorageForm("npcShop", IS_SHOP) {}

int NpcShop::selectedTab() {
  for (const auto& [buttonName, number] : kTabButtons) {
    // A button the layout lacks, or one that is not a check button, gives null and is passed over.
    auto* check = dynamic_cast<CheckButton*>(findChild(buttonName, true));
    if (check && (check->flags & CheckButton::checked)) return number;
  }
  return -1;
}

// Dynamic goods win over a shop, which is why opening a catalogue has to clear dynEntries. The
// refund tab matters only once a shop is set.
NpcShop::Source NpcShop::source() const {
  if (!dynEntries.empty()) return Source::dynamic;
  if (!shop) return Source::none;
  return tab == kRefundTab ? Source::refunds : Source::catalogue;
}

// The id as the server sent it, even when npcOrFirst fell back to another record.
std::int32_t NpcShop::shopOperation() const { return shop ? static_cast<std::int32_t>(npcId_) : -1; }

// The index is the row on the page, not the listed index k.
Control* NpcShop::slotControl(int page, int index) {
  Control* slot = getSlots(page).getChildAt<Control>(index)->findChild("slot", true);
  return slot ? slot : StorageForm::slotControl(page, index);
}

void NpcShop::refresh() {
  // Read first, because source() depends on the tab to tell refunds from the catalogue.
  tab = selectedTab();
  Panel& rows = getSlots(0);
  rows.removeChildren();
  slotsPerPage = settings->gridSize.x * settings->gridSize.y;
  const std::int32_t first = firstIndex[currentTab];
  // Cleared for each listing; addRow sets it again only when a drawn row is still waiting for
  // delivery.
  nextRefresh = -1;
  listed_.clear();
  ItemMap* map = items();
  if (map) map->clearKind(IS_SHOP);

  const Source from = source();
  const std::int64_t now = plat::unixTime();
  bool runOut = false;
  int row = 0;
  // Lists one entry of the source when it belongs to the shown tab.
  const auto list = [&](const ItemRecord& record, int category, Listed listed) {
    // Refunds skip the category test, as their tab has no bag page behind it. With tab 2 open, a
    // catalogue entry whose category is 3 is left out; with tab -1 every entry is listed.
    if (tab != -1 && from != Source::refunds && category != tab) return;
    // k counts only entries that passed the tab. If catalogue entries 0 and 3 pass, they get k 0
    // and 1 while their Listed.index stays 0 and 3.
    const int k = static_cast<int>(listed_.size());
    listed_.push_back(listed);
    // Stored before addRow runs, since the row takes its item from the map.
    if (map) map->lookup(makeStorageId(IS_SHOP, 0, static_cast<std::uint32_t>(k))) = record;
    // Only the current page is drawn: with first 8 and 8 slots per page, k 8 to 15 become rows 0
    // to 7.
    if (k >= first && k - first < slotsPerPage) runOut |= addRow(row++, k, listed, now);
  };
  switch (from) {
    case Source::catalogue:
      for (int i = 0; i < static_cast<int>(shop->shopItems.size()); ++i) {
        const logic_npc::ShopItem& entry = shop->shopItems[static_cast<std::size_t>(i)];
        // An unknown currency becomes 0, which keeps the purse index in windowQuant within range.
        shownCurrency = knownCurrency(entry.currency);
        list(ItemRecord(entry.itemId, &entry), categoryOf(entry.itemId),
             {Source::catalogue, i, entry.cost, shownCurrency});
      }
      break;
    case Source::refunds:
      for (int i = 0; i < static_cast<int>(refunds.size()); ++i) {
        const ItemRecord& entry = refunds[static_cast<std::size_t>(i)];
        // Buy-back prices come from the item's record, in currency 0; an item without a record
        // costs 0.
        const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(entry.typeId));
        list(entry, -1, {Source::refunds, i, body ? body->cost : 0, 0});
      }
      break;
    case Source::dynamic:
      for (int i = 0; i < static_cast<int>(dynEntries.size()); ++i) {
        const DynShopEntry& entry = dynEntries[static_cast<std::size_t>(i)];
        shownCurrency = knownCurrency(entry.currency);
        list(entry, categoryOf(entry.typeId), {Source::dynamic, i, entry.cost, shownCurrency});
      }
      // Flipped after the rows are drawn, so the next listing shows the other separator for waits
      // above an hour; addRow forces the colon for shorter ones.
      blink = !blink;
      // One request per listing, however many rows ran out. Such rows keep the timer running, so
      // it is repeated about every second until a new list changes them.
      if (runOut) send(CQ_DYNSHOP_STORAGE, dynOwner);
      break;
    case Source::none:
      break;
  }

  Control* money = getChild<Control>("money1");
  ShowPictureFrame(*money->getChild<PictureBox>("currency"), shownCurrency);
  Control* cash = getChild<Control>("cash");
  if (shownCurrency == kRealMoney)
    cash->setVisible(true);
  else
    hideReleasingCapture(cash);

  updateLayout();
  // Counts the entries of all pages, not just the rows drawn.
  usedCount = static_cast<std::int32_t>(listed_.size());
  // The rows were replaced under a pointer that may not have moved, so a move to the same place is
  // played to the new ones.
  ui().mouseEvent(MouseEventType::mouseMove, ui().mousePos);
}

bool NpcShop::addRow(int row, int k, const Listed& listed, std::int64_t now) {
  Panel* panel = getSlots(0).addGridPanel({static_cast<short>(row % 2), static_cast<short>(row / 2)}, kRowLayout);
  const StorageId id = makeStorageId(IS_SHOP, 0, static_cast<std::uint32_t>(k));
  ItemMap* map = items();
  const std::int32_t typeId = map ? map->lookup(id).typeId : 0;
  panel->getChild<Text>("name")->setText(itemName(typeId), false);
  panel->getChild<Text>("cost")->setText(ColorTagText(listed.currency) + DecimalText(listed.cost), false);
  ShowPictureFrame(*panel->getChild<PictureBox>("currency"), listed.currency);
  fillSlot(id);

  Control* buy = panel->getChild<Control>("button");
  // The item control is looked up after fillSlot, so that the buy button can share the tooltip of
  // the goods just placed.
  if (Control* item = slotControl(0, row)->firstChild()) {
    buy->hint = item->hint;
    buy->hintLayout = item->hintLayout;
    buy->tagTranslator = item->tagTranslator;
  }
  switch (listed.source) {
    case Source::catalogue:
      buy->setMouseDelegate1(this, &NpcShop::catalogueClicked, listed.index);
      break;
    case Source::refunds:
      buy->setMouseDelegate1(this, &NpcShop::refundClicked, listed.index);
      break;
    default:
      // Acts on the press: a countdown rebuilds the rows every second, which could replace the
      // button before the release.
      buy->setMouseDelegate1(MouseEventType::lbDown, this, &NpcShop::dynamicClicked, listed.index);
      break;
  }

  Control* costPanel = panel->getChild<Control>("costPanel");
  Control* deliveryPanel = panel->getChild<Control>("deliveryPanel");
  // A dynamic good with count 0 is still on its way: the row shows the countdown in place of the
  // price, and the buy button is disabled.
  const bool delivering = listed.source == Source::dynamic && map && map->lookup(id).count == 0;
  costPanel->setVisible(!delivering);
  deliveryPanel->setVisible(delivering);
  if (!delivering) return false;

  // Only dynamic rows get this far, so the index belongs to dynEntries.
  const std::int64_t remaining = SaturatingDifference(dynEntries[static_cast<std::size_t>(listed.index)].availableAt, now);
  std::int64_t shown = 0;
  bool runOut = false;
  if (remaining <= 0) {
    blink = true;
    runOut = true;
  } else if (remaining > 3600) {
    // Above an hour the wait is shown in hours and minutes: 7500 seconds give 125, printed as 2
    // and 05. Up to an hour it is minutes and seconds, so 90 seconds print as 1:30 and 3600 as
    // 60:00.
    shown = remaining / 60;
  } else {
    shown = remaining;
    blink = true;
  }
  const std::int64_t low = shown % 60;
  std::u16string text = DecimalText(shown / 60) + (blink ? u":" : u" ");
  if (low < 10) text += u"0";
  text += DecimalText(low);
  panel->getChild<Text>("time")->setText(text, false);
  buy->flags |= Control::disabled;
  hideReleasingCapture(costPanel);
  // Makes windowQuant list again in a second, which moves the countdown on.
  nextRefresh = TimeMs() + 1000;
  return runOut;
}

// A message that does not read whole leaves the sources as they were, but still counts as handled
// and lists again.
bool NpcShop::readPacket(PacketReader& reader) {
  switch (reader.id()) {
    case SA_SHOP_OPEN: {
      ShopOpening opening;
      if (readShopOpening(reader, opening)) {
        npcId_ = opening.npcId;
        shop = npcOrFirst(opening.npcId);
        // The NPC named in the game constants sells but takes nothing back.
        refundAllowed = shop && shop->id != gameConstants().shopNpc;
        refunds = std::move(opening.refunds);
        dynEntries.clear();
      }
      break;
    }
    case SA_DYNSHOP_STORAGE: {
      Client* client = currentClient();
      DynShopList list;
      if (readDynShopList(reader, list, client ? client->serverTimeOffset : 0)) {
        // With no shop set, an empty dynamic list shows nothing rather than the previous
        // catalogue.
        shop = nullptr;
        refundAllowed = false;
        dynOwner = list.owner;
        dynStamp = list.stamp;
        dynEntries = std::move(list.entries);
        if (SessionEntity* owner = client ? client->findEntity(list.owner) : nullptr) setDistanceObject(owner, true);
      }
      break;
    }
    case SA_SHOP_REDEEM: {
      // The index comes from the server and is checked before the erase; one beyond the list
      // changes nothing.
      std::uint32_t index = 0;
      if (readShopRedeem(reader, index) && index < refunds.size())
        refunds.erase(refunds.begin() + static_cast<std::ptrdiff_t>(index));
      break;
    }
    default:
      return false;
  }
  refresh();
  getChild<Control>("refund")->setVisible(refundAllowed);
  return true;
}

void NpcShop::buy(int currency, std::int32_t typeId, std::int64_t cost, MessageBoxAction* action) {
  // Holds the action for the whole call, whether it runs at once, goes to the message box, or is
  // dropped because there is no client to ask with.
  const SharedRef<MessageBoxAction> hold(action);
  Client* client = currentClient();
  if (currency != kRealMoney) {
    action->exec(true);
  } else if (client) {
    const WideString question =
        FormatString(Localize(u"Хотите купить <s> за <i><img=ui/icons/iface/real1.png,2>?").c_str(), itemName(typeId), cost);
    client->messageBox(std::u16string(question.view()), action, LocalizedText(u"Купить"), LocalizedText(u"Отмена"), 0);
  }
}

void NpcShop::button(int index) {
  if (!shop || index < 0 || index >= static_cast<int>(shop->shopItems.size())) return;
  const logic_npc::ShopItem& entry = shop->shopItems[static_cast<std::size_t>(index)];
  // Room is checked before the question, so the player is not asked about goods the bag cannot
  // take.
  if (!bagHasRoom(entry.itemId)) return;
  buy(entry.currency, entry.itemId, entry.cost, new BuyOp(static_cast<std::uint32_t>(entry.shopId)));
}

void NpcShop::refundButton(int index) {
  if (index < 0 || index >= static_cast<int>(refunds.size())) return;
  const std::int32_t typeId = refunds[static_cast<std::size_t>(index)].typeId;
  if (!bagHasRoom(typeId)) return;
  // The price the row shows: the buy-back entries carry none of their own.
  const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(typeId));
  const model_instance_player_c* player = PlayerEntity();
  if (!player || !player->hasMoney(body ? body->cost : 0, LocalizedText(u"Недостаточно денег."))) return;
  // Sends the position in the buy-back list. The entry stays until SA_SHOP_REDEEM names the same
  // position.
  send(CQ_SHOP_REDEEM, static_cast<std::uint32_t>(index));
}

void NpcShop::dynButton(int index) {
  if (index < 0 || index >= static_cast<int>(dynEntries.size())) return;
  const DynShopEntry& entry = dynEntries[static_cast<std::size_t>(index)];
  if (!bagHasRoom(entry.typeId)) return;
  buy(entry.currency, entry.typeId, entry.cost, new DynBuyOp(dynOwner, static_cast<std::uint16_t>(index), dynStamp));
}

bool NpcShop::accept(StorageId item, bool doIt) {
  // With doIt false this only reports whether the item could be sold.
  if (!refundAllowed || storagePage(item) == 1) return false;
  if (doIt) sell(item);
  return true;
}

void NpcShop::sell(StorageId item) {
  send(CQ_SHOP_SELL, item);
  ItemMap* map = items();
  const ItemRecord* sold = map ? map->find(item) : nullptr;
  // The newest sale goes to position 0 and moves the others back by one, even when the item is not
  // found and an empty record stands in. A thirteenth entry pushes out the oldest.
  refunds.insert(refunds.begin(), sold ? ItemRecord(*sold) : ItemRecord());
  if (refunds.size() > kMaxRefunds) refunds.pop_back();
  refresh();
}

bool NpcShop::use(StorageId place, bool doIt) {
  if (!doIt) return true;
  // The slot of a shop place is the listed index k; a place past the list is taken as handled
  // without buying.
  const std::size_t k = storageSlot(place);
  if (k >= listed_.size()) return true;
  ItemMap* map = items();
  const std::int32_t typeId = map ? map->lookup(place).typeId : 0;
  buy(listed_[k].currency, typeId, listed_[k].cost, new BuyOp(place));
  return true;
}

bool NpcShop::windowQuant() {
  if (selectedTab() != tab) {
    // Another tab starts at its first page, as the old offset counted entries of the previous tab.
    firstIndex[currentTab] = 0;
    refresh();
  }
  if (nextRefresh != -1 && TimeMs() >= nextRefresh) refresh();
  const model_instance_player_c* hero = PlayerEntity();
  const std::int64_t amount = hero ? static_cast<std::int64_t>(hero->purse[static_cast<std::size_t>(shownCurrency)]) : 0;
  getChild<Control>("money1")->getChild<Text>("money")->setText(ColorTagText(shownCurrency) + DecimalText(amount), false);
  Client* client = currentClient();
  const SessionPlayer* player = client ? client->playerModel() : nullptr;
  if (player && !player->alive()) {
    close();
    return false;
  }
  return StorageForm::windowQuant();
}
