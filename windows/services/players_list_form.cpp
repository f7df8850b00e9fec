/*
 * Collects location groups from statistics messages and shows them through a name filter as two
 * linked lists. readPacket keeps groups sorted by label, then either rebuilds everything with
 * refresh or passes the one changed group to showGroup. Both keep shownGroups, the filtered copy,
 * in step with the rows of "locations", and fillPlayers builds the player rows from it. Changed
 * texts of fixed size are only stored when a message arrives and laid out by the next render.
 * Guild names sit in a table outside the window, so a message can rename guilds in rows of a
 * location it does not carry.
 */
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

// The row at that place; null past the last.
Control* nthRow(const ListBox& list, std::size_t index) {
  // Walks sibling links, so the cost grows with the index. An index equal to the row count gives
  // null, which showGroup meets when a new group sorts last.
  Control* row = list.container->firstChild();
  for (; row && index > 0; --index) row = row->nextSibling();
  return row;
}

}  // namespace

std::map<std::uint32_t, std::u16string>& PlayersListGuildNames() {
  static std::map<std::uint32_t, std::u16string> names;
  return names;
}

std::vector<std::uint32_t> KeepPlayersListGuildNames(std::vector<std::pair<std::uint32_t, std::u16string>>& names) {
  std::vector<std::uint32_t> renamed;
  for (auto& [guildId, name] : names) {
    // try_emplace leaves a known name untouched, so the old and new names can be compared. A guild
    // seen for the first time gets an empty entry, counts as renamed and is filled below. If guild
    // 7 arrives twice with the same name, only the first arrival is reported.
    const auto [known, added] = PlayersListGuildNames().try_emplace(guildId);
    if (!added && known->second == name) continue;
    known->second = std::move(name);
    renamed.push_back(guildId);
  }
  return renamed;
}

PlayersListForm::PlayersListForm() : FormHandle("_playersList", true) {
  menuItems = {LocalizedText(u"Перейти"), LocalizedText(u"Шепнуть")};
}

bool PlayersListForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_STATS) return false;
  // The old groups are dropped at the first message after an end, not at the end itself, so a
  // finished series stays available for filtering until another one starts.
  if (resetPending) {
    groups.clear();
    PlayersListGuildNames().clear();
    resetPending = false;
    listsStale = true;  // the rows stay until the series' first location arrives
  }
  StatsMessage message;
  // An unreadable message still returns true: it was a statistics message, and only other ids are
  // left unclaimed.
  if (!readStats(reader, message)) return true;
  if (message.kind == StatsMessage::kEnd) {
    resetPending = true;
    return true;
  }
  if (!message.hasGroup) return true;
  // Must run before any row text is built, because playerRowText takes guild names from the shared
  // table. The names are moved out of the message here.
  const std::vector<std::uint32_t> renamedGuilds = KeepPlayersListGuildNames(message.guildNames);
  // The groups stay in label order; a listed location's players are replaced in place.
  auto at = labelPlace(groups, groupLabel(message.group));
  // labelPlace returns the first group not below the label, which may be a different location, so
  // the id decides between replacing and inserting. Inserting at that place keeps the order the
  // next search relies on.
  if (at != groups.end() && at->locationId == message.group.locationId)
    at->players = std::move(message.group.players);
  else
    at = groups.insert(at, std::move(message.group));
  if (listsStale)
    refresh();
  else
    showGroup(*at, renamedGuilds);
  return true;
}

bool PlayersListForm::windowQuant() {
  if (getChild<Control>("refresh")->popClick()) SendSystemCommand(u"stat", u"");
  // Compared after trimming, so spaces typed around the filter do not rebuild the lists.
  std::u16string typed = TrimSpaces(getChild<EditBox>("filter")->getText());
  if (typed != filter) {
    filter = std::move(typed);
    refresh();
  }
  return FormHandle::windowQuant();
}

std::vector<LocationGroup>::iterator PlayersListForm::labelPlace(std::vector<LocationGroup>& in,
                                                                 const std::u16string& label) {
  // A label holds its location's id, so no two groups share one.
  return std::lower_bound(in.begin(), in.end(), label,
                          [](const LocationGroup& g, const std::u16string& l) { return groupLabel(g) < l; });
}

LocationGroup PlayersListForm::filtered(const LocationGroup& group) const {
  // Players are copied, leaving groups complete, so a shorter or empty filter can bring back those
  // hidden now.
  LocationGroup shown{group.locationId, {}};
  for (const Player& player : group.players)
    if (filter.empty() || nameMatches(player, filter)) shown.players.push_back(player);
  return shown;
}

// With no filter, a location without players keeps its row and shows a count of 0.
bool PlayersListForm::listed(const LocationGroup& shown) const { return filter.empty() || !shown.players.empty(); }

