// A widget that waits for a key, a key combination or a mouse button and reports it as
// a key press, and the small modal dialog that holds only such a button and closes as
// soon as a key has been caught (the shortcut chooser).
#pragma once
#include "widgets/key_press.h"
#include "widgets/window.h"
#include "widgets/windowed.h"

namespace ww {

class HotkeyButton;

// Catches keys on key-down (modifiers alone on their release) and mouse buttons a few
// seconds after their release, unless a key came first.
class HotkeyButtonImpl : public _WidgetWindow {
 public:
  static constexpr uintptr_t kTimerId = 100;
  static constexpr uint32_t kTimerPeriodMs = 100;
  // Timer ticks between a button's release and its catch.
  static constexpr int kMouseTicks = 30;

  explicit HotkeyButtonImpl(HotkeyButton* button);

  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onKeyUp(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onSysKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onSysKeyUp(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onSetFocus(Win32::HWND losing) override;
  Win32::LRESULT onKillFocus(Win32::HWND gaining) override;
  // Every key, Enter, Escape and Tab included, is the user's answer, not navigation.
  Win32::LRESULT onGetDialogCode(uint32_t key, Win32::MSG* message) override;
  void onLeftButtonDown(uint32_t keys, int x, int y) override;
  void onLeftButtonUp(uint32_t keys, int x, int y) override;
  void onMiddleButtonDown(uint32_t keys, int x, int y) override;
  void onMiddleButtonUp(uint32_t keys, int x, int y) override;
  void onRightButtonDown(uint32_t keys, int x, int y) override;
  void onRightButtonUp(uint32_t keys, int x, int y) override;
  void onPaint() override;
  void onTimer(uintptr_t id) override;

  HotkeyButton* button;      // not owned
  bool armed = false;        // the button saw a key or mouse press of its own
  int mouseCountdown = -1;   // ticks left before a released mouse button counts

 private:
  void catchKey(uint32_t key);
  // A key released after the button saw a press of its own is caught.
  void releaseKey(uint32_t key);
  void releaseButton(uint32_t key);
};

class HotkeyButton : public _WidgetWithWindow {
 public:
  explicit HotkeyButton(int border = 0);
  ~HotkeyButton() override;

  const KeyPress& key() const { return key_; }
  HotkeyButtonImpl* impl() const;

  sig::signal0 signalKeyCaught;

 protected:
  KeyPress key_;

  friend class HotkeyButtonImpl;
};

// No buttons and no title bar: the first caught key ends it with the OK response; Enter
// and Escape are caught like any key rather than answering the dialog.
class HotkeyDialog : public Dialog {
 public:
  // The current key is not used: the dialog always starts empty.
  HotkeyDialog(Widget* owner, KeyPress current);
  ~HotkeyDialog() override;

  void onKey(int code) override;
  void respondDefault() override;
  void respondCancel() override;

  const KeyPress& key() const { return key_; }
  HotkeyButton* button() const { return button_; }

 private:
  void onKeyCaught();

  HotkeyButton* button_ = nullptr;  // owned by the dialog's layout
  KeyPress key_;
};

}  // namespace ww
