// The chat page of the options window on a list box of the test, with chat windows of the
// committed layouts: its rows, the colour pickers, and every tab operation through the
// rows' buttons and the session's text prompt.
#include "windows/services/chat_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/controls/button.h"
#include "interface/controls/color_picker.h"
#include "interface/controls/text.h"
#include "windows/services/tests/chat_window_kit.h"

namespace chat_test {
namespace {

constexpr const char16_t* kPromptTitle = u"Название закладки";

class ChatSettingsTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    ChatWindowTest::SetUp();
    sourceTexts()[std::string(LocalizationKey(kPromptTitle).c_str())] = WideString(std::u16string_view(kPromptTitle));
    list = new ListBox;
    list->itemHeight = 0;
    list->designSize = list->size = {360, 400};
    ui().root.appendChild(list);
    list->updateLayout();
  }

  // The top-level rows' ids in order.
  std::vector<int> rowIds() const {
    std::vector<int> ids;
    for (Control* c = list->container->firstChild(); c; c = c->nextSibling())
      if (auto* row = dynamic_cast<ListBox::Item*>(c)) ids.push_back(row->id);
    return ids;
  }
  ListBox::NodeItem* tabRow(int id) const {
    for (Control* c = list->container->firstChild(); c; c = c->nextSibling())
      if (auto* node = dynamic_cast<ListBox::NodeItem*>(c); node && node->id == id) return node;
    return nullptr;
  }
  // A control of a tab's child row.
  Control* control(int tabId, const char* name) const {
    ListBox::NodeItem* row = tabRow(tabId);
    return row && row->subContainer ? row->subContainer->findChild(name, true) : nullptr;
  }
  static std::u16string labelOf(ListBox::NodeItem* row) {
    Control* content = row->firstChild()->firstChild();
    return std::u16string(static_cast<Text*>(content->firstChild())->text.view());
  }
  // A click as the control sees it: its own handling (a check box toggles), then its
  // listener.
  static void press(Control* c) {
    ASSERT_NE(c, nullptr);
    c->fireEvent(MouseEventType::lbClick, {1, 1});
  }
  void confirm(const std::u16string& text) {
    ASSERT_TRUE(optionsWindows.promptAction);
    const SharedRef<EditTextAction> action = optionsWindows.promptAction;
    optionsWindows.promptAction = nullptr;
    action->exec(text);
  }

  ListBox* list = nullptr;
};

TEST_F(ChatSettingsTest, TheRowsOfThePage) {
  tab(-1).name = TString<char16_t>(std::u16string_view(u"<i>"));
  tab(1).hidden = true;
  tab(2).filter = CHAT_GLOBAL | CHAT_PARTY | CHAT_INFO;
  fillSettings(config(), list);
  // Common, colours, heading, the tabs in order, the add row.
  const std::vector<int> fixed = {rowIds()[0], rowIds()[1], rowIds()[2]};
  EXPECT_EQ(rowIds(), (std::vector<int>{fixed[0], fixed[1], fixed[2], 0, -1, 1, 2, kAddTabRowId}));
  EXPECT_EQ(labelOf(tabRow(-1)), u"<|i>");
  struct Case {
    int id;
    bool fixedTab;  // "del" and "hide" disabled
    bool hidden;
  } cases[] = {{0, true, false}, {-1, false, false}, {1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ((control(c.id, "del")->flags & Control::disabled) != 0, c.fixedTab);
    EXPECT_EQ((control(c.id, "hide")->flags & Control::disabled) != 0, c.fixedTab);
    EXPECT_EQ((control(c.id, "hide")->flags & CheckButton::checked) != 0, c.hidden);
    EXPECT_EQ(tabRow(c.id)->subContainer->firstChild()->firstChild() != nullptr, true);
  }
  // The channel boxes show the filter, by position.
  Control* boxes = tabRow(2)->subContainer->firstChild();
  std::uint32_t shown = 0;
  int position = 0;
  for (Control* c = boxes->firstChild(); c && position < 13; c = c->nextSibling(), ++position)
    if (c->flags & CheckButton::checked) shown |= 1u << position;
  EXPECT_EQ(shown, std::uint32_t(CHAT_GLOBAL | CHAT_PARTY | CHAT_INFO));
  // No list box, no page.
  fillSettings(config(), nullptr);
}

// An expander row whose layout is missing has no box to open its rows with: they are
// kept hidden by the row itself (not left without an owner), and go with the page.
TEST_F(ChatSettingsTest, WithoutTheExpandersLayoutItsRowsStayHiddenWithIt) {
  writeData("ui/forms/chat/settingsExpander.panel", "");
  fillSettings(config(), list);
  for (int id : {0, -1, 1, 2}) {
    SCOPED_TRACE(id);
    ListBox::NodeItem* row = tabRow(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->subContainer, nullptr);
    auto* child = dynamic_cast<ListBox::Item*>(row->lastChild());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->id, id);
    EXPECT_TRUE(child->flags & Control::hidden);
  }
  list->container->removeChildren();
}

