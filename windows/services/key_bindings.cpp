// The options window's key-binding page: the tree of rebindable actions with their two
// combinations each, and the capture of a new combination started by a key button.
#include <string>
#include <vector>

#include "app/input/input_module.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/text_helpers.h"
#include "net/session/client.h"
#include "windows/services/options.h"

namespace {

constexpr char kTitleRow[] = "ui/forms/hotkeyTitle.panel";
constexpr char kItemRow[] = "ui/forms/hotkeyItem.panel";
constexpr int kQuickBarCells = 12;

// Titles are kept in the source language; fixedGroup passes them through LocalizedText whenever
// the tree is built, so the tables can be constexpr while the player sees localized text.
struct FixedEntry {
  int action;
  const char16_t* title;
};
constexpr FixedEntry kWindowEntries[] = {
    {G_PL_TOGGLE_EQUIP, u"Персонаж"},          {G_PL_TOGGLE_BAG, u"Сумка"},
    {G_PL_TOGGLE_ABILITIES, u"Способности и таланты"}, {G_PL_TOGGLE_MAP, u"Карта и задания"},
    {G_PL_TOGGLE_GUILD, u"Гильдия"},           {G_PL_TOGGLE_BUDDY, u"Друзья"},
    {G_PL_TOGGLE_SHOP, u"Магазин"},            {G_PL_TOGGLE_OPTIONS, u"Настройки"},
    {G_PL_TOGGLE_UI, u"Убрать интерфейс"}};
constexpr FixedEntry kActionEntries[] = {
    {G_PL_RESET_TARGET, u"Отменить цель/каст"}, {G_PL_SKILL_REST, u"Сесть/встать"}, {G_PL_PICK_ITEM, u"Подобрать предмет"}};
constexpr FixedEntry kMiscEntries[] = {
    {A_SCREENSHOT, u"Снять скриншот"}, {A_SEND_BUG, u"Отправить ошибку"}, {G_CAM_GAME_NORTH, u"Камера на север"}};

// The tree as it is filled: groups of actions with their localized titles.
struct HotkeyEntry {
  int action;
  std::u16string title;
};
struct HotkeyGroup {
  std::u16string title;
  std::vector<HotkeyEntry> entries;
};

template <std::size_t N>
HotkeyGroup fixedGroup(std::u16string title, const FixedEntry (&entries)[N]) {
  HotkeyGroup group{std::move(title), {}};
  for (const FixedEntry& e : entries) group.entries.push_back({e.action, LocalizedText(e.title)});
  return group;
}
// Both quick bars name their cells alike.
HotkeyGroup quickBarGroup(std::u16string title, int firstAction) {
  HotkeyGroup group{std::move(title), {}};
  for (int cell = 1; cell <= kQuickBarCells; ++cell) {
    const std::string number = std::to_string(cell);
    // Cells are numbered from 1 for the player but from 0 in the action codes: cell 1 gives
    // firstAction, cell 12 gives firstAction + 11. The actions of one bar must therefore have
    // consecutive values.
    group.entries.push_back({firstAction + cell - 1, LocalizedText(u"Ячейка " + std::u16string(number.begin(), number.end()))});
  }
  return group;
}

// Builds the groups afresh on each call, in the order in which fillHotkeys shows them. An action
// left out here gets neither a row nor a title from that method.
std::vector<HotkeyGroup> hotkeyGroups() {
  std::vector<HotkeyGroup> groups;
  groups.push_back(fixedGroup(LocalizedText(u"Окна"), kWindowEntries));
  groups.push_back(fixedGroup(LocalizedText(u"Действия"), kActionEntries));
  groups.push_back(quickBarGroup(LocalizedText(u"Панель быстрого запуска 1"), G_PL_SKILL1));
  groups.push_back(quickBarGroup(LocalizedText(u"Панель быстрого запуска 2"), G_PL_SKILL13));
  groups.push_back(fixedGroup(LocalizedText(u"Разное"), kMiscEntries));
  return groups;
}

// A button's caption; nothing when the button has no caption text.
void setCaption(Control* button, std::u16string_view text) {
  // The text sits two levels down, as the first child of the button's first child. A null button,
  // an empty one or a control of another type there leaves the caption as it is.
  Control* content = button ? button->firstChild() : nullptr;
  if (auto* caption = content ? dynamic_cast<Text*>(content->firstChild()) : nullptr) caption->setText(text, true);
}

// The captured combination once the input module's capture has ended; false while it
// runs or without an input module.
bool takeCapture(Config::Scans& scans) {
  module_input_c* input = module_input_c::instance();
  return input && input->get_captured_chord(scans.scan, scans.mod1, scans.mod2, scans.mod3);
}

// The answer to the conflict question. It names the bindings by action and slot (the
// settings' event list may move before the answer) and holds the window weakly (it may
// close while the question is open).
class ConflictOp final : public MessageBoxAction {
 public:
  ConflictOp(int action, int slot, int otherAction, int otherSlot, const Config::Scans& scans, Options* window)
      : action_(action), slot_(slot), otherAction_(otherAction), otherSlot_(otherSlot), scans_(scans), window_(window) {}
  // A refusal leaves both bindings as they are. On consent the combination moves: the new slot
  // receives it and the other action's slot is emptied, so the two do not share it.
  void exec(bool answer) override {
    Config* config = Config::globalPtr();
    if (!answer || !config) return;
    config->event(action_).slots[slot_] = scans_;
    config->event(otherAction_).slots[otherSlot_] = Config::Scans{};
    // fillHotkeys ends with push_bindings itself, so the direct push is needed just when the
    // window has gone.
    if (Options* window = window_.get())
      window->fillHotkeys();
    else
      config->push_bindings();
  }

