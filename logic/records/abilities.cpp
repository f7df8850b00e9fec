/*
 * Reads and writes ability and buff records through an archive and answers whether the current
 * player may use them. After the keyed fields, a plain read (input, not edit) also derives values:
 * an ability caches some of its schema values in typed members, and both records copy typed fields
 * back into fixed positions of their vector. The player checks go through currentLogicPlayer() and
 * answer false when there is none.
 */
#include "logic/records/abilities.h"

#include "core/math/float_math.h"
#include "logic/schema/player.h"
#include "logic/storage/logic_storage.h"

void logic_ability::serialize(refl::Archive& ar) {
  LogicSchema::serialize(ar);
  ar(classId, "class", "class");
  ar(abilityUser, "abilityUser", "abilityUser");
  ar(hint, "hint", "hint");
  ar(icon, "icon", "&Icon");
  ar(animation, "animation", "animation");
  ar(hitModel, "hitModel", "hitModel");
  ar(hitModel2, "hitModel2", "hitModel2");
  ar(bulletModel, "bulletModel", "bulletModel");
  ar(aoeCursorModel, "aoeCursorModel", "aoeCursorModel");
  ar(enabled, "enabled", "enabled");
  ar(talentId, "talentId", "talentId");
  ar(options, "options", "options");
  ar(useRights, "useRights", "useRights");
  ar(errorMessage, "errorMessage", "errorMessage");
  ar(portalKind, "portalKind", "portalKind");
  ar(rememberPoint, "rememberPoint", "rememberPoint");
  // Everything below is derived, so it is skipped when writing and when an editor is attached; an
  // edit therefore does not refresh the cached members.
  if (!ar.isInput() || ar.isEdit()) return;
  if (icon.empty()) icon = "default.png";
  skillInt34 = FloatToIntTrunc(get(34));
  skillFlag15 = get(15) == 1.0f;
  skillFlag12 = get(12) == 1.0f;
  skillFlag25 = get(25) == 1.0f;
  skillIs3At10 = get(10) == 3.0f;
  skillInt5 = FloatToIntTrunc(get(5));
  // Vector values are floats, so options arrives exactly only up to 2^24 in magnitude.
  if (vector) setValueAt(*vector, 28, float(options));
}

void logic_buff::serialize(refl::Archive& ar) {
  LogicSchema::serialize(ar);
  ar(hint, "hint", "&hint");
  ar(icon, "icon", "&Icon");
  ar(charClass, "charClass", "charClass");
  ar(level, "level", "level");
  ar(type, "type", "type");
  ar(hitModel, "hitModel", "hitModel");
  ar(hitModel2, "hitModel2", "hitModel2");
  ar(kind, "kind", "kind");
  ar(options, "options", "options");
  ar(maxStackCount, "maxStackCount", "maxStackCount");
  ar(unique, "unique", "unique");
  ar(abilityId, "abilityId", "abilityId");
  if (!ar.isInput() || ar.isEdit()) return;
  // These schema values are stored under their own names in the record and are read one by one.
  for (const char* name : {"Duration", "AtkElement", "Freq", "F1", "F2", "F3", "F4", "F5"}) {
    readSchemaProperty(name, *this, ar);
  }
  if (!vector) return;
  setValueAt(*vector, 11, float(id));
  setValueAt(*vector, 13, float(level));
  setValueAt(*vector, 12, float(kind));
  setValueAt(*vector, 16, float(options));
}

bool CanUseAbilityNow(const logic_ability& ability) {
  LogicPlayer* player = currentLogicPlayer();
  if (!player) return false;
  // A useRights of 0 asks for no rights; otherwise one shared bit is enough. Failing here is
  // final, and not even the talent below can make up for it.
  if (ability.useRights != 0 && (ability.useRights & player->rights()) == 0) return false;
  if (ability.enabled) {
    const std::uint32_t k = player->classId();
    if (ability.classId == 1000 || ability.classId == k) return true;
    const logic_char_class* c = findCharClass(k);
    // Only the direct parent class is tried, not further ancestors. Parent 0 means none, so it
    // must not match an ability whose classId is 0.
    const std::uint32_t parent = c ? c->parentId : 0;
    if (parent != 0 && ability.classId == parent) return true;
  }
  // Reached when the class rule is off or did not match; the talent alone then decides, and
  // talentId 0 grants nothing.
  return ability.talentId != 0 && player->hasTalent(ability.talentId);
}

bool meetsLevelRequirement(const SchemaVectorHandle& record) {
  const LogicPlayer* player = currentLogicPlayer();
  // The requirement is truncated, so a stored 10.9 is met at level 10.
  return player && player->level() >= FloatToIntTrunc(record.get(26));
}

bool playerHasRights(std::uint32_t low, std::uint32_t high) {
  const LogicPlayer* player = currentLogicPlayer();
  // high is widened before the shift, since shifting a 32-bit value by 32 is undefined. An empty
  // mask answers false, unlike a useRights of 0 above.
  const std::uint64_t mask = (std::uint64_t(high) << 32) | low;
  return player && (mask & player->rights()) != 0;
}