TEST_F(ChatSettingsTest, ColourPickersEditTheRecordAndRelayEveryWindow) {
  ChatWindow* a = make(record({0}, 0, 0));
  ChatWindow* b = make(record({-1}, 1, 1));
  store().addMessage(u"line", 2, u"");
  fillSettings(config(), list);
  Control* colours = list->findItem(rowIds()[1]);
  auto* row = static_cast<ListBox::NodeItem*>(colours)->subContainer->firstChild();
  std::vector<ColorPickerControl*> pickers;
  for (Control* c = row->firstChild(); c; c = c->nextSibling())
    if (auto* p = dynamic_cast<ColorPickerControl*>(c)) pickers.push_back(p);
  ASSERT_EQ(pickers.size(), 14u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(pickers[std::size_t(i)]->colourRef, &config().colors[i]) << i;
  auto* authors = dynamic_cast<ColorPickerControl*>(row->findChild("authorsColor", true));
  ASSERT_NE(authors, nullptr);
  EXPECT_EQ(authors->colourRef, &config().authorsColor);
  // A change lays every window's text out again.
  for (ChatWindow* w : {a, b}) w->text->flags &= ~ChatWindow::Text::redraw;
  *pickers[2]->colourRef = 0xFF102030u;
  pickers[2]->onChange();
  EXPECT_TRUE(a->text->flags & ChatWindow::Text::redraw);
  EXPECT_TRUE(b->text->flags & ChatWindow::Text::redraw);
}

TEST_F(ChatSettingsTest, NewTabsTakeTheSmallestFreeId) {
  struct Case {
    std::vector<int> ids;
    int next;
  } cases[] = {{{0, -1}, 1}, {{0, -1, 1, 3}, 2}, {{0, -1, 1, 2}, 3}, {{5, 0}, 1}};
  for (const Case& c : cases) {
    ChatConfig settings;
    settings.tabs.clear();
    for (int id : c.ids) {
      ChatConfig::Tab t;
      t.id = id;
      settings.tabs.push_back(t);
    }
    EXPECT_EQ(NewChatTabId(settings), c.next);
  }
}

TEST_F(ChatSettingsTest, AddingATab) {
  ChatWindow* first = make(record({0, -1}, 0, 0));
  store().addMessage(u"party line", 4, u"");
  fillSettings(config(), list);
  press(list->findItem(kAddTabRowId)->findChild("addTab", true));
  EXPECT_EQ(optionsWindows.promptTitle, u"Название закладки");
  EXPECT_EQ(optionsWindows.promptText, u"");
  confirm(u"Trade");
  const ChatConfig::Tab& added = config().tabs.back();
  EXPECT_EQ(added.id, 3);
  EXPECT_EQ(added.filter, 0u);
  EXPECT_EQ(std::u16string(added.name.view()), u"Trade");
  EXPECT_EQ(first->tabIds, (std::vector<int>{0, -1, 3}));
  // Its row stands before the add row.
  const std::vector<int> ids = rowIds();
  EXPECT_EQ(ids[ids.size() - 2], 3);
  EXPECT_EQ(ids.back(), kAddTabRowId);
  // It shows nothing until a channel is ticked.
  first->selectTab(2);
  EXPECT_FALSE(first->showsChannel(4));
  EXPECT_TRUE(first->text->lines.empty());
  Control* party = tabRow(3)->subContainer->firstChild()->getChildAt<Control>(4);
  press(party);
  EXPECT_EQ(added.filter, std::uint32_t(CHAT_PARTY));
  EXPECT_TRUE(first->showsChannel(4));
  EXPECT_FALSE(first->text->lines.empty());
  press(party);
  EXPECT_EQ(added.filter, 0u);
  // Without a chat window the tab stays in the settings only.
  store().destroy();
  press(list->findItem(kAddTabRowId)->findChild("addTab", true));
  confirm(u"Later");
  EXPECT_EQ(config().tabs.back().id, 4);
  EXPECT_EQ(rowIds()[rowIds().size() - 2], 4);
}

TEST_F(ChatSettingsTest, DeletingAndHidingTabs) {
  struct Case {
    const char* what;
    std::vector<int> windowTabs;
    std::vector<int> hidden;
    int deleted;
    bool gone, hiddenAfter;
  } cases[] = {
      {"the only tab: the window goes", {1}, {}, 1, true, false},
      {"the visible tab beside hidden ones: the window hides", {1, 2}, {2}, 1, false, true},
      {"a tab beside a visible one", {1, 2}, {}, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (ChatConfig::Tab& t : config().tabs) t.hidden = false;
    for (int id : c.hidden) tab(id).hidden = true;
    ChatWindow* other = make(record({0, -1}, 0, 0));
    ChatWindow* w = make(record(c.windowTabs, 1, 1));
    const SafePtr<Control> handle(w);
    const std::vector<ChatConfig::Tab> tabsBefore = config().tabs;
    list->container->removeChildren();
    fillSettings(config(), list);
    press(control(c.deleted, "del"));
    EXPECT_EQ(handle.get() == nullptr, c.gone);
    if (!c.gone) {
      EXPECT_EQ((w->flags & Control::hidden) != 0, c.hiddenAfter);
    }
    EXPECT_EQ(tabRow(c.deleted), nullptr);
    EXPECT_EQ(config().tabs.size(), tabsBefore.size() - 1);
    EXPECT_EQ(other->tabIds, (std::vector<int>{0, -1}));
    store().destroy();
    config().tabs = tabsBefore;
  }
  // Hiding: the button goes and comes back, the window is validated each time.
  ChatWindow* w = make(record({0, 1, 2}, 0, 0));
  list->container->removeChildren();
  fillSettings(config(), list);
  w->selectTab(1);
  press(control(1, "hide"));
  EXPECT_TRUE(tab(1).hidden);
  EXPECT_TRUE(button(w, 1)->flags & Control::hidden);
  EXPECT_EQ(w->activeIndex, 0);
  press(control(1, "hide"));
  EXPECT_FALSE(tab(1).hidden);
  EXPECT_FALSE(button(w, 1)->flags & Control::hidden);
}

TEST_F(ChatSettingsTest, RenamingATab) {
  ChatWindow* w = make(record({0, 1}, 0, 0));
  fillSettings(config(), list);
  press(control(1, "rename"));
  EXPECT_EQ(optionsWindows.promptTitle, u"Название закладки");
  EXPECT_EQ(optionsWindows.promptText, u"tab2");
  // An empty name is taken and shown.
  confirm(u"");
  EXPECT_EQ(std::u16string(tab(1).name.view()), u"");
  EXPECT_EQ(std::u16string(button(w, 1)->label()->text.view()), u"");
  EXPECT_EQ(labelOf(tabRow(1)), u"");
  // Confirmed after the page closed: the tab and its button still take the name.
  press(control(1, "rename"));
  ui().root.removeChild(list);
  list = nullptr;
  confirm(u"<b>");
  EXPECT_EQ(std::u16string(tab(1).name.view()), u"<b>");
  EXPECT_EQ(std::u16string(button(w, 1)->label()->text.view()), u"<|b>");
}

TEST_F(ChatSettingsTest, AListenerOfADeletedTabDoesNothing) {
  ChatWindow* w = make(record({0, 1, 2}, 0, 0));
  fillSettings(config(), list);
  const char* controls[] = {"rename", "hide", "export", "del", "global"};
  std::vector<SharedRef<Control>> held;
  for (const char* name : controls) held.emplace_back(control(1, name));
  // Tab 1 goes behind the page's back.
  auto& tabs = config().tabs;
  tabs.erase(tabs.begin() + 2);
  const std::vector<ChatConfig::Tab> before = tabs;
  for (const SharedRef<Control>& c : held) press(c.get());
  EXPECT_FALSE(optionsWindows.promptAction);
  EXPECT_EQ(config().tabs.size(), before.size());
  EXPECT_EQ(w->tabIds, (std::vector<int>{0, 1, 2}));
  EXPECT_NE(tabRow(1), nullptr);
  EXPECT_FALSE(std::filesystem::exists("chatlogs"));
}

}  // namespace
}  // namespace chat_test
