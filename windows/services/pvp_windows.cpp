/*
 * Runs three battle windows: the menu, the session counters and the results. The menu keeps its
 * lines in entries and rebuilds its rows from them after each message; a line's index serves as
 * row id, as selected and as the byte sent back. The results window stores one message, starts a
 * clock, and windowQuant then counts the values up and moves the rewards into storage as time
 * passes. Both message readers return true for a message they have taken, even when its content
 * could not be read.
 */
#include "windows/services/pvp_windows.h"

#include <algorithm>
#include <string>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "core/math/float_math.h"
#include "core/strings/tstring.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/text_helpers.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"

namespace {

// The template is localized before the numbers go in, so a translation may change the text around
// them: "<i>-<i>" with 10 and 20 gives "10-20".
std::u16string formatted(const char16_t* source, std::uint32_t first, std::uint32_t second) {
  return std::u16string(FormatString(Localize(source).c_str(), first, second).view());
}

void removeWindow(Control* window) {
  if (Control* parent = window->parent()) parent->removeChild(window);
}

// The setting is in seconds; the factor brings it to the milliseconds that endTime is counted in.
float pvpCompleteMs() { return prm().formsPrm.pvpCompleteTime * 1000.0f; }

// The last menu line a choice (one byte on the wire) can name.
constexpr std::size_t kLastSendableLine = 0xFF;

}  // namespace

// ---- the battle menu ----------------------------------------------------------------------

PvPStart::PvPStart() : FormHandle("pvpStart", true) {}

bool PvPStart::readPacket(PacketReader& reader) {
  switch (reader.id()) {
    case SQ_TELEPORT_MENU: {
      // Read into a local list, so a message without a readable count leaves the present menu
      // standing.
      std::vector<TeleportMenuEntry> lines;
      if (!readTeleportMenu(reader, lines)) return true;
      entries = std::move(lines);
      if (entries.empty()) {
        if (Client* client = currentClient()) client->detachHeldControl();
        removeWindow(this);  // may destroy the window: nothing of it is touched after
        return true;
      }
      refresh();
      return true;
    }
    case SQ_TELEPORT_MENU_UPDATE: {
      TeleportMenuUpdate update;
      // An update that is cut short or names a line past the menu changes nothing.
      if (readTeleportMenuUpdate(reader, update) && update.index < entries.size()) {
        TeleportMenuEntry& line = entries[update.index];
        line.parties = update.parties;
        line.kills = update.kills;
        line.killsMax = update.killsMax;
        line.minutes = update.minutes;
      }
      refresh();
      return true;
    }
    default:
      return false;
  }
}

void PvPStart::refresh() {
  auto* list = getChild<ListBox>("list");
  // All rows are made anew, so the choice survives only as the index in selected and is applied to
  // the new row below.
  list->container->removeChildren();
  const model_instance_player_c* player = PlayerEntity();
  // The level is signed 64-bit, so comparing it with the unsigned limits is exact. Without a
  // player it is 0, which disables each line whose lowest level is above 0.
  const std::int64_t level = player ? player->level() : 0;
  // A choice that is no longer on the menu is dropped, so that "ok" cannot send it.
  if (selected >= static_cast<std::int32_t>(entries.size())) selected = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TeleportMenuEntry& line = entries[i];
    ListBox::Item* row = list->newItem(kRowLayout, false);
    row->id = static_cast<std::int32_t>(i);
    row->getChild<Text>("location")->setText(GetLocationName(line.locationId), true);
    row->getChild<Text>("levels")->setText(formatted(u"<i>-<i>", line.minLevel, line.maxLevel), false);
    row->getChild<Text>("parties")->setText(DecimalText(line.parties), false);
    row->getChild<Text>("activity")->setText(formatted(u"Убито <i> чел. за <i> мин.", line.kills, line.minutes), false);
    const float kills = static_cast<float>(line.kills);
    // The floor of 1 avoids a division by zero before the first update; 5 kills of 20 give 0.25.
    row->getChild<ProgressBar>("progress")->setProgress(kills / static_cast<float>(std::max<int>(line.killsMax, 1)));
    // The choice goes out as one byte: a line past 255 cannot be asked for.
    SetFlagBit(row->flags, Control::disabled,
               level < line.minLevel || level > line.maxLevel || i > kLastSendableLine);
  }
  if (selected != -1)
    if (ListBox::Item* row = list->findItem(selected)) list->select(row);
  list->arrangeItems(true);
  // The rows under a resting pointer were replaced, so a move to the same place lets the interface
  // meet the new ones.
  ui().mouseEvent(MouseEventType::mouseMove, ui().mousePos);
}

