/*
 * Carries the session's calls, which name a window as a plain Form, to the concrete window
 * classes. create picks the class for a window kind, and later calls recover it with dynamic_cast
 * before acting. When that cast fails, a command does nothing, while a query gives a fixed answer
 * or asks FormWindowsPort. The port keeps no state of its own here: what it reads and changes
 * lives in the windows, in the session from currentClient() and in the player's item map, so code
 * that needs the session or the map first checks it for null.
 */
#include "windows/inventory/storage_windows.h"

#include "entities/items/item_record.h"
#include "net/session/client.h"
#include "windows/inventory/abilities_form.h"
#include "windows/inventory/cards_form.h"
#include "windows/inventory/cast_bar.h"
#include "windows/inventory/char_portrait.h"
#include "windows/inventory/equip_form.h"
#include "windows/inventory/extendable_form.h"
#include "windows/inventory/grind_form.h"
#include "windows/inventory/item_control.h"
#include "windows/inventory/loading_form.h"
#include "windows/inventory/message_form.h"
#include "windows/inventory/map_form.h"
#include "windows/inventory/mini_map_form.h"
#include "windows/inventory/notification_form.h"
#include "windows/inventory/quick_bar.h"
#include "windows/inventory/revive_form.h"
#include "windows/inventory/split_form.h"
#include "windows/inventory/storage_form.h"
#include "windows/inventory/target_info.h"
#include "windows/inventory/temp_form.h"
#include "windows/inventory/warehouse_forms.h"

// A kind with no case here goes to the base, and so does a listed kind whose required argument is
// missing or of the wrong class. A new window class therefore needs its own case before the base
// stops answering for it.
Form* StorageWindowsPort::create(GameWindow type, const GameWindowArgs& args) {
  switch (type) {
    case GameWindow::Bag:
      return new Bag;
    case GameWindow::Warehouse:
      return new WarehouseForm;
    case GameWindow::WarehouseGuild:
      return new WarehouseGuildForm;
    case GameWindow::Temp:
      return new TempForm;
    case GameWindow::MiniMap:
      return new MiniMapForm;
    case GameWindow::Map:
      return new MapForm;
    case GameWindow::Split:
      return new SplitForm(args.from, args.to);
    case GameWindow::Abilities:
      return new AbilitiesForm;
    case GameWindow::Message:
      return new MessageForm;
    case GameWindow::Loading:
      return new LoadingForm;
    case GameWindow::Grind:
      return new Grind(args.mode);
    case GameWindow::Notification:
      return new NotificationForm;
    case GameWindow::Revive:
      return new ReviveForm;
    case GameWindow::Equip:
      return new EquipForm;
    case GameWindow::QBar:
      return new QBar;
    case GameWindow::EquipEnemy:
      // The cast fails both for a null entity and for one that is not a character, so
      // EquipEnemyForm is built with a non-null character.
      if (auto* inspected = dynamic_cast<model_instance_char_c*>(args.entity)) return new EquipEnemyForm(inspected);
      return FormWindowsPort::create(type, args);
    case GameWindow::TargetInfo:
      // The party member is tested first: when the arguments carry both a member and an entity,
      // the frame follows the member.
      if (args.partyMember) return new TargetInfo(args.partyMember);
      if (args.entity) {
        Client* session = currentClient();
        // The cast turns the player's model into a SessionEntity pointer, so both sides of the
        // comparison have the same type. Without a session, own is false and the frame is built as
        // for somebody else's entity.
        const bool own = session && args.entity == static_cast<SessionEntity*>(session->playerModel());
        return new TargetInfo(args.entity, !own);
      }
      return FormWindowsPort::create(type, args);
    case GameWindow::Cards:
      return args.item ? CreateCardsForm(*args.item) : FormWindowsPort::create(type, args);
    default:
      return FormWindowsPort::create(type, args);
  }
}

Form* CreateCardsForm(const ItemRecord& item) {
  // The player's own item (the record its place holds) is followed there; any other
  // record is a view.
  ItemMap* map = StorageForm::items();
  // The comparison is by address, not by content: a copy of a bag item with the same storageId
  // still opens as a view. A record with no place id skips the lookup and opens as a view too.
  if (map && item.storageId && map->find(item.storageId) == &item) return new CardsForm(item.storageId);
  return new CardsForm(item);
}

int StorageWindowsPort::storageKind(Form& window) {
  auto* storage = dynamic_cast<StorageForm*>(&window);
  return storage ? storage->storageKind : -1;
}

bool StorageWindowsPort::storageActive(Form& window) {
  auto* storage = dynamic_cast<StorageForm*>(&window);
  return !storage || storage->isActive();
}

