#include "app/shell/shell_chat_port.h"

#include <algorithm>

const ItemRecord* ShellChatPort::linkedItem(const std::uint8_t* data, int size) {
  linked_ = ItemRecord();
  return ItemRecord::readLink(data, size, linked_) ? &linked_ : nullptr;
}

bool ShellChatPort::hasCards(const ItemRecord& item) {
  return std::any_of(item.cards.begin(), item.cards.end(), [](std::uint32_t card) { return card != 0; });
}
