/*
 * Provides two drop-down lists over the native combo box: one for a single choice, one with a
 * check mark per item. The single one puts the native control inside a host window, which receives
 * its notifications, stores the index and posts a message to itself to report the end of an edit.
 * The checked one takes over the native control's own procedure, and that of its dropped list, and
 * keeps each mark in the native item data, from which the value joined with '|' is rebuilt. In
 * both, the item vector and the native list must hold the same strings in the same order.
 */
#include "widgets/combo_box.h"

#include <algorithm>

#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "refl/Archive.h"
#include "refl/StringList.h"
#include "widgets/drawing.h"
#include "widgets/message_loop.h"
#include "widgets/values/file_helpers.h"

namespace ww {

namespace {

// The native drop-down list's own procedure, saved when the first check combo box is
// subclassed, and the list box's, saved when the first dropped list is (every check
// combo box shares them).
plat::WindowProc g_checkComboProc = nullptr;
plat::WindowProc g_checkListProc = nullptr;

// The minimal size of a drop-down list showing the items in the control's font.
Vect2 comboMinimalSize(Win32::HWND control, const std::vector<std::string>& items, bool expandByContent,
                       bool themed, int border) {
  const auto font = static_cast<Win32::HFONT>(plat::sendMessage(control, plat::WM_GETFONT, 0, 0));
  // A single space gives the height of one text line, so an empty list still gets a usable size.
  Vect2 size = Win32::textExtent(control, font, u" ");
  // Without this flag the items do not affect the width, and the layout must provide the room.
  if (expandByContent) {
    for (const std::string& item : items) {
      const Vect2 extent = Win32::textExtent(control, font, toWideString(item.c_str()));
      size.x = std::max(size.x, extent.x);
      size.y = std::max(size.y, extent.y);
    }
  }
  size += themed ? Vect2(4, 4) : Vect2(4, 2);
  size += Vect2(2 * plat::systemMetric(plat::SM_CXFOCUSBORDER), 2 * plat::systemMetric(plat::SM_CYFOCUSBORDER));
  size += Vect2(2 * border, 2 * border);
  size += Vect2(plat::systemMetric(plat::SM_CXBORDER), plat::systemMetric(plat::SM_CYBORDER));
  return size;
}

// Inserts into the list and the native control (-1 when appending); a first item is
// made current in the control.
void insertItem(Win32::HWND control, std::vector<std::string>& items, int position, const char* text) {
  // Out-of-range positions are pulled in: -1 inserts at the front and a position past the end
  // appends.
  const int at = std::clamp(position, 0, static_cast<int>(items.size()));
  items.insert(items.begin() + at, text ? text : "");
  const std::u16string wide = toWideString(items[static_cast<size_t>(at)].c_str());
  // The vector has already grown here, so its last place means the item was appended.
  const intptr_t index = at == static_cast<int>(items.size()) - 1 ? -1 : at;
  plat::sendMessage(control, plat::CB_INSERTSTRING, static_cast<uintptr_t>(index), reinterpret_cast<intptr_t>(wide.c_str()));
  // Only the native control's selection changes; the widget's own index is left as it was.
  if (items.size() == 1) plat::sendMessage(control, plat::CB_SETCURSEL, 0, 0);
}

// The native window's rectangle inside a position: the border once at the left and top,
// twice at the right and bottom.
Rect comboRect(const Rect& r, int border) {
  return Rect(r.minX + border, r.minY + border, r.maxX - 2 * border, r.maxY - 2 * border);
}

// The move joins a batch held by the enclosing window, so that windows laid out together move
// together. The parent must already lie under a native window.
void deferComboMove(Widget* parent, Win32::HWND window, const Rect& rect) {
  Win32::Window32* ancestor = findWindow(parent);
  refl::SharedPtr<Win32::DeferredPositions> batch = ancestor->deferredPositions(1);
  ancestor->deferMove(batch, window, rect);
}

}  // namespace

// ---- ComboBoxImpl --------------------------------------------------------------------------

ComboBoxImpl::ComboBoxImpl(ComboBox* owner) : _WidgetWindow(nullptr), combo(owner) {
  // WS_EX_CONTROLPARENT lets the Tab key pass through this host to the control inside it.
  create(u"", plat::WS_CHILD, Rect(0, 0, 10, 10), defaultWindowHandle(), plat::WS_EX_CONTROLPARENT);
  plat::WindowCreateParams p;
  p.className = plat::kComboBoxClass;
  p.style = plat::WS_CHILD | plat::WS_VISIBLE | plat::WS_TABSTOP | plat::WS_VSCROLL | plat::CBS_DROPDOWNLIST;
  p.exStyle = plat::WS_EX_CLIENTEDGE;
  p.rect = plat::Rect{0, 0, 42, 42};
  // As the control's parent, the host gets its WM_COMMAND notifications, which onCommand handles.
  p.parent = handle();
  control = plat::createWindow(p);
  if (control) plat::sendMessage(control, plat::WM_SETFONT, Win32::defaultFont(), 0);
}

Win32::LRESULT ComboBoxImpl::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  if (message == finishMessage()) {
    // A listener may release the last reference to the widget, so one is held during the call.
    // With a count of 0 no shared pointer owns the widget, and taking one would destroy it on
    // release.
    refl::SharedPtr<ComboBox> hold;
    if (combo && combo->refCount() > 0) hold = combo;
    // The message was posted, so the widget may have gone before it arrives.
    if (combo) combo->onEdited();
    return 0;
  }
  return _WidgetWindow::onMessage(message, wParam, lParam);
}

