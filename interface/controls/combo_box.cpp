#include "interface/controls/combo_box.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "interface/blockpar/tblockpar.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/script/script_text.h"
#include "interface/skin/picture_box.h"
#include "interface/text/markup.h"
#include "platform/window.h"

namespace {

// Every text row (and its text) of the list of that design width.
void SetTextRowWidth(ListBox& list, short width) {
  for (Control* c = list.container->firstChild(); c; c = c->nextSibling()) {
    if (c->typeId() != ListBox::TextItem::kTypeId) continue;
    c->designSize.x = width;
    static_cast<ListBox::TextItem*>(c)->text->designSize.x = width;
  }
}

// The width a row's text takes on one line with its margins, in screen pixels; 0 while
// its font is not loaded.
int OneLineWidth(Text& text) {
  SizedFont* font = text.font.get();
  if (!font) return 0;
  std::u16string s(text.format.view());
  s.append(text.text.view());
  TranslateTextTags(s, &text);
  const TextSize laid = LayoutText(false, font, 1 << 24, s, nullptr, text.colour);
  return std::abs(laid.width) + scaleUiInt(text.marginLeft) + scaleUiInt(text.marginRight);
}

}  // namespace

// ---- DropDownList ----------------------------------------------------------------------

bool ComboBox::DropDownList::keyEvent(int kind, int code) {
  if (kind != 0 || code != int(plat::VK_ESCAPE)) return false;
  close();
  return true;
}

void ComboBox::DropDownList::onEvent(MouseEventType type, Tvec<short, 2>) {
  if (type == MouseEventType::lbDown || type == MouseEventType::rbDown) close();
}

void ComboBox::DropDownList::updateSize() {
  ListBox::updateSize();
  if (combo && isOpen()) combo->placeList();
}

void ComboBox::DropDownList::afterChildrenLayout() {
  ListBox::afterChildrenLayout();
  if (combo && (bar->flags & hidden)) container->size.x = size.x;
}

void ComboBox::DropDownList::select(Item* row) {
  const SharedRef<Control> hold(this);
  ListBox::select(row);
  if (isOpen()) close();
  if (combo && combo->editBoxRight != 0 && row && row->typeId() == TextItem::kTypeId)
    combo->editBox->setText(static_cast<TextItem*>(row)->text->text.view(), false);
}

void ComboBox::DropDownList::close() {
  const SharedRef<Control> hold(this);
  if (ui().focus.get()) ui().setFocus(nullptr, false);
  ui().setCapture(nullptr, false);
  if (Control* owner = parent()) owner->removeChild(this);
}

// ---- ComboBox --------------------------------------------------------------------------

ComboBox::ComboBox() : list(new DropDownList(this)) {
  editBox = new EditBox;
  appendChild(editBox);
}

ComboBox::~ComboBox() {
  if (list->isOpen()) list->close();
  list->combo = nullptr;
}

void ComboBox::load(const LoadContext& context) {
  Control::load(context);
  TBlockPar& block = context.block;
  const char* skinKeys[4] = {"rrect_normal", "rrect_mouseover", "rrect_pressed", "rrect_disabled"};
  for (int i = 0; i < 4; ++i) stateSkins[i].name = block.getString(skinKeys[i], AString());
  list->comboItemColor = ColorFromArgb(ReadColorKey(block, "cbItemColor", 0xFFFFFFFFu));
  list->comboItemOffset = block.getVec2s("cbItemOffset", {0, 0});
  dropDownListSize = block.getVec2s("dropDownListSize", {200, 300});
  editBoxRight = block.getInt("editBoxRight", 0);

  list->size = list->designSize = dropDownListSize;
  // The open list hangs on the root control, whose design size is nothing, so that a
  // window's anchors are parts of the screen: an anchor on the list's right edge would
  // stretch it by the whole screen's width. It keeps the size it is given.
  std::fill(list->anchors, list->anchors + 4, short(0));
  editBox->size = editBox->designSize = {short(designSize.x - editBoxRight), designSize.y};
  const short boxAnchors[4] = {0, 0, 100, 100};
  std::copy(boxAnchors, boxAnchors + 4, editBox->anchors);
  editBox->setVisible(editBoxRight > 0);
  LoadEmbeddedPart(block, "listbox", list.get());
  LoadEmbeddedPart(block, "editbox", editBox);
}

