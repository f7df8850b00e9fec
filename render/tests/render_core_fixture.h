// The render device fixture with the render core's hooks installed as the shell
// installs them, the writer of small shader-table files, and a tear-down that gives back
// everything the render core's static objects and shader table hold before the device
// goes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/strings/static_object.h"
#include "render/draw/render_queue.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/render_fixture.h"
#include "render/tests/shader_file.h"

namespace render_test {

// The four floats last written to a register of a constant file up to and including a
// draw of the frame; false when the frame never wrote it.
inline bool RegisterAtDraw(const plat::gfx::FrameLog& log, const plat::gfx::DrawRecord& d,
                           plat::gfx::ConstFile file, uint32_t reg, float (&out)[4]) {
  bool found = false;
  for (uint32_t i = 0; i < d.constWriteBegin + d.constWriteCount; ++i) {
    const plat::gfx::ConstWrite& w = log.constWrites[i];
    if (w.file != file || reg < w.start || reg >= w.start + w.count) continue;
    std::memcpy(out, log.wordsOf(w).data() + (reg - w.start) * 4, sizeof out);
    found = true;
  }
  return found;
}

class RenderCoreTest : public RenderDeviceTest {
 public:
  void SetUp() override {
    RenderDeviceTest::SetUp();
    installHooks();
  }
  void TearDown() override {
    if (g_device) ReleaseCompiledShaders();
    // The static objects give back their device objects, as at the engine shut-down.
    StaticObjectBase::resetAll();
    while (g_renderListHead) g_renderListHead->object->removeFromRenderQueue();
    RenderOps().clear();
    RenderDeviceTest::TearDown();
  }
  void installHooks() {
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
    g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
  }
  bool createDeviceWithHooks(const AdapterConfig& config, uint32_t msType = 0) {
    if (!createDevice(config, true, 0, msType, 0, 0)) return false;
    installHooks();
    return true;
  }
};

}  // namespace render_test
