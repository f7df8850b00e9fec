// The NPC shop window: an NPC's catalogue, the player's buy-back list at that NPC, or a
// dynamic shop's goods with prices and delivery times, listed as rows of the storage kind
// IS_SHOP so that item slots, tooltips and paging work on goods as on bag items. While it
// is open the player sells a bag item by using it.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "entities/items/item_record.h"
#include "windows/inventory/storage_form.h"
#include "windows/services/shop_payloads.h"

class Control;
class MessageBoxAction;
class logic_npc;

class NpcShop final : public StorageForm {
 public:
  // The tabs: -1 none, 0 "equip", 1 "refund", 2 "usable", 3 "misc".
  static constexpr int kRefundTab = 1;
  // The buy-back list's length after a local sale.
  static constexpr std::size_t kMaxRefunds = 12;

  NpcShop();

  // Lists the goods of the source for the shown tab and page.
  void refresh() override;
  // The row's item slot (the "slot" of the index's row).
  Control* slotControl(int page, int index) override;
  // SA_SHOP_OPEN, SA_DYNSHOP_STORAGE and SA_SHOP_REDEEM; other messages are left.
  bool readPacket(PacketReader& reader) override;
  // Tab changes, the timed listing, the money line, closing at the player's death.
  bool windowQuant() override;
  // A bag item sold to the shop (refused without buy-back and for bag page 1).
  bool accept(StorageId item, bool doIt) override;
  // A listed good used: bought (goods of currency 1 only after the player agrees).
  bool use(StorageId place, bool doIt) override;

  // The tab of the first checked tab button ("equip", "usable", "misc", "refund"); -1
  // when none is checked.
  int selectedTab();
  // The buy buttons: a catalogue entry, a buy-back entry, a dynamic entry by index.
  void button(int index);
  void refundButton(int index);
  void dynButton(int index);
  // Sends the sale, puts a copy of the item in front of the buy-back list and lists again.
  void sell(StorageId item);
  // The NPC id of the last catalogue opening as sent; -1 for a dynamic shop or none.
  std::int32_t shopOperation() const;

  const logic_npc* shop = nullptr;
  int tab = -1;
  bool refundAllowed = false;
  bool blink = false;
  int shownCurrency = 0;
  std::int64_t nextRefresh = -1;
  std::vector<ItemRecord> refunds;
  std::vector<DynShopEntry> dynEntries;
  std::uint32_t dynStamp = 0;
  std::uint32_t dynOwner = 0;

 private:
  enum class Source { none, catalogue, refunds, dynamic };
  // What a listed place shows: its source's entry, price and currency.
  struct Listed {
    Source source = Source::none;
    int index = 0;
    std::int64_t cost = 0;
    int currency = 0;
  };

  Source source() const;
  // One row of the current page: the texts, the slot, the buy button, the countdown.
  // True when its delivery time has run out.
  bool addRow(int row, int k, const Listed& listed, std::int64_t now);
  // Asks the player before spending currency 1; other currencies go at once.
  void buy(int currency, std::int32_t typeId, std::int64_t cost, MessageBoxAction* action);
  void catalogueClicked(Control*, const int& index) { button(index); }
  void refundClicked(Control*, const int& index) { refundButton(index); }
  void dynamicClicked(Control*, const int& index) { dynButton(index); }

  std::uint32_t npcId_ = 0;
  std::vector<Listed> listed_;  // by listed index k
};
