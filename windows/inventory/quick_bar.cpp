/*
 * Runs the quick bar: it draws the slots, takes drops, uses what the slots refer to and polls the
 * buttons around them in windowQuant. A slot's entry in the player's item map holds a type and a
 * link to an ability or item place. fillSlot re-binds that link before drawing, and use follows it
 * after checking that it still leads to the same type. A move changes the entries, redraws both
 * places and then saves the layout. The config's bigQBar picks the large or small slot container,
 * so it has to be set before refresh runs.
 */
#include "windows/inventory/quick_bar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "app/state/app_state.h"
#include "core/strings/tstring.h"
#include "entities/items/item_record.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "windows/inventory/char_portrait.h"
#include "windows/inventory/item_control.h"
#include "windows/inventory/player_items.h"
#include "windows/inventory/temp_form.h"

namespace {

// A bag item may be put on the bar when its "type0" is one of these (usable items and
// equipment).
constexpr std::uint32_t kBarTypeUsable = 2;
constexpr std::uint32_t kBarTypeEquipment = 3;

Config* settingsFile() { return Config::globalPtr(); }

// The items table's record of exactly that id (the table's finder stands the first record
// in for a missing one).
const LogicItem* itemOfTable(std::int32_t typeId) {
  const logic_item* record = findItem(static_cast<std::uint32_t>(typeId));
  return record && record->id == static_cast<std::uint32_t>(typeId) ? record->body.get() : nullptr;
}

// Without a config the bar counts as small.
bool bigBar() {
  const Config* config = settingsFile();
  return config && config->bigQBar;
}

bool checked(const CheckButton* button) { return (button->flags & CheckButton::checked) != 0; }

// Tests the control's own flag; a control inside a hidden parent can still count as shown here.
bool shownControl(const Control* c) { return (c->flags & Control::hidden) == 0; }

// 0 to 1; anything else (a NaN included) as the nearer end, NaN as 0.
float unitRange(double value) { return value > 1 ? 1.0f : value > 0 ? static_cast<float>(value) : 0.0f; }

// The player's entries of a kind, by key (the map is sorted by place).
template <class F>
void forEachOfKind(ItemMap& map, std::int32_t kind, F&& f) {
  // Keys of lower kinds are skipped and the walk stops at the first higher one. The callback must
  // not insert into the map, since an insertion can move the entries being walked.
  for (auto& [id, record] : map) {
    if (::storageKind(id) < kind) continue;
    if (::storageKind(id) > kind) break;
    f(id, record);
  }
}

// The "shop" button: the default shop's window closes when open; otherwise another NPC's
// shop closes and the default shop is asked for.
void toggleDefaultShop(Client& client) {
  const std::uint32_t npc = gameConstants().shopNpc;
  Form* open = client.findForm("npcShop");
  // Read before the close below, because the form may not outlive it.
  const bool ownShop = open && gameWindows().shopOperation(*open) == static_cast<std::int32_t>(npc);
  if (open) client.closeForm("npcShop");
  if (ownShop) return;
  PacketWriter request(CQ_ACTIVATE_NPCOP);
  request.putU32(npc).putU32(1);
  SendRequest(request);
}

// Closes the window of that name when open; else queues the request.
void closeOrRequest(Client& client, std::string_view window, PacketWriter& request) {
  // The request is built by the caller in either case, but goes out only when the window is not
  // open.
  if (client.findForm(window))
    client.closeForm(window);
  else
    SendRequest(request);
}

}  // namespace

