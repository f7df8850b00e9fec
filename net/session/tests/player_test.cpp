// The player as the logic, the camera and the session's frame see it; the game interface
// build; the chat input's state.
#include <algorithm>

#include "app/camera/camera.h"
#include "app/modules/messenger.h"
#include "core/memory/pools.h"
#include "logic/records/quests.h"
#include "logic/records/storage_id.h"
#include "logic/schema/player.h"
#include "logic/schema/tests/schema_fixture.h"
#include "platform/tests/scoped_restore.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

class TestCameraTarget : public camera_target_c {
 public:
  void moveDirection(float& x, float& y) override { x = y = 0; }
  bool isMoving() override { return false; }
  void position(Vect3f& out) override { out = {}; }
  bool takeCameraPreset(float&, float&, float&) override { return false; }
  float clampYaw(float yaw) override { return yaw; }
  float scalePitchRange(float r) override { return r; }
  float maxDistance(float d) override { return d; }
  float adjustFov(float f) override { return f; }
};

// A player that answers the logic's and the camera's questions.
class SeenPlayer : public FakeEntity {
 public:
  using FakeEntity::FakeEntity;
  LogicPlayer* logicPlayer() override { return logic ? logic : ownLogic.get(); }
  camera_target_c* cameraTarget() override { return &camera; }
  void bindInterface() override { ++binds; }
  LogicPlayer* logic = nullptr;
  // The logic's view of this entity, when the test gives it one.
  std::unique_ptr<schema_test::FakePlayer> ownLogic;
  TestCameraTarget camera;
  int binds = 0;
};

class SessionPlayerTest : public SessionTest {
 protected:
  // The session's receivers join the bus when the session is made; the bus takes its
  // memory from the library's pools.
  void SetUp() override {
    servlib::initialize();
    bus_ = std::make_unique<gmessenger_c>();
    SessionTest::SetUp();
  }
  void TearDown() override {
    SessionTest::TearDown();
    bus_.reset();
    servlib::shutdown();
  }
  std::unique_ptr<gmessenger_c> bus_;
};

// The Client owns its player: a new one replaces (and destroys) the old one once.
TEST_F(SessionPlayerTest, ANewPlayerDestroysThePreviousOnce) {
  EXPECT_EQ(currentLogicPlayer(), nullptr);
  std::vector<std::string> log;
  client->setPlayer(new SeenPlayer(5, &log));
  client->setPlayer(new SeenPlayer(6, &log));
  EXPECT_EQ(log, (std::vector<std::string>{"destroy:5"}));
  client->setPlayer(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"destroy:5", "destroy:6"}));
}

// The current player is one weak handle: the logic reads the entity the session set, and
// none once that entity is gone.
TEST_F(SessionPlayerTest, TheCurrentPlayerIsAWeakHandleTheSessionSets) {
  auto* first = new SeenPlayer(5);
  first->ownLogic = std::make_unique<schema_test::FakePlayer>();
  client->setPlayer(first);
  EXPECT_EQ(currentLogicPlayer(), first->ownLogic.get());

  auto* second = new SeenPlayer(6);
  second->ownLogic = std::make_unique<schema_test::FakePlayer>();
  LogicPlayer* secondLogic = second->ownLogic.get();
  client->setPlayer(second);  // the first goes, and its logic view with it
  EXPECT_EQ(currentLogicPlayer(), secondLogic);

  // The logic's view destroyed behind the session's back: no reader sees it any more,
  // and nothing is kept alive for it.
  second->ownLogic.reset();
  EXPECT_EQ(currentLogicPlayer(), nullptr);
  EXPECT_EQ(questTextSubstitute(TString<char16_t>(u"<player>")).view(), std::u16string_view(u"<player>"));

  client->setPlayer(nullptr);
  EXPECT_EQ(currentLogicPlayer(), nullptr);
}

