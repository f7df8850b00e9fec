// The login windows on the real session object: layouts from net/login/layouts written
// into the data folder, a link whose queued frames the tests see, a fake clock for the
// tick count and the frame clock, and loopback listeners standing in for servers that
// accept the connection but never answer.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config/build_prm.h"
#include "app/localization/localization.h"
#include "interface/controls/edit_box.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/tests/forms_fixture.h"
#include "net/link/message_ids.h"
#include "net/link/tests/loopback_listener.h"
#include "net/link/tests/netlink_access.h"
#include "net/session/client.h"
#include "net/session/tests/session_fixture.h"
#include "net/session/tests/stubs.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace login_test {

using session_test::Bytes;
using session_test::Frame;

using Listener = linktest::LoopbackListener;

// 127.0.0.1 as the wire and the link carry it.
constexpr std::uint32_t kLoopback = 0x0100007f;

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default windows, with the yes/no box's action and text kept for the test.
class RecordingWindows : public GameWindowsPort {
 public:
  Form* createMessageBox(MessageBoxAction* action, const std::u16string& yes, const std::u16string& no,
                         float timeout) override {
    boxAction = action;
    return GameWindowsPort::createMessageBox(action, yes, no, timeout);
  }
  SharedRef<MessageBoxAction> boxAction;
};