QBar::QBar() : StorageForm("qBar", IS_QBAR) {
  bugReport = new FormHandle("bugReport", true);  // the interface root holds it
  const Config* config = settingsFile();
  // Both switches start from the config because windowQuant copies their state back into it on
  // each frame; left unset, they would overwrite the saved settings on the first one.
  if (config && config->lockQBar) getChild<CheckButton>("lock")->setChecked(true);
  if (config && config->bigQBar) getChild<CheckButton>("arrow")->setChecked(true);
  Client* client = currentClient();
  if (client && !client->notices.empty()) client->toggleNotificationForm();
  // The player's portrait on the "character" button, drawn with the preset of the
  // player's sex.
  model_instance_player_c* hero = PlayerEntity();
  Control* character = findChild("character", true);
  Control* place = findChild("portrait", true);
  if (character && place) {
    const PrmPortrait* preset = &prm().buttonPortraits[hero && hero->sex ? 1 : 0];
    // The portrait goes inside the button's first child when there is one, else into the button
    // itself.
    Control* inside = character->firstChild() ? character->firstChild() : character;
    new CharPortrait(hero, *place, preset, true, false, inside);  // takes its place in the tree
  }
  for (const char* off : {"pvp", "achievements"}) SetFlagBit(getChild<Control>(off)->flags, Control::disabled, true);
  // Replaces the grid size set by the base constructor with the number of slots the active
  // container really has.
  slotsPerPage = usedCount = slotCount();
}

QBar::~QBar() {
  // The interface root owns the window and may have destroyed it already, so the pointer is
  // checked before the window is taken out of its parent.
  if (FormHandle* window = bugReport.get())
    if (Control* holder = window->parent()) holder->removeChild(window);
}

bool QBar::large() const { return bigBar(); }

std::int32_t QBar::slotCount() {
  std::int32_t slots = 0;
  for (Control* c = getSlots(0).firstChild(); c; c = c->nextSibling()) ++slots;
  return slots;
}

Panel& QBar::getSlots(std::int32_t /*page*/) {
  // The large bar's slots sit under "big", the small bar's directly under this window. If the
  // chosen container has none, the base lookup decides.
  Control* container = large() ? findChild("big", false) : this;
  auto* slots = container ? dynamic_cast<Panel*>(container->findChild("slots", false)) : nullptr;
  return slots ? *slots : FormHandle::getSlots(-1);
}

void QBar::refresh() {
  const bool big = large();
  getChild<Control>("slots")->setVisible(!big);
  Control* bigBarControl = getChild<Control>("big");
  bigBarControl->setVisible(big);
  Control* notes = getChild<Control>("notes");
  // The notes' bottom edge rests on the top of the large bar, or on this window's own top (y 0)
  // for the small one. With the large bar at -60 and notes 40 high, y becomes -100; with the small
  // bar it is -40. The design and the current position are both set so that they agree.
  notes->designPos.y = static_cast<short>((big ? bigBarControl->designPos.y : 0) - notes->designSize.y);
  notes->pos.y = static_cast<short>((big ? bigBarControl->pos.y : 0) - notes->size.y);
  // Must come before the base refresh, which uses the count to name the slots and to reject places
  // beyond the bar.
  slotsPerPage = slotCount();
  StorageForm::refresh();
}

// ---- re-binding --------------------------------------------------------------------------------

void QBar::fillSlot(StorageId id) {
  ItemMap* map = items();
  if (map && ::storageKind(id) == IS_QBAR) {
    // The reference stays valid through the re-binding because the rebind methods only read the
    // other entries and insert nothing. Entries of other kinds go straight to the base drawing.
    ItemRecord& entry = map->lookup(id);
    if (!entry.empty()) {
      if (::storageKind(entry.storageId) == IS_ABILITY)
        rebindAbility(entry);
      else
        rebindItem(entry);
    }
  }
  StorageForm::fillSlot(id);
}

// Links the entry to the player's first ability place of the same type. The entry is cleared when
// the table has no such ability, when it cannot be used now, when its level requirement is not
// met, or when the player does not have it.
void QBar::rebindAbility(ItemRecord& entry) {
  ItemMap& map = *items();
  const logic_ability* ability = findAbility(static_cast<std::uint32_t>(entry.typeId));
  StorageId found = 0;
  if (ability && ability->id == static_cast<std::uint32_t>(entry.typeId) && CanUseAbilityNow(*ability) && meetsLevelRequirement(*ability)) {
    forEachOfKind(map, IS_ABILITY, [&](StorageId place, const ItemRecord& record) {
      if (!found && record.typeId == entry.typeId) found = place;
    });
  }
  if (found)
    entry.bind(found, false, -1);
  else
    entry.reset();
}