 private:
  int action_, slot_, otherAction_, otherSlot_;
  Config::Scans scans_;
  SafePtr<Options> window_;
};

}  // namespace

void Options::fillHotkeys() {
  Config& config = Config::global();
  const std::vector<HotkeyGroup> groups = hotkeyGroups();
  // The titles go into the settings' events too, because captureStep quotes event.text when it
  // names the action that already holds a combination.
  for (const HotkeyGroup& group : groups)
    for (const HotkeyEntry& entry : group.entries) config.event(entry.action).text = entry.title.c_str();

  // Without the list there is no tree; the bindings are still installed.
  if (auto* list = dynamic_cast<ListBox*>(findChild("hotkeyList", true))) {
    list->container->removeChildren();
    for (const HotkeyGroup& group : groups) {
      auto* title = new ListBox::NodeItem;
      title->loadFromFile(kTitleRow, {0, 0}, 0, false);
      list->addItem(title, false);
      title->setCheckBoxExpand(true, true);
      for (Control* c = title->firstChild(); c; c = c->nextSibling())
        if (c->typeId() == CheckButton::kTypeId && c->name.length() == 0) {
          setCaption(c, group.title);
          break;
        }
      for (const HotkeyEntry& entry : group.entries) {
        auto* row = new ListBox::NodeItem;
        row->loadFromFile(kItemRow, {0, 0}, 0, false);
        if (auto* label = dynamic_cast<Text*>(row->findChild("name", true))) label->setText(entry.title, true);
        // The title has to be in the list before its rows: without a subContainer they are
        // appended to the list itself and must follow their title.
        if (title->subContainer)
          title->subContainer->appendChild(row);
        else
          list->addItem(row, false);
        row->setCheckBoxExpand(true, false);
        const Config::Event& event = config.event(entry.action);
        for (int slot = 0; slot < 2; ++slot) {
          Control* button = row->findChild(slot == 0 ? "key0" : "key1", true);
          if (!button) continue;
          setCaption(button, KeyName(event.slots[slot]).view());
          // Action and slot travel in one int: action 7 with slot 1 gives 15, which captureStep
          // splits again into 15 / 2 = 7 and 15 % 2 = 1.
          button->setMouseDelegate1<int>(this, &Options::startCapture, entry.action * 2 + slot);
        }
      }
    }
    list->updateLayout();
  }
  config.push_bindings();
}

// Starts a capture that captureStep later finishes: captureIndex remembers which binding it is
// for, and the panel becomes the modal control meanwhile.
void Options::startCapture(Control*, int index) {
  captureIndex = index;
  if (module_input_c* input = module_input_c::instance()) input->begin_capture();
  if (Control* panel = findChild("capture", true)) {
    panel->setVisible(true);
    ui().modal = panel;
  }
}

// Polls a running capture; captureIndex must come from startCapture, as -1 names no binding.
// Returns true just when the captured combination was found on another action; false covers both a
// capture still running and one that is finished.
bool Options::captureStep() {
  Config& config = Config::global();
  const int action = captureIndex / 2;
  const int slot = captureIndex % 2;
  config.event(action);
  const bool erase = getChild<Button>("delCapture")->popClick();
  Config::Scans captured;
  const bool got = takeCapture(captured);
  const bool cancel = !erase && getChild<Button>("cancelCapture")->popClick();
  if (!erase && !cancel && !got) return false;

  if (erase) config.event(action).slots[slot] = Config::Scans{};
  Control* panel = findChild("capture", true);
  auto hidePanel = [&] {
    captureIndex = -1;
    if (!panel) return;
    panel->setVisible(false);
    if (ui().capture.get() == panel) ui().setCapture(nullptr, false);
  };
  if (got) {
    for (const auto& [other, event] : config.events) {
      if (other == action) continue;
      // The first slot wins when both hold the combination; -1 means that this action does not use
      // it.
      const int otherSlot = event.slots[0] == captured ? 0 : event.slots[1] == captured ? 1 : -1;
      if (otherSlot < 0) continue;
      const TString<char16_t> question = FormatString(Localize(u"Комбинация <s> уже используется в \"<s>\"").c_str(),
                                                      KeyName(captured), event.text);
      // The captured combination is not stored yet. The operation carries all it needs to make the
      // change after the answer, since hidePanel resets captureIndex.
      const SharedRef<MessageBoxAction> op(new ConflictOp(action, slot, other, otherSlot, captured, this));
      hidePanel();
      if (Client* client = currentClient()) client->messageBox(std::u16string(question.view()), op.get(), u"", u"", 0);
      return true;
    }
    config.event(action).slots[slot] = captured;
  }
  hidePanel();
  // Erasing, cancelling and a free combination end here; the rebuild puts the current captions on
  // the buttons and installs the bindings.
  fillHotkeys();
  ui().modal = nullptr;
  return false;
}
