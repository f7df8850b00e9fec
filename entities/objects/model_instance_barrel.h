// The location's objects the server spawns that are neither characters nor mobs:
// barrels (breakable objects), pawns (objects characters place, blocking the ground they
// stand on) and portals (entrances to other locations).
#pragma once
#include <cstdint>
#include <string>

#include "entities/dynamic/model_instance_dynamic.h"

class CellGridAccess;
class logic_barrel;

class model_instance_barrel_c : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindBarrel = 0x204;

  model_instance_barrel_c();

  // u32 id, u16 type, i16 level, f32 x, y, byte layer, f32 yaw, i32 health, i32 maximum
  // health; the record's model, name and radius; logic value 8 = 1.
  void readSpawn(PacketReader& reader) override;
  // In locations of type 2 coloured by the relation bits, elsewhere white; shown with the
  // always-shown barrels when the record's option bit 0 is set (and for pawns).
  void setLabel(const std::u16string& text) override;
  bool isTargetable() const override;
  std::string infoIcon() const override;
  std::string infoPanelName() const override { return "barrelInfo"; }

  const logic_barrel* record = nullptr;  // a logic_pawn for a pawn

 protected:
  // The record of the type id (barrels table; pawns table for a pawn).
  virtual const logic_barrel* findRecord(std::uint16_t type) const;
  virtual bool labelAlwaysShown() const;
};

class model_instance_pawn_c final : public model_instance_barrel_c {
 public:
  static constexpr std::uint32_t kKindPawn = 0x404;

  model_instance_pawn_c();

  bool isTargetable() const override { return maxHp != 0; }
  // Without maximum health the base fade; otherwise the pawn dies and is removed after
  // "pawnRemoveTime".
  float fadeOut() override;
  // The footprint is marked while the pawn stands in the location.
  void onAddedToLocation(location_c& location) override;
  void onRemovedFromLocation(location_c& location) override;
  // Marks or unmarks the record's width x height rectangle, centred on the pawn and
  // turned by its yaw, with the kind of the record's option bits 0 and 1.
  void markFootprint(CellGridAccess& grid, bool on);

 protected:
  const logic_barrel* findRecord(std::uint16_t type) const override;
  bool labelAlwaysShown() const override { return true; }
};

class model_instance_portal_c final : public model_instance_dynamic_c {
 public:
  static constexpr std::uint32_t kKindPortal = 0x1004;

  model_instance_portal_c();

  // u32 id, u16 pawn record (its model is used), f32 x, y, byte layer, f32 yaw, i32
  // health, i32 maximum health, u32 value, u32 destination location, f32 x, y there.
  void readSpawn(PacketReader& reader) override;
  std::string infoIcon() const override { return "Spells/portal.png"; }
  std::string infoPanelName() const override { return "npcInfo"; }
  // Asks whether to enter; "yes" sends the entry request with the portal's id.
  void activateSpeaking() override;

  std::u16string description;
  std::uint32_t portalValue = 0;
};

// The location's name and the compass word of the point in it: "Name (word)". The word
// picks one of nine thirds of the location's bounds widened by two cells on every side.
std::u16string DirectionName(std::uint32_t location, float x, float y);
