/*
 * Ties a model's parameter record to named archive fields, with one routine serving reading,
 * writing and editing. ReadModelParams opens a blob as a Bin archive and passes it to
 * ModelParams::serialize, which works on the caller's record in place. The order of visits matters
 * there, because some fields decide how later ones are read.
 */
#include "models/params/model_params.h"

#include "refl/BinArchive.h"
#include "refl/DamagedInput.h"
#include "refl/MathSerialize.h"

void ModelParams::serialize(refl::Archive& ar) {
  if (ar.openBlock("params", "Parameters")) {
    ar(tracable, "tracable", "Tracable");
    ar(edgeOccluder, "edgeOccluder", "Edge Occluder");
    ar(reflectedInWater, "reflectedInWater", "Reflected In Water");
    // The flag is visited before Dimming so that a stored Dimming replaces what the flag set; a
    // false or absent flag changes nothing.
    if (ar.isInput() && !ar.isEdit()) {
      bool dimming = false;
      if (ar(dimming, "dimming", nullptr) && dimming) Dimming = 0xFFFFFFFFu;
    }
    ar(Dimming, "Dimming", nullptr);
    ar(bridge, "bridge", "Two-point bridge");
    ar(skirtOff, "skirtOff", "Skirt off");
    ar(noFadeIn, "noFadeIn", "No fade in");
    ar(noFade, "noFade", "No fade out");
    ar(passfield, "passfield", "Passfield");
    ar(scale, "scale", "Model scale");
    ar(zScale, "zScale", "Root animation scale");
    ar(zOffset, "zOffset", "Root z offset");
    ar(soundEnable, "soundEnable", "Sound enable");
    ar(orientationType, "orientationType", "Orientation type");
    // A horse stores only its half length; a spider both halves; others neither.
    if (orientationType == OT_HORSE) {
      // One key holds a single float here and a Vect2f for a spider, so orientationType has to be
      // visited first; x keeps its earlier value.
      ar(analyzeSize.y, "analyzeSize", "Analyze size");
    } else if (orientationType == OT_SPIDER) {
      ar(analyzeSize, "analyzeSize", "Analyze size");
    }
    ar(attachType, "attachType", "Attach type");
    ar(partType, "partType", "!Part type");
    ar(partSize, "partSize", "!Part size");
    ar(sizes, "sizes", "[!]Sizes");
    ar(models, "models", "Models");
    // The clamp runs in both directions, so writing a record can change it: a scale of 0 is
    // kModelScaleMin in memory afterwards.
    if (scale < kModelScaleMin) scale = kModelScaleMin;
    if (zScale < kModelScaleMin) zScale = kModelScaleMin;
    ar(element, "element", "Element");
    ar(weaponSoundType, "weaponSoundType", "Sound character");
    ar(leftWeapon, "leftWeapon", "!Left weapon");
    ar(velocity, "velocity", "Velocity");
    ar(heightMax, "heightMax", "Height max");
    ar(stepsType, "stepsType", "Steps type");
    ar(deltaZTime, "deltaZTime", "deltaZ time");
    ar(deltaZ, "deltaZ", "deltaZ");
    ar.closeBlock();
  }
  // The capsule lists are captioned only where a cloth is edited against a body
  // skeleton, whose bone list the editing archive then carries.
  const bool clothEditing = ar.isEdit() && ar.context<BoneList>() != nullptr;
  // Both lists sit outside the "params" block and are visited even when openBlock returns false.
  ar(capsules, "capsules", clothEditing ? "Cap capsules" : nullptr);
  ar(hairCapsules, "hairCapsules", clothEditing ? "Hair capsules" : nullptr);
}

bool ReadModelParams(const void* data, uint32_t size, ModelParams& params) {
  // The parameters are a record's blob of the models file.
  refl::DamagedFileScope damage("models.strg");
  refl::BinIArchive ar;
  // Both failures return before serialize runs, which is what keeps params untouched.
  if (!data || !ar.open(data, size)) return false;
  params.serialize(ar);
  return true;
}
