// The combo box ("combobox"): a button that opens a drop-down list over everything and
// shows the chosen row, optionally through an edit box that the chosen row's text is
// written into. The list belongs to its combo box for its whole life and is open exactly
// while it hangs under the root control.
#pragma once
#include <cstdint>

#include "interface/controls/button.h"
#include "interface/controls/list_box.h"

class EditBox;

class ComboBox : public Button {
 public:
  static constexpr int kTypeId = 9;

  // The open list: hit everywhere and on top, so it receives every click while open; a
  // press that reaches the list itself (outside its rows) closes it, as does Escape.
  class DropDownList : public ListBox {
   public:
    explicit DropDownList(ComboBox* owner) : combo(owner) {}

    bool hitTest(Tvec<short, 2>) override { return true; }
    void quant() override {}
    bool keyEvent(int kind, int code) override;
    void onEvent(MouseEventType type, Tvec<short, 2> point) override;
    // The list's rule; then an open list of a combo box keeps its place by the box (a
    // new scale or screen size moves it with the box).
    void updateSize() override;
    // The list's rule; without the scroll bar the rows take the list's whole width.
    void afterChildrenLayout() override;
    // The list's selection rule; then the open list closes and a chosen text row is
    // written into the combo box's edit box.
    void select(Item* row) override;

    // Drops the keyboard focus and the mouse capture and leaves the root.
    void close();
    bool isOpen() const { return parent() != nullptr; }

    ComboBox* combo;  // null once the combo box is gone, and for popup menus
  };

  ComboBox();
  // Closes an open list before letting it go.
  ~ComboBox() override;

  // The button; then, while the list is closed and no edit box shows the choice, the
  // selected row's text.
  void renderSelf(Tvec<short, 2> screenPos) override;
  const char* typeName() const override { return "combobox"; }
  int typeId() const override { return kTypeId; }
  void load(const LoadContext& context) override;
  // Also lay out the selected row while the list is closed, ready to be drawn here.
  void updatePosition(int previousScale) override;
  void updateSize() override;
  // A release inside opens the list; every captured event is consumed.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;

  // Hangs the list on top of everything: as tall as its rows up to dropDownListSize's
  // height (the scroll bar shown beyond it), dropDownListSize wide with the bar and that
  // less the bar's width without it, but never narrower than the box or its widest row
  // (the bar's width added while it shows), below the box (above it when there is no
  // room below) and within the screen.
  void openList();
  // Places the open list by the box: below it, or above it when the space below to the
  // bottom of the screen is smaller than the list; then kept inside the screen.
  void placeList();

  SharedRef<DropDownList> list;
  EditBox* editBox;
  Tvec<short, 2> dropDownListSize{200, 300};
  std::int32_t editBoxRight = 0;  // space right of the edit box; 0 hides it
};
