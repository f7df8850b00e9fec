/*
 * Pairs a native text control with the widget that owns it. Typing reaches the widget as
 * EN_CHANGE, which rereads the control's text and emits signalChanged when it differs; Enter,
 * Escape, Tab, focus loss and commit() reread it too and then emit signalEdited, so slots see
 * current text. In the other direction setText stores both copies first and then writes the
 * control under the settingText flag, which keeps that write from being read back. The native side
 * holds a plain pointer to its widget, cleared when the widget dies, so its handlers test it
 * before use.
 */
#include "widgets/entry.h"

#include <vector>

#include "platform/controls.h"
#include "platform/window.h"
#include "refl/Archive.h"
#include "widgets/values/file_helpers.h"

namespace ww {

namespace {

// The native text field's own procedure, saved when the first entry is subclassed
// (every entry shares it).
plat::WindowProc g_editProc = nullptr;

// Exactly one kind of edge applies: flat gives the thin WS_BORDER here, otherwise computedExStyle
// gives the client edge.
uint32_t computedStyle(bool flat, bool multiline) {
  return plat::WS_CHILD | plat::WS_TABSTOP | plat::ES_AUTOHSCROLL | plat::ES_AUTOVSCROLL |
         (flat ? plat::WS_BORDER : 0) | (multiline ? plat::ES_MULTILINE : 0);
}

uint32_t computedExStyle(bool flat) { return flat ? 0 : plat::WS_EX_CLIENTEDGE; }

}  // namespace

// ---- EntryImpl -----------------------------------------------------------------------------

EntryImpl::EntryImpl(Entry* owner, bool multiline) : _WidgetWindow(nullptr), entry(owner) {
  create(u"", computedStyle(false, multiline), Rect(0, 0, 800, 60), defaultWindowHandle(), computedExStyle(false));
  // Without a window minimalSize stays (0, 0), and the Entry constructor passes that on as its
  // minimal size.
  if (!plat::isWindow(handle())) return;
  subclassNative(this, g_editProc);
  plat::sendMessage(handle(), plat::WM_SETFONT, Win32::defaultFont(), 0);
  // One space in the default font stands for the smallest content. A space of 4 x 16 with borders
  // of 1 gives 4 + 2 + 7 = 13 by 16 + 2 + 7 = 25.
  const Vect2 space = Win32::textExtent(handle(), Win32::defaultFont(), u" ");
  minimalSize = Vect2(space.x + 2 * plat::systemMetric(plat::SM_CXBORDER) + 7,
                      space.y + 2 * plat::systemMetric(plat::SM_CYBORDER) + 7);
}

EntryImpl::~EntryImpl() {
  // The control's own procedure sees its destruction, so it lets go of its state.
  unsubclassNative(this, g_editProc);
}

const char16_t* EntryImpl::className() const { return plat::kEditClass; }

Win32::LRESULT EntryImpl::defaultProc(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  return plat::callWindowProc(g_editProc, handle(), message, wParam, lParam);
}

Win32::LRESULT EntryImpl::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  // A slot that drops the last reference must not destroy the entry under this handler.
  refl::SharedPtr<Entry> hold;
  // With a count of zero no reference is taken, because dropping a temporary one would bring the
  // count back to zero and destroy the entry.
  if (entry && entry->refCount() > 0) hold = entry;
  return _WidgetWindow::onMessage(message, wParam, lParam);
}

// Enter and Escape end editing and stop here, so the control does not see the character. Tab ends
// editing as well but goes on to the base handler.
Win32::LRESULT EntryImpl::onChar(uint32_t code, uint16_t count, uint16_t flags) {
  if (entry && (code == plat::VK_RETURN || code == plat::VK_ESCAPE || code == plat::VK_TAB)) {
    entry->_readText();
    entry->onEdited();
    if (code != plat::VK_TAB) return 0;
  }
  return Win32::Window32::onChar(code, count, flags);
}

