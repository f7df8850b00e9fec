// Grind: the item upgrade window (storage kind 8). Its five places hold references to bag
// items (count 1, the bag item locked while referenced): 0 the item, 1 the material or
// the unseal scroll, 2 the optional protection, 4 the preview of the result. It works in
// one of four modes chosen when it opens:
//   0 "grind"           enhance an equipment item by one upgrade level;
//   1 "grind:unseal"    remove one seal (window "grind", layout "unseal");
//   2 "grind"           add a card slot (title "Сделать слот");
//   3 "grind"           remove the cards of an item (title "Удалить карты").
// Enhancing and unsealing play an effect for the configured time and only then send the
// request; the server's answer reports success, failure or a broken item. Adding a slot
// and removing cards send at once and close the window.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "windows/inventory/storage_form.h"

class Grind : public StorageForm {
 public:
  static constexpr int kSlots = 5;
  static constexpr int kPreview = 4;
  // Item values by schema index.
  static constexpr int kUpgradeLevelValue = 23;
  static constexpr int kGradeValue = 11;
  static constexpr int kSealsValue = 19;

  explicit Grind(std::int32_t windowMode);
  // Drops the window's references, which unlocks the bag items they hold.
  ~Grind() override;

  bool windowQuant() override;
  bool readPacket(PacketReader& reader) override;
  void fillSlot(StorageId id) override;
  Control* slotControl(int page, int index) override;
  bool canTake(StorageId item) override;
  bool accept(StorageId item, bool doIt) override;
  bool use(StorageId item, bool doIt) override;
  bool move(StorageId from, StorageId to, bool doIt) override;

  // The place (0 to 2) a bag item belongs in, or -1. In mode 2 a refused item, with doIt,
  // gets a chat notice.
  int targetSlot(StorageId bagItem, bool doIt);
  // The money and success chance of the operation on the item in place 0, and the
  // preview of its result in place 4.
  void computeCost();
  // Back to idle: no result shown, no result effect, no preview text, "money" 0.
  void reset();

  static StorageId place(int index) { return makeStorageId(IS_GRIND, 0, static_cast<std::uint32_t>(index)); }

  std::int32_t mode = 0;
  bool resultShown = false;
  std::int32_t requestTime = -1;  // game-clock ms when the request goes; -1: none pending
  std::int32_t cost = 0;

 private:
  ItemRecord& slot(int index);
  // Panel "<index>" (holding the place, its "desc" and its "effect").
  Control& panel(int index);
  void showEffect(int index, bool visible);
  void answer(std::uint8_t result);
};

// The mode of the window when it is an upgrade window, else -1.
int GrindWindowMode(Form& window);