ListBox::TextItem* PlayersListForm::newLocationRow(ListBox& locations, const LocationGroup& group) {
  // The row is returned unattached: refresh appends it, while showGroup inserts it at its sorted
  // place.
  auto* row = new ListBox::TextItem(locations);
  row->text->setText(groupLabel(group) + u"<pr>" + UnsignedDecimalText(group.players.size()), false);
  row->id = static_cast<std::int32_t>(group.locationId);
  bindRow(*row, MouseEventType::lbDown, this, &PlayersListForm::selectLocation, group.locationId);
  return row;
}

// Names are escaped so that characters in them are not read as markup. Bob, level 12, a game
// master without a guild and with id 77, gives "Bob  (12)  (GM)<pr>  [77] ".
std::u16string PlayersListForm::playerRowText(const Player& player) {
  std::u16string text = EscapeMarkup(player.name) + u"  (" + UnsignedDecimalText(player.level) + u")  " + staffMark(player) + u"<pr>";
  if (player.guildId) text += u"  {" + EscapeMarkup(guildLabel(player)) + u"}";
  text += u"  [" + UnsignedDecimalText(player.charId) + u"] ";
  return text;
}

void PlayersListForm::showTitles() {
  std::size_t players = 0;
  // Counts come from shownGroups, so both titles follow the filter rather than the whole series.
  for (const LocationGroup& group : shownGroups) players += group.players.size();
  setShownText(*getChild<Text>("locationsTitle"), LocalizedText(u"Локации: ") + UnsignedDecimalText(shownGroups.size()));
  setShownText(*getChild<Text>("playersTitle"), LocalizedText(u"Игроки: ") + UnsignedDecimalText(players));
}

void PlayersListForm::setShownText(Text& text, std::u16string value) {
  // An equal text costs no layout; titles often stay the same from one message to the next.
  if (text.text.view() == std::u16string_view(value)) return;
  if (text.flags & (Text::autoWidth | Text::autoHeight)) {
    text.setText(value, false);  // its size, and so the rows' places, follow the layout
    return;
  }
  text.text = WideString(value.data(), static_cast<int>(value.size()));
  // A text already waiting is not queued again: its single layout will use the latest stored
  // value.
  for (const SafePtr<Text>& waiting : unlaidTexts)
    if (waiting.get() == &text) return;
  // Rows dropped since they changed read null: keep the list to the texts still alive.
  std::erase_if(unlaidTexts, [](const SafePtr<Text>& waiting) { return !waiting.get(); });
  unlaidTexts.emplace_back(&text);
}

void PlayersListForm::layOutChangedTexts() {
  std::vector<SafePtr<Text>> changed;
  // The list is emptied before the loop, so a text queued during a layout waits for the next call
  // and does not disturb this iteration.
  changed.swap(unlaidTexts);
  for (const SafePtr<Text>& text : changed)
    if (Text* alive = text.get()) alive->relayout();
}

void PlayersListForm::render(Tvec<short, 2> screenPos, const plat::Rect& clip) {
  layOutChangedTexts();
  FormHandle::render(screenPos, clip);
}

void PlayersListForm::refresh() {
  listsStale = false;
  shownGroups.clear();
  for (const LocationGroup& group : groups)
    if (LocationGroup shown = filtered(group); listed(shown)) shownGroups.push_back(std::move(shown));

  ListBox* locations = getChild<ListBox>("locations");
  locations->container->removeChildren();
  ListBox::Item* selectedRow = nullptr;
  for (const LocationGroup& group : shownGroups) {
    ListBox::TextItem* row = newLocationRow(*locations, group);
    locations->addItem(row, false);
    if (group.locationId == selectedLocation) selectedRow = row;
  }
  // Null when the filter hides the chosen location. selectedLocation itself is kept, so the
  // selection returns once that location is listed again.
  locations->select(selectedRow);
  locations->arrangeItems(true);

  fillPlayers();
  showTitles();
}

