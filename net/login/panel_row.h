// A list row loaded from a panel file together with the panel's children (the rows of
// the server and character lists).
#pragma once
#include "interface/controls/list_box.h"

class PanelRow : public ListBox::Item {
 public:
  void load(const LoadContext& context) override {
    ListBox::Item::load(context);
    loadChildren(context);
  }
};

// A new row of the list loaded from the panel file, with that id, appended without
// arranging.
inline PanelRow* AddPanelRow(ListBox& list, const char* path, std::int32_t id) {
  auto* row = new PanelRow;
  const SharedRef<Control> hold(row);
  row->loadFromFile(path, {0, 0}, 0, false);
  row->id = id;
  list.addItem(row, false);
  return row;
}
