/*
 * Gives the player two windows onto a hired merchant, one for the contract and one for the stock,
 * and turns clicks in them into requests to the server. Both hold the merchant through a safe
 * handle, look it up again on each use and close from windowQuant once it is gone. Replies about
 * takings and contract time come back through readPacket. In the shop, a drop or a click leads to
 * openLotDialog, which fills lotId and lotMaxCount; windowQuant then runs that dialog and hands
 * its numbers to confirmLot. Taking back an offer and extending the contract wait for a message
 * box, whose action object sends the request.
 */
#include "windows/services/totoro_windows.h"

#include <algorithm>
#include <limits>

#include "app/localization/localization.h"
#include "core/strings/tstring.h"
#include "core/util/format.h"
#include "entities/items/item_record.h"
#include "entities/objects/model_instance_totoro.h"
#include "entities/player/model_instance_player.h"
#include "hints/hint_build.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "logic/records/creatures.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "windows/inventory/player_items.h"
#include "windows/services/pvp_merchant_payloads.h"
#include "windows/services/shop_payloads.h"

namespace {

// A localized template filled with one argument.
template <class A>
std::u16string filled(const char16_t* source, const A& argument) {
  // The template is localized before it is filled, so the argument goes into the translated text.
  // The result is copied into a string of its own because the formatter is a temporary that ends
  // with this statement.
  return std::u16string(FormatString(Localize(source).c_str(), argument).view());
}

void notice(const std::u16string& text) { ShowSystemMessage(text, kNoticeChannel, u"", false); }

// An unknown type id gives an empty name, so callers can put the result into a message without
// checking it.
std::u16string nameOfItem(std::uint32_t typeId) {
  const LogicItem* body = logicItemBody(typeId);
  return body ? body->name : std::u16string();
}

// The number is whatever was typed, with no range applied: it can be zero, negative or above the
// panel's maximum. Callers check it before it reaches a message.
std::int64_t typedNumber(Control& panel) {
  return WideString(std::u16string_view(panel.getChild<EditBox>("text")->getText())).toInt64();
}

void removeFromParent(Control* control) {
  if (!control) return;
  if (Control* parent = control->parent()) parent->removeChild(control);
}

void sendMerchantRequest(std::uint16_t id, std::uint32_t merchant) {
  PacketWriter message(id);
  message.putU32(merchant);
  SendRequest(message);
}

// Null when the handle is empty or holds an entity of another type, so one null check covers both
// cases.
model_instance_totoro_c* merchantOf(const SafePtr<SessionEntity>& handle) {
  return dynamic_cast<model_instance_totoro_c*>(handle.get());
}

// The contract extended with the contract item.
class ProlongOp final : public MessageBoxAction {
 public:
  explicit ProlongOp(std::uint32_t merchant) : merchant_(merchant) {}
  void exec(bool answer) override {
    if (answer) sendMerchantRequest(CQ_TOTORO_PROLONG, merchant_);
  }

 private:
  // The server id is kept instead of the entity, because the answer can come after the merchant
  // has gone.
  std::uint32_t merchant_;
};

// An offer taken back by the owner; the version is the offer list the question was
// asked on.
class TakeBackOp final : public MessageBoxAction {
 public:
  TakeBackOp(std::uint32_t merchant, StorageId offer, std::uint32_t version)
      : merchant_(merchant), offer_(offer), version_(version) {}
  void exec(bool answer) override {
    if (!answer) return;
    PacketWriter message(CQ_TOTORO_GET_BACK_ITEM);
    // The offer travels as its slot number in 16 bits, without its storage kind or page.
    message.putU32(merchant_).putU16(static_cast<std::uint16_t>(storageSlot(offer_))).putU32(version_);
    SendRequest(message);
  }

 private:
  std::uint32_t merchant_;
  StorageId offer_;
  std::uint32_t version_;
};

}  // namespace

// ---- the contract window ----------------------------------------------------------------------

