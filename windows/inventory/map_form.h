// MapForm ("map"): the whole-screen map window. The map of one location with buttons for
// its exits and the markers drawn over it, or the world map of location buttons from
// which the player asks to be teleported; beside it the player's quests grouped by
// location, the selected quest's description, tracking and rejecting.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec.h"
#include "interface/forms/form_handle.h"

class logic_location;
class logic_quest;

class MapForm : public FormHandle {
 public:
  // Drawn over the location map: NPCs, quest targets, party members, portal points and
  // the player's arrow. It lies over "buttons" with the same rectangle and only draws: the
  // mouse passes through to the exits and to the map's NPC hint below.
  class Sign : public Control {
   public:
    explicit Sign(MapForm& owner) : owner_(owner) {}
    void renderSelf(Tvec<short, 2> screenPos) override;
    bool hitTest(Tvec<short, 2>) override { return false; }

   private:
    MapForm& owner_;
  };

  MapForm();

  // Always at (0, 0) and as large as the interface root.
  void updatePosition(int previousScale) override;
  // The location view, of the clicked button's location (its name in decimal) or, with
  // none, of shownLocation.
  void showLocation(Control* button);
  // The quest tree grouped by location, the quest count, the description.
  void fillQuests();
  // The move-to-point input while the window is open: a teleport request on the world
  // map, a walk on a location map; the window then closes.
  void goToCursor();
  // The world point under the mouse on the shown location's map; false off a location.
  bool cursorToWorld(Vec2& world) const;
  // The hint of the sign: the name of the last NPC of the shown location within
  // "mapHintRadius" of the point.
  std::u16string npcHintAt(Vec2 world) const;

  bool windowQuant() override;
  // The world map scaled into its panel and centred; its buttons disabled or named.
  void afterChildrenLayout() override;

  Sign* sign = nullptr;
  std::uint32_t shownLocation = 0;
  std::uint8_t worldShown = 0;
  std::uint8_t questSigns = 0;
  float mapScale[2] = {0, 0};
  short mapOffset[2] = {0, 0};
  const logic_quest* selectedQuest = nullptr;

 private:
  void rebuildExits();
  void showDescription();
  void locationClicked(Control* button) { showLocation(button); }
  // A quest row's track box: the quest's tracking flag stored and sent, the mini map's
  // list refreshed.
  void trackClicked(Control* box, int questId);
  const logic_location* shown() const;
};

// The row id of a location in the quest tree (quest rows use the quest id).
inline constexpr std::int32_t kMapLocationRowBase = 1 << 30;
