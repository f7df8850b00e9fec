/*
 * Keeps a friends list from the server and the account's ignore list on two pages of one window.
 * Answers gather in incoming, showIncoming copies them to shown, and refresh sorts shown and
 * rebuilds the rows of both pages. windowQuant times this cycle with nextRequest and showAt. A
 * right press on a row stores the selection and opens a menu; the menu's notifier acts on that
 * selection, and removals go through a confirmation box first. The sort column and direction are
 * process globals, so a new window takes them over from the last one.
 */
#include "windows/services/buddies_form.h"

#include <algorithm>
#include <limits>
#include <string>

#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "core/util/format.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/login/select_server_form.h"
#include "net/session/account_config.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "windows/inventory/player_items.h"
#include "windows/services/sort_header.h"

int buddiesSortColumn = 0;
bool buddiesSortDescending = false;

namespace {

constexpr char kRowLayout[] = "ui/forms/buddiesItem.panel";

std::int32_t gameNow() { return static_cast<std::int32_t>(GameClock()); }
// A time of -1 counts as reached. For showAt it means the swap is done, so answers that come after
// it are shown directly.
bool reached(std::int32_t time) { return time == -1 || gameNow() >= time; }

// Seconds from then to now; 0 when then is later, the int32 maximum when the distance is
// larger than that.
std::int32_t secondsSince(std::int64_t then, std::int64_t now) {
  if (then >= now) return 0;
  std::int64_t seconds = 0;
  // The subtraction can overflow for a far negative time, so it is checked before the range test.
  // A last-seen time of 100 with now at 160 gives 60.
  if (__builtin_sub_overflow(now, then, &seconds) || seconds > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(seconds);
}

bool lessBuddy(const BuddyInfo& a, const BuddyInfo& b) {
  switch (buddiesSortColumn) {
    case 1:
      return a.classId < b.classId;
    case 2:
      return a.level < b.level;
    case 3:
      if (a.locationId && b.locationId) return LocationName(a.locationId) < LocationName(b.locationId);
      // Reached when at least one of the two is out of the game. If one is in, the result is true
      // just when that one is a, so swapping the arguments flips it, as std::sort requires. With
      // neither in, a lastSeen of 500 goes before 300.
      if (a.locationId || b.locationId) return a.locationId != 0;
      return a.lastSeen > b.lastSeen;
    default:
      return a.name < b.name;
  }
}

// The list row holding the control (the control itself for a row).
ListBox::Item* rowOf(Control* control) {
  for (Control* c = control; c; c = c->parent())
    if (auto* row = dynamic_cast<ListBox::Item*>(c)) return row;
  return nullptr;
}

// Selects the pressed row in its list.
ListBox::Item* selectPressed(Control* control) {
  ListBox::Item* row = rowOf(control);
  if (!row) return nullptr;
  if (ListBox* list = row->listBox()) list->select(row);
  return row;
}

// The name is escaped before it goes into the question, so markup characters in a player's name
// appear as text in the box.
std::u16string boxText(std::u16string_view question, const std::u16string& name) {
  return std::u16string(FormatString(Localize(question).c_str(), WideString(std::u16string_view(EscapeMarkup(name)))).view());
}

// The friend's removal, asked in a box; the window is held weakly.
class RemoveBuddyOp final : public MessageBoxAction {
 public:
  // The id is kept instead of the row index because the list may be replaced or sorted again while
  // the box is open.
  RemoveBuddyOp(BuddiesForm* window, std::uint32_t charId) : window_(window), charId_(charId) {}
  void exec(bool answer) override {
    if (answer && window_) window_->removeBuddy(charId_);
  }

 private:
  SafePtr<BuddiesForm> window_;
  std::uint32_t charId_;
};

// The ignored name's removal; holds its own copy of the name.
class RemoveEnemyOp final : public MessageBoxAction {
 public:
  explicit RemoveEnemyOp(std::u16string name) : name_(std::move(name)) {}
  void exec(bool answer) override {
    if (!answer) return;
    std::erase_if(accountConfig().enemies, [this](const auto& entry) { return entry.first.view() == name_; });
    if (Client* session = currentClient()) session->sendAccountConfig();
  }

 private:
  std::u16string name_;
};

}  // namespace

bool compareBuddies(const BuddyInfo& a, const BuddyInfo& b) {
  // Negating lessBuddy would give true for equal keys, which std::sort does not allow. Descending
  // order reverses column 3 as a whole, so friends out of the game then come first.
  return buddiesSortDescending ? lessBuddy(b, a) : lessBuddy(a, b);
}

BuddiesForm::BuddiesForm() : FormHandle("buddies", true) {
  requestList();
  // requestList has just set showAt two seconds ahead; setting it back to now makes the first
  // answers appear as they come. Placed before the call, this value would be overwritten.
  showAt = gameNow();
  setSortArrows(*getChild<Control>("tab1")->getChild<Control>("head"), buddiesSortColumn, buddiesSortDescending);
}

bool BuddiesForm::readPacket(PacketReader& reader) {
  if (reader.id() != SA_BUDDY_INFO) return false;
  const Client* session = currentClient();
  BuddyInfo info;
  if (!readBuddyInfo(reader, info, session ? session->serverTimeOffset : 0)) return true;
  std::erase_if(incoming, [&info](const BuddyInfo& entry) { return entry.charId == info.charId; });
  incoming.push_back(std::move(info));
  if (reached(showAt)) showIncoming();
  return true;
}

bool BuddiesForm::windowQuant() {
  if (reached(nextRequest)) requestList();
  // -1 is tested apart because reached() takes it as due, which would rebuild the pages on each
  // call. A request at 10000 puts the swap at 12000 and the next request at 15000.
  if (showAt != -1 && gameNow() >= showAt) {
    showAt = -1;
    showIncoming();
  }
  if (pollSortHeader(*getChild<Control>("tab1")->getChild<Control>("head"), buddiesSortColumn, buddiesSortDescending))
    refresh();
  return FormHandle::windowQuant();
}

void BuddiesForm::requestList() {
  incoming.clear();
  PacketWriter message(CQ_GET_BUDDY_LIST);
  SendRequest(message);
  nextRequest = gameNow() + kRequestPeriodMs;
  showAt = gameNow() + kShowDelayMs;
}

void BuddiesForm::showIncoming() {
  shown = incoming;
  refresh();
}

void BuddiesForm::refresh() {
  // Sorting comes before the rows because a row's id is its index in the sorted list, through
  // which selectedBuddy and the menu find the friend.
  std::sort(shown.begin(), shown.end(), compareBuddies);
  const std::int64_t now = plat::unixTime();

  ListBox* friends = getChild<Control>("tab1")->getChild<ListBox>("list");
  friends->container->removeChildren();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const BuddyInfo& buddy = shown[i];
    ListBox::Item* row = friends->newItem(kRowLayout, false);
    row->id = static_cast<std::int32_t>(i);
    row->getChild<Text>("name")->setText(EscapeMarkup(buddy.name), false);
    // The picture frame is one below the class id: class 3 takes frame 2.
    ShowPictureFrame(*row->getChild<PictureBox>("classIcon"), static_cast<int>(buddy.classId) - 1);
    row->getChild<Text>("level")->setText(UnsignedDecimalText(buddy.level), false);
    row->getChild<Text>("location")
        ->setText(buddy.locationId ? LocationName(buddy.locationId)
                                   : LocalizedText(u"Не в игре ") + FormatDuration(secondsSince(buddy.lastSeen, now), false),
                  false);
    row->bindListener(MouseEventType::rbDown, this, &BuddiesForm::openBuddyMenu);
  }
  friends->select(friends->findItem(selectedBuddy));
  friends->arrangeItems(true);

