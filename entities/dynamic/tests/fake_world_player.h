// The chat as the entities' tests read it, and a session player that answers the world's entities as set by the test, and records the
// entity it was sent to interact with.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entities/dynamic/world_player.h"
#include "net/session/tests/session_fixture.h"

namespace entity_test {

class FakeWorldPlayer : public session_test::FakeEntity, public WorldPlayer {
 public:
  using FakeEntity::FakeEntity;
  void targetToInteract(SessionEntity& entity) override {
    interactTarget = &entity;
    targetingFlags |= 1;
  }
  std::uint32_t worldServerId() const override { return serverId(); }
  Vect3f worldPosition() const override { return at; }
  float worldRadius() const override { return bodyRadius; }
  std::uint32_t ownerMark() const override { return mark; }
  bool bagHasRoomFor(std::uint32_t, std::int32_t) const override { return bagRoom; }
  bool hasKeyItem(std::uint32_t itemId) const override { return keys.count(itemId) != 0; }
  bool questNeedsItem(std::uint32_t itemId, bool asContainer) const override {
    return (asContainer ? neededContainers : neededItems).count(itemId) != 0;
  }

  SessionEntity* interactTarget = nullptr;
  std::uint32_t targetingFlags = 0;
  Vect3f at{0, 0, 0};
  float bodyRadius = 0.5f;
  std::uint32_t mark = 0;
  bool bagRoom = true;
  std::set<std::uint32_t> keys;
  std::set<std::uint32_t> neededItems;
  std::set<std::uint32_t> neededContainers;
};

// The chat lines added: channel and text.
class ChatLines : public ChatPort {
 public:
  void addMessage(const std::u16string& text, int channel, const std::u16string&) override {
    lines.push_back({channel, text});
  }
  std::vector<std::pair<int, std::u16string>> lines;
};

}  // namespace entity_test
