/*
 * Shows a guild's members and lets entitled players manage them and the ranks, with a second
 * window for rank editing. Server data arrives in readPacket, and refresh rebuilds both windows
 * from it; windowQuant polls the controls and asks for new data on a timer. Rank changes are made
 * in editRanks, a working copy of ranks, and reach the server as one list on "ok". Menus and
 * prompts answer later, so their handlers look up the member or rank again before acting.
 */
#include "windows/services/guild_form.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "app/localization/localization.h"
#include "core/archive/loader.h"
#include "core/util/format.h"
#include "entities/chars/model_instance_char.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/select_server_form.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "windows/inventory/player_items.h"
#include "windows/services/sort_header.h"

// The filter and the sort choice live outside the class, so a newly built window starts with the
// sorting last used.
bool guildOnlineOnly = false;
int guildSortColumn = 0;
bool guildSortDescending = false;

namespace {

constexpr const char* kMemberRow = "ui/forms/guildItem.panel";
constexpr const char* kAddRankRowFile = "ui/forms/guildManageItemPlus.panel";

std::u16string format(std::u16string_view tmpl, const std::u16string& value) {
  return std::u16string(FormatString(Localize(tmpl).c_str(), value).view());
}

// The player's character id, 0 without a player.
std::uint32_t playerId() {
  Client* session = currentClient();
  SessionPlayer* player = session ? session->playerModel() : nullptr;
  return player ? player->serverId() : 0;
}

// The player's character, which holds its guild rights and guild name.
model_instance_char_c* playerCharacter() {
  Client* session = currentClient();
  return session ? dynamic_cast<model_instance_char_c*>(session->playerModel()) : nullptr;
}

std::uint64_t playerRights() {
  const model_instance_char_c* hero = playerCharacter();
  return hero ? hero->guildRights : 0;
}

// The row of the list that holds control (the control itself when it is a row).
ListBox::Item* rowOf(Control* control) {
  for (Control* c = control; c; c = c->parent())
    if (auto* row = dynamic_cast<ListBox::Item*>(c)) return row;
  return nullptr;
}

// Accepts null and a control without a parent; both are left alone.
void removeFromTree(Control* control) {
  if (Control* parent = control ? control->parent() : nullptr) parent->removeChild(control);
}

void enable(Control* control, bool on) { SetFlagBit(control->flags, Control::disabled, !on); }

// now - lastSeen in seconds, 0 when negative, held within the duration text's range.
std::int32_t secondsSince(std::int64_t now, std::int64_t lastSeen) {
  std::int64_t difference = 0;
  // A subtraction that overflows with a negative lastSeen went past the upper end, otherwise past
  // the lower one. The clamp then makes these INT32_MAX and 0. In the plain case, now 1000 and
  // lastSeen 400 give 600, while lastSeen 1200 gives 0.
  if (__builtin_sub_overflow(now, lastSeen, &difference)) difference = lastSeen < 0 ? INT64_MAX : 0;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(difference, 0, INT32_MAX));
}

// The prompts and questions hold the window weakly: it may go while they are open.
class InviteOp final : public EditTextAction {
 public:
  // An invitation needs just the entered name, so it is sent even when the window has gone; the
  // window adds a refresh.
  explicit InviteOp(GuildForm* window) : window_(window) {}
  void exec(const std::u16string& text) override {
    if (GuildForm* window = window_.get())
      window->invite(text);
    else
      SendSystemCommand(u"ginvite ", text);
  }

 private:
  SafePtr<GuildForm> window_;
};

// A rank edit of the window's (a new rank, a new name) with the entered text.
class RankPromptOp final : public EditTextAction {
 public:
  using Edit = void (GuildForm::*)(const std::u16string&);
  // The edit is a member function of the window, so with the window gone the entered text is
  // dropped.
  RankPromptOp(GuildForm* window, Edit edit) : window_(window), edit_(edit) {}
  void exec(const std::u16string& text) override {
    if (GuildForm* window = window_.get()) (window->*edit_)(text);
  }

 private:
  SafePtr<GuildForm> window_;
  Edit edit_;
};

// Yes: the request with the character id.
class CharacterOp final : public MessageBoxAction {
 public:
  // Holds the character id rather than a member or the window, so the answer does not depend on
  // either still being there.
  CharacterOp(std::uint16_t message, std::uint32_t charId) : message_(message), charId_(charId) {}
  void exec(bool answer) override {
    if (answer) SendIds(message_, {charId_});
  }

 private:
  std::uint16_t message_;
  std::uint32_t charId_;
};

