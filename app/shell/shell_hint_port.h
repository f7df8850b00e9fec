// The session's hint port as the shell fills it: the item of a chat text's link under the
// cursor, the item slot under it, and the tooltip of an item from the item template.
#pragma once
#include <cstdint>
#include <string>

#include "net/session/ports.h"

class ShellHintPort : public HintPort {
 public:
  // For a chat text view: the link under the cursor, found by the view's own hit test,
  // with the item its data carry (null when they hold none), decoded by the chat port.
  bool chatItemLink(Control& control, Tvec<short, 2> cursor, const ItemRecord*& item) override;
  // An item slot's control (or a part of it), with the player's record of its place.
  bool itemSlot(Control& control, const ItemRecord*& item) override;
  // The "item" template over the record and its item's logic record, built with the
  // serial the session took for it.
  std::u16string itemTooltip(const ItemRecord& item, std::uint32_t counter) override;
};
