#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/strings/static_object.h"
#include "interface/core/form.h"
#include "interface/core/tests/ui_fixture.h"

namespace ui_test {
namespace {

using TreeTest = UiTest;

// Stand-ins for the concrete classes: a button, a check button derived from it, a text.
class TestButton : public Control {
 public:
  static constexpr int kTypeId = 1;
  int typeId() const override { return kTypeId; }
  int clicks = 0;
};
class TestCheck : public TestButton {
 public:
  static constexpr int kTypeId = 2;
  int typeId() const override { return kTypeId; }
};
class TestText : public Control {
 public:
  static constexpr int kTypeId = 3;
  int typeId() const override { return kTypeId; }
};

template <class T>
T* add(Control* parent, const char* name) {
  T* c = new T;
  c->name = name;
  parent->appendChild(c);
  return c;
}

std::string childNames(const Control* c) {
  std::string out;
  for (Control* k = c->firstChild(); k; k = k->nextSibling()) out += k->name.c_str();
  return out;
}

TEST_F(TreeTest, FindChildPrefersDirectChildrenAndNeverMatchesItself) {
  Control* w = add<Control>(&root(), "w");
  Control* first = add<Control>(w, "first");
  Control* grandchild = add<Control>(first, "n");
  Control* second = add<Control>(w, "n");
  add<Control>(grandchild, "deep");
  EXPECT_EQ(w->findChild("n", true), second);
  EXPECT_EQ(w->findChild("n", false), second);
  EXPECT_EQ(w->findChild("deep", false), nullptr);
  EXPECT_EQ(w->findChild("deep", true)->parent(), grandchild);
  EXPECT_EQ(w->findChild("w", true), nullptr);
  EXPECT_EQ(w->findChild("N", true), nullptr);
  EXPECT_EQ(w->findChild("firs", true), nullptr);
}

TEST_F(TreeTest, FallbacksAreSharedKeptAndRebuiltByTheStaticReset) {
  Control* w = add<Control>(&root(), "w");
  Control* a = w->getChild<Control>("missing");
  a->name = "written";
  Control* b = w->getChild<Control>("other");
  EXPECT_EQ(a, b);
  EXPECT_STREQ(b->name.c_str(), "written");
  EXPECT_EQ(a->parent(), nullptr);
  // The lookups by name and by index have fallbacks of their own.
  EXPECT_NE(w->getChildAt<Control>(3), a);
  // Firing through a fallback never frees it.
  a->fireEvent(MouseEventType::lbClick, {0, 0});
  EXPECT_EQ(a->eventCounts[int(MouseEventType::lbClick)], 1);

  StaticObjectBase::resetAll();
  Control& fresh = ui().root;
  Control* again = fresh.getChild<Control>("missing");
  EXPECT_EQ(again, a);  // the same storage, rebuilt empty
  EXPECT_TRUE(again->name.empty());
  EXPECT_EQ(again->eventCounts[int(MouseEventType::lbClick)], 0);
  EXPECT_EQ(fresh.firstChild(), nullptr);
}

TEST_F(TreeTest, TypedLookupsCheckTheClass) {
  Control* w = add<Control>(&root(), "w");
  auto* text = add<TestText>(w, "label");
  auto* check = add<TestCheck>(w, "box");
  auto* button = add<TestButton>(w, "ok");

  // By name: an is-a test, so a check button counts as a button.
  EXPECT_EQ(w->getChild<TestButton>("ok"), button);
  EXPECT_EQ(w->getChild<TestButton>("box"), check);
  TestButton* wrong = w->getChild<TestButton>("label");
  EXPECT_EQ(wrong, w->getChild<TestButton>("nothing"));
  EXPECT_NE(static_cast<Control*>(wrong), static_cast<Control*>(text));
  wrong->clicks = 5;  // writes land in the fallback, not in the text
  EXPECT_EQ(w->getChild<TestText>("label"), text);
  EXPECT_EQ(w->getChild<Control>("label"), text);

  // By index: the exact type id.
  EXPECT_EQ(w->getChildAt<TestText>(0), text);
  EXPECT_EQ(w->getChildAt<TestButton>(2), button);
  TestButton* byIndex = w->getChildAt<TestButton>(1);  // a check button: id 2, not 1
  EXPECT_NE(byIndex, check);
  EXPECT_EQ(byIndex, w->getChildAt<TestButton>(0));
  EXPECT_EQ(byIndex, w->getChildAt<TestButton>(-1));
  EXPECT_NE(byIndex, wrong);
  EXPECT_EQ(w->getChildAt<Control>(1), check);
  EXPECT_EQ(w->getChildAt<Control>(3), w->getChildAt<Control>(99));
}

TEST_F(TreeTest, BringToFrontTable) {
  struct Case {
    const char* start;  // names in list order; upper case is always on top
    char moved;
    const char* result;
  };
  const Case cases[] = {
      {"cpQR", 'c', "pcQR"},  // below the always-on-top siblings
      {"pQRc", 'c', "pQRc"},  // nothing above it is ordinary: it stays
      {"pcQR", 'c', "pcQR"},  // already in place
      {"Cpqr", 'C', "pqrC"},  // an always-on-top control goes last
      {"pCQr", 'C', "pQrC"},
      {"c", 'c', "c"},
  };
  for (const Case& k : cases) {
    Control* w = add<Control>(&root(), "w");
    Control* moved = nullptr;
    for (const char* n = k.start; *n; ++n) {
      Control* c = add<Control>(w, std::string(1, *n).c_str());
      if (*n >= 'A' && *n <= 'Z') c->flags |= Control::alwaysOnTop;
      if (*n == k.moved) moved = c;
    }
    moved->bringToFront();
    EXPECT_EQ(childNames(w), k.result) << k.start;
    root().removeChild(w);
  }

  // A form keeps its own z order: with no other form among its siblings it goes to the
  // bottom.
  Control* w = add<Control>(&root(), "w");
  add<Control>(w, "x");
  auto* form = add<Form>(w, "f");
  form->bringToFront();
  EXPECT_EQ(childNames(w), "fx");
}

TEST_F(TreeTest, HidingTheCapturedControlReleasesTheCapture) {
  Probe* w = addProbe(&root(), "w", 0, 0, 50, 50);
  Probe* c = addProbe(w, "c", 0, 0, 10, 10);
  ui().setCapture(c, false);
  w->setVisible(false);  // an ancestor: the capture stays
  EXPECT_EQ(ui().capture.get(), c);
  EXPECT_EQ(eventLog(), "");
  w->setVisible(true);
  c->setVisible(false);
  EXPECT_EQ(ui().capture.get(), nullptr);
  EXPECT_EQ(eventLog(), "c:captured:captureLost");
  EXPECT_TRUE(c->flags & Control::hidden);
  c->setVisible(true);
  EXPECT_FALSE(c->flags & Control::hidden);
}

TEST_F(TreeTest, AbsolutePositionAndReparenting) {
  Probe* a = addProbe(&root(), "a", 100, 50, 10, 10);
  Probe* b = addProbe(a, "b", 5, 7, 10, 10);
  Probe* c = addProbe(b, "c", -2, 1, 1, 1);
  EXPECT_EQ(c->getAbsolutePos(), (Tvec<short, 2>{103, 58}));
  // Appending to another parent moves the child, which survives the move.
  SafePtr<Control> weak(c);
  a->appendChild(c);
  EXPECT_EQ(c->parent(), a);
  EXPECT_EQ(b->firstChild(), nullptr);
  EXPECT_EQ(childNames(a), "bc");
  // Inserted before a sibling; an anchor of another list links it last.
  Probe* d = addProbe(b, "d", 0, 0, 1, 1);
  a->insertChild(d, c);
  EXPECT_EQ(childNames(a), "bdc");
  Probe* e = new Probe;
  e->name = "e";
  a->insertChild(e, &root());
  EXPECT_EQ(childNames(a), "bdce");
  b->removeChild(c);  // not b's child: nothing happens
  EXPECT_EQ(c->parent(), a);
  a->removeChild(c);
  EXPECT_EQ(weak.get(), nullptr);  // the list held the only reference
}

// The frame step with children that take themselves or their next sibling out.
TEST_F(TreeTest, QuantTreeSurvivesRemovalsTable) {
  struct Case {
    const char* what;
    bool removeSelf, removeNext;
    const char* firstFrame;
    const char* secondFrame;
  };
  const Case cases[] = {
      {"removes itself", true, false, "a:quant b:quant c:quant d:quant w:quant",
       "a:quant c:quant d:quant w:quant"},
      {"removes the sibling after it", false, true, "a:quant b:quant d:quant w:quant",
       "a:quant b:quant d:quant w:quant"},
      // Both gone: the walk has no place to go on from and ends for this frame.
      {"removes both", true, true, "a:quant b:quant w:quant", "a:quant d:quant w:quant"},
  };
  for (const Case& k : cases) {
    Probe* w = addProbe(&root(), "w", 0, 0, 10, 10);
    addProbe(w, "a", 0, 0, 1, 1);
    Probe* b = addProbe(w, "b", 0, 0, 1, 1);
    addProbe(w, "c", 0, 0, 1, 1);
    addProbe(w, "d", 0, 0, 1, 1);
    b->onQuant = [b, w, k] {
      Control* next = b->nextSibling();
      if (k.removeNext && next) w->removeChild(next);
      if (k.removeSelf && b->parent()) w->removeChild(b);
      b->onQuant = nullptr;
    };
    eventLog().clear();
    w->quantTree();
    EXPECT_EQ(eventLog(), k.firstFrame) << k.what;
    eventLog().clear();
    w->quantTree();
    EXPECT_EQ(eventLog(), k.secondFrame) << k.what;
    root().removeChild(w);
  }
}

TEST_F(TreeTest, HiddenSubtreesAreStepped) {
  Probe* w = addProbe(&root(), "w", 0, 0, 10, 10);
  Probe* h = addProbe(w, "h", 0, 0, 10, 10);
  addProbe(h, "g", 0, 0, 1, 1);
  h->setVisible(false);
  w->quantTree();
  EXPECT_EQ(eventLog(), "g:quant h:quant w:quant");
}

// The engine shut-down's reset with windows open: the fallbacks built after the interface
// root are reset first, then the root destroys the windows.
TEST_F(TreeTest, StaticResetWithOpenWindows) {
  class Window : public Probe {
   public:
    ~Window() override {
      // A window going away may still look its children up.
      getChild<TestButton>("gone")->clicks++;
      note(std::string(name.c_str()) + ":destroyed");
    }
  };
  for (const char* n : {"one", "two"}) {
    auto* w = new Window;
    w->name = n;
    w->size = {100, 100};
    root().appendChild(w);
    Probe* inner = addProbe(w, "inner", 0, 0, 10, 10);
    ui().hover = inner;
    ui().focus = w;
  }
  ui().setCapture(root().lastChild()->firstChild(), false);
  root().getChild<TestButton>("gone");  // a fallback linked after the root

  std::vector<const StaticObjectBase*> order;
  for (const StaticObjectBase* o = StaticObjectBase::head(); o; o = o->next()) order.push_back(o);
  const StaticObjectBase* uiObject = &uiStaticObject();
  const auto uiAt = std::find(order.begin(), order.end(), uiObject);
  ASSERT_NE(uiAt, order.end());
  EXPECT_NE(uiAt, order.begin());  // something registered later comes first

  eventLog().clear();
  StaticObjectBase::resetAll();
  EXPECT_EQ(eventLog(), "one:destroyed two:destroyed");
  EXPECT_EQ(root().firstChild(), nullptr);
  EXPECT_EQ(ui().capture.get(), nullptr);
  EXPECT_EQ(ui().hover.get(), nullptr);
  EXPECT_EQ(ui().focus.get(), nullptr);
  EXPECT_EQ(ui().scale, 100);
}

}  // namespace
}  // namespace ui_test
