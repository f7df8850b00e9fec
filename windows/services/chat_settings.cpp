#include "windows/services/chat_settings.h"

#include <algorithm>

#include "app/localization/localization.h"
#include "interface/controls/button.h"
#include "interface/controls/color_picker.h"
#include "interface/controls/text.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/dialogs.h"
#include "net/session/client.h"
#include "net/session/ports.h"
#include "windows/services/chat_data.h"
#include "windows/services/chat_log.h"
#include "windows/services/chat_window.h"

namespace {

constexpr const char* kCommonRow = "ui/forms/chat/settingsCommon.panel";
constexpr const char* kExpanderRow = "ui/forms/chat/settingsExpander.panel";
constexpr const char* kColorsRow = "ui/forms/chat/settingsColors.panel";
constexpr const char* kTabsRow = "ui/forms/chat/settingsTabs.panel";
constexpr const char* kTabRow = "ui/forms/chat/settingsTab.panel";
constexpr const char* kAddTabRow = "ui/forms/chat/settingsAddTab.panel";
constexpr int kPickedChannels = 13;
// The fixed rows' ids, apart from any tab's.
constexpr std::int32_t kCommonRowId = -112;
constexpr std::int32_t kColoursRowId = -113;
constexpr std::int32_t kTabsRowId = -114;  // GLOBAL to INFO; GLOBAL2 and GM have no picker or box

// The record the page's rows work on (the process's one chat record).
ChatConfig* g_config = nullptr;

std::u16string promptTitle() { return std::u16string(Localize(u"Название закладки").view()); }

ChatConfig::Tab* findTab(int id) {
  if (!g_config) return nullptr;
  for (ChatConfig::Tab& tab : g_config->tabs)
    if (tab.id == id) return &tab;
  return nullptr;
}

// The row a control sits in, and the expander row above it.
ListBox::Item* rowOf(Control* control) {
  for (Control* c = control; c; c = c->parent())
    if (auto* row = dynamic_cast<ListBox::Item*>(c)) return row;
  return nullptr;
}
ListBox::NodeItem* expanderOf(Control* control) {
  for (Control* c = control; c; c = c->parent())
    if (auto* node = dynamic_cast<ListBox::NodeItem*>(c)) return node;
  return nullptr;
}
ListBox* listOf(Control* control) {
  for (Control* c = control; c; c = c->parent())
    if (auto* list = dynamic_cast<ListBox*>(c)) return list;
  return nullptr;
}

// The tab of the row the control sits in; null when the tab is gone.
ChatConfig::Tab* tabOf(Control* control) {
  ListBox::Item* row = rowOf(control);
  return row ? findTab(row->id) : nullptr;
}

// The chat window holding the tab, with the tab's index there; null when none does.
ChatWindow* windowOf(int tabId, int* index = nullptr, const std::u16string* newName = nullptr) {
  ChatData* data = ChatData::globalPtr();
  ChatDataWindow* window = data ? data->findWindowOfTab(tabId, index, newName) : nullptr;
  return window ? dynamic_cast<ChatWindow*>(&window->control()) : nullptr;
}

ChatWindow* firstWindow() { return dynamic_cast<ChatWindow*>(FirstChatWindow()); }

// The label of an expander row: the first child of its expander's first child.
Text* expanderLabel(Control& row) {
  Control* expander = row.firstChild();
  Control* content = expander ? expander->firstChild() : nullptr;
  return content ? dynamic_cast<Text*>(content->firstChild()) : nullptr;
}

ListBox::NodeItem* newExpanderRow(std::int32_t id) {
  auto* row = new ListBox::NodeItem;
  row->id = id;
  row->loadFromFile(kExpanderRow, {0, 0}, 0, false);
  row->setCheckBoxExpand(false, false);
  return row;
}

ListBox::Item* newChildRow(ListBox::NodeItem& node, const char* path, std::int32_t id) {
  auto* row = new ListBox::Item;
  row->id = id;
  row->loadFromFile(path, {0, 0}, 0, false);
  if (node.subContainer) {
    node.subContainer->appendChild(row);
  } else {
    // The expander row's layout was missing or damaged (named when read): without its
    // check box there is nothing to open the rows with. The row is kept, hidden, by the
    // node, so that it goes with it.
    row->setVisible(false);
    node.appendChild(row);
  }
  return row;
}

// Opens the session's text prompt; the text box shows the text, taken as typed (the
// labels escape the name where they show it).
void prompt(EditTextAction* action, const std::u16string& text) {
  Client* client = currentClient();
  if (!client) return;
  const SharedRef<EditTextAction> hold(action);
  Form* window = client->editTextBox(promptTitle(), action, true);
  if (!window) return;
  if (auto* form = dynamic_cast<EditTextForm*>(window)) form->escapeMarkup = false;
  gameWindows().setText(*window, "text", text);
}

class SdelTabListener final : public MouseEventListener {
 public:
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    const ChatConfig::Tab* tab = tabOf(control);
    if (!tab) return;
    const int id = tab->id;
    if (ChatWindow* window = windowOf(id)) {
      const SharedRef<Control> hold(window);
      window->removeTab(id);
    }
    auto& tabs = g_config->tabs;
    tabs.erase(std::remove_if(tabs.begin(), tabs.end(), [id](const ChatConfig::Tab& t) { return t.id == id; }),
               tabs.end());
    ListBox* list = listOf(control);
    if (ListBox::NodeItem* row = expanderOf(control))
      if (Control* parent = row->parent()) parent->removeChild(row);
    if (list) list->arrangeItems(true);
  }
};

