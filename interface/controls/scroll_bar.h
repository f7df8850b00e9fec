// Scroll bars ("scrollbar"): a value over a range chosen with two arrows, a draggable
// slider and two invisible page areas, horizontal or vertical, with smooth motion or
// snapping; with page size 0 a plain slider. The scrollable area ("scrollable") clips a
// container whose children scroll vertically under such a bar, and the text box
// ("textbox") scrolls the picture of a Text with one.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "interface/controls/button.h"
#include "interface/controls/text.h"
#include "interface/core/control.h"

class ScrollBar : public Control {
 public:
  static constexpr int kTypeId = 4;
  static constexpr std::uint32_t horizontal = 0x100;

  // The thumb: dragged by the point where it was grabbed.
  class Slider : public Button {
   public:
    void renderSelf(Tvec<short, 2> screenPos) override;
    bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
  };
  // The track before or after the slider: pages while held; on a bar with page 0 the
  // slider jumps under the cursor and follows it.
  class PageScroll : public Button {
   public:
    void renderSelf(Tvec<short, 2>) override {}
    bool hitTest(Tvec<short, 2> point) override;
    bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
  };
  // The lbClick listener of the arrows and page areas: scrolls by factor times the
  // bar's step or page.
  class ButtonsListener final : public MouseEventListener {
   public:
    ButtonsListener(ScrollBar* bar, float factor, bool page) : bar_(bar), factor_(factor), page_(page) {}
    void exec(MouseEventType type, Tvec<short, 2> position, Control* control) override;

   private:
    ScrollBar* bar_;
    float factor_;
    bool page_;
  };

  ScrollBar();

  // The own skin, then the parts laid out for the current values.
  void renderSelf(Tvec<short, 2> screenPos) override;
  const char* typeName() const override { return "scrollbar"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  bool hitTest(Tvec<short, 2> point) override;
  // Smooth motion towards the target.
  void quant() override;
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // Into [minimum, maximum - page] (the minimum wins), then to the snap step.
  float clampPosition(float value) const;
  void setPosition(float value, bool smooth);
  void scrollBy(float amount);
  // The position whose slider starts at the point (relative to the bar) on the axis.
  void setPositionFromPoint(Tvec<short, 2> point, bool smooth);
  // Clamps the getter's value again and tells the owner when that changed it.
  void sync();
  // A smooth motion is under way.
  bool animating() const { return smoothScrollSpeed > 0 && position != target; }

  float position = 0;
  float target = 0;
  float smoothScrollSpeed = 25;
  float maxSmoothScrollTime = 0.25f;
  float step = 1;
  float page = 0;
  float minSliderSize = 10;
  float snapStep = 0;
  float minimum = 0;
  float maximum = 100;
  Button* arrow1;
  Button* arrow2;
  Slider* slider;
  PageScroll* page1;
  PageScroll* page2;
  std::function<float()> positionGetter;  // none: the bar's own position
  std::function<void(float)> onChange;
  short arrowLength = 0;
  short trackInsets[2] = {0, 0};

 private:
  float getterValue() const { return positionGetter ? positionGetter() : position; }
  void changed(float value) {
    if (onChange) onChange(value);
  }
  int axisLength() const { return (flags & horizontal) ? size.x : size.y; }
  // The slider's middle moved under the cursor (bars with page 0).
  void jumpToCursor();
};

class ScrollableArea : public Control {
 public:
  static constexpr int kTypeId = 13;

  // Hit only inside the area's rectangle; keeps its scroll offset across layouts.
  class Container : public Control {
   public:
    bool hitTest(Tvec<short, 2> point) override;
    void updateSize() override;
  };

  ScrollableArea();

  const char* typeName() const override { return "scrollable"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  // Keeps the scroll offset in proportion across a scale change.
  void updatePosition(int previousScale) override;
  void updateSize() override;
  // The range follows the children's lowest edge plus the bottom margin.
  void afterChildrenLayout() override;
  // Always consumed.
  bool wheel(float delta) override;

  short stepSize = 20;
  short scrollBarWidth = 25;
  short marginBottom = 5;
  float wheelScrollStepSize = 50;
  Control* container;
  ScrollBar* bar;
};

class TextBox : public Control {
 public:
  static constexpr int kTypeId = 6;
  static constexpr std::uint32_t leftScrollbar = 0x100;

  TextBox();

  const char* typeName() const override { return "textbox"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  void updateSize() override;
  void afterChildrenLayout() override;
  // Always consumed.
  bool wheel(float delta) override;
  // Moves the text's picture without a new layout.
  void onScroll(float value);

  Text* text;
  ScrollBar* bar;
  float wheelScrollStepSize = 50;
  short stepSize = 20;
};

// A design amount at the interface scale, half away from zero, as a float (wheel steps).
float ScaledDesignAmount(float v);
// Loads the sub-block of that key, when there is one, into a part of a composite control
// as an embedded load.
void LoadEmbeddedPart(TBlockPar& block, std::string_view key, Control* into);

// What the script binding's scrollPos reads and writes on a bar.
float ScrollBarPosition(Control* bar);
void SetScrollBarPosition(Control* bar, float value);
