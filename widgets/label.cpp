/*
 * Pairs a Label, which holds the text and layout settings, with a native child window that reads
 * them back whenever it paints. Text changes are measured in the current font and passed on as a
 * new minimal size and a queued relayout.
 */
#include "widgets/label.h"

#include "platform/gdi.h"
#include "platform/window.h"
#include "refl/Archive.h"
#include "widgets/values/file_helpers.h"

namespace ww {

LabelImpl::LabelImpl(Label* owner) : _WidgetWindow(nullptr), label(owner) {
  create(u"", plat::WS_CHILD, Rect(0, 0, 42, 42), defaultWindowHandle());
}

// onPaint fills the whole client area itself, so erasing here would only add flicker.
Win32::LRESULT LabelImpl::onEraseBackground(Win32::HDC) { return 0; }

void LabelImpl::onPaint() {
  plat::PaintStruct ps;
  const plat::HDC dc = plat::beginPaint(handle(), ps);
  // Null once the Label is gone; beginPaint and endPaint still run, since they validate the window
  // and stop further paint messages.
  if (label) {
    uint32_t format = plat::DT_SINGLELINE;
    if (!label->expandByContent()) format |= plat::DT_PATH_ELLIPSIS;
    if (label->horizontalAlignment() == 1) format |= plat::DT_CENTER;
    if (label->horizontalAlignment() == 2) format |= plat::DT_RIGHT;
    if (label->verticalAlignment() == 1) format |= plat::DT_VCENTER;
    if (label->verticalAlignment() == 2) format |= plat::DT_BOTTOM;
    plat::Rect client;
    plat::getClientRect(handle(), client);
    const plat::HGDIOBJ previousFont = plat::selectObject(dc, label->font());
    const int previousMode = plat::setBkMode(dc, plat::OPAQUE);
    const plat::COLORREF previousColor = plat::setBkColor(dc, plat::sysColor(plat::COLOR_BTNFACE));
    plat::fillRect(dc, client, plat::sysColorBrush(plat::COLOR_BTNFACE));
    plat::drawText(dc, toWideString(label->text().c_str()), client, format);
    plat::selectObject(dc, previousFont);
    plat::setBkMode(dc, previousMode);
    plat::setBkColor(dc, previousColor);
  }
  plat::endPaint(handle(), ps);
}

Label::Label(const char* text, bool emphasis, int border)
    : _WidgetWithWindow(new LabelImpl(this), border), emphasis_(emphasis) {
  _setMinimalSize(42, 42);
  setText(text);
}

// The native window can outlive this object, so its back pointer is cleared.
Label::~Label() {
  if (LabelImpl* native = impl()) native->label = nullptr;
}

LabelImpl* Label::impl() const { return static_cast<LabelImpl*>(window_.get()); }

Win32::HFONT Label::font() const { return emphasis_ ? Win32::defaultBoldFont() : Win32::defaultFont(); }

void Label::setText(const char* text) {
  const std::string copy = text ? text : "";  // the text may be this label's own
  const Vect2 extent = Win32::textExtent(impl()->handle(), font(), toWideString(copy.c_str()));
  const int b = border_;
  // With a border of 3, a 50 by 13 text needs 58 by 21; without expansion the width is 8.
  _setMinimalSize(expandByContent_ ? extent.x + 2 * b + 2 : 2 * b + 2, extent.y + 2 * b + 2);
  _queueRelayout();
  text_ = copy;
}

void Label::setAlignment(int horizontal, int vertical) {
  horizontalAlignment_ = horizontal;
  verticalAlignment_ = vertical;
  plat::invalidateRect(impl()->handle(), nullptr, true);
}

// Setting the same text again recomputes the minimal size under the new mode.
void Label::setExpandByContent(bool expand) {
  expandByContent_ = expand;
  setText(text_.c_str());
}

void Label::serialize(refl::Archive& ar) {
  if (ar.filter(1)) {
    ar(text_, "text", "&Текст");
    ar(emphasis_, "emphasis", "Выделить");
    ar(expandByContent_, "expandByContent", "Растягивать под содержимое");
  }
  Widget::serialize(ar);
}

}  // namespace ww
