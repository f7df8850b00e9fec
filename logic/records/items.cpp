/*
 * Reads item classes and item bodies from an archive and answers rule questions about them:
 * usability, active bonuses, worn set pieces, card fitting and bonus text. A table shell looks at
 * the type fields first to choose the body class, then the body reads its own fields and copies
 * several of them into fixed positions of its schema values. Live bodies are chained in one list,
 * so class pointers can be renewed even in bodies the table has dropped. Item classes have to be
 * read before the bodies, or relinkItemClasses called after them, because a body looks up its
 * class while it is read.
 */
#include "logic/records/items.h"

#include <cmath>

#include "app/config/prm.h"
#include "core/math/float_math.h"
#include "core/strings/tstring.h"
#include "logic/schema/player.h"
#include "logic/storage/logic_storage.h"

namespace {

// Fills an empty icon when a record is read. An editor pass leaves the empty string alone.
constexpr const char* kDefaultIcon = "default.png";

// Head of the chain of live bodies, newest first; null when no body exists.
LogicItem* g_liveBodies = nullptr;

// Does nothing while the handle has no value vector, so the read code can store without checking
// first.
void storeAt(SchemaVectorHandle& h, std::int32_t position, float value) {
  if (h.vector) setValueAt(*h.vector, position, value);
}

std::u16string wide(const TString<char16_t>& s) { return std::u16string(s.view()); }

temporary_item_factory_fn g_temporaryItemFactory = nullptr;

}  // namespace

// Level 5 with element 3 gives "+5<img=ui/icons/iface/element3.png,2>", and level 5 with element 0
// or 7 gives "+5" and a separator. Level 0 without a picture gives an empty text, so the caller
// can put the result straight before the name.
std::u16string LogicItemInstance::elementText(bool nonBreaking) const {
  const SchemaVectorHandle& v = values();
  const std::int32_t level = FloatToIntTrunc(v.get(23));
  const std::int32_t element = FloatToIntTrunc(v.get(10));
  std::u16string text;
  if (level != 0) text = u"+" + wide(Int64ToWString(level));
  if (element != 0 && element != 7) {
    text += u"<img=ui/icons/iface/element" + wide(Int64ToWString(element)) + u".png,2>";
  } else if (level != 0) {
    text += nonBreaking ? u"<nbsp>" : u" ";
  }
  return text;
}

// The previous factory is handed back so that a caller can restore it later.
temporary_item_factory_fn setTemporaryItemFactory(temporary_item_factory_fn factory) {
  const temporary_item_factory_fn previous = g_temporaryItemFactory;
  g_temporaryItemFactory = factory;
  return previous;
}

std::unique_ptr<LogicItemInstance> makeTemporaryItem(std::uint32_t itemId, std::int16_t count,
                                                     std::span<const std::uint32_t> cards) {
  return g_temporaryItemFactory ? g_temporaryItemFactory(itemId, count, cards) : nullptr;
}

void logic_item_class::serialize(refl::Archive& ar) {
  LogicBase::serialize(ar);
  ar(parentid, "parentid", "parentid");
  ar(weaponType, "weaponType", "weaponType");
  ar(atkSpeed, "atkSpeed", "atkSpeed");
  ar(atkSpeedDual, "atkSpeedDual", "atkSpeedDual");
  ar(options, "options", "options");
  ar(lootModel, "lootModel", "lootModel");
  ar(lootTrajectory, "lootTrajectory", "lootTrajectory");
  ar(icon, "icon", "icon");
  ar(enchanted, "enchanted", "enchanted");
  // Runs after all fields are read, so it sees the final icon. Writing leaves an empty icon as it
  // is.
  if (ar.isInput() && !ar.isEdit() && icon.empty()) icon = kDefaultIcon;
}

void LogicItem::Influence::serialize(refl::Archive& ar) {
  ar(name, "name", "^");
  ar(value, "value", "^value");
  ar(type, "type", "^type");
  ar(setCounter, "setCounter", "^setCounter");
  ar(grade, "grade", "^grade");
  ar(buffId, "buffId", "^buffId");
}

