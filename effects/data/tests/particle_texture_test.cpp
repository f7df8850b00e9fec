// The data folder's particle texture (scripts/make-data-folder) becomes a device texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "render/tests/render_core_fixture.h"
#include "render/textures/shared_textures.h"

namespace {

class DataFolderParticleTexture : public render_test::RenderCoreTest {};

TEST_F(DataFolderParticleTexture, LoadsAsAnEightByEightTexture) {
    ASSERT_TRUE(createDeviceWithHooks(render_test::AdapterConfig::typical()));
    const std::string dir = "data_folder";
    std::filesystem::remove_all(dir);
    ASSERT_EQ(std::system(("python3 " ORV_SOURCE_DIR "/scripts/make-data-folder " + dir).c_str()), 0);
    std::vector<uint8_t> file;
    ASSERT_TRUE(plat::readWholeFile(dir + "/data/textures/particles/glow_dxt5.dds", file));
    FileSharedTexture texture;
    texture.addRef();
    texture.onLoaded(file.data(), static_cast<uint32_t>(file.size()));
    EXPECT_NE(texture.texture, nullptr);
    EXPECT_EQ(texture.width, 8);
    EXPECT_EQ(texture.height, 8);
    std::filesystem::remove_all(dir);
}

}  // namespace
