// The window in which the player names a new guild and pays for it ("createGuild", built
// from the shared text-prompt layout "editText"). While the player types, a valid name is
// reserved on the server; "ok" creates the guild once the server reserved the name for
// the player, "cancel" gives the reservation up.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "interface/forms/form_handle.h"
#include "logic/records/storage_id.h"

class CreateGuildForm final : public FormHandle {
 public:
  // The "slotPrice" entry of the guild's price: storage kind 14, slot 0.
  static constexpr StorageId kPriceKey = makeStorageId(14, 0, 0);
  // The lock states.
  static constexpr int kPending = 0;
  static constexpr int kRefused = 1;
  static constexpr int kReserved = 2;

  // The price, with its colour by the player's money, after the text of "ok".
  CreateGuildForm();

  // Reserves a new valid name, enables "ok", creates the guild or gives the name up.
  bool windowQuant() override;

  // The "slotPrice" entry of kPriceKey; 0 when the table has none.
  static std::int64_t price();

  int lockState = kRefused;
  std::u16string lockedName;  // the name last sent for reserving

 private:
  // Removes the window from its parent (which may destroy it).
  void leave();
};