// A new body goes to the front of the chain. Its own prevLive_ stays null, which is how the
// destructor recognises the head.
LogicItem::LogicItem() : LogicSchema("Item") {
  nextLive_ = g_liveBodies;
  if (g_liveBodies) g_liveBodies->prevLive_ = this;
  g_liveBodies = this;
}

// Unlinks the body in constant time. Without this, relinkItemClasses would walk into a destroyed
// object.
LogicItem::~LogicItem() {
  if (prevLive_) {
    prevLive_->nextLive_ = nextLive_;
  } else {
    g_liveBodies = nextLive_;
  }
  if (nextLive_) nextLive_->prevLive_ = prevLive_;
}

// The most specific type that is not 0 wins: with type0 3, type1 257 and type2 0, the class looked
// up is 257.
void LogicItem::takeItemClass() { itemClass = findItemClass(type2 != 0 ? type2 : type1 != 0 ? type1 : type0); }

void LogicItem::serialize(refl::Archive& ar) {
  LogicSchema::serialize(ar);
  ar(modelId, "modelId", "&modelId");
  ar(desc, "desc", "Description");
  ar(icon, "icon", "Icon");
  ar(type0, "type0", "Type0");
  ar(type1, "type1", "Type1");
  ar(type2, "type2", "Type2");
  ar(level, "level", "level");
  ar(cost, "cost", "cost");
  ar(lootModel, "lootModel", "lootModel");
  ar(options, "options", "options");
  ar(stackSize, "stackSize", "stackSize");
  ar(requiredClassMask, "requiredClassMask", "requiredClassMask");
  ar(requiredLevel, "requiredLevel", "requiredLevel");
  ar(requiredSex, "requiredSex", "requiredSex");
  ar(collectTime, "collectTime", "collectTime");
  ar(collectAnimation, "collectAnimation", "collectAnimation");
  ar(abilityId, "abilityId", "abilityId");
  ar(chestKey, "chestKey", "chestKey");
  ar(chanceBonus, "chanceBonus", "chanceBonus");
  ar(costK, "costK", "costK");
  ar(attackRadius, "attackRadius", "attackRadius");
  ar(influences, "influences", "influences");
  ar(containedItems, "containedItems", "containedItems");
  // An editor gets the linked class nested inside the item. Returning here skips the derivation
  // below, so a type or level changed by an editor does not reach the class pointer or the stored
  // values in this pass.
  if (ar.isEdit()) {
    // Without any item class there is nothing to show.
    if (itemClass) ar(*itemClass, "itemClass", "itemClass");
    return;
  }
  if (!ar.isInput()) return;
  // Has to come after type0, type1 and type2 are read, and before LogicEquip::serialize takes the
  // weapon type from the class.
  takeItemClass();
  storeAt(*this, 13, float(id));
  storeAt(*this, 20, float(type0));
  storeAt(*this, 21, float(type1));
  storeAt(*this, 22, float(type2));
  storeAt(*this, 14, float(level));
  if (icon.empty()) icon = kDefaultIcon;
}

// The range check comes before the shift because shifting a 32-bit value by 32 or more, or by a
// negative count, is undefined. The unsigned cast lets bit 31 be tested like the others.
bool maskBitSet(std::int32_t mask, std::int64_t index) {
  return index >= 0 && index < 32 && ((std::uint32_t(mask) >> index) & 1u) != 0;
}

// Only items with type0 3 are restricted. They need a current player who passes the class, level
// and sex checks; without a player they are not usable.
bool LogicItem::canUse() const {
  if (type0 != 3) return true;
  const LogicPlayer* player = currentLogicPlayer();
  if (!player) return false;
  const std::uint32_t k = player->classId();
  // Class ids count from 1 and mask bits from 0, so class 5 tests bit 4. If that bit is clear, the
  // parent class may still qualify, one step up only. A parent of 0 becomes index -1, which
  // maskBitSet rejects.
  if (!maskBitSet(requiredClassMask, std::int64_t(k) - 1)) {
    const logic_char_class* c = findCharClass(k);
    const std::uint32_t parent = c ? c->parentId : 0;
    if (!maskBitSet(requiredClassMask, std::int64_t(parent) - 1)) return false;
  }
  if (player->level() < requiredLevel) return false;
  // requiredSex is a mask too: 3 admits sexes 0 and 1, while 0 admits nobody.
  return maskBitSet(requiredSex, player->sex());
}

