/*
 * Holds the label tables of the element, weapon and weapon sound kinds, maps attach types to
 * attach points, and fills or empties the reflection descriptions of the model enumerations.
 * Registration takes the captions of those three kinds from the tables, so the tables have to be
 * in enum order. Registering and resetting cover the same eight enumerations, and a new one has to
 * be added to both.
 */
#include "models/params/model_enums.h"

#include <new>

#include "models/params/model_params.h"
#include "refl/EnumDescription.h"
#include "refl/EnumTable.h"

namespace {

// Destroys the description and builds an empty one at the same address, so its memory is freed
// while the object stays alive for later use or destruction. Entries obtained from it earlier are
// no longer valid.
template <class E>
void reset() {
  refl::EnumDescription& d = refl::enumDescription<E>();
  d.~EnumDescription();
  new (&d) refl::EnumDescription();
}

}  // namespace

// Indexed by enum value. The labels also serve as storage keys, so rewording one changes a key;
// ET_WIND, for instance, is stored as "air". A missing entry would compile and leave a null at the
// end.
const char* const kElementTypeLabels[kElementTypeCount] = {"earth",  "air",    "water",  "fire",
                                                           "chaos",  "poison", "neutral"};
// The order must match WeaponType: index 4 is "sword2h" for WT_SWORD2H, index 20 "glove" for
// WT_GLOVE.
const char* const kWeaponTypeLabels[kWeaponTypeCount] = {
    "none", "fist", "dagger", "sword",  "sword2h",  "axe",    "axe2h", "hammer", "hammer2h", "spear", "rod",
    "mortar", "bow", "crossbow", "rifle", "pistol", "book", "shield", "orb",   "scythe2h", "glove"};
const char* const kWeaponSoundTypeLabels[kWeaponSoundTypeCount] = {"none", "basic", "sci-fi", "powder"};

int32_t AttachPointOfType(AttachType type) {
  switch (type) {
    case AT_HIT:
    case AT_HIT_RADIUS:
      return kAttachPointHit;
    case AT_INFO:
      return kAttachPointInfo;
    // Covers the remaining attach types and also values outside the enumeration.
    default:
      return kAttachPointNone;
  }
}

