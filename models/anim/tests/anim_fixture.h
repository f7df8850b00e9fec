// Anim block fixtures for the models' tests: files written by make_anim_block.py from a
// JSON description, and blocks put together in code with their keys already unpacked.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/math/simd.h"
#include "models/anim/anim_block.h"
#include "models/anim/anim_composer.h"
#include "platform/fs.h"

namespace models_test {

using Bytes = std::vector<uint8_t>;

// The ".ab" bytes the script writes for the description.
inline Bytes AnimBlockFile(const std::string& json) {
  const std::string in = "anim_fixture.json", out = "anim_fixture.ab";
  EXPECT_TRUE(plat::writeWholeFile(in, json.data(), json.size()));
  const std::string command =
      "python3 " ORV_SOURCE_DIR "/models/anim/tests/make_anim_block.py " + in + " " + out;
  EXPECT_EQ(std::system(command.c_str()), 0);
  Bytes bytes;
  EXPECT_TRUE(plat::readWholeFile(out, bytes));
  return bytes;
}

// A rotation of angle radians about a unit axis.
inline Quat AxisAngle(float x, float y, float z, float angle) {
  const float s = std::sin(angle / 2);
  return Quat(x * s, y * s, z * s, std::cos(angle / 2));
}

// A block made in code: bones with their parents and rest translations (no rest
// rotation), so that the inverse bind pose of a bone is the opposite of the sum of its
// chain's translations.
inline models::AnimBlock* CodeBlock(const std::vector<int32_t>& parents, const std::vector<Vect3f>& rest) {
  auto* b = new models::AnimBlock();
  b->addRef();
  b->parents = parents;
  std::vector<Vect3f> model(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    b->boneNames.push_back("bone" + std::to_string(i));
    b->restPose.push_back(DualQuatFromRotationTranslation(Quat(), rest[i]));
    const int32_t p = parents[i];
    model[i] = p >= 0 ? Vect3f{model[size_t(p)].x + rest[i].x, model[size_t(p)].y + rest[i].y,
                               model[size_t(p)].z + rest[i].z}
                      : rest[i];
    b->bindInverse.push_back(DualQuatFromRotationTranslation(Quat(), Vect3f{-model[i].x, -model[i].y, -model[i].z}));
  }
  return b;
}

// One bone's keys of an animation made in code.
struct Keys {
  std::vector<Quat> rotations;
  std::vector<Vect3f> translations;
};

// Appends an animation whose track i has keys[i] (unpacked); returns its index.
inline int32_t AddAnimation(models::AnimBlock& b, const std::string& name, float fps, int32_t frames,
                            const std::vector<Keys>& keys, uint8_t additive = 0) {
  models::AnimBlock::Animation& a = b.animations.emplace_back();
  a.name = name;
  a.framesPerSecond = fps;
  a.frameCount = frames;
  a.additive = additive;
  for (size_t i = 0; i < keys.size(); ++i) {
    models::AnimBlock::Track& t = a.tracks.emplace_back();
    t.rotations = keys[i].rotations;
    t.translations = keys[i].translations;
    if (!t.translations.empty()) a.keyedTracks.push_back(static_cast<int16_t>(i));
  }
  return static_cast<int32_t>(b.animations.size()) - 1;
}

inline void ExpectDualQuatNear(const DualQuat& a, const DualQuat& b, float tolerance) {
  const float x[8] = {a.rx, a.ry, a.rz, a.rw, a.dx, a.dy, a.dz, a.dw};
  const float y[8] = {b.rx, b.ry, b.rz, b.rw, b.dx, b.dy, b.dz, b.dw};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(x[i], y[i], tolerance) << "component " << i;
}

// How far a translation of that length, read from a pose composed down that many bones,
// may be off on any processor: each bone's dual quaternion is normalised through the
// refined reciprocal-square-root estimate, off by up to kRefinedRelativeError, and the
// translation takes that factor twice (from the real and from the dual part).
inline float ComposedTolerance(float length, int bones) {
  return length * 2.0f * float(bones) * orvmath::kRefinedRelativeError;
}

inline void ExpectPointNear(const Vect3f& a, const Vect3f& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace models_test
