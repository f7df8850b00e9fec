// Top-level windows and modal dialogs.
//
// ww::Window owns a native top-level window, holds one child widget that fills its
// client area less the border, sizes itself from the child's needs, places itself on
// the screen, and keeps the focused and the default widget. ww::Dialog adds a fixed
// frame (the user's content, a separator line and a row of response buttons) and a
// modal run that disables the owner window and runs a message loop of its own until a
// response arrives. Main thread only.
#pragma once
#include <string>

#include "platform/menu.h"
#include "refl/SharedPtr.h"
#include "widgets/box.h"
#include "widgets/native_window.h"
#include "widgets/windowed.h"

namespace Win32 {
class MessageLoop;
}

namespace ww {

class Application;
class KeyDispatcher;
class PopupMenu;
class Window;

// The native top-level window of a ww::Window.
class WindowImpl : public Win32::Window32 {
 public:
  explicit WindowImpl(Window* owner) : owner(owner) {}
  ~WindowImpl() override;

  Win32::LRESULT onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) override;
  Win32::LRESULT onKeyDown(uint32_t key, uint16_t count, uint16_t flags) override;
  Win32::LRESULT onCommand(uint16_t code, uint16_t id, Win32::HWND control) override;
  Win32::LRESULT onWindowPosChanged(Win32::WINDOWPOS* position) override;
  // Replaces the menu bar: the old native menu is destroyed, a new one built from the
  // menu when one is given.
  void setMenu(PopupMenu* menu);

  plat::HMENU menuHandle = 0;
  Window* owner;  // not owned
  refl::SharedPtr<WindowMessageFilter> messageFilter;
};

class Window : public Container {
 public:
  Window(Application* application, int border);
  explicit Window(int border = 4);
  Window(Win32::HWND owner, int border);
  ~Window() override;

  bool isShownOnScreen() const override;
  void showAll() override;
  void visitChildren(WidgetVisitor& visitor) override;
  // Filter bit 1: the definition ("title", "defaultSize", "resizeable", the two title-bar
  // flags when resizeable, "widget"); else bit 2: the user's state ("restoredPosition",
  // "maximized", the child's own state).
  void serialize(refl::Archive& ar) override;
  void _relayoutParents() override;
  Win32::Window32* _window() const override;
  Widget* focusedWidget() override;
  void setFocusedWidget(Widget* widget) override;
  void _updateVisibility() override;
  KeyDispatcher* mainWindowTarget() override;
  void _arrangeChildren() override;
  // Hides the window, then emits signalClose.
  virtual void onClose();
  // After the focus came back to the focused widget.
  virtual void onFocusRestored();
  // The notification code of every command that is not a menu command.
  virtual void onKey(int code);

  void setTitle(const char* title);
  const std::string& title() const { return title_; }
  void setDefaultSize(int width, int height);
  const Vect2& defaultSize() const { return defaultSize_; }
  // Where place puts the window: 0 and 2 the top left corner, 1 the centre, 3-9 the
  // middles of the edges and the other corners, 10 the cursor.
  void setPosition(int mode);
  int positionMode() const { return positionMode_; }
  void setResizeable(bool resizeable);
  void setMinimizeable(bool minimizeable);
  void setShowTitleBar(bool show);
  bool resizeable() const { return resizeable_; }
  bool minimizeable() const { return minimizeable_; }
  bool showTitleBar() const { return showTitleBar_; }
  bool placed() const { return placed_; }
  // An explicit native style; 0 computes it from the three flags.
  void setStyle(uint32_t style);
  uint32_t computedStyle() const;
  // The icon of every window of the toolkit's class: from the program's resources (it
  // has none, so the icon is cleared), or from an icon file.
  void setIcon(const char* resourceName);
  void setIconFromFile(const char* path);

  void add(Widget* widget);
  void remove();
  Widget* widget() const { return widget_.get(); }
  void setMenu(PopupMenu* menu);
  PopupMenu* menu() const { return menu_.get(); }
  void setDefaultWidget(Widget* widget);
  Widget* defaultWidget() const { return defaultWidget_; }
  Rect restoredPosition() const;
  void setRestoredPosition(const Rect& position);
  bool isMaximized() const;
  void setMaximized(bool maximized);
  // Sizes the native window from the needs and the default size and puts it where the
  // position mode says.
  void place();
  WindowImpl* nativeWindow() const { return nativeWindow_; }
  Win32::HWND handle() const;

  sig::signal0 signalClose;
  sig::signal0 signalActivate;

 protected:
  void init(Win32::HWND owner, int border, Application* application);

  bool resizeable_ = true;
  bool minimizeable_ = true;
  bool showTitleBar_ = true;
  bool placed_ = false;
  int positionMode_ = 0;
  Vect2 defaultSize_;
  std::string title_;
  uint32_t style_ = 0;
  refl::SharedPtr<Widget> widget_;
  Widget* focusedWidget_ = nullptr;  // not owned
  refl::SharedPtr<PopupMenu> menu_;
  refl::SharedPtr<KeyDispatcher> keyDispatcher_;
  WindowImpl* nativeWindow_ = nullptr;  // owned
  Widget* defaultWidget_ = nullptr;     // not owned
  Application* application_ = nullptr;
};

// A push button that answers a dialog with its response code, which is also its
// window's control id.
class ButtonResponse : public Button {
 public:
  ButtonResponse(const char* text, int response, int border = 0);
  // Emits signalResponse only (not the button's own signal).
  void onPressed() override;

  sig::signal1<int> signalResponse;
  int response;
};

class Dialog : public Window {
 public:
  enum Response { RESPONSE_CANCEL = 2, RESPONSE_OK = 3, RESPONSE_REFRESH = 7 };

  Dialog();
  explicit Dialog(Win32::HWND owner, int border = 0);
  explicit Dialog(Widget* owner, int border = 0);
  ~Dialog() override;

  void serialize(refl::Archive& ar) override;
  // The cancel response.
  void onClose() override;
  // 0 and 2: the cancel response; 1: the default response.
  void onKey(int code) override;
  virtual void onResponse(int response);
  virtual void respondDefault();
  virtual void respondCancel();

  // Above the separator and the buttons.
  void add(Widget* widget, Box::PackMode packMode = Box::PACK_FILL);
  // A 68 x 24 response button; at the end of the row or at its start. Codes 1 and 3
  // become the default response (the button the default widget), 0 and 2 the cancel
  // response.
  ButtonResponse* addButton(const char* text, int response, bool atEnd = true);
  void setCancelResponse(int response) { cancelResponse_ = response; }
  void setDefaultResponse(int response) { defaultResponse_ = response; }
  // Disables the owner and runs a message loop until a response; returns it. 0 when
  // the owner is not a window any more.
  int showModal();

  int response() const { return response_; }
  int cancelResponse() const { return cancelResponse_; }
  int defaultResponse() const { return defaultResponse_; }
  Win32::HWND owner() const { return owner_; }
  VBox* contentBox() const { return contentBox_; }
  HBox* buttonBox() const { return buttonBox_; }
  Win32::MessageLoop* loop() const { return loop_; }

  // The dialogs running showModal, innermost last.
  static const std::vector<Dialog*>& modalStack();

 protected:
  void initDialog();

  VBox* contentBox_ = nullptr;  // owned through the window's child
  HBox* buttonBox_ = nullptr;   // owned by contentBox_
  int response_ = 2;
  int cancelResponse_ = 2;
  int defaultResponse_ = 2;
  Win32::MessageLoop* loop_ = nullptr;
  Win32::HWND owner_ = nullptr;
};

}  // namespace ww
