// The game-wide model parameters of "config/modelPrm": the models that hang on a
// character per magic element and weapon sound kind, the bullet model of each weapon
// type, the footstep effects per step type and ground surface, and a few constants of
// the effect simulation. One set for the process (modelPrm()); until it is loaded the
// readers get the defaults.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "models/params/model_enums.h"
#include "refl/Archive.h"

struct ModelPrm {
  // Model uids for the five element attach points; kKeepModel leaves a point alone.
  struct Element {
    uint32_t point = 0;
    uint32_t wide = 0;
    uint32_t bow = 0;
    uint32_t shot = 0;
    uint32_t burst = 0;
    void serialize(refl::Archive& ar);
  };

  // A footstep effect: its model (0 = none) and whether it sits at the water level.
  struct StepPrm {
    uint32_t model = 0;
    bool water = false;
    void serialize(refl::Archive& ar);
  };

  using StepType = int32_t;
  using SurfaceType = int32_t;

  // The footsteps of one step type: per surface (sorted by surface), else the default.
  struct StepTypePrm {
    StepPrm defaultStep;
    std::vector<std::pair<SurfaceType, StepPrm>> steps;
    void serialize(refl::Archive& ar);
  };

  static constexpr uint32_t kKeepModel = 0xFFFFFFFFu;

  Element elements[kElementTypeCount];                // by ElementType
  uint32_t soundCharacters[kWeaponSoundTypeCount] = {};  // by WeaponSoundType
  float kSplineTau = 0.1f;
  float relaxDeltaTime = 0.025f;
  float dtMax = 0.004f;
  uint32_t bullets[kWeaponTypeCount] = {};  // by WeaponType
  uint32_t simulateModel = 0;
  float simulateDistance = 2.0f;
  std::vector<std::pair<StepType, StepTypePrm>> stepTypePrms;  // sorted by step type
  StepPrm noStep;  // what an unlisted step type gives
  int32_t particlesAllocMax = 300000000;

  // Reads or writes the set; lists read by a plain archive come out sorted by key.
  void serialize(refl::Archive& ar);
  // Reads "config/modelPrm" as a text archive; a missing file or one that does not open
  // leaves every value as it was. True when the file was read.
  bool load();
  // The footstep of a step type on a surface: an unlisted type gives noStep, an
  // unlisted surface the type's default.
  const StepPrm& findStep(StepType type, SurfaceType surface) const;
};

// The process's one set, built with its defaults on first use.
ModelPrm& modelPrm();

// Loads "config/modelPrm" into the process's set (when the session object is built); a
// missing file is named through the damaged-input warning (damage inside it is, too).
void LoadModelPrm();
