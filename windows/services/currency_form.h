// The currency window ("currency"): the player's amount of each of the four currencies
// and which one the bag shows (the setting "currency"; gold, index 0, is never chosen
// here).
//
// Main thread only.
#pragma once
#include "interface/forms/form_handle.h"

class CurrencyForm final : public FormHandle {
 public:
  static constexpr int kCurrencies = 4;

  // Checks the setting's button in "buttons" and disables the one at index 0.
  CurrencyForm();

  // The amounts into the panels of "currencies"; the checked button becomes the setting.
  bool windowQuant() override;
};