// Without an instance the grade counts as 0, so only influences of grade 0 or below and those of
// grade 7 are active.
bool LogicItem::isInfluenceActive(const Influence& influence, const LogicItemInstance* instance) const {
  const int g = instance ? itemGrade(instance->values()) : 0;
  return influence.grade <= g || influence.grade == 7;
}

void LogicEquip::serialize(refl::Archive& ar) {
  LogicItem::serialize(ar);
  ar(setId, "setId", "setId");
  ar(modelIdFemale, "modelIdFemale", "&modelIdFemale");
  ar(atkSpeed, "atkSpeed", "atkSpeed");
  ar(distanceAtkRange, "distanceAtkRange", "distanceAtkRange");
  ar(slotCount, "slotCount", "slotCount");
  ar(atk, "atk", "atk");
  ar(mAtk, "mAtk", "mAtk");
  ar(def, "def", "def");
  ar(magicDef, "magicDef", "magicDef");
  ar(fixedCard, "fixedCard", "fixedCard");
  ar(hand, "hand", "hand");
  ar(combat, "combat", "combat");
  // An editor changes the two slots directly, while the input form packs them into one slotMask
  // that is unpacked below.
  if (ar.isEdit()) {
    ar(slot0, "slot0", "slot0");
    ar(slot1, "slot1", "slot1");
    return;
  }
  if (!ar.isInput()) return;
  std::int32_t slotMask = 0;
  ar(slotMask, "slotMask", nullptr);
  slot0 = 0;
  slot1 = 0;
  bool first = true;
  // Bits are visited from low to high. A mask of 20 (bits 2 and 4) gives slot0 2 and slot1 4; with
  // more bits set, slot1 is overwritten until it holds the highest. A single bit leaves slot1 at
  // 0.
  for (int bit = 0; bit < 32; ++bit) {
    if (!maskBitSet(slotMask, bit)) continue;
    (first ? slot0 : slot1) = bit;
    first = false;
  }
  // These positions are separate from the ones LogicItem::serialize has already filled, so neither
  // step overwrites the other.
  storeAt(*this, 0, atk);
  storeAt(*this, 15, mAtk);
  storeAt(*this, 4, atkSpeed);
  storeAt(*this, 8, distanceAtkRange);
  storeAt(*this, 6, def);
  storeAt(*this, 17, magicDef);
  storeAt(*this, 12, float(hand));
  storeAt(*this, 5, float(combat));
  weaponType = itemClass ? itemClass->weaponType : 0;
}

void LogicSet::serialize(refl::Archive& ar) {
  LogicEquip::serialize(ar);
  ar(setItems, "setItems", "setItems");
  ar(buffId, "buffId", "buffId");
}

// An entry whose setCounter equals the worn count is active at once. Otherwise the list is
// searched from the back for the last entry of that name within reach: with counters 2, 3 and 5
// and four pieces worn, only the 3 is active. The instance's grade plays no part.
bool LogicSet::isInfluenceActive(const Influence& influence, const LogicItemInstance*) const {
  const std::int32_t worn = countWornSetItems(*this);
  if (influence.setCounter == worn) return true;
  if (influence.setCounter > worn) return false;
  for (auto it = influences.rbegin(); it != influences.rend(); ++it) {
    if (it->name != influence.name || it->setCounter > worn) continue;
    // Compares addresses, so the caller must pass an element of this set's own influences; a copy
    // would not match here.
    return &*it == &influence;
  }
  return false;
}