int StorageWindowsPort::grindMode(Form& window) { return GrindWindowMode(window); }

void StorageWindowsPort::rebuildGrid(Form& window) {
  // refresh is virtual, so a derived window's own rebuild runs here.
  if (auto* storage = dynamic_cast<StorageForm*>(&window)) storage->refresh();
}

void StorageWindowsPort::fillSlot(Form& window, std::uint32_t storageId) {
  if (auto* storage = dynamic_cast<StorageForm*>(&window)) storage->fillSlot(storageId);
}

bool StorageWindowsPort::canGive(Form& window, std::uint32_t id) {
  auto* storage = dynamic_cast<StorageForm*>(&window);
  return storage ? storage->canTake(id) : FormWindowsPort::canGive(window, id);
}

bool StorageWindowsPort::accept(Form& window, std::uint32_t id, bool doIt) {
  auto* storage = dynamic_cast<StorageForm*>(&window);
  return storage ? storage->accept(id, doIt) : FormWindowsPort::accept(window, id, doIt);
}

bool StorageWindowsPort::use(Form& window, std::uint32_t id, bool doIt) {
  auto* storage = dynamic_cast<StorageForm*>(&window);
  return storage ? storage->use(id, doIt) : FormWindowsPort::use(window, id, doIt);
}

bool StorageWindowsPort::receive(Form& window, std::uint32_t from, std::uint32_t to, bool doIt) {
  auto* storage = dynamic_cast<StorageForm*>(&window);
  // The window passed in is the target, so its move decides; the source window's consent is a
  // separate question, asked through canGive.
  return storage ? storage->move(from, to, doIt) : FormWindowsPort::receive(window, from, to, doIt);
}

void StorageWindowsPort::refillAbilities(Form& window) {
  if (auto* abilities = dynamic_cast<AbilitiesForm*>(&window)) abilities->refill();
}

void StorageWindowsPort::resetAbilities(Form& window) {
  if (auto* abilities = dynamic_cast<AbilitiesForm*>(&window)) abilities->resetTalents();
}

void StorageWindowsPort::showBagPage(Form& bag, int page) {
  // The range is checked before selectTab because the page becomes the current tab, and
  // StorageForm keeps its per-tab data for kMaxTabs tabs. Pages 0 to 3 pass, while -1 or 4 leaves
  // the bag as it is. The cast is to Bag, so other storage windows are not switched.
  if (auto* storage = dynamic_cast<Bag*>(&bag); storage && page >= 0 && page < StorageForm::kMaxTabs) storage->selectTab(page);
}

void StorageWindowsPort::refreshMoney(Form& bag) {
  if (auto* storage = dynamic_cast<Bag*>(&bag)) storage->refreshMoney();
}

SessionEntity* StorageWindowsPort::frameEntity(Form& window) {
  auto* frame = dynamic_cast<TargetInfo*>(&window);
  // A TargetInfo answers for itself even when it has no entity; the base is asked just for other
  // window classes.
  return frame ? frame->entity.get() : FormWindowsPort::frameEntity(window);
}

void StorageWindowsPort::setFrameTarget(Form& window, SessionEntity* entity) {
  // Nothing is rebuilt by this call itself; refreshBuffTags reads the entity set here, so it has
  // to come after this to show the new target's buffs.
  if (auto* frame = dynamic_cast<TargetInfo*>(&window)) frame->entity = entity;
}

void StorageWindowsPort::closeFrameMenu(Form& window) {
  if (auto* frame = dynamic_cast<TargetInfo*>(&window)) frame->closeMenu();
}

bool StorageWindowsPort::partyMember(Form& window, std::uint32_t& id) {
  auto* frame = dynamic_cast<TargetInfo*>(&window);
  // A memberId of 0 marks a frame that belongs to no party member. On false, id keeps the caller's
  // value, so the result must be checked before id is used.
  if (!frame || !frame->memberId) return false;
  id = frame->memberId;
  return true;
}

void StorageWindowsPort::refreshBuffTags(Form& window) {
  if (auto* frame = dynamic_cast<TargetInfo*>(&window)) frame->buildBuffs(frame->entity.get(), true);
}

CharPortraitControl* StorageWindowsPort::createCharPortrait(Control& place) { return CreatePreviewPortrait(place); }

void StorageWindowsPort::addMessage(Form& window, const std::u16string& text, int kind) {
  if (auto* messages = dynamic_cast<MessageForm*>(&window)) messages->addMessage(text, kind);
}