// The widget's onKeyPress has the first say, and a key it keeps goes no further. For the caret
// keys the message's lParam is put together again from its halves: flags 0x014B and count 1 give
// 0x014B0001.
Win32::LRESULT EntryImpl::onKeyDown(uint32_t key, uint16_t count, uint16_t flags) {
  if (entry && entry->onKeyPress(KeyPress::current(static_cast<int>(key)))) return 0;
  // The caret keys belong to the field; the rest may be hot keys first.
  if (key == plat::VK_LEFT || key == plat::VK_RIGHT)
    return defaultProc(plat::WM_KEYDOWN, key, static_cast<Win32::LPARAM>(static_cast<int32_t>(uint32_t{flags} << 16 | count)));
  return _WidgetWindow::onKeyDown(key, count, flags);
}

// Handles the control's own notifications; anything from another control, or arriving after the
// widget has gone, takes the base path.
Win32::LRESULT EntryImpl::onCommand(uint16_t code, uint16_t id, Win32::HWND control) {
  if (!entry || control != handle()) return Win32::Window32::onCommand(code, id, control);
  switch (code) {
    case plat::EN_SETFOCUS:
      Win32::Window32::onCommand(code, id, control);
      entry->ensureFocus();
      // The range 0 to -1 selects the whole text, so typing after the field gains focus replaces
      // it.
      plat::sendMessage(handle(), plat::EM_SETSEL, 0, -1);
      return 1;
    case plat::EN_KILLFOCUS:
      // Editing has ended only if the focus really went elsewhere; a notification that comes while
      // this control still has it is ignored.
      if (plat::focusWindow() != handle()) {
        entry->_readText();
        entry->onEdited();
      }
      return 1;
    case plat::EN_CHANGE:
      // During setText both copies are already up to date, so reading back is skipped and the
      // program's own change emits nothing.
      if (!settingText) entry->_readText();
      return 1;
    default:
      return Win32::Window32::onCommand(code, id, control);
  }
}

// Tells the dialog which keys the field wants: 0 leaves the key to the dialog, DLGC_WANTALLKEYS
// brings it here. A query without a key message claims everything.
Win32::LRESULT EntryImpl::onGetDialogCode(uint32_t, Win32::MSG* message) {
  if (!message || (message->message != plat::WM_KEYDOWN && message->message != plat::WM_CHAR))
    return plat::DLGC_WANTALLKEYS;
  const auto key = static_cast<uint32_t>(message->wParam);
  // A single-line field gives up and down to the dialog unless swallowArrows is set, and Enter
  // unless swallowReturn is set. A multi-line field skips these tests and keeps them all.
  if (entry && !entry->multiline()) {
    if ((key == plat::VK_UP || key == plat::VK_DOWN) && !entry->swallowArrows()) return 0;
    if ((key == plat::VK_LEFT || key == plat::VK_RIGHT) && entry->swallowArrows()) return plat::DLGC_WANTALLKEYS;
    if (key == plat::VK_ESCAPE && entry->swallowEscape()) return plat::DLGC_WANTALLKEYS;
    if (key == plat::VK_RETURN && !entry->swallowReturn()) return 0;
  }
  // Tab goes to the dialog in both kinds of field, so that it can move the focus.
  if (key == plat::VK_TAB) return 0;
  return plat::DLGC_WANTALLKEYS;
}

// ---- Entry ---------------------------------------------------------------------------------

Entry::Entry(const char* text, bool multiline, int border)
    : _WidgetWithWindow(new EntryImpl(this, multiline), border), multiline_(multiline) {
  _setMinimalSize(impl()->minimalSize);
  setText(text);
}

Entry::Entry(const char16_t* text, bool multiline, int border)
    : _WidgetWithWindow(new EntryImpl(this, multiline), border), multiline_(multiline) {
  _setMinimalSize(impl()->minimalSize);
  setText(text);
}

Entry::~Entry() {
  // window_ belongs to the base class and outlives this body, so messages may still arrive; with a
  // null entry the handlers no longer touch the widget.
  if (EntryImpl* native = impl()) native->entry = nullptr;
}

EntryImpl* Entry::impl() const { return static_cast<EntryImpl*>(window_.get()); }

void Entry::setText(const char* text) {
  text_ = text ? text : "";
  textW_ = toWideString(text_.c_str());
  EntryImpl* native = impl();
  // sendMessage returns only after the control has handled the text, so a change notification it
  // causes arrives while the flag is still set.
  native->settingText = true;
  plat::sendMessage(native->handle(), plat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(textW_.c_str()));
  native->settingText = false;
}

