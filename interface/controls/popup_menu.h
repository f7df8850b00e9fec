// The popup menu: a list of text rows opened at the cursor that answers the chosen row's
// id to a callback. A menu lives from MenuItemsList::create until it is closed; a menu
// opened while another is open lies after it in the root and closes with it.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/archive/loader.h"
#include "interface/controls/combo_box.h"

class MenuItemsList : public ComboBox::DropDownList {
 public:
  static constexpr int kTypeId = 20;
  using Callback = std::function<void(std::int32_t id)>;

  MenuItemsList() : DropDownList(nullptr) {}

  // Builds a menu from "ui/forms/popupmenu.form" with one text row per item ("!" at the
  // start: a disabled row without it), opens it with the keyboard focus and places it at
  // the cursor within the screen.
  static MenuItemsList* create(std::span<const std::u16string_view> items, Callback callback);

  int typeId() const override { return kTypeId; }
  // Closes a stray control that stays above the menu, away from the cursor, for a second.
  void quant() override;
  // The position follows the interface scale.
  void updatePosition(int previousScale) override;
  void updateSize() override;
  // As wide as its widest row text and as high as its rows.
  void afterChildrenLayout() override;
  // Escape closes; the digits 1 to 9 and 0 choose rows 1 to 10 that are not disabled.
  bool keyEvent(int kind, int code) override;
  // A press outside the rows closes the menu.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;
  // Closes the focused menu, then tells the callback the row's id.
  void select(Item* row) override;

  // Closes the menus opened after this one, then this one.
  void close();

  Callback callback;
  SharedFileBuffer layout;  // the form's bytes, kept while the menu lives
};
