// The widget base: visibility, relayout and focus protocols, window lookup, attaching,
// and polymorphic serialization through the widget factory.
#include "widgets/widget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refl/ClassFactory.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/native_window.h"

namespace {

// The leaf and the root below both append here in call order, so a test can compare the exact
// sequence across widgets. The fixture empties it before each test, and tests clear it again
// between phases.
std::vector<std::string> g_log;

// A leaf that logs its protocol steps.
class LoggingLeaf : public ww::Widget {
 public:
  explicit LoggingLeaf(std::string name = "leaf") : name(std::move(name)) {}
  // The question climbs the parent chain until the root answers from its flag, so a leaf without a
  // parent is never on screen, even after show().
  bool isShownOnScreen() const override {
    return visible_ && shownByParent_ && parent_ && parent_->isShownOnScreen();
  }
  // Each override logs before calling its base, so steps that the base triggers follow their
  // cause: "leaf.show", then "leaf.update", then "leaf.relayout".
  void show() override {
    g_log.push_back(name + ".show");
    ww::Widget::show();
  }
  void _updateVisibility() override {
    g_log.push_back(name + ".update");
    ww::Widget::_updateVisibility();
  }
  void _relayoutParents() override {
    g_log.push_back(name + ".relayout");
    ww::Widget::_relayoutParents();
  }
  // The same body serves writing and reading, so the base's fields come first in both directions.
  void serialize(refl::Archive& ar) override {
    ww::Widget::serialize(ar);
    ar(value, "value", "Value");
  }
  std::string name;
  int value = 0;
};

// Stands for a window: on screen when told, keeps the focused widget, may have a
// native window.
class Root : public ww::Container {
 public:
  bool isShownOnScreen() const override { return onScreen; }
  void _relayoutParents() override {
    g_log.push_back("root.relayout");
    ww::Container::_relayoutParents();
  }
  // Logs without placing anything, so an arrangement shows in the log but leaves the children's
  // positions alone.
  void _arrangeChildren() override { g_log.push_back("root.arrange"); }
  void _setParent(ww::Widget* p) override { ww::Container::_setParent(p); }
  Win32::Window32* _window() const override { return window; }
  ww::Widget* focusedWidget() override { return focused; }
  void setFocusedWidget(ww::Widget* w) override { focused = w; }
  // Visits in the order of adding, which the showAll test relies on.
  void visitChildren(ww::WidgetVisitor& v) override {
    for (auto& c : children) v.visit(*c);
  }
  // The reference is stored before the parent is set, so a freshly made widget can be passed
  // straight in and is then owned by the root.
  void add(ww::Widget* w) {
    children.emplace_back(w);
    w->_setParent(this);
  }
  bool onScreen = false;
  // A plain pointer that holds no reference, so it has to be cleared when the focused widget dies.
  ww::Widget* focused = nullptr;
  Win32::Window32* window = nullptr;
  std::vector<refl::SharedPtr<ww::Widget>> children;
};

class WidgetTest : public testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
};

TEST_F(WidgetTest, ConstructionValuesAndSizes) {
  refl::SharedPtr<LoggingLeaf> w(new LoggingLeaf);
  EXPECT_EQ(w->position(), ww::Rect(0, 0, 1, 1));
  EXPECT_TRUE(w->relayoutPending());
  EXPECT_TRUE(w->sensitive());
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->shownByParent());
  EXPECT_EQ(w->parent(), nullptr);
  // The larger value wins on each axis: width max(30, 10) = 30, height max(5, 20) = 20.
  w->_setMinimalSize(30, 5);
  w->setRequestSize(10, 20);
  EXPECT_EQ(w->_minimalSize(), ww::Vect2(30, 20));
  w->setSensitive(false);
  w->setBorder(4);
  EXPECT_FALSE(w->sensitive());
  EXPECT_EQ(w->border(), 4);
  EXPECT_TRUE(g_log.empty());  // no relayout from any of these
}

