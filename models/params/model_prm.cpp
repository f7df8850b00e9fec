/*
 * Moves the game-wide model parameter set between its config text and memory, and answers footstep
 * lookups from it. ModelPrm::load reads the file into a buffer, opens a text archive over it and
 * runs serialize, which sorts the step tables unless the archive is an editing one. findStep
 * searches by halving and so depends on that order: tables filled or edited by other means must be
 * sorted before they are queried.
 */
#include "models/params/model_prm.h"

#include <algorithm>

#include "core/archive/loader.h"
#include "core/strings/byte_buffer.h"
#include "refl/DamagedInput.h"
#include "refl/TextIArchive.h"

namespace {

// Sorts a keyed list by key, keeping the file's order among equal keys.
template <class List>
void sortByKey(List& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The entry of key in a list sorted by key; null when it holds none.
template <class List>
auto findByKey(const List& list, int32_t key) -> decltype(&list.front().second) {
  // lower_bound gives the first entry not below key, so among duplicates the one listed first
  // wins. Key 4 in a list of 1 and 9 lands on 9 and fails the equality test below.
  auto it = std::lower_bound(list.begin(), list.end(), key,
                             [](const auto& entry, int32_t k) { return entry.first < k; });
  return it != list.end() && it->first == key ? &it->second : nullptr;
}

}  // namespace

void ModelPrm::Element::serialize(refl::Archive& ar) {
  ar(point, "point", "Point");
  ar(wide, "wide", "Wide");
  ar(bow, "bow", "Bow");
  ar(shot, "shot", "Shot");
  ar(burst, "burst", "Burst");
}

void ModelPrm::StepPrm::serialize(refl::Archive& ar) {
  ar(model, "model", "^Model");
  ar(water, "water", "^Water Level");
}

void ModelPrm::StepTypePrm::serialize(refl::Archive& ar) {
  ar(defaultStep, "defaultStep", "^Default");
  ar(steps, "steps", "Terrains");
  // Lookups search by halving; an editor keeps the author's order.
  if (!ar.isEdit()) sortByKey(steps);
}

void ModelPrm::serialize(refl::Archive& ar) {
  if (ar.openBlock("elements", "Elements")) {
    // The label is the stored key as well as the caption, so changing a label changes which key is
    // looked up in existing files.
    for (int i = 0; i < kElementTypeCount; ++i) ar(elements[i], kElementTypeLabels[i], kElementTypeLabels[i]);
    ar.closeBlock();
  }
  if (ar.openBlock("bullets", "Bullets")) {
    for (int i = 0; i < kWeaponTypeCount; ++i) ar(bullets[i], kWeaponTypeLabels[i], kWeaponTypeLabels[i]);
    ar.closeBlock();
  }
  if (ar.openBlock("soundCharacters", "Sound charactes")) {
    for (int i = 0; i < kWeaponSoundTypeCount; ++i) {
      ar(soundCharacters[i], kWeaponSoundTypeLabels[i], kWeaponSoundTypeLabels[i]);
    }
    ar.closeBlock();
  }
  ar(stepTypePrms, "stepTypePrms", "Step types");
  // The surface lists inside were already sorted by StepTypePrm::serialize; this orders the step
  // types themselves.
  if (!ar.isEdit()) sortByKey(stepTypePrms);
  if (ar.openBlock("params", "Params")) {
    ar(kSplineTau, "kSplineTau", "kSplineTau");
    ar(relaxDeltaTime, "relaxDeltaTime", "relaxDeltaTime");
    ar(dtMax, "dtMax", "dtMax");
    ar(simulateModel, "simulateModel", "simulateModel");
    ar(simulateDistance, "simulateDistance", "simulateDistance");
    ar(particlesAllocMax, "particlesAllocMax", "particlesAllocMax");
    ar.closeBlock();
  }
}

bool ModelPrm::load() {
  servlib::byte_buffer text;
  if (!readFileText("config/modelPrm", text)) return false;
  text.data[text.size - 1] = 0;  // the reader keeps the last byte for the terminator
  bool opened = false;
  {
    refl::DamagedFileScope damage("config/modelPrm", refl::DamagedFileScope::Naming::EachRead,
                                  "the game goes on with the defaults for what could not be read");
    // The archive is given the buffer's own memory, so the inner block ends its life before the
    // buffer is freed.
    refl::TextIArchive ar;
    opened = ar.open(text.size, reinterpret_cast<const char*>(text.data), false);
    if (opened) serialize(ar);
  }
  servlib::byte_buffer_free(text);
  return opened;
}

const ModelPrm::StepPrm& ModelPrm::findStep(StepType type, SurfaceType surface) const {
  const StepTypePrm* steps = findByKey(stepTypePrms, type);
  if (!steps) return noStep;
  // A known type with an unlisted surface gets that type's own default, not noStep. The reference
  // returned points into this object and lasts only while the tables stay unchanged.
  const StepPrm* step = findByKey(steps->steps, surface);
  return step ? *step : steps->defaultStep;
}

ModelPrm& modelPrm() {
  static ModelPrm prm;
  return prm;
}

void LoadModelPrm() {
  if (!modelPrm().load()) refl::reportDamagedInput("config/modelPrm", "missing or not a parameter text, the defaults kept");
}
