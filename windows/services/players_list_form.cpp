#include "windows/services/players_list_form.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/localization/localization.h"
#include "core/util/text_convert.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"

namespace {

std::u16string lowered(std::u16string_view text) {
  std::u16string out(text);
  servlib::make_lower(out.data(), static_cast<int>(out.size()));
  return out;
}

// The listener of a row and everything in it (a press lands on the row's innermost
// control), holding its own copy of the value.
template <class T, class M>
void bindRow(ListBox::Item& row, MouseEventType type, PlayersListForm* window, M method, T value) {
  const SharedRef<MouseEventListener> listener(
      new Control::MouseEventListenerDelegate1<T>(window, method, std::move(value)));
  row.setListener(type, listener.get());
}

}  // namespace

std::map<std::uint32_t, std::u16string>& PlayersListGuildNames() {
  static std::map<std::uint32_t, std::u16string> names;
  return names;
}

PlayersListForm::PlayersListForm() : FormHandle("_playersList", true) {
  menuItems = {LocalizedText(u"Перейти"), LocalizedText(u"Шепнуть")};
}

bool PlayersListForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_STATS) return false;
  if (resetPending) {
    groups.clear();
    PlayersListGuildNames().clear();
    resetPending = false;
  }
  StatsMessage message;
  if (!readStats(reader, message)) return true;
  if (message.kind == StatsMessage::kEnd) {
    resetPending = true;
    return true;
  }
  if (!message.hasGroup) return true;
  for (auto& [guildId, name] : message.guildNames) PlayersListGuildNames()[guildId] = std::move(name);
  const auto same = std::find_if(groups.begin(), groups.end(), [&message](const LocationGroup& group) {
    return group.locationId == message.group.locationId;
  });
  if (same != groups.end())
    same->players = std::move(message.group.players);
  else
    groups.push_back(std::move(message.group));
  // Each label once, then the groups in label order.
  std::vector<std::pair<std::u16string, std::size_t>> order;
  order.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) order.emplace_back(groupLabel(groups[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LocationGroup> sorted;
  sorted.reserve(groups.size());
  for (const auto& entry : order) sorted.push_back(std::move(groups[entry.second]));
  groups = std::move(sorted);
  refresh();
  return true;
}

bool PlayersListForm::windowQuant() {
  if (getChild<Control>("refresh")->popClick()) SendSystemCommand(u"stat", u"");
  std::u16string typed = TrimSpaces(getChild<EditBox>("filter")->getText());
  if (typed != filter) {
    filter = std::move(typed);
    refresh();
  }
  return FormHandle::windowQuant();
}

void PlayersListForm::refresh() {
  shownGroups = groups;
  if (!filter.empty()) {
    for (LocationGroup& group : shownGroups)
      std::erase_if(group.players, [this](const Player& player) { return !nameMatches(player, filter); });
    std::erase_if(shownGroups, [](const LocationGroup& group) { return group.players.empty(); });
  }

  ListBox* locations = getChild<ListBox>("locations");
  locations->container->removeChildren();
  ListBox::Item* selectedRow = nullptr;
  std::size_t players = 0;
  for (const LocationGroup& group : shownGroups) {
    ListBox::TextItem* row = locations->addTextItem(groupLabel(group) + u"<pr>" + UnsignedDecimalText(group.players.size()));
    row->id = static_cast<std::int32_t>(group.locationId);
    bindRow(*row, MouseEventType::lbDown, this, &PlayersListForm::selectLocation, group.locationId);
    if (group.locationId == selectedLocation) selectedRow = row;
    players += group.players.size();
  }
  locations->select(selectedRow);
  locations->arrangeItems(true);

  fillPlayers();
  getChild<Text>("locationsTitle")->setText(LocalizedText(u"Локации: ") + UnsignedDecimalText(shownGroups.size()), false);
  getChild<Text>("playersTitle")->setText(LocalizedText(u"Игроки: ") + UnsignedDecimalText(players), false);
}

void PlayersListForm::fillPlayers() {
  ListBox* list = getChild<ListBox>("players");
  list->container->removeChildren();
  const auto group = std::find_if(shownGroups.begin(), shownGroups.end(),
                                  [this](const LocationGroup& g) { return g.locationId == selectedLocation; });
  if (group != shownGroups.end()) {
    for (const Player& player : group->players) {
      std::u16string text = EscapeMarkup(player.name) + u"  (" + UnsignedDecimalText(player.level) + u")  " + staffMark(player) + u"<pr>";
      if (player.guildId) text += u"  {" + EscapeMarkup(guildLabel(player)) + u"}";
      text += u"  [" + UnsignedDecimalText(player.charId) + u"] ";
      ListBox::TextItem* row = list->addTextItem(text);
      row->id = static_cast<std::int32_t>(player.charId);
      bindRow(*row, MouseEventType::rbDown, this, &PlayersListForm::openPlayerMenu, player);
    }
  }
  list->arrangeItems(true);
}

void PlayersListForm::selectLocation(Control*, const std::uint32_t& locationId) {
  selectedLocation = locationId;
  fillPlayers();
}

void PlayersListForm::openPlayerMenu(Control*, const Player& player) {
  menuPlayer = player;
  openMenu([this](std::int32_t index) { menuNotifier(index); });
}

void PlayersListForm::menuNotifier(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= menuItems.size()) return;
  const std::u16string& chosen = menuItems[static_cast<std::size_t>(index)];
  if (chosen == LocalizedText(u"Шепнуть")) {
    if (Client* session = currentClient()) session->openWhisper(menuPlayer.name);
  } else if (chosen == LocalizedText(u"Перейти")) {
    PacketWriter message(CQ_TELEPORT);
    message.putU32(selectedLocation).putU32(menuPlayer.x).putU32(menuPlayer.y);
    SendRequest(message);
  }
}

std::u16string PlayersListForm::groupLabel(const LocationGroup& group) {
  return LocationName(group.locationId) + u" [" + UnsignedDecimalText(group.locationId) + u"]";
}

std::u16string PlayersListForm::staffMark(const Player& player) {
  if (player.flags & Player::kDeveloper) return u"(DEV)";
  if (player.flags & Player::kGameMaster) return u"(GM)";
  if (player.flags & Player::kAssistant) return u"(GA)";
  return {};
}

std::u16string PlayersListForm::guildLabel(const Player& player) {
  const auto& names = PlayersListGuildNames();
  const auto it = names.find(player.guildId);
  return it == names.end() ? UnsignedDecimalText(player.guildId) : it->second;
}

bool PlayersListForm::nameMatches(const Player& player, std::u16string_view filter) {
  return lowered(player.name).find(lowered(filter)) != std::u16string::npos;
}
