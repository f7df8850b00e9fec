/*
 * Carries the player's side of a trade between the window's controls and the server. Button
 * presses, money edits and items put on the table go out as packets, and the partner's money comes
 * back through readPacket. Two fields last between calls: offer is the lowest amount the money
 * field still takes, and ended decides whether destroying the window sends a cancel.
 */
#include "windows/services/trade_form.h"

#include <string>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/chars/model_instance_char.h"
#include "entities/items/item_record.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/char_portrait.h"
#include "windows/inventory/player_items.h"
#include "windows/services/chat_data.h"
#include "windows/services/npc_trade_payloads.h"

namespace {

// The chat channel of the client's own notes.
constexpr int kInfoChannel = 12;

bool offBagPage1(StorageId id) { return storagePage(id) != 1; }

}  // namespace

TradeForm::TradeForm() : StorageForm("trade", IS_TRADE) {
  Client* client = currentClient();
  setSide(PlayerEntity(), *getChild<Control>("0"));
  setSide(client ? client->tradePartner.get() : nullptr, *getChild<Control>("1"));
  auto* money = getChild<Control>("0")->getChild<EditBox>("money");
  money->setText(u"0", true);
  money->setMouseDelegate(MouseEventType::focusLost, this, &TradeForm::onMoneyEdited);
}

TradeForm::~TradeForm() {
  // Nothing here sets ended, so whoever closes the window after a finished trade must set it
  // first, or a cancel goes out.
  if (!ended) SendIds(CQ_TRADE_CANCEL, {});
}

Panel& TradeForm::getSlots(std::int32_t page) {
  Control* side = findChild(std::to_string(page), false);
  auto* slots = side ? dynamic_cast<Panel*>(side->findChild("slots", false)) : nullptr;
  return slots ? *slots : *getChildAt<Panel>(-1);  // the shared stand-in
}

void TradeForm::setSide(SessionEntity* entity, Control& side) {
  if (!entity) return;
  side.getChild<Text>("name")->setText(entity->name(), true);
  auto* character = dynamic_cast<model_instance_char_c*>(entity);
  Control* place = side.findChild("portrait", true);
  if (character && place) {
    const PrmPortrait* preset = &prm().buttonPortraits[character->sex ? 1 : 0];
    new CharPortrait(character, *place, preset, true, false);  // takes its place in the tree
  }
}

void TradeForm::onMoneyEdited(Control* field) {
  auto* edit = dynamic_cast<EditBox*>(field);
  if (!edit) return;
  const std::int64_t amount = WideString(std::u16string_view(edit->getText())).toInt();
  // The offer can only stay or rise. With an offer of 100, typing 50 puts 100 back and sends
  // nothing, while 100 itself passes and is sent again.
  if (amount < offer) {
    edit->setText(Int64ToWString(offer).view(), true);
    if (ChatData* chat = ChatData::globalPtr()) chat->addMessage(Localize(u"Повышай ставку!").view(), kInfoChannel, u"");
    return;
  }
  offer = amount;
  PacketWriter message(CQ_TRADE_MONEY);
  message.putI64(offer);
  SendRequest(message);
}

void TradeForm::partnerAccepted() { getChild<Control>("1")->getChild<Control>("accept")->setVisible(true); }

void TradeForm::resetAccept() {
  for (const char* side : {"0", "1"}) getChild<Control>(side)->getChild<Control>("accept")->setVisible(false);
  // Only the disabled bit is cleared, so the button's other flags survive.
  getChild<Control>("ok")->flags &= ~Control::disabled;
}

bool TradeForm::windowQuant() {
  Control* ok = getChild<Control>("ok");
  if (ok->popClick()) {
    SendIds(CQ_TRADE_ACCEPT, {});
    getChild<Control>("0")->getChild<Control>("accept")->setVisible(true);
    ok->flags |= Control::disabled;
  }
  if (getChild<Control>("cancel")->popClick()) {
    // No member is touched once the window has left its parent; returning false also skips the
    // storage window's step.
    if (Control* parent = this->parent()) parent->removeChild(this);
    return false;
  }
  return StorageForm::windowQuant();
}

bool TradeForm::accept(StorageId item, bool doIt) {
  const int slot = findFreeSlot();
  // With no free slot, a trial call or an item on page 1 nothing is sent, yet the item still
  // counts as taken.
  if (slot >= 0 && doIt && offBagPage1(item))
    SendTwoPlaces(CQ_ITEM_EXCHANGE, item, makeStorageId(IS_TRADE, 0, static_cast<std::uint32_t>(slot)));
  return true;
}

bool TradeForm::move(StorageId from, StorageId to, bool doIt) {
  ItemMap* map = items();
  const ItemRecord* there = map ? map->find(to) : nullptr;
  // A place counts as empty when it has no record or an empty one. The verdict is the same for a
  // trial call, which merely skips the sending.
  const bool accepted = ::storageKind(from) == IS_BAG && offBagPage1(from) && storagePage(to) == 0 &&
                        (!there || there->empty());
  if (accepted && doIt) SendTwoPlaces(CQ_ITEM_EXCHANGE, from, to);
  return accepted;
}

bool TradeForm::readPacket(PacketReader& reader) {
  // False leaves other messages to the caller. Once the id matches, the result is true even if the
  // body cannot be read.
  if (reader.id() != SA_TRADE_MONEY) return false;
  TradeMoney money;
  if (readTradeMoney(reader, money) && money.side != 0)
    getChild<Control>("1")->getChild<Text>("money")->setText(Int64ToWString(money.amount).view(), false);
  return true;
}
