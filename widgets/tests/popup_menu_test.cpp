// Popup menus through a recording chooser: what the native menu holds, ids, activation
// and menu bars.
#include "widgets/popup_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/menu.h"
#include "platform/window.h"
#include "widgets/tests/test_support.h"

namespace {

using plat::MenuEntry;

// Answers tracked menus by text (an empty text cancels) and keeps what it was shown.
class RecordingChooser {
 public:
  // The installed lambda captures this, so the chooser has to stay at one address for as long as
  // it is installed; the destructor uninstalls it before the object goes.
  explicit RecordingChooser(std::u16string pick = u"") : pick_(std::move(pick)) {
    plat::setMenuChooser([this](const std::vector<MenuEntry>& items, plat::Point at, plat::WindowHandle owner) {
      shown.push_back(items);
      where = at;
      this->owner = owner;
      return find(items);
    });
  }
  ~RecordingChooser() { plat::setMenuChooser(nullptr); }
  void pick(std::u16string text) { pick_ = std::move(text); }

  std::vector<std::vector<MenuEntry>> shown;
  plat::Point where;
  plat::WindowHandle owner = nullptr;

 private:
  // Searches depth first and matches by prefix, so picking "Undo" also finds an entry shown as
  // "Undo\tCtrl+Z". An entry with children is never picked itself, but its children are searched,
  // even when its own text matches.
  uint32_t find(const std::vector<MenuEntry>& items) const {
    for (const MenuEntry& e : items) {
      if (!pick_.empty() && e.text.substr(0, pick_.size()) == pick_ && e.children.empty()) return e.id;
      // A 0 from the children means nothing was found there, so the search goes on with the next
      // sibling.
      if (uint32_t id = find(e.children)) return id;
    }
    // Zero is the answer of a cancelled menu, and an unmatched pick ends here as well.
    return 0;
  }
  std::u16string pick_;
};

struct CallLog : sig::has_slots {
  void undo() { calls.push_back("undo"); }
  // Narrows one code unit at a time, which keeps the text intact for ASCII only.
  void copy(std::u16string what) { calls.push_back("copy " + std::string(what.begin(), what.end())); }
  // Comparing self with this shows whether a bound pointer arrives unchanged among the other
  // arguments.
  void paste(int at, bool flag, CallLog* self) {
    calls.push_back("paste " + std::to_string(at) + (flag ? " yes" : " no") + (self == this ? " me" : " ?"));
  }
  std::vector<std::string> calls;
};

class PopupMenuTest : public testing::Test {
 protected:
  void SetUp() override { menusAtStart_ = plat::liveMenus(); }
  // Runs after the locals of the test body are destroyed, so a native menu that its PopupMenu
  // should have released by then shows up as a difference in the count.
  void TearDown() override { EXPECT_EQ(plat::liveMenus(), menusAtStart_) << "a native menu was left behind"; }

 private:
  int menusAtStart_ = 0;
};

TEST_F(PopupMenuTest, EmptyAndCancelledMenusActivateNothing) {
  RecordingChooser chooser;
  ww::PopupMenu menu;
  menu.track(1, 2, nullptr);
  EXPECT_TRUE(chooser.shown.empty()) << "an empty menu shows nothing";
  // The counter is still at its start: tracking an empty menu uses up no id.
  EXPECT_EQ(menu.nextId, 0xFFFF);

  CallLog log;
  menu.root.add(u"Undo")->connect(&log, &CallLog::undo);
  // The chooser has no text to pick, so it answers 0. The menu has been shown once, but the
  // connected slot must not run.
  menu.track(1, 2, nullptr);
  ASSERT_EQ(chooser.shown.size(), 1u);
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ((std::pair{chooser.where.x, chooser.where.y}), (std::pair{1, 2}));
}

TEST_F(PopupMenuTest, TheNativeMenuCarriesLabelsFlagsAndIdsInTreeOrder) {
  RecordingChooser chooser;
  ww::PopupMenu menu;
  ww::PopupMenuItem* undo = menu.root.add(u"Undo")->setHotkey(ww::KeyPress('Z', ww::KEY_MOD_CONTROL));
  menu.root.addSeparator()->setHotkey(ww::KeyPress('X', ww::KEY_MOD_CONTROL));
  ww::PopupMenuItem* sub = menu.root.add("Edit");
  sub->checked = true;  // a submenu shows no flags
  sub->isDefault = true;
  ww::PopupMenuItem* grey = sub->add(u"Cut")->enable(false);
  ww::PopupMenuItem0* marked = sub->add(u"Mark");
  marked->checked = true;
  marked->isDefault = true;
  menu.root.add(u"Last");

  menu.track(0, 0, nullptr);
  ASSERT_EQ(chooser.shown.size(), 1u);
  const auto& top = chooser.shown[0];
  // Only the direct children of the root are at this level: Undo, the separator, Edit and Last.
  // Cut and Mark are nested in the children of Edit.
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].text, u"Undo\tCtrl+Z");
  // Numbering counts down and starts one below nextId, so with 0xFFFF in the counter the first
  // item gets 0xFFFE.
  EXPECT_EQ(top[0].id, 0xFFFEu);
  EXPECT_EQ(top[1].flags, plat::MF_SEPARATOR);
  EXPECT_EQ(top[1].text, u"") << "a separator even with a hot key";
  EXPECT_EQ(top[2].text, u"Edit");
  EXPECT_EQ(top[2].flags, plat::MF_POPUP);
  EXPECT_EQ(top[2].id, 0u);
  ASSERT_EQ(top[2].children.size(), 2u);
  EXPECT_EQ(top[2].children[0].flags, plat::MF_GRAYED);
  EXPECT_EQ(top[2].children[1].flags, plat::MF_CHECKED | plat::MF_DEFAULT);
  // Tree order: Undo, the separator, Cut, Mark, Last.
  EXPECT_EQ(undo->id, 0xFFFE);
  // A separator uses up an id like a command does, which is why Cut follows with 0xFFFC and not
  // 0xFFFD. The submenu uses none and stays at 0.
  EXPECT_EQ(menu.root.children[1]->id, 0xFFFD);
  EXPECT_EQ(grey->id, 0xFFFC);
  EXPECT_EQ(marked->id, 0xFFFB);
  EXPECT_EQ(menu.root.children[3]->id, 0xFFFA);
  EXPECT_EQ(sub->id, 0);
  EXPECT_EQ(menu.findById(0xFFFC), grey);
  // The submenu does hold id 0, so a plain comparison of ids would return it. The lookup has to
  // refuse 0 because that is also what a cancelled menu answers.
  EXPECT_EQ(menu.findById(0), nullptr) << "submenus and the root are never found";
  EXPECT_EQ(menu.root.findChild("Edit"), sub);
  EXPECT_EQ(menu.root.findChild(u"edit"), nullptr) << "case-sensitive";
  EXPECT_EQ(sub->textAnsi(), "Edit");

  // A second track numbers again below the first.
  menu.track(0, 0, nullptr);
  // The five items of the first run took 0xFFFE down to 0xFFFA. The next value, 0xFFF9, is
  // skipped, and Undo gets 0xFFF8. No id of the first run is therefore used again in the second.
  EXPECT_EQ(undo->id, 0xFFF8) << "each run starts one below where the last stopped";
  EXPECT_LT(grey->id, 0xFFFA);
}