void ComboBoxImpl::onShowWindow(bool show, int status) {
  // The inner control is shown and hidden along with the host, without taking the activation.
  if (plat::isWindow(control)) plat::showWindow(control, show ? plat::SW_SHOWNOACTIVATE : plat::SW_HIDE);
  _WidgetWindow::onShowWindow(show, status);
}

Win32::LRESULT ComboBoxImpl::onSize(uint32_t, uint16_t width, uint16_t) {
  // A drop-down list's height bounds how far its list drops.
  if (plat::isWindow(control)) plat::moveWindow(control, plat::Rect{0, 0, width, 2000});
  return 1;
}

Win32::LRESULT ComboBoxImpl::onEraseBackground(Win32::HDC) { return 0; }

Win32::LRESULT ComboBoxImpl::onCommand(uint16_t code, uint16_t id, Win32::HWND from) {
  // Notifications from a hidden control or another window are left to the base class and never
  // touch the stored index.
  if (!combo || from != control || !plat::isWindowVisible(control)) return _WidgetWindow::onCommand(code, id, from);
  const auto current = [&] { return static_cast<int>(plat::sendMessage(control, plat::CB_GETCURSEL, 0, 0)); };
  const auto finish = [&] {
    // Posted rather than sent, so that the native control finishes its own notification before
    // listeners run, who may change or destroy it.
    plat::postMessage(handle(), finishMessage(), reinterpret_cast<uintptr_t>(handle()), 0);
    return 0;
  };
  switch (code) {
    case plat::CBN_SELCHANGE:
      // The index is stored first, so listeners already read the new selection.
      combo->_storeSelectedIndex(current());
      combo->onSelectionChanged();
      return _WidgetWindow::onCommand(code, id, from);
    // Losing the focus also ends an edit. One choice can bring both CBN_SELENDOK and CBN_CLOSEUP,
    // each posting a finish, so listeners must accept repeated edit signals.
    case plat::CBN_KILLFOCUS:
    case plat::CBN_SELENDOK:
      combo->_storeSelectedIndex(current());
      return finish();
    case plat::CBN_CLOSEUP:
      return finish();
    default:
      return _WidgetWindow::onCommand(code, id, from);
  }
}

// ---- ComboBox ------------------------------------------------------------------------------

ComboBox::ComboBox(bool expandByContent, int border)
    : _WidgetWithWindow(new ComboBoxImpl(this), border), expandByContent_(expandByContent) {
  // The native control already exists at this point, which the measurement needs for its font.
  _updateMinimalSize();
}

