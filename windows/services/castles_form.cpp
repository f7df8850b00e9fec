/*
 * Shows the castles of one category with their bets and sends the player's bet on the selected
 * one. windowQuant does the polling: it reads the category buttons and the selected row, asks the
 * server for a newly selected castle's bets, and handles the clicks. The answers come in through
 * readCastles and readCastleInfo, which store them and rebuild the rows with fillCastles and
 * fillBets. Because fillCastles also empties both bet lists, it has to run before fillBets. The
 * selection is an index into castles, so it is looked up again by id when that list is replaced.
 */
#include "windows/services/castles_form.h"

#include <cstdint>
#include <limits>
#include <string>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/ports.h"
#include "platform/clock.h"
#include "windows/inventory/player_items.h"

namespace {

constexpr char kCastleRow[] = "ui/forms/castlesItem.panel";
constexpr char kBetRow[] = "ui/forms/castlesBetItem.panel";

void notice(std::u16string_view text) { chatPort().addMessage(std::u16string(Localize(text).view()), CastlesForm::kInfoChannel, u""); }

// What the window reads of the player: nothing without one.
struct PlayerView {
  int level = 0;
  std::uint32_t charId = 0;
  std::uint32_t guildId = 0;
  std::uint64_t money = 0;
  std::uint64_t real = 0;
};

PlayerView playerView() {
  // Without a player the zeros stay: guild 0 hides the bet panel, and the balances are drawn as 0.
  PlayerView view;
  if (const model_instance_player_c* hero = PlayerEntity()) {
    view.level = hero->level();
    view.charId = hero->serverId();
    view.guildId = static_cast<std::uint32_t>(hero->guildId);
    view.money = hero->purse[0];
    view.real = hero->purse[1];
  }
  return view;
}

bool levelFits(const CastleInfo& castle, int level) { return level >= castle.minLevel && level <= castle.maxLevel; }

bool digitsOnly(const std::u16string& text) {
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// The value of a field of digits (0 when empty), held at the u64 maximum.
std::uint64_t amountOf(const std::u16string& text) {
  std::uint64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    // The value builds up from the left: "150" goes 1, 15, 150. A number too long for 64 bits ends
    // at the maximum instead of wrapping to a small one that placeBet might accept.
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, std::uint64_t(c - u'0'), &value))
      return std::numeric_limits<std::uint64_t>::max();
  }
  return value;
}

// Seconds from now to then, 0 once then has passed.
std::int64_t secondsUntil(std::int64_t then, std::int64_t now) {
  if (then <= now) return 0;
  std::int64_t left = 0;
  return __builtin_sub_overflow(then, now, &left) ? std::numeric_limits<std::int64_t>::max() : left;
}

Panel* betPanel(Control& window) { return window.getChild<Panel>("bet"); }
EditBox* betField(Control& window, const char* name) {
  // The search starts at the panel because the window has its own "money" and "real" texts, the
  // balances that windowQuant fills.
  return dynamic_cast<EditBox*>(betPanel(window)->findChild(name, false));
}

}  // namespace

CastlesForm::CastlesForm() : FormHandle("castles", true) {
  if (playerView().guildId == 0) notice(u"Не в гильдии, чтобы делать ставку");
  for (const char* name : {"money", "real"})
    if (EditBox* field = betField(*this, name)) field->changeApproval = digitsOnly;
}

const CastleInfo* CastlesForm::selectedCastle() const {
  return selected >= 0 && static_cast<std::size_t>(selected) < castles.size() ? &castles[static_cast<std::size_t>(selected)]
                                                                              : nullptr;
}

void CastlesForm::readCastles(PacketReader& reader) {
  const CastleInfo* before = selectedCastle();
  const bool hadSelection = before != nullptr;
  // The id is copied out before readCastleList changes the vector that before points into. If no
  // castle in the new list has this id, selected stays -1.
  const std::uint32_t keptId = hadSelection ? before->castleId : 0;
  readCastleList(reader, castles);
  selected = -1;
  if (hadSelection) {
    for (std::size_t i = 0; i < castles.size(); ++i)
      if (castles[i].castleId == keptId) {
        selected = static_cast<int>(i);
        break;
      }
  }
  fillCastles();
}