// Row n of "locations" stands for shownGroups[n], and each branch below must change both together;
// otherwise later calls would edit the wrong row.
void PlayersListForm::showGroup(const LocationGroup& group, const std::vector<std::uint32_t>& renamedGuilds) {
  // The one location's row: its count changed in place, added or dropped as the filter
  // leaves it players; every other row keeps its laid-out text.
  LocationGroup shown = filtered(group);
  ListBox* locations = getChild<ListBox>("locations");
  const auto at = labelPlace(shownGroups, groupLabel(group));
  const bool present = at != shownGroups.end() && at->locationId == group.locationId;
  // Found before shownGroups changes, while the index still matches the rows. For a group not yet
  // shown, this is the row it goes in front of.
  Control* const rowAt = nthRow(*locations, static_cast<std::size_t>(at - shownGroups.begin()));
  ListBox::Item* fresh = nullptr;
  if (!listed(shown)) {
    if (present) {
      shownGroups.erase(at);
      locations->container->removeChild(rowAt);
    }
  } else if (present) {
    setShownText(*static_cast<ListBox::TextItem*>(rowAt)->text,
                 groupLabel(shown) + u"<pr>" + UnsignedDecimalText(shown.players.size()));
    at->players = std::move(shown.players);
  } else {
    // Built before shown is moved into shownGroups, since the label and count are read from it.
    fresh = newLocationRow(*locations, shown);
    locations->container->insertChild(fresh, rowAt);
    shownGroups.insert(at, std::move(shown));
  }
  locations->arrangeChangedItems(fresh ? std::span<ListBox::Item* const>(&fresh, 1) : std::span<ListBox::Item* const>());
  // Searched anew because an insert or erase above shifts places and invalidates iterators. A
  // group without players is enough here, as the label depends on the id alone.
  const auto chosen = labelPlace(shownGroups, groupLabel({selectedLocation, {}}));
  const bool chosenShown = chosen != shownGroups.end() && chosen->locationId == selectedLocation;
  Control* const chosenRow = chosenShown ? nthRow(*locations, static_cast<std::size_t>(chosen - shownGroups.begin())) : nullptr;
  locations->select(static_cast<ListBox::Item*>(chosenRow));

  // Also covers the chosen location having just been dropped: fillPlayers then finds no group and
  // leaves the list empty.
  if (group.locationId == selectedLocation) {
    fillPlayers();
  } else if (!renamedGuilds.empty() && chosenShown) {
    // Rows of the chosen location naming a renamed guild.
    ListBox* list = getChild<ListBox>("players");
    Control* row = list->container->firstChild();
    // Players and rows advance together because fillPlayers adds one row per player in this same
    // order.
    for (const Player& player : chosen->players) {
      if (!row) break;
      if (std::find(renamedGuilds.begin(), renamedGuilds.end(), player.guildId) != renamedGuilds.end())
        setShownText(*static_cast<ListBox::TextItem*>(row)->text, playerRowText(player));
      row = row->nextSibling();
    }
  }
  showTitles();
}

void PlayersListForm::fillPlayers() {
  ListBox* list = getChild<ListBox>("players");
  list->container->removeChildren();
  const auto group = std::find_if(shownGroups.begin(), shownGroups.end(),
                                  [this](const LocationGroup& g) { return g.locationId == selectedLocation; });
  if (group != shownGroups.end()) {
    for (const Player& player : group->players) {
      ListBox::TextItem* row = list->addTextItem(playerRowText(player));
      row->id = static_cast<std::int32_t>(player.charId);
      // The listener holds its own copy of the player, so the row does not depend on shownGroups,
      // whose vectors are replaced as messages arrive.
      bindRow(*row, MouseEventType::rbDown, this, &PlayersListForm::openPlayerMenu, player);
    }
  }
  list->arrangeItems(true);
}

// Titles are left alone: they count all shown locations, not the chosen one.
void PlayersListForm::selectLocation(Control*, const std::uint32_t& locationId) {
  selectedLocation = locationId;
  fillPlayers();
}

void PlayersListForm::openPlayerMenu(Control*, const Player& player) {
  // Copied because a message may drop the row while the menu is open, and menuNotifier reads the
  // player only after a choice.
  menuPlayer = player;
  openMenu([this](std::int32_t index) { menuNotifier(index); });
}

void PlayersListForm::menuNotifier(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= menuItems.size()) return;
  const std::u16string& chosen = menuItems[static_cast<std::size_t>(index)];
  // Actions are picked by text, not position, so the items can be reordered, but the keys here
  // must stay the same as those in the constructor.
  if (chosen == LocalizedText(u"Шепнуть")) {
    if (Client* session = currentClient()) session->openWhisper(menuPlayer.name);
  } else if (chosen == LocalizedText(u"Перейти")) {
    PacketWriter message(CQ_TELEPORT);
    message.putU32(selectedLocation).putU32(menuPlayer.x).putU32(menuPlayer.y);
    SendRequest(message);
  }
}

// Comparison is textual: with equal names, "Cave [10]" sorts before "Cave [9]". The id must stay
// in the label, as labelPlace needs it to be unique.
std::u16string PlayersListForm::groupLabel(const LocationGroup& group) {
  return LocationName(group.locationId) + u" [" + UnsignedDecimalText(group.locationId) + u"]";
}

std::u16string PlayersListForm::staffMark(const Player& player) {
  // The order of the tests is the ranking: a player with both the developer and game master flags
  // is marked "(DEV)".
  if (player.flags & Player::kDeveloper) return u"(DEV)";
  if (player.flags & Player::kGameMaster) return u"(GM)";
  if (player.flags & Player::kAssistant) return u"(GA)";
  return {};
}

std::u16string PlayersListForm::guildLabel(const Player& player) {
  const auto& names = PlayersListGuildNames();
  // find is used rather than operator[], which would add an empty name for an unknown guild and
  // show that instead of the id.
  const auto it = names.find(player.guildId);
  return it == names.end() ? UnsignedDecimalText(player.guildId) : it->second;
}

bool PlayersListForm::nameMatches(const Player& player, std::u16string_view filter) {
  return lowered(player.name).find(lowered(filter)) != std::u16string::npos;
}
