/*
 * Builds the window object for a requested kind and passes later events on to windows that already
 * exist. Callers hold a window only as a Form, so the methods after create find the concrete type
 * with dynamic_cast; for a window of another type the call does nothing, or yields -1 for the shop
 * query. Messages travel as a reader that the window's own method consumes, while simple state
 * changes are written straight into the window's fields.
 */
#include "windows/services/services_windows.h"

#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "windows/services/buddies_form.h"
#include "windows/services/castles_form.h"
#include "windows/services/create_guild_form.h"
#include "windows/services/currency_form.h"
#include "windows/services/guild_form.h"
#include "windows/services/infantas_form.h"
#include "windows/services/item_shop.h"
#include "windows/services/mail_form.h"
#include "windows/services/main_menu.h"
#include "windows/services/npc_form.h"
#include "windows/services/npc_shop.h"
#include "windows/services/trade_form.h"
#include "windows/services/options.h"
#include "windows/services/party_options.h"
#include "windows/services/players_list_form.h"
#include "windows/services/portal_form.h"
#include "windows/services/premium_form.h"
#include "windows/services/pvp_windows.h"
#include "windows/services/totoro_windows.h"

// Each case forwards just the args fields its constructor takes, so a caller need fill in only
// those that belong to the kind it asks for.
Form* ServicesWindowsPort::create(GameWindow type, const GameWindowArgs& args) {
  switch (type) {
    case GameWindow::NpcShop:
      return new NpcShop;
    case GameWindow::Npc:
      return new NpcForm(args.entity);
    case GameWindow::Trade:
      return new TradeForm;
    case GameWindow::CreateGuild:
      return new CreateGuildForm;
    case GameWindow::Mail:
      return new MailForm;
    case GameWindow::Options:
      return new Options(args.page);
    case GameWindow::Buddies:
      return new BuddiesForm;
    case GameWindow::Currency:
      return new CurrencyForm;
    case GameWindow::Premium:
      return new PremiumForm;
    case GameWindow::Portal:
      return new PortalForm(args.abilityId);
    case GameWindow::Guild:
      return new GuildForm;
    case GameWindow::MainMenu:
      return new MainMenu;
    case GameWindow::PartyOptions:
      return new PartyOptions(args.options, args.readOnly);
    case GameWindow::PvpStart:
      return new PvPStart;
    case GameWindow::PvpSession:
      return new PvPSession;
    case GameWindow::PvpComplete:
      return new PvPComplete;
    case GameWindow::Infantas:
      return new InfantasForm(args.npcId);
    case GameWindow::ItemShop:
      return new ItemShop;
    case GameWindow::TotoroDialog:
      return new TotoroDialog(args.entity);
    case GameWindow::TotoroShop:
      return new TotoroShop(args.entity);
    case GameWindow::PlayersList:
      return new PlayersListForm;
    case GameWindow::Castles:
      return new CastlesForm;
    // Kinds not listed above go to the base port with type and args unchanged; a case added here
    // therefore takes precedence over whatever the base would make for that kind.
    default:
      return StorageWindowsPort::create(type, args);
  }
}

std::int32_t ServicesWindowsPort::shopOperation(Form& window) {
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, which is how
  // another window ends up as -1.
  const auto* shop = dynamic_cast<NpcShop*>(&window);
  return shop ? shop->shopOperation() : -1;
}

void ServicesWindowsPort::refreshBuddies(Form& window) {
  if (auto* buddies = dynamic_cast<BuddiesForm*>(&window)) buddies->refresh();
}

void ServicesWindowsPort::setCreateGuildState(Form& window, int state) {
  // The state is stored as given, without a range check.
  if (auto* guild = dynamic_cast<CreateGuildForm*>(&window)) guild->lockState = state;
}

void ServicesWindowsPort::readCastles(Form& window, PacketReader& reader) {
  if (auto* castles = dynamic_cast<CastlesForm*>(&window)) castles->readCastles(reader);
}

void ServicesWindowsPort::readCastleInfo(Form& window, PacketReader& reader) {
  if (auto* castles = dynamic_cast<CastlesForm*>(&window)) castles->readCastleInfo(reader);
}

void ServicesWindowsPort::npcReadSnap(Form& window, PacketReader& reader) {
  auto* dialog = dynamic_cast<NpcForm*>(&window);
  // Leaving before the switch keeps the message unread when the window is not an NPC dialog.
  if (!dialog) return;
  // The id picks the parser. The quest and snap cases share readSnap and differ only in the flag;
  // an unlisted id leaves the dialog as it was.
  switch (reader.id()) {
    case SA_NPC_MAIN_DIALOG:
      dialog->readMainDialog(reader);
      break;
    case SA_NPC_QUEST_DIALOG:
      dialog->readSnap(reader, true);
      break;
    case SA_NPC_SNAP_DIALOG:
      dialog->readSnap(reader, false);
      break;
    default:
      break;
  }
}

void ServicesWindowsPort::npcClose(Form& window) {
  // Only a flag is set here, so the caller's reference to the window stays valid after the call.
  if (auto* dialog = dynamic_cast<NpcForm*>(&window)) dialog->closing = true;
}

void ServicesWindowsPort::tradePartnerAccepted(Form& window) {
  if (auto* trade = dynamic_cast<TradeForm*>(&window)) trade->partnerAccepted();
}

void ServicesWindowsPort::tradeResetAccept(Form& window) {
  if (auto* trade = dynamic_cast<TradeForm*>(&window)) trade->resetAccept();
}

void ServicesWindowsPort::tradeFinished(Form& window) {
  if (auto* trade = dynamic_cast<TradeForm*>(&window)) trade->ended = true;
}
