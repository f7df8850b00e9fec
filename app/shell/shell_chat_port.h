// The session's chat port as the shell fills it: the chat message store with its windows,
// and the item records that chat links carry.
#pragma once
#include <cstdint>
#include <string>

#include "entities/items/item_record.h"
#include "net/session/ports.h"

class ShellChatPort : public ChatPort {
 public:
  // The store's first chat window (with the input line), or null.
  Control* chatWindow() override;
  // The open smiles panel of the chat windows, or null.
  Control* popup() override;
  void removePopup() override;
  // The store's operations work on the process-wide store and do nothing without it.
  void addMessage(const std::u16string& text, int channel, const std::u16string& author) override;
  // The game starts again with an empty chat.
  void resetWindows() override;
  // Every way out of the game view ends here (the session's closeForms (0) and its
  // destruction): the windows go with their lines.
  void clearData() override;
  // The windows of the settings made and shown.
  void openWindows() override;
  // The record of the link's item entry, kept until the next call; null when the data
  // hold no readable entry.
  const ItemRecord* linkedItem(const std::uint8_t* data, int size) override;
  // Whether a card slot of the item holds a card.
  bool hasCards(const ItemRecord& item) override;

 private:
  ItemRecord linked_;
};
