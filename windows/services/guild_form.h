// The guild window ("guild"): one guild's name, member count and member list, sortable by
// five columns and filtered to the members in the game on request; a member's context
// menu whispers, befriends and invites, and within the player's rights promotes, demotes,
// removes, leaves or disbands and hands over leadership. The window asks the server for
// fresh data every 5 seconds while open.
//
// The same object runs the rank window ("guildManage"), a plain game window that edits a
// copy of the rank list (names, hierarchy, rights) and sends it whole on "ok".
//
// Controls: "showOnline" (check button), "head" (panel whose direct children are the sort
// columns, each with a picture "arrow"), "list" (member rows from
// ui/forms/guildItem.panel: "name", "classIcon", "level", "location", "rank"), "invite",
// "ranks" (buttons), "guildName", "number" (texts). The rank window: "list", "guildName",
// "ok", the nine rights check buttons, and "addRank" (in the window or in its row from
// ui/forms/guildManageItemPlus.panel).
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "interface/forms/form_handle.h"
#include "interface/forms/popup_menu_handle.h"
#include "windows/services/guild_payload.h"

// The list settings shared by every guild window of the process (not saved).
extern bool guildOnlineOnly;
extern int guildSortColumn;  // 0 name, 1 class, 2 level, 3 rank, 4 location
extern bool guildSortDescending;

class GuildForm final : public FormHandle, public PopupMenuHandle {
 public:
  static constexpr std::size_t kMaxRanks = 10;
  static constexpr std::int32_t kAddRankRow = 10000;
  static constexpr std::int32_t kRefreshMs = 5000;

  GuildForm();
  // Takes the rank window out of the interface.
  ~GuildForm() override;

  // SA_GUILD_INFO_EX only: the guild's data replaces what is shown; unsaved rank edits stay.
  bool readPacket(PacketReader& reader) override;
  // The periodic request, the filter, the headers, the invitation, the rank window.
  bool windowQuant() override;

  // Rebuilds the member list and texts, and the rank window when it is open.
  void refresh();
  // Whether a goes before b in ascending order of the sort column.
  bool compareGuildMembers(const GuildMember& a, const GuildMember& b) const;
  // CQ_GUILD_INFO_EX with subjectId; the next one is due in 5 seconds.
  void requestInfo();
  // The editRanks entry of the id, else a shared empty rank.
  const GuildRank& findRank(std::uint32_t id) const;
  // The members entry of the character, else a shared empty member.
  const GuildMember& findMember(std::uint32_t charId) const;

  // A member row's right press (any control of the row) and the chosen entry.
  void openMemberMenu(Control* row);
  void menuNotifierMember(std::int32_t index);

  // The rank window: a rank row's left and right press, the chosen entry.
  void selectRank(Control* row);
  void openRankMenu(Control* row);
  void menuNotifierRank(std::int32_t index);
  // The rights word of the checked rights buttons.
  std::uint64_t readRightChecks();
  bool isRankNameFree(const std::u16string& name) const;
  void renumberRanks();
  // The rank window while it is open, else null.
  FormHandle* openRankWindow() const;

  // The answers of the text prompts.
  void invite(const std::u16string& name);
  void addRank(const std::u16string& name);
  void renameRank(const std::u16string& name);

  std::u16string guildName;
  std::vector<GuildRank> editRanks;
  std::vector<GuildRank> ranks;
  std::vector<GuildMember> members;
  std::uint16_t maxMembers = 0;
  SafePtr<Control> rankWindow;
  std::int32_t selectedRank = -1;
  std::int32_t selectedMember = 0;
  std::int32_t nextRefresh = -1;  // game-clock milliseconds; -1: at once
  std::uint32_t subjectId = 0;

 private:
  // The member the open menu was made for; the menu acts on that character even when a
  // new list arrived meanwhile.
  std::uint32_t menuMember_ = 0;

  void rebuildRankWindow();
  void rankWindowQuant();
  void showRightChecks(std::uint64_t rights);
};
