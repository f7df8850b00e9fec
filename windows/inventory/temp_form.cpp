/*
 * Moves a used item by JoinOntoStack, and by TakeIntoBag only if that returns false.
 */
#include "windows/inventory/temp_form.h"

#include "windows/inventory/player_items.h"

TempForm::TempForm() : StorageForm("temp", kKind) {}

bool TempForm::use(StorageId item, bool doIt) {
  return JoinOntoStack(item, IS_BAG, doIt) || TakeIntoBag(item, doIt);
}
