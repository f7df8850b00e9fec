// The options window's key-binding page: the tree, and key capture driven by key events
// injected on the platform window system and routed to the input module as the main
// window's procedure routes them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/events/input_routing.h"
#include "app/events/input_services.h"
#include "app/events/system_events.h"
#include "app/input/input_module.h"
#include "core/util/format.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "platform/window.h"
#include "windows/services/tests/options_kit.h"

namespace {

using Scans = Config::Scans;

// Scan codes and virtual keys of the keys pressed below.
struct Key {
  std::uint32_t vk;
  std::uint32_t scan;
};
constexpr Key kCtrl{0x11, 0x1D}, kOne{'1', 0x02}, kF{'F', 0x21}, kG{'G', 0x22}, kEsc{0x1B, 0x01}, kEnter{0x0D, 0x1C};
constexpr int kCodeF = 0x21, kCodeG = 0x22, kCodeOne = 0x02;

constexpr const char16_t* kQuestion = u"Комбинация <s> уже используется в \"<s>\"";

intptr_t keyWindowProc(plat::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (TranslateInputMessage(window, message, wParam, lParam)) return 0;
  return plat::defaultWindowProc(window, message, wParam, lParam);
}

class KeyBindingsTest : public options_test::OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    for (const char16_t* text :
         {u"Окна", u"Действия", u"Панель быстрого запуска 1", u"Панель быстрого запуска 2", u"Разное", u"Персонаж",
          u"Сумка", u"Ячейка 3", kQuestion})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    injected_input().reset();
    sevt_enable_lists(true);
    plat::WindowCreateParams p;
    p.title = u"keys";
    p.rect = plat::Rect{0, 0, 64, 64};
    p.proc = &keyWindowProc;
    keys_ = plat::createWindow(p);
    ASSERT_NE(keys_, nullptr);
    plat::setFocus(keys_);
    input = std::make_unique<module_input_c>();
    ASSERT_EQ(module_input_c::instance(), input.get());
    savedEvents_ = Config::global().events;
    Config::global().events.clear();
  }
  void TearDown() override {
    Config::global().events = savedEvents_;
    input.reset();
    plat::destroyWindow(keys_);
    pump();
    plat::resetInputState();
    sevt_enable_lists(false);
    injected_input().reset();
    OptionsTest::TearDown();
  }

  static void bind(int action, int slot, Scans scans) { Config::global().event(action).slots[slot] = scans; }
  static Scans binding(int action, int slot) { return Config::global().event(action).slots[slot]; }
  // The binding the input module holds; empty when unbound.
  Scans installed(int action, int slot) const {
    Scans s;
    if (!input->get_binding(slot, action, s.scan, s.mod1, s.mod2, s.mod3)) return {};
    return s;
  }

  void pump() {
    plat::Message m;
    while (plat::peekMessage(m, keys_)) plat::dispatchMessage(m);
  }
  void key(Key k, bool down) {
    plat::injectKey(k.vk, k.scan, false, down);
    pump();
  }
  void tap(Key k) {
    key(k, true);
    key(k, false);
  }

  Options& options() { return *static_cast<Options*>(window_.get()); }
  // The key button of a binding slot: the button whose click starts capturing that slot.
  Control* keyButton(int action, int slot) {
    Control* found = nullptr;
    visit(window_->findChild("hotkeyList", true), [&](Control* c) {
      using Listener = Control::MouseEventListenerDelegate1<int>;
      auto* l = dynamic_cast<Listener*>(c->listeners[static_cast<int>(MouseEventType::lbClick)].get());
      if (l && l->value() == action * 2 + slot && c->name.view() == (slot == 0 ? "key0" : "key1")) found = c;
    });
    return found;
  }
  static void visit(Control* c, const std::function<void(Control*)>& f) {
    if (!c) return;
    f(c);
    for (Control* child = c->firstChild(); child; child = child->nextSibling()) visit(child, f);
  }
  std::u16string caption(int action, int slot) {
    Control* button = keyButton(action, slot);
    return button ? std::u16string(button->getCaptionText()->text.view()) : u"<no button>";
  }
  void startCapture(int action, int slot) {
    Control* button = keyButton(action, slot);
    ASSERT_NE(button, nullptr);
    button->fireEvent(MouseEventType::lbClick, {0, 0});
  }
  // A capture of the slot ended by one key pressed and released, then a frame.
  void captureKey(int action, int slot, Key k) {
    optionsWindows.boxAction = nullptr;
    startCapture(action, slot);
    tap(k);
    EXPECT_TRUE(frame());
  }
  Control& capturePanel() { return *window_->findChild("capture", true); }
  bool capturing() { return options().captureIndex != -1; }
  void press(const char* child) { window_->findChild(child, true)->fireEvent(MouseEventType::lbClick, {0, 0}); }

  std::unique_ptr<module_input_c> input;

 private:
  plat::WindowHandle keys_ = nullptr;
  std::vector<std::pair<int, Config::Event>> savedEvents_;
};

