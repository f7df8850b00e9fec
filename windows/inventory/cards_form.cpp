/*
 * Shows the cards of one item and lets the player lay new ones on its free places before sending
 * them. Card places are entries of the player's item map under this form's own kind: refresh fills
 * them from the item's cards, and move binds a bag card to one. Such a card stays pending, still
 * naming its bag place, until windowQuant sends it on "ok" or use takes it back. When the player's
 * item shows different cards, windowQuant copies it again and refreshes; a form opened on a bare
 * record has no place and accepts no cards.
 */
#include "windows/inventory/cards_form.h"

#include <algorithm>
#include <string>

#include "hints/hint_build.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"

namespace {

StorageId cardPlace(int index) { return makeStorageId(CardsForm::kKind, 0, static_cast<std::uint32_t>(index)); }

// A laid card keeps its bag place as storageId, which sets it apart from the installed cards that
// refresh builds from a type id alone.
bool pendingCard(const ItemRecord& record) { return ::storageKind(record.storageId) == IS_BAG; }

}  // namespace

CardsForm::CardsForm(StorageId itemPlace) : StorageForm("cards", kKind), place(itemPlace) {
  if (ItemMap* map = items())
    if (const ItemRecord* record = map->find(itemPlace)) item = *record;
  setUp();
}

CardsForm::CardsForm(const ItemRecord& viewed) : StorageForm("cards", kKind) {
  // A copy of its own that holds no lock on any of the player's places.
  item.typeId = viewed.typeId;
  // Assigns the base part only, so the rest of the record has to be copied field by field.
  static_cast<SchemaVectorHandle&>(item) = viewed;
  item.flags = viewed.flags;
  item.count = viewed.count;
  item.cards = viewed.cards;
  setUp();
}

// Both constructors call this after filling `item`, whose type decides the class name shown.
void CardsForm::setUp() {
  slotsPerPage = cardCount();
  usedCount = slotsPerPage;
  getSlots(0).setVisible(true);
  std::u16string typeName;
  if (const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(item.typeId))) {
    const logic_item_class* itemClass = body->itemClass;
    if (itemClass && body->type1 == 256) itemClass = findItemClass(itemClass->parentid);
    if (itemClass) typeName = itemClass->name;
  }
  getChild<Text>("type")->setText(typeName, false);
}

Panel& CardsForm::getSlots(std::int32_t /*page*/) { return *getChild<Panel>("slots" + std::to_string(cardCount())); }

// Overwrites every card place with what the item itself holds, so a pending card on one of them is
// dropped.
void CardsForm::refresh() {
  gradePresent = item.element() != kNeutralElement;
  if (ItemMap* map = items()) {
    for (int i = 0; i < cardCount(); ++i) {
      const std::uint32_t card = item.cards[static_cast<std::size_t>(i)];
      map->lookup(cardPlace(i)) = card ? ItemRecord(static_cast<std::int32_t>(card)) : ItemRecord();
      showEffect(cardPlace(i), false);
    }
  }
  StorageForm::refresh();
}

// Free means free in the item itself: a place with a pending card still counts, so that card can
// be replaced or taken back.
bool CardsForm::emptyOption(StorageId id) const {
  const std::uint32_t index = storageSlot(id);
  return index < item.cards.size() && item.cards[index] == 0;
}

bool CardsForm::canTake(StorageId id) { return emptyOption(id); }

bool CardsForm::accept(StorageId id, bool doIt) {
  const auto free = std::find(item.cards.begin(), item.cards.end(), 0u);
  if (free == item.cards.end()) return false;
  // The position of the first zero is the place number: cards 12, 0, 0 give place 1.
  return move(id, cardPlace(static_cast<int>(free - item.cards.begin())), doIt);
}