// The wide text is the exact one here. Characters outside the ANSI code page may be lost in text_,
// but textW_ and the control keep them.
void Entry::setText(const char16_t* text) {
  textW_ = text ? text : u"";
  text_ = fromWideString(textW_.c_str());
  EntryImpl* native = impl();
  native->settingText = true;
  plat::sendMessage(native->handle(), plat::WM_SETTEXT, 0, reinterpret_cast<intptr_t>(textW_.c_str()));
  native->settingText = false;
}

uint32_t Entry::_style() const { return computedStyle(flat_, multiline_); }
uint32_t Entry::_exStyle() const { return computedExStyle(flat_); }

void Entry::_applyStyles() {
  const plat::WindowHandle control = impl()->handle();
  // Without a window only the flags have changed.
  if (!plat::isWindow(control)) return;
  plat::setWindowLong(control, plat::GWL_STYLE, static_cast<intptr_t>(_style()));
  plat::setWindowLong(control, plat::GWL_EXSTYLE, static_cast<intptr_t>(_exStyle()));
  plat::redrawWindow(control, nullptr, plat::RDW_INVALIDATE);
}

void Entry::setFlat(bool flat) {
  flat_ = flat;
  _applyStyles();
}

void Entry::setMultiline(bool multiline) {
  multiline_ = multiline;
  _applyStyles();
}

Entry& Entry::setSwallowReturn(bool swallow) {
  swallowReturn_ = swallow;
  return *this;
}

Entry& Entry::setSwallowEscape(bool swallow) {
  swallowEscape_ = swallow;
  return *this;
}

Entry& Entry::setSwallowArrows(bool swallow) {
  swallowArrows_ = swallow;
  return *this;
}

void Entry::setSelection(const EntrySelection& selection) {
  // The start is widened as a signed number first, so a -1 stays -1 in the message instead of
  // becoming a large positive position.
  plat::sendMessage(impl()->handle(), plat::EM_SETSEL, static_cast<uintptr_t>(static_cast<intptr_t>(selection.start)),
                    selection.end);
}

EntrySelection Entry::selection() const {
  // Both positions come packed in one value, start in the low word and end in the high word:
  // 0x00050002 is characters 2 to 5. Each has 16 bits.
  const auto packed = static_cast<uintptr_t>(plat::sendMessage(impl()->handle(), plat::EM_GETSEL, 0, 0));
  return EntrySelection{plat::loWord(packed), plat::hiWord(packed)};
}

// Unlike setText this leaves settingText false, so the control's change notification updates both
// copies and can emit signalChanged.
void Entry::replace(const EntrySelection& selection, const char16_t* text) {
  setSelection(selection);
  plat::sendMessage(impl()->handle(), plat::EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(text ? text : u""));
}

void Entry::commit() {
  _readText();
  onEdited();
}

void Entry::_readText() {
  const plat::WindowHandle control = impl()->handle();
  const int length = plat::getWindowTextLength(control);
  std::vector<char16_t> buffer(static_cast<size_t>(length) + 1);
  // The extra element holds the closing zero. The string is built from the count actually copied,
  // so a result shorter than the announced length leaves no trailing zeros in it.
  const int got = plat::getWindowText(control, buffer.data(), length + 1);
  std::u16string read(buffer.data(), static_cast<size_t>(got));
  // The comparison must come before textW_ is overwritten, and uses UTF-16 because different
  // characters can become equal in the ANSI copy.
  const bool changed = read != textW_;
  textW_ = std::move(read);
  text_ = fromWideString(textW_.c_str());
  // Comes last, so that slots find both copies already updated.
  if (changed) onChanged();
}

void Entry::serialize(refl::Archive& ar) {
  if (ar.filter(1)) {
    ar(textW_, "text", "&Текст");
    // Only the UTF-16 text is archived; the ANSI copy is derived again after loading.
    if (ar.isInput()) text_ = fromWideString(textW_.c_str());
  }
  Widget::serialize(ar);
}

void Entry::onChanged() { signalChanged.emit(); }
void Entry::onEdited() { signalEdited.emit(); }
void Entry::onNotify() { signalNotify.emit(); }

bool Entry::onKeyPress(const KeyPress& key) {
  if (key.key() == int(plat::VK_RETURN)) return swallowReturn_;
  return key.key() == int(plat::VK_ESCAPE);
}

}  // namespace ww