TotoroDialog::TotoroDialog(SessionEntity* merchant) : FormHandle("totoroDialog", true), merchant_(merchant) {
  // The text shown at the start is remembered so that the destructor can tell an edited banner
  // from an untouched one.
  if (const model_instance_totoro_c* m = merchantOf(merchant_)) openingBanner = m->bannerText();
  getChild<EditBox>("banner")->setText(openingBanner, true);
}

// Sending from here means no closing path has to do it itself. An emptied field sends nothing, so
// the banner cannot be cleared this way.
TotoroDialog::~TotoroDialog() {
  TString<char16_t> banner(std::u16string_view(getChild<EditBox>("banner")->getText()));
  wstringTrim(banner, u" \t\r\n");
  const model_instance_totoro_c* m = merchant();
  if (banner.empty() || banner.view() == openingBanner || !m) return;
  PacketWriter message(CQ_TOTORO_UPDATE_BANNER);
  message.putU32(m->serverId());
  message.writeString(banner.c_str());
  message.putU32(0);
  SendRequest(message);
}

model_instance_totoro_c* TotoroDialog::merchant() const { return merchantOf(merchant_); }

void TotoroDialog::removeSelf() { removeFromParent(this); }

// The end is compared with the local clock, so contractEnd must be kept in local time. A contract
// that ended at 1000, seen at 1600, gives 0 and not -600.
std::int64_t TotoroDialog::remainingSeconds() const {
  const model_instance_totoro_c* m = merchant();
  if (!m) return 0;
  return std::max<std::int64_t>(0, SaturatingDifference(m->contractEnd, plat::unixTime()));
}

// Called from windowQuant after its check that the merchant exists, and uses it here without
// another check. It only asks the question; the request goes out from ProlongOp on a yes.
void TotoroDialog::prolong() {
  const model_instance_totoro_c* m = merchant();
  const logic_totoro* record = m->record;
  // The limit is given in hours: a tradeTime of 24 refuses an extension while more than 86400
  // seconds are left. Without a record the limit is 0, so any time left refuses it.
  const std::int64_t limit = record ? static_cast<std::int64_t>(record->tradeTime) * 3600 : 0;
  if (remainingSeconds() > limit) {
    notice(LocalizedText(u"Нельзя продлить контракт на большее время."));
    return;
  }
  const std::uint32_t contractItem = record ? record->itemId : 0;
  const model_instance_player_c* player = PlayerEntity();
  Client* client = currentClient();
  if (player && client && player->hasBagItem(static_cast<std::int32_t>(contractItem))) {
    client->messageBox(filled(u"Хотите продлить контракт с торговцем, использовав <s>?", nameOfItem(contractItem)),
                       new ProlongOp(m->serverId()), u"", u"", 0);
  } else {
    notice(filled(u"Для продления контракта с торговцем нужен <s>.", nameOfItem(contractItem)));
  }
}

bool TotoroDialog::windowQuant() {
  model_instance_totoro_c* m = merchant();
  if (!m) {
    removeSelf();
    return false;
  }
  // The formatter takes 32 bits, so a longer time is capped before the cast, which would otherwise
  // change its value. The lower end needs no cap, as remainingSeconds is never negative.
  const std::int64_t left = std::min<std::int64_t>(remainingSeconds(), std::numeric_limits<std::int32_t>::max());
  getChild<Text>("time")->setText(
      filled(u"Контракт истекает через <s>", FormatDuration(static_cast<std::int32_t>(left), false)), false);
  if (getChild<Control>("shop")->popClick()) {
    sendMerchantRequest(CQ_TOTORO_STORAGE, m->serverId());
    // The method returns right after the removal, so nothing touches the window once it has left
    // its parent. The "remove" branch keeps the same order: request, removal, return.
    removeSelf();
    return false;
  }
  if (getChild<Control>("prolong")->popClick()) prolong();
  if (getChild<Control>("remove")->popClick()) {
    sendMerchantRequest(CQ_TOTORO_REMOVE, m->serverId());
    removeSelf();
    return false;
  }
  return FormHandle::windowQuant();
}