void ComboBox::renderSelf(Tvec<short, 2> p) {
  Button::renderSelf(p);
  if (list->isOpen() || editBoxRight != 0) return;
  if (ListBox::Item* row = list->selectedItem()) row->renderText(p);
}

void ComboBox::updatePosition(int previousScale) {
  Button::updatePosition(previousScale);
  if (list->isOpen()) return;
  if (ListBox::Item* row = list->selectedItem()) row->updatePositions(previousScale);
}

void ComboBox::updateSize() {
  Button::updateSize();
  if (list->isOpen()) return;
  if (ListBox::Item* row = list->selectedItem()) row->updateSizes();
}

bool ComboBox::mouseEvent(MouseEventType type, Tvec<short, 2>, bool hit) {
  if (type != MouseEventType::lbUp) return true;
  const SharedRef<Control> hold(this);
  ui().setCapture(nullptr, false);
  if (hit) openList();
  return true;
}

void ComboBox::openList() {
  DropDownList* l = list.get();
  ui().root.appendChild(l);
  l->flags |= alwaysOnTop;
  l->bringToFront();
  ui().setFocus(l, false);

  l->arrangeItems(false);
  const Control* last = l->container->lastChild();
  const int content = last ? last->designPos.y + last->designSize.y : 0;
  const bool scrolled = dropDownListSize.y < content;
  const short barWidth = scrolled ? l->scrollBarWidth : short(0);
  // The rows take the configured width less the scroll bar's (the list is then
  // dropDownListSize wide with the bar, and that less the bar without it), but no less
  // than the box; laid out so that their texts have their fonts, they are then widened to
  // the widest text when that needs more.
  const int scale = std::max(1, int(ui().scale));
  const auto toDesign = [scale](int pixels) { return short((pixels * 100 + scale - 1) / scale); };
  short rows = std::max(short(dropDownListSize.x - l->scrollBarWidth), toDesign(size.x));
  SetTextRowWidth(*l, rows);
  l->designSize = {short(rows + barWidth), short(scrolled ? dropDownListSize.y : content)};
  l->bar->setVisible(scrolled);
  l->updateLayout();
  int widest = 0;
  for (Control* c = l->container->firstChild(); c; c = c->nextSibling())
    if (c->typeId() == ListBox::TextItem::kTypeId && !(c->flags & hidden))
      widest = std::max(widest, OneLineWidth(*static_cast<ListBox::TextItem*>(c)->text));
  if (toDesign(widest) > rows) {
    rows = toDesign(widest);
    SetTextRowWidth(*l, rows);
    l->designSize.x = short(rows + barWidth);
    l->updateLayout();
  }

  if (editBoxRight != 0) {
    l->selected = nullptr;
    const std::u16string text = editBox->getText();
    for (Control* c = l->container->firstChild(); c; c = c->nextSibling()) {
      if (c->typeId() == ListBox::TextItem::kTypeId && static_cast<ListBox::TextItem*>(c)->text->text.view() == text) {
        l->selected = c;
        break;
      }
    }
  }
}

void ComboBox::placeList() {
  DropDownList* l = list.get();
  const Tvec<short, 2> at = getAbsolutePos();
  const Tvec<short, 2> screen = UiScreenSize();
  int x = at.x;
  int y = at.y + size.y;
  if (screen.y - y < l->size.y) y = at.y - l->size.y;
  // A list larger than the screen keeps its left and top edges on it.
  l->pos = {ClampToScreen(x, screen.x - l->size.x), ClampToScreen(y, screen.y - l->size.y)};
}
