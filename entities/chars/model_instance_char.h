// A player character as the client shows it: the other players of a location and, through
// the player's own entity, the player. It keeps the character's class, sex, appearance,
// rank and guild, its items (another character holds only its equipment), its own copy
// of the class's schema values with the three components the server sends for each, the
// state values the model's condition programs test, and the name label with its rank
// icon and guild. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/items/item_record.h"
#include "logic/records/records.h"

class logic_char_class;
class LogicEquip;
class LogicItem;

class model_instance_char_c : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindChar = 0x44;
  // The schema values a character keeps components for; the body parts.
  static constexpr std::size_t kValueCount = 133, kPartCount = 14;
  // Equipment slots beyond the storage's own: the weapons while mounted and the mount.
  static constexpr std::int32_t kSlotMountedRight = 15, kSlotMountedLeft = 16, kSlotMount = 17;
  // Ability flags read by the casts.
  static constexpr std::int32_t kAbilityWeaponSpeed = 0x4, kAbilityHideWeapons = 0x10, kAbilityKeepWeapons = 0x4000;

  // One body part of the character model.
  struct CharPartSlot {
    model_instance_char_c* owner = nullptr;  // null while the slot is empty
    std::uint32_t model = 0;
    std::uint32_t defaultModel = 0;
    bool shown = false;
    std::int32_t variant = 0;
    std::int32_t attachKind = 0;
    model_instance_c* instance = nullptr;
  };

  // The server's three components of one schema value and the floor below which the
  // value never goes; the listener link joins a formula value's list of contributions.
  struct CharValuePart {
    float components[3] = {0, 0, 0};
    float floor = -3.4028235e38f;
    // Its contribution to a formula value of the character's.
    SchemaModifier link;
    // The larger of the components' sum and the floor.
    float effective() const;
  };

  explicit model_instance_char_c(std::uint8_t sex);
  ~model_instance_char_c() override;

  // ---- the primary operations --------------------------------------------------------
  void readSpawn(PacketReader& reader) override;
  float castSpeed(std::uint32_t ability, float seconds) override;
  void startCast(std::uint32_t ability, float seconds) override;
  void startChannel(std::uint32_t ability, float seconds) override;
  // The name with the rank icon before it and the guild after it, coloured by relation.
  void setLabel(const std::u16string& text) override;
  bool isAttackable() const override { return (stateFlags_ & kStateMobile) != 0; }
  std::string infoPanelName() const override { return "charInfo"; }
  // The class's text of the key, else its parent class's; "ApIcon" the class's icon.
  bool infoValue(const std::string& key, std::u16string& text) override;
  // The character's sub-codes of the action message; the others go to the base.
  void readAction(std::int32_t time, PacketReader& reader) override;
  // The base's removal; the last tint going also brings back the parts' dk that the look
  // refresh darkened.
  void removeBuff(std::int32_t buffId, std::int32_t casterId) override;
  // Stores the look flags; false when they did not change.
  virtual bool setLookFlags(std::uint8_t flags);

  // ---- the session's entity ------------------------------------------------------------
  bool setStance(std::uint8_t flags) override { return setLookFlags(flags); }
  void showEmotion(std::uint8_t number) override;
  // The equipment-change message: the item entry replaces the slot's entry and is put
  // on; no reader takes the slot off and empties its entry.
  void equipSlot(std::uint8_t slot, PacketReader* reader) override;
  // The guild data: u64 rights, i32 value, i32 id, the name; renews the label. A record
  // cut short changes nothing.
  void readGuild(PacketReader& reader) override;
  // The right weapon's attach point type and weapon type; false without one.
  bool rangedWeapon(RangedWeapon& weapon) const override;
  // Using an object of the location (a collectable on the ground): the object's item
  // gives the animation (3 without one) and the time it holds the character; the two
  // turn to each other as the item asks, and the weapons are put away meanwhile. No
  // object cancels, as the end of the use does: a hold still running ends and the
  // weapons come back.
  void beginCollect(SessionEntity* object) override;
  void endCollect() override;

  // ---- the model instance's operations -----------------------------------------------
  // The pending mount toggle, the base's per-frame update, and the weapons hung again
  // once their hidden time has passed.
  void tick(float dt) override;
  // In the plain pass every model hung on the character, but the ones at info points,
  // draws its parts in the character's part colour; then the character's own parts.
  void submit() override;
  // False while mounted (the cloths read it).
  bool aux_flag() override { return !mount && model_instance_dynamic_c::aux_flag(); }
  // While mounted the placement goes to the mount and the character sits on the mount's
  // chair point; on foot the base placement.
  void set_position(const Vect3f& p) override;
  void set_placement_value(float angle) override;
  void set_placement_matrix(const Mat4f& m) override;
  // The mount's own scale while mounted.
  float scale() const override;
  // While mounted the character's placement relative to the mount's; else the identity.
  Mat4f carrier_matrix() const override;

  // ---- equipment ---------------------------------------------------------------------
  // Puts the item on the slot (-1: the slot's entry's item); slots not allowed in the
  // mount state are left alone. Weapons take their records; the look follows.
  void equipItem(std::int32_t slot, std::int32_t itemId);
  // Takes the slot off and refreshes the look.
  void takeOff(std::int32_t slot);
  // Builds the 14 body parts from the base model and puts the equipment on.
  void set_model(std::uint32_t uid) override;
  // Puts a model on its body part (its partType), with the part's rules and its own
  // models after it; takes one off the same way.
  void putOnPart(std::uint32_t uid);
  void takeOffPart(std::uint32_t uid);
  // The model an item shows on this character: the female model of a type-257 item on a
  // female character, else the item's model; 0 when none.
  std::uint32_t itemModel(std::int32_t itemId) const;

  // ---- the items ---------------------------------------------------------------------
  // Removes every entry of the storage kind (their lock marks go with them).
  void itemsInStorage(std::int32_t kind) { items.clearKind(kind); }
  // Whether some equipment entry holds an item of that id.
  bool hasItem(std::int32_t itemId) const;
  // The logic body of the item stored under exactly that id; null when absent or empty.
  LogicItem* findItemFrom(StorageId id) const;
  // The same as equipment; null for plain items.
  LogicEquip* findEquipFrom(StorageId id) const;

  // ---- values ------------------------------------------------------------------------
  // A u16 count of records of three f32, the components of values 0 to n - 1; records
  // beyond the character's parts are read and passed over. Applied without notification.
  void readValueList(PacketReader& reader);
  // Applies value i from its components (notify: as a change the server announced).
  void applyValue(std::int32_t index, bool notify);
  // The look refresh: the instance reloads its parts, the state values follow the
  // weapons and the rest pose, the linked schema values point at the worn items, a
  // tinted character darkens, and the look counter moves on. With flag set the state
  // animation restarts.
  void setEquipmentModel(std::int32_t flag);
  // The rest pose (bit 4 of motionFlags) with the weapons hidden while it lasts.
  void setRestPose(bool on);
  // Detaches the weapon models for that many seconds (0: show them at once).
  void hideWeapons(float seconds);
  // Gets off the mount, or on the mount of slot 17's item.
  void toggleMount();
  // The state value for the condition programs; notifies the model on a change.
  void setStateValue(std::int32_t field, std::int32_t value);
  // The class record; the table's first for an unknown id.
  void setCharClass(std::uint32_t classId);

  // ---- fields, in their order --------------------------------------------------------
  AppearenceData appearance;
  logic_char_class* charClass = nullptr;
  std::uint8_t sex = 0;
  std::uint8_t lookFlags = 0;
  std::uint8_t rank = 0;
  // Held weakly: the mount hangs on the character and goes with its attachments.
  SafePtr<model_instance_c> mount;
  std::int32_t sp = 0;
  std::int32_t maxSp = 1;
  ItemMap items;
  std::uint8_t partsReady = 1;
  std::array<CharPartSlot, kPartCount> parts{};
  LogicEquip* rightWeapon = nullptr;
  LogicEquip* leftWeapon = nullptr;
  SafePtr<model_instance_c> rightWeaponModel;
  SafePtr<model_instance_c> leftWeaponModel;
  bool mountPending = false;
  std::int32_t weaponsHiddenUntil = -1;
  std::int32_t guildId = 0;
  std::int32_t guildValue = 0;
  std::uint64_t guildRights = 0;
  std::u16string guildName;
  std::array<CharValuePart, kValueCount> valueParts{};
  float scaleValue = 1.0f;
  float value12 = 0;
  std::int32_t valueTarget = 0;
  std::shared_ptr<SchemaVector> values;

 private:
  // The look refresh darkened the parts for a tint (undone when the last tint goes).
  bool tintDarkened_ = false;

  // The record's class id, for the text maps and the icon.
  std::uint32_t classId() const;
  // Takes every value part off the formula it contributes to.
  void unlinkValueParts();
  // The body part slot's operations: hang its model again; show or hide it, change its
  // variant (both hang it again only on a change of a slot with an owner); give it a
  // model (0: its default).
  void hangPart(std::int32_t part);
  void setPartShown(std::int32_t part, bool shown);
  void setPartVariant(std::int32_t part, std::int32_t variant);
  void setPartModel(std::int32_t part, std::uint32_t uid);
  // Resets the slot to its part (empty when uid is 0) with the attach point type.
  void buildPart(std::int32_t part, std::uint32_t uid, std::int32_t attachKind);
  // The element of the item worn in the slot (6 for none).
  std::int32_t slotElement(std::int32_t slot) const;
  // The headgear flag is set and the headgear slot shows a model.
  bool headgearShown() const;
  // The weapon models of the right and the left hand.
  void hangRightWeapon(std::uint32_t model);
  void hangLeftWeapon();
  // Places the character on the mount's chair point (the mount's origin without one).
  void sitOn(model_instance_c& riding);
};

// The items of the session's player when its entity is a character (the player's item
// map's source); null otherwise.
ItemMap* PlayerCharacterItems();
