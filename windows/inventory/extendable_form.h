// Storage windows whose number of places grows: the player buys one more place at a time
// and the window grows by whole rows to show it. ExtendableForm holds the "addSlot"
// button in the grid cell after the last place, its price, its confirmation and the
// purchase request; Bag adds the money lines and the currency button.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/math/vec.h"
#include "windows/inventory/storage_form.h"

class ExtendableForm : public StorageForm {
 public:
  ExtendableForm(std::string_view name, int kind, int maxSlots);

  // The price and the player's money enable "addSlot"; a click asks before buying.
  bool windowQuant() override;
  // The base refresh, "addSlot" in the first cell after the last place (hidden on tab 1
  // and when the window is full), and the height grown by extraRows.
  void refresh() override;
  // Rows of cells below the first five that the window needs.
  virtual int extraRows() = 0;

  // The price of the next place: the logic table "slotPrice" at {slotsPerPage,
  // currentTab, kind}; 0 when absent.
  std::int32_t nextSlotPrice() const;

 protected:
  // The grid's columns (gridSize x), at least 1.
  int columns() const;

 private:
  // The cells' part of the window grown by that many design pixels and the parts below
  // it moved down as far.
  void followTheRows(short grown);

  short designHeight_ = 0;  // the layout's, before any growth
};

class Bag : public ExtendableForm {
 public:
  static constexpr int kMaxSlots = 65;

  Bag();

  // The money lines, "changeCurrency", then the extendable window's quant.
  bool windowQuant() override;
  // On hiding also the temporary storage window closes.
  void show(bool visible) override;
  // The shown page's size, then the extendable refresh.
  void refresh() override;
  // Using a bag item: a shown storage window may take it, else it is used.
  bool use(StorageId item, bool doIt) override;
  // Any item dropped onto a bag place.
  bool move(StorageId from, StorageId to, bool doIt) override;
  // Sized for page 1 whatever tab is shown.
  int extraRows() override;

  // "money1": gold; "money2" and its picture "currency": the currency chosen in the
  // settings.
  void refreshMoney();
};

// The size of a grid cell: the panel's design size plus its design position.
Tvec<short, 2> GridCellSize(const char* panelPath);
