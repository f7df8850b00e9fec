/*
 * Finds the item under the cursor, in a chat link or an item slot, and builds tooltip text from an
 * item record.
 */
#include "app/shell/shell_hint_port.h"

#include "entities/items/item_record.h"
#include "hints/hint_build.h"
#include "windows/inventory/storage_windows.h"
#include "windows/services/chat_text.h"

std::u16string ShellHintPort::itemTooltip(const ItemRecord& item, std::uint32_t counter) {
  const LogicItemInstance& instance = item;
  const TString<char16_t> text =
      buildItemHint(&instance, logicItemBody(instance.itemId()), IS_NONE, static_cast<int>(counter));
  return std::u16string(text.view());
}

bool ShellHintPort::chatItemLink(Control& control, Tvec<short, 2> cursor, const ItemRecord*& item) {
  auto* text = dynamic_cast<ChatWindow::Text*>(&control);
  if (!text) return false;
  // The hit test takes coordinates relative to the view: cursor (110, 60) over a view at (100, 50)
  // tests (10, 10).
  const ChatData::Message::Mark* link = text->linkAt(cursor - control.getAbsolutePos());
  if (!link) return false;
  // A link whose data cannot be read still returns true, with item set to null.
  item = chatPort().linkedItem(link->data.data(), static_cast<int>(link->data.size()));
  return true;
}

bool ShellHintPort::itemSlot(Control& control, const ItemRecord*& item) { return ItemSlotUnder(control, item); }