class ShideTabListener final : public MouseEventListener {
 public:
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    ChatConfig::Tab* tab = tabOf(control);
    if (!tab) return;
    tab->hidden = (control->flags & CheckButton::checked) != 0;
    int index = -1;
    if (ChatWindow* window = windowOf(tab->id, &index)) {
      const SharedRef<Control> hold(window);
      const std::vector<ChatWindow::TabButton*> buttons = window->tabButtons();
      if (index >= 0 && std::size_t(index) < buttons.size()) buttons[std::size_t(index)]->setVisible(!tab->hidden);
      window->validateTabs();
    }
  }
};

class SexportTabHistoryListener final : public MouseEventListener {
 public:
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    if (const ChatConfig::Tab* tab = tabOf(control)) exportTabHistory(*g_config, *tab);
  }
};

class SrenameTabListener final : public MouseEventListener {
 public:
  // A confirmed rename: the tab, its button and, while it is still there, its row's label.
  class Op final : public EditTextAction {
   public:
    Op(int tabId, Text* label) : tabId_(tabId), label_(label) {}
    void exec(const std::u16string& text) override {
      ChatConfig::Tab* tab = findTab(tabId_);
      if (!tab) return;
      tab->name = TString<char16_t>(std::u16string_view(text));
      if (ChatWindow* window = windowOf(tabId_, nullptr, &text)) {
        const SharedRef<Control> hold(window);
        window->validateTabs();
      }
      if (Text* label = label_.get()) label->setText(text, true);
    }

   private:
    int tabId_;
    SafePtr<Text> label_;
  };

  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    const ChatConfig::Tab* tab = tabOf(control);
    if (!tab) return;
    ListBox::NodeItem* row = expanderOf(control);
    prompt(new Op(tab->id, row ? expanderLabel(*row) : nullptr), std::u16string(tab->name.view()));
  }
};

class SchannelCheckBoxListener final : public MouseEventListener {
 public:
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    ChatConfig::Tab* tab = tabOf(control);
    if (!tab || !control->parent()) return;
    int channel = 0;
    for (Control* c = control->parent()->firstChild(); c && c != control; c = c->nextSibling()) ++channel;
    if (channel >= kPickedChannels) return;
    const std::uint32_t bit = 1u << channel;
    if (control->flags & CheckButton::checked)
      tab->filter |= bit;
    else
      tab->filter &= ~bit;
    if (ChatWindow* window = windowOf(tab->id)) window->updateLayout();
  }
};

class SaddTabListener final : public MouseEventListener {
 public:
  // A confirmed new tab: into the settings, the first chat window and, while the page is
  // still there, its row before the add row.
  class Op final : public EditTextAction {
   public:
    explicit Op(ListBox* list) : list_(list) {}
    void exec(const std::u16string& text) override {
      if (!g_config) return;
      ChatConfig::Tab tab;
      tab.id = NewChatTabId(*g_config);
      tab.name = TString<char16_t>(std::u16string_view(text));
      g_config->tabs.push_back(tab);
      // Without a chat window (the options opened outside the game) the tab belongs to no
      // window until the windows are made from the settings.
      if (ChatWindow* window = firstWindow()) {
        const SharedRef<Control> hold(window);
        window->addTabButton(tab);
        window->validateTabs();
      }
      ListBox* list = list_.get();
      if (!list) return;
      ListBox::NodeItem* row = createTabSettingsItem(*g_config, tab);
      const SharedRef<Control> holdRow(row);
      Control* addRow = list->findItem(kAddTabRowId);
      list->container->insertChild(row, addRow && addRow->parent() == list->container ? addRow : nullptr);
      list->arrangeItems(true);
    }

