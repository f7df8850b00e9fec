/*
 * Runs storage windows that can gain places one at a time. refresh puts the buy button in the
 * first free cell and sets the window height from the row count, always starting from the layout's
 * original height. windowQuant keeps the button's enabled state in step with the player's money
 * and opens a confirmation, whose action sends the purchase request. The bag supplies its page
 * size before the shared refresh, since the button's cell and the price are worked out from that
 * size.
 */
#include "windows/inventory/extendable_form.h"

#include <algorithm>
#include <string>

#include "app/config/config.h"
#include "app/localization/localization.h"
#include "core/strings/safe_ptr.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "interface/controls/text.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/select_server_form.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"

namespace {

// Places of this kind are paid for with currency 0, those of other kinds with currency 1.
constexpr int kGuildWarehouseKind = 14;
// The bound for indexes into the player's purse.
constexpr int kCurrencies = 4;
// Rows the layout already has room for; extraRows counts beyond them.
constexpr int kDesignRows = 5;

// Buys one more place of a storage kind's tab once the player says yes.
class Op final : public MessageBoxAction {
 public:
  // Kind and tab are copied when the question is asked, so the answer buys for that tab even if
  // another one is shown by then.
  Op(int kind, int tab) : kind_(kind), tab_(tab) {}
  void exec(bool answer) override {
    if (!answer) return;
    PacketWriter message(CQ_SLOT_BUY);
    // Each value travels as a single byte, so both must stay below 256.
    message.putU8(static_cast<std::uint8_t>(kind_)).putU8(static_cast<std::uint8_t>(tab_));
    SendRequest(message);
  }

 private:
  int kind_;
  int tab_;
};

// The player's amount of a currency (0 without the player's entity or for a currency
// that does not exist).
std::int64_t money(int currency) {
  const model_instance_player_c* player = PlayerEntity();
  if (!player || currency < 0 || currency >= kCurrencies) return 0;
  return static_cast<std::int64_t>(player->purse[static_cast<std::size_t>(currency)]);
}

}  // namespace

Tvec<short, 2> GridCellSize(const char* panelPath) {
  auto* panel = new Panel;
  // Owns the temporary panel and releases it when the function returns.
  const SharedRef<Control> hold(panel);
  panel->loadFromFile(panelPath, {0, 0}, 0, false);
  // The position counts as the gap before a cell: a panel 40 wide placed at 2 gives a step of 42.
  return {static_cast<short>(panel->designSize.x + panel->designPos.x),
          static_cast<short>(panel->designSize.y + panel->designPos.y)};
}

// ---- ExtendableForm ----------------------------------------------------------------------

ExtendableForm::ExtendableForm(std::string_view name, int kind, int capacity) : StorageForm(name, kind) {
  maxSlots = capacity;
  // Kept so that refresh can compute the height from the layout each time instead of adding to an
  // already grown window.
  designHeight_ = designSize.y;
}

// The lower bound of 1 protects the divisions in refresh and extraRows from a grid size of 0.
int ExtendableForm::columns() const { return std::max<int>(1, settings->gridSize.x); }

// Places count from 0, so the number of places is also the index of the next one: with 25 places,
// 0 to 24, the price asked for is that of place 25.
std::int32_t ExtendableForm::nextSlotPrice() const {
  return slotPriceOf(static_cast<int>(makeStorageId(storageKind, static_cast<std::uint32_t>(currentTab),
                                                    static_cast<std::uint32_t>(slotsPerPage))));
}

void ExtendableForm::refresh() {
  StorageForm::refresh();
  const Tvec<short, 2> cell = GridCellSize(settings->gridElement.c_str());
  // With 27 places in 5 columns the button lands in column 2 of row 5, both counted from 0.
  const int column = slotsPerPage % columns();
  const int row = slotsPerPage / columns();
  Control* add = getChild<Control>("addSlot");
  add->setPosition({static_cast<short>(column * cell.x + 1), static_cast<short>(row * cell.y + 1)});
  add->setVisible(currentTab != 1 && slotsPerPage < maxSlots);
  // A negative extraRows makes the window smaller than its layout.
  const short height = static_cast<short>(designHeight_ + extraRows() * cell.y);
  // Must come before designSize.y is overwritten, because the difference between the two heights
  // is the growth. A refresh with unchanged rows passes 0 and moves nothing.
  followTheRows(static_cast<short>(height - designSize.y));
  designSize.y = height;
  size.y = scaleUi(designSize.y);
  updateLayout();
}

