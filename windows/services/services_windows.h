// The game windows port's answers for the service windows (the NPC shop, options, the
// friends, players list and castles windows, currency, premium, portal, travel, item
// shop, the main menu and the party options) on top of the storage windows'. The shell's
// port builds on it.
#pragma once
#include "windows/inventory/storage_windows.h"

class ServicesWindowsPort : public StorageWindowsPort {
 public:
  // NpcShop, Options (on args.page), Buddies, PlayersList, Castles, Currency, Premium,
  // Portal (of args.abilityId), Infantas (at args.npcId), ItemShop, Guild, MainMenu and
  // PartyOptions (args.options, read-only by args.readOnly); any other kind as the storage
  // windows' port makes it. Mail and CreateGuild as well.
  // Npc: bound to args.entity when it is an NPC.
  // The battle windows (PvpStart, PvpSession, PvpComplete) and the hired merchant's
  // (TotoroDialog, TotoroShop: the merchant in args.entity).
  Form* create(GameWindow type, const GameWindowArgs& args) override;
  // The NPC dialog's three messages, told apart by the reader's id: the main dialog, a
  // quest dialog (its entity id read already) and a snap step.
  void npcReadSnap(Form& window, PacketReader& reader) override;
  // SA_NPC_CLOSE_DIALOG: the dialog goes away on its next frame.
  void npcClose(Form& window) override;
  // The trade window: the partner accepted, both acceptances reset, the trade ended (the
  // window then goes without cancelling it).
  void tradePartnerAccepted(Form& window) override;
  void tradeResetAccept(Form& window) override;
  void tradeFinished(Form& window) override;
  // An open friends window rebuilds its pages (the ignore list changed).
  void refreshBuddies(Form& window) override;
  // The castles window's castle list and a castle's bets.
  void readCastles(Form& window, PacketReader& reader) override;
  void readCastleInfo(Form& window, PacketReader& reader) override;
  // The NPC id of the shop's last catalogue opening as sent; -1 for a dynamic shop, no
  // shop yet or another window.
  std::int32_t shopOperation(Form& window) override;
  // The guild creation window's lock state from the server's answer (2 reserved, 1
  // refused).
  void setCreateGuildState(Form& window, int state) override;
};
