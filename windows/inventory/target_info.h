// TargetInfo: the frame of one creature, its name, level and health. Two kinds are made
// here: the player's own frame and the frame of the player's target. Each owns the cast
// bar of its creature ("cast" for the player's, "castTarget" for the target's) and steps
// it from its own per-frame step. The frame's layout is the one the entity names
// (infoPanelName), "targetInfo" for an entity that names none; the own frame sits at the
// left edge, the target frame in the middle of the screen.
//
// Controls: "name", "level", "hp" (texts), "hpBar" (progress bar), "portrait_bg" (picture,
// frame 4 dead, 3 the player, 0 enemy, 2 party member or ally, 1 other), "icon_dead",
// "buffs" (one panel per buff with an icon, from ui/forms/targetBuff.panel: "picture",
// "border", "stackCount", "text"; a row per buff kind, smaller kinds above).
//
// Main thread only.
#pragma once
#include <string>

#include "core/strings/safe_ptr.h"
#include "interface/forms/form_handle.h"

class CastBar;
class SessionEntity;

class TargetInfo : public FormHandle {
 public:
  // The form name of an entity's frame (its infoPanelName, or "targetInfo").
  static std::string FrameName(SessionEntity* entity);

  // Built hidden, its cast bar registered with the session.
  TargetInfo(SessionEntity* entity, bool targetFrame);
  // Removes the cast bar from the interface.
  ~TargetInfo() override;

  // Shows the frame and its creature; a frame whose creature is gone removes itself.
  bool windowQuant() override;
  // The buff panels of the frame's entity (any other entity is ignored): with rebuild
  // the panels are made again from the entity's buffs; the remaining times always.
  void buildBuffs(SessionEntity* shown, bool rebuild);

  SafePtr<SessionEntity> entity;
  SafePtr<CastBar> castBar;
};
