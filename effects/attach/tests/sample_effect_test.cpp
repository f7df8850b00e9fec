// The effect of the sample data folder's particle attachment (scripts/make-data-folder
// stores these bytes as the attachment's "effect" blob) is made here: with
// ORV_WRITE_GOLDEN=1 the file is written, otherwise the committed file must be what is
// made now, and it reads back as the effect it describes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "effects/dispatch/effect.h"
#include "platform/fs.h"
#include "render/textures/shared_textures.h"

namespace {

// A soft white glow rising from the attach point for ever, a few sparks a second.
EffectData SampleEffect() {
  EffectData e;
  e.name = u"Sample glow";
  e.autoStart = true;
  e.relaxTime = 0.5f;
  EmitterData& glow = e.emitters[0];
  glow.name = "glow";
  glow.texture = "glow_dxt5.dds";
  glow.ParticlesLimit = 64;
  glow.rate = CurveDataBase<float>{12, 0, 1e30f, false};
  glow.emitterLifeTime = RangedValue{0, 0, false};
  return e;
}

TEST(SampleEffect, CommittedBytesAreTheMadeOnes) {
  RegisterEmitterEnums();
  const std::string bytes = SampleEffect().writeBinary();
  const std::string path = std::string(ORV_SOURCE_DIR) + "/effects/attach/tests/golden/sample_effect.bin";
  if (const char* w = std::getenv("ORV_WRITE_GOLDEN"); w && std::string(w) == "1") {
    ASSERT_TRUE(plat::writeWholeFile(path, bytes.data(), bytes.size()));
  }
  std::vector<uint8_t> committed;
  ASSERT_TRUE(plat::readWholeFile(path, committed));
  EXPECT_EQ(std::string(committed.begin(), committed.end()), bytes);

  EffectData read;
  ASSERT_TRUE(read.readBinary(committed.data(), committed.size()));
  EXPECT_TRUE(read.autoStart);
  ASSERT_EQ(read.emitters.size(), 1u);
  EXPECT_EQ(read.emitters[0].texture, "glow_dxt5.dds");
  EXPECT_EQ(read.activeEmitterCount, 1);
  GetSharedTextureCache().clear();
}

}  // namespace
