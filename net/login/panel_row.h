// A list row loaded from a panel file (the rows of the server and character lists); the
// row's load takes the panel's children with it.
#pragma once
#include "interface/controls/list_box.h"

// A new row of the list loaded from the panel file, with that id, appended without
// arranging.
inline ListBox::Item* AddPanelRow(ListBox& list, const char* path, std::int32_t id) {
  ListBox::Item* row = list.newItem(path, false);
  row->id = id;
  return row;
}