  ListBox* ignored = getChild<Control>("tab2")->getChild<ListBox>("list");
  ignored->container->removeChildren();
  ListBox::Item* selectedRow = nullptr;
  std::int32_t id = 0;
  for (const auto& [name, flag] : accountConfig().enemies) {
    ListBox::TextItem* row = ignored->addTextItem(EscapeMarkup(name.view()));
    row->id = id++;
    // The row keeps its name: the list may change before the page is rebuilt.
    const SharedRef<MouseEventListener> press(
        new Control::MouseEventListenerDelegate1<std::u16string>(this, &BuddiesForm::openEnemyMenu, std::u16string(name.view())));
    row->setListener(MouseEventType::rbDown, press.get());
    // The selection here goes by name instead of row number, so it survives changes elsewhere in
    // the list; a name that is gone selects nothing.
    if (name.view() == selectedEnemy) selectedRow = row;
  }
  ignored->select(selectedRow);
  ignored->arrangeItems(true);

  // The rows under a resting pointer were just replaced, so a move at the same position is sent
  // for the new ones.
  ui().mouseEvent(MouseEventType::mouseMove, ui().mousePos);
}

void BuddiesForm::openBuddyMenu(Control* control) {
  const ListBox::Item* row = selectPressed(control);
  if (!row) return;
  selectedBuddy = row->id;
  // menuNotifierBuddy compares the label and not its position, so the texts here and there have to
  // match.
  menuItems = {LocalizedText(u"Шепнуть"), LocalizedText(u"Пригласить в группу"), LocalizedText(u"Удалить")};
  openMenu([this](std::int32_t index) { menuNotifierBuddy(index); });
}

