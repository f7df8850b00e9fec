// The travel window ("infantas"): a map with one check button per travel point, named by
// the point's NPC id; the points the player has discovered can be chosen, the point the
// player stands at is marked, and a line joins it to the chosen one. "go" pays the
// chosen point's price in gold and sends CQ_TELEPORT2INFANTA.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "interface/forms/form_handle.h"

class InfantasForm final : public FormHandle {
 public:
  // The gold icon with the price goes into the text of "go".
  static constexpr char16_t kGoText[] = u"Переместиться <i><img=ui/icons/iface/gold1.png,3>";
  // A quarter turn: the line picture lies along x, the angle is measured from "up".
  static constexpr float kQuarterTurn = 1.5707964f;

  // Only the discovered points' buttons enabled; "go" disabled.
  explicit InfantasForm(std::uint32_t currentPoint);

  // Marks the current point, shows the chosen one with its location, price and line, and
  // sends the travel on "go".
  bool windowQuant() override;

  std::uint32_t current = 0;  // the NPC id of the point the player stands at
};
