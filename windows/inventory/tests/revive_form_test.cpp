// The death window on the fake game clock: opened by the session's frame while the player
// is dead, shown after a moment, counting down to the revival delay, its buttons by the
// kind of location, and gone once the player lives.
#include "windows/inventory/tests/inventory_kit.h"

#include "interface/controls/text.h"
#include "net/link/message_ids.h"
#include "windows/inventory/revive_form.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::revive_form_test {
namespace {

using session_test::utf8;

class ReviveFormTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    for (const char16_t* text : {u"Время до возрождения: ",
                                 u"Вы уверены, что хотите вернуться в башню алхимика? Ваша миссия будет провалена и вы "
                                 u"потеряете весь накопленный опыт, деньги, элениум и собранные теневые вещи."})
      sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    hero->valueParts[ReviveForm::kReviveDelayValue].components[0] = 10;
    hero->setStateFlags(0);  // dead
    holder.held = &here;
    previousHolder_ = setLocationHolder(&holder);
  }
  void TearDown() override {
    setLocationHolder(previousHolder_);
    InventoryTest::TearDown();
  }

  // The session's frame of the windows after the game clock moved on.
  ReviveForm* step(int ms) {
    advance(ms);
    client->updateForms();
    return dynamic_cast<ReviveForm*>(client->findForm("revive"));
  }
  static bool enabled(const Control* c) { return (c->flags & Control::disabled) == 0; }
  static std::string timeText(ReviveForm* w) { return utf8(w->getChild<Text>("time")->text.view()); }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(std::to_string(f.id) + ":" + session_test::hex(f.payload));
    queued.clear();
    return out;
  }

  model_instance_player_c* hero = nullptr;
  session_test::FakeLocation here;
  session_test::FakeHolder holder;

 private:
  LocationHolderPort* previousHolder_ = nullptr;
};

TEST_F(ReviveFormTest, VariantPanelCountdownAndReviveButton) {
  struct Case {
    std::int32_t ftype;
    const char* panel;
    bool reviveAtOnce;
  };
  for (const Case c : {Case{0, "pve", true}, Case{1, "pvp", false}, Case{3, "cave", false}}) {
    SCOPED_TRACE(c.panel);
    here.kindValue = c.ftype;
    ReviveForm* w = step(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->panel, w->findChild(c.panel, false));
    for (const char* other : {"pve", "pvp", "cave"}) EXPECT_EQ(shown(w->findChild(other, false)), other == std::string(c.panel));
    EXPECT_FALSE(shown(w));
    EXPECT_EQ(step(0), w);  // its first frame
    EXPECT_EQ(timeText(w), "Время до возрождения: 10");
    EXPECT_EQ(enabled(w->panel->findChild("revive", false)), c.reviveAtOnce);
    step(1499);
    EXPECT_FALSE(shown(w));
    step(1);
    EXPECT_TRUE(shown(w));
    step(8400);  // 9.9 s after death
    EXPECT_EQ(timeText(w), "Время до возрождения: 1");
    EXPECT_EQ(enabled(w->panel->findChild("revive", false)), c.reviveAtOnce);
    step(100);
    EXPECT_FALSE(shown(w->findChild("time", false)));
    EXPECT_TRUE(enabled(w->panel->findChild("revive", false)));
    client->closeForm("revive");
  }
}

TEST_F(ReviveFormTest, RemainingSecondsRoundUp) {
  ReviveForm* w = step(0);
  ASSERT_NE(w, nullptr);
  step(8800);
  EXPECT_EQ(timeText(w), "Время до возрождения: 2");
}

TEST_F(ReviveFormTest, NoWindowInLocationKindTwo) {
  here.kindValue = 2;
  EXPECT_EQ(step(0), nullptr);
  EXPECT_EQ(step(2000), nullptr);
}

TEST_F(ReviveFormTest, ButtonsSendTheChoice) {
  // Reviving sends 1; leaving a PvP location sends 0 at once.
  here.kindValue = 1;
  ReviveForm* w = step(0);
  ASSERT_NE(w, nullptr);
  click(w->panel, "revive");
  step(10);
  click(w->panel, "leave");
  step(10);
  EXPECT_EQ(sent(), (std::vector<std::string>{"102:01", "102:00"}));
  client->closeForm("revive");

  // An ordinary location: leaving hides the window, which stays registered.
  here.kindValue = 0;
  w = step(0);
  step(1500);
  ASSERT_TRUE(shown(w));
  click(w->panel, "leave");
  EXPECT_EQ(step(10), w);
  EXPECT_FALSE(shown(w));
  EXPECT_EQ(step(10), w);
  EXPECT_EQ(sent(), std::vector<std::string>{});
  client->closeForm("revive");

  // A mission asks first: no sends nothing, yes leaves.
  here.kindValue = 5;
  w = step(0);
  for (const char* answer : {"no", "yes"}) {
    click(w->panel, "leave");
    step(10);
    Form* box = client->findForm("messageBoxYesNo");
    ASSERT_NE(box, nullptr) << answer;
    EXPECT_EQ(utf8(gameWindows().text(*box, "text")).rfind("Вы уверены, что хотите вернуться в башню алхимика?", 0), 0u);
    click(box, answer);
    step(10);
  }
  EXPECT_EQ(sent(), std::vector<std::string>{"102:00"});
}

TEST_F(ReviveFormTest, GoneTheFrameAfterThePlayerLives) {
  ReviveForm* w = step(0);
  ASSERT_NE(w, nullptr);
  SafePtr<Form> watch(w);
  step(2000);
  hero->setStateFlags(model_instance_dynamic_c::kStateMobile | model_instance_dynamic_c::kStateAlive);
  EXPECT_EQ(step(10), nullptr);
  EXPECT_EQ(watch.get(), nullptr);
}

}  // namespace
}  // namespace inventory_test::revive_form_test
