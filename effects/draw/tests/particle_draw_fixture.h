// The reference device with the particle shader rows loaded (every named constant at the
// register of its own number, so a test reads constant c at register c), a camera at
// (0, -50, 0) looking along +y, vertex buffers whose locks are recorded, and a scene
// begun; the tear-down checks that the device saw no misuse.
#pragma once
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "effects/draw/emitter_drawing.h"
#include "effects/draw/vertex_stream.h"
#include "render/device/render_device.h"
#include "render/draw/post_effects.h"
#include "render/mesh/lighting.h"
#include "render/tests/render_core_fixture.h"

namespace particle_test {

namespace gfx = plat::gfx;

class ParticleDrawTest : public render_test::RenderCoreTest {
 public:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_TRUE(createDeviceWithHooks(gfx::AdapterConfig::typical()));
    device->wrapVertexBuffers = true;
    const std::vector<std::pair<int32_t, uint8_t>> vertexConstants = {
        {kConstPointScale, 0},       {kConstFrameScale, 1},          {kConstQuadAxisX, 3},
        {kConstQuadAxisY, 4},        {kConstQuadViewAxis, 5},        {kConstSphereForward, 7},
        {kConstParticleTransform, 13}, {kConstViewDepth, 19},        {kConstParticleHeight, 20},
        {kConstFog, 21},             {kConstHeightFog, 22}};
    const std::vector<std::pair<int32_t, uint8_t>> pixelConstants = {
        {kConstFrames, 2}, {kConstSphereTransform, 6}, {kConstSoftPlane, 8}, {kConstParticleTransform, 13},
        {kConstFogColour, 23}};
    render_test::ShaderFile file;
    file.rows[kPointSpriteVertexRow] = render_test::optionRecord({2}, {}, vertexConstants, true);
    file.rows[kQuadVertexRow] = render_test::optionRecord({8, 2, 2, 2, 2}, {}, vertexConstants, true);
    file.rows[kRibbonVertexRow] = render_test::optionRecord({2, 2}, {}, vertexConstants, true);
    file.rows[kParticlePixelRow] = render_test::optionRecord({3, 2, 2, 2, 2}, {}, pixelConstants, true);
    ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
    const float w = g_renderDevice.viewportWidth, h = g_renderDevice.viewportHeight;
    SetProjection(1.0f, w / h, 1.0f, 1000.0f);
    Mat4f view;
    view.lookAt(Vect3f{0, 1, 0}, Vect3f{0, 0, 1}, Vect3f{0, -50, 0});
    SetView(view);
    g_device->BeginScene();
  }
  void TearDown() override {
    if (g_device) {
      g_device->EndScene();
      EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
    }
    DistortionQueue().clear();
    RenderCoreTest::TearDown();
  }

  const gfx::FrameLog& frame() const { return ref->currentFrame(); }

  // The four floats last written to a register up to and including a draw.
  bool registerAt(const gfx::DrawRecord& d, gfx::ConstFile file, uint32_t reg, float (&out)[4]) const {
    return render_test::RegisterAtDraw(frame(), d, file, reg, out);
  }
};

}  // namespace particle_test
