// Item records: the "items" table's shells with their shared bodies (plain items,
// equipment, set records), item classes, and the item rules other subsystems call
// (usability, influences, set pieces worn, card insertion, influence text).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/strings/safe_ptr.h"
#include "logic/records/records.h"
#include "logic/records/storage_id.h"

class logic_item_class final : public LogicBase {
 public:
  void serialize(refl::Archive& ar) override;

  std::uint32_t parentid = 0;
  std::int32_t weaponType = 0;
  float atkSpeed = 0.0f;
  float atkSpeedDual = 0.0f;
  std::int32_t options = 0;
  std::uint32_t lootModel = 0;
  std::uint32_t lootTrajectory = 0;
  std::string icon;
  std::int32_t enchanted = 0;
};

// Bit 8 of an item instance's flags: a shadow item.
inline constexpr std::uint32_t kItemShadowFlag = 1u << 8;

// An item instance as the logic and the hints read it (read-only: writing, binding and
// the wire form are the entities'). The entities implement it on their item records.
class LogicItemInstance {
 public:
  virtual ~LogicItemInstance() = default;
  virtual std::uint32_t itemId() const = 0;
  // The card slots; 0 is an empty slot.
  virtual std::span<const std::uint32_t> cardSlots() const = 0;
  // The instance's schema values: 10 element, 11 grade, 23 upgrade level.
  virtual const SchemaVectorHandle& values() const = 0;
  // The instance's grade, 6 when it has none.
  virtual std::int32_t grade() const = 0;
  // 0 for an item still being delivered.
  virtual std::int16_t count() const = 0;
  // kItemShadowFlag and the rest of the record's flags.
  virtual std::uint32_t flags() const = 0;
  // The price of goods on sale (else 0) and the index of its currency.
  virtual std::int64_t price() const = 0;
  virtual std::int32_t currency() const = 0;
  // A pending operation holds the item.
  virtual bool locked() const = 0;
  // The source of a quick-bar slot or of a proxy; 0 for none.
  virtual StorageId link() const = 0;
  // The option grade: from the element value, else from a grade card; 6 for none.
  virtual std::int32_t optionGrade() const = 0;

  // The prefix of the item's name: "+" and the upgrade level (value 23) when it is not
  // 0, then the element picture of the element (value 10) when it is neither 0 nor 7,
  // else, after a level, "<nbsp>" (nonBreaking) or a blank.
  std::u16string elementText(bool nonBreaking) const;
};

// Makes a temporary instance of an item (count, card ids) for a hint; the entities
// install it. Without one no instance is made.
using temporary_item_factory_fn = std::unique_ptr<LogicItemInstance> (*)(std::uint32_t itemId, std::int16_t count,
                                                                         std::span<const std::uint32_t> cards);
// Installs the factory (null: none) and returns the previous one.
temporary_item_factory_fn setTemporaryItemFactory(temporary_item_factory_fn factory);
// A temporary instance from the installed factory; null without one.
std::unique_ptr<LogicItemInstance> makeTemporaryItem(std::uint32_t itemId, std::int16_t count,
                                                     std::span<const std::uint32_t> cards);

class LogicEquip;

// The body of an item: a schema record of "Item" whose typed fields are copied into fixed
// positions of its values. Shared by the table's shell, item instances and hints.
class LogicItem : public LogicSchema, public SharedObject {
 public:
  struct Influence {
    std::u16string name;  // the schema property it changes
    float value = 0.0f;
    std::uint32_t type = 0;  // 1 added, 2 factor
    std::int32_t setCounter = 0;
    std::int32_t grade = 0;  // 7: at every grade
    std::uint32_t buffId = 0;
    void serialize(refl::Archive& ar);
  };

  LogicItem();
  ~LogicItem() override;
  void serialize(refl::Archive& ar) override;