// Links an item entry to the first matching place and sums the matching stacks. Stacks of 5 and 7
// in the bag give a link to the first and a count of 12. An item that is missing from the table
// clears the entry.
void QBar::rebindItem(ItemRecord& entry) {
  const LogicItem* body = itemOfTable(entry.typeId);
  if (!body) {
    entry.reset();
    return;
  }
  ItemMap& map = *items();
  StorageId first = 0;
  std::int32_t total = 0;
  // Equipment places are searched first, so a worn piece wins the link over an equal one in the
  // bag.
  for (std::int32_t kind : {IS_EQUIP, IS_BAG}) {
    forEachOfKind(map, kind, [&](StorageId place, const ItemRecord& record) {
      // Entries with the unmerged flag are neither linked nor counted.
      if (record.empty() || (record.flags & kItemUnmergedFlag) || !ItemsEqual(record, entry)) return;
      if (!first) first = place;
      total += record.count;
    });
  }
  const bool equipment = dynamic_cast<const LogicEquip*>(body) != nullptr;
  // Bound before the count is set below, so that the count written last is the one that stays.
  if (first) entry.bind(first, false, -1);
  if (!equipment) {
    // None left: the slot stays, with nothing to use. A sum past the record's count range
    // shows the largest count rather than wrapping to a negative one.
    entry.count = static_cast<std::int16_t>(std::min<std::int32_t>(total, std::numeric_limits<std::int16_t>::max()));
  } else if (first) {
    // A piece of equipment counts as one, however many equal pieces were summed.
    entry.count = 1;
  } else {
    // Unlike a used-up stack, which keeps its slot at count 0, equipment that is gone frees the
    // slot.
    entry.reset();
  }
}

// ---- moves and uses ----------------------------------------------------------------------------

bool QBar::move(StorageId from, StorageId to, bool doIt) {
  // Checks a drop and, with doIt, carries it out. The target has to be a quick slot; the source
  // may be another quick slot, an ability or a suitable bag item, and other kinds are refused.
  ItemMap* map = items();
  if (!map || ::storageKind(to) != IS_QBAR) return false;
  switch (::storageKind(from)) {
    case IS_QBAR:
    case IS_ABILITY:
      break;
    case IS_BAG: {
      const ItemRecord* record = map->find(from);
      const LogicItem* body = record && !record->empty() ? itemOfTable(record->typeId) : nullptr;
      if (!body || (body->type0 != kBarTypeUsable && body->type0 != kBarTypeEquipment) ||
          (record->flags & kItemUnmergedFlag))
        return false;
      break;
    }
    default:
      return false;
  }
  // A trial call ends here with nothing changed in the map.
  if (!doIt) return true;
  map->lookup(to);  // inserts before the references below are taken
  if (::storageKind(from) == IS_QBAR) {
    map->lookup(from);
    std::swap(*map->find(to), *map->find(from));
  } else {
    map->find(to)->bind(from, false, -1);
  }
  // Both places are redrawn after the change; drawing a quick slot also re-binds it, so the layout
  // saved below is taken after the entries have settled.
  if (Client* client = currentClient()) {
    client->refreshStorageSlot(from);
    client->refreshStorageSlot(to);
  }
  if (model_instance_player_c* hero = PlayerEntity()) hero->saveQuickBar();
  return true;
}

