/*
 * Shows the player's purse and lets one check button pick the currency kept in the global
 * configuration. The constructor puts the setting into the buttons, and windowQuant then copies in
 * the other direction, from the checked button to the setting.
 */
#include "windows/services/currency_form.h"

#include <cstdint>

#include "app/config/config.h"
#include "core/strings/tstring.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "windows/inventory/player_items.h"

CurrencyForm::CurrencyForm() : FormHandle("currency", true) {
  Control* buttons = getChild<Panel>("buttons");
  // The setting is used directly as a child index, so it must name an existing button.
  buttons->getChildAt<CheckButton>(Config::global().currency)->setChecked(true);
  SetFlagBit(buttons->getChildAt<CheckButton>(0)->flags, Control::disabled, true);
}

bool CurrencyForm::windowQuant() {
  const model_instance_player_c* hero = PlayerEntity();
  Control* amounts = getChild<Panel>("currencies");
  Control* buttons = getChild<Panel>("buttons");
  for (int i = 0; i < kCurrencies; ++i) {
    // Without a player the amounts read 0.
    const std::int64_t amount = hero ? static_cast<std::int64_t>(hero->purse[static_cast<std::size_t>(i)]) : 0;
    amounts->getChildAt<Panel>(i)->getChild<Text>("amount")->setText(Int64ToWString(amount).view(), false);
    if (buttons->getChildAt<CheckButton>(i)->flags & CheckButton::checked) Config::global().currency = i;
  }
  return FormHandle::windowQuant();
}