bool TotoroDialog::readPacket(PacketReader& reader) {
  switch (reader.id()) {
    case SA_TOTORO_INCOME: {
      std::int64_t amount = 0;
      // The message counts as handled even when it cannot be read or the amount is 0; the window
      // and the chat then stay as they were.
      if (readTotoroIncome(reader, amount) && amount != 0) {
        getChild<Text>("message")->setText(
            filled(u"Торговец продал товара на <i><img=ui/icons/iface/gold1.png,3>", amount), false);
        notice(filled(u"Торговец продал товара на <i> золота", amount));
      }
      return true;
    }
    case SA_TOTORO_PROLONG: {
      std::int64_t serverTime = 0;
      model_instance_totoro_c* m = merchant();
      Client* client = currentClient();
      if (readTotoroProlong(reader, serverTime) && m)
        m->contractEnd = LocalTimeOf(serverTime, client ? client->serverTimeOffset : 0);
      return true;
    }
    default:
      return false;
  }
}

// ---- the shop ---------------------------------------------------------------------------------

TotoroShop::TotoroShop(SessionEntity* merchant)
    : StorageForm("totoroShop", model_instance_totoro_c::kStockStorage), merchant_(merchant) {
  if (const model_instance_totoro_c* m = merchantOf(merchant_); m && m->record) {
    // Without a record the inherited limits stay. A slotCount of 4 with 6 places per page leaves
    // one page of 4, and a negative count becomes 0.
    maxSlots = std::max(0, m->record->slotCount);
    slotsPerPage = std::min(slotsPerPage, maxSlots);
  }
}

TotoroShop::~TotoroShop() { removeDialog(); }

model_instance_totoro_c* TotoroShop::merchant() const { return merchantOf(merchant_); }

void TotoroShop::removeDialog() { removeFromParent(dialog.get()); }

bool TotoroShop::isOwner() const {
  const model_instance_totoro_c* m = merchant();
  Client* client = currentClient();
  const SessionEntity* player = client ? client->playerModel() : nullptr;
  // False also while the merchant or the player is missing, so callers then take the buyer's path.
  return m && player && m->ownerId == player->serverId();
}

void TotoroShop::refresh() {
  // The base goes first because fillSlots copies tooltips from the item controls placed in the
  // slots.
  StorageForm::refresh();
  fillSlots();
}

void TotoroShop::fillSlots() {
  ItemMap* map = items();
  if (!map) return;
  const StorageId first = makeStorageId(storageKind, 0, 0);
  for (const ItemMap::Entry& entry : *map) {
    if (entry.first < first) continue;
    // Stopping here relies on the map being ordered by storage id with the kind as its leading
    // part, so that the shop's entries lie together.
    if (::storageKind(entry.first) != storageKind) break;
    const std::int32_t position = static_cast<std::int32_t>(storageSlot(entry.first));
    // Position counts over the whole shop, index within the shown page: with a first index of 6,
    // position 8 lands in place 2. Offers on other pages fall outside the range and are skipped.
    const std::int32_t index = position - firstIndex[currentTab];
    if (entry.second.empty() || position >= maxSlots || index < 0 || index >= slotsPerPage) continue;
    Control* slot = slotControl(0, index);
    // With panelInSlot the slot sits inside a cell panel, and the price and button belong to that
    // panel.
    Control* cell = settings->panelInSlot && slot->parent() ? slot->parent() : slot;
    cell->getChild<Text>("cost")->setText(ColorTagText(entry.second.currency) + DecimalText(entry.second.price), false);
    auto* button = cell->getChild<Button>("button");
    if (const Control* item = slot->firstChild()) {
      button->tagTranslator = item->tagTranslator;
      button->hintLayout = item->hintLayout;
      button->hint = item->hint;
    }
    button->setMouseDelegate1(this, &TotoroShop::lotClicked, entry.first);
  }
}

void TotoroShop::onLotClick(StorageId offer) {
  if (isOwner())
    use(offer, true);
  else
    openLotDialog(offer);
}

