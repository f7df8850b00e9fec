// SplitForm ("split"): asks how many items of a stack go onto another place and sends the
// split request. It keeps copies of both places as they were when it opened and closes
// without sending as soon as either changes or either storage window goes away.
//
// Main thread only.
#pragma once
#include "entities/items/item_record.h"
#include "interface/forms/form_handle.h"
#include "logic/records/storage_id.h"

class SplitForm : public FormHandle {
 public:
  // Redraws both slots and binds "number" to "scroll": range source count - 1, start
  // source count / 2.
  SplitForm(StorageId source, StorageId target);

  // Closes when no longer valid or on "cancel"; sends the split on "ok".
  bool windowQuant() override;

  // Both storage windows exist and both places still hold what they held at opening.
  bool valid() const;

  StorageId source = 0;
  StorageId target = 0;
  ItemRecord sourceCopy;
  ItemRecord targetCopy;

 private:
  void removeSelf();
};

// Binds the edit box "number" of the window to its scroll bar "scroll" (either missing:
// nothing): the box takes the keyboard focus, the bar runs over 0 to maximum by steps of
// 1 and starts at start; moving the bar writes its value into the box (up to 4 decimals,
// so whole numbers read as integers), and what is typed into the box moves the bar
// (clamped to its range and rounded to the step).
void BindNumberToScroll(Control& window, int maximum, int start);