void BuddiesForm::openEnemyMenu(Control* control, const std::u16string& name) {
  if (!selectPressed(control)) return;
  selectedEnemy = name;
  menuItems = {LocalizedText(u"Удалить")};
  openMenu([this](std::int32_t index) { menuNotifierEnemy(index); });
}

void BuddiesForm::menuNotifierBuddy(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= menuItems.size()) return;
  if (selectedBuddy < 0 || static_cast<std::size_t>(selectedBuddy) >= shown.size()) return;
  Client* session = currentClient();
  if (!session) return;
  const std::u16string chosen = menuItems[static_cast<std::size_t>(index)];
  const BuddyInfo& buddy = shown[static_cast<std::size_t>(selectedBuddy)];
  if (chosen == LocalizedText(u"Шепнуть")) {
    session->openWhisper(buddy.name);
  } else if (chosen == LocalizedText(u"Пригласить в группу")) {
    SendSystemCommand(u"invite ", buddy.name);
  } else if (chosen == LocalizedText(u"Удалить")) {
    session->messageBox(boxText(u"Удалить <s> из списка друзей?", buddy.name), new RemoveBuddyOp(this, buddy.charId),
                        u"", u"", 0);
  }
}

void BuddiesForm::menuNotifierEnemy(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= menuItems.size()) return;
  Client* session = currentClient();
  if (!session || menuItems[static_cast<std::size_t>(index)] != LocalizedText(u"Удалить")) return;
  session->messageBox(boxText(u"Удалить <s> из списка игнорируемых?", selectedEnemy), new RemoveEnemyOp(selectedEnemy),
                      u"", u"", 0);
}

void BuddiesForm::removeBuddy(std::uint32_t charId) {
  const auto at = std::find_if(shown.begin(), shown.end(), [charId](const BuddyInfo& b) { return b.charId == charId; });
  if (at == shown.end()) return;
  SendSystemCommand(u"nobuddy ", at->name);
  // The selection steps to the row above: removing index 3 selects 2, and removing index 0 keeps
  // 0.
  selectedBuddy = std::max(static_cast<std::int32_t>(at - shown.begin()) - 1, 0);
  shown.erase(at);
  nextRequest = gameNow() + kRequestPeriodMs;
  refresh();
}
