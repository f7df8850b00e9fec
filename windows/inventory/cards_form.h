// CardsForm ("cards", storage kind 15): the card slots of one item. Cards already in the
// item fill their places and stay; card items dropped from the bag onto empty places are
// held there as locked references to their bag places until "ok" asks the server to
// insert them, one request per card. Element cards (1992 to 1997) give the item its
// element, so an item takes at most one.
//
// The window follows its item: it closes when the item leaves its place and rebuilds
// its places when the item's cards change (the server's answer to an insertion). A view
// of an item that is not the player's (a chat link) has no place and takes no cards.
#pragma once
#include <cstdint>

#include "entities/items/item_record.h"
#include "windows/inventory/storage_form.h"

class CardsForm : public StorageForm {
 public:
  static constexpr int kKind = 15;

  // The player's item at the place.
  explicit CardsForm(StorageId itemPlace);
  // A view of an item record that is not in the player's storage.
  explicit CardsForm(const ItemRecord& viewed);

  // The slot container of the item's number of card slots ("slots" + the number).
  Panel& getSlots(std::int32_t page) override;
  // Places from the item's cards (pending cards dropped), then the base refresh.
  void refresh() override;
  // Only a place the item has no card in gives its card back.
  bool canTake(StorageId id) override;
  // A bag card goes to the first empty place.
  bool accept(StorageId id, bool doIt) override;
  // A card from the bag (or a pending card moved between places) onto an empty place.
  bool move(StorageId from, StorageId to, bool doIt) override;
  // A pending card taken back: its place cleared, the bag item unlocked. Always true.
  bool use(StorageId id, bool doIt) override;
  // Follows the item, sends the insert requests on "ok", keeps "ok" enabled only while
  // a pending card waits.
  bool windowQuant() override;

  static bool isElementCard(std::int32_t typeId) {
    return typeId >= static_cast<std::int32_t>(kFirstElementCard) && typeId <= static_cast<std::int32_t>(kLastElementCard);
  }

  StorageId place = 0;  // 0 for a view
  ItemRecord item;      // the item as the window was last built for
  std::uint8_t gradePresent = 0;
  std::uint8_t changed = 0;

 private:
  void setUp();
  int cardCount() const { return static_cast<int>(item.cards.size()); }
  // Whether the item has no card at the index of the place (false off its card slots).
  bool emptyOption(StorageId id) const;
  // The "effects" picture of a place's index (picture 1 for an item of one card slot).
  void showEffect(StorageId id, bool visible);
  // The bag window, when shown, shows the place again (its lock changed).
  static void refreshBagSlot(StorageId bagPlace);
  void removeSelf();
};