void ExtendableForm::followTheRows(short grown) {
  if (grown == 0) return;
  // The window's part that holds the cells grows with the rows; what the layout put
  // below it (the money, the buttons) moves with its bottom, so it stays inside the
  // window.
  Control* holder = &getSlots(currentTab);
  while (holder && holder->parent() != this) holder = holder->parent();
  if (!holder) return;
  // Taken before the loop enlarges the holder, so the parts are compared with its old bottom edge.
  const int bottom = holder->designPos.y + holder->designSize.y;
  for (Control* c = firstChild(); c; c = c->nextSibling()) {
    if (c == holder)
      c->designSize.y = static_cast<short>(c->designSize.y + grown);
    else if (c->designPos.y >= bottom)
      c->designPos.y = static_cast<short>(c->designPos.y + grown);
  }
}

bool ExtendableForm::windowQuant() {
  const std::int32_t price = nextSlotPrice();
  const bool affordable = money(storageKind == kGuildWarehouseKind ? 0 : 1) >= price;
  Control* add = getChild<Control>("addSlot");
  SetFlagBit(add->flags, Control::disabled, !affordable);
  // popClick comes first in the test, so a click made while the price is too high is used up and
  // does not open the question later.
  if (add->popClick() && affordable) {
    if (Client* client = currentClient()) {
      const WideString text = storageKind == kGuildWarehouseKind
                                  ? Localize(u"Покупка слота стоит <i><img=ui/icons/iface/gold1.png,2>")
                                  : Localize(u"Покупка слота стоит <i><img=ui/icons/iface/real1.png,2>");
      const WideString question = FormatString(text.c_str(), price);
      client->messageBox(std::u16string(question.view()), new Op(storageKind, currentTab), LocalizedText(u"Купить"),
                         LocalizedText(u"Отмена"), 0);
    }
  }
  return StorageForm::windowQuant();
}

// ---- Bag ---------------------------------------------------------------------------------

Bag::Bag() : ExtendableForm("bag", IS_BAG, kMaxSlots) {}

void Bag::refreshMoney() {
  const int chosen = Config::global().currency;
  getChild<Control>("money1")->getChild<Text>("money")->setText(
      ColorTagText(0) + std::u16string(Int64ToWString(money(0)).view()), false);
  Control* second = getChild<Control>("money2");
  second->getChild<Text>("money")->setText(ColorTagText(chosen) + std::u16string(Int64ToWString(money(chosen)).view()),
                                           false);
  // The currency's index doubles as its picture frame.
  ShowPictureFrame(*second->getChild<PictureBox>("currency"), chosen);
}

bool Bag::windowQuant() {
  refreshMoney();
  if (getChild<Control>("changeCurrency")->popClick())
    if (Client* client = currentClient()) client->toggleCurrency();
  return ExtendableForm::windowQuant();
}

void Bag::show(bool visible) {
  StorageForm::show(visible);
  if (!visible)
    if (Client* client = currentClient()) client->closeForm("temp");
}

void Bag::refresh() {
  // The size has to be set before the shared refresh uses it. The last entry of bagSizes is not
  // treated as a page; for such a tab slotsPerPage keeps its value.
  if (const model_instance_player_c* player = PlayerEntity();
      player && currentTab >= 0 && currentTab < static_cast<int>(player->bagSizes.size()) - 1)
    slotsPerPage = player->bagSizes[static_cast<std::size_t>(currentTab)];
  ExtendableForm::refresh();
}

bool Bag::use(StorageId item, bool doIt) {
  model_instance_player_c* player = PlayerEntity();
  return player && player->useBag(item, doIt, true);
}

bool Bag::move(StorageId from, StorageId to, bool doIt) {
  model_instance_player_c* player = PlayerEntity();
  return player && player->moveIntoBag(from, to, doIt);
}

int Bag::extraRows() {
  const model_instance_player_c* player = PlayerEntity();
  const int openPage = player ? player->bagSizes[1] : 0;
  // Adding a full row before dividing reserves a cell for the buy button. With 5 columns, 24
  // places need 29 / 5 = 5 rows and no extra one, while 25 need 30 / 5 = 6, one extra.
  return (openPage + columns()) / columns() - kDesignRows;
}
