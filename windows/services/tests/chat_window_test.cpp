// The chat windows on the real session object: the committed layouts of
// windows/services/layouts in the data folder, the chat store with the windows' factory and
// layout store installed, the session's chat port answering as the shell's does, and mouse
// input injected through the interface root.
#include "windows/services/chat_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/controls/combo_box.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "windows/services/tests/chat_window_kit.h"

namespace chat_test {
namespace {

TEST_F(ChatWindowTest, ConstructionFromWindowRecords) {
  struct Case {
    const char* what;
    std::vector<int> tabs;
    std::vector<int> hiddenTabs;
    int scale;
    int screenW, screenH;
    bool shown;
    std::vector<int> buttons;
    Tvec<short, 2> size, pos;
  } cases[] = {
      {"all tabs missing", {7, 8}, {}, 100, 800, 600, false, {}, {300, 120}, {250, 240}},
      {"one hidden, one shown", {1, 2}, {1}, 100, 800, 600, true, {1, 2}, {300, 120}, {250, 240}},
      {"all hidden", {1}, {1}, 100, 800, 600, false, {1}, {300, 120}, {250, 240}},
      {"scale 150", {0, -1}, {}, 150, 800, 600, true, {0, -1}, {450, 180}, {175, 210}},
      {"scale 150, larger screen", {0, 9, -1}, {}, 150, 1024, 768, true, {0, -1}, {450, 180}, {287, 294}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (ChatConfig::Tab& t : config().tabs) t.hidden = false;
    for (int id : c.hiddenTabs) tab(id).hidden = true;
    ui().scale = c.scale;
    setScreen(c.screenW, c.screenH);
    ChatWindow* w = make(record(c.tabs, 0.5f, 0.5f, 300, 120));
    EXPECT_EQ(w->parent(), &ui().root);
    EXPECT_EQ(!(w->flags & Control::hidden), c.shown);
    EXPECT_EQ(idsOfButtons(w), c.buttons);
    EXPECT_EQ(w->tabIds, c.buttons);
    EXPECT_EQ(w->size, c.size);
    EXPECT_EQ(w->pos, c.pos);
    // The placeholder gave way to the view; the input line starts hidden.
    EXPECT_EQ(w->text->parent(), w);
    EXPECT_EQ(w->findChild("text", true), nullptr);
    EXPECT_TRUE(w->findChild("panel", true)->flags & Control::hidden);
    for (int id : c.hiddenTabs)
      if (ChatWindow::TabButton* b = button(w, id)) {
        EXPECT_EQ(b->size.x, 0);
      }
    // Stored back: the same tabs (missing ones gone), place and unscaled size.
    const ChatConfig::Window back = w->storedRecord();
    EXPECT_EQ(back.tabs, c.buttons);
    EXPECT_NEAR(back.size.x, 300.0f, 0.01f);
    EXPECT_NEAR(back.pos.x, 0.5f, 0.01f);
    store().destroy();
  }
}

// The settings file keeps the place and size the chat was given: switches of the screen
// and the scale, there and back or not, store the record's own numbers again, not ones
// read back from a screen that rounded or shrank them; a move by the player stores where
// it was dropped, as a fraction of the free room and a size at scale 100.
TEST_F(ChatWindowTest, TheStoredRecordIsTheOneGivenUntilThePlayerMovesTheWindow) {
  ChatWindow* w = make(record({0, 1}, 0.0f, 0.9f, 380, 150));
  const struct {
    int width, height, scale;
  } screens[] = {{1264, 761, 87}, {1280, 800, 91}, {1000, 600, 80}, {320, 100, 100}, {800, 600, 100}};
  for (int round = 0; round < 3; ++round)
    for (const auto& s : screens) {
      setScreen(s.width, s.height);
      ui().setScale(s.scale);
      const ChatConfig::Window back = w->storedRecord();
      EXPECT_EQ(back.pos, (Tvec<float, 2>(0.0f, 0.9f))) << s.width << "x" << s.height;
      EXPECT_EQ(back.size, (Tvec<float, 2>(380.0f, 150.0f))) << s.width << "x" << s.height;
    }
  EXPECT_EQ(w->pos, (Tvec<short, 2>{0, 405}));
  EXPECT_EQ(w->size, (Tvec<short, 2>{380, 150}));
  // Dropped at (84, 90) of the free room (420, 450) at scale 100, then the screen changes.
  w->pos = {84, 90};
  w->updateLayout();
  setScreen(1000, 600);
  ui().setScale(80);
  const ChatConfig::Window moved = w->storedRecord();
  EXPECT_FLOAT_EQ(moved.pos.x, 0.2f);
  EXPECT_FLOAT_EQ(moved.pos.y, 0.2f);
  EXPECT_FLOAT_EQ(moved.size.x, 380.0f);
  EXPECT_FLOAT_EQ(moved.size.y, 150.0f);
}

TEST_F(ChatWindowTest, TabLabelsShowMarkupLiterally) {
  tab(1).name = TString<char16_t>(std::u16string_view(u"<b>"));
  ChatWindow* w = make(record({0, 1}));
  EXPECT_EQ(button(w, 1)->label()->text.view(), std::u16string_view(u"<|b>"));
  // The label and its margins set the width; the next button follows 2 pixels on.
  ChatWindow::TabButton* first = button(w, 0);
  ChatWindow::TabButton* second = button(w, 1);
  EXPECT_GE(first->size.x, first->label()->size.x);
  EXPECT_EQ(second->pos.x, first->pos.x + first->size.x + 2);
  EXPECT_EQ(second->label()->pos.x, (second->size.x - second->label()->size.x) / 2);
}

// The look's tab template centres the caption. The interface is laid out again after
// every device reset (the scale applied again): each caption's glyphs then still lie
// inside the caption's own rectangle, the one its texture covers.
TEST_F(ChatWindowTest, CentredTabCaptionsStayInsideTheirLabelsWhenLaidOutAgain) {
  ChatWindow* w = make(record({0, 1}));
  for (int id : {0, 1}) {
    ::Text* label = button(w, id)->label();
    ASSERT_NE(label, nullptr);
    label->format = u"<p=c>";
  }
  for (int scale : {100, 100, 150}) {
    SCOPED_TRACE(scale);
    ui().setScale(scale);
    for (int id : {0, 1}) {
      const ::Text* label = button(w, id)->label();
      ASSERT_FALSE(label->glyphs.empty());
      for (const GlyphImage& g : label->glyphs) {
        EXPECT_GE(g.x, 0);
        EXPECT_LE(label->marginLeft * scale / 100 + g.x + g.width, label->size.x) << "tab " << id;
      }
    }
  }
}

TEST_F(ChatWindowTest, ValidateTabsKeepsTheWindowConsistent) {
  struct Case {
    const char* what;
    std::vector<int> tabs;
    int active;
    std::vector<int> hide;  // tab buttons hidden before validating
    int activeAfter;         // -1: the window is hidden
  } cases[] = {
      {"active valid and visible", {0, 1, 2}, 1, {}, 1},
      {"searching down", {0, 1, 2}, 2, {2}, 1},
      {"searching down past hidden", {0, 1, 2}, 2, {1, 2}, 0},
      {"searching up", {0, 1, 2}, 0, {0, 1}, 2},
      {"no visible button", {1, 2}, 0, {1, 2}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatWindow* w = make(record(c.tabs));
    w->activeIndex = c.active;
    for (int id : c.hide) button(w, id)->setVisible(false);
    w->validateTabs();
    EXPECT_EQ(!(w->flags & Control::hidden), c.activeAfter >= 0);
    if (c.activeAfter >= 0) {
      EXPECT_EQ(w->activeIndex, c.activeAfter);
    }
    store().destroy();
  }
  // Without tabs the window leaves the store and the interface.
  ChatWindow* keep = make(record({0}));
  ChatWindow* w = make(record({1}));
  const SafePtr<Control> gone(w);
  w->removeTab(1);
  EXPECT_EQ(gone.get(), nullptr);
  EXPECT_EQ(windowsOfStore(), std::vector<ChatWindow*>{keep});
}

TEST_F(ChatWindowTest, DraggingTheFirstTabMovesTheWindowWithinTheScreen) {
  ChatWindow* w = make(record({0, 1}, 0, 0));
  ChatWindow::TabButton* b = button(w, 0);
  const Tvec<short, 2> from = centre(b);
  mouse(MouseEventType::lbDown, from);
  ASSERT_EQ(ui().capture.get(), b);
  mouse(MouseEventType::mouseMove, {short(from.x + 100), short(from.y + 50)});
  EXPECT_EQ(w->pos, (Tvec<short, 2>{100, 50}));
  mouse(MouseEventType::mouseMove, {short(from.x + 2000), short(from.y - 500)});
  EXPECT_EQ(w->pos, (Tvec<short, 2>{short(800 - w->size.x), 0}));
  mouse(MouseEventType::lbUp, {0, 0});
  EXPECT_EQ(ui().capture.get(), nullptr);
  EXPECT_EQ(windowsOfStore().size(), 1u);
}

TEST_F(ChatWindowTest, AnotherTabTornOffFollowsTheCursorAndIsStored) {
  ChatWindow* w = make(record({0, 1, 2}, 0, 0));
  ChatWindow::TabButton* b = button(w, 1);
  const Tvec<short, 2> to{400, 300};
  dragTab(b, {to, {short(to.x + 10), short(to.y + 20)}});
  const std::vector<ChatWindow*> windows = windowsOfStore();
  ASSERT_EQ(windows.size(), 2u);
  ChatWindow* torn = windows[1];
  EXPECT_EQ(idsOfButtons(w), (std::vector<int>{0, 2}));
  EXPECT_EQ(torn->tabIds, std::vector<int>{1});
  EXPECT_FALSE(torn->flags & Control::hidden);
  EXPECT_EQ(torn->size, w->size);
  // The button stays under the cursor as it was grabbed.
  EXPECT_EQ(centre(b), (Tvec<short, 2>{short(to.x + 10), short(to.y + 20)}));
  // The next save stores both windows.
  config().storeWindows();
  ASSERT_EQ(config().windows.size(), 2u);
  EXPECT_EQ(config().windows[1].tabs, std::vector<int>{1});
  EXPECT_EQ(config().windows[0].tabs, (std::vector<int>{0, 2}));
}

TEST_F(ChatWindowTest, ATabDroppedOnAnotherBarMerges) {
  struct Case {
    const char* what;
    std::vector<int> sourceTabs;
    std::vector<int> hiddenTabs;
    int dragged;
    bool sourceGone, sourceHidden;
  } cases[] = {
      {"last tab: the source goes", {1}, {}, 1, true, false},
      {"last visible tab: the source hides", {1, 2}, {2}, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (ChatConfig::Tab& t : config().tabs) t.hidden = false;
    for (int id : c.hiddenTabs) tab(id).hidden = true;
    ChatWindow* target = make(record({0, -1}, 0, 0));
    ChatWindow* source = make(record(c.sourceTabs, 1, 1));
    const SafePtr<Control> sourceHandle(source);
    ChatWindow::TabButton* b = button(source, c.dragged);
    // Over the target's bar, right of its buttons.
    const Tvec<short, 2> bar = target->tabBar->getAbsolutePos();
    dragTab(b, {{short(bar.x + 200), short(bar.y + 10)}});
    EXPECT_EQ(target->tabIds, (std::vector<int>{0, -1, c.dragged}));
    EXPECT_EQ(target->activeIndex, 2);
    EXPECT_EQ(sourceHandle.get() == nullptr, c.sourceGone);
    if (!c.sourceGone) {
      EXPECT_EQ((source->flags & Control::hidden) != 0, c.sourceHidden);
    }
    store().destroy();
  }
}

TEST_F(ChatWindowTest, TheMainTabNeverMerges) {
  ChatWindow* target = make(record({-1, 1}, 0, 0));
  ChatWindow* source = make(record({0}, 1, 1));
  const Tvec<short, 2> bar = target->tabBar->getAbsolutePos();
  dragTab(button(source, 0), {{short(bar.x + 200), short(bar.y + 10)}});
  EXPECT_EQ(target->tabIds, (std::vector<int>{-1, 1}));
  EXPECT_EQ(source->tabIds, std::vector<int>{0});
  // Its window moved instead.
  EXPECT_LT(source->pos.y, 100);
}

TEST_F(ChatWindowTest, ReorderingByMidpoints) {
  ChatWindow* first = make(record({0, -1, 1}, 0, 0));
  ChatWindow* second = make(record({-1, 1, 2}, 1, 1));
  (void)first;
  // In the second window the last tab goes to the front.
  ChatWindow::TabButton* last = button(second, 2);
  const Tvec<short, 2> lead = button(second, -1)->getAbsolutePos();
  dragTab(last, {{short(lead.x + 1), short(centre(last).y)}});
  EXPECT_EQ(second->tabIds, (std::vector<int>{2, -1, 1}));
  EXPECT_EQ(second->activeIndex, 0);
  // In the first window the first button stays first.
  ChatWindow::TabButton* moved = button(first, 1);
  const Tvec<short, 2> front = button(first, 0)->getAbsolutePos();
  dragTab(moved, {{short(front.x + 1), short(centre(moved).y)}});
  EXPECT_EQ(first->tabIds, (std::vector<int>{0, 1, -1}));
  // And back to the end.
  const ChatWindow::TabButton* end = button(first, -1);
  dragTab(button(first, 1), {{short(end->getAbsolutePos().x + end->size.x - 1), short(centre(end).y)}});
  EXPECT_EQ(first->tabIds, (std::vector<int>{0, -1, 1}));
}

TEST_F(ChatWindowTest, LockedPlacementOnlySelects) {
  config().lockPlacement = true;
  ChatWindow* w = make(record({0, 1, 2}, 0, 0));
  const Tvec<short, 2> place = w->pos;
  dragTab(button(w, 1), {{400, 300}});
  EXPECT_EQ(w->activeIndex, 1);
  EXPECT_EQ(w->tabIds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(windowsOfStore().size(), 1u);
  dragTab(button(w, 0), {{400, 300}});
  EXPECT_EQ(w->activeIndex, 0);
  EXPECT_EQ(w->pos, place);
  // Nor does the window move by its background.
  const Tvec<short, 2> inside = centre(w->findChild("bg", true));
  mouse(MouseEventType::mouseMove, inside);
  mouse(MouseEventType::lbDown, inside);
  mouse(MouseEventType::mouseMove, {short(inside.x + 50), short(inside.y + 50)});
  mouse(MouseEventType::lbUp, {short(inside.x + 50), short(inside.y + 50)});
  EXPECT_EQ(w->pos, place);
}

TEST_F(ChatWindowTest, BackgroundLingersASecondThenFades) {
  config().alwaysShowBG = false;
  config().bgAlpha = 0.5f;
  ChatWindow* a = make(record({0}, 0, 0));
  ChatWindow* b = make(record({1}, 1, 1));
  Control* bg = a->findChild("bg", true);
  // The cursor over b makes both windows active.
  ui().mousePos = centre(b);
  for (int i = 0; i < 5; ++i) {
    render(a, 0.1f);
    render(b, 0.0f);
  }
  EXPECT_FLOAT_EQ(a->opacity, 1.0f);
  EXPECT_FLOAT_EQ(bg->alpha, 0.5f);
  EXPECT_FLOAT_EQ(button(a, 0)->alpha, 0.5f);
  // The cursor leaves: a second of full opacity, then a third of a second to nothing.
  ui().mousePos = {799, 5};
  struct Step {
    float dt;
    float opacity;
  } steps[] = {{0.5f, 1.0f}, {0.5f, 1.0f}, {0.1f, 0.7f}, {0.1f, 0.4f}, {0.1f, 0.1f}, {0.1f, 0.0f}};
  for (const Step& s : steps) {
    render(a, s.dt);
    EXPECT_NEAR(a->opacity, s.opacity, 1e-4f);
  }
  EXPECT_FLOAT_EQ(bg->alpha, 0.0f);
}

TEST_F(ChatWindowTest, TheBackgroundLeavesAGapAboveTheActiveTab) {
  ChatWindow* w = make(record({0, -1, 1}, 0, 0));
  w->selectTab(1);
  render(w, 0.0f);
  Control* bg = w->findChild("bg", true);
  const Control* left = bg->getChildAt<Control>(0);
  const Control* middle = bg->getChildAt<Control>(1);
  const Control* right = bg->getChildAt<Control>(2);
  const ChatWindow::TabButton* active = button(w, -1);
  const int tabX = active->getAbsolutePos().x - bg->getAbsolutePos().x;
  EXPECT_EQ(left->pos.x + left->size.x, tabX);
  EXPECT_EQ(middle->pos.x, tabX);
  EXPECT_EQ(middle->size.x, active->size.x);
  EXPECT_EQ(right->pos.x, tabX + active->size.x);
  EXPECT_EQ(right->pos.x + right->size.x, bg->size.x);
  // "end" is disabled while the newest line is in view.
  EXPECT_TRUE(w->findChild("end", true)->flags & Control::disabled);
}

TEST_F(ChatWindowTest, SmilesPanel) {
  ChatWindow* w = make(record({0}, 0, 0.5f));
  client->buildGameInterface();
  client->openChatInput();
  auto* input = dynamic_cast<EditBox*>(w->findChild("message", true));
  ASSERT_NE(input, nullptr);
  input->setText(u"ab", true);
  input->caretColumn = 1;
  Control* smile = w->findChild("smile", true);
  click(centre(smile));
  Control* panel = port.popup();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->getAbsolutePos().y + panel->size.y, smile->getAbsolutePos().y);
  EXPECT_TRUE(panel->flags & Control::alwaysOnTop);
  // A smile goes in at the caret and the panel closes; the input stays open.
  Control* first = panel->firstChild();
  click(centre(first));
  EXPECT_EQ(input->getText(), u"a" + std::u16string(u":)") + u"b");
  EXPECT_EQ(port.popup(), nullptr);
  EXPECT_TRUE(client->chatInputOpen);
  // A press anywhere else closes it too; closing the input removes it.
  click(centre(smile));
  ASSERT_NE(port.popup(), nullptr);
  mouse(MouseEventType::lbDown, {790, 10});
  EXPECT_EQ(port.popup(), nullptr);
  mouse(MouseEventType::lbUp, {790, 10});
  OpenSmilesPanel(*smile);
  client->hideChatInput();
  EXPECT_EQ(port.popup(), nullptr);
}

TEST_F(ChatWindowTest, TheSessionsInputLineOnTheFirstWindow) {
  ChatWindow* w = make(record({0}, 0, 0.5f));
  make(record({1}, 1, 0));
  client->buildGameInterface();
  client->setPlayer(new session_test::FakeEntity(1));
  queued.clear();
  client->addMessage(u"", 3u << 8);
  EXPECT_FALSE(w->findChild("panel", true)->flags & Control::hidden);
  EXPECT_EQ(ui().focus.get(), w->findChild("message", true));
  EXPECT_EQ(client->chatInput()->color, config().colors[ChatChannelByKind[3]]);
  // The layout's eleven modes, each in its channel's colour, the mode chosen; the two
  // privileged ones hidden for this player.
  auto* modes = dynamic_cast<ComboBox*>(w->findChild("messageType", true));
  ASSERT_NE(modes, nullptr);
  for (int k = 0; k < 11; ++k) {
    auto* item = dynamic_cast<ListBox::TextItem*>(modes->list->findItem(k));
    ASSERT_NE(item, nullptr) << k;
    EXPECT_EQ(item->text->colour, config().colors[ChatChannelByKind[k]]) << k;
    EXPECT_EQ((item->flags & Control::hidden) != 0, k == 5 || k == 6) << k;
  }
  EXPECT_EQ(modes->list->selectedItem()->id, 3);
  client->chatInput()->setText(u"hello", true);
  client->onChatAccept(client->chatInput());
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{CQ_MESSAGE});
  EXPECT_TRUE(w->findChild("panel", true)->flags & Control::hidden);
  // The focus moving to the open smiles panel keeps the input.
  client->openChatInput();
  Control* panel = OpenSmilesPanel(*w->findChild("smile", true));
  ui().setFocus(panel, false);
  EXPECT_TRUE(client->chatInputOpen);
  EXPECT_EQ(ui().focus.get(), client->chatInput());
  client->setPlayer(nullptr);
}

TEST_F(ChatWindowTest, TheOptionsButtonOpensTheChatPage) {
  ChatWindow* w = make(record({0}, 0, 0));
  Control* options = w->findChild("options", true);
  click(centre(options));
  EXPECT_EQ(optionsWindows.pages, std::vector<std::string>{"chat"});
  ASSERT_NE(client->findForm("options"), nullptr);
  // Pressed again the window closes instead of a new one being made.
  click(centre(options));
  EXPECT_EQ(optionsWindows.pages.size(), 1u);
}

TEST_F(ChatWindowTest, StoringTheWindowLayout) {
  struct Case {
    const char* what;
    int scale;
    Tvec<float, 2> size;  // unscaled
    Tvec<short, 2> pos;
    Tvec<float, 2> storedPos;
  } cases[] = {
      {"as wide as the screen", 100, {800, 100}, {0, 250}, {0.0f, 0.5f}},
      {"wider than the screen", 100, {900, 100}, {0, 500}, {0.0f, 1.0f}},
      {"scale 150", 150, {200, 100}, {250, 0}, {0.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui().scale = c.scale;
    ChatWindow* w = make(record({0, -1}, 0, 0, c.size.x, c.size.y));
    // Laid out, a window is at most as large as the screen; the player's resize is not.
    w->size = {short(c.size.x * float(c.scale) / 100.0f), short(c.size.y * float(c.scale) / 100.0f)};
    w->pos = c.pos;
    config().windows.clear();
    config().storeWindows();
    ASSERT_EQ(config().windows.size(), 1u);
    const ChatConfig::Window& stored = config().windows[0];
    EXPECT_FLOAT_EQ(stored.pos.x, c.storedPos.x);
    EXPECT_FLOAT_EQ(stored.pos.y, c.storedPos.y);
    EXPECT_NEAR(stored.size.x, c.size.x, 0.5f);
    EXPECT_NEAR(stored.size.y, c.size.y, 0.5f);
    EXPECT_EQ(stored.tabs, (std::vector<int>{0, -1}));
    store().destroy();
  }
  // Without a store installed, writing keeps the records as they are.
  ChatWindow* w = make(record({0}, 0, 0));
  w->activeIndex = 0;
  config().windows = {record({5}, 0.25f, 0.25f)};
  setChatWindowStore(nullptr);
  config().storeWindows();
  EXPECT_EQ(config().windows[0].tabs, std::vector<int>{5});
  setChatWindowStore(&StoreChatWindows);
}

TEST_F(ChatWindowTest, TheSettingsFileKeepsTheWindows) {
  ui().scale = 100;
  ChatWindow* a = make(record({0, 2}, 0, 0.5f, 300, 120));
  ChatWindow* b = make(record({-1, 1}, 1, 0, 200, 100));
  a->selectTab(1);
  config().windows.clear();
  ASSERT_TRUE(Config::save(Config::global()));
  // Read back, the windows are made again as they were.
  Config read;
  read.load();
  ASSERT_EQ(read.chat.windows.size(), 2u);
  EXPECT_EQ(read.chat.windows[0].tabs, (std::vector<int>{0, 2}));
  EXPECT_EQ(read.chat.windows[0].activeTab, 1);
  EXPECT_EQ(read.chat.windows[1].tabs, (std::vector<int>{-1, 1}));
  const Tvec<short, 2> placeA = a->pos, placeB = b->pos, sizeB = b->size;
  store().destroy();
  config().windows = read.chat.windows;
  store().createWindows();
  const std::vector<ChatWindow*> again = windowsOfStore();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0]->pos, placeA);
  EXPECT_EQ(again[0]->activeIndex, 1);
  EXPECT_EQ(again[1]->pos, placeB);
  EXPECT_EQ(again[1]->size, sizeB);
  // Tearing the chat down stores the layout too.
  again[1]->pos = {10, 10};
  store().destroy();
  EXPECT_FLOAT_EQ(config().windows[1].pos.x, 10.0f / 600.0f);
}

TEST_F(ChatWindowTest, TheWheelAndTheTabsKeepTheScrollPlace) {
  ChatWindow* w = make(record({0, 1}, 0, 0));
  for (int i = 0; i < 40; ++i) store().addMessage(u"line", 2, u"");
  ScrollBar& bar = w->scrollBar();
  ASSERT_NE(w->text->font.font, nullptr);
  ASSERT_GT(bar.maximum - bar.page, 100.0f);
  ASSERT_TRUE(w->atNewestLine());
  const float newest = bar.position;
  const float lineHeight = float(w->text->font.font->lineHeight);
  // A step up is three lines; the view follows the bar.
  w->wheel(-1.0f);
  EXPECT_FLOAT_EQ(bar.position, newest - 3 * lineHeight);
  EXPECT_EQ(w->text->scrollOffset, int(bar.position));
  const float kept = bar.position;
  // The tab left remembers its place, the other one opens at its newest line.
  w->selectTab(1);
  EXPECT_FLOAT_EQ(tab(0).scroll, kept);
  EXPECT_TRUE(w->atNewestLine());
  w->selectTab(0);
  EXPECT_FLOAT_EQ(tab(1).scroll, ChatWindow::kNewestLine);
  EXPECT_FLOAT_EQ(bar.position, kept);
  EXPECT_FALSE(w->atNewestLine());
}

}  // namespace
}  // namespace chat_test
