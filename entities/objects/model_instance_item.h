// Things lying on the ground of the location: items, gold, collectable objects and
// chests. The server's insert message makes an ItemTask, which the session runs at once
// or schedules on the entity that dropped the thing; running it makes the item entity,
// which flies from the dropper to its place, shows a name label coloured by whether the
// player may take it, and decides (telling the player why not) whether the player can
// pick it up.
#pragma once
#include <cstdint>
#include <string>

#include "core/math/color.h"
#include "core/strings/safe_ptr.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "logic/schema/schema.h"
#include "net/session/ports.h"

class LogicItem;
class PacketReader;

// The kinds of ground objects.
enum ItemKind : std::int32_t {
  kItemKindItem = 0,
  kItemKindGold = 1,
  kItemKindCollectable = 2,
  kItemKindCorpse = 4,
  kItemKindChest = 5,
  kItemKindObject = 10,
};

// The body of the insert message and the dropper it flies from.
class ItemTask final : public SessionTask {
 public:
  // Reads the body: drop flag, kind, server id, x, y, layer, yaw, then by kind gold,
  // owner and lock (gold); the item id, then count, flags, owner, lock and, for
  // equipment, its dynamic values (items); the item id, then mobile, open flag and owner
  // (chests); the item id alone (the rest). Without values read, the values of the
  // schema "Item".
  explicit ItemTask(PacketReader& reader);

  // The kind: the session drops kinds 2, 4 and 5 at once.
  std::int32_t dropMode() const override { return kind; }
  void setSource(SessionEntity* source) override { dropper = source; }
  // Makes the item entity and adds it to the current location.
  void run() override;

  SchemaVectorHandle values;
  std::int32_t kind = 0;
  std::uint32_t serverId = 0;
  std::uint32_t flags = 0;
  float x = 0;
  float y = 0;
  std::uint8_t layer = 0;
  float yaw = 0;
  std::int16_t itemId = 0;
  std::int16_t count = 0;
  std::uint32_t gold = 0;
  std::uint32_t ownerId = 0;
  std::uint16_t lockSeconds = 0;
  bool dropFlag = false;
  bool mobile = true;
  bool openFlag = false;
  SafePtr<SessionEntity> dropper;
};

class model_instance_item_c final : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindItem = 0x14;
  // Item flags: shown under its class's name and model, in the shadow colour.
  static constexpr std::uint32_t kFlagShadow = 0x100;
  // Logic record flags: a quest item; a quest item shown even when no quest needs it.
  static constexpr std::uint32_t kOptionQuest = 0x1;
  static constexpr std::uint32_t kOptionShownWithoutQuest = 0x2;

  explicit model_instance_item_c(const ItemTask& task);
  // A collected object plays its collect end; collected gold says how much was picked up.
  ~model_instance_item_c() override;

  // Corpses die and go after "removeTime"; chests and kind 10 wait "chestFadeDelay"
  // first; the rest go at once.
  float fadeOut() override;
  // The hanging item model during a drop flight, else the entity's own.
  model_instance_c* modelInstance() override;
  // Whether the item is worth showing: the quest test, cached on the session's quest
  // state counter.
  bool model_flag() const override;
  // The flight, the base update, the delayed fade and the label.
  void tick(float seconds) override;
  LabelView labelView() override;

  // The player started collecting it.
  void collect();
  // The server ended a collection of it: done, the object is used up (it loses its alive
  // mark and plays its end); broken, the collection the player started is forgotten, so
  // the object's removal neither plays the collect end nor tells of gold picked up.
  void collected(bool done) override;
  // Reserved for another character: items and gold while the reservation lasts, chests
  // always.
  bool belongsToOther() const;
  // Whether the player may take it; with report, the first reason not to goes to the chat.
  bool canTake(bool report);

  std::uint32_t ownerId = 0;
  std::int32_t lockedUntil = -1;
  Vect3f flightVelocity{0, 0, 0};
  float flightLeft = 0;
  std::int32_t count = 0;
  std::uint32_t itemId = 0;  // as sent
  LogicItem* item = nullptr;
  std::int32_t kind = 0;
  std::int32_t collectUntil = -1;
  std::int32_t removeAt = -1;
  std::uint32_t flags = 0;
  std::uint32_t gold = 0;
  // The quest test's cache (the stamp is the session's quest state counter).
  mutable std::int64_t questCacheStamp = -1;
  mutable bool questCacheValue = true;
  mutable bool questRelevant = true;
  bool accessibleCache = true;
  Color4f labelColour{1, 1, 1, 1};
  SafePtr<model_instance_c> carrier;

 private:
  bool questTest();
  // The alive mark goes, the death sequence runs and the state animation follows.
  void playEnd();
  // Whether the player stands within reach of the item.
  bool playerInReach() const;
};
