#include "net/login/login_form.h"

#include <gtest/gtest.h>

#include <memory>

#include "interface/controls/button.h"
#include "net/login/md5.h"
#include "net/login/tests/login_fixture.h"
#include "platform/tests/own_network.h"

namespace login_test {
namespace {

class LoginFormTest : public LoginTest {
 protected:
  LoginForm* login() { return dynamic_cast<LoginForm*>(client->findForm("login")); }
  // Login servers on loopback listeners that take the connection and never answer.
  void listenServers(int count) {
    for (int i = 0; i < count; ++i) {
      listeners.push_back(std::make_unique<Listener>());
      BuildPrm::Address a;
      a.address = "127.0.0.1";
      a.port = listeners.back()->port();
      buildPrm().logins.push_back(a);
    }
  }
  int serverOfPeer() const {
    const int port = peerPort();
    for (std::size_t i = 0; i < listeners.size(); ++i)
      if (listeners[i]->port() == port) return static_cast<int>(i);
    return -1;
  }
  void pressOk(const char16_t* password) {
    LoginForm* window = login();
    window->getChild<EditBox>("password")->setText(password, true);
    click(window, "ok");
  }
  std::vector<std::unique_ptr<Listener>> listeners;
};

TEST_F(LoginFormTest, ConstructorFillsFromTheSettings) {
  struct Case {
    const char16_t* account;
    const char* digest;
    const char16_t* password;  // shown
    const char* focus;
  } cases[] = {
      {u"", "", u"", "login"},
      {u"player", "", u"", "password"},
      {u"player", "0123456789abcdef0123456789abcdef", u"*****", "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus);
    Config& config = Config::global();
    config.login = c.account;
    config.passwordHash = c.digest;
    config.saveLogin = false;
    config.savePassword = true;
    restart();
    LoginForm* window = login();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getChild<EditBox>("login")->getText(), c.account);
    EXPECT_EQ(window->getChild<EditBox>("password")->getText(), c.password);
    EXPECT_EQ(ui().focus.get(), window->findChild(c.focus, true));
    EXPECT_FALSE(window->getChild<CheckButton>("save_login")->flags & CheckButton::checked);
    EXPECT_TRUE(window->getChild<CheckButton>("save_password")->flags & CheckButton::checked);
    EXPECT_FALSE(window->connecting);
    EXPECT_EQ(window->dueTime, -1);
  }
}

TEST_F(LoginFormTest, OkTakesTheDigestAndKeepsItOutOfTheSettingsFile) {
  listenServers(1);
  Config& config = Config::global();
  config.passwordHash = "0123456789abcdef0123456789abcdef";
  restart();
  // The placeholder keeps the digest held from the last login.
  login()->getChild<EditBox>("login")->setText(u"игрок", true);
  pressOk(LoginForm::kPlaceholder);
  frame(10, false);
  EXPECT_EQ(std::string(config.passwordHash.view()), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(config.login.view(), u"игрок");
  EXPECT_FALSE(shown(login()));
  EXPECT_TRUE(login()->connecting);
  const std::string file = readFile(std::string(Config::file_name().view()));
  EXPECT_EQ(file.find("0123456789abcdef"), std::string::npos);

  // A typed password replaces it; the server answers and gets account and digest.
  restart();
  pressOk(u"Пароль123");
  ASSERT_TRUE(frameUntil([&] { return !queued.empty(); }));
  EXPECT_EQ(std::string(config.passwordHash.view()), passwordDigest(u"Пароль123"));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, CQ_PLACE_INFO);
  EXPECT_EQ(queued[0].payload,
            Bytes().str("игрок").str("aa710476e0054592eefcae6ca2d9136e").b);
  EXPECT_EQ(readFile(std::string(Config::file_name().view())).find("aa710476"), std::string::npos);
}

TEST_F(LoginFormTest, ServersAreTriedInTurnFromTheSavedIndex) {
  struct Case {
    int loginIndex;
    std::vector<int> order;  // servers tried while none answers
  } cases[] = {
      {2, {2, 0, 1}},
      {0, {0, 1, 2}},
      {-1, {2, 0, 1}},  // a negative index from the file: its non-negative remainder
      {7, {1, 2, 0}},   // beyond the list
  };
  listenServers(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loginIndex);
    Config::global().loginIndex = c.loginIndex;
    restart();
    pressOk(u"pw");
    std::vector<int> tried;
    for (int i = 0; i < 3; ++i) {
      frame(10, false);
      tried.push_back(serverOfPeer());
      EXPECT_EQ(login()->attempt, i + 1);
      frame(5000, false);  // the wait ends without the server becoming writable
    }
    EXPECT_EQ(tried, c.order);
    // Nothing reached a server; the reset after the last attempt says goodbye.
    EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{CQ_LOGIN_CLOSE});
  }
}

