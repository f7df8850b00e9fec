// The character sheet: a character's equipment slots, name, class and level, experience,
// HP and SP, and a stats panel with the six base stats (with a "plus" button each to
// spend free points) and the derived values. EquipBaseForm holds what the player's
// equipment window (EquipForm, "equip") and other characters' sheets share; it redraws
// from the character every frame.
#pragma once
#include <cstdint>
#include <string>

#include "app/config/prm_records.h"
#include "core/strings/safe_ptr.h"
#include "entities/chars/model_instance_char.h"
#include "windows/inventory/storage_form.h"

class EquipBaseForm : public StorageForm {
 public:
  // name: "window" or "window:layout".
  EquipBaseForm(std::string_view name, model_instance_char_c* shown, int kind);

  // The base placement; a fixed-width window (which the placement gives its full design
  // width) is then narrowed by the panel's width at the interface scale while collapsed.
  void updatePosition(int previousScale) override;
  bool windowQuant() override;
  // The base show (hiding lets the held item go); the portrait's camera is taken from
  // the settings again either way.
  void show(bool visible) override;

  // The class pictures, the name and the class-only slots of the character's class.
  void loadClassPictures();
  // Whether the stats panel is collapsed (hidden).
  bool collapsed();
  void setCollapsed(bool collapse);

  // A value with at most two decimals, trailing zeros and point dropped.
  static std::u16string twoDecimals(float value);
  // The value of a character property: the sum of its parts, at least its floor.
  static float statValue(const model_instance_char_c& character, int property);

  // The character shown; null once it is gone.
  model_instance_char_c* shown() const { return dynamic_cast<model_instance_char_c*>(character.get()); }

  std::uint32_t classShown = 0;
  // The portrait's camera: the settings' "equipPortrait", copied whenever it changes.
  PrmPortrait preset;
  SafePtr<SessionEntity> character;

 private:
  void statRows(bool isPlayer);
};

class EquipForm : public EquipBaseForm {
 public:
  EquipForm();
  // False for the items of the riding slots (the right weapon while mounted, the mount)
  // while the player rides: they cannot be taken off then.
  bool canTake(StorageId id) override;
  // Shift: the cards window of an item with card slots; otherwise the item goes to the
  // first free place of the bag's first page (false when there is none).
  bool use(StorageId id, bool doIt) override;
  // The player's equip action.
  bool move(StorageId from, StorageId to, bool doIt) override;
};

// Another character's sheet ("equipEnemy", layout "equip", storage kind 12): a read-only
// copy of its equipment kept in step with the entity, and its stats (requested from the
// server every 2000 ms) while the player holds the inspection permission. It closes
// itself when the entity is gone.
class EquipEnemyForm : public EquipBaseForm {
 public:
  static constexpr int kKind = 12;
  static constexpr std::int32_t kRequestIntervalMs = 2000;

  explicit EquipEnemyForm(model_instance_char_c* inspected);

  // The entity's equipment copied into the window's places, then the base refresh.
  void refresh() override;
  bool windowQuant() override;

  // Whether the player may see other characters' stats (bit 26 of its privileges).
  static bool inspectionPermitted();

  std::int64_t nextRequest = -1;  // game clock ms; -1: none yet
};
