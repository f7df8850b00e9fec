/*
 * Keeps a list's sort column and direction in step with clicks on its header; the caller owns both
 * values and does the sorting itself.
 */
#include "windows/services/sort_header.h"

#include "interface/skin/picture_box.h"
#include "net/login/select_server_form.h"

void setSortArrows(Control& header, int column, bool descending) {
  int index = 0;
  for (Control* child = header.firstChild(); child; child = child->nextSibling(), ++index) {
    PictureBox* arrow = child->getChild<PictureBox>("arrow");
    arrow->setVisible(index == column);
    ShowPictureFrame(*arrow, descending ? 1 : 0);
  }
}

bool pollSortHeader(Control& header, int& column, bool& descending) {
  int index = 0;
  for (Control* child = header.firstChild(); child; child = child->nextSibling(), ++index) {
    // Children are asked in order and the first click ends the search, so one call makes at most
    // one change.
    if (!child->popClick()) continue;
    if (index != column)
      column = index;
    else
      descending = !descending;
    setSortArrows(header, column, descending);
    return true;
  }
  return false;
}
