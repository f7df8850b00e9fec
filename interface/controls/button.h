// Push buttons ("button") and check buttons ("checkbutton"): four state skins, content
// (a picture, a caption or loaded children) in a container that fills the button, two
// sounds, auto-repeat while held, the default-button mark that Enter clicks, and for
// check buttons a checked state with its own skins and radio groups among siblings.
#pragma once
#include <cstdint>

#include "audio/sounds.h"
#include "core/math/color.h"
#include "interface/core/control.h"
#include "core/archive/loader.h"

// A colour of a layout key (ARGB) as channels.
inline Color4c ColorFromArgb(std::uint32_t argb) {
  return Color4c(std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb), std::uint8_t(argb >> 24));
}

// The size state skins are prepared for: any size with variableSize, else the scaled
// design size.
Tvec<short, 2> StateSkinSize(const Control& control);

// Sets or clears bit in a flag word.
inline void SetFlagBit(std::uint32_t& flags, std::uint32_t bit, bool on) {
  if (on)
    flags |= bit;
  else
    flags &= ~bit;
}

class Button : public Control {
 public:
  static constexpr int kTypeId = 1;
  static constexpr std::uint32_t defaultButton = 0x100;

  // The content: a plain control whose events fall through to the button; hit only when
  // its children came from the layout.
  class ContainerControl : public Control {
   public:
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
    bool hitTest(Tvec<short, 2>) override { return (flags & childrenLoaded) != 0; }
  };

  Button();

  void renderSelf(Tvec<short, 2> screenPos) override;
  // The mouse-over image, centred, while the last drawn state was mouseover.
  void renderOverlay(Tvec<short, 2> screenPos) override;
  const char* typeName() const override { return "button"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  bool hitTest(Tvec<short, 2> point) override;
  // Auto-repeat while held.
  void quant() override;
  void updatePosition(int previousScale) override;
  // While captured: the release, and the click when it lands inside.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // 3 disabled; while captured 2 with the cursor on the button, else 0; 1 under the
  // cursor; else 0.
  int getState();
  Control* content() const { return firstChild(); }

  SkinRef stateSkins[4];  // normal, mouseover, pressed, disabled
  Tvec<short, 2> textOffset{0, 0};
  Tvec<short, 2> pressedOffset{1, 1};
  Color4c textColor;
  Color4c disabledTextColor;
  WideString textFormat;
  SharedRef<SharedTexture> mouseOverImage;
  SoundRef mouseOverSound;
  SoundRef pressedSound;
  int lastDrawnState = 0;
  float autoClickDelay = 0.3f;
  float pressedAutoClickInterval = 0.0f;  // 0 or less: no auto-repeat

 protected:
  // Offset, alpha and tint of the content for a drawn state.
  void placeContent(Tvec<short, 2> offset, const Color4c& colour);

 private:
  // The listener called directly with the counter raised; no onEvent, so no sound.
  void automaticClick();
};

class CheckButton : public Button {
 public:
  static constexpr int kTypeId = 2;
  static constexpr std::uint32_t checked = 0x200;
  static constexpr std::uint32_t radio = 0x400;

  void renderSelf(Tvec<short, 2> screenPos) override;
  const char* typeName() const override { return "checkbutton"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  // The plain rectangle of the current size.
  bool hitTest(Tvec<short, 2> point) override;
  void updatePosition(int previousScale) override;
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // A radio button checks itself and unchecks every check button among its siblings
  // (false unchecks them all); any other sets or clears its own bit.
  void setChecked(bool value);

  Tvec<short, 2> checkedOffset{0, 0};
  Color4c checkedTextColor;
  WideString checkedTextFormat;
  SkinRef checkedSkins[4];
};

// The default button of a window: the first visible, enabled Button with the mark among
// its children, searching visible non-button children the same way (never inside
// another button); clicked with lbClick at its centre. False when nothing was clicked,
// or given no window.
bool ClickDefaultButton(Control* window);

// A control's interface sound (a button's mouse-over or pressed sound): a one-shot with no
// position in the interface group, at full volume and pitch. Controls play through
// g_playInterfaceSound, which tests point at a recorder.
void PlayInterfaceSound(const SoundRef& sound);
extern void (*g_playInterfaceSound)(const SoundRef& sound);
