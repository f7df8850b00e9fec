/*
 * Answers yes-or-no questions about a hint's context, the current player and the configuration,
 * which decide whether parts of a hint apply. A test reads the context and mostly answers false
 * when the record or player it needs is absent. Some conditions hold other nodes: they build them
 * to text and compare it, or ask nested conditions in turn. The serialize methods store the
 * settings the tests use, and item types are offered to an editor as choices that depend on each
 * other.
 */
#include "hints/conditions.h"

#include <string>
#include <vector>

#include "app/config/config.h"
#include "core/math/float_math.h"
#include "logic/records/abilities.h"
#include "logic/schema/player.h"
#include "logic/script/logic_script.h"
#include "logic/storage/logic_storage.h"
#include "refl/EnumDescription.h"
#include "refl/StringAdapters.h"
#include "refl/StringList.h"

namespace {

// Values are floats, while levels and counts are compared as whole numbers, so the fraction is
// dropped first.
int truncated(float v) { return FloatToIntTrunc(v); }

// Null both when there is no item and when the item is not equipment.
const LogicEquip* equipOf(const HintContext& context) {
  return dynamic_cast<const LogicEquip*>(context.logicItem);
}

// The item classes whose parent is `parent`, in table order, after the empty choice.
void itemClassChoices(std::uint32_t parent, std::vector<int>& ids, refl::StringListValue::List& names) {
  // The two lists run in parallel: position i in one belongs to position i in the other. Id 0 with
  // an empty name is put in first, so even without a storage the lists are not empty and index 0
  // is valid.
  ids.assign(1, 0);
  names.assign(1, std::string());
  module_logic_storage_c* storage = module_logic_storage_c::instance();
  if (!storage) return;
  const LogicTable& table = module_logic_storage_c::itemClasses();
  for (int i = 0; i < table.count(); ++i) {
    const auto* c = static_cast<const logic_item_class*>(table[i]);
    if (c->parentid != parent) continue;
    ids.push_back(static_cast<int>(c->id));
    names.push_back(refl::utf16ToUtf8(c->name));
  }
}

// One level of the item type as an editor's choice; a value outside the choices
// becomes the empty choice.
void editItemClass(refl::Archive& ar, int& value, int parent, const char* name, const char* label) {
  std::vector<int> ids;
  refl::StringListValue::List names;
  itemClassChoices(static_cast<std::uint32_t>(parent), ids, names);
  int index = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == value) index = static_cast<int>(i);
  }
  // With ids 0, 4, 9 a value of 9 gives index 2, while 7 leaves index 0 and becomes 0. This
  // happens before the archive is used, so it applies when writing as well as reading.
  value = ids[std::size_t(index)];
  refl::StringListValue choice(std::move(names), index);
  ar(choice, name, label);
  // The names were moved into the choice, so the answer comes back as an index into ids; one
  // outside the list means the empty choice.
  if (ar.isInput()) {
    const int chosen = choice.index();
    value = chosen >= 0 && std::size_t(chosen) < ids.size() ? ids[std::size_t(chosen)] : 0;
  }
}

}  // namespace

// Class n owns bit n - 1, so mask 5 holds classes 1 and 3. The & 31 keeps the shift within 32
// bits: 33 shares bit 0 with 1, and 0 lands on bit 31.
bool classMaskHas(std::int32_t mask, std::int64_t n) {
  return ((static_cast<std::uint32_t>(mask) >> static_cast<std::uint32_t>((n - 1) & 31)) & 1u) != 0;
}

void registerHintEnums() {
  refl::EnumDescription& storage = refl::enumDescription<ItemStorageType>();
  // Names are added only while the description is empty, so a repeated call does not add them
  // twice.
  if (storage.names().empty()) {
    storage.add(IS_NONE, "IS_NONE", "none");
    storage.add(IS_EQUIP, "IS_EQUIP", "equip");
    storage.add(IS_BAG, "IS_BAG", "bag");
    storage.add(IS_WAREHOUSE, "IS_WAREHOUSE", "warehouse");
    storage.add(IS_ABILITY, "IS_ABILITY", "ability");
    storage.add(IS_QBAR, "IS_QBAR", "qbar");
    storage.add(IS_SHOP, "IS_SHOP", "shop");
    storage.add(IS_TRADE, "IS_TRADE", "trade");
    storage.add(IS_GRIND, "IS_GRIND", "grind");
  }
  refl::EnumDescription& options = refl::enumDescription<ItemOptionType>();
  if (options.names().empty()) {
    options.add(NORMAL, "NORMAL", "normal");
    options.add(SHADOW, "SHADOW", "shadow");
    options.add(UNKNOWN, "UNKNOWN", "unknown");
  }
}