bool TotoroShop::accept(StorageId source, bool drop) {
  // Bag page 1 holds the items that are never traded.
  if (storagePage(source) == 1 || findFreeSlot() == -1) return false;
  if (drop) openLotDialog(source);
  return true;
}

bool TotoroShop::use(StorageId offer, bool doIt) {
  model_instance_totoro_c* m = merchant();
  Client* client = currentClient();
  // A mere query changes nothing and is answered yes, as is a call without a merchant or client.
  if (!doIt || !m || !client) return true;
  m->operationPending = 1;
  ItemMap* map = items();
  const ItemRecord* record = map ? map->find(offer) : nullptr;
  const std::uint32_t typeId = record ? static_cast<std::uint32_t>(record->typeId) : 0;
  client->messageBox(filled(u"Убрать <s> из магазина?", nameOfItem(typeId)),
                     new TakeBackOp(m->serverId(), offer, static_cast<std::uint32_t>(m->storageVersion)), u"", u"", 0);
  return true;
}

void TotoroShop::openLotDialog(StorageId id) {
  const bool owner = isOwner();
  const bool fromBag = ::storageKind(id) == IS_BAG;
  // One dialog at a time: lotId and lotMaxCount are single fields that confirmLot reads, and a
  // second dialog would overwrite them under the first.
  if ((!owner && fromBag) || dialog.get()) return;
  ItemMap* map = items();
  Client* client = currentClient();
  const ItemRecord* item = map ? map->find(id) : nullptr;
  if (!item || !client) return;
  const ItemRecord lot(*item);

  lotMaxCount = lot.count;
  // A stackable item can be offered from all its equal stacks together: stacks of 5 and 3 give a
  // maximum of 8, whichever was dropped.
  if (fromBag && ItemStackSize(lot.typeId) > 1) {
    lotMaxCount = 0;
    for (const ItemMap::Entry& entry : *map)
      if (::storageKind(entry.first) == IS_BAG && ItemsEqual(entry.second, lot)) lotMaxCount += entry.second.count;
  }
  lotId = id;

  auto* window = new FormHandle("totoroShopDialog", true);
  dialog = window;
  client->addForm(window);
  Control* count = window->getChild<Control>("count");
  count->getChild<EditBox>("text")->setText(DecimalText(lotMaxCount), true);
  const char16_t* title = u"Купить";
  if (owner) title = ::storageKind(id) == model_instance_totoro_c::kStockStorage ? u"Изменить лот" : u"Добавить лот";
  window->getChild<Text>("title")->setText(LocalizedText(title), true);

  Control* pricePanel = window->getChild<Control>("price");
  std::int64_t price = lot.price;
  if (!owner) {
    // Hiding a button that holds the mouse capture releases it.
    pricePanel->getChild<Control>("+")->setVisible(false);
    pricePanel->getChild<Control>("-")->setVisible(false);
  } else {
    const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(lot.typeId));
    // An item without a cost starts at 1, the lowest price confirmLot accepts.
    price = body && body->cost != 0 ? body->cost : 1;
    const StorageId firstOffer = makeStorageId(model_instance_totoro_c::kStockStorage, 0, 0);
    for (const ItemMap::Entry& entry : *map) {
      if (entry.first < firstOffer || ::storageKind(entry.first) != model_instance_totoro_c::kStockStorage) continue;
      if (!entry.second.empty() && ItemsEqual(entry.second, lot)) {
        // An equal item already on sale sets the suggestion: with a cost of 50 and an offer at 80,
        // the field opens with 80.
        price = entry.second.price;
        break;
      }
    }
  }
  pricePanel->getChild<EditBox>("text")->setText(DecimalText(price), true);
}