ComboBox::~ComboBox() {
  // Native messages can still arrive after this, and the handlers test for the null pointer.
  if (ComboBoxImpl* native = impl()) native->combo = nullptr;
}

ComboBoxImpl* ComboBox::impl() const { return static_cast<ComboBoxImpl*>(window_.get()); }

void ComboBox::_updateMinimalSize() {
  _setMinimalSize(comboMinimalSize(impl()->control, items_, expandByContent_, themesActive(), border_));
}

void ComboBox::addItem(const char* text) { insert(static_cast<int>(items_.size()), text); }

void ComboBox::insert(int position, const char* text) {
  insertItem(impl()->control, items_, position, text);
  _updateMinimalSize();
  _queueRelayout();
}

void ComboBox::clear() {
  // The selected index keeps its old value, so readers check it against the list before use.
  items_.clear();
  plat::sendMessage(impl()->control, plat::CB_RESETCONTENT, 0, 0);
  _updateMinimalSize();
  _queueRelayout();
}

void ComboBox::setSelectedIndex(int index) {
  selectedIndex_ = index;
  // The cast through a signed type widens -1 to all ones, which the control takes as no selection.
  // CB_SETCURSEL sends no notification, so no signal follows.
  plat::sendMessage(impl()->control, plat::CB_SETCURSEL, static_cast<uintptr_t>(static_cast<intptr_t>(index)), 0);
}

const char* ComboBox::selectedString() const {
  // The pointer returned below belongs to the item list and holds until that list changes.
  if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(items_.size())) return "";
  return items_[static_cast<size_t>(selectedIndex_)].c_str();
}

namespace {

// Adds the pieces and returns the index, among those added, of the last one equal to
// the current string; 0 when none is.
template <class Add>
int addPieces(const std::vector<std::string>& pieces, const char* current, bool skipEmpty, Add add) {
  const std::string wanted = current ? current : "";
  // The index counts added pieces, not given ones. For "a", "" and "b" with "b" current, the
  // result is 1 when empty pieces are skipped and 2 otherwise.
  int selected = 0, added = 0;
  for (const std::string& piece : pieces) {
    if (skipEmpty && piece.empty()) continue;
    add(piece);
    if (piece == wanted) selected = added;
    ++added;
  }
  return selected;
}

}  // namespace

void ComboBox::setItemsFromString(const char* items, const char* current, bool skipEmpty) {
  clear();
  std::vector<std::string> pieces;
  refl::splitStringList(pieces, items ? items : "", '|');
  // The items are added while the argument is evaluated, so the control already has them when the
  // selection is set.
  setSelectedIndex(addPieces(pieces, current, skipEmpty, [&](const std::string& piece) { addItem(piece.c_str()); }));
}

void ComboBox::setItemsFromList(const refl::StringListValue& value, bool skipEmpty) {
  clear();
  setSelectedIndex(
      addPieces(value.stringList(), value.c_str(), skipEmpty, [&](const std::string& piece) { addItem(piece.c_str()); }));
}

void ComboBox::value(refl::StringListValue& out) const {
  // The unsigned cast folds two tests into one: -1 becomes a huge number and fails like any index
  // past the end. The result then falls back to index 0.
  if (static_cast<unsigned>(selectedIndex_) < items_.size())
    out = refl::StringListValue(items_, items_[static_cast<size_t>(selectedIndex_)].c_str());
  else
    out = refl::StringListValue(items_, 0);
}

void ComboBox::value(refl::StringListStaticValue& out) const {
  out = static_cast<unsigned>(selectedIndex_) < items_.size() ? selectedIndex_ : 0;
}

void ComboBox::setExpandByContent(bool expand) {
  expandByContent_ = expand;
  _updateMinimalSize();
  _queueRelayout();
}

void ComboBox::setDropDownHeight(int height) {
  dropDownHeight_ = height;
  _setPosition(position_);
}

