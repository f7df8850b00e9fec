/*
 * Builds, stacks, draws and selects the rows of a scrolling list. Every row finds its list by
 * walking up its parents and reads skins, colours and row height from it. The sign of itemHeight
 * picks one of two layout paths: when positive, stackItems sets the rows' design places before the
 * layout runs; otherwise each row places itself under its previous sibling once its contents are
 * laid out. Rows keep no selected flag of their own but compare themselves with the list's
 * selection when drawn. Rows added without arranging need arrangeItems afterwards, which also
 * brings the selected row into view.
 */
#include "interface/controls/list_box.h"

#include <algorithm>
#include <string>

#include "core/archive/loader.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/controls/button.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"

namespace {

// The search starts at the parent and passes through containers and tree nodes, so nested rows
// find the same list. It gives null while a row is not attached, which is why the callers test the
// result.
ListBox* nearestList(const Control* from) {
  for (Control* c = from->parent(); c; c = c->parent())
    if (auto* list = dynamic_cast<ListBox*>(c)) return list;
  return nullptr;
}

}  // namespace

// ---- rows ------------------------------------------------------------------------------

ListBox* ListBox::Item::listBox() const { return nearestList(this); }

// The order of the tests is the priority: a disabled row stays 3 even when selected, and a
// selected row stays 2 under the cursor. The result indexes both itemSkins and itemColor.
int ListBox::Item::state() const {
  if (flags & disabled) return 3;
  const ListBox* list = listBox();
  if (list && list->selected.get() == this) return 2;
  return ui().hover.get() == this ? 1 : 0;
}

void ListBox::Item::drawSkins(Tvec<short, 2> p) {
  const ListBox* list = listBox();
  if (!list) return;
  list->itemSkins[4].draw(1, 1, 1, p, size, alpha);
  const int s = state();
  // Only the normal skin is left out: row 3 keeps its background and still shows the mouseover or
  // selected skin. Parity is that of the id, not of the place on screen.
  if (s == 0 && (list->flags & hideOddItemsRN) && id % 2 != 0) return;
  list->itemSkins[s].draw(1, 1, 1, p, size, alpha);
}

void ListBox::Item::renderSelf(Tvec<short, 2> p) {
  const ListBox* list = listBox();
  if (list && !(list->flags & renderItemsRRectsOver)) drawSkins(p);
}

// Tests the opposite of renderSelf's flag condition, so the skins are drawn in just one of the two
// passes.
void ListBox::Item::renderOverlay(Tvec<short, 2> p) {
  const ListBox* list = listBox();
  if (list && (list->flags & renderItemsRRectsOver)) drawSkins(p);
}

bool ListBox::Item::hitTest(Tvec<short, 2> p) { return p.x >= 0 && p.y >= 0 && p.x <= size.x && p.y <= size.y; }

void ListBox::Item::load(const LoadContext& context) {
  Control::load(context);
  loadChildren(context);
}

// Needs the previous sibling's final place and height, so rows must be laid out in order. With
// heights 20, hidden and 30 the rows land at y 0, 20 and 20, since the hidden one adds nothing.
void ListBox::Item::stackUnderPrevious() {
  const Control* previous = prevSibling();
  pos.y = previous ? short(previous->pos.y + previous->size.y) : short(0);
  if (flags & hidden) size.y = 0;
}

void ListBox::Item::afterChildrenLayout() {
  const ListBox* list = listBox();
  if (list && list->itemHeight <= 0) stackUnderPrevious();
}

void ListBox::Item::onEvent(MouseEventType type, Tvec<short, 2>) {
  ListBox* list = listBox();
  if (!list) return;
  if (type == MouseEventType::lbDown || type == MouseEventType::rbDown) {
    if (list->itemSkins[2].name.length() > 0) list->select(this);
  } else if (type == MouseEventType::lbDblClick) {
    ClickDefaultButton(list->parent());
  }
}

// Margins and height are read from the list once, here, so later changes to them do not reach
// existing rows. A list 200 wide with a 16 wide bar gives a row and text 184 wide.
ListBox::TextItem::TextItem(const ListBox& list) {
  text = new Text;
  text->font = list.textItemsFont;
  text->format = list.textItemsFormat;
  text->marginLeft = list.marginsLeftRight[0];
  text->marginRight = list.marginsLeftRight[1];
  text->colour = 0xFFFFFFFFu;
  text->flags |= Text::vertCentered;
  if (list.itemHeight <= 0) text->flags |= Text::autoHeight;
  text->anchors[2] = 100;
  const Tvec<short, 2> rowSize{short(list.designSize.x - list.scrollBarWidth), list.itemHeight};
  text->designSize = text->size = rowSize;
  designSize = size = rowSize;
  appendChild(text);
}

