// The dynamic entities driven through the session: a kinds port that makes plain base
// entities, a recording location that keeps them, the logic tables' buffs made in code,
// and the helpers the entity tests share.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "entities/dynamic/model_instance_dynamic.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/session/tests/session_fixture.h"
#include "platform/msgbox.h"
#include "world/location/tests/location_fixture.h"  // the library pools of the location records

namespace entity_test {

using session_test::Bytes;

// Spawn kind 7 makes a plain base entity (the kinds' own classes are not needed to
// read the base record); every other kind none.
class BaseKinds : public EntitiesPort {
 public:
  SessionEntity* create(std::uint8_t kind) override {
    if (kind != 7) return nullptr;
    auto* entity = new model_instance_dynamic_c;
    made.push_back(entity);
    return entity;
  }
  std::vector<model_instance_dynamic_c*> made;  // not owned
};

// A base entity that records what the base leaves to the kinds.
class RecordingEntity : public model_instance_dynamic_c {
 public:
  void setLabel(const std::u16string& text) override {
    labels.push_back(text);
    model_instance_dynamic_c::setLabel(text);
  }
  void menuCommand(std::int32_t command) override { commands.push_back(command); }
  std::vector<std::u16string> labels;
  std::vector<std::int32_t> commands;
};

class EntityTest : public session_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    resetLogicStorageState();
    setEntitiesPort(&kinds);
    holder.held = &place;
    player = new session_test::FakeEntity(1);
    client->setPlayer(player);  // the session takes entity messages only with a player
    GetDynamicText().objects.clear();
    // Labels without the interface's fonts say so in a box: kept, not printed.
    previousBoxes_ = plat::setMessageBoxHandler([this](const plat::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return plat::MsgAnswer::Ok;
    });
  }
  void TearDown() override {
    plat::setMessageBoxHandler(previousBoxes_);
    for (auto& [id, entity] : place.objects) entity->destroy();
    place.objects.clear();
    GetDynamicText().objects.clear();
    setEntitiesPort(nullptr);
    resetLogicStorageState();
    SessionTest::TearDown();
  }

  // A buff record of the table (kept in ascending id order by the caller).
  logic_buff& addBuff(std::uint32_t id, std::int32_t flags, bool perCaster = false, std::uint32_t effect = 0) {
    auto* record = new logic_buff;
    std::tie(record->id, record->options, record->unique, record->hitModel) = std::tuple(id, flags, perCaster, effect);
    logic.table(kTableBuffs).append(record);
    return *record;
  }
  static model_instance_dynamic_c::BuffPtr buff(std::int32_t id, std::int32_t caster) {
    auto b = std::make_shared<model_instance_dynamic_c::Buff>();
    b->buffId = id;
    b->casterId = caster;
    return b;
  }

  // The spawn message of kind 7 with the base record.
  void spawn(std::uint32_t id, std::uint32_t relation, std::uint8_t skipped = 0) {
    receive(SA_INSERT_INTER_PC, Bytes().u8(7).u32(id).u8(skipped).u32(relation).b);
    client->receiveQuant();
  }

  basemodule_list_c modules;
  module_logic_storage_c logic;
  BaseKinds kinds;
  session_test::FakeLocation place;
  session_test::FakeEntity* player = nullptr;  // the session's
  std::vector<std::u16string> boxes;

 private:
  plat::MessageBoxHandler previousBoxes_;
};

}  // namespace entity_test