// Any character counts, a space included; with no node to check the answer is false.
bool LexemIfNotEmpty::test(const HintContext& context) {
  return lexem && buildToText(*lexem, context).length() > 0;
}

void LexemIfNotEmpty::serialize(refl::Archive& ar) {
  LexemIf::serialize(ar);
  serializeSubLexem(ar, lexem, "lexem", "^>100>Проверить");
}

bool LexemIfString::test(const HintContext& context) {
  // Without a node the text is empty, which still matches an empty string among those in use.
  // Strings beyond size are ignored.
  const TString<char16_t> text = lexem ? buildToText(*lexem, context) : TString<char16_t>();
  const TString<char16_t>* strings[] = {&string1, &string2, &string3};
  for (int i = 0; i < size && i < 3; ++i) {
    if (text == *strings[i]) return true;
  }
  return false;
}

void LexemIfString::serialize(refl::Archive& ar) {
  LexemIf::serialize(ar);
  ar(size, "size", "^>20>Кол-во");
  // The size is read before the strings because it decides which of them are serialized: 7 becomes
  // 3 and all three follow, 0 becomes 1 and only the first does.
  size = size < 1 ? 1 : size > 3 ? 3 : size;
  ar(string1, "string1", "^>50>Строка1");
  if (size >= 2) ar(string2, "string2", "^>50>Строка2");
  if (size == 3) ar(string3, "string3", "^>50>Строка3");
  serializeSubLexem(ar, lexem, "lexem", "^>100>Проверить");
}

bool LexemIfOr::test(const HintContext& context) {
  // Empty, disabled and non-condition elements are passed over, and the first true one ends the
  // search. Only test is called, so nothing is written to the hint. An empty list is false.
  for (const refl::SharedPtr<Lexem>& element : lexemsOr) {
    if (!element || !element->enabled) continue;
    auto* condition = dynamic_cast<LexemIf*>(element.get());
    if (condition && condition->test(context)) return true;
  }
  return false;
}

void LexemIfOr::serialize(refl::Archive& ar) {
  LexemIf::serialize(ar);
  serializeLexemList(ar, lexemsOr, "lexemsOr", "[<>100>]Условия");
}

bool LexemIfStorageType::test(const HintContext& context) { return context.storage == storage; }

void LexemIfStorageType::serialize(refl::Archive& ar) {
  LexemIf::serialize(ar);
  ar(storage, "storage", "^Тип");
}

bool LexemIfAdvancedHints::test(const HintContext&) {
  const Config* config = Config::globalPtr();
  return config && config->advancedHints;
}

bool LexemIfItemOn::test(const HintContext& context) {
  const LogicPlayer* player = currentLogicPlayer();
  return context.logicItem && player && player->hasItem(context.logicItem->id);
}

bool LexemIfItemType::test(const HintContext& context) {
  const LogicItem* item = context.logicItem;
  // A zero second or third type accepts any, but the first must always match. Types 2, 0, 0 accept
  // every item whose first type is 2.
  return item && item->type0 == static_cast<std::uint32_t>(type0) &&
         (type1 == 0 || item->type1 == static_cast<std::uint32_t>(type1)) &&
         (type2 == 0 || item->type2 == static_cast<std::uint32_t>(type2));
}

void LexemIfItemType::serialize(refl::Archive& ar) {
  LexemIf::serialize(ar);
  // Outside an editor the plain ids are stored, with no look-up in the class table.
  if (!ar.isEdit()) {
    ar(type0, "type0", nullptr);
    ar(type1, "type1", nullptr);
    ar(type2, "type2", nullptr);
    return;
  }
  const int old0 = type0;
  editItemClass(ar, type0, 0, "type0", "^>100>Тип0");
  // The second type's choices are the children of the first, so a changed first type clears it.
  // The change may be the user's pick or an id that editItemClass dropped.
  if (type0 != old0) type1 = 0;
  const int old1 = type1;
  editItemClass(ar, type1, type0, "type1", "^>100>Тип1");
  if (type1 != old1) type2 = 0;
  editItemClass(ar, type2, type1, "type2", "^>100>Тип2");
}