void RegisterModelEnums() {
  // Each entry gives the value, the identifier used in archives and the caption. Changing an
  // identifier affects stored data, changing a caption here does not.
  refl::describeEnum<ModelParams::PassField>({
      {ModelParams::PASSFIELD_NONE, "PASSFIELD_NONE", "None"},
      {ModelParams::PASSFIELD_SIMPLE, "PASSFIELD_SIMPLE", "Simple"},
      {ModelParams::PASSFIELD_ADVANCED, "PASSFIELD_ADVANCED", "Advanced"},
      {ModelParams::PASSFIELD_HEXPLATFORM, "PASSFIELD_HEXPLATFORM", "Hex Platform"},
  });
  refl::describeEnum<PartType>({
      {PT_NONE, "PT_NONE", "none"},
      {PT_HEAD, "PT_HEAD", "head"},
      {PT_HAIR, "PT_HAIR", "hair"},
      {PT_HEADGEAR, "PT_HEADGEAR", "headgear"},
      {PT_FACE, "PT_FACE", "face"},
      {PT_ARMOR, "PT_ARMOR", "armor"},
      {PT_CAPE, "PT_CAPE", "cape"},
      {PT_KNEES, "PT_KNEES", "knees"},
      {PT_BROOCH, "PT_BROOCH", "brooch"},
      {PT_GLOVES, "PT_GLOVES", "gloves"},
      {PT_SHOULDERS, "PT_SHOULDERS", "shoulders"},
      {PT_PANTS, "PT_PANTS", "pants"},
      {PT_FOOTGEAR, "PT_FOOTGEAR", "footgear"},
      {PT_SKIRT, "PT_SKIRT", "skirt"},
  });
  refl::describeEnum<AttachType>({
      {AT_ROOT, "AT_ROOT", "root"},
      {AT_HIT, "AT_HIT", "hit"},
      {AT_HIT_RADIUS, "AT_HIT_RADIUS", "hit_radius"},
      {AT_BILLBOARD, "AT_BILLBOARD", "billboard"},
      {AT_MOUNT, "AT_MOUNT", "mount"},
      {AT_INFO, "AT_INFO", "info"},
      {AT_WORLD, "AT_WORLD", "world"},
  });
  refl::describeEnum<OrientationType>({
      {OT_HUMAN, "OT_HUMAN", "human"},
      {OT_HORSE, "OT_HORSE", "horse"},
      {OT_SPIDER, "OT_SPIDER", "spider"},
      {OT_FIXED, "OT_FIXED", "fixed"},
  });
  refl::describeEnum<SoundEnable>({
      {SEN_DEFAULT, "SEN_DEFAULT", "Temporary Yes"},
      {SEN_YES, "SEN_YES", "Yes"},
      {SEN_NO, "SEN_NO", "No"},
  });
  refl::describeEnum<ElementType>({
      {ET_EARTH, "ET_EARTH", kElementTypeLabels[ET_EARTH]},
      {ET_WIND, "ET_WIND", kElementTypeLabels[ET_WIND]},
      {ET_WATER, "ET_WATER", kElementTypeLabels[ET_WATER]},
      {ET_FIRE, "ET_FIRE", kElementTypeLabels[ET_FIRE]},
      {ET_CHAOS, "ET_CHAOS", kElementTypeLabels[ET_CHAOS]},
      {ET_POISON, "ET_POISON", kElementTypeLabels[ET_POISON]},
      {ET_NEUTRAL, "ET_NEUTRAL", kElementTypeLabels[ET_NEUTRAL]},
  });
  // Identifiers by value, parallel to the label table; inserting a weapon kind means changing both
  // at the same position.
  static constexpr const char* kWeaponNames[kWeaponTypeCount] = {
      "WT_NONE",  "WT_FIST",  "WT_DAGGER",   "WT_SWORD", "WT_SWORD2H", "WT_AXE",    "WT_AXE2H",
      "WT_HAMMER", "WT_HAMMER2H", "WT_SPEAR", "WT_ROD",   "WT_MORTAR",  "WT_BOW",    "WT_CROSSBOW",
      "WT_RIFLE", "WT_PISTOL", "WT_BOOK",    "WT_SHIELD", "WT_ORB",    "WT_SCYTHE2H", "WT_GLOVE",
  };
  refl::EnumDescription& weapons = refl::enumDescription<WeaponType>();
  // The entries are added one by one, so this check keeps a second call from adding them again.
  // After a reset WT_NONE is missing and the table is filled anew.
  if (weapons.indexOf(WT_NONE) < 0) {
    for (int i = 0; i < kWeaponTypeCount; ++i) weapons.add(i, kWeaponNames[i], kWeaponTypeLabels[i]);
  }
  refl::describeEnum<WeaponSoundType>({
      {WST_NONE, "WST_NONE", kWeaponSoundTypeLabels[WST_NONE]},
      {WST_BASIC, "WST_BASIC", kWeaponSoundTypeLabels[WST_BASIC]},
      {WST_SCI_FI, "WST_SCI_FI", kWeaponSoundTypeLabels[WST_SCI_FI]},
      {WST_POWDER, "WST_POWDER", kWeaponSoundTypeLabels[WST_POWDER]},
  });
}

// The descriptions stay usable but empty, so identifiers cannot be looked up until
// RegisterModelEnums runs again.
void ResetModelEnums() {
  reset<ModelParams::PassField>();
  reset<PartType>();
  reset<AttachType>();
  reset<OrientationType>();
  reset<SoundEnable>();
  reset<ElementType>();
  reset<WeaponType>();
  reset<WeaponSoundType>();
}