// Uses the ability or bag stack behind a quick slot. With doIt false it reports whether the use is
// possible and leaves the slot's pressed look alone.
bool QBar::use(StorageId id, bool doIt) {
  ItemMap* map = items();
  if (!map) return false;
  if (doIt && ::storageKind(id) == IS_QBAR) {
    // The pressed look is set before the entry is checked, so a slot with an item control reacts
    // even when the use then fails, as with a stack that has run out.
    const int index = static_cast<int>(storageSlot(id)) - firstIndex[0];
    if (index >= 0 && index < slotsPerPage)
      if (auto* control = dynamic_cast<ItemControl*>(slotControl(0, index)->firstChild()))
        control->pressedUntil = static_cast<std::int32_t>(GameClock()) + kPressedMs;
  }
  const ItemRecord* entry = map->find(id);
  if (!entry || entry->empty()) return false;
  const StorageId link = entry->storageId;
  const ItemRecord* linked = link ? map->find(link) : nullptr;
  // The linked place may have been emptied or refilled since the last re-binding. Requiring the
  // same type keeps the slot from using whatever has moved in there.
  if (!linked || linked->typeId != entry->typeId) return false;
  model_instance_player_c* hero = PlayerEntity();
  switch (::storageKind(link)) {
    case IS_ABILITY:
      // Returns true for a valid link even if the hero's own check then declines the ability.
      if (doIt && hero) hero->checkAbilityUse(link);
      return true;
    case IS_BAG:
      // A link to worn equipment does not match this case and ends in the default, so clicking
      // such a slot uses nothing.
      return hero && hero->useBag(link, doIt, false);
    default:
      return false;
  }
}

// ---- the frame ---------------------------------------------------------------------------------

double QBar::experienceForLevel(std::int32_t level) {
  // The level is divided as an integer, so the exponent rises by 0.2 at every fifth level. Level 4
  // uses 1.8 and needs 94; level 5 uses 2.0 and needs 10 + 7 * 25 = 185.
  const double exponent = 1.8 + 0.2 * std::floor(level / 5);
  const double next = std::floor(10 + 7 * std::pow(static_cast<double>(level), exponent));
  // Keeps the caller's division away from zero.
  return next == 0 ? 1 : next;
}

bool QBar::windowQuant() {
  model_instance_player_c* hero = PlayerEntity();
  SetFlagBit(getChild<Control>("guild")->flags, Control::disabled, !(hero && hero->guildId != 0));
  menuQuant();

  const double next = experienceForLevel(hero ? hero->level() : 0);
  getChild<ProgressBar>("exp")->setProgress(unitRange(hero ? hero->experience / next : 0.0));

  if (Config* config = settingsFile()) {
    // The switches are the source here: the config follows them on each frame.
    config->lockQBar = checked(getChild<CheckButton>("lock"));
    const bool big = checked(getChild<CheckButton>("arrow"));
    // The config is updated before refresh, which reads it to pick the container. Comparing first
    // avoids rebuilding the slots on every frame.
    if (big != config->bigQBar) {
      config->bigQBar = big;
      refresh();
    }
  }

  const float progress = hero ? hero->huntProgress : 0.0f;
  getChild<ProgressBar>("kills")->setProgress(unitRange(progress));
  getChild<Control>("velthunt_givemebox")->setVisible(progress == 1.0f);

  if (FormHandle* window = bugReport.get(); window && window->getChild<Control>("send")->popClick())
    if (Client* client = currentClient()) client->togglePostBugForm();

  // The order matters: notesQuant settles which notes are visible, and placeCastBar then stacks
  // the cast bar on that result.
  notesQuant();
  placeCastBar();
  noteClicks();
  return StorageForm::windowQuant();
}

