// The character portrait: an interface control that shows a character's model, drawn off
// screen into a texture of its own and blitted into its window like a picture. It takes
// the place of a placeholder picture of the window's layout, whose picture becomes the
// portrait's alpha mask (the model shows inside the frame shape the picture draws).
//
// A portrait draws either a copy of a live entity's model (clone mode: the player, a
// target, a party member) or a model instance its window owns (direct mode: the
// character-creation preview). A rotatable portrait turns when dragged horizontally.
// A clone-mode portrait draws again only when its camera preset, its character's look,
// its rotation or its size changed, or after a device reset. Main thread only.
#pragma once
#include <cstdint>

#include "app/config/prm_records.h"
#include "core/archive/loader.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "entities/dynamic/model_instance_dynamic.h"
#include "interface/core/control.h"
#include "render/device/resources.h"
#include "world/scene/world.h"

// The camera a portrait draws with: the eye, the point it looks at, the vertical field of
// view in radians, the aspect and the near and far planes.
struct PortraitView {
  Vect3f eye;
  Vect3f lookAt;
  float fovY = 0;
  float aspect = 1;
  float zNear = 0;
  float zFar = 0;
};
// The camera of the preset turned by rotation degrees of yaw, for a control of that size.
PortraitView PortraitViewOf(const PrmPortrait& camera, float rotation, Tvec<short, 2> size);

// The scene target every portrait draws into at twice its size, and its depth buffer
// (D16), shared by all portraits and built on first use.
RenderTarget& PortraitSceneTarget();
DepthStencilSurface& PortraitDepthBuffer();

class CharPortrait : public Control {
 public:
  // The copy of an entity's model that a clone-mode portrait draws once and destroys: the
  // source's model, colouring and attached models (without those of the hands, the back
  // and the shield when the portrait does not turn).
  class my_model_instance : public model_instance_dynamic_c {
   public:
    my_model_instance(model_instance_c& source, bool rotatable);
  };

  // Model flag of the instances a portrait draws (clones and their attached models).
  static constexpr std::uint32_t kPortraitModel = model_instance_c::kReflected;

  // source: the model drawn (none: nothing is drawn). placeholder: the picture whose
  // place, size and picture the portrait takes; it is hidden. preset: the camera, owned
  // by the caller. Without a parent the portrait goes into the placeholder's parent just
  // before it; with one it is appended to that parent.
  CharPortrait(model_instance_c* source, Control& placeholder, const PrmPortrait* preset, bool clone,
               bool rotatable, Control* parent = nullptr);
  ~CharPortrait() override;

  // The own texture over the rectangle, dimmed while the character is not alive.
  void renderSelf(Tvec<short, 2> screenPos) override;
  // Only a rotatable portrait is hit (inside its rectangle); others let clicks through.
  bool hitTest(Tvec<short, 2> point) override;
  // Draws the model off screen when the texture is out of date.
  void quant() override;
  // Lays out, then draws again at the next frame; a portrait whose model is gone hides.
  void updateSize() override;
  void afterChildrenLayout() override {}
  bool keyEvent(int, int) override { return false; }
  bool wheel(float) override { return false; }
  // While it holds the capture: dragging turns the model, a button up lets go.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  // The turning cursor over the portrait; a button down takes the capture.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // Another model to draw (none: nothing is drawn); the previous one leaves the scene.
  void setSource(model_instance_c* model);
  // Whether a clone-mode portrait's texture shows the current camera (to a thousandth of
  // a unit or degree), look and size.
  bool upToDate() const;
  // Puts the instance drawn into the portrait's scene, with a copy's shown attached
  // models, and re-evaluates its attachments; nothing when it is there already.
  void enterScene(model_instance_c& drawn);
  // The off-screen drawing of the model into the own texture. In clone mode the copy is
  // drawn only once it is complete; otherwise nothing is drawn and the texture stays.
  void draw();

  RenderTarget target;  // the own texture, at the control's size
  SafePtr<model_instance_c> source;
  SharedRef<SharedTexture> mask;
  const PrmPortrait* preset = nullptr;
  PrmPortrait camera;  // as last drawn
  std::uint8_t clone = 0;
  std::uint8_t rotatable = 0;
  float rotation = 0;  // degrees added to the preset's yaw
  std::int16_t lastMouseX = 0;
  std::int32_t drawnRevision = 0;
  bool redraw = true;  // a rotation, a size change or a new model since the last draw
  World world;         // the scene holding only the model being drawn

 private:
  // Draws that instance (the copy, or the source in direct mode) into the own texture.
  void drawInstance(model_instance_c& drawn);
};

// The character windows' portrait: a direct-mode portrait of a preview character, made a
// child of the given control over its whole rectangle (the control keeps it), with the
// camera and the turn the windows give it. A place named "portrait" (the character-model
// window's) also turns by dragging; the others (the rows of the character lists) let
// their clicks through.
CharPortraitControl* CreatePreviewPortrait(Control& place);
