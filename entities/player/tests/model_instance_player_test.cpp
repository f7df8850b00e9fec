#include "entities/player/model_instance_player.h"

#include <gtest/gtest.h>

#include "entities/player/tests/player_fixture.h"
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

  get_player_s request;
  auto param = gmessage_param_s::of(&request);
  EXPECT_EQ(bus.send(gmsg_get_player, param) & kGetPlayerFound, kGetPlayerFound);
  EXPECT_EQ(request.target, static_cast<camera_target_c*>(hero));

  SafePtr<camera_target_c> camera(request.target);
  SafePtr<SessionEntity> session(asEntity);
  client->setPlayer(nullptr);
  hero = nullptr;
  EXPECT_EQ(camera.get(), nullptr);
  EXPECT_EQ(session.get(), nullptr);
  EXPECT_EQ(currentLogicPlayer(), nullptr);
}

}  // namespace
