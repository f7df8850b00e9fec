// Per-model parameters: the record a model's "params" blob holds, read through a refl
// archive. Its fields tell the rest of the game how the model behaves (scale and root
// correction, ground mode and footprint, sound and element kinds, body-part role, body
// capsules for cloths); the meaning of each belongs to its reader.
#pragma once
#include <cstdint>
#include <vector>

#include "core/math/vec.h"
#include "effects/bones/capsule.h"
#include "effects/curves/curve_data.h"
#include "models/params/model_enums.h"
#include "refl/Archive.h"

// A model uid in a list of models.
using ModelSelector = uint32_t;

// The smallest scale and root-animation scale: both divide.
constexpr float kModelScaleMin = 1.1920929e-7f;

struct ModelParams {
  // How the model blocks the navigation grid. Kept inside the record: the world's
  // navigation grid class has the bare name.
  enum PassField : int32_t {
    PASSFIELD_NONE = 0,
    PASSFIELD_SIMPLE = 1,
    PASSFIELD_ADVANCED = 2,
    PASSFIELD_HEXPLATFORM = 3,
  };

  bool tracable = false;
  bool edgeOccluder = false;
  bool reflectedInWater = false;
  bool bridge = false;
  bool skirtOff = false;
  bool noFade = false;
  bool noFadeIn = false;
  int32_t stepsType = 0;
  uint32_t Dimming = 0;
  PassField passfield = PASSFIELD_SIMPLE;
  float scale = 1.0f;
  float zScale = 1.0f;
  float zOffset = 0.0f;
  AttachType attachType = AT_ROOT;
  PartType partType = PT_NONE;
  SoundEnable soundEnable = SEN_DEFAULT;
  int32_t partSize = 0;
  int32_t sizes[2] = {0, 0};
  OrientationType orientationType = OT_HUMAN;
  Vect2f analyzeSize{0.5f, 0.5f};  // half width (x) and half length (y) on the ground
  std::vector<ModelSelector> models;
  int32_t leftWeapon = 0;
  ElementType element = ET_NEUTRAL;
  WeaponSoundType weaponSoundType = WST_NONE;
  float velocity = 0.0f;
  float heightMax = 0.0f;
  std::vector<Capsule> capsules;      // capes collide with these
  std::vector<Capsule> hairCapsules;  // hair cloths collide with these
  float deltaZTime = 0.0f;
  CurveDataBase<float> deltaZ{0.0f, 0.0f, 10.0f, false};

  // Reads or writes the record. An archive written before "Dimming" existed may hold the
  // bool "dimming", whose true sets every bit; scale and zScale are kept at least
  // kModelScaleMin both ways.
  void serialize(refl::Archive& ar);
};

// Reads a "params" blob (a Bin archive) into params; false, and params untouched, when
// the bytes are not such an archive. Fields the archive lacks keep their values.
bool ReadModelParams(const void* data, uint32_t size, ModelParams& params);
