// Creature and object records: monsters, destructible objects and their movable variant,
// trading creatures, and NPCs with their shop lists and derived dialog quest and location.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/strings/tstring.h"
#include "logic/records/records.h"

class logic_quest;

class logic_mob final : public LogicBase {
 public:
  logic_mob() : race(1) {}
  void serialize(refl::Archive& ar) override;

  std::uint32_t modelId = 0;
  float attackRadius = 0.0f;
  float agroRadius = 0.0f;
  float combatRadius = 0.0f;
  float atkTime = 0.0f;
  float width = 0.0f;
  float distanceAtkRange = 0.0f;
  std::u16string portrait;
  std::uint32_t element = 0;
  std::int32_t elementLevel = 0;
  std::int32_t grade = 0;
  std::int32_t defType = 0;
  std::int32_t magicDefType = 0;
  std::int32_t features = 0;
  std::int32_t raceId = 0;
  std::vector<TString<char16_t>> race;  // a new mob holds one empty race
  std::uint32_t bulletModel = 0;
};

class logic_barrel : public LogicBase {
 public:
  void serialize(refl::Archive& ar) override;

  std::uint32_t modelId = 0;
  std::int32_t hitPoint = 0;
  float attackRadius = 0.0f;
  std::int32_t options = 0;
  std::string icon;
};

class logic_pawn final : public logic_barrel {
 public:
  void serialize(refl::Archive& ar) override;

  float width = 0.0f;
  float height = 0.0f;
};

// Reads no name.
class logic_totoro final : public LogicBase {
 public:
  void serialize(refl::Archive& ar) override;

  std::uint32_t modelId = 0;
  std::int32_t hitPoint = 0;
  std::int32_t armor = 0;
  std::int32_t slotCount = 0;
  std::int32_t tradeTime = 0;
  std::string icon;
  std::uint32_t itemId = 0;
  float radius = 0.0f;
};

class logic_npc final : public LogicBase {
 public:
  struct ShopItem {
    std::int32_t shopId = 0;
    std::int32_t itemId = 0;
    std::int32_t cardId = 0;
    std::int32_t grade = 0;
    std::uint32_t cost = 0;
    std::int32_t slotCount = 0;
    std::int32_t currency = 0;
    void serialize(refl::Archive& ar);
  };

  void serialize(refl::Archive& ar) override;
  // The dialog quest from the quests table as it is now.
  void takeDialogQuest();

  std::uint32_t modelId = 0;
  std::int32_t options = 0;
  std::uint32_t shopId = 0;
  std::uint32_t iprice = 0;
  std::string icon;
  std::vector<ShopItem> shopItems;
  logic_quest* dialog = nullptr;  // the last quest of type 1 for this NPC, in id order
  std::uint32_t location = 0;     // the first location listing this NPC
};

// Every NPC of the table takes its dialog quest again.
void relinkNpcs();
