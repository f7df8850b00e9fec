/*
 * Writes what a hint says about an item, reading the context's item instance, logic record, buff
 * or current influence. Loop nodes run their children once per class, influence or set item and
 * pass each run a changed copy of the context or a fresh one, which is how the name and gain nodes
 * inside them learn what to print. Equipment and set nodes find their data by casting the logic
 * record, and add no text of their own when it is of another kind. The loops clear the script buff
 * when they finish, so one set before them is no longer current for the nodes that follow.
 */
#include "hints/item_nodes.h"

#include <algorithm>
#include <string>

#include "app/config/prm.h"
#include "app/config/prm_records.h"
#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "hints/conditions.h"
#include "hints/hint_build.h"
#include "interface/forms/text_helpers.h"
#include "logic/records/abilities.h"
#include "logic/schema/player.h"
#include "logic/script/logic_script.h"
#include "logic/storage/logic_storage.h"
#include "logic/values/schema_values.h"
#include "refl/StringAdapters.h"

namespace {

int truncated(float v) { return FloatToIntTrunc(v); }

void append(TString<char16_t>& out, std::u16string_view text) {
  out.append(text.data(), static_cast<int>(text.size()));
}

// Null for a null record as well as for one of another kind, so callers need to test only this
// pointer.
const LogicEquip* equipOf(const HintContext& context) { return dynamic_cast<const LogicEquip*>(context.logicItem); }
const LogicSet* setOf(const HintContext& context) { return dynamic_cast<const LogicSet*>(context.logicItem); }

bool storageReady() { return module_logic_storage_c::instance() != nullptr; }

// 2 for the two-handed weapon types (1 and 15): their attack time counts twice.
float attackFactor(const LogicEquip& equip) {
  return equip.weaponType == 1 || equip.weaponType == 15 ? 2.0f : 1.0f;
}

}  // namespace

float lexemItemCalcValue(const LogicItemInstance& item, std::string_view name) {
  const SchemaVectorHandle& values = item.values();
  if (!values.vector) return 0.0f;
  // An unknown name comes back as a negative position, which is turned into 0 here and never
  // reaches get().
  const std::int32_t position = values.vector->positionOf(name);
  return position < 0 ? 0.0f : values.get(position);
}

void LexemItemName::build(TString<char16_t>& out, const HintContext& context) {
  if (context.item) append(out, context.item->elementText(true));
  if (context.logicItem) {
    TString<char16_t> name(std::u16string_view(context.logicItem->name));
    // This changes a copy; the record's own name keeps its blanks.
    name.replace(u" ", u"<nbsp>");
    out += name;
  }
  buildChildren(out, context);
}

void LexemItemDescription::build(TString<char16_t>& out, const HintContext& context) {
  if (context.logicItem) append(out, context.logicItem->desc);
  buildChildren(out, context);
}

void LexemItemType::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicItem* item = context.logicItem; item && storageReady()) {
    // The last nonzero class wins: type0 5, type1 12 and type2 0 look up class 12.
    const std::uint32_t id = item->type2 != 0 ? item->type2 : item->type1 != 0 ? item->type1 : item->type0;
    if (const logic_item_class* itemClass = findItemClass(id)) append(out, itemClass->name);
  }
  buildChildren(out, context);
}

void LexemItemSalePrice::build(TString<char16_t>& out, const HintContext& context) {
  if (context.logicItem && context.item) {
    // Goods on sale carry the count -1; a count below 1 stands for one item.
    const std::int16_t count = context.item->count();
    // At cost 50, a count of -1 gives 50 and a count of 3 gives 150.
    const std::uint32_t units = count < 1 ? 1u : static_cast<std::uint32_t>(count);
    out += Int64ToWString(static_cast<std::int64_t>(units * context.logicItem->cost));
  }
  buildChildren(out, context);
}

void LexemItemGradeColor::build(TString<char16_t>& out, const HintContext& context) {
  // Returning before the opening tag keeps the tags paired.
  if (!context.item) return;
  append(out, ColorTagFromColor4f(itemGradeColor(context.item->values())));
  buildChildren(out, context);
  out += u"</color>";
}

