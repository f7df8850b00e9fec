// The player's entity made through the session as the game start makes it: the
// entities' own kinds port creates it, the Client owns it, and a live message bus carries
// its receivers. The player tests of every file of the folder share it.
#pragma once
#include <gtest/gtest.h>

#include "app/modules/messenger.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/player/model_instance_player.h"

namespace player_test {

class PlayerTest : public entity_test::EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    setEntitiesPort(&realKinds);
    hero = dynamic_cast<model_instance_player_c*>(entitiesPort().createPlayer());
    ASSERT_NE(hero, nullptr);
    client->setPlayer(hero);  // the Client owns it from here on
  }
  void TearDown() override {
    client->setPlayer(nullptr);
    hero = nullptr;
    EntityTest::TearDown();
  }

  // The live bus must exist before the Client and the player register on it.
  gmessenger_c bus;
  EntityKindsPort realKinds;
  model_instance_player_c* hero = nullptr;  // the Client's
};

}  // namespace player_test