// Yes: CQ_GUILD_LEAVE, then the window leaves the interface (when it is still there).
class LeaveOp final : public MessageBoxAction {
 public:
  explicit LeaveOp(GuildForm* window) : window_(window) {}
  void exec(bool answer) override {
    if (!answer) return;
    SendIds(CQ_GUILD_LEAVE, {});
    removeFromTree(window_.get());
  }

 private:
  SafePtr<GuildForm> window_;
};

}  // namespace

GuildForm::GuildForm() : FormHandle("guild", true) {
  nextRefresh = Client::now() + kRefreshMs;
  setSortArrows(*getChild<Control>("head"), guildSortColumn, guildSortDescending);
}

// The rank window is added to the session as a form of its own, so it does not go with this one
// and is removed here. The menu is closed because its callback holds a plain pointer to this
// window.
GuildForm::~GuildForm() {
  removeFromTree(rankWindow.get());
  closeMenu();
}

bool GuildForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_GUILD_INFO_EX) return false;
  GuildInfo info;
  // A message cut short changes nothing: what it carries cannot be told from filler.
  if (!readGuildInfo(reader, info)) return true;
  // Must be compared before ranks is overwritten. If the player has unsent rank edits, editRanks
  // stays as it is and just the server's copy moves on; otherwise both take the new list.
  const bool unsavedEdits = editRanks != ranks;
  subjectId = info.subjectId;
  guildName = std::move(info.guildName);
  ranks = std::move(info.ranks);
  members = std::move(info.members);
  maxMembers = info.maxMembers;
  if (!unsavedEdits) editRanks = ranks;
  refresh();
  return true;
}

// A "less than" for ascending order. Ranks compare by their place in the hierarchy, not by id or
// name. In the location column two online members compare by location name, an online member comes
// before an offline one, and two offline members put the later lastSeen first.
bool GuildForm::compareGuildMembers(const GuildMember& a, const GuildMember& b) const {
  switch (guildSortColumn) {
    case 0:
      return a.name < b.name;
    case 1:
      return a.classId < b.classId;
    case 2:
      return a.level < b.level;
    case 3:
      return findRank(a.rankId).order < findRank(b.rankId).order;
    case 4:
      if (a.locationId && b.locationId) return LocationName(a.locationId) < LocationName(b.locationId);
      if (a.locationId || b.locationId) return a.locationId != 0;
      return a.lastSeen > b.lastSeen;
    default:
      return false;
  }
}

// Sorts the members and rebuilds the list, the open rank window, the captions and the button
// states. Rows are created anew, so pointers to old rows must not be kept across a call.
void GuildForm::refresh() {
  // Descending swaps the arguments: a negated "less" is no strict weak ordering.
  std::sort(members.begin(), members.end(), [this](const GuildMember& a, const GuildMember& b) {
    return guildSortDescending ? compareGuildMembers(b, a) : compareGuildMembers(a, b);
  });
  // Storing the state of the box here is what lets windowQuant notice the next toggle; otherwise
  // it would refresh on every call.
  guildOnlineOnly = (getChild<Control>("showOnline")->flags & CheckButton::checked) != 0;

  auto* list = getChild<ListBox>("list");
  list->container->removeChildren();
  const std::int64_t now = plat::unixTime();
  ParsedLayout rowLayout = ParsedLayout::fromFile(kMemberRow);  // parsed once for every row
  for (std::size_t i = 0; i < members.size(); ++i) {
    const GuildMember& member = members[i];
    if (guildOnlineOnly && member.locationId == 0) continue;
    ListBox::Item* row = list->newItem(rowLayout, false);
    // The id is the index in members, not the row's position. With the middle one of three members
    // filtered out as offline, the two rows have ids 0 and 2.
    row->id = static_cast<std::int32_t>(i);
    row->getChild<Text>("name")->setText(member.name, true);
    // Class ids count from 1 and picture frames from 0, so class 3 shows frame 2.
    ShowPictureFrame(*row->getChild<PictureBox>("classIcon"), static_cast<int>(member.classId) - 1);
    const std::string level = std::to_string(member.level);
    row->getChild<Text>("level")->setText(std::u16string(level.begin(), level.end()), false);
    const std::u16string location =
        member.locationId ? LocationName(member.locationId)
                          : LocalizedText(u"Не в игре ") + FormatDuration(secondsSince(now, member.lastSeen), false);
    row->getChild<Text>("location")->setText(location, false);
    row->getChild<Text>("rank")->setText(findRank(member.rankId).name, true);
    row->bindListener(MouseEventType::rbDown, this, &GuildForm::openMemberMenu);
  }
  list->select(list->findItem(selectedMember));
  list->arrangeItems(true);

  if (openRankWindow()) rebuildRankWindow();

  getChild<Text>("guildName")->setText(guildName, true);
  getChild<Text>("number")->setText(
      FormatString(Localize(u"Состав (<i> из <i>)").c_str(), static_cast<std::int64_t>(members.size()), maxMembers)
          .view(),
      false);

  const std::uint32_t self = playerId();
  // A subjectId of 0 or the player's own id means the player's own guild. For another subject the
  // management buttons stay disabled, whatever the player's rights are.
  const bool own = subjectId == 0 || subjectId == self;
  const std::uint64_t rights = playerRights();
  enable(getChild<Control>("ranks"), own && (rights & kGuildLeadership));
  enable(getChild<Control>("invite"), own && (rights & kGuildInvite));

  // Repeats the mouse position as a move, since the rows under a resting cursor have just been
  // replaced.
  ui().mouseEvent(MouseEventType::mouseMove, ui().mousePos);
}

