// Shared support of the game-window tests: the controls' fixture with the loader, a
// settings record, fresh forms parameters, fakes of the world and the quick bar, a game
// clock that tests advance, and the window loop's way of calling a window's quant.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/config/applied_settings.h"
#include "app/config/config.h"
#include "app/config/links.h"
#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "interface/controls/button.h"
#include "interface/controls/tests/controls_fixture.h"
#include "interface/forms/form_handle.h"
#include "interface/forms/form_links.h"

namespace forms_test {

// An entity of the fake world: a position, destroyed by deleting it.
struct FakeEntity : SafeObject {
  Vect2f at;
};

struct FakeWorld : FormWorldPort {
  bool playerExists() override { return exists; }
  bool playerAlive() override { return alive; }
  SafeObject* playerTarget() override { return target; }
  Vect2f playerPosition() override { return player; }
  Vect2f entityPosition(SafeObject& entity) override { return static_cast<FakeEntity&>(entity).at; }

  bool exists = true;
  bool alive = true;
  SafeObject* target = nullptr;
  Vect2f player;
};

// The quick bar: a control holding check buttons by name.
struct FakeSession : FormSessionPort {
  Control* quickBar() override { return bar.get(); }
  SharedRef<Control> bar;
};

inline std::vector<int>& scaleCalls() {
  static std::vector<int> calls;
  return calls;
}

class FormsTest : public ui_test::ControlsLoaderTest {
 protected:
  void SetUp() override {
    ControlsLoaderTest::SetUp();
    ResetGameClock();
    RegisterScreenshotTypes();  // the settings file is written when the record goes
    RegisterChatChannels();
    Config& config = Config::createGlobal();
    config.formsPos.clear();
    config.formsSize.clear();
    prm().formsPrm = FormsPrm{};
    prm().formsPos.clear();
    gameConstants().dialogDistance = 10.0f;
    AppliedSettings& applied = appliedSettings();
    applied.fullScreenForms = applied.fullScreenFormWidth = applied.fullScreenFormHeight = 0;
    scaleCalls().clear();
    configLinks().clientSize = [](int& w, int& h) {
      w = 640;
      h = 480;
    };
    configLinks().setUiScale = [](int percent) { scaleCalls().push_back(percent); };
    setFormWorld(&world);
    setFormSession(&session);
    writeData("ui/forms/plain.form", "form=plain {\nsize=200,100\nminSize=200,100\n}\n");
  }
  void TearDown() override {
    session.bar = nullptr;
    ControlsLoaderTest::TearDown();
    setFormWorld(nullptr);
    setFormSession(nullptr);
    SetGameInterfaceStarted(false);
    ResetConfigLinks();
    Config::destroyGlobal();
    prm().formsPrm = FormsPrm{};
    prm().formsPos.clear();
    ResetGameClock();
  }

  // The forms entry of a window name, created in order.
  static FormPrm& entry(const char* windowName) {
    FormsPrm::FormList& forms = prm().formsPrm.forms;
    forms.push_back({windowName, FormPrm{}});
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
    return *prm().formsPrm.GetFormPrm(windowName);
  }
  // Advances the game clock.
  static void advance(int ms) { UpdateGameClock(static_cast<float>(ms) / 1000.0f); }
  // One frame of the window loop: each window still alive gets its quant while a counted
  // reference holds it.
  static void frame(const std::vector<SafePtr<Control>>& windows) {
    const std::vector<SafePtr<Control>> copy = windows;
    for (const SafePtr<Control>& handle : copy) {
      Control* window = handle.get();
      if (!window) continue;
      SharedRef<Control> hold(window);
      static_cast<FormHandle*>(window)->windowQuant();
    }
  }
  // A quick bar with check buttons of these names.
  void makeQuickBar(std::initializer_list<const char*> buttons) {
    session.bar = new DControl;
    for (const char* n : buttons) {
      auto* b = new CheckButton;
      b->name = n;
      session.bar->appendChild(b);
    }
  }
  bool barChecked(const char* n) {
    return (session.bar->findChild(n, false)->flags & CheckButton::checked) != 0;
  }

  FakeWorld world;
  FakeSession session;
};

}  // namespace forms_test