void ListBox::TextItem::renderSelf(Tvec<short, 2> p) {
  Item::renderSelf(p);
  const ListBox* list = listBox();
  if (!list) return;
  const std::uint32_t wanted = list->itemColor[state()].argb();
  // The text is laid out again only when the colour for the row's state has changed, not on every
  // draw.
  if (text->colour != wanted) {
    text->colour = wanted;
    text->relayout();
  }
  text->alpha = alpha;
}

void ListBox::TextItem::afterChildrenLayout() {
  const ListBox* list = listBox();
  if (!list || list->itemHeight <= 0) {
    stackUnderPrevious();
    // A hidden row must leave here, or the text's height would replace the 0 just set.
    if (flags & hidden) return;
    // A negative itemHeight is turned into padding: if -6 scales to -6, a text 18 high gives a row
    // of 24 with the text moved down 3. Zero adds no padding.
    const short spacing = short(-scaleUi(list ? list->itemHeight : 0));
    size.y = short(text->size.y + spacing);
    text->pos.y = short(text->pos.y + spacing / 2);
  }
}

void ListBox::TextItem::renderText(Tvec<short, 2> p) {
  const ListBox* list = listBox();
  if (!list || list->comboItemColor == Color4c(0, 0, 0, 255)) return;
  const std::uint32_t wanted = list->comboItemColor.argb();
  // This is the same Text child that the list row draws, so its colour is switched here and
  // switched back by the next renderSelf.
  if (text->colour != wanted) {
    text->colour = wanted;
    text->relayout();
  }
  text->renderSelf(p + ui().scaleByPercent(list->comboItemOffset));
}

void ListBox::NodeItem::afterChildrenLayout() {
  const ListBox* list = listBox();
  if (!list || list->itemHeight > 0) return;
  stackUnderPrevious();
  if (!subContainer || (subContainer->flags & hidden) || !subContainer->lastChild()) return;
  // The child rows have stacked themselves by now, so the bottom of the last one is the height of
  // them all. A node 20 high whose children end at 45 becomes 65 high, which counts on size.y
  // holding only the node's own height before the sum.
  const Control* last = subContainer->lastChild();
  subContainer->size.y = short(last->pos.y + last->size.y);
  size.y = short(size.y + subContainer->size.y);
}

void ListBox::NodeItem::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (type == MouseEventType::lbDown || type == MouseEventType::rbDown) {
    if (ListBox* list = listBox()) list->select(this);
    return;
  }
  Item::onEvent(type, point);
}

// Call this once per node, as each call that finds an expander appends another sub-container.
// Without an expander it returns before creating one, so subContainer stays null and the layout
// and search code skip it.
void ListBox::NodeItem::setCheckBoxExpand(bool resetX, bool expanded) {
  CheckButton* expander = nullptr;
  for (Control* c = firstChild(); c && !expander; c = c->nextSibling())
    if (c->typeId() == CheckButton::kTypeId) expander = static_cast<CheckButton*>(c);
  if (!expander) return;
  subContainer = new Control;
  subContainer->designPos = subContainer->pos = {0, designSize.y};
  subContainer->designSize = subContainer->size = {designSize.x, 0};
  std::copy(anchors, anchors + 4, subContainer->anchors);
  appendChild(subContainer);
  if (resetX) designPos.x = 0;
  subContainer->setVisible(expanded);
  expander->setChecked(expanded);
  expander->setClickDelegate(this, &NodeItem::expanderClicked);
}

// Opening or closing changes the node's height, so the whole list is arranged again to move the
// rows below.
void ListBox::NodeItem::expanderClicked(Control* expander) {
  if (subContainer) subContainer->setVisible((expander->flags & CheckButton::checked) != 0);
  if (ListBox* list = listBox()) list->arrangeItems(true);
}

// ---- ListBox ---------------------------------------------------------------------------

namespace {
// Row text colours by row state: normal, mouseover, selected, disabled.
constexpr std::uint32_t kItemColourDefaults[4] = {0xFFFFFFFFu, 0xFF000064u, 0xFF000032u, 0xFFA0A0A0u};
}  // namespace

// These colours are also the fallbacks in load, so a list made in code starts with the colours of
// a panel that sets none.
ListBox::ListBox()
    : itemColor{ColorFromArgb(kItemColourDefaults[0]), ColorFromArgb(kItemColourDefaults[1]),
                ColorFromArgb(kItemColourDefaults[2]), ColorFromArgb(kItemColourDefaults[3])},
      textItemsFont(ui().defaultFont) {}

