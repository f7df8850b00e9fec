// The battle windows: the battle menu ("pvpStart") listing the battle locations the server
// offers and sending the player's choice, the session counters ("pvpSession") shown while
// the player is in a battle location, and a battle's results ("pvpComplete", storage kind
// 16) counting the money, experience and elenium up over a few seconds while the reward
// items appear one after another in its slots.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "entities/items/item_record.h"
#include "interface/forms/form_handle.h"
#include "windows/inventory/storage_form.h"
#include "windows/services/pvp_merchant_payloads.h"

class PvPStart final : public FormHandle {
 public:
  static constexpr char kRowLayout[] = "ui/forms/pvpStartItem.panel";

  PvPStart();

  // SQ_TELEPORT_MENU (a new menu; an empty one closes the window) and
  // SQ_TELEPORT_MENU_UPDATE (one line's activity); other messages are left.
  bool readPacket(PacketReader& reader) override;
  // Rebuilds the list: one row per line, rows outside the player's level band disabled.
  void refresh();
  // Follows the list's selection; "ok" sends the chosen line and closes the window.
  bool windowQuant() override;

  std::vector<TeleportMenuEntry> entries;
  std::int32_t selected = -1;  // the chosen line, -1 none
};

class PvPSession final : public FormHandle {
 public:
  PvPSession();
  // The player's session experience, money and elenium.
  bool windowQuant() override;
};

class PvPComplete final : public StorageForm {
 public:
  static constexpr int kStorageKind = 16;

  PvPComplete();

  // SA_PVP_RESULTS, taken once (each results message gets a window of its own); the
  // count-up starts from the game clock now.
  bool readPacket(PacketReader& reader) override;
  // The count-up and the rewards revealed so far.
  bool windowQuant() override;
  // Rewards stay in the window.
  bool canTake(StorageId) override { return false; }
  // The panel's "text" is value × progress without decimals; its "bar" the progress
  // (0 to 1) for a value other than 0, else empty.
  void showValue(std::string_view panel, std::uint32_t value, float progress);

  std::uint32_t money = 0;
  std::uint32_t exp = 0;
  std::uint32_t elenium = 0;
  int shownItems = 0;
  std::int64_t endTime = 0;  // game clock, milliseconds
  std::vector<ItemRecord> rewards;

 private:
  bool read_ = false;
};