void ComboBox::showDropDown() { plat::sendMessage(impl()->control, plat::CB_SHOWDROPDOWN, 1, 0); }

void ComboBox::setFocus() {
  // The focus goes to the inner control, since the host itself has nothing to operate.
  if (ComboBoxImpl* native = impl(); native && plat::isWindow(native->control)) plat::setFocus(native->control);
}

void ComboBox::serialize(refl::Archive& ar) {
  ar(items_, "items", "Items");
  ar(selectedIndex_, "selectedIndex", "&Selected Item Index");
  ar(dropDownHeight_, "dropDownHeight_", "Drop Down Height");
  ar(expandByContent_, "expandByContent", "Expand by Content");
  Widget::serialize(ar);
}

void ComboBox::_setPosition(const Rect& position) {
  Widget::_setPosition(position);
  // Only the host is moved here; the resulting size message makes onSize fit the control to it.
  // The position is kept even without a window.
  if (window_) deferComboMove(parent_, window_->handle(), comboRect(position, border_));
}

void ComboBox::onEdited() {
  // Takes its own hold because this can also be called outside the message handler, and a listener
  // may drop the last reference.
  refl::SharedPtr<ComboBox> hold;
  if (refCount() > 0) hold = this;
  signalEdited.emit();
}

void ComboBox::onSelectionChanged() { signalSelectionChanged.emit(); }

void AutoDropComboBox::show() {
  // The widget is shown first, because a hidden control cannot take the focus.
  Widget::show();
  setFocus();
  showDropDown();
}

// ---- CheckComboBoxImpl ---------------------------------------------------------------------

CheckComboBoxImpl::CheckComboBoxImpl(CheckComboBox* owner) : _WidgetWindow(nullptr), combo(owner) {
  // Here the window itself is the native combo box, as className tells, with no host around it.
  // Items are drawn by this class, while CBS_HASSTRINGS makes the control keep the strings that
  // drawItem asks for.
  create(u"",
         plat::WS_CHILD | plat::WS_TABSTOP | plat::WS_VSCROLL | plat::CBS_DROPDOWNLIST | plat::CBS_HASSTRINGS |
             plat::CBS_OWNERDRAWVARIABLE,
         Rect(0, 0, 30, 30), defaultWindowHandle());
  if (!plat::isWindow(handle())) return;
  // Done after creation, since there is no native procedure to save before that; defaultProc
  // depends on the saved one.
  subclassNative(this, g_checkComboProc);
  plat::sendMessage(handle(), plat::WM_SETFONT, Win32::defaultFont(), 0);
}

CheckComboBoxImpl::~CheckComboBoxImpl() {
  if (listBox) {
    // A list message in progress may keep the wrapper alive beyond the reset, so its pointer to
    // this object is cleared first.
    listBox->owner = nullptr;
    listBox->restoreProc();
    listBox.reset();
  }
  // The control's own procedure sees its destruction, so it lets go of its state.
  unsubclassNative(this, g_checkComboProc);
}

const char16_t* CheckComboBoxImpl::className() const { return plat::kComboBoxClass; }

// Kept out of line: inlined into the list's own message handler, which holds the wrapper
// too, the optimiser would take this release for the last and the handler's own release
// after it for a use after free.
[[gnu::noinline]] void CheckComboBoxImpl::forgetListBox(const CheckComboListBoxImpl* list) {
  // The comparison keeps a newer wrapper from being dropped by an older one.
  if (listBox.get() == list) listBox.reset();
}

Win32::LRESULT CheckComboBoxImpl::defaultProc(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  return plat::callWindowProc(g_checkComboProc, handle(), message, wParam, lParam);
}