void CastlesForm::readCastleInfo(PacketReader& reader) {
  CastleBets bets;
  if (!readCastleBets(reader, bets)) return;
  if (selected >= 0 && static_cast<std::size_t>(selected) < castles.size())
    castles[static_cast<std::size_t>(selected)].status = bets.status;
  moneyBets = std::move(bets.money);
  realBets = std::move(bets.real);
  fillCastles();
  fillBets(false);
  fillBets(true);
  const std::uint32_t guild = playerView().guildId;
  std::size_t count = 0;
  for (const std::vector<SiegeBet>* list : {&moneyBets, &realBets})
    for (const SiegeBet& bet : *list) count += bet.guildId == guild;
  // Bets in both currencies count toward one limit: with mostBets at 3, one money bet and two real
  // ones reach it. windowQuant then hides the bet panel.
  tooManyBets = count >= bets.mostBets;
  if (tooManyBets) notice(u"Слишком много ставок");
}

void CastlesForm::fillCastles() {
  ListBox* list = getChild<ListBox>("list");
  list->container->removeChildren();
  ListBox::Item* selectedRow = nullptr;
  for (std::size_t i = 0; i < castles.size(); ++i) {
    const CastleInfo& castle = castles[i];
    if (castle.category != category) continue;
    ListBox::Item* row = list->newItem(kCastleRow, false);
    // The id is the index into castles, not the row's place: if castles 1 and 3 match the
    // category, the two rows get ids 1 and 3.
    row->id = static_cast<std::int32_t>(i);
    row->getChild<Text>("castle")->setText(EscapeMarkup(castle.name), false);
    row->getChild<Text>("owner")->setText(EscapeMarkup(castle.ownerName), false);
    row->getChild<Text>("time")->setText(FormatTime("%d-%m %H:%M", castle.siegeTime).view(), false);
    std::u16string status;
    // The letters are added in this order, so a status of 5 (0x1 and 0x4) reads "HR", and 0 leaves
    // the text empty.
    if (castle.status & 0x1) status += u'H';
    if (castle.status & 0x2) status += u'M';
    if (castle.status & 0x4) status += u'R';
    row->getChild<Text>("status")->setText(status, false);
    if (static_cast<int>(i) == selected) selectedRow = row;
  }
  // Selecting the row whose id equals selected keeps windowQuant from taking it for a new choice
  // and asking for the bets again.
  list->select(selectedRow);
  list->arrangeItems(true);
  for (const char* name : {"listReal", "listMoney"}) {
    ListBox* bets = getChild<ListBox>(name);
    bets->container->removeChildren();
    bets->arrangeItems(true);
  }
}

void CastlesForm::fillBets(bool real) {
  ListBox* list = getChild<ListBox>(real ? "listReal" : "listMoney");
  list->container->removeChildren();
  const PlayerView player = playerView();
  for (const SiegeBet& bet : real ? realBets : moneyBets) {
    ListBox::Item* row = list->newItem(kBetRow, false);
    Text* guild = row->getChild<Text>("guild");
    guild->setText(EscapeMarkup(bet.guildName), false);
    if (bet.charId == player.charId)
      guild->colour = prm().castleMyColor.argb();
    else if (bet.guildId == player.guildId)
      guild->colour = prm().castleMyGuildColor.argb();
    else
      guild->colour = 0xFFFFFFFFu;
    row->getChild<Text>("money")->setText(UnsignedDecimalText(bet.amount), false);
  }
  list->arrangeItems(true);
}