   private:
    SafePtr<ListBox> list_;
  };

  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    prompt(new Op(listOf(control)), std::u16string());
  }
};

void notifyAllWindows() {
  if (ChatData* data = ChatData::globalPtr()) data->notifyWindows(ChatData::kAllChannels, false);
}

void bindColours(ChatConfig& config, Control& row) {
  int channel = 0;
  for (Control* c = row.firstChild(); c && channel < kPickedChannels; c = c->nextSibling()) {
    auto* picker = dynamic_cast<ColorPickerControl*>(c);
    if (!picker || picker->name.view() == "authorsColor") continue;
    picker->colourRef = &config.colors[channel++];
    picker->onChange = &notifyAllWindows;
  }
  if (auto* authors = dynamic_cast<ColorPickerControl*>(row.findChild("authorsColor", true))) {
    authors->colourRef = &config.authorsColor;
    authors->onChange = &notifyAllWindows;
  }
}

}  // namespace

int NewChatTabId(const ChatConfig& config) {
  for (int id = 1;; ++id)
    if (std::none_of(config.tabs.begin(), config.tabs.end(), [id](const ChatConfig::Tab& t) { return t.id == id; }))
      return id;
}

ListBox::NodeItem* createTabSettingsItem(ChatConfig& config, const ChatConfig::Tab& tab) {
  g_config = &config;
  ListBox::NodeItem* row = newExpanderRow(tab.id);
  if (Text* label = expanderLabel(*row)) label->setText(tab.name.view(), true);
  ListBox::Item* controls = newChildRow(*row, kTabRow, tab.id);
  const bool main = tab.id == 0;
  if (Control* del = controls->findChild("del", true)) {
    if (main)
      del->flags |= Control::disabled;
    else
      addMouseListener(del, MouseEventType::lbClick, new SdelTabListener);
  }
  if (auto* hide = dynamic_cast<CheckButton*>(controls->findChild("hide", true))) {
    if (main) {
      hide->flags |= Control::disabled;
    } else {
      hide->setChecked(tab.hidden);
      addMouseListener(hide, MouseEventType::lbClick, new ShideTabListener);
    }
  }
  if (Control* exportButton = controls->findChild("export", true))
    addMouseListener(exportButton, MouseEventType::lbClick, new SexportTabHistoryListener);
  if (Control* rename = controls->findChild("rename", true))
    addMouseListener(rename, MouseEventType::lbClick, new SrenameTabListener);
  // The channel boxes are the check buttons at child positions 0 to 12, in channel order.
  int position = 0;
  for (Control* c = controls->firstChild(); c && position < kPickedChannels; c = c->nextSibling(), ++position) {
    auto* box = dynamic_cast<CheckButton*>(c);
    if (!box || c->typeId() != CheckButton::kTypeId) continue;
    box->setChecked((tab.filter & (1u << position)) != 0);
    addMouseListener(box, MouseEventType::lbClick, new SchannelCheckBoxListener);
  }
  return row;
}

void fillSettings(ChatConfig& config, ListBox* list) {
  if (!list) return;
  g_config = &config;
  list->newItem(kCommonRow, false)->id = kCommonRowId;
  ListBox::NodeItem* colours = newExpanderRow(kColoursRowId);
  list->addItem(colours, false);
  bindColours(config, *newChildRow(*colours, kColorsRow, kColoursRowId));
  list->newItem(kTabsRow, false)->id = kTabsRowId;
  for (const ChatConfig::Tab& tab : config.tabs) list->addItem(createTabSettingsItem(config, tab), false);
  ListBox::Item* add = list->newItem(kAddTabRow, false);
  add->id = kAddTabRowId;
  if (Control* button = add->findChild("addTab", true))
    addMouseListener(button, MouseEventType::lbClick, new SaddTabListener);
  list->arrangeItems(true);
}
