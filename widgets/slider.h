// A fraction between 0 and 1 edited with the mouse and the arrow keys, painted as a
// bar (the colour chooser's channels).
#pragma once
#include "widgets/windowed.h"

namespace ww {

class Slider;

class SliderImpl : public _WidgetWindow {
 public:
  explicit SliderImpl(Slider* slider);

  void onPaint() override;
  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onGetDialogCode(uint32_t key, Win32::MSG* message) override;
  void onLeftButtonDown(uint32_t keys, int x, int y) override;
  void onMouseMove(uint32_t keys, int x, int y) override;
  void onLeftButtonUp(uint32_t keys, int x, int y) override;
  Win32::LRESULT onSetFocus(Win32::HWND losing) override;
  Win32::LRESULT onKillFocus(Win32::HWND gaining) override;

  Slider* slider;  // not owned
  bool dragging = false;

 private:
  // The value under a client x: (x - 2) / (w - 6), clamped to 0..1.
  float valueAt(int x) const;
  // Takes the value, emits, and redraws at once.
  void drag(int x, uint32_t redraw);
};

class Slider : public _WidgetWithWindow {
 public:
  explicit Slider(int border = 0);
  ~Slider() override;

  // Stores the value as given and redraws; emits nothing.
  void setValue(float value);
  float value() const { return value_; }
  SliderImpl* impl() const;

  sig::signal0 signalChanged;  // the user moved the slider

 private:
  friend class SliderImpl;
  float value_ = 0.0f;
};

}  // namespace ww
