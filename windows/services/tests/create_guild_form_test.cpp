// The guild creation window on the windows' kit with the player's own entity: which typed
// names are reserved, one request at a time, the server's answers through the session,
// and creating or giving up, as the bytes queued on the link.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/config/prm.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "windows/inventory/names/name_check.h"
#include "windows/inventory/tests/inventory_kit.h"
#include "windows/services/create_guild_form.h"
#include "windows/services/services_windows.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::create_guild_form_test {
namespace {

using session_test::utf8;

// Stored under the form's price key in SetUp. The ok caption shows it as 500, and purses of 500
// and 499 test both sides of it.
constexpr int kPrice = 500;

// The expected lock request as "id:hex", with the name written as UTF-8 text. With an empty name
// it is the frame the cancel case expects.
std::string lock(std::u16string_view name) {
  return std::to_string(CQ_GUILD_LOCK_NAME) + ":" + session_test::hex(Bytes().str(utf8(name)).b);
}
// Nothing follows the colon because the create request has no payload.
const std::string kCreate = std::to_string(CQ_GUILD_CREATE) + ":";

// The tests start with a real player in a location and 1000 in the first purse slot, twice the
// price. type() and answer() push input in; sent() takes the queued frames out, so a check sees
// what was queued since the last one.
class CreateGuildTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    // The name expressions are set up before a form can check a typed name, and TearDown frees
    // them last, after the base teardown.
    nameRegexInit();
    setGameWindows(&servicesPort);
    previousPrices_ = slotPrice();
    // The price lies between two unrelated entries, so a lookup that ignored the key would show 7
    // or 9 instead of 500.
    slotPrice() = {{0x0D000000, 7}, {static_cast<int>(CreateGuildForm::kPriceKey), kPrice}, {0x0E000001, 9}};
    prm().noMoneyColor = {1, 0, 0, 1};
    prm().currencyColors[0] = {1, 1, 0, 1};
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->purse = {1000, 0, 0, 0};
    client->state = ClientState::InGame;
    holder.held = &here;
    previousHolder_ = setLocationHolder(&holder);
    // Each source text becomes its own translation, so captions can be compared with the literals
    // in the tests.
    for (const char16_t* text : {u"Ок ", u"Не хватает денег"})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    queued.clear();
  }
  void TearDown() override {
    setLocationHolder(previousHolder_);
    slotPrice() = previousPrices_;
    prm().noMoneyColor = {1, 1, 1, 1};
    prm().currencyColors[0] = {1, 1, 1, 1};
    InventoryTest::TearDown();
    nameRegexFree();
  }

  CreateGuildForm* open() { return dynamic_cast<CreateGuildForm*>(client->toggleCreateGuild()); }
  CreateGuildForm* window() { return dynamic_cast<CreateGuildForm*>(client->findForm("createGuild")); }
  // The name typed, then a frame of the session's windows.
  void type(std::u16string_view name) {
    window()->getChild<EditBox>("text")->setText(name, true);
    client->updateForms();
  }
  void answer(std::uint8_t reserved) {
    receive(SA_GUILD_LOCK_RESULT, Bytes().u8(reserved).b);
    client->receiveQuant();
  }
  std::vector<std::string> sent() { return sentFrames(); }
  bool okEnabled() { return (window()->getChild<Control>("ok")->flags & Control::disabled) == 0; }
  std::string okText() { return utf8(window()->getChild<Control>("ok")->getCaptionText()->text.view()); }

  ServicesWindowsPort servicesPort;
  session_test::FakeLocation here;
  session_test::FakeHolder holder;
  model_instance_player_c* hero = nullptr;

 private:
  std::vector<std::pair<int, int>> previousPrices_;
  LocationHolderPort* previousHolder_ = nullptr;
};

TEST_F(CreateGuildTest, OnlyValidNamesAreReservedWithoutTheirSurroundingBlanks) {
  struct Case {
    std::u16string typed;
    const char16_t* reserved;  // null: nothing sent
  };
  const Case cases[] = {
      {u"Гильдия", u"Гильдия"},
      {u"Светлый Орден", u"Светлый Орден"},
      {u"Светлый-Орден", u"Светлый-Орден"},
      {u"  Ёлка  ", u"Ёлка"},
      {u"гильдия", nullptr},         // a small first letter
      {u"Guild", nullptr},           // Latin
      {u"Светлый  Орден", nullptr},  // two blanks
      {u"Светлый Орден Тьмы", nullptr},
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.typed));
    ASSERT_NE(open(), nullptr);
    type(c.typed);
    EXPECT_EQ(sent(), c.reserved ? std::vector<std::string>{lock(c.reserved)} : std::vector<std::string>{});
    // A name that fails the check ends in kRefused, the same state a refusal by the server gives,
    // though nothing was sent.
    EXPECT_EQ(window()->lockState, c.reserved ? CreateGuildForm::kPending : CreateGuildForm::kRefused);
    EXPECT_EQ(utf8(window()->lockedName), c.reserved ? utf8(c.reserved) : "");
    // A pending name is not reserved yet, so ok stays disabled for the valid names too.
    EXPECT_FALSE(okEnabled());
    // Closed so that the next open() makes a fresh window. The next case expects its own frame
    // alone, so closing with a request pending must queue nothing.
    client->closeForm("createGuild");
    client->updateForms();
  }
}

