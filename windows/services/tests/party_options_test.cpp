// The party options window on the session object with the service windows' port: the
// options word shown, sent back and stored, and the read-only window of a member.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "interface/controls/combo_box.h"
#include "net/link/message_ids.h"
#include "net/session/tests/session_fixture.h"
#include "windows/services/party_options.h"
#include "windows/services/tests/options_kit.h"

namespace {

class PartyOptionsTest : public options_test::OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    setGameWindows(&port);
    queued.clear();
  }
  void TearDown() override {
    client->setPlayer(nullptr);
    setGameWindows(&optionsWindows);
    OptionsTest::TearDown();
  }

  PartyOptions* openWith(std::uint32_t word, bool readOnly = false) {
    client->partyOptions = word;
    return dynamic_cast<PartyOptions*>(client->togglePartyOptions(readOnly));
  }
  static PartyOptions* held(Client& c) { return dynamic_cast<PartyOptions*>(c.heldForm(kHeldPartyOptions, true)); }
  // One frame of the window, held for the call as the window loop holds it.
  static bool step(PartyOptions* w) {
    const SharedRef<Control> hold(w);
    return w->windowQuant();
  }
  static bool isChecked(Control* w, const char* name) { return w->findChild(name, true)->flags & CheckButton::checked; }
  static ListBox& modes(Control* w) { return *w->getChild<ComboBox>("lootDistribution")->list.get(); }
  static int mode(Control* w) {
    ListBox::Item* row = modes(w).selectedItem();
    return row ? row->id : -1;
  }
  // The words of the CQ_PARTY_OPTIONS requests queued since the last look.
  std::vector<std::uint32_t> sentWords() {
    std::vector<std::uint32_t> words;
    for (const auto& f : queued)
      if (f.id == CQ_PARTY_OPTIONS && f.payload.size() == 4)
        words.push_back(f.payload[0] | f.payload[1] << 8 | f.payload[2] << 16 | std::uint32_t(f.payload[3]) << 24);
    queued.clear();
    return words;
  }

  options_test::RecordingServicesWindows port;
};

// The low four bits are shown; "ok" sends them back without the bits above.
TEST_F(PartyOptionsTest, TheWordIsShownAndSentBack) {
  struct Case {
    std::uint32_t word;
    int loot;
    bool leaderInvite, globalBanner;
    std::uint32_t sent;
  } cases[] = {
      {14, 2, true, true, 14},
      {0, 0, false, false, 0},
      {0xFFFFFFF1u, 1, false, false, 1},
      {0x00ABCD07u, 3, true, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    PartyOptions* w = openWith(c.word);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(mode(w), c.loot);
    EXPECT_EQ(isChecked(w, "leaderInvite"), c.leaderInvite);
    EXPECT_EQ(isChecked(w, "globalBanner"), c.globalBanner);
    EXPECT_TRUE(shown(w->findChild("ok", true)));
    EXPECT_TRUE(step(w));
    EXPECT_TRUE(sentWords().empty());
    LoginTest::click(w, "ok");
    EXPECT_FALSE(step(w));
    EXPECT_EQ(sentWords(), std::vector<std::uint32_t>{c.sent});
    EXPECT_EQ(client->partyOptions, c.sent);
    EXPECT_EQ(held(*client), nullptr);
  }
}

TEST_F(PartyOptionsTest, ChangesAreSentAndCancelSendsNothing) {
  PartyOptions* w = openWith(1);
  w->findChild("globalBanner", true)->fireEvent(MouseEventType::lbClick, {0, 0});
  modes(w).select(modes(w).findItem(3));
  EXPECT_TRUE(step(w));
  EXPECT_TRUE(w->globalBanner);
  EXPECT_EQ(w->lootDistribution, 3);
  LoginTest::click(w, "cancel");
  EXPECT_FALSE(step(w));
  EXPECT_TRUE(sentWords().empty());
  EXPECT_EQ(client->partyOptions, 1u);
  EXPECT_EQ(held(*client), nullptr);

  w = openWith(1);
  w->findChild("globalBanner", true)->fireEvent(MouseEventType::lbClick, {0, 0});
  modes(w).select(modes(w).findItem(3));
  LoginTest::click(w, "ok");
  EXPECT_FALSE(step(w));
  EXPECT_EQ(sentWords(), std::vector<std::uint32_t>{11});
  EXPECT_EQ(client->partyOptions, 11u);
}

// A member who is not the leader sees the window read-only, and SA_PARTY_OPTIONS opens it
// again with the new word.
TEST_F(PartyOptionsTest, AMemberSeesTheNewWordReadOnly) {
  PartyOptions* w = openWith(5, true);
  ASSERT_NE(w, nullptr);
  const SafePtr<Form> first(w);
  EXPECT_FALSE(shown(w->findChild("ok", true)));
  EXPECT_EQ(mode(w), 1);

  session_test::FakeLocation town;
  session_test::FakeHolder holder;
  holder.held = &town;
  LocationHolderPort* previousHolder = setLocationHolder(&holder);
  client->setPlayer(new session_test::FakeEntity(1));
  client->state = ClientState::InGame;
  receive(SA_PARTY_OPTIONS, session_test::Bytes().u32(10).b);
  client->receiveQuant();
  setLocationHolder(previousHolder);
  PartyOptions* again = held(*client);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(client->partyOptions, 10u);
  EXPECT_EQ(mode(again), 2);
  EXPECT_FALSE(isChecked(again, "leaderInvite"));
  EXPECT_TRUE(isChecked(again, "globalBanner"));
  EXPECT_FALSE(shown(again->findChild("ok", true)));
  LoginTest::click(again, "cancel");
  EXPECT_FALSE(step(again));
  EXPECT_TRUE(sentWords().empty());
}

}  // namespace