bool LexemIfItemOptions::test(const HintContext& context) {
  // The masked flag is either 0 or 256, so only a type with one of these numeric values can match.
  return context.item && static_cast<int>(context.item->flags() & 256u) == static_cast<int>(type);
}

void LexemIfItemOptions::serialize(refl::Archive& ar) {
  LexemIf::serialize(ar);
  ar(type, "type", "^Тип");
}

bool LexemIfItemSealed::test(const HintContext& context) {
  if (!context.item) return false;
  const SchemaVectorHandle& values = context.item->values();
  // Both sides are cut to whole numbers first: 1.2 against 1.9 is false, 1.9 against 2.0 is true.
  return truncated(values.get(11)) < truncated(values.get(19));
}

bool LexemIfItemRequiredLevelOk::test(const HintContext& context) {
  const LogicPlayer* player = currentLogicPlayer();
  return context.logicItem && player && player->level() >= context.logicItem->requiredLevel;
}

bool LexemIfRequiredClassAny::test(const HintContext& context) {
  // Needs every bit of the mask set, which is what -1 means; a mask merely covering the player's
  // class does not count.
  return context.logicItem && context.logicItem->requiredClassMask == -1;
}

bool LexemIfRequiredClassOk::test(const HintContext& context) {
  const LogicPlayer* player = currentLogicPlayer();
  // Compares with the class given in the context, not with the item's mask as
  // LexemIfRequiredClassesOk does.
  return player && static_cast<std::uint32_t>(context.classId) == player->classId();
}

bool LexemIfRequiredClassesOk::test(const HintContext& context) {
  const LogicPlayer* player = currentLogicPlayer();
  if (!context.logicItem || !player) return false;
  const std::int32_t mask = context.logicItem->requiredClassMask;
  const std::uint32_t n = player->classId();
  if (classMaskHas(mask, n)) return true;
  // An item for a parent class also suits its child classes. With mask 4, a player of class 9
  // fails on bit 8 but passes if the parent is class 3, on bit 2. Only one step up is tried.
  const logic_char_class* charClass = findCharClass(n);
  return charClass && classMaskHas(mask, charClass->parentId);
}

bool LexemIfRequiredSexOk::test(const HintContext& context) {
  const LogicPlayer* player = currentLogicPlayer();
  // Here the sex is the bit number itself, without the minus 1 used for classes: a required value
  // of 2 accepts only sex 1, and 3 accepts 0 and 1.
  return context.logicItem && player &&
         ((static_cast<std::uint32_t>(context.logicItem->requiredSex) >> (player->sex() & 31u)) & 1u) != 0;
}

bool LexemIfRequiredSexBoth::test(const HintContext& context) {
  return context.logicItem && context.logicItem->requiredSex == 3;
}

bool LexemIfItemInfluencesEmpty::test(const HintContext& context) {
  // No item counts as having no influences. Influences that are present but inactive for this item
  // do not make the answer false.
  if (!context.logicItem) return true;
  for (const LogicItem::Influence& influence : context.logicItem->influences) {
    if (context.logicItem->isInfluenceActive(influence, context.item)) return false;
  }
  return true;
}

bool LexemIfEquip::test(const HintContext& context) { return equipOf(context) != nullptr; }

bool LexemIfBuff::test(const HintContext& context) { return context.buff != nullptr; }

bool LexemIfBuffLevelMin::test(const HintContext& context) {
  // Reads the level from the context's buff, whereas LexemIfBuffLevelMax takes it from the script
  // buff.
  return context.buff && truncated(context.buff->get(18)) == 0;
}

bool LexemIfBuffLevelMax::test(const HintContext& context) {
  if (!context.buff) return false;
  const SchemaVectorHandle* current = currentScriptBuff();
  // With no script buff the level is 0, which equals the maximum only for a buff whose maximum is
  // 0.
  const int level = current ? truncated(current->get(18)) : 0;
  return level == context.buff->maxStackCount;
}

void LexemIfSet::build(TString<char16_t>& out, const HintContext& context) {
  const LogicEquip* equip = equipOf(context);
  if (!equip || !itemSetHasBuff(*equip)) return;
  const logic_item* set = findItem(equip->setId);
  if (!set) return;
  // The children see the set's item in place of the equipment through a copy, so the caller's
  // context is unchanged and its other fields carry over.
  HintContext inner = context;
  inner.logicItem = set->body.get();
  buildChildren(out, inner);
  // Cleared only after the children are built, because nodes such as LexemIfBuffLevelMax read the
  // script buff while they build.
  clearScriptBuff();
}
