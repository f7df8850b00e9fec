// The way into the game against the loopback servers (net/link/tests/road_server.h),
// driven as a player drives it: clicks at a control's centre and typed characters go
// into the main window's queue, and each frame hands the queue to the interface and the
// link the way the application's window procedure does, moves both clocks on by a fixed
// step and runs the session's and the interface's frame.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "net/link/tests/road_server.h"
#include "net/login/md5.h"
#include "net/login/tests/login_fixture.h"
#include "net/session/tests/stubs.h"

namespace login_test {

using linktest::RoadAccount;
using linktest::RoadCharacter;
using linktest::RoadEvent;
using linktest::RoadScenario;
using linktest::RoadServer;
using linktest::RoadWorld;

// The player's entity reads its id from the spawn record.
class RoadPlayer final : public session_stub::StubPlayer {
 public:
  void readSpawn(PacketReader& reader) override { id = reader.getU32(); }
};

class RoadEntities final : public EntitiesPort {
 public:
  SessionPlayer* createPlayer() override {
    ++players;
    return new RoadPlayer;
  }
  int players = 0;
};

// A location manager that has every location but kUnknown; asked for that one it keeps
// the location it was in, as the world's manager does for an id it cannot load.
class RoadLocations final : public LocationHolderPort {
 public:
  SessionLocation* current() override { return held ? &location : nullptr; }
  void drop() override { held = false; }
  SessionLocation* enterLocation(std::uint32_t id) override {
    entered.push_back(id);
    if (id == kUnknown) return nullptr;
    held = true;
    return &location;
  }
  static constexpr std::uint32_t kUnknown = 4294967295u;
  session_stub::StubLocation location;
  bool held = false;
  std::vector<std::uint32_t> entered;
};

// A yes/no box whose buttons answer its action.
class ClickBox final : public Form {
 public:
  explicit ClickBox(MessageBoxAction* action) : action_(action) {
    name = "messageBoxYesNo";
    size = designSize = {200, 60};
    for (const char* n : {"yes", "no"}) {
      auto* b = new Button;
      b->name = n;
      b->size = b->designSize = {80, 24};
      b->pos = b->designPos = {static_cast<short>(n[0] == 'y' ? 10 : 110), 30};
      appendChild(b);
    }
  }
  ~ClickBox() override { answer(false); }
  void quant() override {
    if (findChild("yes", false)->popClick())
      close(true);
    else if (findChild("no", false)->popClick())
      close(false);
  }
  std::u16string text;

