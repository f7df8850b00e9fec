// MiniMapForm ("miniMap"): the corner view of the location's map around the camera's
// look-at point with the markers of what is near, the player's arrow, the location's
// name, the connection indicator, a clock of four modes, zoom buttons and the list of
// tracked quests. Its zoom, rotation, clock mode and quest-list state live in the
// settings.
//
// Main thread only.
#pragma once
#include "interface/forms/form_handle.h"
#include "interface/skin/draw_image.h"

class MiniMapForm : public FormHandle {
 public:
  // The control that takes the place of the layout's "map" and holds its two
  // textures: the location's map and the replaced control's picture.
  class MiniMap : public Control {
   public:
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

// The index of the connection indicator's frame: the delay thresholds reached (0 to 3),
// 3 while the answer to the last measurement is overdue.
int ConnectionFrame(float delayMs, std::int32_t answerDue, std::int32_t now);
