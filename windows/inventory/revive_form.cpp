/*
 * Runs the death window from a hidden start to its removal. The constructor picks one panel by
 * location kind and sets two clock times, one for showing the window and one for allowing revival.
 * windowQuant compares them with the clock, sends the player's choice to the server and removes
 * the window once the player's model is alive.
 */
#include "windows/inventory/revive_form.h"

#include <cmath>

#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/text.h"
#include "interface/forms/dialog_actions.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/player_items.h"

namespace {

// The choice is 1 to revive and 0 to leave.
void sendRevive(std::uint8_t choice) {
  PacketWriter message(CQ_REVIVE);
  message.putU8(choice);
  SendRequest(message);
}

// The answer to the mission's leave question: yes leaves.
class Op : public MessageBoxAction {
 public:
  void exec(bool answer) override {
    if (answer) sendRevive(0);
  }
};

const char* panelName(std::int32_t variant) {
  if (variant == 0 || variant == 2) return "pve";
  return variant == 1 ? "pvp" : "cave";
}

}  // namespace

ReviveForm::ReviveForm() : FormHandle("revive", true) {
  SessionLocation* location = locationHolder().current();
  // Without a current location the kind is 0, which selects the "pve" panel.
  variant = location ? location->kind() : 0;
  for (const char* name : {"pve", "pvp", "cave"}) getChild<Control>(name)->setVisible(false);
  panel = getChild<Control>(panelName(variant));
  panel->setVisible(true);
  const std::int32_t now = Client::now();
  const model_instance_player_c* player = PlayerEntity();
  const float delay = player ? player->valueParts[kReviveDelayValue].effective() : 0.0f;
  // The delay is cut to whole seconds first: 7.9 gives 7000 ms.
  reviveTime = now + 1000 * FloatToIntTrunc(delay);
  showTime = now + 1500;
  show(false);
}

bool ReviveForm::windowQuant() {
  const std::int32_t now = Client::now();
  // Setting -1 makes this happen once, so a window hidden later by "leave" stays hidden.
  if (showTime != -1 && now >= showTime) {
    show(true);
    showTime = -1;
  }
  std::int32_t remaining = 0;
  // Rounded up, so 2100 ms reads as 3 and 0 appears only when the time has come.
  if (reviveTime != -1 && now < reviveTime) remaining = static_cast<std::int32_t>(std::ceil((reviveTime - now) * 0.001));
  Control* revive = panel->getChild<Control>("revive");
  // Kind 0 may revive during the countdown; kind 2 shares its panel but has to wait.
  SetFlagBit(revive->flags, Control::disabled, !(variant == 0 || remaining == 0));
  if (revive->popClick()) sendRevive(1);
  if (panel->getChild<Control>("leave")->popClick()) {
    if (variant == 0) {
      show(false);
    } else if (variant == 1) {
      sendRevive(0);
    } else if (Client* client = currentClient()) {
      client->messageBox(std::u16string(Localize(u"Вы уверены, что хотите вернуться в башню алхимика? Ваша миссия будет провалена и вы потеряете весь накопленный опыт, деньги, элениум и собранные теневые вещи.").view()),
                         new Op, u"", u"", 0);
    }
  }
  auto* time = getChild<Text>("time");
  time->setVisible(remaining != 0);
  std::u16string text(Localize(u"Время до возрождения: ").view());
  for (char c : std::to_string(remaining)) text += static_cast<char16_t>(c);
  time->setText(text, false);
  Client* client = currentClient();
  SessionPlayer* player = client ? client->playerModel() : nullptr;
  // Removal may destroy the window, so no member is touched afterwards.
  if (player && (player->stateFlags() & kEntityAlive)) {
    if (Control* p = parent()) p->removeChild(this);
    return false;
  }
  return true;
}