void StorageWindowsPort::setMessageTimer(Form& window, std::uint32_t timerId, std::uint8_t flag, std::uint32_t value) {
  // setTimer takes the value before the flag, the reverse of this method's order. Both are
  // integers, so swapping them would still compile.
  if (auto* messages = dynamic_cast<MessageForm*>(&window)) messages->setTimer(timerId, value, flag);
}

void StorageWindowsPort::setDuelCountdown(Form& window, float value, std::int32_t /*end*/) {
  if (auto* messages = dynamic_cast<MessageForm*>(&window)) messages->startDuelCountdown(value);
}

void StorageWindowsPort::clearDuelPanel(Form& window) {
  if (auto* messages = dynamic_cast<MessageForm*>(&window)) messages->stopDuelCountdown();
}

void StorageWindowsPort::startCastBar(Form& bar, std::uint32_t ability, float seconds) {
  // startAbility takes the seconds first and the ability second. The two numeric types convert
  // into each other silently, so keep the order when editing.
  if (auto* cast = dynamic_cast<CastBar*>(&bar)) cast->startAbility(seconds, ability);
}

void StorageWindowsPort::interruptCastBar(Form& bar) {
  if (auto* cast = dynamic_cast<CastBar*>(&bar)) cast->interrupt();
}

void StorageWindowsPort::hideCastBar(Form& bar) {
  if (auto* cast = dynamic_cast<CastBar*>(&bar)) cast->show(false);
}

void StorageWindowsPort::showCollect(Form& /*playerFrame*/, bool collecting, SessionEntity* object) {
  Client* session = currentClient();
  // The bar comes from the session, not from the frame passed in. Without a session the cast is
  // applied to null and gives null, so the check below covers both a missing session and a missing
  // bar.
  auto* cast = dynamic_cast<CastBar*>(session ? session->playerCastBar() : nullptr);
  if (!cast) return;
  if (collecting)
    cast->startCollect(object);
  else
    cast->show(false);
}

void StorageWindowsPort::setLoadingProgress(Form& window, float value) {
  if (auto* loading = dynamic_cast<LoadingForm*>(&window)) loading->setProgress(value);
}

void StorageWindowsPort::loadMinimap(Form& minimap, const std::string& picture) {
  if (auto* form = dynamic_cast<MiniMapForm*>(&minimap)) form->setMapPicture(picture);
}

namespace {

// The mini map is looked up by name on each call instead of being remembered, so no pointer to a
// closed window is kept between calls. Callers must handle null.
MiniMapForm* OpenMiniMap() {
  Client* client = currentClient();
  return client ? dynamic_cast<MiniMapForm*>(client->findForm("miniMap")) : nullptr;
}

}  // namespace

void StorageWindowsPort::refreshQuestMarkers() {
  if (MiniMapForm* minimap = OpenMiniMap()) minimap->fillQuestList();
}

void StorageWindowsPort::refreshQuestWindows(bool map) {
  // The mini map's list is refilled whatever the map argument says; the argument concerns just the
  // map window below.
  if (MiniMapForm* minimap = OpenMiniMap()) minimap->fillQuestList();
  Client* client = currentClient();
  // The map window's quests are refilled when the caller asked for it, the window is found and it
  // is not hidden.
  if (auto* form = map && client ? dynamic_cast<MapForm*>(client->findForm("map")) : nullptr;
      form && !(form->flags & Control::hidden))
    form->fillQuests();
}

void StorageWindowsPort::goToCursor(Form& map) {
  if (auto* form = dynamic_cast<MapForm*>(&map)) form->goToCursor();
}

bool StorageWindowsPort::minimapPoint(Form& minimap, float u, float v, float& x, float& y) {
  Client* client = currentClient();
  // The window serves just as a check of its class; the conversion itself is the session's. On
  // false, x and y are left unwritten.
  if (!client || !dynamic_cast<MiniMapForm*>(&minimap)) return false;
  const Vect2f p = client->minimapToWorld(u, v);
  x = p.x;
  y = p.y;
  return true;
}

bool ItemSlotUnder(Control& control, const ItemRecord*& item) {
  // The search climbs from the control through its parents and stops at the nearest ItemControl. A
  // picture nested two levels inside a slot is thus found in three steps, while a control outside
  // any slot runs up to the root and returns false with item untouched.
  for (Control* c = &control; c; c = c->parent()) {
    if (auto* slot = dynamic_cast<ItemControl*>(c)) {
      ItemMap* map = playerItemMap();
      // True with a null item is a valid answer: the slot has no place id, the place holds no
      // record, or there is no item map. Callers must test item separately from the result.
      item = map && slot->place ? map->find(slot->place) : nullptr;
      return true;
    }
  }
  return false;
}
