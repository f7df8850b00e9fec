// The hired merchant's windows. The contract window ("totoroDialog") opens when the owner
// speaks to his own merchant: it shows the contract's remaining time and the takings, edits
// the banner (sent on closing), extends the contract, opens the shop or dismisses the
// merchant. The shop ("totoroShop", storage kind 13) shows the merchant's offers: the owner
// puts bag items on sale and takes offers back, other players buy; an offer dialog
// ("totoroShopDialog") asks for the count and the price.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "core/strings/safe_ptr.h"
#include "interface/forms/form_handle.h"
#include "windows/inventory/storage_form.h"

class SessionEntity;
class model_instance_totoro_c;

class TotoroDialog final : public FormHandle {
 public:
  explicit TotoroDialog(SessionEntity* merchant);
  // Sends the edited banner: trimmed, not empty, changed, and the merchant still there.
  ~TotoroDialog() override;

  // The remaining time and the buttons "shop", "prolong" and "remove"; closes when the
  // merchant is gone.
  bool windowQuant() override;
  // SA_TOTORO_INCOME and SA_TOTORO_PROLONG; other messages are left.
  bool readPacket(PacketReader& reader) override;

  // The merchant while it exists.
  model_instance_totoro_c* merchant() const;
  // The contract's seconds left, 0 once it has run out.
  std::int64_t remainingSeconds() const;

  std::u16string openingBanner;

 private:
  void removeSelf();
  void prolong();

  SafePtr<SessionEntity> merchant_;
};

class TotoroShop final : public StorageForm {
 public:
  static constexpr std::int32_t kLargestPrice = 2147483647;

  explicit TotoroShop(SessionEntity* merchant);
  // Removes the offer dialog when open.
  ~TotoroShop() override;

  // The storage refresh, then fillSlots.
  void refresh() override;
  // Each offer's price and its button (the item's tooltip, a click on the offer).
  void fillSlots();
  // A bag item dropped on the shop: refused for bag page 1 and a full shop; opens the
  // offer dialog when dropped.
  bool accept(StorageId source, bool drop) override;
  // The owner takes an offer back (after a question).
  bool use(StorageId offer, bool doIt) override;
  // The owner takes the offer back; anyone else opens the offer dialog on it.
  void onLotClick(StorageId offer);
  // The offer dialog on a bag item (the owner adding it) or an offer (buying or changing).
  void openLotDialog(StorageId id);
  // The merchant's owner is the player.
  bool isOwner() const;
  // The spinner of a dialog panel: "+" up to maximum, "-" down to 1.
  void updateSpinner(Control& panel, std::int64_t maximum);
  // Closes when the merchant is gone; runs the open offer dialog.
  bool windowQuant() override;

  model_instance_totoro_c* merchant() const;

  std::int32_t lotMaxCount = 0;
  StorageId lotId = 0;
  SafePtr<Control> dialog;

 private:
  void removeDialog();
  // The dialog's "ok": the offer put on sale or bought when count and price are valid.
  void confirmLot(std::int64_t count, std::int64_t price);
  void lotClicked(Control*, const StorageId& offer) { onLotClick(offer); }

  SafePtr<SessionEntity> merchant_;
};
