// CastBar ("cast" for the player, "castTarget" for the player's target): the progress of
// a timed action, an ability being cast or a world object being collected. An interrupted
// cast turns into a red bar ("progressRed") that stays for 1.5 seconds. The owning frame
// calls windowQuant every frame.
//
// Controls: "progress", "progressRed" (progress bars), "icon" (picture), "name" (text).
//
// Main thread only.
#pragma once
#include <cstdint>

#include "interface/forms/form_handle.h"

class SessionEntity;

class CastBar : public FormHandle {
 public:
  // Built hidden.
  explicit CastBar(bool targetBar);

  // A cast of that many seconds starts now; the red bar goes.
  void start(float seconds);
  // start, with the ability's icon and name.
  void startAbility(float seconds, std::uint32_t abilityId);
  // start for the collect time of the object's item, with the item's icon and no name.
  void startCollect(SessionEntity* object);
  // The running cast turns into the red bar at its value, shown for 1.5 seconds.
  void interrupt();

  // Hides the bar once the cast has ended and no red bar is held; else moves the bar on.
  bool windowQuant() override;

  std::int32_t endTime = -1;    // game clock (ms) at the cast's end; -1: none
  std::int32_t holdUntil = -1;  // game clock (ms) until which the red bar stays; -1: none
  float rate = 0.0f;            // 1 / the cast's seconds
};