// The font, format, margins and itemHeight must be read before the text rows are created, because
// the TextItem constructor takes them from the list.
void ListBox::load(const LoadContext& context) {
  ScrollableArea::load(context);
  const TBlockPar& block = context.block;
  const Tvec<short, 2> margins = block.getVec2s("marginsLeftRight", {0, 3});
  marginsLeftRight[0] = margins.x;
  marginsLeftRight[1] = margins.y;
  SetFlagBit(flags, autoHideScroll, block.getNumber("autoHideScroll", 0) != 0);
  SetFlagBit(flags, hideOddItemsRN, block.getNumber("hideOddItemsRN", 0) != 0);
  SetFlagBit(flags, renderItemsRRectsOver, block.getNumber("renderItemsRRectsOver", 0) != 0);
  const char* colourKeys[4] = {"itemColor_normal", "itemColor_mouseover", "itemColor_selected", "itemColor_disabled"};
  for (int i = 0; i < 4; ++i) itemColor[i] = ColorFromArgb(ReadColorKey(block, colourKeys[i], kItemColourDefaults[i]));
  itemSkins[4].name = block.getString("itemRRect_background", AString());
  const char* skinKeys[3] = {"itemRRect_normal", "itemRRect_mouseover", "itemRRect_selected"};
  for (int i = 0; i < 3; ++i) itemSkins[i].name = block.getString(skinKeys[i], AString());
  itemHeight = short(block.getInt("itemHeight", 25));
  ReadFontKey(block, "textItemsFont", nullptr, textItemsFont);
  textItemsFormat = wstringFromStdString(std::string(block.getString("textItemsFormat", AString()).view()));
  const WideString items = ReadLocalizableText(block, "textItems");
  container->flags &= ~childrenLoaded;
  if (items.length() > 0) {
    const std::u16string_view all = items.view();
    std::int32_t nextId = 0;
    TextItem* first = nullptr;
    // Empty lines make no row and use up no id: "A\n\nB" gives rows 0 and 1. After the last line
    // start becomes size + 1, which ends the loop.
    for (std::size_t start = 0; start <= all.size();) {
      std::size_t end = all.find(u'\n', start);
      if (end == std::u16string_view::npos) end = all.size();
      if (end > start) {
        TextItem* row = addTextItem(all.substr(start, end - start));
        row->id = nextId++;
        if (!first) first = row;
      }
      start = end + 1;
    }
    arrangeItems(false);
    // Set directly, so the selection listener is not asked about the initial row.
    selected = first;
  }
  bar->setVisible(scrollBarWidth > 0);
}

// The right and bottom edges are outside, unlike in Item::hitTest: at a width of 100, x = 100
// misses the list but would hit a row.
bool ListBox::hitTest(Tvec<short, 2> p) { return p.x >= 0 && p.y >= 0 && p.x < size.x && p.y < size.y; }

void ListBox::updatePosition(int previousScale) {
  ScrollableArea::updatePosition(previousScale);
  for (SkinRef& s : itemSkins) s.prepare({-1, -1});
}

// Reaches only text rows directly in the container; rows inside tree nodes keep their width. Only
// design widths change, so a size pass must follow.
void ListBox::setTextRowWidth(short width) {
  for (Control* c = container->firstChild(); c; c = c->nextSibling()) {
    if (c->typeId() != TextItem::kTypeId) continue;
    c->designSize.x = width;
    static_cast<TextItem*>(c)->text->designSize.x = width;
  }
}

void ListBox::updateSize() {
  ScrollableArea::updateSize();
  if (!(flags & autoHideScroll)) return;
  // Each size pass starts as if no bar were needed, with full-width text; afterChildrenLayout then
  // decides from the resulting height.
  bar->setVisible(false);
  setTextRowWidth(designSize.x);
}

void ListBox::afterChildrenLayout() {
  ScrollableArea::afterChildrenLayout();
  if (!(flags & autoHideScroll)) return;
  // A range of 300 against a page of 200 shows the bar, while an exact fit does not. Narrower text
  // may wrap into more lines, so the rows are sized again and the base class step is repeated for
  // the new height.
  if (bar->maximum - bar->minimum > bar->page) {
    bar->setVisible(true);
    setTextRowWidth(short(designSize.x - scrollBarWidth));
    container->updateSizes();
    ScrollableArea::afterChildrenLayout();
  } else {
    bar->sync();
  }
}

void ListBox::select(Item* row) {
  // The listener is also asked when row is null, that is, when the selection is being cleared.
  // Without a listener the change goes through.
  if (!selectionListener || SharedRef<SelectionListener>(selectionListener)->allow(this, row)) selected = row;
  if (row) scrollIntoView(row);
}