TEST_F(CreateGuildTest, OneRequestAtATimeAndTheNewestNameAfterTheAnswer) {
  CreateGuildForm* form = open();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(okText(), utf8(u"Ок <img=ui/icons/iface/gold1.png,3>" + ColorTagText(0)) + "500</color>");
  struct Step {
    const char16_t* typed;  // null: the field left as it is
    int answer;             // SA_GUILD_LOCK_RESULT before the frame; -1 none
    std::vector<std::string> frames;
    int state;
    bool ok;
  };
  // Альфа is asked for and Бета, typed meanwhile, waits; the refusal of Альфа lets Бета go out,
  // and its own refusal is final while the field still holds it. Once Гамма is reserved, a
  // trailing blank keeps ok enabled because the trimmed name is the reserved one, while гамма
  // disables ok without losing the reservation.
  const Step steps[] = {
      {u"Альфа", -1, {lock(u"Альфа")}, CreateGuildForm::kPending, false},
      {u"Бета", -1, {}, CreateGuildForm::kPending, false},  // the first is still pending
      {nullptr, 0, {lock(u"Бета")}, CreateGuildForm::kPending, false},  // refused: the newer name goes
      {nullptr, 0, {}, CreateGuildForm::kRefused, false},  // refused again: not asked again
      {u"бета", -1, {}, CreateGuildForm::kRefused, false},
      {u"Гамма", -1, {lock(u"Гамма")}, CreateGuildForm::kPending, false},
      {nullptr, 1, {}, CreateGuildForm::kReserved, true},
      {u"Гамма ", -1, {}, CreateGuildForm::kReserved, true},
      {u"гамма", -1, {}, CreateGuildForm::kReserved, false},  // invalid now
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed ? utf8(s.typed) : "answer " + std::to_string(s.answer));
    // The answer comes before the frame, so one step covers both the answer and the request it
    // lets through.
    if (s.answer >= 0) answer(static_cast<std::uint8_t>(s.answer));
    if (s.typed)
      type(s.typed);
    else
      client->updateForms();
    EXPECT_EQ(sent(), s.frames);
    EXPECT_EQ(form->lockState, s.state);
    EXPECT_EQ(okEnabled(), s.ok);
  }
}

TEST_F(CreateGuildTest, OkCreatesWithTheMoneyAndCancelGivesTheNameUp) {
  struct Case {
    const char* name;
    std::uint64_t purse;
    const char* button;
    std::vector<std::string> frames;
    Color4f colour;  // of the price
  };
  // 500 pays the price exactly and 499 is one short. The caption's colour tells them apart:
  // currencyColors[0] when the money suffices, noMoneyColor when not. Cancel sends a lock with an
  // empty name, which gives up the reserved one.
  const Case cases[] = {
      {"enough", 500, "ok", {kCreate}, {1, 1, 0, 1}},
      {"short", 499, "ok", {}, {1, 0, 0, 1}},
      {"cancel", 1000, "cancel", {lock(u"")}, {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hero->purse[0] = c.purse;
    CreateGuildForm* form = open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(okText(), utf8(u"Ок <img=ui/icons/iface/gold1.png,3>" + ColorTagFromColor4f(c.colour)) + "500</color>");
    type(u"Орден");
    // The state is set through the port in place of a server answer, so ok can be pressed without
    // one.
    gameWindows().setCreateGuildState(*form, CreateGuildForm::kReserved);
    client->updateForms();
    ASSERT_TRUE(okEnabled());
    // Drops the lock request that type() queued, leaving the frames of the button press for the
    // check below.
    sent();
    click(form, c.button);
    client->updateForms();
    EXPECT_EQ(sent(), c.frames);
    EXPECT_EQ(window(), nullptr);  // closed either way
  }
}

}  // namespace
}  // namespace inventory_test::create_guild_form_test
