// Column headers that sort a list: a header panel whose direct children are the columns
// in order, each holding a picture "arrow" that marks the sort column and its direction.
// Shared by the windows that list characters (the guild and friends windows).
#pragma once

class Control;

// Shows the "arrow" of the child at column and hides the others'; the arrow shows its
// second frame when descending, else its first.
void setSortArrows(Control& header, int column, bool descending);

// Takes one left click from the first direct child that has one: another column becomes
// the sort column (the direction stays), the same column reverses the direction; then the
// arrows follow. False, with nothing changed, when no child was clicked.
bool pollSortHeader(Control& header, int& column, bool& descending);
