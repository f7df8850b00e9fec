// The session owns the player's entity while the player stands in a real location: the
// session's resets and location clears take it out first, a replaced player leaves the
// location before it is destroyed, and a location deleted under the session (the
// location module stops before the game module at shut-down) leaves the session no
// player to use or destroy again. Faults here show as use-after-free under ASan.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "entities/player/tests/player_fixture.h"
#include "world/location/session_location.h"

namespace {

using session_test::Bytes;

// The session's holder over one real location; dropping clears its entities (kept
// placed objects aside) as the world's holder does before the manager deletes it.
class ClearingHolder : public LocationHolderPort {
 public:
  SessionLocation* current() override { return adapter.location ? &adapter : nullptr; }
  void drop() override {
    if (!adapter.location) return;
    adapter.location->clearEntities(true);
    adapter.location = nullptr;
  }
  SessionLocationAdapter adapter;
};

constexpr std::uint32_t kHeroId = 7, kOtherId = 8;

class PlayerOwnershipTest : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    world.adapter.location = here.get();
    setLocationHolder(&world);
    hero->model_instance_c::objectId = kHeroId;
    hero->LocationObject::objectId = kHeroId;
    here->addObject(hero);
    auto* other = new model_instance_dynamic_c;
    other->model_instance_c::objectId = kOtherId;
    other->LocationObject::objectId = kOtherId;
    here->addObject(other);
  }
  void TearDown() override {
    PlayerTest::TearDown();  // the session destroys its player here, once
    here.reset();
  }

  std::unique_ptr<location_c> here = std::make_unique<location_c>();
  ClearingHolder world;
};

// Every way the session clears the location leaves the player to the session, out of the
// location, while the other entities go.
TEST_F(PlayerOwnershipTest, SessionClearsKeepThePlayer) {
  auto message = [this](std::uint16_t id, const std::vector<std::uint8_t>& payload) {
    receive(id, payload);
    client->receiveQuant();
  };
  struct Case {
    const char* what;
    std::function<void()> clear;
  } cases[] = {
      {"reset", [this] { client->reset(); }},
      {"the character change", [&] { message(SA_CHANGE_CHAR, {}); }},
      {"a new authentication", [&] { message(SA_AUTH_OK, {}); }},
      // No such location: the error window, which resets once more.
      {"a location load", [&] { message(SQ_LOAD_LOCATION, Bytes().u32(99).b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.adapter.location = here.get();
    if (!here->findObject(kHeroId)) here->addObject(hero);
    if (!here->findObject(kOtherId)) {
      auto* other = new model_instance_dynamic_c;
      other->model_instance_c::objectId = kOtherId;
      other->LocationObject::objectId = kOtherId;
      here->addObject(other);
    }
    c.clear();
    EXPECT_EQ(here->findObject(kOtherId), nullptr);
    EXPECT_EQ(here->findObject(kHeroId), nullptr);
    EXPECT_EQ(here->entityHead(), nullptr);
    ASSERT_EQ(client->playerModel(), static_cast<SessionPlayer*>(hero));
    EXPECT_EQ(hero->serverId(), kHeroId);  // alive, still the session's
  }
}

// A second game start while the player stands in the location: the first player leaves
// the location before it is destroyed, so the location's later clear never meets it.
TEST_F(PlayerOwnershipTest, ReplacedPlayerLeavesTheLocationFirst) {
  SafePtr<SessionEntity> first(static_cast<SessionEntity*>(hero));
  receive(SA_GAME_STARTED, Bytes().u8(0).b);
  client->receiveQuant();
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(here->findObject(kHeroId), nullptr);
  hero = dynamic_cast<model_instance_player_c*>(client->playerModel());
  ASSERT_NE(hero, nullptr);
  here->clearEntities(true);
  EXPECT_EQ(here->entityHead(), nullptr);
}

// The location deleted while the player stands in it (the location module's stop at
// shut-down) takes the player with it: the session then holds no player, and its own
// destruction destroys nothing a second time.
TEST_F(PlayerOwnershipTest, LocationDeletedUnderTheSession) {
  world.adapter.location = nullptr;
  here.reset();
  EXPECT_EQ(client->playerModel(), nullptr);
  EXPECT_EQ(client->findEntity(kHeroId), nullptr);
  hero = nullptr;
  client->setPlayer(nullptr);  // and the fixture's end destroys the session
}

}  // namespace