void GuildForm::requestInfo() {
  SendIds(CQ_GUILD_INFO_EX, {subjectId});
  nextRefresh = Client::now() + kRefreshMs;
}

// Searches the edited list, so member rows show rank names and sort by places not yet sent. An
// unknown id gives a shared default rank instead of null; a reference to a found rank holds until
// editRanks changes.
const GuildRank& GuildForm::findRank(std::uint32_t id) const {
  static const GuildRank none;
  for (const GuildRank& rank : editRanks)
    if (rank.id == id) return rank;
  return none;
}

const GuildMember& GuildForm::findMember(std::uint32_t charId) const {
  static const GuildMember none;
  for (const GuildMember& member : members)
    if (member.charId == charId) return member;
  return none;
}

bool GuildForm::windowQuant() {
  // A nextRefresh of -1 asks at once, without waiting for the interval.
  if (nextRefresh == -1 || Client::now() >= nextRefresh) requestInfo();
  if (((getChild<Control>("showOnline")->flags & CheckButton::checked) != 0) != guildOnlineOnly) refresh();
  if (pollSortHeader(*getChild<Control>("head"), guildSortColumn, guildSortDescending)) refresh();
  if (getChild<Control>("invite")->popClick()) {
    if (Client* session = currentClient())
      session->editTextBox(LocalizedText(u"Пригласить в гильдию"), new InviteOp(this), false);
  }
  rankWindowQuant();
  return FormHandle::windowQuant();
}

void GuildForm::invite(const std::u16string& name) {
  SendSystemCommand(u"ginvite ", name);
  refresh();
}

// ---- the member menu ----------------------------------------------------------------------

void GuildForm::openMemberMenu(Control* control) {
  const ListBox::Item* row = rowOf(control);
  if (!row) return;
  selectedMember = row->id;
  if (selectedMember < 0 || static_cast<std::size_t>(selectedMember) >= members.size()) return;
  const GuildMember& member = members[static_cast<std::size_t>(selectedMember)];
  // Kept as a character id because the index in selectedMember can mean another member after a new
  // sort or a new server list.
  menuMember_ = member.charId;
  const std::uint32_t player = playerId();
  const bool self = member.charId == player;
  const bool own = subjectId == 0 || subjectId == player;
  const std::uint64_t rights = playerRights();
  const std::int64_t memberOrder = findRank(member.rankId).order;
  const std::int64_t myOrder = findRank(findMember(player).rankId).order;
  // Signed 64-bit, so the comparisons below cannot wrap: with no ranks, rankCount - 1 is -1.
  const auto rankCount = static_cast<std::int64_t>(editRanks.size());

  menuItems.clear();
  const auto add = [this](std::u16string_view key) { menuItems.push_back(LocalizedText(key)); };
  if (!self) {
    add(u"Шепнуть");
    add(u"Добавить в друзья");
    add(u"Пригласить в группу");
  }
  if (own) {
    // Order 0 is the top, so a larger order is a lower rank. A player of order 1 may raise a
    // member of order 3 to 2, but not one of order 2, who would become an equal (2 > 2 fails).
    // Lowering needs a member below the player who is not yet in the last rank: with 5 ranks,
    // order 4 is excluded.
    if ((rights & kGuildRankUp) && memberOrder > myOrder + 1) add(u"Повысить");
    if ((rights & kGuildRankDown) && memberOrder > myOrder && memberOrder < rankCount - 1) add(u"Понизить");
    if ((rights & kGuildRemove) && memberOrder != 0 && !self) add(u"Удалить");
    // A member of the top rank is offered this only as the last one in the guild; others just on
    // their own row.
    if ((memberOrder != 0 && self) || (memberOrder == 0 && members.size() == 1)) add(u"Покинуть гильдию");
    if ((rights & kGuildLeadership) && !self) add(u"Сделать лидером");
  }
  if (!menuItems.empty()) openMenu([this](std::int32_t index) { menuNotifierMember(index); });
}

