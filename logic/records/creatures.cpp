/*
 * Reads and writes the records of mobs, barrels, pawns, totoros and npcs through one archive
 * interface. Each serialize hands its fields over with a key and an editor label. Most of it is a
 * plain field list; npcs also search the quest and location tables after a plain read to find
 * their dialog quest and their location. Those links depend on what the tables hold at that
 * moment, so relinkNpcs can renew the quest links later.
 */
#include "logic/records/creatures.h"

#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "refl/StringAdapters.h"

void logic_mob::serialize(refl::Archive& ar) {
  LogicBase::serialize(ar);
  ar(modelId, "modelId", "&modelId");
  ar(attackRadius, "attackRadius", "Close distance");
  ar(agroRadius, "agroRadius", "Agro radius");
  ar(combatRadius, "combatRadius", "Combat radius");
  ar(atkTime, "atkTime", "Attack time");
  ar(width, "width", "Width");
  ar(distanceAtkRange, "distanceAtkRange", "DistanceAtkRange");
  ar(portrait, "portrait", "portrait");
  ar(element, "element", "element");
  ar(elementLevel, "elementLevel", "elementLevel");
  ar(grade, "grade", "grade");
  ar(defType, "defType", "defType");
  ar(magicDefType, "magicDefType", "magicDefType");
  ar(features, "features", "features");
  ar(raceId, "raceId", "raceId");
  // resize(1) gives front() an element to refer to when the list is empty, and it also cuts a
  // longer list down to its first race.
  if (ar.isEdit()) {
    // An editor shows the first race alone.
    race.resize(1);
    ar(race.front(), "race", "race");
  } else {
    ar(race, "race", "race");
  }
  ar(bulletModel, "bulletModel", "bulletModel");
}

void logic_barrel::serialize(refl::Archive& ar) {
  LogicBase::serialize(ar);
  ar(modelId, "modelId", "&modelId");
  ar(hitPoint, "hitPoint", "&hitPoint");
  ar(attackRadius, "attackRadius", "attackRadius");
  ar(options, "options", "options");
  ar(icon, "icon", "icon");
}

void logic_pawn::serialize(refl::Archive& ar) {
  // Goes through the barrel's fields first, so a pawn record is a barrel record plus its size.
  logic_barrel::serialize(ar);
  ar(width, "width", "width");
  ar(height, "height", "height");
}

void logic_totoro::serialize(refl::Archive& ar) {
  // The base serialize is not called here, so the id has to be handled explicitly; its null label
  // sets it apart from the other fields.
  ar(id, "id", nullptr);
  ar(modelId, "modelId", "^modelId");
  ar(hitPoint, "hitPoint", "^hitPoint");
  ar(armor, "armor", "^armor");
  ar(slotCount, "slotCount", "^slotCount");
  ar(tradeTime, "tradeTime", "^tradeTime");
  ar(icon, "icon", "^icon");
  ar(itemId, "itemId", "itemId");
  ar(radius, "radius", "radius");
}

void logic_npc::ShopItem::serialize(refl::Archive& ar) {
  ar(shopId, "shopId", "^shopId");
  ar(itemId, "itemId", "^itemId");
  ar(cardId, "cardId", "^cardId");
  ar(grade, "grade", "^grade");
  ar(cost, "cost", "^cost");
  ar(slotCount, "slotCount", "^slotCount");
  ar(currency, "currency", "^currency");
}

void logic_npc::serialize(refl::Archive& ar) {
  LogicBase::serialize(ar);
  ar(modelId, "modelId", "^modelId");
  ar(options, "options", "^options");
  ar(icon, "icon", "icon");
  ar(shopId, "shopId", "^shopId");
  ar(shopItems, "shopItems", "shopItems");
  ar(iprice, "iprice", "InfantaPrice");
  if (ar.isEdit()) {
    // dialog is null for an npc without a dialog quest. Otherwise it refers to the record in the
    // quest table, so an edit made here changes that quest itself.
    if (dialog) ar(*dialog, "dialog", "dialog");
    ar(location, "location", "^location");
    return;
  }
  if (!ar.isInput()) return;
  // The searches below compare against id, so they must come after the base fields have been read.
  takeDialogQuest();
  // Cleared first, so an npc that no location lists ends with 0 and not with the value of an
  // earlier read. The first location that lists it wins.
  location = 0;
  module_logic_storage_c* m = module_logic_storage_c::instance();
  if (!m) return;
  const LogicTable& locations = m->table(kTableLocations);
  for (int i = 0; i < locations.count(); ++i) {
    const auto* l = static_cast<const logic_location*>(locations[i]);
    if (locationListsNpc(*l, id)) {
      location = l->id;
      return;
    }
  }
}

void logic_npc::takeDialogQuest() {
  dialog = nullptr;
  module_logic_storage_c* m = module_logic_storage_c::instance();
  if (!m) return;
  const LogicTable& quests = m->table(kTableQuests);
  for (int i = 0; i < quests.count(); ++i) {
    auto* q = static_cast<logic_quest*>(quests[i]);
    // There is no break, so if several quests of type 1 name this npc, the last one in the table
    // is kept.
    if (q->npc == id && q->type == 1) dialog = q;
  }
}

// Call this after the quest table has changed: dialog holds a pointer into that table. It renews
// only the quest links and leaves each npc's location as it was.
void relinkNpcs() {
  module_logic_storage_c* m = module_logic_storage_c::instance();
  if (!m) return;
  const LogicTable& npcs = m->table(kTableNpcs);
  for (int i = 0; i < npcs.count(); ++i) static_cast<logic_npc*>(npcs[i])->takeDialogQuest();
}
