// The party options window ("partyOptions"): the leader's editor of the party's options
// word (loot distribution, invitations by the leader only, the banner shown globally);
// other members see it read-only, without "ok".
//
// Main thread only.
#pragma once
#include <cstdint>

#include "windows/services/options.h"

class PartyOptions : public OptionsBase {
 public:
  // The word's bits 0-1 are the loot mode, bit 2 the leader's invitations, bit 3 the
  // global banner; the bits above are not shown.
  PartyOptions(std::uint32_t options, bool readOnly);

  // Reads the loot mode; "ok" sends the word and stores it as the session's, "cancel"
  // closes without sending. False once the window is gone.
  bool windowQuant() override;

  // The word of the three fields (bits 4 to 31 zero).
  std::uint32_t word() const;

  bool leaderInvite = false;
  bool globalBanner = false;
  int lootDistribution = 0;
};
