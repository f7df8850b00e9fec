/*
 * Polls the text box and two buttons on each windowQuant and turns what it finds into server
 * requests. A valid name that differs from lockedName is sent for reserving and moves lockState to
 * kPending; the state has to become kReserved before "ok" works. Creation then sends no name, so
 * it relies on the reservation made before.
 */
#include "windows/services/create_guild_form.h"

#include "app/localization/localization.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/inventory/names/name_check.h"
#include "windows/inventory/player_items.h"

namespace {

void sendLock(const std::u16string& name) {
  PacketWriter message(CQ_GUILD_LOCK_NAME);
  message.writeWideString(name);
  SendRequest(message);
}

}  // namespace

std::int64_t CreateGuildForm::price() { return slotPriceOf(static_cast<int>(kPriceKey)); }

CreateGuildForm::CreateGuildForm() : FormHandle("createGuild:editText", true) {
  std::u16string caption(Localize(u"Ок ").view());
  if (const model_instance_player_c* player = PlayerEntity())
    caption += player->moneyText(static_cast<std::uint32_t>(price()));
  getChild<Control>("ok")->getCaptionText()->setText(caption, false);
}

void CreateGuildForm::leave() {
  if (Control* holder = parent()) holder->removeChild(this);
}

bool CreateGuildForm::windowQuant() {
  const std::u16string name = TrimSpaces(getChild<EditBox>("text")->getText());
  const bool valid = isGuildNameValid(name);
  // While an answer is pending nothing new is sent. A name changed meanwhile goes out on the first
  // call after the answer, which sets kPending again before "ok" is enabled for the older name.
  if (valid && name != lockedName && lockState != kPending) {
    sendLock(name);
    lockedName = name;
    lockState = kPending;
  }
  auto* ok = getChild<Button>("ok");
  const bool enabled = valid && lockState == kReserved;
  SetFlagBit(ok->flags, Control::disabled, !enabled);
  if (ok->popClick() && enabled) {
    const model_instance_player_c* player = PlayerEntity();
    if (player && player->hasMoney(price(), std::u16string(Localize(u"Не хватает денег").view()))) {
      PacketWriter message(CQ_GUILD_CREATE);
      SendRequest(message);
    }
    leave();
    // leave() may have destroyed the window, so the base windowQuant must not run after it.
    return false;
  }
  if (getChild<Control>("cancel")->popClick()) {
    sendLock(u"");
    leave();
    return false;
  }
  return FormHandle::windowQuant();
}
