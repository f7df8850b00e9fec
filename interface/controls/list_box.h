// The list box ("listbox"): a scrollable column of rows with one selected row. Rows are
// controls loaded from panel files (ListBox::Item), single texts (ListBox::TextItem) or
// tree nodes whose expander shows and hides their child rows (ListBox::NodeItem). Rows
// live in the scrollable area's container; the selection is a weak reference, so a
// removed row reads as no selection.
#pragma once
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/math/color.h"
#include "core/strings/tstring.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/text/fonts.h"

class ParsedLayout;

class ListBox : public ScrollableArea {
 public:
  static constexpr int kTypeId = 8;
  static constexpr std::uint32_t autoHideScroll = 0x100;
  static constexpr std::uint32_t hideOddItemsRN = 0x200;         // no normal skin on odd rows
  static constexpr std::uint32_t renderItemsRRectsOver = 0x400;  // row skins over the row's children

  // The rows' container clips and keeps its scroll offset as the scrollable area's does.
  using Container = ScrollableArea::Container;

  // Asked before the selection changes: whether the list may select the row.
  class SelectionListener : public SharedObject {
   public:
    virtual bool allow(ListBox* list, Control* row) = 0;
  };

  class Item : public Control {
   public:
    static constexpr std::int32_t kUnassigned = INT32_MAX;

    // A row from a panel file holds the panel's controls.
    void load(const LoadContext& context) override;

    // The row skins, under the row's children unless the list draws them over.
    void renderSelf(Tvec<short, 2> screenPos) override;
    void renderOverlay(Tvec<short, 2> screenPos) override;
    // The rectangle, edges included.
    bool hitTest(Tvec<short, 2> point) override;
    // With rows of their own height: placed under the previous row.
    void afterChildrenLayout() override;
    // A press selects the row (only when the list has a selected skin); a double click
    // clicks the default button of the list's window.
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
    // The nearest list above the row.
    virtual ListBox* listBox() const;
    // Draws the row's text where a combo box shows its chosen row; nothing for plain rows.
    virtual void renderText(Tvec<short, 2>) {}

    // 3 disabled, 2 selected, 1 under the cursor, else 0.
    int state() const;

    std::int32_t id = kUnassigned;

   protected:
    void drawSkins(Tvec<short, 2> screenPos);
    // y under the previous visible-or-hidden row; a hidden row is 0 high.
    void stackUnderPrevious();
  };

  class TextItem : public Item {
   public:
    static constexpr int kTypeId = 19;

    // A row of the list's font, format and margins, as wide as the list less its bar.
    explicit TextItem(const ListBox& list);

    // The row skins, then the text coloured for the row's state.
    void renderSelf(Tvec<short, 2> screenPos) override;
    int typeId() const override { return kTypeId; }
    // With rows of their own height: as high as the text plus the spacing a negative
    // itemHeight asks for, the text centred in it.
    void afterChildrenLayout() override;
    // The text at the position plus the list's combo item offset in the combo item
    // colour; nothing when that colour is opaque black.
    void renderText(Tvec<short, 2> screenPos) override;

    Text* text;
  };

  class NodeItem : public Item {
   public:
    // Stacked like other rows; an open, non-empty sub-container adds its height.
    void afterChildrenLayout() override;
    // A press selects the node whether or not the list has a selected skin.
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;

    // Gives the node a sub-container for child rows under its row, shown by its expander
    // (the first check button child; without one nothing happens).
    void setCheckBoxExpand(bool resetX, bool expanded);

    Control* subContainer = nullptr;

   private:
    void expanderClicked(Control* expander);
  };

  ListBox();

  const char* typeName() const override { return "listbox"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  bool hitTest(Tvec<short, 2> point) override;
  void updatePosition(int previousScale) override;
  void updateSize() override;
  void afterChildrenLayout() override;

  // Selects the row (or none) when the listener allows it; scrolls a row into view in
  // either case.
  virtual void select(Item* row);
  void scrollIntoView(Control* row);
  // Gives an unassigned row the id after the last row's, appends it, and with arrange
  // arranges the rows and lays the list out.
  void addItem(Item* row, bool arrange);
  TextItem* addTextItem(std::u16string_view text);
  // A row loaded from a layout file.
  Item* newItem(const char* path, bool arrange);
  // The same from a layout already parsed: many rows of one layout parse it once.
  Item* newItem(ParsedLayout& layout, bool arrange);
  // With a fixed itemHeight the visible rows are stacked; then the optional layout and the
  // selected row scrolled into view.
  void arrangeItems(bool withLayout);
  // As arrangeItems(true) after rows were inserted, removed or changed in place without
  // changing their size: the rows given (new ones) are laid out whole, the others only
  // moved to their new places, keeping their laid-out contents. Lists whose rows size
  // themselves or whose bar hides itself are laid out whole.
  void arrangeChangedItems(std::span<Item* const> fresh);
  // Rows in order, each before the child rows of a node; null for an unknown id.
  Item* findItem(std::int32_t id) const;
  Item* selectedItem() const;

  SafePtr<Control> selected;
  SharedRef<SelectionListener> selectionListener;
  SkinRef itemSkins[5];  // normal, mouseover, selected, disabled, background
  Color4c itemColor[4];  // by row state
  Color4c comboItemColor{0, 0, 0, 255};
  short itemHeight = 25;
  short marginsLeftRight[2] = {0, 3};
  Tvec<short, 2> comboItemOffset{0, 0};
  FontRef textItemsFont;
  WideString textItemsFormat;

 private:
  // With a fixed itemHeight: each visible row's design place under the previous one.
  void stackItems();
  // Every text row (and its text) of that design width.
  void setTextRowWidth(short width);
};
