// The notices window on the fake wall clock: the countdown to an event or to the notice's
// end, news sent to the chat, paging, deleting and the actions by kind.
#include "windows/inventory/tests/inventory_kit.h"

#include "entities/dynamic/tests/fake_world_player.h"
#include "interface/controls/text.h"
#include "net/link/message_ids.h"
#include "windows/inventory/notification_form.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::notification_form_test {
namespace {

using session_test::utf8;

class NotificationFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    // The kinds' texts are localized once, on first use.
    for (const char16_t* text : {u"дн.", u"час.", u"мин.", u"сек.", u"Осада на замок <message> начнется через",
                                 u"Портал закроется через", u"Портал закрыт", u"Первая стадия осады завершена",
                                 u"Бой начат", u"Бой завершен", u"Замок был захвачен гильдией <message>"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    clock.setUnixTime(kNow);
    previousChat_ = setChatPort(&chat);
  }
  void TearDown() override {
    setChatPort(previousChat_);
    InventoryTest::TearDown();
  }

  static constexpr std::int64_t kNow = 1'700'000'000;

  static EventNotice notice(std::uint16_t kind, std::uint32_t id, std::int64_t expiry = kNow + 3600,
                            std::int64_t eventTime = 0, const char16_t* parameter = u"Северный", std::uint8_t chatOnly = 0) {
    EventNotice n;
    n.parameter = parameter;
    n.expiry = expiry;
    n.eventTime = eventTime;
    n.kind = kind;
    n.id = id;
    n.chatOnly = chatOnly;
    return n;
  }
  // The notices arrive as the server sends them; the session opens the window and steps it.
  NotificationForm* arrive(const std::vector<EventNotice>& list) {
    session_test::Bytes payload;
    payload.u16(static_cast<std::uint16_t>(list.size()));
    for (const EventNotice& n : list) {
      payload.str(utf8(n.parameter)).i64(n.expiry).i64(n.eventTime).u16(n.kind).u32(n.id).u8(n.chatOnly);
    }
    receive(SQ_NOTIFY_EVENT, payload.b);
    client->receiveQuant();
    return window();
  }
  NotificationForm* window() { return dynamic_cast<NotificationForm*>(client->findForm("notification")); }
  // One frame of the windows, the wall clock moved on by seconds.
  NotificationForm* step(std::int64_t seconds = 0) {
    clock.setUnixTime(clock.unixTime() + seconds);
    client->updateForms();
    return window();
  }
  static std::string textOf(NotificationForm* w, const char* child) { return utf8(w->getChild<Text>(child)->text.view()); }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(std::to_string(f.id) + ":" + session_test::hex(f.payload));
    queued.clear();
    return out;
  }

  entity_test::ChatLines chat;

 private:
  ChatPort* previousChat_ = nullptr;
};

TEST_F(NotificationFormTest, CountsDownToTheExpiryAndDropsTheNotice) {
  NotificationForm* w = arrive({notice(2, 1, kNow + 3725)});
  ASSERT_NE(w, nullptr);
  SafePtr<Form> watch(w);
  EXPECT_EQ(textOf(w, "text"), "Портал закроется через");
  EXPECT_TRUE(shown(w->findChild("time", false)));
  EXPECT_EQ(textOf(w, "time"), "1 час. 02 мин. 05 сек.");
  step(3724);
  EXPECT_EQ(textOf(w, "time"), "1 сек.");
  step(1);
  EXPECT_EQ(watch.get(), nullptr);
  EXPECT_TRUE(client->notices.empty());
}

TEST_F(NotificationFormTest, EventTimeIsTheCountdownTargetAndOtherKindsHideIt) {
  NotificationForm* w = arrive({notice(0, 1, kNow + 3600, kNow + 90), notice(7, 2)});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(textOf(w, "text"), "Осада на замок Северный начнется через");
  EXPECT_EQ(textOf(w, "time"), "1 мин. 30 сек.");
  step(100);  // past the event: 0, still shown until the notice expires
  EXPECT_EQ(textOf(w, "time"), "0 сек.");
  click(w, "next");
  step();
  step();
  EXPECT_EQ(textOf(w, "text"), "Бой начат");
  EXPECT_FALSE(shown(w->findChild("time", false)));
}

TEST_F(NotificationFormTest, NewsGoesToTheChatOnly) {
  // Alone, the window closes in the frame it was opened in.
  EXPECT_EQ(arrive({notice(22, 1, kNow + 60, 0, u"<b>Волки", 1)}), nullptr);
  EXPECT_TRUE(client->notices.empty());
  ASSERT_EQ(chat.lines.size(), 1u);
  EXPECT_EQ(chat.lines[0].first, kNoticeChannel);
  EXPECT_EQ(utf8(chat.lines[0].second), "Замок был захвачен гильдией <b>Волки");

  // Beside another notice, never shown.
  NotificationForm* w = arrive({notice(9, 1, kNow + 60, 0, u"", 1), notice(22, 2, kNow + 60, 0, u"<b>Волки")});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(client->notices.size(), 1u);
  // The guild name is the server's text inside markup: it shows literally.
  EXPECT_EQ(utf8(w->getChild<Text>("text")->text.view()), utf8(u"Замок был захвачен гильдией " + EscapeMarkup(u"<b>Волки")));
  EXPECT_NE(utf8(EscapeMarkup(u"<b>Волки")), "<b>Волки");
}

TEST_F(NotificationFormTest, PagingAndDeleting) {
  NotificationForm* w = arrive({notice(3, 1), notice(4, 2), notice(7, 3)});
  ASSERT_NE(w, nullptr);
  SafePtr<Form> watch(w);
  const auto buttons = [&] { return std::make_pair(shown(w->findChild("prev", false)), shown(w->findChild("next", false))); };
  EXPECT_EQ(buttons(), std::make_pair(false, true));
  click(w, "next");
  step();
  step();
  EXPECT_EQ(buttons(), std::make_pair(true, true));
  click(w, "next");
  step();
  step();
  EXPECT_EQ(buttons(), std::make_pair(true, false));
  EXPECT_EQ(textOf(w, "text"), "Бой начат");
  click(w, "prev");
  step();
  step();
  EXPECT_EQ(textOf(w, "text"), "Первая стадия осады завершена");

  // Deleting the shown notice slides the next into view.
  click(w, "delete");
  step();
  step();
  EXPECT_EQ(textOf(w, "text"), "Бой начат");
  ASSERT_EQ(client->notices.size(), 2u);
  EXPECT_EQ(client->notices[0].id, 1u);
  // Deleting the last one closes the window.
  click(w, "delete");
  step();
  step();
  EXPECT_EQ(textOf(w, "text"), "Портал закрыт");
  click(w, "delete");
  step();
  EXPECT_TRUE(client->notices.empty());
  step();  // the next frame finds the list empty
  EXPECT_EQ(watch.get(), nullptr);
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(NotificationFormTest, ActionsByKind) {
  struct Case {
    std::uint16_t kind;
    const char* button;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {0, "run", {"215:09000000"}},  {14, "run", {"215:09000000"}}, {24, "run", {"215:09000000"}},
      {23, "run", {"216:09000000"}}, {7, "run", {}},                {23, "delete", {"215:09000000"}},
      {0, "delete", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.button);
    NotificationForm* w = arrive({notice(c.kind, 9)});
    ASSERT_NE(w, nullptr);
    click(w, c.button);
    step();
    EXPECT_EQ(sent(), c.requests);
    client->closeForm("notification");
  }
}

}  // namespace
}  // namespace inventory_test::notification_form_test
