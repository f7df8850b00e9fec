// The item shop ("itemShop"): a window of players with the shop right that lists every
// item of the game data as a grid of item slots, filtered by category and by a search
// text, and asks the server to create items in the bag, or to create and put on one item
// or a whole set piece by piece. Its close button only hides it; the search text lives in
// the settings record and outlives the window.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "core/archive/loader.h"
#include "interface/core/control_load.h"
#include "interface/forms/form_handle.h"

class LogicItem;

// The grid's order: "type0", "type1", "type2" ascending, then the name by UTF-16 code
// units (a prefix first).
bool ItemShopBefore(const LogicItem& a, const LogicItem& b);

class ItemShop final : public FormHandle {
 public:
  static constexpr char kCellLayout[] = "ui/forms/dropTarget.panel";
  // The rights bit that lets a player use the shop.
  static constexpr std::uint64_t kShopRight = 0x2000;

  // The stored search text into "mask", then the grid.
  ItemShop();

  // Rebuilds on a new category or search text, advances the equip queue, takes the cells'
  // presses; "close" hides the window.
  bool windowQuant() override;

  // 0 "equip", 2 "usable", 3 "misc" for the first of them checked; -1 for none.
  int getCategory();
  // The grid again: the items of the category and search text sorted by their three types
  // and name, a row per type triple and grid width, then, after an empty row, the set
  // pieces grouped by set.
  void fill();
  // A cell of the slot container at (column, row) showing the item (the layouts as the
  // grid's last rebuild read them).
  void placeItem(Tvec<short, 2> cell, std::uint32_t itemId);
  // One request step for the item: true when it is done (sent or skipped), false when it
  // must be tried again on a later frame.
  bool addItem(std::uint32_t itemId, bool equip);

  bool ready = true;          // the next item of an equip request may be asked for
  std::int32_t targetSlot = -1;  // the bag place (page 0) the asked item is expected at
  int category = -1;          // the category the grid was built for
  std::deque<std::uint32_t> queue;  // items waiting to be created and put on, in order

 private:
  // The item, or with Ctrl held and a piece of a set, every piece of its set.
  static std::vector<std::uint32_t> pressedItems(std::uint32_t itemId);
  // Starts an equip request; false when the ground forbids it (a box tells the player).
  bool startEquip(std::uint32_t itemId);

  // The cell's and the item slot's layouts, read and parsed once a rebuild rather than
  // once a cell: a rebuild may make thousands of cells.
  ParsedLayout cellLayout_;
  ParsedLayout itemLayout_;
};
