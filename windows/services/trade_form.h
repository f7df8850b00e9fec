// The trade window ("trade"): a storage window over the player's items on the table
// (kind IS_TRADE), the two sides with their names, portraits, offers and acceptance
// marks, and the accept and cancel buttons. Destroying it before the server ended the
// trade cancels the trade.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "windows/inventory/storage_form.h"

class SessionEntity;

class TradeForm final : public StorageForm {
 public:
  // The player on side "0", the session's trade partner on side "1", the offer "0".
  TradeForm();
  // CQ_TRADE_CANCEL unless the trade ended.
  ~TradeForm() override;

  // The side's name (shown as it is) and the entity's portrait in its "portrait"
  // placeholder; without an entity the side stays empty.
  void setSide(SessionEntity* entity, Control& side);
  // The money field lost the focus: a lower amount than the offer is refused with a note
  // in the chat; any other is the new offer, sent.
  void onMoneyEdited(Control* field);
  // The partner's acceptance mark.
  void partnerAccepted();
  // Both acceptance marks hidden, "ok" usable again.
  void resetAccept();
  // "ok" accepts, "cancel" leaves the trade; then the storage window's step.
  bool windowQuant() override;
  // A bag item used while the window is open: put on the first free place of the table.
  // Always true, so that no other window takes the item.
  bool accept(StorageId item, bool doIt) override;
  // A bag item dropped on an empty place of the table's first page.
  bool move(StorageId from, StorageId to, bool doIt) override;
  // SA_TRADE_MONEY: the partner's offer shown (the player's own echo skipped).
  bool readPacket(PacketReader& reader) override;
  // The "slots" of the side named by the page number.
  Panel& getSlots(std::int32_t page) override;

  std::int64_t offer = 0;
  bool ended = false;
};
