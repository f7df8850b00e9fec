#include "app/shell/shell_hint_port.h"

#include "entities/items/item_record.h"
#include "hints/hint_build.h"

std::u16string ShellHintPort::itemTooltip(const ItemRecord& item, std::uint32_t counter) {
  const LogicItemInstance& instance = item;
  const TString<char16_t> text =
      buildItemHint(&instance, logicItemBody(instance.itemId()), IS_NONE, static_cast<int>(counter));
  return std::u16string(text.view());
}