 private:
  void answer(bool yes) {
    SharedRef<MessageBoxAction> action(std::move(action_));
    if (action) action->exec(yes);
  }
  void close(bool yes) {
    SharedRef<Control> hold(this);
    answer(yes);
    if (Control* owner = parent()) owner->removeChild(this);
  }
  SharedRef<MessageBoxAction> action_;
};

// The default windows with an "ok" button on every plain window (the error window's),
// boxes that answer by click, and every window made recorded by name.
class RoadWindows final : public GameWindowsPort {
 public:
  Form* create(GameWindow type, const GameWindowArgs& args) override {
    Form* w = GameWindowsPort::create(type, args);
    created.push_back(std::string(args.name));
    w->size = w->designSize = {200, 100};
    auto* ok = new Button;
    ok->name = "ok";
    ok->size = ok->designSize = {80, 24};
    ok->pos = ok->designPos = {10, 60};
    w->appendChild(ok);
    return w;
  }
  Form* createMessageBox(MessageBoxAction* action, const std::u16string&, const std::u16string&, float) override {
    auto* box = new ClickBox(action);
    ui().root.appendChild(box);
    return box;
  }
  void setText(Control& window, std::string_view child, std::u16string_view text) override {
    if (auto* box = dynamic_cast<ClickBox*>(&window))
      box->text = text;
    else
      GameWindowsPort::setText(window, child, text);
  }
  std::u16string text(Control& window, std::string_view child) override {
    if (auto* box = dynamic_cast<ClickBox*>(&window)) return box->text;
    return GameWindowsPort::text(window, child);
  }
  std::vector<std::string> created;
};

class RoadTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    setGameWindows(&roadWindows);
    for (const char16_t* text : {u"Ошибка авторизации: неверный логин или пароль.", u"Выйти из игры?",
                                 u"Вы потеряете свое место в очереди. Продолжить?",
                                 u"Локация <i> не найдена или доступ запрещен"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    setEntitiesPort(&entities);
    setLocationHolder(&locations);
    NetLinkTestAccess::observeQueued(client->link, nullptr);
    // The controls fixture's probe covers the screen: the player's clicks go past it.
    ui_test::ControlsTest::window->setVisible(false);
    // The frame clock runs ahead of a loaded machine's loopback servers: the attempts
    // wait long enough that only a server that never answers runs out of time.
    savedWaitTime_ = prm().connectWaitTime;
    prm().connectWaitTime = 60.0f;
  }
  void TearDown() override {
    // The session goes before the ports it calls.
    client.reset();
    ui().root.removeChildren();
    setGameWindows(&windows);
    setEntitiesPort(nullptr);
    setLocationHolder(nullptr);
    prm().connectWaitTime = savedWaitTime_;
    LoginTest::TearDown();
  }

  // A session of its own for each case: the windows of the last one gone, the frame
  // loop starting from the choice between the agreement and the login.
  void newSession() {
    client.reset();
    for (Control* c = ui().root.lastChild(); c;) {
      Control* below = c->prevSibling();
      if (c != ui_test::ControlsTest::window) ui().root.removeChild(c);
      c = below;
    }
    plat::Message m;
    while (plat::peekMessage(m, s_window)) {
    }
    client = std::make_unique<Client>(s_window, session_stub::stubLinkKey());
    locations.held = false;
    locations.entered.clear();
    roadWindows.created.clear();
  }

  // The scenario's login server as the only one.
  void useServers(const RoadServer& servers) {
    BuildPrm::Address a;
    a.address = "127.0.0.1";
    a.port = servers.loginPort();
    buildPrm().logins.assign(1, a);
    Config::global().loginIndex = 0;
  }

  // One frame: the main window's queue as the window procedure takes it (a socket
  // notification reaches the link only without an error, else its error is kept as
  // the link's last one; everything else is offered to the interface), then both clocks
  // on by the step, the session's frame and the interface's.
  void step(int stepMs = 10) {
    plat::Message m;
    for (int i = 0; i < 200 && plat::peekMessage(m, s_window); ++i) {
      if (m.message == NetLink::kSocketMessage) {
        const int error = static_cast<int>(static_cast<std::uint32_t>(m.lParam) >> 16);
        if (error == 0)
          client->link.onSocketEvent(m.wParam, m.lParam);
        else
          client->link.setLastError(error);
      } else {
        ui().processMessage(s_window, m.message, m.wParam, m.lParam);
      }
    }
    clock.advanceMs(static_cast<std::uint64_t>(stepMs));
    advance(stepMs);
    client->quant();
    ui().quant();
  }
  // Frames until the condition holds, each after a short wait for the queue so that
  // loopback I/O keeps pace; false after the bound.
  bool until(const std::function<bool()>& done, int bound = 1000) {
    for (int i = 0; i < bound; ++i) {
      if (done()) return true;
      plat::waitMessage(5);
      step();
    }
    return done();
  }
  // A few frames for whatever is on its way to settle.
  void settle(int frames = 20) {
    for (int i = 0; i < frames; ++i) {
      plat::waitMessage(5);
      step();
    }
  }

  // A visible top-level window of that name.
  static Control* window(const char* name) {
    for (Control* c = ui().root.lastChild(); c; c = c->prevSibling())
      if (std::string_view(c->name.c_str()) == name && shown(c)) return c;
    return nullptr;
  }
  // A press and a release at the control's centre.
  static void clickAt(Control* c) {
    ASSERT_NE(c, nullptr);
    const Tvec<short, 2> at = c->getAbsolutePos();
    const intptr_t where = plat::makeLParam(at.x + c->size.x / 2, at.y + c->size.y / 2);
    plat::postMessage(s_window, plat::WM_MOUSEMOVE, 0, where);
    plat::postMessage(s_window, plat::WM_LBUTTONDOWN, plat::MK_LBUTTON, where);
    plat::postMessage(s_window, plat::WM_LBUTTONUP, 0, where);
  }
  // Clicks a control of a visible window and runs the frame that takes the click.
  void press(const char* windowName, const char* control) {
    Control* w = window(windowName);
    ASSERT_NE(w, nullptr) << windowName;
    Control* c = w->findChild(control, true);
    ASSERT_NE(c, nullptr) << windowName << "." << control;
    clickAt(c);
    step();
  }
  // Clicks the edit box and types the text over what it holds.
  void type(const char* windowName, const char* box, std::u16string_view text) {
    press(windowName, box);
    auto* edit = dynamic_cast<EditBox*>(window(windowName)->findChild(box, true));
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(ui().focus.get(), edit);
    edit->focusAndSelectAll();
    for (char16_t ch : text) plat::postMessage(s_window, plat::WM_CHAR, ch, 1);
    step();
  }
  // The login typed and sent.
  void logIn(std::u16string_view account, std::u16string_view password) {
    ASSERT_TRUE(until([] { return window("login") != nullptr; }));
    type("login", "login", account);
    type("login", "password", password);
    press("login", "ok");
  }
  // The row of the server window's list for that world.
  static Control* worldRow(std::int32_t worldId) {
    Control* w = window("selectServer");
    auto* list = w ? dynamic_cast<ListBox*>(w->findChild("list", true)) : nullptr;
    ListBox::Item* row = list ? list->findItem(worldId) : nullptr;
    return row ? row->findChild("world", true) : nullptr;
  }

  // The button of a slot's row in the character window (the row's visible panel).
  static Control* slotButton(std::int32_t slot) {
    Control* w = window("selectChar");
    auto* list = w ? dynamic_cast<ListBox*>(w->findChild("list", true)) : nullptr;
    ListBox::Item* row = list ? list->findItem(slot) : nullptr;
    if (!row) return nullptr;
    for (const char* panel : {"portrait", "portraitDisabled", "empty", "emptyDisabled"})
      if (Control* p = row->findChild(panel, false); p && shown(p)) return p->findChild("button", true);
    return nullptr;
  }

  // The servers' record and the windows on screen, for a failure's message.
  static std::string describe(const RoadServer& servers) {
    std::string out = "record:\n";
    for (const RoadEvent& e : servers.record())
      out += "  " + e.kind + " " + e.role + " #" + std::to_string(e.connection) + " id " + std::to_string(e.id) + "\n";
    out += "windows:";
    for (Control* c = ui().root.firstChild(); c; c = c->nextSibling())
      if (shown(c)) out += std::string(" ") + c->name.c_str();
    return out;
  }

  std::u16string shownError() {
    Form* error = client->heldForm(kHeldError, true);
    return error ? gameWindows().text(*error, "text") : u"";
  }

  RoadWindows roadWindows;
  RoadEntities entities;
  RoadLocations locations;
 private:
  float savedWaitTime_ = 0;
};

}  // namespace login_test