void GuildForm::menuNotifierMember(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= menuItems.size()) return;
  // Entries are left out according to rights, so an index has no fixed meaning. The choice is
  // recognised by its localized text, which must be built from the same keys as in openMemberMenu.
  const std::u16string chosen = menuItems[static_cast<std::size_t>(index)];
  const auto is = [&chosen](std::u16string_view key) { return chosen == LocalizedText(key); };
  Client* session = currentClient();
  const GuildMember member = findMember(menuMember_);
  // A charId of 0 is the default record from findMember: the member left the list while the menu
  // was open.
  if (!session || member.charId == 0) return;
  // The rank next to the member's in the edited list, by step; 0 when there is none.
  const auto neighbour = [this, &member](int step) -> const GuildRank* {
    for (std::size_t i = 0; i < editRanks.size(); ++i) {
      if (editRanks[i].id != member.rankId) continue;
      // A step of -1 becomes the largest size_t and the sum wraps round: from index 3 it gives 2,
      // and from index 0 a huge value that fails the bound below. One check thus covers both ends.
      const std::size_t next = i + static_cast<std::size_t>(step);
      return next < editRanks.size() ? &editRanks[next] : nullptr;
    }
    return nullptr;
  };
  if (is(u"Шепнуть")) {
    session->openWhisper(member.name);
  } else if (is(u"Добавить в друзья")) {
    SendSystemCommand(u"buddy ", member.name);
  } else if (is(u"Пригласить в группу")) {
    SendSystemCommand(u"invite ", member.name);
  } else if (is(u"Повысить") || is(u"Понизить")) {
    if (const GuildRank* rank = neighbour(is(u"Повысить") ? -1 : 1))
      SendIds(CQ_GUILD_SET_RANK, {member.charId, rank->id});
  } else if (is(u"Удалить")) {
    session->messageBox(format(u"Удалить <s> из гильдии", EscapeMarkup(member.name)),
                        new CharacterOp(CQ_GUILD_KICK, member.charId), u"", u"", 0);
  } else if (is(u"Покинуть гильдию")) {
    // The leadership right changes just the question; the answer sends the same request either
    // way.
    const bool leader = (playerRights() & kGuildLeadership) != 0;
    session->messageBox(LocalizedText(leader ? u"Хотите расформировать гильдию?" : u"Хотите покинуть гильдию?"),
                        new LeaveOp(this), u"", u"", 0);
  } else if (is(u"Сделать лидером")) {
    session->messageBox(format(u"Передать лидерство <s>?", EscapeMarkup(member.name)),
                        new CharacterOp(CQ_GUILD_SET_LEADER, member.charId), u"", u"", 0);
  }
}

// ---- the rank window ----------------------------------------------------------------------

FormHandle* GuildForm::openRankWindow() const {
  // The pointer may still hold a window already taken out of the interface, so one without a
  // parent counts as closed.
  auto* window = dynamic_cast<FormHandle*>(rankWindow.get());
  return window && window->parent() ? window : nullptr;
}

// Needs an open rank window, which refresh checks before calling.
void GuildForm::rebuildRankWindow() {
  FormHandle* window = openRankWindow();
  auto* list = window->getChild<ListBox>("list");
  list->container->removeChildren();
  for (std::size_t i = 0; i < editRanks.size(); ++i) {
    ListBox::TextItem* row = list->addTextItem(u"");
    row->text->setText(editRanks[i].name, true);
    row->id = static_cast<std::int32_t>(i);
    row->bindListener(MouseEventType::lbDown, this, &GuildForm::selectRank);
    row->bindListener(MouseEventType::rbDown, this, &GuildForm::openRankMenu);
  }
  list->select(list->findItem(selectedRank));
  // Added after the selection and without listeners, so a press on this row does not go through
  // selectRank. It is left out once the list has kMaxRanks entries.
  if (editRanks.size() < kMaxRanks) list->newItem(kAddRankRowFile, false)->id = kAddRankRow;
  list->arrangeItems(true);
  const model_instance_char_c* hero = playerCharacter();
  window->getChild<Text>("guildName")->setText(hero ? hero->guildName : std::u16string(), true);
}

