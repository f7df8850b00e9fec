/*
 * Passes the session's chat calls on to the chat store and its windows, looking the store up anew
 * on each call instead of keeping a pointer to it.
 */
#include "app/shell/shell_chat_port.h"

#include <algorithm>

#include "windows/services/chat_data.h"
#include "windows/services/chat_window.h"

Control* ShellChatPort::chatWindow() { return FirstChatWindow(); }

Control* ShellChatPort::popup() { return OpenSmilesPanelControl(); }

void ShellChatPort::removePopup() { RemoveSmilesPanel(); }

void ShellChatPort::addMessage(const std::u16string& text, int channel, const std::u16string& author) {
  if (ChatData* chat = ChatData::globalPtr()) chat->addMessage(text, channel, author);
}

void ShellChatPort::resetWindows() {
  if (ChatData* chat = ChatData::globalPtr()) chat->clear();
}

void ShellChatPort::clearData() {
  if (ChatData* chat = ChatData::globalPtr()) chat->destroy();
}

void ShellChatPort::openWindows() {
  if (ChatData* chat = ChatData::globalPtr()) {
    chat->createWindows();
    chat->setWindowsVisible(true);
  }
}

const ItemRecord* ShellChatPort::linkedItem(const std::uint8_t* data, int size) {
  // Clears what the previous link left. The result points at this member, so a later call also
  // changes the record an earlier caller still holds.
  linked_ = ItemRecord();
  return ItemRecord::readLink(data, size, linked_) ? &linked_ : nullptr;
}

bool ShellChatPort::hasCards(const ItemRecord& item) {
  // Zero marks an empty slot: cards 0, 0, 7 give true, all zeros false.
  return std::any_of(item.cards.begin(), item.cards.end(), [](std::uint32_t card) { return card != 0; });
}