class LoginTest : public forms_test::FormsTest {
 protected:
  // Every file of a source folder written as a layout of the data folder.
  static void writeLayouts(const char* folder, const std::string& into = "ui/forms/") {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORV_SOURCE_DIR) / folder))
      writeData(into + entry.path().filename().string(), readFile(entry.path()));
  }

  static void SetUpTestSuite() {
    FormsTest::SetUpTestSuite();
    linkStartup();
    plat::WindowCreateParams p;
    p.title = u"login test";
    p.rect = plat::Rect{0, 0, 64, 64};
    s_window = plat::createWindow(p);
    session_stub::stubLinkKey();
  }
  static void TearDownTestSuite() {
    plat::destroyWindow(s_window);
    linkShutdown();
  }

  void SetUp() override {
    FormsTest::SetUp();
    writeLayouts("net/login/layouts");
    plat::setClockSource(&clock);
    plat::setSleepHook([this](std::uint32_t ms) { sleeps.push_back(ms); });
    previousLine_ = plat::commandLine();
    plat::setCommandLine(u"orvessa");
    setGameWindows(&windows);
    shell_window().hwnd = s_window;
    Config::global().protocolVersion = Client::kProtocolVersion;
    // Every text the windows show localizes to itself.
    set_localization_lookup([](const AString& key) -> const WideString* {
      auto it = sourceTexts().find(std::string(key.c_str()));
      return it == sourceTexts().end() ? nullptr : &it->second;
    });
    for (const char16_t* text : kTexts)
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    for (auto [key, text] : kLayoutTexts) sourceTexts()[key] = WideString(text);
    buildPrm().logins.clear();
    client = std::make_unique<Client>(s_window, session_stub::stubLinkKey());
    client->state = ClientState::Login;
    NetLinkTestAccess::observeQueued(client->link, [this](const std::uint8_t* frame, std::uint16_t length) {
      queued.push_back(Frame{static_cast<std::uint16_t>(frame[2] | (frame[3] << 8)),
                             std::vector<std::uint8_t>(frame + 4, frame + length)});
    });
  }
  void TearDown() override {
    client.reset();
    ui().root.removeChildren();
    ui().modal = nullptr;
    buildPrm().logins.clear();
    plat::setCommandLine(previousLine_);
    windows.boxAction = nullptr;
    setGameWindows(nullptr);
    ResetShellWindow();
    plat::setClockSource(nullptr);
    plat::setSleepHook(nullptr);
    set_localization_lookup(nullptr);
    FormsTest::TearDown();
  }

  static std::map<std::string, WideString>& sourceTexts() {
    static std::map<std::string, WideString> texts;
    return texts;
  }
  static constexpr const char16_t* kTexts[] = {
      u"Сервер не найден", u"Соединение с сервером закрыто", u"Не могу установить соединение с логин-сервером",
      u"Хотите выйти из игры?", u"Слот доступен для премиум-аккаунта", u"Удалить персонажа <s>?",
      u"Продлить премиум", u"Купить премиум", u"Осталось ", u"меньше часа"};
  // Texts of the layouts by their keys (a drop-down list one item a line).
  static constexpr std::pair<const char*, std::u16string_view> kLayoutTexts[] = {
      {"ui_bug_kind_items", u"Gameplay\nGraphics\nSound\nInterface\nText\nOther"},
      {"ui_opt_reflection_items", u"Off\nLow\nHigh"},
      {"ui_opt_screenShotsType_items", u"BMP\nJPG\nPNG"},
      {"ui_opt_textureFilter_items", u"Point\nLinear\nAniso 1x\nAniso 2x\nAniso 4x\nAniso 8x\nAniso 16x"},
      {"ui_opt_textureQuality_items", u"High\nMedium\nLow"},
      {"ui_opt_ptransparencyQuality_items", u"Low\nMedium\nHigh"},
      {"ui_party_loot_items", u"Free for all\nRound robin\nLeader\nNeed before greed"},
      {"ui_map_arena", u"Arena"},
      {"ui_chat_channel_items", u"Near\nParty\nGuild\nLocation\nGlobal\nGlobal 2\nGM\nWhisper\nWhisper\nSystem\nSystem"},
  };

  // A fresh login window, the frames the reset queued forgotten.
  void restart() {
    client->showLogin();
    queued.clear();
  }

  // One frame: the socket notifications of the link's own socket (when pumping), the
  // clocks forward by step, the session's frame (windows, then received messages).
  void frame(int stepMs = 100, bool pump = true) {
    if (pump) {
      plat::Message m;
      for (int i = 0; i < 50 && plat::peekMessage(m, s_window, NetLink::kSocketMessage, NetLink::kSocketMessage); ++i)
        client->link.onSocketEvent(m.wParam, m.lParam);
    }
    clock.advanceMs(static_cast<std::uint64_t>(stepMs));
    advance(stepMs);
    client->quant();
  }
  // Frames until the condition holds; false after the bound. Loopback needs a moment
  // between frames, so each one waits briefly for a notification.
  bool frameUntil(const std::function<bool()>& done, int stepMs = 10, int bound = 300) {
    for (int i = 0; i < bound; ++i) {
      if (done()) return true;
      plat::waitMessage(5);
      frame(stepMs);
    }
    return done();
  }

  void receive(std::uint16_t id, const std::vector<std::uint8_t>& payload) {
    const std::vector<std::uint8_t> bytes = session_test::framed(id, payload);
    ASSERT_TRUE(client->link.testAppendReceived(bytes.data(), bytes.size()));
  }

  // The ids queued since the last call.
  std::vector<std::uint16_t> takeIds() {
    std::vector<std::uint16_t> ids;
    for (const Frame& f : queued) ids.push_back(f.id);
    queued.clear();
    return ids;
  }

  // The names of a control's direct children, in order.
  static std::vector<std::string> childNames(const Control* parent) {
    std::vector<std::string> names;
    for (const Control* c = parent->firstChild(); c; c = c->nextSibling()) names.emplace_back(c->name.view());
    return names;
  }
  static void click(Control* window, const char* child) {
    Control* c = window->findChild(child, true);
    ASSERT_NE(c, nullptr) << child;
    ++c->eventCounts[static_cast<int>(MouseEventType::lbClick)];
  }
  // The peer port of the link's socket: 0 without a socket or a peer.
  int peerPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = client->link.socket();
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
  }
  std::uint32_t peerAddress() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int fd = client->link.socket();
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return address.sin_addr.s_addr;
  }
  // The value the settings file holds for the key, read back from the file.
  static std::string savedValue(const std::string& key) {
    const std::string text = readFile(plat::resolvePath(std::string(Config::file_name().view())));
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "<missing>";
    std::size_t p = text.find_first_of("0123456789", at + key.size());
    std::size_t e = text.find_first_not_of("0123456789", p);
    return p == std::string::npos ? "<no value>" : text.substr(p, e - p);
  }
  static bool shown(const Control* c) { return c && (c->flags & Control::hidden) == 0; }
  std::u16string errorText() {
    Form* error = client->heldForm(kHeldError, true);
    return error ? gameWindows().text(*error, "text") : u"<no error window>";
  }

  inline static plat::WindowHandle s_window = nullptr;
  plat::FakeClock clock{1000000};
  std::unique_ptr<Client> client;
  std::vector<Frame> queued;
  std::vector<std::uint32_t> sleeps;
  RecordingWindows windows;

 private:
  std::u16string previousLine_;
};

}  // namespace login_test
