// The main menu on the session object with the service windows' port: the options page
// openers, the three questions and their answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/link/message_ids.h"
#include "platform/window.h"
#include "windows/services/main_menu.h"
#include "windows/services/tests/options_kit.h"

namespace {

class MainMenuTest : public options_test::OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    for (const char16_t* text : {u"Хотите сменить персонажа?", u"Хотите сменить учетную запись?"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    setGameWindows(&port);
    client->state = ClientState::InGame;
    menu = client->toggleMainMenu();
    ASSERT_NE(dynamic_cast<MainMenu*>(menu.get()), nullptr);
    queued.clear();
    closePosted();
  }
  void TearDown() override {
    port.boxAction = nullptr;
    setGameWindows(&optionsWindows);
    OptionsTest::TearDown();
  }

  // One frame of the menu, held for the call as the window loop holds it.
  bool step() {
    const SharedRef<Control> hold(menu.get());
    return static_cast<MainMenu*>(menu.get())->windowQuant();
  }
  void clickMenu(const char* button) { LoginTest::click(menu.get(), button); }
  int pendingClicks(const char* button) {
    return menu->findChild(button, true)->eventCounts[static_cast<int>(MouseEventType::lbClick)];
  }
  // The button's question asked in one frame and answered.
  void answer(const char* button, bool yes) {
    clickMenu(button);
    EXPECT_FALSE(step());
    ASSERT_NE(port.boxAction.get(), nullptr);
    port.boxAction->exec(yes);
  }
  Form* optionsWindow() { return client->findForm("options"); }
  std::string optionsPage() { return static_cast<Options*>(optionsWindow())->currentPage(); }
  // Whether WM_CLOSE was posted to the main window since the last look.
  static bool closePosted() {
    plat::Message m;
    bool posted = false;
    while (plat::peekMessage(m, s_window, plat::WM_CLOSE, plat::WM_CLOSE)) posted = true;
    return posted;
  }

  options_test::RecordingServicesWindows port;
  SafePtr<Form> menu;
};

// An open options window is closed by a page button, a hidden one shown on its own page,
// and without one a new window opens on the button's page; the menu stays open.
TEST_F(MainMenuTest, PageButtonsToggleTheOptionsWindow) {
  clickMenu("graphics");
  EXPECT_TRUE(step());
  ASSERT_NE(optionsWindow(), nullptr);
  EXPECT_EQ(optionsPage(), "graphics");

  gameWindows().show(*optionsWindow(), false);
  clickMenu("sound");
  EXPECT_TRUE(step());
  ASSERT_NE(optionsWindow(), nullptr);
  EXPECT_TRUE(shown(optionsWindow()));
  EXPECT_EQ(optionsPage(), "graphics");

  clickMenu("interface");
  EXPECT_TRUE(step());
  EXPECT_TRUE(optionsWindow() == nullptr || !shown(optionsWindow()));
  clickMenu("interface");
  EXPECT_TRUE(step());
  ASSERT_NE(optionsWindow(), nullptr);
  EXPECT_TRUE(shown(optionsWindow()));
  EXPECT_EQ(optionsPage(), "interface");
  EXPECT_NE(menu->parent(), nullptr);
}

// Each question with the box's default captions; "no" leaves the menu and changes nothing.
TEST_F(MainMenuTest, NoToAQuestionChangesNothing) {
  struct Case {
    const char* button;
    const char16_t* question;
  } cases[] = {{"character", u"Хотите сменить персонажа?"},
               {"login", u"Хотите сменить учетную запись?"},
               {"quit", u"Хотите выйти из игры?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    port.boxAction = nullptr;
    answer(c.button, false);
    EXPECT_EQ(port.boxText, c.question);
    EXPECT_EQ(port.captions, (std::vector<std::u16string>{u"", u""}));
    EXPECT_NE(menu.get(), nullptr);
    EXPECT_EQ(client->findForm("mainMenu"), menu.get());
    EXPECT_TRUE(queued.empty());
    EXPECT_FALSE(closePosted());
    EXPECT_EQ(client->state, ClientState::InGame);
    EXPECT_FALSE(client->changingCharacter);
  }
}

TEST_F(MainMenuTest, YesToChangeCharacterSendsTheRequestAndRemovesTheMenu) {
  answer("character", true);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].id, CQ_CHANGE_CHAR);
  EXPECT_TRUE(queued[0].payload.empty());  // length and id only: 4 bytes
  EXPECT_TRUE(client->changingCharacter);
  EXPECT_EQ(menu.get(), nullptr);
  EXPECT_EQ(client->findForm("mainMenu"), nullptr);
}

TEST_F(MainMenuTest, YesToChangeAccountRemovesTheMenuAndShowsTheLogin) {
  answer("login", true);
  EXPECT_EQ(menu.get(), nullptr);
  EXPECT_EQ(client->state, ClientState::Login);
  EXPECT_NE(client->findForm("login"), nullptr);
}

TEST_F(MainMenuTest, YesToQuitClosesTheMainWindow) {
  answer("quit", true);
  EXPECT_TRUE(closePosted());
  EXPECT_TRUE(queued.empty());
}

// Only the first button clicked in the table's order acts in a frame; the other click
// waits for the next frame.
TEST_F(MainMenuTest, TwoClicksInOneFrameActInTableOrder) {
  clickMenu("quit");
  clickMenu("graphics");
  EXPECT_TRUE(step());
  EXPECT_NE(optionsWindow(), nullptr);
  EXPECT_EQ(port.boxAction.get(), nullptr);
  EXPECT_EQ(pendingClicks("quit"), 1);
  EXPECT_FALSE(step());
  EXPECT_EQ(port.boxText, u"Хотите выйти из игры?");

  // "cancel" comes first: the menu goes and the page button's click is never taken.
  clickMenu("sound");
  clickMenu("cancel");
  Form* options = optionsWindow();
  EXPECT_FALSE(step());
  EXPECT_EQ(menu.get(), nullptr);
  EXPECT_EQ(optionsWindow(), options);
  EXPECT_TRUE(shown(options));
}

}  // namespace