void LexemItemCalc::build(TString<char16_t>& out, const HintContext& context) {
  const LogicItemInstance* item = context.item;
  if (!item) return;
  // The two special names are tested before the schema lookup, so a schema property of the same
  // name is not reached from here. A zero value prints nothing, but the children are still built.
  // A price of 500 prints alone for a count of 1, and after the count and the multiplication sign
  // for a count of 3.
  if (type.equals("Cost")) {
    if (const std::int64_t price = item->price(); price != 0) {
      if (item->count() >= 2) {
        out += Int64ToWString(item->count());
        out += u" х ";
      }
      out += Int64ToWString(price);
    }
  } else if (type.equals("ChanceBonus")) {
    if (context.logicItem && context.logicItem->chanceBonus != 0) out += Int64ToWString(context.logicItem->chanceBonus);
  } else if (const float v = lexemItemCalcValue(*item, type.view()); v != 0.0f) {
    out += formatFloat(double(v), 4);
  }
  buildChildren(out, context);
}

void LexemItemCalc::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(type, "type", "^Тип");
}

void LexemItemSeals::build(TString<char16_t>& out, const HintContext& context) {
  if (!context.item) return;
  const SchemaVectorHandle& values = context.item->values();
  // Both values are cut to whole numbers. With 3 seals and grade 1, picture 1 gets the "disabled"
  // suffix while 2 and 3 stay plain; a seal count of 0 or less draws nothing.
  const int seals = std::min(truncated(values.get(19)), kMaxSealPictures);
  const int grade = truncated(values.get(11));
  for (int i = 1; i <= seals; ++i) {
    out += u"<img=ui/icons/iface/stamp";
    out += Int64ToWString(i);
    if (i <= grade) out += u"disabled";
    out += u".png,3>";
  }
}

void LexemItemRequiredLevel::build(TString<char16_t>& out, const HintContext& context) {
  if (context.logicItem) out += Int64ToWString(context.logicItem->requiredLevel);
  buildChildren(out, context);
}

void LexemRequiredClass::build(TString<char16_t>& out, const HintContext& context) {
  if (context.classId != 0 && storageReady()) {
    // LexemItemRequirements sets classId for each of its passes; an id without a record adds no
    // name.
    if (const logic_char_class* c = findCharClass(static_cast<std::uint32_t>(context.classId))) append(out, c->name);
  }
  buildChildren(out, context);
}

void LexemRequiredSex::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicItem* item = context.logicItem) {
    out += Localize(item->requiredSex == 1 ? u"Мужской" : item->requiredSex == 2 ? u"Женский" : u"Любой");
  }
  buildChildren(out, context);
}

void LexemItemRequirements::build(TString<char16_t>& out, const HintContext& context) {
  const LogicEquip* equip = equipOf(context);
  if (!equip) return;
  // The copy keeps the outer serial, so a LexemTextFor among the children sees the passes as one
  // loop and can separate the class names.
  HintContext inner = context;
  const std::int32_t mask = equip->requiredClassMask;
  // The comparison is exact: a mask with these twelve bits and others besides goes through the
  // loop instead.
  if (mask == 0xFFF) {
    out += LocalizeText(textAny);
  } else if (storageReady()) {
    const LogicTable& classes = module_logic_storage_c::charClasses();
    for (int i = 0; i < classes.count(); ++i) {
      const std::uint32_t n = classes[i]->id;
      // Class n is bit n - 1, so a mask of 5 allows classes 1 and 3. The limit keeps ids from 1000
      // up out of a test whose bit number wraps modulo 32.
      if (n >= 1000 || !classMaskHas(mask, n)) continue;
      inner.classId = static_cast<int>(n);
      buildChildren(out, inner);
    }
  }
  clearScriptBuff();
}

void LexemItemRequirements::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(textAny, "textAny", "^Любой");
}

void LexemItemInfluences::build(TString<char16_t>& out, const HintContext& context) {
  const LogicItem* item = context.logicItem;
  if (!item) return;
  HintContext plain = context;
  for (const LogicItem::Influence& p : item->influences) {
    if (!item->isInfluenceActive(p, context.item)) continue;
    // The two settings pick groups that do not overlap: true keeps grade 0, false keeps the other
    // grades.
    if (zeroGrade ? p.grade != 0 : p.grade == 0) continue;
    if (p.buffId == 0) {
      plain.influence = &p;
      buildChildren(out, plain);
    } else if (lexemBuff) {
      // The buff's pass sees the buff influence itself.
      HintContext withBuff = plain;
      withBuff.influence = &p;
      // When no buff record is found the children are still built, with a null buff and no script
      // buff set by this pass.
      withBuff.buff = storageReady() ? findBuff(p.buffId) : nullptr;
      if (withBuff.buff) setCurrentScriptBuff(*withBuff.buff);
      buildChildren(out, withBuff);
      // Cleared within the loop so that the next influence is not built under this one's buff.
      clearScriptBuff();
    }
  }
  clearScriptBuff();
}

