// QBar ("qBar", storage kind IS_QBAR): the bar at the bottom of the screen. Its quick
// slots hold references to abilities and bag stacks (each entry's link), re-bound every
// time a slot is drawn, so a reference follows its stack around the bag and shows the
// count of all equal stacks; they are used by clicks and the hot keys. Beside them: the
// main-menu buttons that open the other windows, the experience bar, the event progress
// with its reward button, a row of notification buttons ("notes") above the bar, the lock
// and size switches, and the player's portrait. The layout of the slots is kept on the
// server: a change is sent through the player's saveQuickBar.
//
// It also owns the small "bugReport" window, whose "send" button opens the bug report.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "core/strings/safe_ptr.h"
#include "windows/inventory/storage_form.h"

class QBar : public StorageForm {
 public:
  static constexpr int kNotes = 8;
  // How long a used slot's control is drawn pressed.
  static constexpr std::int32_t kPressedMs = 200;

  QBar();
  // Removes the "bugReport" window.
  ~QBar() override;

  // The menu, the frame's bars and switches, the notes and the cast bar's place, then the
  // base step.
  bool windowQuant() override;
  // The large bar's "slots" while "bigQBar" is set, else the small bar's.
  Panel& getSlots(std::int32_t page) override;
  // Shows the small or the large bar, puts the notes above it, takes the slot count from
  // the active container, then the base refresh.
  void refresh() override;
  // Re-binds the quick-bar entry to the current ability or bag stacks, then draws it.
  void fillSlot(StorageId id) override;
  // Another quick slot (swapped), an ability or a bag item of "type0" 2 or 3 (bound)
  // dropped onto the slot `to`; the layout is sent once per change.
  bool move(StorageId from, StorageId to, bool doIt) override;
  // The linked ability or bag stack used.
  bool use(StorageId id, bool doIt) override;

  // The experience a level needs: floor(10 + 7 * level^(1.8 + 0.2 * floor(level / 5))),
  // at least 1.
  static double experienceForLevel(std::int32_t level);

  SafePtr<FormHandle> bugReport;

 private:
  // Re-binding of an ability entry and of an item entry.
  void rebindAbility(ItemRecord& entry);
  void rebindItem(ItemRecord& entry);
  void menuQuant();
  void notesQuant();
  void placeCastBar();
  void noteClicks();
  bool large() const;
  // The children of the active slot container.
  std::int32_t slotCount();
};
