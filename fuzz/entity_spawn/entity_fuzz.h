// What the entities' fuzz targets share: a location that keeps every entity that enters,
// the program's one-time settings, the input's length-prefixed chunks, and the release of
// everything an input made.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/config/config.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/items/item_record.h"
#include "interface/core/ui.h"
#include "net/session/client.h"
#include "net/session/tests/stubs.h"
#include "platform/msgbox.h"

namespace entity_fuzz {

// Keeps every entity that enters, also one whose id another already holds.
class Place final : public session_stub::StubLocation {
 public:
  void addObject(SessionEntity* e) override {
    StubLocation::addObject(e);
    entered.push_back(e);
  }
  std::vector<SessionEntity*> entered;
};

// Settings, message boxes answered at once, and the player's item map.
inline void SetUpOnce() {
  Config::createGlobal();
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest&) { return plat::MsgAnswer::Ok; });
  setPlayerItemMapSource([] {
    static ItemMap items;
    return &items;
  });
}

// The next chunk of the input: a length byte and that many bytes (fewer at the end);
// false once the input is used up.
inline bool NextChunk(const std::uint8_t* data, std::size_t size, std::size_t& at, const std::uint8_t*& chunk,
                      std::size_t& length) {
  if (at >= size) return false;
  const std::size_t wanted = data[at++];
  length = std::min<std::size_t>(wanted, size - at);
  chunk = data + at;
  at += length;
  return true;
}

// Destroys every entity that entered, resets the client and empties what the entities
// left behind (labels, the player's items, the interface), then takes the ports back.
inline void ReleaseAll(Place& place, Client& client) {
  place.objects.clear();
  for (SessionEntity* e : place.entered) e->destroy();
  client.reset();
  client.setPlayer(nullptr);
  client.delayedInserts.clear();
  GetDynamicText().objects.clear();
  if (ItemMap* items = playerItemMap()) items->clear();
  ui().root.removeChildren();
  setLocationHolder(nullptr);
  setEntitiesPort(nullptr);
}

}  // namespace entity_fuzz
