// The session's chat port as the shell fills it: the item records that chat links carry.
#pragma once
#include <cstdint>

#include "entities/items/item_record.h"
#include "net/session/ports.h"

class ShellChatPort : public ChatPort {
 public:
  // The record of the link's item entry, kept until the next call; null when the data
  // hold no readable entry.
  const ItemRecord* linkedItem(const std::uint8_t* data, int size) override;
  // Whether a card slot of the item holds a card.
  bool hasCards(const ItemRecord& item) override;

 private:
  ItemRecord linked_;
};
