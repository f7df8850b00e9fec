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
    // The sample effect names "glow_dxt5.dds"; the file is the one the shared texture of
    // that name in DXT5 loads.
    TextureFormatDesc dxt5;
    dxt5.formatIndex = 4;
    const TString<char> name = BuildTextureFileName("textures/particles/glow_dxt5.dds", dxt5);
    ASSERT_TRUE(plat::readWholeFile(dir + "/data/" + name.c_str(), file)) << name.c_str();
    FileSharedTexture texture;
    texture.addRef();
    texture.onLoaded(file.data(), static_cast<uint32_t>(file.size()));
    EXPECT_NE(texture.texture, nullptr);
    EXPECT_EQ(texture.width, 8);
    EXPECT_EQ(texture.height, 8);
    std::filesystem::remove_all(dir);
}

}  // namespace
