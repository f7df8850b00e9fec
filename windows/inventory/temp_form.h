// TempForm ("temp", storage kind 10): the temporary storage where the server puts items
// that did not fit into the bag. Using an item moves it into the bag: onto a matching
// stack with room, else into the first free place of the bag page its type belongs to.
// Nothing can be dropped into it.
#pragma once
#include "windows/inventory/storage_form.h"

class TempForm : public StorageForm {
 public:
  static constexpr int kKind = 10;

  TempForm();

  bool use(StorageId item, bool doIt) override;
};
