// The chat input of the message panel on the real session object: a chat window built
// from a small layout, the frames the link queues, the chat store's lines.
#include <gtest/gtest.h>

#include "interface/controls/combo_box.h"
#include "interface/controls/edit_box.h"
#include "interface/core/control_load.h"
#include "app/events/input_services.h"
#include "net/login/tests/chat_input_kit.h"
#include "net/login/tests/login_fixture.h"
#include "platform/tests/scoped_restore.h"

namespace login_test {
namespace {

class PrivilegedEntity : public session_test::FakeEntity {
 public:
  PrivilegedEntity(std::uint32_t id, std::uint32_t bits) : FakeEntity(id), bits_(bits) {}
  bool hasPrivilege(std::uint32_t low, std::uint32_t) const override { return (bits_ & low) != 0; }

 private:
  std::uint32_t bits_;
};

constexpr std::uint32_t kWhisper = 7u << 8;
constexpr std::uint32_t kParty = 1u << 8;

class ChatInputTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    chat.window = MakeChatWindow();
    previousChat_ = setChatPort(&chat);
    Config::global().chat.ensureDefaults();
    for (int i = 0; i < 15; ++i) Config::global().chat.colors[i] = 0xFF000000u + static_cast<std::uint32_t>(i);
    client->setPlayer(new PrivilegedEntity(1, 0));
    queued.clear();
  }
  void TearDown() override {
    client->setPlayer(nullptr);
    setChatPort(previousChat_);
    LoginTest::TearDown();
  }
  EditBox* input() { return client->chatInput(); }
  ComboBox* channels() { return dynamic_cast<ComboBox*>(chat.window->findChild("messageType", true)); }
  bool panelShown() { return shown(chat.window->findChild("panel", true)); }
  // Types the text into the open input and presses Enter.
  void enter(const std::u16string& text) {
    input()->setText(text, true);
    client->onChatAccept(input());
  }
  // The ids and channel words of the frames queued since the last call.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> sentLines() {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
    for (const Frame& f : queued) {
      std::uint32_t word = 0;
      if (f.id != CQ_SYS_MESSAGE && f.payload.size() >= 4) std::memcpy(&word, f.payload.data(), 4);
      out.emplace_back(f.id, word);
    }
    queued.clear();
    return out;
  }

  ChatWindowPort chat;

 private:
  ChatPort* previousChat_ = nullptr;
};