TEST_F(PopupMenuTest, TypedItemsDeliverTheirBoundArgumentsWhileTheMenuExists) {
  RecordingChooser chooser(u"Paste");
  CallLog log;
  ww::PopupMenu menu;
  menu.root.add(u"Copy", std::u16string(u"row"))->connect(&log, &CallLog::copy);
  // The log is both the receiver and a bound argument, so the slot can compare the two and write "
  // me".
  menu.root.add(u"Paste", 7, true, &log)->connect(&log, &CallLog::paste);
  menu.track(5, 6, nullptr);
  // The same menu is tracked again with another pick, which shows that one activation does not use
  // up the items or their bound arguments.
  chooser.pick(u"Copy");
  menu.track(5, 6, nullptr);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"paste 7 yes me", "copy row"}));
}

TEST_F(PopupMenuTest, AMenuBarCommandReachesFindById) {
  ww::PopupMenu empty;
  // With no items there is no native menu to make, so the caller gets 0 and has nothing to
  // destroy.
  EXPECT_EQ(empty.createMenuBar(), 0u);

  ww::PopupMenu menu;
  CallLog log;
  ww::PopupMenuItem* file = menu.root.add(u"File");
  file->add(u"Undo")->connect(&log, &CallLog::undo);
  const plat::HMENU bar = menu.createMenuBar();
  ASSERT_NE(bar, 0u);

  // A window that activates the command of a menu WM_COMMAND (code 0, no control).
  struct BarWindow : ww_test::RecordingWindow {
    Win32::LRESULT onCommand(uint16_t code, uint16_t id, Win32::HWND control) override {
      if (code == 0 && !control)
        if (ww::PopupMenuItem* item = menu->findById(id)) item->activate();
      return 0;
    }
    ww::PopupMenu* menu = nullptr;
  };
  refl::SharedPtr<BarWindow> window(new BarWindow);
  window->menu = &menu;
  ASSERT_TRUE(window->makeTopLevel());
  ASSERT_TRUE(plat::setMenu(window->handle(), bar));
  // Read only once the bar is built, because ids are given out then and not when an item is added.
  const int id = file->children[0]->id;
  EXPECT_EQ(plat::menuEntries(bar)[0].children[0].text, u"Undo");
  EXPECT_FALSE(plat::injectMenuCommand(window->handle(), 1)) << "not a command of the bar";
  EXPECT_TRUE(plat::injectMenuCommand(window->handle(), uint32_t(id)));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"undo"}));
  // The bar made by createMenuBar is destroyed by its caller here. It is taken off the window
  // first, so that the window does not hold a destroyed menu, and TearDown then finds the same
  // count as at the start.
  plat::setMenu(window->handle(), 0);
  plat::destroyMenu(bar);
  window->destroyWindow();
}

TEST_F(PopupMenuTest, IdsStopAtZeroAndAZeroIsNeverACommand) {
  RecordingChooser chooser;
  ww::PopupMenu menu;
  CallLog log;
  menu.root.add(u"A")->connect(&log, &CallLog::undo);
  menu.root.add(u"B")->connect(&log, &CallLog::undo);
  // Starting from 2, A gets 1 and B gets 0. The counter stops there and does not wrap round to
  // 0xFFFF.
  menu.nextId = 2;
  menu.assignIds();
  EXPECT_EQ(menu.root.children[0]->id, 1);
  EXPECT_EQ(menu.root.children[1]->id, 0);
  // The counter is already at 0, so this run numbers both items 0 and leaves it there.
  menu.assignIds();
  EXPECT_EQ(menu.nextId, 0);
  EXPECT_EQ(menu.root.children[0]->id, 0);
  // A cancel (0) must not run the commands that were numbered 0.
  menu.nextId = 0;
  menu.track(0, 0, nullptr);
  EXPECT_TRUE(log.calls.empty());
}

}  // namespace
