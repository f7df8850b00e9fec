// The friends window ("buddies"): page "tab1" lists the player's friends as the server
// reports them (class, level, location or the time since last seen), sorted by a column
// header, with a menu to whisper, invite to the party or remove a friend; page "tab2"
// lists the names of the account configuration's ignore list ("enemies"), with a menu to
// remove a name.
//
// The list is asked for every 5 seconds; the answers (one message per friend) are
// collected apart and replace the shown list 2 seconds after each request, so the page
// keeps the previous list while a new one arrives. The first list after opening is shown
// entry by entry as it arrives.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "interface/forms/form_handle.h"
#include "interface/forms/popup_menu_handle.h"
#include "windows/services/social_payloads.h"

class Control;

// The friends' sort column (0 name, 1 class, 2 level, 3 location) and direction, shared
// by every friends window of the process and not saved.
extern int buddiesSortColumn;
extern bool buddiesSortDescending;

// Whether a goes before b by the shared sort column and direction. Column 3: friends in
// the game first, by location name; the others by the later last-seen time first. The
// descending order compares the two the other way round, so equal keys stay equal.
bool compareBuddies(const BuddyInfo& a, const BuddyInfo& b);

class BuddiesForm final : public FormHandle, public PopupMenuHandle {
 public:
  static constexpr std::int32_t kRequestPeriodMs = 5000;
  static constexpr std::int32_t kShowDelayMs = 2000;

  BuddiesForm();

  // SA_BUDDY_INFO: one friend into the collected list (replacing an entry of the same
  // id), shown at once once the showing time has come. Other messages are left.
  bool readPacket(PacketReader& reader) override;
  // The request cycle, the swap of the collected list, the sort header.
  bool windowQuant() override;

  // Empties the collected list and asks the server for the friends.
  void requestList();
  // Sorts the shown friends and rebuilds both pages.
  void refresh();
  // A row's right press (on the row or inside it): the friend's or the ignored name's
  // menu.
  void openBuddyMenu(Control* pressed);
  void openEnemyMenu(Control* pressed, const std::u16string& name);
  void menuNotifierBuddy(std::int32_t index);
  void menuNotifierEnemy(std::int32_t index);
  // The confirmed removal of the friend the menu was opened for; nothing when that
  // friend is no longer shown.
  void removeBuddy(std::uint32_t charId);

  std::vector<BuddyInfo> shown;
  std::vector<BuddyInfo> incoming;
  std::int32_t selectedBuddy = -1;
  std::u16string selectedEnemy;
  std::int32_t nextRequest = -1;  // game clock, ms; -1 at once
  std::int32_t showAt = -1;       // game clock, ms; -1 already shown

 private:
  // Shows the collected list.
  void showIncoming();
};
