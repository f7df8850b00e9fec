/*
 * Lets the player choose an amount with a number box and a scroll bar, then asks the server to
 * split a stack. The constructor copies both places and links the two controls. On each frame
 * windowQuant first checks the copies against the current entries, then handles "cancel" and "ok";
 * either button, or a mismatch, removes the window.
 */
#include "windows/inventory/split_form.h"

#include <algorithm>
#include <cmath>

#include "core/strings/safe_ptr.h"
#include "core/strings/tstring.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/scroll_bar.h"
#include "interface/core/ui.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"
#include "windows/inventory/storage_form.h"

namespace {

// The entry of a place as it is now (an empty record for an absent place).
ItemRecord currentEntry(StorageId id) {
  const ItemMap* map = playerItemMap();
  const ItemRecord* record = map ? map->find(id) : nullptr;
  return record ? *record : ItemRecord();
}

int typedNumber(const EditBox& number) { return WideString(std::u16string_view(number.getText())).toInt(); }

}  // namespace

void BindNumberToScroll(Control& window, int maximum, int start) {
  auto* number = dynamic_cast<EditBox*>(window.findChild("number", true));
  auto* scroll = dynamic_cast<ScrollBar*>(window.findChild("scroll", true));
  if (!number || !scroll) return;
  ui().setFocus(number, false);
  scroll->minimum = 0;
  scroll->maximum = static_cast<float>(maximum);
  scroll->page = 0;
  scroll->step = 1;
  scroll->snapStep = 0;
  // The bar jumps: a smooth motion would write passing fractions into the box, which the
  // box then reads back as the whole number below them.
  scroll->smoothScrollSpeed = 0;
  // The callbacks hold a guarded pointer, so they do nothing harmful if the box is destroyed
  // before the bar.
  SafePtr<EditBox> box(number);
  scroll->onChange = [box](float value) {
    if (EditBox* edit = box.get()) edit->setText(formatFloat(value, 4).view(), true);
  };
  scroll->positionGetter = [box, scroll]() -> float {
    const EditBox* edit = box.get();
    if (!edit) return scroll->position;
    // With a maximum of 9 and a page of 0 the limit is 9, so a typed 25 puts the bar at 9.
    const float limit = std::max(scroll->minimum, scroll->maximum - scroll->page);
    const float value = std::clamp(static_cast<float>(typedNumber(*edit)), scroll->minimum, limit);
    return scroll->minimum + std::round((value - scroll->minimum) / scroll->step) * scroll->step;
  };
  number->setText(formatFloat(static_cast<double>(start), 4).view(), true);
  scroll->setPosition(static_cast<float>(start), false);
}

SplitForm::SplitForm(StorageId sourcePlace, StorageId targetPlace)
    : FormHandle("split", true), source(sourcePlace), target(targetPlace) {
  sourceCopy = currentEntry(source);
  targetCopy = currentEntry(target);
  if (Client* client = currentClient()) {
    client->refreshStorageSlot(source);
    client->refreshStorageSlot(target);
  }
  // A stack of 10 gives a range of 0 to 9 and starts at 5; at least one item remains at the
  // source.
  BindNumberToScroll(*this, sourceCopy.count - 1, sourceCopy.count / 2);
}

bool SplitForm::valid() const {
  Client* client = currentClient();
  if (!client || !client->storageForm(static_cast<int>(storageKind(source)), true) ||
      !client->storageForm(static_cast<int>(storageKind(target)), true))
    return false;
  return ItemsEqual(currentEntry(source), sourceCopy) && ItemsEqual(currentEntry(target), targetCopy);
}

void SplitForm::removeSelf() {
  if (Control* p = parent()) p->removeChild(this);
}

bool SplitForm::windowQuant() {
  // Validity is tested first, so an "ok" pressed in the same frame as a change sends nothing.
  if (!valid() || getChild<Control>("cancel")->popClick()) {
    removeSelf();
    return false;
  }
  if (getChild<Control>("ok")->popClick()) {
    // Read afresh because ItemsEqual ignores counts: either stack may have changed size while the
    // window stayed valid.
    const ItemRecord from = currentEntry(source);
    const ItemRecord onto = currentEntry(target);
    // With 10 at the source and 95 of at most 99 on the target, the limit is min(9, 4) = 4. A
    // typed 7 then sends 4, and a typed 0 sends 1.
    const std::int32_t limit = std::min<std::int32_t>(from.count - 1, ItemStackSize(from.typeId) - onto.count);
    // A target without room (or a stack of one) gives no amount at all: sending one
    // would put more on the target than a stack holds.
    if (limit >= 1) {
      const int typed = typedNumber(*getChild<EditBox>("number"));
      const std::int32_t amount = typed < 1 ? 1 : std::min<std::int32_t>(typed, limit);
      PacketWriter message(CQ_STACK_SPLIT);
      // The target goes before the source in the message.
      message.putU32(target).putU32(source).putU32(static_cast<std::uint32_t>(amount));
      SendRequest(message);
    }
    removeSelf();
    return false;
  }
  return FormHandle::windowQuant();
}