bool PvPStart::windowQuant() {
  // With no selected row, the earlier choice is kept; refresh drops it once it lies past the menu.
  if (ListBox::Item* row = getChild<ListBox>("list")->selectedItem()) selected = row->id;
  if (selected > static_cast<std::int32_t>(kLastSendableLine)) selected = -1;
  Control* ok = getChild<Control>("ok");
  SetFlagBit(ok->flags, Control::disabled, selected == -1);
  if (ok->popClick() && selected != -1) {
    PacketWriter message(CA_TELEPORT_MENU);
    message.putU8(static_cast<std::uint8_t>(selected));
    SendRequest(message);
    // The choice is already sent; after this the window may be gone, so the method returns without
    // the base call.
    removeWindow(this);
    return false;
  }
  return FormHandle::windowQuant();
}

// ---- the session counters -------------------------------------------------------------------

PvPSession::PvPSession() : FormHandle("pvpSession", true) {}

bool PvPSession::windowQuant() {
  if (const model_instance_player_c* player = PlayerEntity()) {
    // The player's array runs experience, money, elenium, unlike the results message, which starts
    // with money.
    getChild<Text>("exp")->setText(DecimalText(player->pvpValues[0]), false);
    getChild<Text>("money")->setText(DecimalText(player->pvpValues[1]), false);
    getChild<Text>("elenium")->setText(DecimalText(player->pvpValues[2]), false);
  }
  return FormHandle::windowQuant();
}

// ---- the results ----------------------------------------------------------------------------

PvPComplete::PvPComplete() : StorageForm("pvpComplete", kStorageKind) {}

bool PvPComplete::readPacket(PacketReader& reader) {
  if (reader.id() != SA_PVP_RESULTS || read_) return false;
  // Set before parsing, so even an unreadable message counts as the one result; a later one is
  // reported as not handled.
  read_ = true;
  PvpResults results;
  if (readPvpResults(reader, results)) {
    money = results.money;
    exp = results.exp;
    elenium = results.elenium;
    rewards = std::move(results.items);
  }
  // Starts the count-up over: no reward is placed yet, and the clock runs from the message's
  // arrival.
  shownItems = 0;
  endTime = GameClock() + FloatToIntTrunc(pvpCompleteMs());
  return true;
}

void PvPComplete::showValue(std::string_view panel, std::uint32_t value, float progress) {
  Control* holder = getChild<Control>(panel);
  // The text shows the share reached, without decimals: 200 at progress 0.25 reads 50. A value of
  // 0 keeps its bar empty throughout.
  holder->getChild<Text>("text")->setText(formatFloat(static_cast<double>(value) * progress, 0).view(), false);
  holder->getChild<ProgressBar>("bar")->setProgress(value != 0 ? std::clamp(progress, 0.0f, 1.0f) : 0.0f);
}

bool PvPComplete::windowQuant() {
  const float duration = pvpCompleteMs();
  // A count-up of no length (or a broken setting) ends at once.
  float t = 1.0f;
  // With a duration of 4000 ms and 1000 ms left, t is 0.75; past the end it stays at 1.
  if (duration > 0.0f) t = std::min(1.0f, 1.0f - static_cast<float>(endTime - GameClock()) / duration);
  showValue("money", money, t);
  showValue("exp", exp, t);
  showValue("elenium", elenium, t);

  const int total = static_cast<int>(rewards.size());
  int due = total;
  // Only the first page is revealed step by step: with 10 rewards and 8 slots a page, t = 0.5
  // gives 4. The rest follow together when t reaches 1.
  if (t < 1.0f) due = FloatToIntTrunc(static_cast<float>(std::min(total, slotsPerPage)) * t);
  bool added = false;
  ItemMap* map = items();
  // Without an item map shownItems does not advance, so the rewards due are placed on a later
  // call.
  while (map && shownItems < due) {
    // The reward's index is also its storage slot, which keeps the rewards in message order.
    map->lookup(makeStorageId(kStorageKind, 0, static_cast<std::uint32_t>(shownItems))) =
        rewards[static_cast<std::size_t>(shownItems)];
    ++shownItems;
    added = true;
  }
  if (added) refresh();
  return StorageForm::windowQuant();
}
