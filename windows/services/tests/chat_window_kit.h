// The chat windows' test kit: the real session object, the committed layouts of
// windows/services/layouts in the data folder, the chat store with the windows' factory
// and layout store installed, the session's chat port answering as the shell's does, a
// game windows port that keeps the options window's page and the text prompts' actions,
// and mouse input injected through the interface root.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "net/login/tests/login_fixture.h"
#include "render/device/render_device.h"
#include "windows/services/chat_text.h"
#include "windows/services/chat_window.h"

namespace chat_test {

// The port's chat answers as the shell gives them.
class WindowsChatPort final : public ChatPort {
 public:
  Control* chatWindow() override { return FirstChatWindow(); }
  Control* popup() override { return OpenSmilesPanelControl(); }
  void removePopup() override { RemoveSmilesPanel(); }
};

// The options window's page as the session asks for it.
class OptionsWindows final : public login_test::RecordingWindows {
 public:
  Form* create(GameWindow type, const GameWindowArgs& args) override {
    if (type == GameWindow::Options) pages.emplace_back(args.page);
    return RecordingWindows::create(type, args);
  }
  // The prompt's action and title; its text box's text as the window shows it.
  Form* createEditText(EditTextAction* action, const std::u16string& title, bool allowEmpty) override {
    promptAction = action;
    promptTitle = title;
    return RecordingWindows::createEditText(action, title, allowEmpty);
  }
  void setText(Control& window, std::string_view child, std::u16string_view text) override {
    if (child == "text") promptText = text;
    RecordingWindows::setText(window, child, text);
  }
  std::vector<std::string> pages;
  SharedRef<EditTextAction> promptAction;
  std::u16string promptTitle;
  std::u16string promptText;
};

class ChatWindowTest : public login_test::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The chat windows are the only controls under the root.
    ui().root.removeChild(window);
    window = nullptr;
    std::filesystem::create_directories("data/ui/forms/chat");
    writeLayouts("windows/services/layouts", "ui/forms/chat/");
    screen_[0] = g_renderDevice.viewportWidth;
    screen_[1] = g_renderDevice.viewportHeight;
    setScreen(800, 600);
    ChatData::createGlobal();
    previousFactory_ = setChatWindowFactory(&MakeChatWindow);
    previousStore_ = setChatWindowStore(&StoreChatWindows);
    previousChat_ = setChatPort(&port);
    setGameWindows(&optionsWindows);
    ChatConfig& chat = config();
    chat.tabs.clear();
    for (int id : {0, -1, 1, 2}) {
      ChatConfig::Tab tab;
      tab.id = id;
      tab.filter = 0x7FFF;
      tab.name = TString<char16_t>(std::u16string_view(u"tab" + std::u16string(1, char16_t(u'0' + id + 1))));
      chat.tabs.push_back(tab);
    }
    chat.windows.clear();
    chat.lockPlacement = false;
    chat.alwaysShowBG = true;
    g_renderDevice.frameDt = 0;
  }
  void TearDown() override {
    ui().setCapture(nullptr, false);
    ChatData::destroyGlobal();
    setGameWindows(&windows);
    setChatPort(previousChat_);
    setChatWindowStore(previousStore_);
    setChatWindowFactory(previousFactory_);
    ui().scale = 100;
    setScreen(screen_[0], screen_[1]);
    g_renderDevice.frameDt = 0;
    LoginTest::TearDown();
  }

  static ChatConfig& config() { return Config::global().chat; }
  static ChatData& store() { return ChatData::global(); }
  static void setScreen(int w, int h) {
    g_renderDevice.viewportWidth = std::uint16_t(w);
    g_renderDevice.viewportHeight = std::uint16_t(h);
    ui().lastScreenSize = {short(w), short(h)};
  }
  static ChatConfig::Tab& tab(int id) {
    for (ChatConfig::Tab& t : config().tabs)
      if (t.id == id) return t;
    throw std::runtime_error("no tab");
  }
  static ChatConfig::Window record(std::vector<int> tabs, float x = 0, float y = 0, float w = 300, float h = 120) {
    ChatConfig::Window r;
    r.tabs = std::move(tabs);
    r.pos = Tvec<float, 2>(x, y);
    r.size = Tvec<float, 2>(w, h);
    return r;
  }
  // A window of the record, appended to the store as createWindows does.
  static ChatWindow* make(const ChatConfig::Window& r) {
    auto* w = static_cast<ChatWindow*>(MakeChatWindow(r));
    store().windows.push_back({w, w});
    return w;
  }
  static std::vector<ChatWindow*> windowsOfStore() {
    std::vector<ChatWindow*> out;
    for (const ChatData::WindowEntry& e : store().windows) out.push_back(static_cast<ChatWindow*>(e.window));
    return out;
  }
  static std::vector<int> idsOfButtons(const ChatWindow* w) {
    std::vector<int> ids;
    for (const ChatWindow::TabButton* b : w->tabButtons()) ids.push_back(b->tabId);
    return ids;
  }
  static ChatWindow::TabButton* button(const ChatWindow* w, int tabId) {
    for (ChatWindow::TabButton* b : w->tabButtons())
      if (b->tabId == tabId) return b;
    return nullptr;
  }
  static bool shownOnScreen(const Control* c) {
    for (; c; c = c->parent())
      if (c->flags & Control::hidden) return false;
    return true;
  }
  static Tvec<short, 2> centre(const Control* c) {
    const Tvec<short, 2> at = c->getAbsolutePos();
    return {short(at.x + c->size.x / 2), short(at.y + c->size.y / 2)};
  }
  static void mouse(MouseEventType type, Tvec<short, 2> at) {
    ui().mousePos = at;
    ui().mouseEvent(type, at);
  }
  // A click: the cursor moved there, pressed and released.
  static void click(Tvec<short, 2> at) {
    mouse(MouseEventType::mouseMove, at);
    mouse(MouseEventType::lbDown, at);
    mouse(MouseEventType::lbUp, at);
  }
  // A press on the tab's button, moves through the points, a release at the last.
  static void dragTab(ChatWindow::TabButton* b, std::vector<Tvec<short, 2>> path) {
    const Tvec<short, 2> from = centre(b);
    mouse(MouseEventType::mouseMove, from);
    mouse(MouseEventType::lbDown, from);
    for (const Tvec<short, 2>& p : path) mouse(MouseEventType::mouseMove, p);
    mouse(MouseEventType::lbUp, path.empty() ? from : path.back());
  }
  void render(ChatWindow* w, float dt) {
    g_renderDevice.frameDt = dt;
    advance(int(dt * 1000.0f + 0.5f));
    w->renderSelf(w->getAbsolutePos());
  }

  WindowsChatPort port;
  OptionsWindows optionsWindows;

 private:
  std::uint16_t screen_[2] = {0, 0};
  ChatWindowFactory previousFactory_ = nullptr;
  ChatWindowStore previousStore_ = nullptr;
  ChatPort* previousChat_ = nullptr;
};

}  // namespace chat_test