bool CardsForm::move(StorageId from, StorageId to, bool doIt) {
  // A view has no item of the player's to insert into.
  if (place == 0 || ::storageKind(to) != kKind || !emptyOption(to)) return false;
  ItemMap* map = items();
  if (!map) return false;
  const ItemRecord* card = map->find(from);
  const LogicItem* cardBody = card ? logicItemBody(static_cast<std::uint32_t>(card->typeId)) : nullptr;
  if (!cardBody || !canInsertCard(item, *cardBody)) return false;
  const bool elementCard = isElementCard(card->typeId);
  const ItemRecord* there = map->find(to);
  // Only one element card is allowed, unless the new one replaces another on the same place or is
  // just moving between places of this form.
  if (gradePresent && elementCard && !(there && isElementCard(there->typeId)) && ::storageKind(from) != kKind) return false;
  // Nothing has been changed up to here, so a call without doIt is a pure check.
  if (!doIt) return true;

  if (::storageKind(from) == kKind) {
    // A pending card moved to another place: it is its bag place that moves.
    const StorageId bagPlace = card->storageId;
    // The bag place was read first, because `card` points at the record being cleared.
    map->lookup(from) = ItemRecord();
    showEffect(from, false);
    from = bagPlace;
  }
  // A pending card replaced on its place goes back to the bag unlocked.
  const StorageId replaced = there && pendingCard(*there) ? there->storageId : 0;
  ItemRecord& target = map->lookup(to);
  target.bind(from, true, -1);
  target.count = 1;
  // Laying the same bag card again needs no extra refresh, as its slot is refreshed on the next
  // line.
  if (replaced && replaced != from) refreshBagSlot(replaced);
  refreshBagSlot(from);
  changed = 1;
  if (elementCard) gradePresent = 1;
  showEffect(to, true);
  return true;
}

bool CardsForm::use(StorageId id, bool doIt) {
  if (!doIt || !emptyOption(id)) return true;
  ItemMap* map = items();
  ItemRecord* record = map ? map->find(id) : nullptr;
  if (!record) return true;
  if (isElementCard(record->typeId)) gradePresent = 0;
  // Must be read before the record is cleared, or the bag slot to refresh would be lost.
  const StorageId bagPlace = pendingCard(*record) ? record->storageId : 0;
  *record = ItemRecord();
  showEffect(id, false);
  if (Client* client = currentClient()) client->refreshStorageSlot(id);
  if (bagPlace) refreshBagSlot(bagPlace);
  return true;
}

bool CardsForm::windowQuant() {
  ItemMap* map = items();
  if (place != 0) {
    const ItemRecord* now = map ? map->find(place) : nullptr;
    if (!now || now->typeId != item.typeId) {
      // The item has left its place or another type lies there. Removal may release the form, so
      // the quant returns at once.
      removeSelf();
      return false;
    }
    if (now->cards != item.cards) {
      item = *now;
      refresh();
    }
  }
  Control* ok = getChild<Control>("ok");
  // The click is taken once, before the loop, so that one press sends every pending card, each in
  // a message of its own.
  const bool send = ok->popClick();
  bool pending = false;
  for (int i = 0; map && i < cardCount(); ++i) {
    const ItemRecord* record = map->find(cardPlace(i));
    if (!record || !pendingCard(*record)) continue;
    if (send) {
      PacketWriter message(CQ_CARD_INSERT);
      message.putU32(place).putU32(record->storageId);
      SendRequest(message);
    } else {
      pending = true;
    }
    if (changed) fillSlot(cardPlace(i));
  }
  // Cleared only after the loop, as each pending place tests it.
  changed = 0;
  // "ok" is enabled only while a card is pending, and not in the quant that sends.
  SetFlagBit(ok->flags, Control::disabled, !(pending && !send));
  return StorageForm::windowQuant();
}

void CardsForm::showEffect(StorageId id, bool visible) {
  // A form with fewer than two places uses effect 1; otherwise the effect has the place's own
  // number, so place 2 of 3 shows effect 2.
  const int index = cardCount() < 2 ? 1 : static_cast<int>(storageSlot(id));
  getChild<Control>("effects")->getChildAt<Control>(index)->setVisible(visible);
}

// Redraws the slot only if there is a client with a bag form.
void CardsForm::refreshBagSlot(StorageId bagPlace) {
  Client* client = currentClient();
  if (Form* bag = client ? client->storageForm(IS_BAG, false) : nullptr) gameWindows().fillSlot(*bag, bagPlace);
}

void CardsForm::removeSelf() {
  if (Control* p = parent()) p->removeChild(this);
}
