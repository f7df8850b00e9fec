// The sample shader table that scripts/make-shaders assembles from render/shaders/data:
// the script's own tests (instruction tokens, the file's layout), then the written file
// loaded by the table's reader on the reference device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "render/tests/render_core_fixture.h"
#include "render/shaders/shader_table.h"

namespace render_test {
namespace {

TEST(ShaderAssembler, ScriptTestsPass) {
  const std::string command =
      "python3 " ORV_SOURCE_DIR "/render/shaders/tests/make_shaders_test.py 2> make_shaders_test.log";
  EXPECT_EQ(std::system(command.c_str()), 0) << "see make_shaders_test.log in the test's folder";
}

class SampleShaderTable : public RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(AdapterConfig::typical()));
    const std::string file = "compiled_shaders.bin";
    std::filesystem::remove(file);
    ASSERT_EQ(std::system(("python3 " ORV_SOURCE_DIR "/scripts/make-shaders " + file).c_str()), 0);
    ASSERT_TRUE(plat::readWholeFile(file, bytes));
    std::filesystem::remove(file);
  }
  std::vector<uint8_t> bytes;
};

// The rows a frame of the sample location binds, each with every variant made by the
// device; the rest are empty.
TEST_F(SampleShaderTable, LoadsWithEveryWrittenVariantMadeByTheDevice) {
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "compiled_shaders.bin"));
  const std::vector<int32_t> written = {0, 3, 4, 5, 10, 11, 12, 14, 16, 17, 18, 20, 26, 28, 29, 30, 31, 33, 34, 40};
  for (int32_t r = 0; r < kShaderRows; ++r) {
    SCOPED_TRACE(r);
    const ShaderRow& row = ShaderRows()[r];
    const bool expected = std::find(written.begin(), written.end(), r) != written.end();
    ASSERT_GE(row.variantCount, 1u);
    for (uint32_t v = 0; v < row.variantCount; ++v) {
      ASSERT_EQ(row.shaderOf(v) != nullptr, expected) << "variant " << v;
    }
  }
}

// Variants and registers as the renderers ask for them: a skinned mesh with three point
// lights, an unlit mesh pass, the terrain's modes, static objects and plants.
TEST_F(SampleShaderTable, RenderersFindTheirVariantsAndConstants) {
  ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), "compiled_shaders.bin"));
  struct Case {
    ShaderVariantRef ref;
    int32_t constant;
    int32_t reg;  // in the bound vertex or pixel shader
  } cases[] = {
      {GetShaderVariant(5, 0, 0, 2, 3), 13, 50},   // bone palette
      {GetShaderVariant(5, 0, 0, 0, -1), 12, 0},   // world x view-projection
      {GetShaderVariant(5, 1, 1, 4, 12), 15, 20},  // point-light positions
      {GetShaderVariant(11, 1, 1, 2, 5), 17, 44},  // point-light radii
      {GetShaderVariant(11, 0, 0, 0, 0), 13, 4},   // the grid
      {GetShaderVariant(28, 1, 1, 0), 27, 0},      // the caster's shadow colour
      {GetShaderVariant(10, -1, 0, 2, 0, 0), 23, 23},
      // Static objects and plants keep the view-projection past the registers their
      // renderers write directly.
      {GetShaderVariant(18, 0, 0, 1, -1), 12, 8},   // a conforming object's unlit pass
      {GetShaderVariant(18, 1, 0, 0, 3), 15, 20},   // a rigid one lit by three lights
      {GetShaderVariant(17, 0, 0, 0, 0, 1), 23, 23},
      {GetShaderVariant(20, 1, 0, 2), 12, 66},
      {GetShaderVariant(16, 1), 12, 66},
      {GetShaderVariant(14, -1), 23, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ref.row << "/" << c.ref.variant);
    ASSERT_GE(c.ref.variant, 0);
    ASSERT_NE(ShaderRows()[c.ref.row].shaderOf(static_cast<uint32_t>(c.ref.variant)), nullptr);
    BindShader(c.ref);
    const bool vertex = ShaderRowKind(c.ref.row) == kVertexShaderKind;
    EXPECT_EQ(vertex ? ShaderConstRegisterVS(c.constant) : ShaderConstRegisterPS(c.constant), c.reg);
  }
  // The mesh row's variants differ by bones and lights: skinned and unlit are other code.
  EXPECT_NE(GetShaderVariant(5, 0, 0, 2, 3).variant, GetShaderVariant(5, 0, 0, 0, 3).variant);
  EXPECT_NE(GetShaderVariant(5, 0, 0, 2, 3).variant, GetShaderVariant(5, 0, 0, 2, -1).variant);
}

}  // namespace
}  // namespace render_test
