// The shell's chat port on the real session object: the server's chat lines and the
// session's notices reach the message store, the game start empties it, entering the
// world makes and shows the chat windows before the input line is bound, and leaving the
// game view releases them.
#include <gtest/gtest.h>

#include "app/shell/shell_chat_port.h"
#include "interface/controls/edit_box.h"
#include "interface/core/control_load.h"
#include "net/link/message_ids.h"
#include "net/session/tests/session_fixture.h"
#include "windows/services/chat_data.h"
#include "windows/services/tests/chat_fakes.h"

namespace session_test {
namespace {

constexpr char kChatLayout[] =
    "panel=chat,0,0 {\nsize=300,100\nchildren {\n"
    " panel=panel,0,60 {\n  size=300,30\n  children {\n"
    "   editbox=message,0,0 {\n    size=200,20\n   }\n"
    "  }\n }\n}\n}\n";

// The shell's port with the first chat window as the session's chat window, as the chat
// window itself will answer it.
class PortWithWindow : public ShellChatPort {
 public:
  Control* chatWindow() override {
    ChatData* chat = ChatData::globalPtr();
    return chat && !chat->windows.empty() ? chat->windows[0].hold.get() : nullptr;
  }
};

class ShellChatPortTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ChatData::createGlobal();
    previous_ = setChatPort(&port);
  }
  void TearDown() override {
    SessionTest::TearDown();  // the session's end tears the chat down through the port
    setChatPort(previous_);
    ChatData::destroyGlobal();
  }
  ChatData& store() { return ChatData::global(); }

  PortWithWindow port;

 private:
  ChatPort* previous_ = nullptr;
};

TEST_F(ShellChatPortTest, ServerLinesAndNoticesReachTheStoreAndTheGameStartEmptiesIt) {
  // A guild line with an author and an item link, then a notice of the session.
  const std::string link = std::string("look \x01[Sword]\x01") + "FF0000FF" + "00" + "\x01";
  receive(SA_MESSAGE, Bytes().u32((1u << 13) | (2u << 8)).str(link).str("Ann").b);
  client->receiveQuant();
  ShowSystemMessage(u"notice", kNoticeChannel, u"", false);
  ASSERT_EQ(store().messages.size(), 2u);
  const ChatData::Message& line = store().messages[0];
  EXPECT_EQ(line.channel, 3);
  EXPECT_EQ(line.author, u"Ann: ");
  EXPECT_EQ(line.text, u"look Sword");
  ASSERT_EQ(line.marks.size(), 2u);
  EXPECT_EQ(line.marks[0].kind, ChatData::Message::Mark::LinkStart);
  EXPECT_EQ(line.marks[0].data, std::vector<std::uint8_t>{0});
  EXPECT_EQ(store().messages[1].channel, 12);
  EXPECT_EQ(store().messages[1].text, u"notice");
  EXPECT_EQ(store().channelCount[3], 1);

  receive(SA_GAME_STARTED, Bytes().u8(0).u32(12).b);
  client->receiveQuant();
  EXPECT_TRUE(store().messages.empty());
  EXPECT_EQ(store().channelCount[3], 0);
  EXPECT_EQ(store().channelCount[12], 0);
}

TEST_F(ShellChatPortTest, EnteringTheWorldMakesTheWindowsAndLeavingReleasesThem) {
  chat_test::MadeWindows made(store());
  ChatDataWindow* (*const recording)(const ChatConfig::Window&) = setChatWindowFactory(nullptr);
  // The recording windows get the input line's layout.
  static ChatDataWindow* (*s_recording)(const ChatConfig::Window&) = nullptr;
  s_recording = recording;
  setChatWindowFactory([](const ChatConfig::Window& record) {
    ChatDataWindow* window = s_recording(record);
    Control* content = CreateControl("panel");
    window->control().appendChild(content);
    content->loadFromText(kChatLayout, int(sizeof kChatLayout - 1), 0, {0, 0}, true);
    return window;
  });
  const std::vector<ChatConfig::Window> layout = Config::global().chat.windows;

  client->buildGameInterface();
  ASSERT_EQ(made.windows.size(), 1u);
  EXPECT_EQ(made.windows[0]->record.tabs, (std::vector<int>{0, -1}));
  EXPECT_EQ(made.log, std::vector<std::string>{"w0: show"});
  // The input line found in the new window was bound.
  EditBox* input = client->chatInput();
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->onEnter);
  ShowSystemMessage(u"notice", kNoticeChannel, u"", false);
  EXPECT_EQ(store().messages.size(), 1u);

  made.log.clear();
  client->closeForms(0);
  EXPECT_EQ(made.log, std::vector<std::string>{"w0: gone"});
  EXPECT_TRUE(store().windows.empty());
  EXPECT_TRUE(store().messages.empty());
  EXPECT_EQ(client->chatInput(), nullptr);
  // The second tear-down of the session's end finds no windows and stores nothing.
  client.reset();
  ASSERT_EQ(Config::global().chat.windows.size(), layout.size());
  EXPECT_EQ(Config::global().chat.windows[0].tabs, layout[0].tabs);
  setChatWindowFactory(recording);
}

}  // namespace
}  // namespace session_test
