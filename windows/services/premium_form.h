// The premium window ("premium", modal): the premium offers of the game data as rows of
// days and price in reals, the date the chosen offer would run to, and the payment.
//
// Main thread only.
#pragma once
#include "interface/forms/form_handle.h"

class PremiumForm final : public FormHandle {
 public:
  static constexpr char kRowLayout[] = "ui/forms/premiumItem.panel";

  // One row of "list" per offer (its index the row id); "ok" disabled; the window modal.
  PremiumForm();

  // The end date of the chosen offer (counted from the premium end while premium runs,
  // else from now), the payment button, the balance; "ok" sends CQ_ADD_PREMIUM.
  bool windowQuant() override;

 private:
  // Rows take clicks so that a press selects them; the click itself does nothing.
  void rowClicked(Control*) {}
};