std::u16string text(const TString<char16_t>& t) { return std::u16string(t.view()); }

TEST_F(KeyBindingsTest, TreeListsTheGroupsAndNamesTheActions) {
  bind(G_PL_TOGGLE_BAG, 1, {kCodeF, 0, 0, 0});
  bind(G_PL_SKILL1 + 2, 0, {kCodeOne, 239, 0, 0});
  open("keys");
  auto* list = dynamic_cast<ListBox*>(window_->findChild("hotkeyList", true));
  ASSERT_NE(list, nullptr);
  std::vector<std::u16string> groups;
  std::vector<std::size_t> sizes;
  for (Control* row = list->container->firstChild(); row; row = row->nextSibling()) {
    auto* node = dynamic_cast<ListBox::NodeItem*>(row);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->subContainer, nullptr);
    groups.emplace_back(row->firstChild()->getCaptionText()->text.view());
    std::size_t n = 0;
    for (Control* c = node->subContainer->firstChild(); c; c = c->nextSibling()) ++n;
    sizes.push_back(n);
  }
  EXPECT_EQ(groups, (std::vector<std::u16string>{u"Окна", u"Действия", u"Панель быстрого запуска 1",
                                                  u"Панель быстрого запуска 2", u"Разное"}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{9, 3, 12, 12, 3}));
  // Group rows numbered in order; both quick bars name their third cell alike.
  EXPECT_EQ(static_cast<ListBox::Item*>(list->container->lastChild())->id, 4);
  EXPECT_EQ(text(Config::global().event(G_PL_SKILL1 + 2).text), u"Ячейка 3");
  EXPECT_EQ(text(Config::global().event(G_PL_SKILL13 + 2).text), u"Ячейка 3");
  EXPECT_EQ(text(Config::global().event(G_PL_TOGGLE_EQUIP).text), u"Персонаж");
  // Captions and the installed bindings.
  EXPECT_EQ(caption(G_PL_TOGGLE_BAG, 1), u"F");
  EXPECT_EQ(caption(G_PL_TOGGLE_BAG, 0), u"");
  EXPECT_EQ(caption(G_PL_SKILL1 + 2, 0), u"Ctrl+1");
  EXPECT_EQ(installed(G_PL_TOGGLE_BAG, 1), (Scans{kCodeF, 0, 0, 0}));
  EXPECT_EQ(installed(G_PL_SKILL1 + 2, 0), (Scans{kCodeOne, 239, 0, 0}));
}

TEST_F(KeyBindingsTest, CtrlAndOneAreCapturedWhileEscAndEnterAreIgnored) {
  open("keys");
  startCapture(G_PL_TOGGLE_BAG, 0);
  EXPECT_EQ(options().captureIndex, G_PL_TOGGLE_BAG * 2);
  EXPECT_FALSE(capturePanel().flags & Control::hidden);
  EXPECT_EQ(ui().modal.get(), &capturePanel());

  // Esc and Enter alone record nothing: the capture goes on.
  tap(kEsc);
  tap(kEnter);
  EXPECT_TRUE(frame());
  EXPECT_TRUE(capturing());
  EXPECT_TRUE(input->capturing());

  key(kCtrl, true);
  key(kOne, true);
  EXPECT_TRUE(frame());
  EXPECT_TRUE(capturing());  // nothing released yet
  key(kOne, false);
  EXPECT_TRUE(frame());
  key(kCtrl, false);

  const Scans ctrlOne{kCodeOne, 239, 0, 0};
  EXPECT_FALSE(capturing());
  EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 0), ctrlOne);
  EXPECT_EQ(caption(G_PL_TOGGLE_BAG, 0), u"Ctrl+1");
  EXPECT_EQ(installed(G_PL_TOGGLE_BAG, 0), ctrlOne);
  EXPECT_TRUE(capturePanel().flags & Control::hidden);
  EXPECT_EQ(ui().modal.get(), nullptr);
  EXPECT_EQ(optionsWindows.boxAction.get(), nullptr);
}