void LexemItemInfluences::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(zeroGrade, "zeroGrade", "^Нулевой грейд");
  serializeSubLexem(ar, lexemBuff, "lexemBuff", "<Бафф");
}

void LexemInfluenceName::build(TString<char16_t>& out, const HintContext& context) {
  if (context.influence) out += statDisplayName(TString<char16_t>(std::u16string_view(context.influence->name)));
  buildChildren(out, context);
}

void LexemInfluenceGain::build(TString<char16_t>& out, const HintContext& context) {
  if (context.influence) append(out, influenceText(*context.influence));
  buildChildren(out, context);
}

void LexemEquipAttackTime::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicEquip* e = equipOf(context); e && e->atkSpeed != 0.0f) {
    // An atkSpeed of 1.5 on weapon type 15 gives 3.
    out += formatFloat(double(attackFactor(*e) * e->atkSpeed), 4);
  }
  buildChildren(out, context);
}

void LexemEquipAtk::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicEquip* e = equipOf(context); e && context.item) {
    // The number comes from the record alone, though an item must be present. It is truncated
    // before the zero test, so 0.8 prints nothing.
    if (const int a = truncated(e->atk); a != 0) out += Int64ToWString(a);
  }
  buildChildren(out, context);
}

void LexemEquipAtkBonus::build(TString<char16_t>& out, const HintContext& context) {
  if (equipOf(context) && context.item) {
    // Position 1 holds the attack bonus that LexemEquipDPS adds to the record's attack.
    if (const int b = truncated(context.item->values().get(1)); b != 0) out += Int64ToWString(b);
  }
  buildChildren(out, context);
}

void LexemEquipDPS::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicEquip* e = equipOf(context); e && context.item && e->atkSpeed != 0.0f) {
    const float bonus = context.item->values().get(1);
    // Attack 90, bonus 10 and atkSpeed 1 on weapon type 1 give (10 + 90) / (2 * 1) = 50. The
    // atkSpeed test above prevents a division by zero.
    const float dps = (bonus + e->atk) / (attackFactor(*e) * e->atkSpeed);
    if (const int d = truncated(dps); d != 0) out += Int64ToWString(d);
  }
  buildChildren(out, context);
}

void LexemEquipDef::build(TString<char16_t>& out, const HintContext& context) {
  // Tested without truncation, unlike the attack values, so a defence of 0.5 still counts as
  // present.
  if (const LogicEquip* e = equipOf(context); e && e->def != 0.0f) out += formatFloat(double(e->def), 4);
  buildChildren(out, context);
}

void LexemEquipMagicDef::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicEquip* e = equipOf(context); e && e->magicDef != 0.0f) out += formatFloat(double(e->magicDef), 4);
  buildChildren(out, context);
}

void LexemSetSize::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicSet* set = setOf(context)) out += Int64ToWString(static_cast<std::int64_t>(set->setItems.size()));
  buildChildren(out, context);
}

void LexemSetItemsOn::build(TString<char16_t>& out, const HintContext& context) {
  if (const LogicSet* set = setOf(context)) out += Int64ToWString(countWornSetItems(*set));
  buildChildren(out, context);
}

void LexemSetItems::build(TString<char16_t>& out, const HintContext& context) {
  const LogicSet* set = setOf(context);
  if (!set) return;
  // The outer item and influence are not carried over, so the children see only each set item's
  // logic record. The new serial makes separators start again with their first text.
  HintContext fresh;
  fresh.serial = nextHintSerial();
  for (const std::uint32_t id : set->setItems) {
    fresh.logicItem = logicItemBody(id);
    buildChildren(out, fresh);
  }
  clearScriptBuff();
}

void LexemSetBuff::build(TString<char16_t>& out, const HintContext& context) {
  const LogicSet* set = setOf(context);
  if (!set) return;
  HintContext fresh;
  fresh.serial = nextHintSerial();
  fresh.buff = storageReady() ? findBuff(set->buffId) : nullptr;
  const LogicPlayer* player = currentLogicPlayer();
  // The active entry replaces only the script buff; fresh.buff remains the stored record. Without
  // a player or an active entry, the record's own values are used.
  if (const SchemaVectorHandle* active = player ? player->activeBuff(set->buffId) : nullptr) {
    setCurrentScriptBuff(*active);
  } else if (fresh.buff) {
    setCurrentScriptBuff(*fresh.buff);
  }
  buildChildren(out, fresh);
  clearScriptBuff();
}
