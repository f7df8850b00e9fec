// The reference device with the water's shader rows loaded and the water resources
// created, inside a scene; the tear-down checks that the device saw no misuse and gives
// back the water's device objects.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/config/applied_settings.h"
#include "platform/fs.h"
#include "platform/gfx/reference_device.h"
#include "render/mesh/lighting.h"
#include "render/tests/render_core_fixture.h"
#include "world/scene/static_geometry.h"
#include "world/water/water_pass.h"
#include "world/water/water_surface.h"

namespace water_test {

namespace gfx = plat::gfx;

class WaterDeviceTest : public render_test::RenderCoreTest {
 public:
  void SetUp() override { RenderCoreTest::SetUp(); }
  void TearDown() override {
    if (g_device) {
      g_device->EndScene();
      EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    }
    WaterResources& r = GetWaterResources();
    ResetTexture(r.fresnel);
    for (Texture& t : r.layers) ResetTexture(t);
    r.heightTarget.onLost();
    r.normalTarget.onLost();
    GetWaterReflection().target.onLost();
    GetWaterReflection().depth.onLost();
    RenderCoreTest::TearDown();
  }
  void start(const gfx::AdapterConfig& config) {
    ASSERT_TRUE(createDeviceWithHooks(config));
    render_test::ShaderFile file;
    file.rows[kWaterHeightPixelRow] = render_test::optionRecord({}, {}, {}, true);
    file.rows[kWaterNormalPixelRow] = render_test::optionRecord({}, {}, {}, true);
    // The surface: vertex constants on registers 0 to 5, pixel options detail,
    // reflection, splashes.
    file.rows[kWaterVertexRow] = render_test::optionRecord(
        {}, {}, {{kConstWaterViewProjection, 0}, {kConstFog, 4}, {kConstViewDepth, 5}}, true);
    file.rows[kWaterPixelRow] = render_test::optionRecord({2, 3, 2}, {}, {}, true);
    file.rows[kWaterDepthMaskPixelRow] = render_test::optionRecord({}, {}, {}, true);
    file.rows[kStaticObjectVertexRow] = render_test::optionRecord(
        {}, {}, {{kConstCausticsFade, 56}, {kConstCausticsColour, 57}}, true);
    ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
    createWaterResources();
    g_device->BeginScene();
  }
  // The typical adapter, a projection over the back buffer and the default settings:
  // where the pass tests start.
  void startPass() {
    start(gfx::AdapterConfig::typical());
    const float w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
    SetProjection(1.0f, w / h, 1.0f, 100.0f);
    appliedSettings() = AppliedSettings{};
  }
  // The sample shader table (scripts/make-shaders) in place of the stand-in rows, so the
  // passes draw real pictures.
  void loadSampleShaders() {
    const std::string file = "water_shaders." + std::to_string(::getpid()) + ".bin";
    ASSERT_EQ(std::system(("python3 " ORV_SOURCE_DIR "/scripts/make-shaders " + file + " >/dev/null").c_str()), 0);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(plat::readWholeFile(file, bytes));
    std::remove(file.c_str());
    ReleaseCompiledShaders();
    ASSERT_TRUE(LoadCompiledShadersFromBytes(bytes.data(), bytes.size(), file.c_str()));
  }
  // The bytes of every level of a target's texture, level 0 first, once the device has
  // drawn what it was given.
  std::vector<std::uint8_t> levelBytes(gfx::Texture* texture) {
    std::vector<std::uint8_t> out;
    if (!texture) return out;
    ref->flushDraws();
    for (std::uint32_t level = 0; level < texture->GetLevelCount(); ++level) {
      gfx::Surface* surface = nullptr;
      if (gfx::failed(texture->GetSurfaceLevel(level, &surface)) || !surface) break;
      gfx::SurfaceDesc desc{};
      surface->GetDesc(&desc);
      std::uint32_t pitch = 0;
      const std::uint8_t* bytes = ref->surfaceBytes(surface, &pitch);
      if (bytes) out.insert(out.end(), bytes, bytes + std::size_t(pitch) * desc.height);
      surface->Release();
    }
    return out;
  }
  const gfx::FrameLog& frame() const { return ref->currentFrame(); }
  // The device pixel shader of a variant, as the draw log records it.
  static const gfx::PixelShader* pixelShaderOf(const ShaderVariantRef& r) {
    return static_cast<gfx::PixelShader*>(ShaderRows()[r.row].shaderOf(std::uint32_t(r.variant)));
  }
  // The four floats of the frame's last write of a register up to a draw.
  static bool registerAt(const gfx::FrameLog& log, const gfx::DrawRecord& d, gfx::ConstFile file,
                         std::uint32_t reg, float (&out)[4]) {
    return render_test::RegisterAtDraw(log, d, file, reg, out);
  }
};

}  // namespace water_test