Win32::LRESULT CheckComboBoxImpl::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  // Notifications below run listeners, who may release the widget; this keeps it alive until the
  // message is done.
  refl::SharedPtr<CheckComboBox> hold;
  if (combo && combo->refCount() > 0) hold = combo;
  switch (message) {
    // The dropped list sends this before it is drawn, with its handle in lParam, and that is where
    // the handle is learnt. It is wrapped once, until forgetListBox makes room for another.
    case plat::WM_CTLCOLORLISTBOX: {
      const auto list = reinterpret_cast<Win32::HWND>(lParam);
      if (!listBox && list && list != handle()) listBox = new CheckComboListBoxImpl(list, this);
      return 1;
    }
    case plat::WM_COMMAND:
      // A command carrying another handle, such as the list's own from notifyChange, goes on to
      // the base handler.
      if (reinterpret_cast<Win32::HWND>(lParam) != handle()) break;
      switch (plat::hiWord(wParam)) {
        case plat::CBN_SELCHANGE:
        case plat::CBN_SETFOCUS:
        case plat::CBN_DROPDOWN:
          return 0;
        // Each way of closing finishes the edit, cancelling included: marks are stored as they are
        // clicked, so a cancel does not undo them. One closing can bring several of these codes
        // and so several edit signals.
        case plat::CBN_KILLFOCUS:
        case plat::CBN_CLOSEUP:
        case plat::CBN_SELENDOK:
        case plat::CBN_SELENDCANCEL:
          if (combo) combo->_finish();
          return 0;
        default:
          return defaultProc(message, wParam, lParam);
      }
    case plat::WM_SETFOCUS:
    case plat::WM_KILLFOCUS:
      return defaultProc(message, wParam, lParam);
    case plat::WM_MEASUREITEM:
      return measureItem(reinterpret_cast<Win32::MEASUREITEMSTRUCT*>(lParam));
    case plat::WM_DRAWITEM:
      return drawItem(reinterpret_cast<const Win32::DRAWITEMSTRUCT*>(lParam));
    default:
      break;
  }
  return Win32::Window32::onMessage(message, wParam, lParam);
}

Win32::LRESULT CheckComboBoxImpl::measureItem(Win32::MEASUREITEMSTRUCT* item) {
  const auto font = static_cast<plat::HFONT>(plat::sendMessage(handle(), plat::WM_GETFONT, 0, 0));
  const plat::HDC dc = plat::getDC(handle());
  // A fresh context starts with the system font, so the control's font is selected for measuring
  // and taken out again before the release.
  const plat::HGDIOBJ previous = plat::selectObject(dc, font);
  plat::TextMetric tm;
  plat::getTextMetrics(dc, &tm);
  if (previous) plat::selectObject(dc, previous);
  plat::releaseDC(handle(), dc);
  // A font 13 pixels high without external leading gives rows of 15. The result does not depend on
  // the item, which the list's click handling relies on.
  if (item) item->itemHeight = static_cast<uint32_t>(tm.tmHeight + tm.tmExternalLeading + 2);
  return 1;
}