void GuildForm::showRightChecks(std::uint64_t rights) {
  FormHandle* window = openRankWindow();
  if (!window) return;
  for (const GuildRightCheck& check : kGuildRightChecks)
    window->getChild<CheckButton>(check.name)->setChecked((rights & check.bit) != 0);
}

// The inverse of showRightChecks, over the same table: the result can hold just those bits that
// have a box in the window.
std::uint64_t GuildForm::readRightChecks() {
  FormHandle* window = openRankWindow();
  std::uint64_t rights = 0;
  if (!window) return rights;
  for (const GuildRightCheck& check : kGuildRightChecks)
    if (window->getChild<Control>(check.name)->flags & CheckButton::checked) rights |= check.bit;
  return rights;
}

bool GuildForm::isRankNameFree(const std::u16string& name) const {
  return std::none_of(editRanks.begin(), editRanks.end(), [&name](const GuildRank& r) { return r.name == name; });
}

// Order must equal the index, as the member menu compares order with the number of ranks. Needed
// after an insertion or a removal.
void GuildForm::renumberRanks() {
  for (std::size_t i = 0; i < editRanks.size(); ++i) editRanks[i].order = static_cast<std::uint32_t>(i);
}

void GuildForm::selectRank(Control* control) {
  const ListBox::Item* row = rowOf(control);
  if (!row || row->id < 0 || static_cast<std::size_t>(row->id) >= editRanks.size()) return;
  selectedRank = row->id;
  // The boxes must show the new rank at once: rankWindowQuant reads them back into the selected
  // rank and would otherwise store the previous rank's rights in it.
  showRightChecks(editRanks[static_cast<std::size_t>(selectedRank)].rights);
}

void GuildForm::openRankMenu(Control* control) {
  selectRank(control);
  const ListBox::Item* row = rowOf(control);
  // The ids differ when selectRank turned the row down, so no menu opens for a row that names no
  // rank.
  if (!row || row->id != selectedRank) return;
  const auto rankCount = static_cast<std::int32_t>(editRanks.size());
  menuItems.clear();
  menuItems.push_back(LocalizedText(u"Переименовать"));
  // The first and last ranks are fixed and can only be renamed. With 5 ranks, index 1 may move
  // down, index 2 both ways and index 3 up, so nothing trades places with either end.
  if (selectedRank != 0 && selectedRank != rankCount - 1) {
    if (selectedRank > 1) menuItems.push_back(LocalizedText(u"Повысить в иерархии"));
    if (selectedRank < rankCount - 2) menuItems.push_back(LocalizedText(u"Понизить в иерархии"));
    const std::uint32_t id = editRanks[static_cast<std::size_t>(selectedRank)].id;
    // A rank still held by a member of the list cannot be deleted.
    if (std::none_of(members.begin(), members.end(), [id](const GuildMember& m) { return m.rankId == id; }))
      menuItems.push_back(LocalizedText(u"Удалить звание"));
  }
  openMenu([this](std::int32_t index) { menuNotifierRank(index); });
}

void GuildForm::menuNotifierRank(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= menuItems.size()) return;
  // The selection is checked again because it can change while the menu is open; closing the rank
  // window sets it to -1.
  if (selectedRank < 0 || static_cast<std::size_t>(selectedRank) >= editRanks.size()) return;
  const std::u16string chosen = menuItems[static_cast<std::size_t>(index)];
  const auto is = [&chosen](std::u16string_view key) { return chosen == LocalizedText(key); };
  const auto at = static_cast<std::size_t>(selectedRank);
  // Two ranks change places; each place keeps its order.
  const auto swapWith = [this, at](std::size_t other) {
    std::swap(editRanks[at], editRanks[other]);
    std::swap(editRanks[at].order, editRanks[other].order);
    // The selection follows the moved rank, so the boxes, which still show its rights, are read
    // back into the same rank.
    selectedRank = static_cast<std::int32_t>(other);
    refresh();
  };
  if (is(u"Переименовать")) {
    if (Client* session = currentClient()) session->editTextBox(LocalizedText(u"Звание"), new RankPromptOp(this, &GuildForm::renameRank), false);
  } else if (is(u"Повысить в иерархии")) {
    if (at > 0) swapWith(at - 1);
  } else if (is(u"Понизить в иерархии")) {
    if (at + 1 < editRanks.size()) swapWith(at + 1);
  } else if (is(u"Удалить звание")) {
    editRanks.erase(editRanks.begin() + static_cast<std::ptrdiff_t>(at));
    selectedRank = std::min(selectedRank, static_cast<std::int32_t>(editRanks.size()) - 1);
    renumberRanks();
    refresh();
  }
}