  virtual LogicEquip* asEquip() { return nullptr; }
  virtual bool isInfluenceActive(const Influence& influence, const LogicItemInstance* instance) const;
  // Whether the current player may use the item.
  virtual bool canUse() const;

  // Takes the item class again by type2, type1, then type0 (the table's first class for
  // a missing id; none for an empty table).
  void takeItemClass();

  std::uint32_t modelId = 0;
  std::u16string desc;
  std::string icon;
  std::uint32_t type0 = 0;
  std::uint32_t type1 = 0;
  std::uint32_t type2 = 0;
  std::int32_t level = 0;
  std::uint32_t cost = 0;
  std::uint32_t lootModel = 0;
  std::uint32_t setId = 0;  // read by equipment only
  std::uint32_t options = 0;
  std::int32_t stackSize = 0;
  std::int32_t requiredClassMask = 0;
  std::int32_t requiredLevel = 0;
  std::int32_t requiredSex = 0;
  float collectTime = 0.0f;
  std::int32_t collectAnimation = 0;
  std::uint32_t abilityId = 0;
  std::uint32_t chestKey = 0;
  std::uint32_t chanceBonus = 0;
  float costK = 0.0f;
  float attackRadius = 0.0f;
  logic_item_class* itemClass = nullptr;  // derived while read; null only without classes
  std::vector<Influence> influences;
  std::vector<std::uint32_t> containedItems;

 private:
  friend void relinkItemClasses();
  // Every live body, so that all of them take their class again after the classes are
  // read anew, also those only instances and hints still hold.
  LogicItem* prevLive_ = nullptr;
  LogicItem* nextLive_ = nullptr;
};

class LogicEquip : public LogicItem {
 public:
  void serialize(refl::Archive& ar) override;
  LogicEquip* asEquip() override { return this; }

  std::int32_t modelIdFemale = 0;
  float atkSpeed = 0.0f;
  float distanceAtkRange = 0.0f;
  std::int32_t slotCount = 0;
  float atk = 0.0f;
  float mAtk = 0.0f;
  float def = 0.0f;
  float magicDef = 0.0f;
  std::int32_t hand = 0;
  std::int32_t combat = 0;
  std::int32_t slot0 = 0;  // lowest set bit of "slotMask"
  std::int32_t slot1 = 0;  // highest, when at least two are set
  std::int32_t weaponType = 0;  // the item class's, copied while read
  std::int32_t fixedCard = 0;
};

// The record of a set: its pieces and the buff of the complete set.
class LogicSet final : public LogicEquip {
 public:
  void serialize(refl::Archive& ar) override;
  // Of several same-named set bonuses only the last one in list order that the worn
  // pieces reach is active.
  bool isInfluenceActive(const Influence& influence, const LogicItemInstance* instance) const override;

  std::vector<std::uint32_t> setItems;
  std::uint32_t buffId = 0;
};

// The "items" table's record: an id and the shared body, whose class follows type0 and
// type1. Reading again replaces the body; holders of the old one keep it alive.
class logic_item final : public logic_entity {
 public:
  void serialize(refl::Archive& ar) override;
  SharedRef<LogicItem> body;
};

// Every live item body takes its class again from the item classes as they now are.
void relinkItemClasses();

// How many of the set's pieces the current player wears (a listed id twice counts twice);
// 0 without a player.
std::int32_t countWornSetItems(const LogicSet& set);
// Whether the set the body belongs to (its setId) is a set record with a buff.
bool itemSetHasBuff(const LogicItem& body);
// Whether a card fits a free slot of the equipment instance.
bool canInsertCard(const LogicItemInstance& instance, const LogicItem& card);
// The bonus of an influence as shown in hints: "+12.5", "-25%", ... (empty for types
// other than 1 and 2).
std::u16string influenceText(const LogicItem::Influence& influence);
// Whether bit `index` of a mask is set; an index outside 0..31 is never set.
bool maskBitSet(std::int32_t mask, std::int64_t index);