void QBar::menuQuant() {
  Client* client = currentClient();
  if (!client) return;
  // At most one click a frame, in this order; the others wait for the next frames.
  static constexpr const char* kMenu[] = {"character", "bag", "map", "options", "abilities",
                                          "guild", "buddies", "pvp", "shop", "velthunt_givemebox"};
  const char* clicked = nullptr;
  for (const char* button : kMenu) {
    if (getChild<Control>(button)->popClick()) {
      clicked = button;
      break;
    }
  }
  if (!clicked) return;
  const std::string_view name = clicked;
  if (name == "character") {
    client->toggleEquipForm();
  } else if (name == "bag") {
    client->toggleBag();
  } else if (name == "map") {
    client->toggleMapForm();
  } else if (name == "options") {
    client->toggleMainMenu();
  } else if (name == "abilities") {
    client->toggleAbilitiesForm();
  } else if (name == "guild") {
    PacketWriter request(CQ_GUILD_INFO_EX);
    request.putU32(0);
    closeOrRequest(*client, "guild", request);
  } else if (name == "buddies") {
    client->toggleBuddiesForm();
  } else if (name == "pvp") {
    PacketWriter request(CQ_CASTLES);
    closeOrRequest(*client, "castles", request);
  } else if (name == "shop") {
    toggleDefaultShop(*client);
  } else {
    // This last branch takes the one name of kMenu not tested above. A button added to the list
    // needs its own branch, or it would send this request.
    PacketWriter request(CQ_VELTHUNT_GIVEMEBOX);
    SendRequest(request);
  }
}

void QBar::notesQuant() {
  Client* client = currentClient();
  model_instance_player_c* hero = PlayerEntity();
  // The index is the note's position among the children of "notes". Only 0, 6 and 7 are filled in
  // below; the other notes keep a count of 0 and stay hidden.
  std::int32_t counts[kNotes] = {};
  if (client && hero) {
    if (!client->findForm("npcForm")) counts[0] = hero->offeredQuestCount();
    const Form* revive = client->findForm("revive");
    // The revive note stands for a death window that exists but is hidden, for example after its
    // "leave" button only hid it. Clicking the note shows the window again.
    counts[6] = revive && !shownControl(revive) ? 1 : 0;
    if (!client->findForm("temp")) {
      forEachOfKind(hero->items, TempForm::kKind, [&](StorageId, const ItemRecord& record) {
        if (!record.empty()) counts[7] = 1;
      });
    }
  }
  Control* notes = getChild<Control>("notes");
  bool changed = false;
  for (int i = 0; i < kNotes; ++i) {
    Control* note = notes->getChildAt<Control>(i);
    const bool visible = counts[i] != 0;
    if (visible != shownControl(note)) {
      note->setVisible(visible);  // hiding it lets the capture go
      changed = true;
    }
    // The number appears from 2 upward: a count of 1 shows the note without text, a count of 3
    // shows "3".
    const TString<char16_t> number = counts[i] >= 2 ? Int64ToWString(counts[i]) : TString<char16_t>();
    note->getChild<Text>("text")->setText(number.view(), false);
  }
  // The row needs centring again only when a note has appeared or gone.
  if (changed) notes->centerChildrenRow();
}

void QBar::placeCastBar() {
  Client* client = currentClient();
  Form* cast = client ? client->playerCastBar() : nullptr;
  if (!cast) return;
  Control* notes = getChild<Control>("notes");
  bool noteShown = false;
  for (int i = 0; i < kNotes; ++i) noteShown = noteShown || shownControl(notes->getChildAt<Control>(i));
  // The cast bar sits on the highest thing shown: the notes if any is visible, else the large bar,
  // else this window. With that top at 700 and a cast bar 30 high, its y becomes 670.
  short top = getAbsolutePos().y;
  if (noteShown)
    top = notes->getAbsolutePos().y;
  else if (large())
    top = getChild<Control>("big")->getAbsolutePos().y;
  cast->pos.y = static_cast<short>(top - cast->size.y);
}

void QBar::noteClicks() {
  Client* client = currentClient();
  Control* notes = getChild<Control>("notes");
  // The positions match the counts in notesQuant. The three clicks are taken before the client is
  // checked, so one made without a client is dropped instead of waiting for a later frame.
  const bool quest = notes->getChildAt<Control>(0)->popClick();
  const bool revive = notes->getChildAt<Control>(6)->popClick();
  const bool temp = notes->getChildAt<Control>(7)->popClick();
  if (!client) return;
  if (quest)
    if (model_instance_player_c* hero = PlayerEntity()) hero->openOfferedQuest();
  if (revive)
    if (Form* window = client->findForm("revive")) gameWindows().show(*window, true);
  if (temp) client->openTemp();
}