// "Персонаж" holds F on slot 1; F captured for "Сумка" asks first.
TEST_F(KeyBindingsTest, ACombinationInUseAsksBeforeMovingIt) {
  const Scans f{kCodeF, 0, 0, 0};
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    bind(G_PL_TOGGLE_EQUIP, 1, f);
    bind(G_PL_TOGGLE_BAG, 0, {kCodeG, 0, 0, 0});
    open("keys");
    captureKey(G_PL_TOGGLE_BAG, 0, kF);
    ASSERT_NE(optionsWindows.boxAction.get(), nullptr);
    EXPECT_EQ(optionsWindows.promptText, text(FormatString(kQuestion, u"F", u"Персонаж")));
    EXPECT_EQ(optionsWindows.promptText, u"Комбинация F уже используется в \"Персонаж\"");
    // Nothing changes until the answer; the capture is over.
    EXPECT_FALSE(capturing());
    EXPECT_TRUE(capturePanel().flags & Control::hidden);
    EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 0), (Scans{kCodeG, 0, 0, 0}));
    EXPECT_EQ(binding(G_PL_TOGGLE_EQUIP, 1), f);

    optionsWindows.boxAction->exec(yes);
    const Scans g{kCodeG, 0, 0, 0};
    EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 0), yes ? f : g);
    EXPECT_EQ(binding(G_PL_TOGGLE_EQUIP, 1), yes ? Scans() : f);
    EXPECT_EQ(caption(G_PL_TOGGLE_BAG, 0), yes ? u"F" : u"G");
    EXPECT_EQ(caption(G_PL_TOGGLE_EQUIP, 1), yes ? u"" : u"F");
    EXPECT_EQ(installed(G_PL_TOGGLE_BAG, 0), binding(G_PL_TOGGLE_BAG, 0));
    EXPECT_EQ(installed(G_PL_TOGGLE_EQUIP, 1), binding(G_PL_TOGGLE_EQUIP, 1));
    optionsWindows.boxAction = nullptr;
    close();
  }
}

// The conflicting action is named by its title; both quick bars call their cells alike.
TEST_F(KeyBindingsTest, AQuickBarCellIsNamedByItsTitleOnEitherBar) {
  for (int cell : {G_PL_SKILL1 + 2, G_PL_SKILL13 + 2}) {
    SCOPED_TRACE(cell);
    Config::global().events.clear();
    bind(cell, 0, {kCodeF, 0, 0, 0});
    open("keys");
    captureKey(G_PL_TOGGLE_BAG, 1, kF);
    EXPECT_EQ(optionsWindows.promptText, u"Комбинация F уже используется в \"Ячейка 3\"");
    optionsWindows.boxAction = nullptr;
    close();
  }
}

TEST_F(KeyBindingsTest, BothSlotsOfOneActionMayHoldTheSameCombination) {
  bind(G_PL_TOGGLE_BAG, 1, {kCodeF, 0, 0, 0});
  open("keys");
  captureKey(G_PL_TOGGLE_BAG, 0, kF);
  EXPECT_EQ(optionsWindows.boxAction.get(), nullptr);
  EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 0), (Scans{kCodeF, 0, 0, 0}));
  EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 1), (Scans{kCodeF, 0, 0, 0}));
  EXPECT_EQ(installed(G_PL_TOGGLE_BAG, 0), (Scans{kCodeF, 0, 0, 0}));
}

// The capture panel's buttons: "delCapture" empties the binding, "cancelCapture" keeps
// it; neither stops the input module's own capture, whose result is not read.
TEST_F(KeyBindingsTest, DeleteEmptiesTheBindingAndCancelKeepsIt) {
  struct Case {
    const char* button;
    Scans after;
  } cases[] = {{"delCapture", {}}, {"cancelCapture", {kCodeF, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    bind(G_PL_TOGGLE_BAG, 0, {kCodeF, 0, 0, 0});
    open("keys");
    startCapture(G_PL_TOGGLE_BAG, 0);
    press(c.button);
    EXPECT_TRUE(frame());
    EXPECT_FALSE(capturing());
    EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 0), c.after);
    EXPECT_EQ(caption(G_PL_TOGGLE_BAG, 0), KeyName(c.after).view());
    EXPECT_EQ(installed(G_PL_TOGGLE_BAG, 0), c.after);
    EXPECT_TRUE(capturePanel().flags & Control::hidden);
    EXPECT_EQ(ui().modal.get(), nullptr);
    EXPECT_TRUE(input->capturing());
    tap(kG);  // ends the module's capture; the window no longer reads it
    EXPECT_TRUE(frame());
    EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 0), c.after);
    close();
  }
}

// The answer may come after the window closed and after the settings' event list moved:
// it writes the settings by action and slot and installs the bindings itself.
TEST_F(KeyBindingsTest, YesAfterTheWindowClosedChangesTheSettingsAndTheInputModule) {
  const Scans f{kCodeF, 0, 0, 0};
  bind(G_PL_TOGGLE_EQUIP, 1, f);
  open("keys");
  captureKey(G_PL_TOGGLE_BAG, 0, kF);
  ASSERT_NE(optionsWindows.boxAction.get(), nullptr);
  close();
  Config& c = Config::global();
  c.events.shrink_to_fit();
  c.event(G_DBG_SHOW_STATS_PLAYERS);  // the list grows into new storage

  optionsWindows.boxAction->exec(true);
  EXPECT_EQ(binding(G_PL_TOGGLE_BAG, 0), f);
  EXPECT_EQ(binding(G_PL_TOGGLE_EQUIP, 1), Scans{});
  EXPECT_EQ(installed(G_PL_TOGGLE_BAG, 0), f);
  EXPECT_EQ(installed(G_PL_TOGGLE_EQUIP, 1), Scans{});
}

}  // namespace
