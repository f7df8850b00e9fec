// The player's entity made through the session as the game start makes it: the
// entities' own kinds port creates it, the Client owns it, and a live message bus carries
// its receivers. The player tests of every file of the folder share it.
#pragma once
#include <gtest/gtest.h>

#include "app/modules/messenger.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "entities/player/model_instance_player.h"
#include "world/location/location.h"
#include "world/navigation/tests/pfd_writer.h"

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

// Flat walkable ground at height 0 on both layers, over pages (0, 0) to (pages - 1, 0)
// (a page is 16 units).
inline void LoadFlatGround(location_c& location, int pages = 1) {
  navtest::PfdWriter cells;
  for (int page = 0; page < pages; ++page) {
    cells.addFlags(page, 0, 0x22);
    cells.addHeights(0, page, 0);
    cells.addClearance(0, page, 0, 0x0F);
  }
  cells.loadInto(location.passField);
}

// The player standing at (4, 4) in a location of one page of flat ground, walking at 5
// units a second.
class PlayerOnGroundTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    LoadFlatGround(here);
    hero->set_location(&here);
    hero->setPosition(4, 4, 0);
    hero->moveSpeed = 5;
  }
  void TearDown() override {
    hero->set_location(nullptr);
    PlayerTest::TearDown();
  }

  location_c here;
};

}  // namespace player_test
