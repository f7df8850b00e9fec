/*
 * Splits the options word into three fields, lets the bound controls edit them, and packs them
 * again on "ok". windowQuant runs the exchange: it takes the loot mode from the list each frame,
 * then looks at the two closing buttons.
 */
#include "windows/services/party_options.h"

#include "interface/controls/button.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/list_box.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"

PartyOptions::PartyOptions(std::uint32_t options, bool readOnly)
    : OptionsBase("partyOptions"),
      leaderInvite((options & 4u) != 0),
      globalBanner((options & 8u) != 0),
      lootDistribution(static_cast<int>(options & 3u)) {
  addBool(leaderInvite, "leaderInvite", {});
  addBool(globalBanner, "globalBanner", {});
  ListBox& modes = *getChild<ComboBox>("lootDistribution")->list.get();
  if (ListBox::Item* row = modes.findItem(lootDistribution)) modes.select(row);
  modes.arrangeItems(true);
  getChild<Button>("ok")->setVisible(!readOnly);
}

std::uint32_t PartyOptions::word() const {
  // Mode 2 with leaderInvite set and globalBanner clear gives 2 | 4 | 0 = 6, which the constructor
  // splits back into the same fields.
  return (static_cast<std::uint32_t>(lootDistribution) & 3u) | (leaderInvite ? 4u : 0u) | (globalBanner ? 8u : 0u);
}

bool PartyOptions::windowQuant() {
  if (!OptionsBase::windowQuant() || !parent()) return false;
  // Read before "ok" is tested, so word() packs this frame's selection.
  if (ListBox::Item* row = getChild<ComboBox>("lootDistribution")->list->selectedItem()) lootDistribution = row->id;
  if (getChild<Button>("ok")->popClick()) {
    const std::uint32_t options = word();
    // Without a session nothing is sent or stored, yet the window still closes.
    if (Client* client = currentClient()) {
      PacketWriter message(CQ_PARTY_OPTIONS);
      message.putU32(options);
      client->link.queuePacket(message);
      client->partyOptions = options;
    }
    parent()->removeChild(this);
    return false;
  }
  if (getChild<Button>("cancel")->popClick()) {
    parent()->removeChild(this);
    return false;
  }
  return true;
}
