// Widgets drawn into a native child window of their own, and the two simple ones built
// on them: the push button and the etched separator line.
//
// A windowed widget owns its native window from construction to destruction. Until it
// has a parent the window lives under the hidden default window; re-parenting moves it
// under the nearest window of the new ancestors, and placing it adds its move to that
// window's batch of deferred moves, so that a box moves all its children at once.
// The native windows route keys to the top window's key dispatcher (hot keys) and
// answer the tooltip control for the widget's tooltip.
#pragma once
#include <string>

#include "refl/SharedPtr.h"
#include "widgets/native_window.h"
#include "widgets/widget.h"

namespace ww {

// Routes a native control's messages through the toolkit's window procedure to the
// wrapper (its user data); the control's own procedure is kept in `saved`, which every
// control of its class shares.
void subclassNative(Win32::Window32* wrapper, plat::WindowProc& saved);
// Gives the control back its own procedure, so that its destruction reaches it.
void unsubclassNative(Win32::Window32* wrapper, plat::WindowProc saved);

// The native window of a leaf widget.
class _WidgetWindow : public Win32::Window32 {
 public:
  explicit _WidgetWindow(Widget* owner) : owner(owner) {}

  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onSysKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onSetFocus(Win32::HWND losing) override;

  Widget* owner;  // not owned; set by the widget once it is built
};

// The native window of a container with a window of its own.
class _ContainerWindow : public Win32::Window32 {
 public:
  explicit _ContainerWindow(Widget* owner) : owner(owner) {}

  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;

  Widget* owner;  // not owned
};

class _WidgetWithWindow : public Widget {
 public:
  // Takes ownership of the window, which is made the widget's (created without an
  // owner, as its creation messages come before the widget is built).
  _WidgetWithWindow(_WidgetWindow* window, int border);
  ~_WidgetWithWindow() override;

  bool isShownOnScreen() const override;
  void setSensitive(bool sensitive) override;
  void _setParent(Widget* parent) override;
  void _setPosition(const Rect& position) override;
  Win32::Window32* _window() const override;
  bool canBeDefault() const override;
  void _updateVisibility() override;

 protected:
  refl::SharedPtr<_WidgetWindow> window_;
};

class _ContainerWithWindow : public Container {
 public:
  // Takes ownership of the window.
  _ContainerWithWindow(Win32::Window32* window, int border);
  ~_ContainerWithWindow() override;

  bool isShownOnScreen() const override;
  void setSensitive(bool sensitive) override;
  void _setParent(Widget* parent) override;
  void _setPosition(const Rect& position) override;
  Win32::Window32* _window() const override;
  void _updateVisibility() override;
  void _arrangeChildren() override;

 protected:
  refl::SharedPtr<Win32::Window32> window_;
};

class Button;

// The wrapper window holding the subclassed native push button.
class ButtonImpl : public _WidgetWindow {
 public:
  explicit ButtonImpl(Button* button);
  ~ButtonImpl() override;

  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onWindowPosChanged(Win32::WINDOWPOS* position) override;
  Win32::LRESULT onGetDialogCode(uint32_t key, Win32::MSG* message) override;
  // The control's caption, and the button's minimal size from its extent.
  void setText(const std::u16string& text);

  Button* button;                  // not owned
  Win32::HWND control = nullptr;  // the native push button
};

class Button : public _WidgetWithWindow {
 public:
  explicit Button(const char* text = "Button", int border = 0);

  void setText(const char* text);
  const std::string& text() const { return text_; }
  bool isDefault() const { return isDefault_; }

  // Filter bit 1: "text"; then the widget's fields.
  void serialize(refl::Archive& ar) override;
  bool canBeDefault() const override;
  void setDefaultFrame(bool enabled) override;
  virtual void onPressed();

  ButtonImpl* impl() const;

  sig::signal0 signalPressed;

 protected:
  std::string text_;
  bool isDefault_ = false;
};

class HLine;

class HLineImpl : public _WidgetWindow {
 public:
  explicit HLineImpl(HLine* line);

  Win32::LRESULT onEraseBackground(Win32::HDC dc) override;
  void onPaint() override;

  HLine* line;  // not owned
};

// An etched horizontal line as thin as the window edge.
class HLine : public _WidgetWithWindow {
 public:
  explicit HLine(int border = 0);
};

}  // namespace ww