// The types decide which class to create, so they are read ahead here and again by the body; the
// archive must allow a field to be read twice. Types 3 and 260 make a LogicSet, type0 3 with
// another type1 a LogicEquip, and the rest a plain LogicItem.
void logic_item::serialize(refl::Archive& ar) {
  if (ar.isInput() && !ar.isEdit()) {
    ar(id, "id", nullptr);
    std::int32_t type0 = 0;
    std::int32_t type1 = 0;
    ar(type0, "type0", nullptr);
    ar(type1, "type1", nullptr);
    if (type0 != 3) {
      body = new LogicItem();
    } else if (type1 == 260) {
      body = new LogicSet();
    } else {
      body = new LogicEquip();
    }
  }
  // When writing or editing, a shell without a body handles no fields.
  if (body) body->serialize(ar);
}

void relinkItemClasses() {
  for (LogicItem* b = g_liveBodies; b; b = b->nextLive_) b->takeItemClass();
}

std::int32_t countWornSetItems(const LogicSet& set) {
  const LogicPlayer* player = currentLogicPlayer();
  if (!player) return 0;
  std::int32_t n = 0;
  for (std::uint32_t id : set.setItems) n += player->hasItem(id) ? 1 : 0;
  return n;
}

bool itemSetHasBuff(const LogicItem& body) {
  if (body.setId == 0) return false;
  module_logic_storage_c* m = module_logic_storage_c::instance();
  if (!m) return false;
  const LogicTable& items = m->table(kTableItems);
  const LogicFindResult r = findLogicEntity(items, body.setId);
  if (!r.found) return false;
  // Only a set record carries a buff; the id may name any other item.
  const auto* set = dynamic_cast<const LogicSet*>(static_cast<const logic_item*>(items[r.index])->body.get());
  // The cast also yields null when the shell has no body, so that case ends as false too.
  return set && set->buffId != 0;
}

// The cheap checks on the card and its free slot come first; then the equipment's type is taken
// from the table body found by the instance's item id.
bool canInsertCard(const LogicItemInstance& instance, const LogicItem& card) {
  if (card.type0 != 4) return false;
  bool freeSlot = false;
  for (std::uint32_t c : instance.cardSlots()) freeSlot = freeSlot || c == 0;
  if (!freeSlot) return false;
  const logic_item* shell = findItem(instance.itemId());
  const LogicItem* q = shell ? shell->body.get() : nullptr;
  if (!q) return false;
  // These six card ids bypass the type table below: they need equipment of type1 256 whose
  // instance grade is 6.
  if (card.id >= 1992 && card.id <= 1997) return q->type1 == 256 && instance.grade() == 6;
  switch (card.type1) {
    case 269: {
      if (q->type1 != 257) return false;
      // Each card type2 fits exactly one equipment type2. The pairs follow no fixed offset (1059
      // goes with 1027, but 1060 with 1029), so they have to be listed.
      static constexpr std::uint32_t kPairs[][2] = {{1059, 1027}, {1060, 1029}, {1061, 1030}, {1062, 1032},
                                                    {1063, 1033}, {1064, 1028}, {1065, 1034}, {1066, 1035},
                                                    {1067, 1036}, {1068, 1037}};
      for (const auto& p : kPairs)
        if (p[0] == card.type2 && p[1] == q->type2) return true;
      return false;
    }
    case 271: return q->type1 == 256;
    case 270: return q->type1 == 258;
    case 272: return q->type1 == 259;
    default: return false;
  }
}

// The sign is chosen separately and the number is formatted from its absolute value, so a minus
// never appears twice. For type 1, 0.1 on a percent stat reads "+10%".
std::u16string influenceText(const LogicItem::Influence& influence) {
  const float v = influence.value;
  if (influence.type == 1) {
    const std::u16string sign = v >= 0.0f ? u"+" : u"-";
    if (getStatTrait(TString<char16_t>(std::u16string_view(influence.name))).valueAsPercent) {
      return sign + wide(formatFloat(std::fabs(double(v)) * 100.0, 0)) + u"%";
    }
    return sign + wide(formatFloat(std::fabs(double(v)), 2));
  }
  // A factor is shown as its distance from 1: 1.25 gives "+25%" and 0.75 gives "-25%".
  if (influence.type == 2) {
    const std::u16string sign = v > 1.0f ? u"+" : u"-";
    return sign + wide(formatFloat(std::fabs(double(v) - 1.0) * 100.0, 0)) + u"%";
  }
  return {};
}
