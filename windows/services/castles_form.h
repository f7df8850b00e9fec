// The castles window ("castles"): the castles of one category (2, 4 or 8) with their
// owner guild, siege time and status; the bets placed on the selected castle in game
// money and in real currency; and a bet panel through which a guild member bets on the
// castle's siege.
//
// The server drives it: the castle list arrives when the window is asked for and on its
// refresh button, the bets when a castle is selected. The session hands both messages to
// the registered window (it creates the window for the first castle list). Refusals of
// a bet go to the chat as information lines.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "interface/forms/form_handle.h"
#include "windows/services/social_payloads.h"

class CastlesForm final : public FormHandle {
 public:
  // The chat channel of the window's information lines.
  static constexpr int kInfoChannel = 12;

  // The empty window of category 2; tells a player in no guild that it cannot bet and
  // lets only digits into the bet fields.
  CastlesForm();

  // SA_CASTLES: the list replaced, the selected castle kept by its id.
  void readCastles(PacketReader& reader);
  // SA_CASTLE_INFO: the selected castle's status and bets, and whether the player's
  // guild has used up its bets on it.
  void readCastleInfo(PacketReader& reader);
  // The category, the selection and its bets request, the bet panel and the bet, the
  // refresh button, the balances.
  bool windowQuant() override;

  // The castles of the shown category; the bet lists emptied.
  void fillCastles();
  // The bets in real currency or in game money.
  void fillBets(bool real);

  std::vector<CastleInfo> castles;
  int category = 2;
  int selected = -1;  // index into castles; -1 none
  std::vector<SiegeBet> moneyBets;
  std::vector<SiegeBet> realBets;
  bool tooManyBets = false;

 private:
  const CastleInfo* selectedCastle() const;
  // The bet panel's bet clicked: the checks in order, then the bet sent.
  void placeBet();
};