// Runs on each windowQuant while the dialog is open. With a maximum of 5, a typed 9 disables "+"
// and "-" leads to 8; a typed 0 disables "-" and "+" leads to 1.
void TotoroShop::updateSpinner(Control& panel, std::int64_t maximum) {
  const std::int64_t value = typedNumber(panel);
  auto* plus = panel.getChild<Control>("+");
  auto* minus = panel.getChild<Control>("-");
  SetFlagBit(plus->flags, Control::disabled, value >= maximum);
  SetFlagBit(minus->flags, Control::disabled, value <= 1);
  // A click stored while a button was still enabled counts only while it is.
  const bool up = plus->popClick() && value < maximum;
  // The click is popped before the value is tested, so a click that no longer counts is used up
  // and does not act later.
  const bool down = minus->popClick() && value > 1;
  if (up) panel.getChild<EditBox>("text")->setText(DecimalText(value + 1), true);
  if (down && !up) panel.getChild<EditBox>("text")->setText(DecimalText(value - 1), true);
}

void TotoroShop::confirmLot(std::int64_t count, std::int64_t price) {
  // The spinners keep the count within 1 to lotMaxCount and the price within 1 to
  // kLargestPrice; a typed value outside them, or a count the message's 16 bits cannot
  // carry, is not sent.
  if (count < 1 || count > lotMaxCount || count > 0xffff || price < 1 || price > kLargestPrice) return;
  // Not checked for null here: windowQuant has done so earlier in the same call.
  model_instance_totoro_c* m = merchant();
  if (isOwner()) {
    if (::storageKind(lotId) != IS_BAG) return;  // a changed offer has no request of its own
    // Asked again although accept has checked it, since the shop can fill up while the dialog is
    // open.
    if (findFreeSlot() == -1) {
      notice(LocalizedText(u"Торговец переполнен"));
      return;
    }
    PacketWriter message(CQ_TOTORO_PUT_ITEM);
    message.putU32(m->serverId()).putU32(lotId).putU16(static_cast<std::uint16_t>(count)).putI64(price);
    SendRequest(message);
    return;
  }
  const model_instance_player_c* player = PlayerEntity();
  ItemMap* map = items();
  // The offer is looked up afresh, as it may have left the shop since the dialog opened.
  const ItemRecord* offer = map ? map->find(lotId) : nullptr;
  if (!player || !offer) return;
  // The product fits in 64 bits because of the limits above: 65535 times 2147483647 is about
  // 1.4e14.
  if (!player->hasMoney(price * count, LocalizedText(u"Не хватает денег"))) return;
  if (!player->countFreeSlotsFor(offer->typeId, static_cast<std::int32_t>(count), LocalizedText(u"Нет места в сумке.")))
    return;
  PacketWriter message(CQ_TOTORO_BUY_ITEM);
  // No price is sent; the typed one serves only the money check above. The version tells which
  // offer list the purchase was made from.
  message.putU32(m->serverId())
      .putU16(static_cast<std::uint16_t>(storageSlot(lotId)))
      .putU16(static_cast<std::uint16_t>(count))
      .putU32(static_cast<std::uint32_t>(m->storageVersion));
  SendRequest(message);
  m->operationPending = 1;
}

bool TotoroShop::windowQuant() {
  if (!merchant()) {
    removeFromParent(this);
    return false;
  }
  Control* window = dialog.get();
  if (!window) return StorageForm::windowQuant();
  if (window->getChild<Control>("cancel")->popClick() || window->getChild<Control>("close")->popClick()) {
    removeDialog();
    return false;
  }
  Control* countPanel = window->getChild<Control>("count");
  Control* pricePanel = window->getChild<Control>("price");
  updateSpinner(*countPanel, lotMaxCount);
  updateSpinner(*pricePanel, kLargestPrice);
  const std::int64_t count = typedNumber(*countPanel);
  const std::int64_t price = typedNumber(*pricePanel);
  std::int64_t total = 0;
  // The fields are not yet checked at this point, so the product can overflow. The total then
  // stops at the largest value for equal signs and at the smallest for different ones.
  if (__builtin_mul_overflow(price, count, &total))
    total = (price < 0) == (count < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  window->getChild<Text>("total")->setText(DecimalText(total), false);
  if (!window->getChild<Control>("ok")->popClick()) return StorageForm::windowQuant();
  confirmLot(count, price);
  // The dialog closes whether or not confirmLot sent anything, so refused numbers have to be
  // entered in a new one.
  removeDialog();
  return false;
}
