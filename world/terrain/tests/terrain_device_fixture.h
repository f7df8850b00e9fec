// The reference device with the terrain's shader rows loaded, a projection reaching 100
// units and the default settings, inside a scene; the tear-down checks that the device
// saw no misuse and empties the tile texture cache.
#pragma once
#include <gtest/gtest.h>

#include "app/config/applied_settings.h"
#include "render/draw/post_effects.h"
#include "render/tests/render_core_fixture.h"
#include "render/mesh/lighting.h"
#include "render/mesh/material.h"
#include "world/features/surface_features.h"
#include "world/scene/static_geometry.h"
#include "world/terrain/terrain_geometry.h"
#include "world/terrain/tiles_tex_cache.h"

namespace terrain_test {

// The device shader objects of a variant, as the draw log records them.
inline const void* VertexShaderOf(const ShaderVariantRef& r) {
  return static_cast<plat::gfx::VertexShader*>(ShaderRows()[r.row].shaderOf(uint32_t(r.variant)));
}
inline const void* PixelShaderOf(const ShaderVariantRef& r) {
  return static_cast<plat::gfx::PixelShader*>(ShaderRows()[r.row].shaderOf(uint32_t(r.variant)));
}

class TerrainDeviceTest : public render_test::RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(plat::gfx::AdapterConfig::typical()));
    render_test::ShaderFile file;
    using render_test::optionRecord;
    // Vertex: shadows, specular, vertex mode, lights; pixel: shadow mode (-1 the third
    // digit), specular, layers (-1 the seventh), caustics, reflection.
    file.rows[kTerrainVertexRow] =
        optionRecord({2, 2, 3, 13}, {},
                     {{12, 0}, {13, 4}, {14, 5}, {15, 20}, {16, 32}, {17, 44},
                      {kConstLitDiffuse, 8}, {kConstLitAmbient, 9}},
                     true);
    file.rows[kTerrainPixelRow] = optionRecord({3, 2, 7, 2, 2}, {2, 0, 6}, {{17, 30}}, true);
    file.rows[kTerrainDepthVertexRow] = optionRecord({3}, {}, {{12, 0}, {13, 4}, {14, 5}}, true);
    file.rows[kTerrainComposePixelRow] = optionRecord({2, 6}, {}, {}, true);
    // The shadow pixel shader: alpha-tested, self-shadowing, a third option of one value;
    // its alpha constant on register 0.
    file.rows[kShadowMapPixelRow] = optionRecord({2, 2, 1}, {}, {{kConstShadowAlpha, 0}}, true);
    // Static objects. Vertex: shadows, specular, conforming, lights (-1 the fourteenth
    // digit); the view-projection, shadow matrix, point lights and caustics past the
    // tile-local registers 0 to 7. Pixel: shadow mode, specular, unused, layer mode (-1 the
    // seventh digit), reflection.
    file.rows[kStaticObjectVertexRow] = optionRecord(
        {2, 2, 2, 14}, {0, 0, 0, 13},
        {{kConstStaticViewProjection, 8}, {kConstShadowMatrix, 12}, {15, 20}, {16, 32}, {17, 44},
         {kConstCausticsFade, 56}, {kConstCausticsColour, 57}},
        true);
    file.rows[kStaticObjectPixelRow] = optionRecord({3, 2, 1, 7, 2}, {2, 0, 0, 6}, {}, true);
    // Roads (vertex: shadows, detail, lights; pixel: shadow mode, detail) and decals
    // (vertex: shadows, lights; pixel: shadow mode), lights on the static objects' registers.
    const std::vector<std::pair<int32_t, uint8_t>> surface = {
        {kConstStaticViewProjection, 8}, {15, 20}, {16, 32}, {17, 44}};
    file.rows[kRoadVertexRow] = optionRecord({2, 2, 13}, {}, surface, true);
    file.rows[kRoadPixelRow] = optionRecord({3, 2}, {2}, {{kConstDetailParameters, 1}}, true);
    file.rows[kDecalVertexRow] = optionRecord({2, 13}, {}, surface, true);
    file.rows[kDecalPixelRow] = optionRecord({3}, {2}, {{kConstFogColour, 5}}, true);
    ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
    const float w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
    SetProjection(1.0f, w / h, 1.0f, 100.0f);
    appliedSettings() = AppliedSettings{};
    TilesTexCache::clear();
    g_device->BeginScene();
  }
  void TearDown() override {
    g_device->EndScene();
    EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    g_renderDevice.passFlags = 0;
    TilesTexCache::clear();
    TilesTexCache::emptyKeys();
    RenderCoreTest::TearDown();
  }
  // A device loss and reset between two scenes.
  void loseAndReset() {
    g_device->EndScene();
    ref->loseDevice();
    EXPECT_FALSE(g_renderDevice.reset());
    ref->regainDevice();
    ASSERT_TRUE(g_renderDevice.reset());
    g_device->BeginScene();
  }
  // The camera at eye with the identity rotation (looking along -z).
  static void lookDownFrom(const Vect3f& eye) {
    Mat4f view;
    view.setUniform(1);
    view.m[3][0] = -eye.x;
    view.m[3][1] = -eye.y;
    view.m[3][2] = -eye.z;
    SetView(view);
  }
};

}  // namespace terrain_test
