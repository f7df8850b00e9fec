/*
 * Writes the ability, buff and card parts of a hint as text. A node's build appends its own piece
 * to the shared output when the context holds the record it needs, then runs buildChildren with
 * the same context, so children follow their parent's text and are built even when the record is
 * absent. Numbers come from the record's numbered values through get, with times passing through
 * formatDuration. Buff levels have two sources: the context's buff and the current script buff.
 */
#include "hints/ability_nodes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "hints/hint_build.h"
#include "interface/script/script_text.h"
#include "logic/formula/rules.h"
#include "logic/records/abilities.h"
#include "logic/schema/schema.h"
#include "logic/script/logic_script.h"
#include "logic/storage/logic_storage.h"
#include "platform/text.h"

namespace {

void append(TString<char16_t>& out, std::u16string_view text) {
  out.append(text.data(), static_cast<int>(text.size()));
}

// A record's description: its formulas evaluated for it, then its tags expanded.
void appendDescription(TString<char16_t>& out, const SchemaVectorHandle& record, const std::u16string& text) {
  // Formulas go first, so tags in their result are expanded too. Working on a local string keeps
  // the tag pass away from text already in the output.
  TString<char16_t> described(std::u16string_view(formatFormula(record, text)));
  TranslateTextTags(described, nullptr);
  out += described;
}

// Writes the level as decimal text into the formula of value 18, the one read back with get(18); a
// buff without a vector is left alone.
void setBuffLevel(logic_buff& buff, int level) {
  if (buff.vector) setPosition18Formula(*buff.vector, TString<char>::fromInt(level).view());
}

}  // namespace

// For example, 75.5 is cut to 75, giving 1 minute and a rest of 15, while 2.5 keeps its fraction.
// An exact 120 gives only the minutes part, which still ends in a space.
TString<char16_t> formatDuration(float seconds) {
  TString<char16_t> text;
  float v = seconds;
  if (v == 0.0f) return text;
  if (v > 10.0f) v = std::trunc(v);
  // The factor is slightly above 1/60, so whole multiples of 60 do not truncate to one minute
  // less.
  const int minutes = FloatToIntTrunc(v * 0.016666668f);
  const float rest = v - 60.0f * static_cast<float>(minutes);
  if (minutes != 0) {
    text += Int64ToWString(minutes);
    text += u' ';
    text += Localize(u"мин.");
    text += u' ';
  }
  if (rest != 0.0f) {
    text += formatFloat(double(rest), 4);
    text += u' ';
    text += Localize(u"сек.");
  }
  return text;
}

void LexemAbilityName::build(TString<char16_t>& out, const HintContext& context) {
  if (context.ability) append(out, context.ability->name);
  buildChildren(out, context);
}

void LexemAbilityDescription::build(TString<char16_t>& out, const HintContext& context) {
  if (context.ability) appendDescription(out, *context.ability, context.ability->hint);
  buildChildren(out, context);
}

void LexemAbilityCharClass::build(TString<char16_t>& out, const HintContext& context) {
  // The storage must exist before a class is looked up; an unknown class id adds nothing.
  if (context.ability && module_logic_storage_c::instance()) {
    if (const logic_char_class* c = findCharClass(context.ability->classId)) append(out, c->name);
  }
  buildChildren(out, context);
}

void LexemAbilityCost::build(TString<char16_t>& out, const HintContext& context) {
  if (context.ability) out += formatFloat(double(context.ability->get(33)), 4);
  buildChildren(out, context);
}

void LexemAbilityCastTime::build(TString<char16_t>& out, const HintContext& context) {
  if (context.ability) out += formatDuration(context.ability->get(13));
  buildChildren(out, context);
}

void LexemAbilityAttackTime::build(TString<char16_t>& out, const HintContext& context) {
  if (context.ability) out += formatDuration(context.ability->get(11));
  buildChildren(out, context);
}

void LexemAbilityCooldownTime::build(TString<char16_t>& out, const HintContext& context) {
  // The attack time, value 11, is the lower bound: a cooldown of 1 with an attack time of 2.5
  // shows 2.5.
  if (const logic_ability* a = context.ability) out += formatDuration(std::max(a->get(16), a->get(11)));
  buildChildren(out, context);
}

void LexemAbilityDistance::build(TString<char16_t>& out, const HintContext& context) {
  if (context.ability) out += formatFloat(double(context.ability->get(17)), 4);
  buildChildren(out, context);
}

void LexemBuffName::build(TString<char16_t>& out, const HintContext& context) {
  if (context.buff) append(out, context.buff->name);
  buildChildren(out, context);
}

void LexemBuffDescription::build(TString<char16_t>& out, const HintContext& context) {
  if (logic_buff* buff = context.buff) {
    const int level = FloatToIntTrunc(buff->get(18));
    // The level is changed in the buff itself because the formulas read it from there. At level 2
    // of 3 the text is made for 3; at 3 of 3 it stays 3. It must be put back before the children
    // are built, since they share this buff.
    if (up) setBuffLevel(*buff, std::min(level + 1, buff->maxStackCount));
    appendDescription(out, *buff, buff->hint);
    if (up) setBuffLevel(*buff, level);
  }
  buildChildren(out, context);
}

void LexemBuffDescription::serialize(refl::Archive& ar) {
  Lexem::serialize(ar);
  ar(up, "up", "^Следующий уровень");
}

void LexemBuffLevel::build(TString<char16_t>& out, const HintContext& context) {
  if (context.buff) {
    // The context's buff only decides whether a number is written; the number is the script buff's
    // value 18, or 0 without one.
    const SchemaVectorHandle* current = currentScriptBuff();
    out += formatFloat(double(current ? current->get(18) : 0.0f), 4);
  }
  buildChildren(out, context);
}

void LexemBuffLevelMax::build(TString<char16_t>& out, const HintContext& context) {
  if (context.buff) out += Int64ToWString(context.buff->maxStackCount);
  buildChildren(out, context);
}

void LexemCards::build(TString<char16_t>& out, const HintContext& context) {
  if (context.item) {
    for (const std::uint32_t card : context.item->cardSlots()) {
      // A zero slot is an empty one and still gets a picture, so the row keeps its length. An icon
      // cards/a.png is shown from ui/icons/cardsHint/a.png.
      if (card != 0) {
        const LogicItem* body = logicItemBody(card);
        std::u16string icon;
        if (body) plat::cp1251ToUtf16(body->icon, icon);
        TString<char16_t> path(std::u16string_view{icon});
        path.replace(u"cards/", u"cardsHint/");
        out += u"<img=ui/icons/";
        out += path;
        out += u'>';
      } else {
        out += u"<img=ui/icons/cardsHint/empty.png>";
      }
      out += u"<space=3>";
    }
  }
  buildChildren(out, context);
}