bool CastlesForm::windowQuant() {
  const auto checked = [this](const char* name) {
    auto* button = dynamic_cast<CheckButton*>(findChild(name, true));
    return button && (button->flags & CheckButton::checked);
  };
  const int shownCategory = checked("2") ? 2 : checked("4") ? 4 : 8;
  if (shownCategory != category) {
    category = shownCategory;
    selected = -1;
    fillCastles();
  }

  const PlayerView player = playerView();
  const ListBox::Item* row = getChild<ListBox>("list")->selectedItem();
  if (row && row->id != selected && row->id >= 0 && static_cast<std::size_t>(row->id) < castles.size()) {
    selected = row->id;
    const CastleInfo& castle = castles[static_cast<std::size_t>(selected)];
    // A level outside the castle's range brings a notice, yet the bets are still requested and
    // shown; the bet panel is what stays hidden.
    if (!levelFits(castle, player.level)) notice(u"Не тот уровень, чтобы делать ставку");
    PacketWriter message(CQ_CASTLE_INFO);
    message.putU32(castle.castleId);
    SendRequest(message);
  }

  const CastleInfo* castle = selectedCastle();
  betPanel(*this)->setVisible(castle && levelFits(*castle, player.level) && player.guildId != 0 && !tooManyBets);

  if (Control* bet = betPanel(*this)->findChild("bet", false); bet && bet->popClick()) placeBet();

  if (getChild<Control>("refresh")->popClick()) {
    PacketWriter list(CQ_CASTLES);
    SendRequest(list);
    // The bets are asked for again because readCastles empties their lists. This request goes
    // after the castle list's, so that the list's answer does not wipe the fresh bets.
    if (castle) {
      PacketWriter info(CQ_CASTLE_INFO);
      info.putU32(castle->castleId);
      SendRequest(info);
    }
  }

  for (const auto& [name, value] : {std::pair{"money", player.money}, std::pair{"real", player.real}})
    if (auto* text = dynamic_cast<Text*>(findChild(name, false))) text->setText(UnsignedDecimalText(value), false);
  return FormHandle::windowQuant();
}

void CastlesForm::placeBet() {
  const CastleInfo* castle = selectedCastle();
  EditBox* moneyField = betField(*this, "money");
  EditBox* realField = betField(*this, "real");
  // Level, guild membership and the bet limit are not tested here: windowQuant shows the panel
  // only when these three allow a bet.
  if (!castle || !moneyField || !realField) return;
  const std::uint64_t money = amountOf(moneyField->getText());
  const std::uint64_t real = amountOf(realField->getText());
  const PlayerView player = playerView();
  constexpr std::uint64_t kMostOnWire = std::numeric_limits<std::uint32_t>::max();
  // An amount the message cannot carry is no amount to bet.
  if ((money == 0 && real == 0) || money > kMostOnWire || real > kMostOnWire) return notice(u"Неверная сумма для ставки");
  if (money != 0 && real != 0) return notice(u"Ставки нужно делать за одну валюту");
  if (money > player.money || real > player.real) return notice(u"Недостаточно денег для ставки");
  // The currency left at 0 is kept out of the minimum test: a bet of 500 money with real at 0 must
  // not fail on minRealBet.
  if ((money != 0 && money < castle->minMoneyBet) || (real != 0 && real < castle->minRealBet))
    return notice(u"Ставка меньше минимальной");
  // A siege time already past counts as 0 seconds left, so a positive period refuses it. With a
  // period of 3600, 3599 seconds left is refused and 3600 passes.
  if (static_cast<double>(secondsUntil(castle->siegeTime, plat::unixTime())) <
      static_cast<double>(gameConstants().siegeReadyPeriod))
    return notice(u"До осады осталось слишком мало времени");
  if (player.guildId == castle->ownerGuildId) return notice(u"Этот замок уже принадлежит вашей гильдии");
  PacketWriter message(CQ_SIEGE_BET);
  // The order is castle id, money, real, and one of the amounts is 0. The casts lose nothing,
  // since larger amounts were refused above.
  message.putU32(castle->castleId).putU32(static_cast<std::uint32_t>(money)).putU32(static_cast<std::uint32_t>(real));
  SendRequest(message);
  // Emptied fields read as 0, so a second click ends at the wrong sum notice instead of repeating
  // the bet.
  moneyField->setText(u"", true);
  realField->setText(u"", true);
}
