// Small controls of the layout files: the plain container ("panel") with its hit-test and
// clipping options, the tab control ("tabcontrol") whose tab buttons ("tabbutton") show
// one page panel at a time, the progress bar ("progressbar"), a skin filled to a
// fraction, and the invisible holder of one sound ("soundref"). The grid operations that
// build panels from a panel file are members of Control defined here.
#pragma once
#include <cstdint>

#include "audio/sounds.h"
#include "core/math/vec.h"
#include "interface/controls/button.h"
#include "interface/core/control.h"

class Panel : public Control {
 public:
  static constexpr int kTypeId = 10;
  static constexpr std::uint32_t hitTestInsideRect = 0x100;

  Panel() { flags |= childrenLoaded; }

  const char* typeName() const override { return "panel"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  // With hitTestInsideRect the rectangle, edges included; otherwise a panel without a
  // skin is never hit (its children still are, through passThrough).
  bool hitTest(Tvec<short, 2> point) override;
};

// Its direct children are tab buttons and page panels; the page of the tab button named N
// is the direct child named "tab" + N. The current tab is the button that is the last
// child.
class TabControl : public Control {
 public:
  static constexpr int kTypeId = 11;

  // A check button drawn checked while it is the current tab or pressed.
  class TabButton : public CheckButton {
   public:
    static constexpr int kTypeId = 12;

    void renderSelf(Tvec<short, 2> screenPos) override;
    const char* typeName() const override { return "tabbutton"; }
    int typeId() const override { return kTypeId; }
    // Selects its tab on a click; other events as a button's.
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
  };

  TabControl() { flags |= childrenLoaded; }

  const char* typeName() const override { return "tabcontrol"; }
  int typeId() const override { return kTypeId; }
  // The children, then the pages: visible only the one of the last child, filling the
  // tab control.
  void load(const LoadContext& context) override;

  // Hides the current tab's page, shows the button's and brings the button to the front.
  // With no tab control only the button moves.
  static void selectTab(TabControl* control, Control* button);
  // The direct child named "tab" + tabName, or null.
  Control* findPage(std::string_view tabName) const;
};

class ProgressBar : public Control {
 public:
  static constexpr int kTypeId = 14;

  // The own skin, then the progress skin cut to the filled width under a scissor that
  // reaches 20 design pixels above and below the bar.
  void render(Tvec<short, 2> screenPos, const plat::Rect& clip) override;
  const char* typeName() const override { return "progressbar"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  void updatePosition(int previousScale) override;

  // Stored clamped to [0, 1].
  void setProgress(float fraction);

  SkinRef progressSkin;
  float progress = 0.5f;
  float progressColor[3] = {1.0f, 1.0f, 1.0f};
};

// Holds one sound that windows look up by name and play.
class SoundRefControl : public Control {
 public:
  static constexpr int kTypeId = 17;

  const char* typeName() const override { return "soundref"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;

  SoundRef sound;
};

// A world point through the frame's view-projection to back-buffer pixels. False when the
// point lies behind the camera (w below 1e-7), outside the depth range (0, 1), or
// kOffScreenMargin pixels or more outside the back buffer on any side. clip, when given,
// receives the point after the division by w, and w, when given, the w itself (for a size
// that shrinks with distance).
inline constexpr float kOffScreenMargin = 2000.0f;
bool WorldToScreen(const Vect3f& world, Vect3f* clip, Vect2f& screen, float* w = nullptr);