Win32::LRESULT CheckComboBoxImpl::drawItem(const Win32::DRAWITEMSTRUCT* item) {
  if (!item || !combo) return 1;
  const plat::HDC dc = item->hdc;
  plat::Rect textRect = item->rcItem;
  std::u16string text;
  // The id is unsigned in the structure; as a signed number, -1 stands for the closed control's
  // field, which shows the joined value instead of one item.
  const auto index = static_cast<int32_t>(item->itemId);
  if (index < 0) {
    combo->_rebuildValue();
    text = toWideString(combo->value().c_str());
  } else {
    // The length leaves out the terminator, so the buffer gets one more character and is cut back
    // afterwards. An empty item or an error leaves the text empty.
    const auto length = defaultProc(plat::CB_GETLBTEXTLEN, static_cast<uintptr_t>(index), 0);
    if (length > 0) {
      text.assign(static_cast<size_t>(length) + 1, u'\0');
      defaultProc(plat::CB_GETLBTEXT, static_cast<uintptr_t>(index), reinterpret_cast<intptr_t>(text.data()));
      text.resize(static_cast<size_t>(length));
    }
    plat::TextMetric tm;
    plat::getTextMetrics(dc, &tm);
    // The box column grows with the font: a height of 13 without leading gives 19 pixels, and the
    // text starts where the box ends.
    const int w = tm.tmHeight + tm.tmExternalLeading + 6;
    const plat::Rect box{0, item->rcItem.top + 1, w, item->rcItem.bottom - 1};
    textRect.left = w;
    plat::setBkColor(dc, plat::sysColor(plat::COLOR_WINDOW));
    plat::setTextColor(dc, plat::sysColor(plat::COLOR_WINDOWTEXT));
    const bool checked = defaultProc(plat::CB_GETITEMDATA, static_cast<uintptr_t>(index), 0) != 0;
    plat::drawFrameControl(dc, box, plat::DFC_BUTTON, plat::DFCS_BUTTONCHECK | (checked ? plat::DFCS_CHECKED : 0));
  }
  // The highlight fills the text part only, so the check box keeps its normal look.
  const bool selected = (item->itemState & plat::ODS_SELECTED) != 0;
  const int background = selected ? plat::COLOR_HIGHLIGHT : plat::COLOR_WINDOW;
  plat::setBkColor(dc, plat::sysColor(background));
  plat::setTextColor(dc, plat::sysColor(selected ? plat::COLOR_HIGHLIGHTTEXT : plat::COLOR_WINDOWTEXT));
  plat::fillRect(dc, textRect, plat::sysColorBrush(background));
  plat::drawText(dc, text, textRect, plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_END_ELLIPSIS);
  if (selected && (item->itemState & plat::ODS_FOCUS)) plat::drawFocusRect(dc, textRect);
  return 1;
}

// ---- CheckComboListBoxImpl -----------------------------------------------------------------

CheckComboListBoxImpl::CheckComboListBoxImpl(Win32::HWND list, CheckComboBoxImpl* owner)
    : Win32::Window32(list), owner(owner) {
  // Wraps a list that the native combo box created, so the handle comes from outside and only the
  // procedure is replaced.
  subclassNative(this, g_checkListProc);
}

// May follow an earlier restore from WM_DESTROY or from the owner's destructor, so restoring twice
// must stay harmless.
CheckComboListBoxImpl::~CheckComboListBoxImpl() { restoreProc(); }

void CheckComboListBoxImpl::restoreProc() { unsubclassNative(this, g_checkListProc); }

Win32::LRESULT CheckComboListBoxImpl::defaultProc(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  return plat::callWindowProc(g_checkListProc, handle(), message, wParam, lParam);
}

void CheckComboListBoxImpl::toggle(int item) {
  if (!owner) return;
  const Win32::HWND control = owner->handle();
  // The mark lives in the combo box's item data, not in the list's, because isChecked and drawItem
  // read it there: 0 is clear, anything else is checked.
  const bool checked = plat::sendMessage(control, plat::CB_GETITEMDATA, static_cast<uintptr_t>(item), 0) != 0;
  plat::sendMessage(control, plat::CB_SETITEMDATA, static_cast<uintptr_t>(item), checked ? 0 : 1);
}

void CheckComboListBoxImpl::notifyChange() {
  if (!owner) return;
  const auto id = static_cast<int32_t>(windowLong(plat::GWL_ID));
  // Shaped like the command a list sends by itself: the id in the low word, the code in the high
  // word, so id 5 with code 1 gives 0x00010005.
  plat::sendMessage(owner->handle(), plat::WM_COMMAND, static_cast<uintptr_t>(plat::makeLParam(id, plat::CBN_SELCHANGE)),
                    reinterpret_cast<intptr_t>(handle()));
}

