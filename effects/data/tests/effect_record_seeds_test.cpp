// The seeds of the effect-record fuzz target are made here: with ORV_WRITE_GOLDEN=1 they
// are written into fuzz/effect_record/corpus/, otherwise the committed files must be what
// is made now, and each reads as it was meant to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "fuzz/effect_record/effect_record.h"
#include "platform/fs.h"
#include "render/textures/shared_textures.h"

namespace {

class EffectRecordSeeds : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        RegisterCapsuleAxes();
        RegisterEmitterEnums();
    }
    // Runs after the test body, when its lists and their texture references are gone, so the
    // textures that reading requested do not stay in the cache for the next test.
    void TearDown() override { GetSharedTextureCache().clear(); }
};

TEST_F(EffectRecordSeeds, CommittedSeedsAreTheMadeOnes) {
    const char* w = std::getenv("ORV_WRITE_GOLDEN");
    // Only the exact text "1" turns writing on. The pointer is tested first because getenv gives
    // null for an unset variable and a std::string cannot be made from null.
    const bool write = w && std::string(w) == "1";
    for (const auto& [name, bytes] : fuzzfx::Seeds()) {
        SCOPED_TRACE(name);
        const std::string path = std::string(ORV_SOURCE_DIR) + "/fuzz/effect_record/corpus/" + name;
        if (write) {
            // In this mode nothing is compared: a passing run says that the files were written,
            // not that they matched before.
            ASSERT_TRUE(plat::writeWholeFile(path, bytes.data(), bytes.size()));
            continue;
        }
        std::vector<uint8_t> committed;
        ASSERT_TRUE(plat::readWholeFile(path, committed));
        // Built from the whole range and not from a C string, so zero bytes inside a seed count in
        // the comparison.
        EXPECT_EQ(std::string(committed.begin(), committed.end()), bytes);
    }
}

TEST_F(EffectRecordSeeds, SeedsReadAsMeant) {
    std::vector<std::pair<std::string, std::string>> seeds = fuzzfx::Seeds();
    // An unknown name yields an empty string instead of stopping the test, so the names used below
    // must match those that Seeds() gives.
    const auto bytesOf = [&](const std::string& name) {
        for (const auto& s : seeds)
            if (s.first == name) return s.second;
        return std::string();
    };
    {
        fuzzfx::EffectLists lists;
        const std::string b = bytesOf("full.bin");
        ASSERT_TRUE(fuzzfx::ReadEffectLists(b.data(), b.size(), lists));
        ASSERT_EQ(lists.emitters.size(), 2u);
        EXPECT_EQ(lists.emitters[0].controllerCount, 4);
        ASSERT_TRUE(lists.emitters[0].textureResource);
        ASSERT_TRUE(lists.emitters[0].distortionTextureResource);
        ASSERT_TRUE(lists.emitters[0].spawnEmitter);
        EXPECT_EQ(lists.emitters[0].spawnEmitter->orientation, EmitterData::PARENT_Z);
        EXPECT_EQ(lists.emitters[1].averageNumber, 5);
        ASSERT_EQ(lists.clothes.size(), 1u);
        ASSERT_EQ(lists.clothes[0].binds.size(), 1u);
        EXPECT_NEAR(lists.clothes[0].binds[0].nodes[1].weight, 0.75f, 1e-7f);
    }
    {
        fuzzfx::EffectLists lists;
        const std::string b = bytesOf("deepest.bin");
        EXPECT_TRUE(fuzzfx::ReadEffectLists(b.data(), b.size(), lists));
        int depth = 0;
        // Walks from the top-level emitter down its spawn children and counts itself, so the
        // result of 32 means the deepest chain that is still accepted.
        for (const EmitterData* e = &lists.emitters[0]; e; e = e->spawnEmitter.get()) ++depth;
        EXPECT_EQ(depth, EmitterReadNesting::kMaxDescriptions);
    }
    {
        // Too deep: the record reads as one that does not open.
        fuzzfx::EffectLists lists;
        // Filled beforehand so that the empty list at the end proves that the refused read cleared
        // it, not that it was never touched. The emitter list, in contrast, keeps one entry
        // without a spawn child.
        lists.clothes.resize(2);
        const std::string b = bytesOf("too_deep.bin");
        EXPECT_FALSE(fuzzfx::ReadEffectLists(b.data(), b.size(), lists));
        ASSERT_EQ(lists.emitters.size(), 1u);
        EXPECT_FALSE(lists.emitters[0].spawnEmitter);
        EXPECT_TRUE(lists.clothes.empty());
    }
    {
        fuzzfx::EffectLists lists;
        const std::string b = bytesOf("older_keys.bin");
        ASSERT_TRUE(fuzzfx::ReadEffectLists(b.data(), b.size(), lists));
        ASSERT_EQ(lists.emitters.size(), 1u);
        // The seed uses older names, and they must arrive in the current fields.
        EXPECT_EQ(lists.emitters[0].positionMode, EmitterData::CS_GGG);
        EXPECT_EQ(lists.emitters[0].spawnParticlesLimit.min, 2.0f);
    }
}

}  // namespace
