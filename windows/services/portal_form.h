// The portal window ("portal"): the portal points a teleport ability works on, listed by
// place or as free, with the chosen point's map; "ok" hands the chosen point to the
// ability waiting for it. An ability that opens a portal needs a remembered point; one
// that remembers a point may take a free one.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "entities/player/model_instance_player.h"
#include "interface/forms/form_handle.h"

class logic_ability;

class PortalForm final : public FormHandle {
 public:
  using Point = model_instance_player_c::TeleportPoint;

  // Takes the ability's point list (its portal kind 1: the player's first list, else the
  // second) cut or grown with free points to the ability's point count, and fills "list".
  explicit PortalForm(std::uint32_t abilityId);

  // "ok" is enabled while a row is chosen; a click stores the chosen point and runs the
  // player's ability use again (which closes this window).
  bool windowQuant() override;

  // The map of the point's location in "map", fitted to "map0", with "icon" on the point;
  // nothing for a free point or an index past the list.
  void showPoint(int index);

  const logic_ability* ability = nullptr;
  std::vector<Point>* points = nullptr;  // one of the player's two lists; null without one
  bool opening = true;

 private:
  void rowClicked(Control*, const int& index) { showPoint(index); }
};