TEST_F(WidgetTest, ShowOnlyActsOnAChangeAndShownByParentLikewise) {
  refl::SharedPtr<LoggingLeaf> w(new LoggingLeaf);
  w->show();
  w->show();
  // The first show runs the relayout every new widget has pending; the second nothing.
  EXPECT_EQ(g_log, (std::vector<std::string>{"leaf.show", "leaf.update", "leaf.relayout",
                                             "leaf.show"}));
  g_log.clear();
  w->setShownByParent(true);  // the current value
  EXPECT_TRUE(g_log.empty());
  w->setShownByParent(false);
  w->setShownByParent(false);
  EXPECT_EQ(g_log, (std::vector<std::string>{"leaf.update"}));
  g_log.clear();
  // Goes straight to the visibility update without passing through show(). No relayout follows
  // because the first show already used up the pending one.
  w->setVisible(false);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(g_log, (std::vector<std::string>{"leaf.update"}));
}

TEST_F(WidgetTest, ARelayoutQueuedWhileHiddenRunsOnceWhenShown) {
  refl::SharedPtr<Root> root(new Root);
  LoggingLeaf* leaf = new LoggingLeaf;
  root->add(leaf);
  // Without this the mark from construction would still be set, and the pending check below would
  // pass even if _queueRelayout did nothing.
  leaf->_relayoutParents();  // clear the construction mark
  root->onScreen = false;
  g_log.clear();
  // The mark is set on the leaf and on its parent, while the work itself waits because the root is
  // off screen.
  leaf->_queueRelayout();
  EXPECT_TRUE(g_log.empty());  // nothing laid out
  EXPECT_TRUE(leaf->relayoutPending());
  EXPECT_TRUE(root->relayoutPending());

  root->onScreen = true;
  // The visibility update finds the pending mark and runs the relayout, which then climbs to the
  // root.
  leaf->show();
  EXPECT_EQ(g_log, (std::vector<std::string>{"leaf.show", "leaf.update", "leaf.relayout",
                                             "root.relayout"}));
  EXPECT_FALSE(leaf->relayoutPending());
  g_log.clear();
  // hide() is not overridden, so it shows up only as "leaf.update".
  leaf->hide();
  leaf->show();  // nothing pending any more
  EXPECT_EQ(g_log, (std::vector<std::string>{"leaf.update", "leaf.show", "leaf.update"}));

  // On screen, a request climbs at once.
  g_log.clear();
  leaf->_queueRelayout();
  EXPECT_EQ(g_log, (std::vector<std::string>{"leaf.relayout", "root.relayout"}));
}

TEST_F(WidgetTest, ShowAllShowsChildrenBeforeTheWidget) {
  refl::SharedPtr<Root> root(new Root);
  root->add(new LoggingLeaf("a"));
  root->add(new LoggingLeaf("b"));
  root->showAll();
  std::vector<std::string> shows;
  // Update and relayout entries are mixed in with the shows, so they are filtered out. The root
  // does not log its own show and is checked through isVisible() instead.
  for (const auto& e : g_log)
    if (e.ends_with(".show")) shows.push_back(e);
  EXPECT_EQ(shows, (std::vector<std::string>{"a.show", "b.show"}));
  EXPECT_TRUE(root->isVisible());
  EXPECT_TRUE(root->children[1]->isVisible());
}