TEST_F(SessionPlayerTest, MovementReportWhenDueOrBothMotionFlags) {
  auto* player = new SeenPlayer(5);
  client->setPlayer(player);
  client->state = ClientState::InGame;
  struct Case {
    std::int32_t due;  // relative to now; INT32_MIN: -1
    std::uint32_t motion;
    bool reports;
  } cases[] = {
      {INT32_MIN, 0, true}, {0, 0, true}, {1, 0, false}, {1, 4, false}, {1, 32, false}, {1, 36, true},
  };
  for (const Case& c : cases) {
    player->nextMove = c.due == INT32_MIN ? -1 : Client::now() + c.due;
    player->motion = c.motion;
    player->moves = 0;
    client->quant();
    EXPECT_EQ(player->moves, c.reports ? 1 : 0) << c.due << " " << c.motion;
  }
}

TEST_F(SessionPlayerTest, GameInterfaceBuiltOnFirstEntry) {
  FakeLocation location;
  location.kindValue = 3;
  holder.held = &location;
  auto* player = new SeenPlayer(5);
  client->setPlayer(player);
  windows.kinds = {{"qBar", IS_QBAR}};
  windows.escape = {{"chat", -1}, {"selectChar", 1}};
  windows.hiding = {"equip", "bag"};  // kept hidden when closed
  for (const char* name : {"chat", "selectChar"})
    client->addForm(windows.create(GameWindow::Plain, GameWindowArgs{name}));
  Form* loading = client->addForm(windows.create(GameWindow::Loading, GameWindowArgs{"loading"}));
  client->setHeldForm(kHeldLoading, loading);
  EXPECT_TRUE(client->worldHidden());
  windows.created.clear();
  client->buildGameInterface();
  EXPECT_FALSE(client->worldHidden());
  EXPECT_EQ(client->heldForm(kHeldLoading, true), nullptr);
  EXPECT_EQ(client->findForm("selectChar"), nullptr);  // level 1 closed
  EXPECT_NE(client->findForm("chat"), nullptr);
  std::vector<std::string> names;
  for (const auto& c : windows.created) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"targetInfo", "miniMap", "qBar", "equip", "bag", "message",
                                             "pvpSession"}));
  EXPECT_EQ(windows.created.back().type, GameWindow::PvpSession);  // a battle location's counters
  // The location's name is the message panel's centre title.
  EXPECT_NE(std::find(windows.log.begin(), windows.log.end(), "row:message:1:Town"), windows.log.end());
  EXPECT_EQ(windows.frameEntity(*client->heldForm(kHeldPlayerFrame, true)), player);
  EXPECT_NE(client->heldForm(kHeldStorage + IS_QBAR, true), nullptr);
  for (const char* hidden : {"equip", "bag"}) EXPECT_TRUE(client->findForm(hidden)->flags & Control::hidden);
  EXPECT_EQ(player->binds, 1);
  EXPECT_FALSE(Config::global().chat.windows.empty());  // the default chat layout
  // A second entry (a location change) keeps the interface and builds nothing again.
  windows.created.clear();
  location.kindValue = 1;
  client->buildGameInterface();
  EXPECT_TRUE(windows.created.empty());
}

class FakeChat : public ChatPort {
 public:
  Control* chatWindow() override { return window; }
  void removePopup() override { ++popupRemovals; }
  void clearData() override { ++clears; }
  Control* window = nullptr;
  int popupRemovals = 0;
  int clears = 0;
};

TEST_F(SessionTest, ChatInputHidesItsPanel) {
  FakeChat chat;
  auto chatBack = test_support::Install(setChatPort, &chat);
  client->chatInputOpen = true;
  client->hideChatInput();  // no chat window: only the flag
  EXPECT_FALSE(client->chatInputOpen);
  EXPECT_EQ(chat.popupRemovals, 0);
  Form window;
  auto* panel = new DControl;
  panel->name = "panel";
  window.appendChild(panel);
  chat.window = &window;
  ui().setCapture(panel, false);
  client->chatInputOpen = true;
  client->reset();
  EXPECT_FALSE(client->chatInputOpen);
  EXPECT_TRUE(panel->flags & Control::hidden);
  EXPECT_EQ(ui().capture.get(), nullptr);
  EXPECT_EQ(chat.popupRemovals, 1);
  EXPECT_EQ(chat.clears, 1);  // the full clean-up drops the chat data
}

}  // namespace
