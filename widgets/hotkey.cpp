/*
 * Waits for one key, key combination or mouse button and reports it through signalKeyCaught. The
 * native window stores each candidate in the widget's key_ before emitting, so a slot can read
 * key() at once; the dialog copies it from there and ends with OK. Keys are announced on press,
 * lone modifiers on release, and mouse buttons by a timer that counts down after their release.
 * The armed flag, set by the first press seen here, makes releases count.
 */
#include "widgets/hotkey.h"

#include "platform/gdi.h"
#include "platform/window.h"

namespace ww {

namespace {

// The handlers get the high word of lParam as flags, so bit 30 is bit 14 here: 1 << 14 = 0x4000.
constexpr uint16_t kPreviousKeyState = 0x4000;  // bit 30 of lParam: an auto-repeat

bool isModifierKey(uint32_t key) {
  return key == plat::VK_SHIFT || key == plat::VK_CONTROL || key == plat::VK_MENU;
}

bool isMouseKey(int key) {
  return key == int(plat::VK_LBUTTON) || key == int(plat::VK_RBUTTON) || key == int(plat::VK_MBUTTON);
}

constexpr uint32_t kCancelKey = 0x03;  // VK_CANCEL: Ctrl+Break

}  // namespace

HotkeyButtonImpl::HotkeyButtonImpl(HotkeyButton* owner) : _WidgetWindow(nullptr), button(owner) {
  create(u"", plat::WS_CHILD | plat::WS_TABSTOP, Rect(0, 0, 42, 42), defaultWindowHandle());
  plat::setTimer(handle(), kTimerId, kTimerPeriodMs);
}

void HotkeyButtonImpl::catchKey(uint32_t key) {
  if (!button) return;
  button->key_ = KeyPress::current(static_cast<int>(key));
}

Win32::LRESULT HotkeyButtonImpl::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  if (!(flags & kPreviousKeyState) && button) {
    armed = true;
    catchKey(key);
    // A modifier may be the start of a combination, so it is stored but not announced; if nothing
    // follows, its release announces it.
    if (!isModifierKey(key)) button->signalKeyCaught.emit();
  }
  return _WidgetWindow::onKeyDown(key, count, flags);
}

void HotkeyButtonImpl::releaseKey(uint32_t key) {
  // Ignores the release of a key pressed before this window had the focus, such as the Enter that
  // opened the dialog.
  if (!armed || !button) return;
  catchKey(key);
  button->signalKeyCaught.emit();
}

Win32::LRESULT HotkeyButtonImpl::onKeyUp(uint32_t key, uint16_t count, uint16_t flags) {
  releaseKey(key);
  return Win32::Window32::onKeyUp(key, count, flags);
}

Win32::LRESULT HotkeyButtonImpl::onSysKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  if (button) {
    catchKey(key);
    armed = true;
    if (key == kCancelKey) button->signalKeyCaught.emit();
    if (!isModifierKey(key)) button->signalKeyCaught.emit();
  }
  return _WidgetWindow::onSysKeyDown(key, count, flags);
}

Win32::LRESULT HotkeyButtonImpl::onSysKeyUp(uint32_t key, uint16_t count, uint16_t flags) {
  releaseKey(key);
  return Win32::Window32::onSysKeyUp(key, count, flags);
}

Win32::LRESULT HotkeyButtonImpl::onSetFocus(Win32::HWND) {
  if (button) button->ensureFocus();
  return 0;
}

// Losing the focus cancels nothing: a running mouse countdown goes on.
Win32::LRESULT HotkeyButtonImpl::onKillFocus(Win32::HWND) { return 0; }

Win32::LRESULT HotkeyButtonImpl::onGetDialogCode(uint32_t, Win32::MSG*) { return plat::DLGC_WANTALLKEYS; }

void HotkeyButtonImpl::onLeftButtonDown(uint32_t, int, int) {
  // Takes the focus so that keys pressed after the click arrive here.
  plat::setFocus(handle());
  armed = true;
}

void HotkeyButtonImpl::onMiddleButtonDown(uint32_t, int, int) { armed = true; }
void HotkeyButtonImpl::onRightButtonDown(uint32_t, int, int) { armed = true; }

void HotkeyButtonImpl::releaseButton(uint32_t key) {
  if (!armed) return;
  catchKey(key);
  // 30 ticks of 100 ms give about three seconds in which a key can still take the button's place.
  // Another release starts the count again.
  mouseCountdown = kMouseTicks;
}

void HotkeyButtonImpl::onLeftButtonUp(uint32_t, int, int) { releaseButton(plat::VK_LBUTTON); }
void HotkeyButtonImpl::onMiddleButtonUp(uint32_t, int, int) { releaseButton(plat::VK_MBUTTON); }
void HotkeyButtonImpl::onRightButtonUp(uint32_t, int, int) { releaseButton(plat::VK_RBUTTON); }

void HotkeyButtonImpl::onTimer(uintptr_t id) {
  // At -1 or 0 the countdown is idle, so each countdown reaches its end once.
  if (id == kTimerId && mouseCountdown > 0) {
    --mouseCountdown;
    // A key pressed meanwhile replaced the button, and then nothing more is caught.
    if (mouseCountdown == 0 && button && isMouseKey(button->key_.key())) button->signalKeyCaught.emit();
  }
  Win32::Window32::onTimer(id);
}

void HotkeyButtonImpl::onPaint() {
  plat::PaintStruct ps;
  const plat::HDC dc = plat::beginPaint(handle(), ps);
  plat::Rect client;
  plat::getClientRect(handle(), client);
  const plat::HGDIOBJ previousFont = plat::selectObject(dc, Win32::defaultBoldFont());
  plat::setBkMode(dc, plat::TRANSPARENT);
  plat::drawText(dc, u"Press a Key, Please...", client, plat::DT_CENTER | plat::DT_VCENTER | plat::DT_SINGLELINE);
  // The earlier font goes back before endPaint gives up the device context.
  plat::selectObject(dc, previousFont);
  plat::endPaint(handle(), ps);
}

HotkeyButton::HotkeyButton(int border) : _WidgetWithWindow(new HotkeyButtonImpl(this), border) {
  _setMinimalSize(220, 24);
}

HotkeyButton::~HotkeyButton() {
  // The native window can outlive this body, and its handlers check for null.
  if (HotkeyButtonImpl* native = impl()) native->button = nullptr;
}

HotkeyButtonImpl* HotkeyButton::impl() const { return static_cast<HotkeyButtonImpl*>(window_.get()); }

HotkeyDialog::HotkeyDialog(Widget* owner, KeyPress) : Dialog(owner, 0) {
  setResizeable(false);
  setMinimizeable(false);
  setShowTitleBar(false);
  button_ = new HotkeyButton(0);
  button_->signalKeyCaught.connect(this, &HotkeyDialog::onKeyCaught);
  add(button_, Box::PACK_FILL);
}

HotkeyDialog::~HotkeyDialog() = default;

// Enter and Escape arrive as keys at the button; the dialog answers neither.
void HotkeyDialog::onKey(int) {}

void HotkeyDialog::respondDefault() {}
void HotkeyDialog::respondCancel() {}

void HotkeyDialog::onKeyCaught() {
  // Copied before the response, so key() is already set when the dialog ends.
  key_ = button_->key();
  onResponse(RESPONSE_OK);
}

}  // namespace ww