TEST_F(WidgetTest, FocusLivesInTheWindowAndLeavesWithTheWidget) {
  refl::SharedPtr<Root> root(new Root);
  LoggingLeaf* leaf = new LoggingLeaf;
  root->add(leaf);
  EXPECT_FALSE(leaf->isFocused());
  // The leaf stores nothing itself: the request reaches the root, whose pointer isFocused() is
  // then compared with.
  leaf->ensureFocus();
  EXPECT_EQ(root->focused, leaf);
  EXPECT_TRUE(leaf->isFocused());
  int destroyedSignals = 0;
  struct Counter : sig::has_slots {
    int* n;
    void bump() { ++*n; }
  } counter;
  counter.n = &destroyedSignals;
  leaf->signalDestroyed.connect(&counter, &Counter::bump);
  // Destroys the leaf, so from here its pointer dangles and only the counter and the root may be
  // looked at.
  root->children.clear();  // the last reference
  EXPECT_EQ(destroyedSignals, 1);
  EXPECT_EQ(root->focused, nullptr);
  // A widget without a parent has no focus to ask for.
  refl::SharedPtr<LoggingLeaf> lone(new LoggingLeaf);
  lone->ensureFocus();
  EXPECT_EQ(lone->focusedWidget(), nullptr);
}

TEST_F(WidgetTest, FindWindowWalksUpAndFallsBackToTheHiddenWindow) {
  refl::SharedPtr<Root> root(new Root);
  LoggingLeaf* leaf = new LoggingLeaf;
  root->add(leaf);
  // The root has no native window yet, so the walk reaches the top without a result.
  EXPECT_EQ(ww::findWindow(leaf), ww::defaultWindow());
  EXPECT_EQ(ww::findWindow(nullptr), ww::defaultWindow());
  refl::SharedPtr<Win32::Window32> native(new Win32::Window32);
  ASSERT_TRUE(native->create(u"", plat::WS_POPUP, ww::Rect(0, 0, 10, 10), nullptr));
  root->window = native;
  EXPECT_EQ(ww::findWindow(leaf), native.get());
  // The focus is global platform state. Clearing it makes the null check below meaningful, and the
  // second reset keeps the focus from leaking into the next test.
  plat::resetInputState();
  leaf->setFocus();  // no window of its own: nothing
  EXPECT_EQ(plat::focusWindow(), nullptr);
  root->setFocus();
  EXPECT_EQ(plat::focusWindow(), native->handle());
  plat::resetInputState();
}

TEST_F(WidgetTest, AttachingArrangesThenParentsThenQueuesARelayout) {
  refl::SharedPtr<Root> root(new Root);
  root->onScreen = true;
  refl::SharedPtr<LoggingLeaf> leaf(new LoggingLeaf);
  ww::attachWidget(root, leaf);
  // The relayout runs at once because the root is on screen. It starts at the container, so the
  // leaf logs nothing.
  EXPECT_EQ(g_log, (std::vector<std::string>{"root.arrange", "root.relayout"}));
  EXPECT_EQ(leaf->parent(), root.get());
  g_log.clear();
  // The same parent, a null parent and a null child must each return before arranging or queuing
  // anything.
  ww::attachWidget(root, leaf);  // already there
  ww::attachWidget(nullptr, leaf);
  ww::attachWidget(root, nullptr);
  EXPECT_TRUE(g_log.empty());
  root->setBorder(3);  // a container arranges again
  EXPECT_EQ(g_log, (std::vector<std::string>{"root.arrange"}));
}

TEST_F(WidgetTest, WidgetsTravelThroughTheFactoryByTheirRegisteredName) {
  // Has to come before the reading, which knows only the base type and needs the registered name
  // to create a LoggingLeaf.
  refl::registerClass<ww::Widget, LoggingLeaf>("TestLeafWidget", "LoggingLeaf");
  refl::SharedPtr<ww::Widget> out(new LoggingLeaf);
  static_cast<LoggingLeaf*>(out.get())->value = 17;
  refl::TextOArchive oa(80, 0);
  oa(out, "child", "Child");
  const std::string text = oa.str();
  refl::TextIArchive ia;
  ASSERT_TRUE(ia.open(text.size(), text.c_str(), false));
  refl::SharedPtr<ww::Widget> in;
  ia(in, "child", "Child");
  ASSERT_TRUE(in);
  // The cast shows that the concrete class came back, and 17 that its own field did, since a new
  // leaf starts at 0.
  auto* leaf = dynamic_cast<LoggingLeaf*>(in.get());
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->value, 17);
}

}  // namespace
