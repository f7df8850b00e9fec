// The players list ("_playersList"), a staff tool: the server's statistics of who is
// online, as a list of locations with their player counts and the players of the chosen
// location with level, staff mark, guild and character id. A filter narrows both lists
// to the players whose names contain a text. A player's menu teleports to the player's
// position or starts a whisper.
//
// The statistics come as a series of messages answering the chat command "stat": one
// per location, closed by an end message; the next series replaces the list location by
// location as it arrives.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interface/controls/list_box.h"
#include "interface/forms/form_handle.h"
#include "interface/forms/popup_menu_handle.h"
#include "core/strings/safe_ptr.h"
#include "windows/services/social_payloads.h"

class Control;
class Text;

// Guild names by guild id from the statistics, shared by every players list of the
// process; emptied when a new series begins.
std::map<std::uint32_t, std::u16string>& PlayersListGuildNames();
// Keeps the guild names a message brings; the guilds whose name is new or changed.
std::vector<std::uint32_t> KeepPlayersListGuildNames(std::vector<std::pair<std::uint32_t, std::u16string>>& names);

class PlayersListForm final : public FormHandle, public PopupMenuHandle {
 public:
  using Player = StatsPlayer;

  PlayersListForm();

  // Every statistics message: the end of a series, or a location's players (a listed
  // location's players replaced, a new one added, the locations sorted by label).
  bool readPacket(PacketReader& reader) override;
  // The refresh button and the filter.
  bool windowQuant() override;
  // Lays out the texts changed since the last frame, then draws as any window.
  void render(Tvec<short, 2> screenPos, const plat::Rect& clip) override;

  // The filter over the groups, both lists and their titles, built anew.
  void refresh();
  // After one group changed: its location row changed, added or dropped, the players
  // list refilled when it lists that location (else only the rows naming a renamed
  // guild), and the titles.
  void showGroup(const LocationGroup& group, const std::vector<std::uint32_t>& renamedGuilds);
  // The players of the selected location.
  void fillPlayers();
  // A location row's left press.
  void selectLocation(Control* row, const std::uint32_t& locationId);
  // A player row's right press: the menu for a copy of the player.
  void openPlayerMenu(Control* row, const Player& player);
  void menuNotifier(std::int32_t index);

  // "<location name> [<id>]"; groups are ordered by it, unit by unit.
  static std::u16string groupLabel(const LocationGroup& group);
  // "(DEV)", "(GM)" or "(GA)" by the highest staff flag; empty for none.
  static std::u16string staffMark(const Player& player);
  // The guild's name from the shared table, else its id in decimal.
  static std::u16string guildLabel(const Player& player);
  // Whether the player's name contains the filter, both lower-cased.
  static bool nameMatches(const Player& player, std::u16string_view filter);

  // The group's place by label in groups kept in label order: the group of that label or
  // where it goes.
  static std::vector<LocationGroup>::iterator labelPlace(std::vector<LocationGroup>& in, const std::u16string& label);
  // The group with only the players the filter passes.
  LocationGroup filtered(const LocationGroup& group) const;
  // Whether a filtered group has a row: with a filter, only one with players left.
  bool listed(const LocationGroup& shown) const;
  ListBox::TextItem* newLocationRow(ListBox& locations, const LocationGroup& group);
  static std::u16string playerRowText(const Player& player);
  void showTitles();
  // A title's or an existing row's new text: stored now, laid out and drawn once at the
  // next frame however many messages change it before then. A text whose size follows
  // its layout is laid out at once.
  void setShownText(Text& text, std::u16string value);
  // Lays out every text changed since the last call.
  void layOutChangedTexts();

  std::vector<LocationGroup> groups;
  std::vector<LocationGroup> shownGroups;
  std::uint32_t selectedLocation = 0;
  Player menuPlayer;
  bool resetPending = false;
  std::u16string filter;
  // The rows no longer show the groups (a new series emptied them): the next location
  // builds the lists anew.
  bool listsStale = false;
  // Texts whose stored text changed and whose layout waits for the next frame.
  std::vector<SafePtr<Text>> unlaidTexts;
};
