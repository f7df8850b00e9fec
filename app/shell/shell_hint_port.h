// The session's hint port as the shell fills it: the tooltip of an item from the item
// template. The chat links and the item slots keep the port's defaults until their
// windows answer them here.
#pragma once
#include <cstdint>
#include <string>

#include "net/session/ports.h"

class ShellHintPort : public HintPort {
 public:
  // The "item" template over the record and its item's logic record, built with the
  // serial the session took for it.
  std::u16string itemTooltip(const ItemRecord& item, std::uint32_t counter) override;
};
