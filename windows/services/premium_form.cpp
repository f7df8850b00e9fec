/*
 * Ties the premium offers to the payment through one number: a row's id is the offer's index in
 * premiums(), set by the constructor, read back by windowQuant and sent to the server. windowQuant
 * works out the button, the end date and the balance anew on each call, so a changed choice or
 * client state needs no event of its own. A click on "ok" sends the request and takes the window
 * out of its parent.
 */
#include "windows/services/premium_form.h"

#include <cstdint>
#include <string>

#include "app/localization/localization.h"
#include "core/util/format.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/text_helpers.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "windows/inventory/player_items.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int32_t kReals = 1;

}  // namespace

PremiumForm::PremiumForm() : FormHandle("premium", true) {
  auto* list = getChild<ListBox>("list");
  const std::vector<Premium>& offers = premiums();
  for (std::size_t i = 0; i < offers.size(); ++i) {
    ListBox::Item* row = list->newItem(kRowLayout, false);
    row->id = static_cast<std::int32_t>(i);
    row->getChild<Text>("time")->setText(DecimalText(offers[i].days) + u" " + FormatDays(offers[i].days), false);
    row->getChild<Text>("price")->setText(CurrencyIconTag(kReals) + DecimalText(offers[i].cost), false);
    row->setClickDelegate(this, &PremiumForm::rowClicked);
  }
  list->arrangeItems(true);
  // Nothing is chosen yet; windowQuant enables the button once a selected row names an existing
  // offer.
  SetFlagBit(getChild<Button>("ok")->flags, Control::disabled, true);
  ui().modal = this;
}

bool PremiumForm::windowQuant() {
  Client* client = currentClient();
  const std::int64_t now = plat::unixTime();
  const std::int64_t base = client && client->isPremium() ? client->premiumEnd : now;
  std::int64_t end = base;
  auto* ok = getChild<Button>("ok");
  const ListBox::Item* row = getChild<ListBox>("list")->selectedItem();
  const std::vector<Premium>& offers = premiums();
  if (row && row->id >= 0 && static_cast<std::size_t>(row->id) < offers.size()) {
    const Premium& offer = offers[static_cast<std::size_t>(row->id)];
    // The 64-bit day length keeps the product in 64 bits: 30 days add 2592000 seconds to base.
    end = base + offer.days * kSecondsPerDay;
    ok->getChild<Text>("text")->setText(
        std::u16string(Localize(u"Оплатить ").view()) + CurrencyIconTag(kReals) + DecimalText(offer.cost), false);
    SetFlagBit(ok->flags, Control::disabled, false);
    if (ok->popClick()) {
      PacketWriter request(CQ_ADD_PREMIUM);
      request.putU16(static_cast<std::uint16_t>(row->id));
      SendRequest(request);
      // The request no longer needs the window here; once removed, no member is touched and false
      // is returned at once.
      if (Control* p = parent()) p->removeChild(this);
      return false;
    }
  } else {
    SetFlagBit(ok->flags, Control::disabled, true);
  }
  std::u16string date;
  // With no row chosen, end is base: a running premium still shows its present end, and without
  // one the line is blank.
  if (end > now)
    date = std::u16string(Localize(u"Премиум будет активен до: ").view()) +
           std::u16string(FormatTime("%Y-%m-%d %H:%M", end).view());
  getChild<Text>("premiumDate")->setText(date, false);
  getChild<Text>("reals")->setText(CurrencyIconTag(kReals) + DecimalText(client ? client->realMoney : 0), false);
  return FormHandle::windowQuant();
}
