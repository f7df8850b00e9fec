// The enumerations of the model parameters: how a model stands on the ground, which body
// part it is, where hit models hang on it, its element and weapon kinds. Each travels
// through refl archives by its identifier; RegisterModelEnums fills their descriptions
// at start-up.
#pragma once
#include <cstdint>

enum PartType : int32_t {
  PT_NONE = 0,
  PT_HEAD = 1,
  PT_HAIR = 2,
  PT_HEADGEAR = 3,
  PT_FACE = 4,
  PT_ARMOR = 5,
  PT_CAPE = 6,
  PT_KNEES = 7,
  PT_BROOCH = 8,
  PT_GLOVES = 9,
  PT_SHOULDERS = 10,
  PT_PANTS = 11,
  PT_FOOTGEAR = 12,
  PT_SKIRT = 13,
};

enum AttachType : int32_t {
  AT_ROOT = 0,
  AT_HIT = 1,
  AT_HIT_RADIUS = 2,
  AT_BILLBOARD = 3,
  AT_MOUNT = 4,
  AT_INFO = 5,
  AT_WORLD = 6,
};

enum OrientationType : int32_t {
  OT_HUMAN = 0,
  OT_HORSE = 1,
  OT_SPIDER = 2,
  OT_FIXED = 3,
};

enum SoundEnable : int32_t {
  SEN_DEFAULT = 0,
  SEN_YES = 1,
  SEN_NO = 2,
};

enum ElementType : int32_t {
  ET_EARTH = 0,
  ET_WIND = 1,
  ET_WATER = 2,
  ET_FIRE = 3,
  ET_CHAOS = 4,
  ET_POISON = 5,
  ET_NEUTRAL = 6,
};
constexpr int kElementTypeCount = 7;

enum WeaponType : int32_t {
  WT_NONE = 0,
  WT_FIST = 1,
  WT_DAGGER = 2,
  WT_SWORD = 3,
  WT_SWORD2H = 4,
  WT_AXE = 5,
  WT_AXE2H = 6,
  WT_HAMMER = 7,
  WT_HAMMER2H = 8,
  WT_SPEAR = 9,
  WT_ROD = 10,
  WT_MORTAR = 11,
  WT_BOW = 12,
  WT_CROSSBOW = 13,
  WT_RIFLE = 14,
  WT_PISTOL = 15,
  WT_BOOK = 16,
  WT_SHIELD = 17,
  WT_ORB = 18,
  WT_SCYTHE2H = 19,
  WT_GLOVE = 20,
};
constexpr int kWeaponTypeCount = 21;

enum WeaponSoundType : int32_t {
  WST_NONE = 0,
  WST_BASIC = 1,
  WST_SCI_FI = 2,
  WST_POWDER = 3,
};
constexpr int kWeaponSoundTypeCount = 4;

// The labels of the element, weapon and weapon sound kinds by value: the descriptions'
// captions, and the keys under which the game-wide model parameters store their models.
extern const char* const kElementTypeLabels[kElementTypeCount];
extern const char* const kWeaponTypeLabels[kWeaponTypeCount];
extern const char* const kWeaponSoundTypeLabels[kWeaponSoundTypeCount];

// The attach point kinds a model's attach type leads to: hit models hang at the hit
// point, information models at the information point, and any other attach type names
// no point (one past the last kind).
constexpr int32_t kAttachPointHit = 17;
constexpr int32_t kAttachPointInfo = 18;
constexpr int32_t kAttachPointNone = 28;

// The attach point kind where a model of this attach type is shown on an entity.
int32_t AttachPointOfType(AttachType type);

// Fills the descriptions of the pass-field kind and the enumerations above, in that
// order (start-up; a second call does nothing). ResetModelEnums empties them again, so
// that they hold no memory when the allocator is checked at exit.
void RegisterModelEnums();
void ResetModelEnums();