TEST_F(ChatInputTest, OpeningShowsTheInputOnTheChannel) {
  EXPECT_FALSE(panelShown() && client->chatInputOpen);
  client->openChatInput();
  EXPECT_TRUE(client->chatInputOpen);
  EXPECT_TRUE(panelShown());
  EXPECT_EQ(ui().focus.get(), input());
  EXPECT_EQ(input()->color, Config::global().chat.colors[ChatChannelByKind[3]]);
  EXPECT_EQ(channels()->list->selectedItem()->id, 3);
  // Kinds 5 and 6 only for the privileges 27 and 28.
  struct Case {
    std::uint32_t bits;
    bool five, six;
  } cases[] = {{0, false, false}, {1u << 27, true, false}, {1u << 28, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    client->setPlayer(new PrivilegedEntity(1, c.bits));
    client->openChatInput();
    EXPECT_EQ(shown(channels()->list->findItem(5)), c.five);
    EXPECT_EQ(shown(channels()->list->findItem(6)), c.six);
    EXPECT_TRUE(shown(channels()->list->findItem(4)));
  }
}

TEST_F(ChatInputTest, MessageIdsByKindAndSlashCommands) {
  struct Case {
    std::uint32_t channel;
    std::u16string text;
    std::uint16_t id;
  } cases[] = {
      {3u << 8, u"hello", CQ_MESSAGE},       {4u << 8, u"guild", CQ_PRIV_MESSAGE},
      {5u << 8, u"x", CQ_PRIV_MESSAGE},      {6u << 8, u"y", CQ_PRIV_MESSAGE},
      {0u << 8, u"say", CQ_MESSAGE},         {10u << 8, u"z", CQ_MESSAGE},
      {3u << 8, u"/who all", CQ_SYS_MESSAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(session_test::utf8(c.text));
    client->addMessage(u"", c.channel);
    enter(c.text);
    ASSERT_EQ(queued.size(), 1u);
    const Frame f = queued[0];
    EXPECT_EQ(f.id, c.id);
    session_test::Bytes expected;
    if (c.id == CQ_SYS_MESSAGE) {
      expected.wstr(c.text.substr(1));
    } else {
      expected.u32(c.channel).wstr(c.text);
    }
    EXPECT_EQ(f.payload, expected.b);
    queued.clear();
    EXPECT_FALSE(client->chatInputOpen);
    EXPECT_FALSE(panelShown());
  }
  EXPECT_TRUE(chat.lines.empty());
}

TEST_F(ChatInputTest, Whispers) {
  // The prefix with the caret after it.
  client->addMessage(u"Ann: ", kParty);
  client->addMessage(u"Ann: ", kWhisper);
  EXPECT_EQ(client->whisperTarget, u"Ann: ");
  EXPECT_EQ(input()->getText(), u"Ann: ");
  EXPECT_EQ(input()->caretIndex(), 5);
  // With the separator: sent as a whisper and echoed on channel 5 under the player's name.
  enter(u"Ann: hi");
  EXPECT_EQ(sentLines(), (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{CQ_MESSAGE, kWhisper}}));
  ASSERT_EQ(chat.lines.size(), 1u);
  EXPECT_EQ(chat.lines[0].channel, 5);
  EXPECT_EQ(chat.lines[0].author, u"hero");
  // A whisper line that lost its "name: " names no one: nothing goes out, on no channel,
  // and the text stays in the input.
  client->addMessage(u"", kWhisper);
  for (const char16_t* line : {u"just text", u"Ann:hi"}) {
    SCOPED_TRACE(session_test::utf8(line));
    enter(line);
    EXPECT_TRUE(sentLines().empty());
    EXPECT_EQ(input()->getText(), line);
    EXPECT_EQ(client->messageType, kWhisper);
    EXPECT_EQ(chat.lines.size(), 1u);  // no echo either
  }
}

TEST_F(ChatInputTest, EscapeClearsThenCloses) {
  client->openChatInput();
  input()->setText(u"draft", true);
  client->onChatCancel(input());
  EXPECT_TRUE(client->chatInputOpen);
  EXPECT_EQ(input()->getText(), u"");
  client->onChatCancel(input());
  EXPECT_FALSE(client->chatInputOpen);
  EXPECT_FALSE(panelShown());
  // A whisper keeps its target from the text before ":".
  client->addMessage(u"Ann: ", kWhisper);
  input()->setText(u"Bob: later", true);
  client->onChatCancel(input());
  EXPECT_EQ(client->whisperTarget, u"Bob: ");
  EXPECT_TRUE(client->chatInputOpen);
  EXPECT_TRUE(queued.empty());
}

TEST_F(ChatInputTest, TheChannelListSwitchesTheOpenInput) {
  client->openChatInput();
  input()->setText(u"keep", true);
  channels()->list->select(channels()->list->findItem(0));
  frame(10, false);
  EXPECT_EQ(client->messageType, 0u);
  EXPECT_EQ(client->lastChannel, 0u);
  EXPECT_EQ(input()->getText(), u"keep");
  EXPECT_EQ(input()->color, Config::global().chat.colors[ChatChannelByKind[0]]);
  // A closed input is not switched.
  client->hideChatInput();
  channels()->list->select(channels()->list->findItem(2));
  frame(10, false);
  EXPECT_EQ(client->messageType, 0u);
}

TEST_F(ChatInputTest, FocusLossKeepsOrClosesTheInput) {
  client->buildGameInterface();
  Control* popup = CreateControl("panel");
  ui().root.appendChild(popup);
  chat.popupWindow = popup;
  Control* line = CreateControl("text");
  chat.window->appendChild(line);
  Control* elsewhere = CreateControl("editbox");
  ui().root.appendChild(elsewhere);
  struct Case {
    const char* name;
    Control* target;
    bool open;
    Control* focusAfter;
  } cases[] = {
      {"channel list", channels()->list.get(), true, channels()->list.get()},
      {"chat window", chat.window, true, input()},
      {"pop-up", popup, true, input()},
      {"text line", line, true, input()},
      {"other edit box", elsewhere, false, elsewhere},
      {"nothing", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->openChatInput();
    ASSERT_EQ(ui().focus.get(), input());
    ui().setFocus(c.target, false);
    EXPECT_EQ(client->chatInputOpen, c.open);
    EXPECT_EQ(panelShown(), c.open);
    EXPECT_EQ(ui().focus.get(), c.focusAfter);
  }
  chat.popupWindow = nullptr;
  ui().root.removeChild(popup);
  ui().root.removeChild(elsewhere);
}

TEST_F(ChatInputTest, PickingAChannelGivesTheFocusBack) {
  client->buildGameInterface();
  // Rows are chosen by a press only in a list with a skin for the chosen row.
  channels()->list->itemSkins[2].name = "selected";
  struct Case {
    int kind;
    std::uint32_t channel;
  } cases[] = {{0, 0u}, {2, 2u << 8}, {8, 8u << 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    client->openChatInput();
    input()->setText(u"draft", true);
    channels()->openList();
    ASSERT_TRUE(channels()->list->isOpen());
    EXPECT_TRUE(client->chatInputOpen);
    channels()->list->findItem(c.kind)->fireEvent(MouseEventType::lbDown, {1, 1});
    EXPECT_FALSE(channels()->list->isOpen());
    EXPECT_EQ(ui().focus.get(), input());
    EXPECT_TRUE(client->chatInputOpen);
    frame(10, false);
    EXPECT_EQ(client->messageType, c.channel);
    EXPECT_EQ(input()->getText(), u"draft");
  }
}

// A chat port whose links carry one item; whether it has cards is the test's.
class LinkedItemPort : public ChatWindowPort {
 public:
  const ItemRecord* linkedItem(const std::uint8_t* data, int size) override {
    decoded.assign(data, data + size);
    return size > 0 ? item : nullptr;
  }
  bool hasCards(const ItemRecord& i) override { return &i == item && cards; }
  const ItemRecord* item = nullptr;
  bool cards = false;
  std::vector<std::uint8_t> decoded;
};

class CardsWindows : public RecordingWindows {
 public:
  Form* create(GameWindow type, const GameWindowArgs& args) override {
    if (type == GameWindow::Cards) opened.push_back(args.item);
    return RecordingWindows::create(type, args);
  }
  std::vector<const ItemRecord*> opened;
};

TEST_F(ChatInputTest, LinkClicksInsertWithCtrlAndOpenCardsWithout) {
  LinkedItemPort port;
  port.window = chat.window;
  auto chatBack = test_support::Install(setChatPort, &port);
  CardsWindows cardsWindows;
  auto windowsBack = test_support::Install(setGameWindows, &cardsWindows);
  static const int token = 0;
  port.item = reinterpret_cast<const ItemRecord*>(&token);  // never read, only passed on
  const std::uint8_t data[] = {1, 2, 3};

  // Without Ctrl: the item's cards window, only for an item with cards and on a press.
  struct Case {
    MouseEventType type;
    bool cards;
    int dataSize;
    bool opens;
  } cases[] = {{MouseEventType::lbDown, true, 3, true},
               {MouseEventType::lbDown, false, 3, false},
               {MouseEventType::lbDown, true, 0, false},
               {MouseEventType::lbUp, true, 3, false},
               {MouseEventType::mouseOver, true, 3, false}};
  for (const Case& c : cases) {
    port.cards = c.cards;
    cardsWindows.opened.clear();
    client->onChatLink(c.type, u"Sword", data, c.dataSize);
    EXPECT_EQ(cardsWindows.opened.size(), c.opens ? 1u : 0u) << int(c.type) << c.cards << c.dataSize;
    if (c.opens && !cardsWindows.opened.empty()) {
      EXPECT_EQ(cardsWindows.opened[0], port.item);
    }
  }
  EXPECT_FALSE(client->chatInputOpen);

  // With Ctrl: the link opens the closed input and goes in at the caret, in brackets,
  // with its data; a text already in brackets stays as it is; a selection is replaced.
  injected_input().set_key_down(static_cast<int>(plat::VK_CONTROL), true);
  cardsWindows.opened.clear();
  client->onChatLink(MouseEventType::lbDown, u"Sword", data, 3);
  EXPECT_TRUE(client->chatInputOpen);
  EXPECT_TRUE(panelShown());
  EXPECT_EQ(input()->getText(), u"[Sword]");
  ASSERT_EQ(input()->elementCount(), 1);
  ASSERT_FALSE(IsCharElement(input()->elements[0]));
  EXPECT_EQ(ObjectOf(input()->elements[0])->payload, std::vector<std::uint8_t>(data, data + 3));
  input()->setText(u"take  now", true);
  input()->setCaretIndex(5);
  client->onChatLink(MouseEventType::lbDown, u"[Shield]", data, 2);
  EXPECT_EQ(input()->getText(), u"take [Shield] now");
  input()->anchor = 0;
  input()->setCaretIndex(4);
  client->onChatLink(MouseEventType::lbDown, u"Axe", nullptr, 0);
  EXPECT_EQ(input()->getText(), u"[Axe] [Shield] now");
  EXPECT_TRUE(cardsWindows.opened.empty());
  injected_input().set_key_down(static_cast<int>(plat::VK_CONTROL), false);

  // The game interface binds the input's link clicks to the same handler.
  client->buildGameInterface();
  ASSERT_TRUE(input()->onLink);
  port.cards = true;
  Control* cards = ui().root.findChild("cards", false);
  ASSERT_NE(cards, nullptr);
  cards->setVisible(false);
  input()->onLink(MouseEventType::lbDown, u"Sword", data, 3);
  EXPECT_TRUE(shown(cards));
}

}  // namespace
}  // namespace login_test
