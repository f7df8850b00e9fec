// MiniMapForm ("miniMap"): the corner view of the location's map around the camera's
// look-at point with the markers of what is near, the player's arrow, the location's
// name, the connection indicator, a clock of four modes, zoom buttons and the list of
// tracked quests. Its zoom, rotation, clock mode and quest-list state live in the
// settings. It takes the mouse only where it draws (Form::hitWhereDrawn).
//
// Main thread only.
#pragma once
#include <cstdint>

#include "interface/forms/form_handle.h"
#include "interface/skin/draw_image.h"
#include "platform/gfx/gfx.h"

class MiniMapForm : public FormHandle {
 public:
  // The drawing control that takes the place of the layout's "map": the location's map
  // (texture stage 0, through the view's texture matrix) under the replaced control's
  // picture (stage 1), then the markers and the player's arrow.
  class MiniMap : public Control {
   public:
    void renderSelf(Tvec<short, 2> screenPos) override;
    SharedRef<SharedTexture> picture;  // the replaced control's
    SharedRef<SharedTexture> map;      // the location's map
  };

  MiniMapForm();

  // Rebuilds "questList" from the player's tracked quests in progress or done; hides the
  // panel when none is listed.
  void fillQuestList();
  // The location's map picture for stage 0.
  void setMapPicture(const std::string& name);

  bool windowQuant() override;
  // "map" follows "arrow"; without it the quest panel moves up to the bottom of "bg".
  void afterChildrenLayout() override;

  MiniMap* miniMap = nullptr;  // a child of the window

 private:
  void relayout(Control*) { updateLayout(); }
};

class SessionEntity;

// What one entity of the location shows on the maps.
struct EntityMarker {
  enum Kind { None, Creature, Npc, Player, Portal };
  Kind kind = None;
  int colour = 0;           // creatures and players: the entry of "charNameColors"
  std::uint32_t npcId = 0;  // NPCs: the logic id (0 without a record)
};
// The marker of a shown entity: a creature only while it has aggro or is after the
// player's group, an NPC, another player, a portal; None for other kinds and for hidden
// entities. The colour by the relation flags: 2 an enemy; 1 a creature that is in the
// party or allied, or a player in the party; else 0.
EntityMarker MarkerOf(SessionEntity& entity);

// The stage-0 texture matrix of the mini map's view: the quad's own coordinates 0..1
// onto the map square from corner (u0, v0) to (u1, v1), turned by angle about the map
// point (cu, cv). Row vectors (u, v, 1, 0).
plat::gfx::Matrix MiniMapTextureMatrix(float u0, float v0, float u1, float v1, float cu, float cv, float angle);

// The index of the connection indicator's frame: the delay thresholds reached (0 to 3),
// 3 while the answer to the last measurement is overdue.
int ConnectionFrame(float delayMs, std::int32_t answerDue, std::int32_t now);