Win32::LRESULT CheckComboListBoxImpl::onMessage(uint32_t message, Win32::WPARAM wParam, Win32::LPARAM lParam) {
  // Dropping the owner's pointer may end this wrapper: it lives until the message ends.
  refl::SharedPtr<CheckComboListBoxImpl> self(this);
  // Null when the control or the widget has already gone; the list may still receive messages
  // then.
  CheckComboBox* combo = owner ? owner->combo : nullptr;
  switch (message) {
    case plat::LB_GETCURSEL:
      // The control then draws its selection field as item -1: the joined value.
      return -1;
    case plat::WM_LBUTTONDOWN: {
      plat::Rect client;
      plat::getClientRect(handle(), client);
      // The words are read as signed, since coordinates can be negative when the pointer is
      // outside the list.
      const plat::Point at{plat::signedLoWord(lParam), plat::signedHiWord(lParam)};
      if (client.contains(at)) {
        const auto height = static_cast<int>(plat::sendMessage(handle(), plat::LB_GETITEMHEIGHT, 0, 0));
        // Rows have equal heights, so division finds the row. With rows of 15 and item 4 at the
        // top, y = 35 gives 2 + 4 = 6.
        const int item =
            height == 0 ? -1 : at.y / height + static_cast<int>(plat::sendMessage(handle(), plat::LB_GETTOPINDEX, 0, 0));
        plat::Rect r;
        // The item's rectangle rejects clicks in the empty space below the last item, and the -1
        // used when there is no row height.
        if (plat::sendMessage(handle(), plat::LB_GETITEMRECT, static_cast<uintptr_t>(item), reinterpret_cast<intptr_t>(&r)) !=
                plat::LB_ERR &&
            r.contains(at)) {
          // The mark changes first, because the redraw and the joined value that follow are both
          // taken from it.
          toggle(item);
          notifyChange();
          if (combo) combo->_rebuildValue();
          plat::invalidateRect(handle(), &r, true);
        }
      }
      // The native procedure still gets the click, so its own selection and tracking go on as
      // usual.
      return defaultProc(message, wParam, lParam);
    }
    case plat::WM_CHAR: {
      if (wParam == plat::VK_SPACE) {
        // Asked of the native procedure directly: sent as a message, it would meet the -1 answered
        // above.
        const auto item = static_cast<int>(defaultProc(plat::LB_GETCURSEL, 0, 0));
        plat::Rect r;
        if (plat::sendMessage(handle(), plat::LB_GETITEMRECT, static_cast<uintptr_t>(item), reinterpret_cast<intptr_t>(&r)) !=
            plat::LB_ERR)
          plat::invalidateRect(handle(), &r, true);
        if (item >= 0) toggle(item);
        if (combo) combo->_rebuildValue();
        notifyChange();
      }
      // Other characters are swallowed as well, so typing does not start the list's own search.
      return 0;
    }
    case plat::WM_RBUTTONDOWN: {
      if (combo) {
        // One click checks everything unless everything is checked already, and then clears it.
        // With two of three items checked, all three become checked.
        bool all = true;
        for (int i = 0; i < static_cast<int>(combo->items().size()); ++i) all = all && combo->isChecked(i);
        combo->setAllChecked(!all);
      }
      notifyChange();
      plat::invalidateRect(handle(), nullptr, true);
      return 0;
    }
    case plat::WM_DESTROY:
      // The list's own procedure still lets go of the list's state.
      defaultProc(message, wParam, lParam);
      restoreProc();
      // Lets the owner wrap a list again later; the reference held above keeps this object valid
      // until the return.
      if (owner) owner->forgetListBox(this);
      return 0;
    default:
      break;
  }
  return Win32::Window32::onMessage(message, wParam, lParam);
}

// ---- CheckComboBox -------------------------------------------------------------------------

CheckComboBox::CheckComboBox(bool expandByContent, int border)
    : _WidgetWithWindow(new CheckComboBoxImpl(this), border), expandByContent_(expandByContent) {
  _updateMinimalSize();
}

CheckComboBox::~CheckComboBox() {
  if (CheckComboBoxImpl* native = impl()) native->combo = nullptr;
}

CheckComboBoxImpl* CheckComboBox::impl() const { return static_cast<CheckComboBoxImpl*>(window_.get()); }

void CheckComboBox::_updateMinimalSize() {
  // Uses the larger frame allowance whether or not themes are active.
  _setMinimalSize(comboMinimalSize(impl()->handle(), items_, expandByContent_, true, border_));
}

void CheckComboBox::addItem(const char* text) { insert(static_cast<int>(items_.size()), text); }

