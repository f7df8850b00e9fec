// AbilitiesForm ("abilities", storage kind IS_ABILITY): the player's abilities grouped
// under a title per character class, each in an item slot from which it is used or
// dragged to the quick bar, and the talent tree of the player's class, whose levels the
// player edits here and then applies (CQ_LEARN_TALENTS) or resets. One talent point per
// two character levels.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "logic/records/records.h"
#include "windows/inventory/storage_form.h"

class TalentButton;

class AbilitiesForm : public StorageForm {
 public:
  AbilitiesForm();

  // Raises (+1) or lowers (-1) the talent's pending level within its learned level, its
  // highest level and the free points.
  void changeTalent(std::uint32_t talentId, std::int32_t delta);
  // The player's talents were cleared by the server: the edits go, the points are
  // counted again and both parts are filled again.
  void resetTalents();
  // Both parts filled again and the window laid out (the player's level, class or buffs
  // changed).
  void refill();

  // The "show" check, "apply", "reset", level changes and the filter, then the base quant.
  bool windowQuant() override;
  // On hiding, the held control goes and unapplied talent changes are warned about (they
  // stay).
  void show(bool visible) override;
  // Abilities above the player's level stay in the list.
  bool canTake(StorageId item) override;
  // With doIt the player's entity tries to use the ability.
  bool use(StorageId item, bool doIt) override;

  void fillAbilities();
  void fillTalents();

  std::uint8_t shownCheck = 0;
  std::int32_t freePoints = 0;
  std::int32_t totalPoints = 0;
  std::int32_t changedTalents = 0;
  std::map<std::uint32_t, std::int32_t> pending;  // talent id -> level, by id

 private:
  using TalentGroup = logic_char_class::TalentGroup;

  // Fills one tier and those below it; true when it pins the tiers above (their buttons
  // then cannot lower).
  bool fillTier(const TalentGroup& node, std::int32_t spentAbove, Control* parentPanel);
  // The level / 2 points less the learned levels.
  std::int32_t unspentPoints() const;
};
