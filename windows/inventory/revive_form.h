// ReviveForm ("revive"): the death window. Built hidden when the player dies and shown
// 1.5 s later; it counts down to the moment revival is allowed (the player's revival
// delay) and offers to revive or to leave. Its panel and the meaning of "leave" follow
// the kind of the current location: "pve" for kinds 0 and 2, "pvp" for 1, "cave" (a
// mission, where leaving loses it and asks first) for any other. It removes itself once
// the player is alive again.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "interface/forms/form_handle.h"

class ReviveForm : public FormHandle {
 public:
  // The property index of the player's revival delay in seconds.
  static constexpr int kReviveDelayValue = 109;

  ReviveForm();

  // Shows the window when due, the countdown, the "revive" and "leave" buttons; removes
  // the window when the player lives. Does not run the base step.
  bool windowQuant() override;

  std::int32_t reviveTime = -1;  // game-clock ms when revival is allowed; -1: none
  std::int32_t variant = 0;      // the location's kind at construction
  Control* panel = nullptr;      // the variant's panel (a child of the window)
  std::int32_t showTime = -1;    // game-clock ms when the hidden window shows; -1: done
};