void CheckComboBox::insert(int position, const char* text) {
  insertItem(impl()->handle(), items_, position, text);
  _updateMinimalSize();
  _queueRelayout();
}

void CheckComboBox::clear() {
  items_.clear();
  plat::sendMessage(impl()->handle(), plat::CB_RESETCONTENT, 0, 0);
  _updateMinimalSize();
  _queueRelayout();
}

void CheckComboBox::set(const std::vector<std::string>& items, const char* value) {
  clear();
  value_.clear();
  std::vector<std::string> pieces;
  // With items a, b and c, the value "c|a" checks the first and the third. Pieces that match no
  // item are lost, and equal items are all checked.
  refl::splitStringList(pieces, value ? value : "", '|');
  for (const std::string& item : items) {
    addItem(item.c_str());
    // The mark goes on the item just appended, which is the last one.
    if (std::find(pieces.begin(), pieces.end(), item) != pieces.end())
      plat::sendMessage(impl()->handle(), plat::CB_SETITEMDATA, items_.size() - 1, 1);
  }
  // The stored value is built from the items and so follows their order: "c|a" becomes "a|c".
  _rebuildValue();
}

bool CheckComboBox::isChecked(int item) const {
  // An invalid index makes the control answer -1, which counts as unchecked.
  return plat::sendMessage(impl()->handle(), plat::CB_GETITEMDATA, static_cast<uintptr_t>(item), 0) > 0;
}

void CheckComboBox::setAllChecked(bool checked) {
  for (size_t i = 0; i < items_.size(); ++i) plat::sendMessage(impl()->handle(), plat::CB_SETITEMDATA, i, checked ? 1 : 0);
  // The joined value is not rebuilt here; drawing the closed field or finishing the edit does
  // that.
  plat::invalidateRect(impl()->handle(), nullptr, true);
}

void CheckComboBox::setExpandByContent(bool expand) {
  expandByContent_ = expand;
  _updateMinimalSize();
  _queueRelayout();
}

void CheckComboBox::setDropDownHeight(int height) {
  dropDownHeight_ = height;
  _setPosition(position_);
}

void CheckComboBox::showDropDown() { plat::sendMessage(impl()->handle(), plat::CB_SHOWDROPDOWN, 1, 0); }

void CheckComboBox::_rebuildValue() {
  std::string joined;
  bool first = true;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!isChecked(static_cast<int>(i))) continue;
    // A flag is used rather than a test for empty text, so that a checked empty item still counts:
    // "" and "b" give "|b".
    if (!first) joined += '|';
    joined += items_[i];
    first = false;
  }
  value_ = joined;
  // The window text is kept equal to the value on each rebuild.
  plat::setWindowText(impl()->handle(), toWideString(value_.c_str()));
}

void CheckComboBox::_finish() {
  // The value comes first, so that listeners read the new one.
  _rebuildValue();
  onEdited();
}

void CheckComboBox::serialize(refl::Archive& ar) {
  if (ar.filter(1)) {
    ar(items_, "items", "Элементы");
    ar(value_, "value", "&Выбранные элементы");
    ar(dropDownHeight_, "dropDownHeight_", "Высота списка");
    ar(expandByContent_, "expandByContent", "Расширять по содержимому");
  }
  Widget::serialize(ar);
}

void CheckComboBox::_setPosition(const Rect& position) {
  Widget::_setPosition(position);
  if (!window_) return;
  Rect rect = comboRect(position, border_);
  // A native combo box's height includes its dropped list, so the room for it is added in rows: a
  // minimal height of 20 and a setting of 10 add 200 pixels.
  rect.maxY += _minimalSize().y * dropDownHeight_;
  deferComboMove(parent_, window_->handle(), rect);
}

void CheckComboBox::onEdited() { signalEdited.emit(); }
void CheckComboBox::onSelectionChanged() { signalSelectionChanged.emit(); }

void AutoDropCheckComboBox::show() {
  Widget::show();
  showDropDown();
}

}  // namespace ww