void GuildForm::addRank(const std::u16string& name) {
  // The limits are tested again because the list may have changed while the prompt was open. An
  // empty list must be refused, as the insertion point is one before the end.
  if (editRanks.size() >= kMaxRanks || editRanks.empty() || !isRankNameFree(name)) return;
  GuildRank rank;
  rank.name = name;
  // The new rank goes just above the last one: in a list of 3 it takes index 2 and the last rank
  // moves to 3.
  editRanks.insert(editRanks.end() - 1, std::move(rank));
  renumberRanks();
  refresh();
}

void GuildForm::renameRank(const std::u16string& name) {
  // The text goes to the rank selected when the prompt is answered. A name already in the list is
  // refused, including the rank's own.
  if (selectedRank < 0 || static_cast<std::size_t>(selectedRank) >= editRanks.size() || !isRankNameFree(name)) return;
  editRanks[static_cast<std::size_t>(selectedRank)].name = name;
  refresh();
}

// Runs the rank window from the guild window's windowQuant: opens or closes it, sends the edits,
// copies the right boxes into the selected rank and tidies up after closing.
void GuildForm::rankWindowQuant() {
  Client* session = currentClient();
  if (getChild<Control>("ranks")->popClick()) {
    if (FormHandle* open = openRankWindow()) {
      removeFromTree(open);
    } else {
      auto* window = new FormHandle("guildManage", true);
      rankWindow = window;
      if (session) session->addForm(window);
      // Set before refresh, which fills the new window and marks this row.
      selectedRank = 0;
      refresh();
    }
  }
  FormHandle* window = openRankWindow();
  SetFlagBit(flags, Control::disabled, window != nullptr);
  if (window) {
    const bool edited = editRanks != ranks;
    Control* ok = window->getChild<Control>("ok");
    enable(ok, edited);
    if (ok->popClick()) {
      PacketWriter message(CQ_GUILD_PUSH_RANK_LIST);
      writeGuildRanks(message, editRanks);
      SendRequest(message);
      // The sent list counts as saved without waiting for an answer, so the next guild info may
      // replace both lists, and closing the window keeps these edits.
      ranks = editRanks;
      enable(ok, false);
    }
    Control* add = window->getChild<Control>("addRank");
    if (add->popClick() && editRanks.size() < kMaxRanks && session)
      session->editTextBox(LocalizedText(u"Новое звание"), new RankPromptOp(this, &GuildForm::addRank), false);
    if (selectedRank >= 0 && static_cast<std::size_t>(selectedRank) < editRanks.size()) {
      GuildRank& rank = editRanks[static_cast<std::size_t>(selectedRank)];
      const std::uint64_t checks = readRightChecks();
      if (selectedRank > 0) {
        rank.rights = checks;
        constexpr std::uint64_t kRankMoves = kGuildRankUp | kGuildRankDown;
        // The last two ranks cannot hold the rank moves, as they have nobody to use them on: by
        // the rules of openMemberMenu, order 3 of 5 could raise only members beyond order 4 and
        // lower only those strictly between 3 and 4. With 5 ranks, index 3 is caught (3 + 2 >= 5)
        // and index 2 is not.
        if (static_cast<std::size_t>(selectedRank) + 2 >= editRanks.size() && (rank.rights & kRankMoves)) {
          rank.rights &= ~kRankMoves;
          showRightChecks(rank.rights);
        }
      } else if (checks != rank.rights) {
        // The top rank's rights cannot be edited: a changed box is set back from the record. This
        // also fills the boxes after the window opens, when rank 0 is selected without a press.
        showRightChecks(rank.rights);
      }
    }
    // Losing the leadership right while the window is open closes it, and the step below then
    // drops the edits.
    if (!(playerRights() & kGuildLeadership)) removeFromTree(window);
  }
  // Covers each way the window can go, whether by the "ranks" button, by itself or by the lost
  // right. Edits not sent are discarded, and a selectedRank of -1 records that this is done, so it
  // runs once per closing.
  if (!openRankWindow() && selectedRank != -1) {
    editRanks = ranks;
    refresh();
    selectedRank = -1;
  }
}