TEST_F(LoginFormTest, TheServerThatAnswersBecomesTheSavedIndex) {
  listenServers(3);
  Config::global().loginIndex = 2;
  restart();
  pressOk(u"pw");
  frame(10, false);
  EXPECT_EQ(serverOfPeer(), 2);
  frame(5000, false);
  frame(10, false);
  EXPECT_EQ(serverOfPeer(), 0);
  // Server 0 completes the connection.
  ASSERT_TRUE(frameUntil([&] { return !queued.empty(); }));
  EXPECT_EQ(Config::global().loginIndex, 0);
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{CQ_PLACE_INFO});
  EXPECT_TRUE(login()->credentialsSent);
  // No answer within the wait: the link closes and the next server is tried.
  frame(5000, false);
  EXPECT_EQ(client->link.socket(), plat::kInvalidSocket);
  EXPECT_FALSE(login()->credentialsSent);
  // The walk goes on from the saved index: attempt 2 from index 0 is server 2 again.
  frame(10, false);
  EXPECT_EQ(serverOfPeer(), 2);
}

TEST_F(LoginFormTest, NoServerLeftShowsTheError) {
  struct Case {
    const char* what;
    int servers;
  } cases[] = {{"all three time out", 3}, {"an empty list", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buildPrm().logins.clear();
    listeners.clear();
    listenServers(c.servers);
    restart();
    pressOk(u"pw");
    for (int i = 0; i < c.servers; ++i) {
      frame(10, false);
      frame(5000, false);
    }
    frame(10, false);
    EXPECT_EQ(client->state, ClientState::Error);
    EXPECT_EQ(errorText(), u"Не могу установить соединение с логин-сервером");
    Config::global().loginIndex = 0;
  }
}

TEST_F(LoginFormTest, RefusedServerResetsTheSession) {
  std::uint16_t closedPort;
  {
    Listener gone;
    closedPort = gone.port();
  }
  BuildPrm::Address a;
  a.address = "127.0.0.1";
  a.port = closedPort;
  buildPrm().logins.push_back(a);
  restart();
  pressOk(u"pw");
  ASSERT_TRUE(frameUntil([&] { return client->state == ClientState::Error; }));
  EXPECT_EQ(errorText().rfind(u"Сервер не найден\nCode: ", 0), 0u);
  EXPECT_EQ(client->findForm("login"), nullptr);
}

// The switch's port is fixed, and another program on the machine may hold it (the sample
// server of `make run` does): the case runs in a network of its own, where it is free.
TEST_F(LoginFormTest, SwitchMakesOneAttemptOnPort8080) {
  if (!orv_test::inOwnNetwork()) return;
  Listener fixed(kLoopback, LoginForm::kSwitchPort);
  ASSERT_EQ(fixed.port(), LoginForm::kSwitchPort) << "port 8080 is held even in a network of the case's own";
  listenServers(2);  // not used with the switch
  plat::setCommandLine(u"orvessa -login 127.0.0.1");
  Config::global().loginIndex = 1;
  restart();
  pressOk(u"pw");
  frame(10, false);
  EXPECT_EQ(peerPort(), LoginForm::kSwitchPort);
  frame(5000, false);
  frame(10, false);
  EXPECT_EQ(errorText(), u"Не могу установить соединение с логин-сервером");

  // Answering: the list's index stays, as the server is not from the list; an empty list
  // does not divide by zero.
  buildPrm().logins.clear();
  restart();
  pressOk(u"pw");
  ASSERT_TRUE(frameUntil([&] { return !queued.empty(); }));
  EXPECT_EQ(Config::global().loginIndex, 1);
  EXPECT_EQ(takeIds(), std::vector<std::uint16_t>{CQ_PLACE_INFO});
}

TEST_F(LoginFormTest, QuitRestartsWhileConnectingAndAsksWhileIdle) {
  listenServers(1);
  restart();
  LoginForm* first = login();
  pressOk(u"pw");
  frame(10, false);
  SafePtr<Control> old(first);
  click(first, "quit");
  frame(10, false);
  EXPECT_EQ(old.get(), nullptr);
  ASSERT_NE(login(), nullptr);
  EXPECT_FALSE(login()->connecting);
  EXPECT_EQ(windows.boxAction.get(), nullptr);

  click(login(), "quit");
  frame(10, false);
  ASSERT_NE(windows.boxAction.get(), nullptr);
  Form* box = client->heldForm(kHeldMessageBox, true);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(gameWindows().text(*box, "text"), u"Хотите выйти из игры?");
  plat::Message m;
  windows.boxAction->exec(false);
  EXPECT_FALSE(plat::peekMessage(m, s_window, plat::WM_CLOSE, plat::WM_CLOSE));
  windows.boxAction->exec(true);
  EXPECT_TRUE(plat::peekMessage(m, s_window, plat::WM_CLOSE, plat::WM_CLOSE));
}

TEST_F(LoginFormTest, PlaceInformationGoesToTheCharacterWindow) {
  restart();
  SafePtr<Control> window(login());
  receive(SA_PLACE_INFO, Bytes().u8(0).u16(0).u16(0).u16(0).u32(0).u8(0).u32(0).u64(0).u32(0).u16(0).u64(0).u16(0).b);
  receive(SA_PLACE_INFO, {});  // dropped with the received data when the link closes
  frame(10, false);
  EXPECT_EQ(window.get(), nullptr);
  EXPECT_NE(client->findForm("selectChar"), nullptr);
  EXPECT_EQ(client->link.receiveRead(), client->link.receiveWrite());
}

}  // namespace
}  // namespace login_test
