// Shared test support: a fresh interface root per test, a probe control that records
// what happens to it, and a listener made of a function.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interface/core/control.h"
#include "interface/core/ui.h"

namespace ui_test {

// What happened, in order, as "name:what" words separated by blanks.
inline std::string& eventLog() {
  static std::string log;
  return log;
}
inline void note(const std::string& word) {
  std::string& log = eventLog();
  if (!log.empty()) log += ' ';
  log += word;
}

// A control whose steps and events are noted, and whose answers a test can change.
class Probe : public Control {
 public:
  void onEvent(MouseEventType type, Tvec<short, 2> p) override {
    note(std::string(name.c_str()) + ":" + kMouseEventNames[int(type)] + "@" + std::to_string(p.x) +
         "," + std::to_string(p.y));
  }
  void quant() override {
    note(std::string(name.c_str()) + ":quant");
    if (onQuant) onQuant();
  }
  bool wheel(float) override {
    note(std::string(name.c_str()) + ":wheel");
    return takesWheel;
  }
  bool mouseEvent(MouseEventType type, Tvec<short, 2> p, bool hit) override {
    note(std::string(name.c_str()) + ":captured:" + kMouseEventNames[int(type)]);
    return Control::mouseEvent(type, p, hit);
  }

  std::function<void()> onQuant;
  bool takesWheel = false;
};

// A new probe (or a probe class of a test) appended to parent, owned by parent's list.
template <class P = Probe>
P* addProbe(Control* parent, const char* name, short x, short y, short w, short h) {
  auto* p = new P;
  p->name = name;
  p->pos = p->designPos = {x, y};
  p->size = p->designSize = {w, h};
  parent->appendChild(p);
  return p;
}

class FunctionListener final : public MouseEventListener {
 public:
  explicit FunctionListener(std::function<void(MouseEventType, Control*)> f) : f_(std::move(f)) {}
  void exec(MouseEventType type, Tvec<short, 2>, Control* control) override { f_(type, control); }

 private:
  std::function<void(MouseEventType, Control*)> f_;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InterfaceStaticStartup();
    uiStaticObject().reset();
    eventLog().clear();
  }
  void TearDown() override {
    uiStaticObject().reset();
    eventLog().clear();
  }
  Control& root() { return ui().root; }
};

}  // namespace ui_test
