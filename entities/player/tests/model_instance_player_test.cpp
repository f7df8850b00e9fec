#include "entities/player/model_instance_player.h"

#include <gtest/gtest.h>

#include <memory>

#include "entities/player/tests/player_fixture.h"
#include "app/camera/camera.h"
#include "logic/schema/player.h"

namespace {

using player_test::PlayerTest;

// The game start's player: the player's kind, its construction values, one entity for
// every interface it gives, and the camera's weak handle reading null once it is gone.
TEST_F(PlayerTest, IsTheSessionsLogicsAndCamerasPlayer) {
  EXPECT_EQ(hero->typeWord(), model_instance_dynamic_c::kKindPlayer);
  EXPECT_EQ(hero->actionFlags, model_instance_player_c::kActionOnSchedule);
  EXPECT_EQ(hero->targetingFlags, 0);
  for (std::int32_t time : {hero->rmbPressDue, hero->lmbPressDue, hero->nextMoveTime, hero->chosenTeleportPoint,
                            hero->equipDelayDue})
    EXPECT_EQ(time, -1);
  EXPECT_EQ(hero->areaMarker.get(), nullptr);

  EXPECT_EQ(client->playerModel(), hero);
  EXPECT_EQ(currentLogicPlayer(), static_cast<LogicPlayer*>(hero));
  SessionEntity* asEntity = client->playerModel();
  EXPECT_EQ(dynamic_cast<model_instance_player_c*>(asEntity), hero);
  EXPECT_EQ(client->findEntity(hero->serverId()), asEntity);

  // The follow-player camera asks through the bus and keeps a weak handle.
  camctl_lookatplayer_c follow;
  ASSERT_EQ(follow.followed.get(), static_cast<camera_target_c*>(hero));
  Vect3f at;
  static_cast<camera_target_c*>(hero)->position(at);
  EXPECT_EQ(follow.lookAtPoint, at);

  SafePtr<camera_target_c> camera(follow.followed);
  SafePtr<SessionEntity> session(asEntity);
  client->setPlayer(nullptr);
  hero = nullptr;
  EXPECT_EQ(camera.get(), nullptr);
  EXPECT_EQ(follow.followed.get(), nullptr);
  EXPECT_EQ(session.get(), nullptr);
  EXPECT_EQ(currentLogicPlayer(), nullptr);
}

// The bus going first at shut-down only forgets the player's receivers: the Client still
// destroys the player once, and its destructor finds nothing left to unlink.
class BusShutdownTest : public entity_test::EntityTest {
 protected:
  // Made before the Client, as the fixture's members are.
  std::unique_ptr<gmessenger_c> bus = std::make_unique<gmessenger_c>();
  EntityKindsPort realKinds;
};

TEST_F(BusShutdownTest, ThePlayerOutlivesTheBusAndIsDestroyedOnce) {
  setEntitiesPort(&realKinds);
  auto* hero = dynamic_cast<model_instance_player_c*>(entitiesPort().createPlayer());
  ASSERT_NE(hero, nullptr);
  client->setPlayer(hero);
  EXPECT_EQ(bus->head(gmsg_get_player), &hero->playerQueryReceiver);
  SafePtr<SessionEntity> handle(static_cast<SessionEntity*>(hero));
  bus.reset();
  EXPECT_EQ(handle.get(), static_cast<SessionEntity*>(hero));  // still the Client's
  client->setPlayer(nullptr);
  EXPECT_EQ(handle.get(), nullptr);
}

}  // namespace
