// ItemControl: one item or ability inside a slot of a storage window: its icon, count,
// quick-bar hot key, cooldown, unusable and greyed states, and its tooltip. Every item
// move starts here: the control is picked up, carried and put down with the interface's
// drag and drop, and turns clicks into uses, but what a move means is decided by the
// player's item operations and the windows of the storage kinds involved.
//
// Its children come from the layout "ui/forms/item.form" (all optional): the texts
// "count" and "hotKey", and the pictures "shadow", "red", "cooldownStatic",
// "cooldownRot", "anim", "highlight" and "cover".
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "interface/controls/drag_drop.h"
#include "logic/records/storage_id.h"

struct ItemRecord;
class StorageForm;

class ItemControl : public DropSource {
 public:
  static constexpr char kLayout[] = "ui/forms/item.form";

  ItemControl(bool isItem, bool copyOnDrag);
  ~ItemControl() override;

  // The visual state's icon and the children's states for this frame.
  void renderSelf(Tvec<short, 2> screenPos) override;
  // The control's keys, then its children.
  void load(const LoadContext& context) override;
  // With lockQBar, quick bar and ability slots never drag: a release inside the control
  // is a click.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  // Ctrl + left press on an item puts its chat link into the chat input; a click, or a
  // right release while no drop confirmation is open, uses the item.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  bool canDropOn(Control* target) override;
  // Items of the NPC shop stay in the drag layer (the purchase is the shop's use).
  bool moveIntoTarget() override;
  // A copyOnDrag control leaves a copy of itself in the slot.
  void onDragStart() override;
  // Moves the item to the place of its new slot; a refused move redraws both places.
  void onDropped() override;
  // Offers the item to the ground; a discarded control removes itself.
  bool onDragCancelled(bool overInterface) override;
  // Quick bar and ability slots are used by a click.
  bool onClick() override;

  // Stores the values and updates the icon and the children.
  void setItem(std::int32_t count, std::uint32_t typeId, StorageId place);
  // The tag translator: only the nameless tag, answered with the tooltip.
  bool translateTag(const WideString& name, const WideString& value, WideString& output, Control* control);
  // The tooltip of the item (the "item" template) or the ability (the "ability" one).
  std::u16string hintText();
  // Puts the item's chat link at the caret of the chat input.
  void insertChatLink();
  // The storage window the slot lies in, or null.
  StorageForm* window() const;

  // The quick bar's key text of a slot index; above 22 the last one.
  static const char16_t* hotKeyText(int index);
  // The chat link's data: a "c" (card) or "e" (empty) byte per card slot, a 0 byte, then
  // the record's item entry.
  static std::vector<std::uint8_t> chatLinkData(const ItemRecord& record);
  // "[", "+level " when the upgrade level is not 0, the item's name, "]".
  static std::u16string chatLinkText(const ItemRecord& record);

  std::uint32_t typeId = 0;
  std::int32_t count = 0;
  SharedRef<SharedTexture> icon;
  bool isItem;
  bool copyOnDrag;
  bool discardOnRelease = false;
  std::int8_t shownHighlight = 0;
  StorageId place = 0;
  std::int32_t pressedUntil = -1;
};