void ListBox::scrollIntoView(Control* row) {
  int y = row->pos.y;
  // Adds up the offsets of enclosing nodes to get a place within the container: a row at 40 in a
  // sub-container at 20 of a node at 100 is at 160. The places must come from a finished layout.
  for (const Control* a = row->parent(); a && a != container; a = a->parent()) y += a->pos.y;
  // Scrolls as little as possible: with page 200 and position 0, a row from 190 to 215 moves the
  // position to 15. A row already in full view moves nothing.
  if (bar->position > float(y))
    SetScrollBarPosition(bar, float(y));
  else if (float(y + row->size.y) > bar->position + bar->page)
    SetScrollBarPosition(bar, float(y + row->size.y) - bar->page);
}

void ListBox::addItem(Item* row, bool arrange) {
  if (row->id == Item::kUnassigned) {
    // Read before the append, while the last child is still the previous row. Only that row
    // counts, not the highest id: after 0, 9, 4 comes 5. Ids set by the caller are kept and not
    // checked for duplicates.
    const auto* last = dynamic_cast<const Item*>(container->lastChild());
    row->id = last ? last->id + 1 : 0;
  }
  container->appendChild(row);
  if (arrange) arrangeItems(true);
}

// The row is added without arranging, so a caller can add many and then call arrangeItems once.
ListBox::TextItem* ListBox::addTextItem(std::u16string_view value) {
  auto* row = new TextItem(*this);
  row->text->setText(value, false);
  addItem(row, false);
  return row;
}

ListBox::Item* ListBox::newItem(const char* path, bool arrange) {
  ParsedLayout layout = ParsedLayout::fromFile(path);
  return newItem(layout, arrange);
}

ListBox::Item* ListBox::newItem(ParsedLayout& layout, bool arrange) {
  auto* row = new Item;
  // Keeps a reference to the row while it has no parent yet, so that one taken and dropped during
  // loading does not free it.
  const SharedRef<Control> hold(row);
  LoadFromParsed(*row, layout, {0, 0}, 0, false);
  addItem(row, arrange);
  return row;
}

void ListBox::stackItems() {
  if (itemHeight <= 0) return;
  short y = 0;
  for (Control* c = container->firstChild(); c; c = c->nextSibling()) {
    // Hidden rows keep their old design place and take no space. The step is each row's own design
    // height, so rows of different heights stack correctly.
    if (c->flags & hidden) continue;
    c->designPos.y = y;
    y = short(y + c->designSize.y);
  }
}

// Scrolling comes last because it reads laid-out places; without the layout it works with those of
// the previous one.
void ListBox::arrangeItems(bool withLayout) {
  stackItems();
  if (withLayout) updateLayout();
  if (Item* row = selectedItem()) scrollIntoView(row);
}

// The fresh rows must already be in the container, since stacking and sizing walk its children.
void ListBox::arrangeChangedItems(std::span<Item* const> fresh) {
  // Rows that size themselves stack in their own layout, and a bar that hides itself
  // changes every row's width: both need the whole layout.
  if (itemHeight <= 0 || (flags & autoHideScroll)) {
    arrangeItems(true);
    return;
  }
  stackItems();
  const int scale = ui().scale;
  for (Item* row : fresh) row->updatePositions(scale);
  container->updateSize();
  // A fixed-height row's place follows from its design place alone; its contents are
  // placed relative to it and stay as laid out.
  for (Control* c = container->firstChild(); c; c = c->nextSibling()) {
    if (std::find(fresh.begin(), fresh.end(), c) != fresh.end())
      c->updateSizes();
    else
      c->updateSize();
  }
  // Called by hand because no full layout runs here; it must come before the scrolling, which
  // relies on the bar's range.
  afterChildrenLayout();
  if (Item* row = selectedItem()) scrollIntoView(row);
}

namespace {

// Visibility is not checked, so rows in a closed node are found too. With duplicate ids the first
// in order wins.
ListBox::Item* findIn(const Control* rows, std::int32_t id) {
  for (Control* c = rows->firstChild(); c; c = c->nextSibling()) {
    auto* row = dynamic_cast<ListBox::Item*>(c);
    if (!row) continue;
    if (row->id == id) return row;
    if (auto* node = dynamic_cast<ListBox::NodeItem*>(row); node && node->subContainer)
      if (ListBox::Item* found = findIn(node->subContainer, id)) return found;
  }
  return nullptr;
}

}  // namespace

ListBox::Item* ListBox::findItem(std::int32_t id) const { return findIn(container, id); }

ListBox::Item* ListBox::selectedItem() const { return dynamic_cast<Item*>(selected.get()); }
