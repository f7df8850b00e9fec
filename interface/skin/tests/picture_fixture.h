// Shared support of the picture tests: fixture files, a memory canvas for the animated
// picture player, and an interface test with a reference device (optionally with the
// loader over loose files in data/).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "interface/core/tests/device_scope.h"
#include "interface/core/tests/loose_files.h"
#include "interface/core/tests/ui_fixture.h"
#include "interface/skin/anim_picture.h"
#include "platform/fs.h"
#include "render/device/render_hooks.h"
#include "render/shaders/shader_constants.h"
#include "render/tests/shader_file.h"

namespace picture_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(ORV_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 32-bit PNG of ARGB pixels, rows top first.
inline Bytes EncodePng(int w, int h, const std::vector<std::uint32_t>& argb) {
  servlib::bitmap_c b;
  EXPECT_TRUE(b.create32(w, h));
  for (int y = 0; y < h; ++y) std::memcpy(b.row(y), &argb[std::size_t(y) * std::size_t(w)], std::size_t(w) * 4);
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  EXPECT_TRUE(b.encode_png(out));
  Bytes bytes(out.data, out.data + out.size);
  servlib::byte_buffer_free(out);
  return bytes;
}

// A canvas in memory whose rows are a few bytes longer than the pixels (so a pitch
// mistake shows); the last row has no padding, so a write past it is out of bounds.
class MemoryCanvas : public CanvasTarget {
 public:
  bool create(std::uint32_t w, std::uint32_t h) override {
    if (w > 4096 || h > 4096) return false;
    width = int(w);
    height = int(h);
    pitch = width * 4 + 8;
    bytes.assign(std::size_t(pitch) * (height - 1) + std::size_t(width) * 4, 0);
    ++creates;
    return true;
  }
  bool lock(PixelSink& canvas) override {
    if (bytes.empty()) return false;
    canvas = {bytes.data(), pitch, width, height};
    ++locks;
    return true;
  }
  void unlock() override {}
  // ARGB of a pixel (stored B, G, R, A).
  std::uint32_t pixel(int x, int y) const {
    const std::uint8_t* p = &bytes[std::size_t(y) * std::size_t(pitch) + std::size_t(x) * 4];
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  }

  std::vector<std::uint8_t> bytes;
  int width = 0, height = 0, pitch = 0;
  int creates = 0, locks = 0;
};

// The pixel shader object of a row's one variant.
inline const plat::gfx::PixelShader* PixelShaderOfRow(int row) {
  return static_cast<const plat::gfx::PixelShader*>(ShaderRows()[row].shaderOf(0));
}

// An interface test on a reference device of 200 x 100 with a shader table of one
// variant per row; a scene is open.
class DeviceUiTest : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    device_ = std::make_unique<ui_test::DeviceScope>(200, 100);
    ref = device_->reference;
    ASSERT_NE(ref, nullptr);
    g_renderHooks.flushShaderConstants = &FlushShaderConstants;
    g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
    ASSERT_TRUE(render_test::loadShaderBytes(render_test::ShaderFile().bytes()));
    g_device->BeginScene();
  }
  void TearDown() override {
    ReleaseCompiledShaders();
    g_renderHooks = RenderHooks{};
    StaticObjectBase::resetAll();
    if (g_device) g_device->EndScene();
    device_.reset();
    UiTest::TearDown();
  }
  const plat::gfx::FrameLog& log() const { return ref->currentFrame(); }

  plat::gfx::ReferenceDevice* ref = nullptr;

 private:
  std::unique_ptr<ui_test::DeviceScope> device_;
};

// The same with the loader running over loose files written into data/.
class LoaderUiTest : public DeviceUiTest {
 protected:
  static void SetUpTestSuite() { ui_test::LooseFiles::makeArchive(); }
  void SetUp() override {
    DeviceUiTest::SetUp();
    ui_test::LooseFiles::start("ui/images");
  }
  void TearDown() override {
    ui_test::LooseFiles::drain();
    DeviceUiTest::TearDown();
    ShutdownArchiveFS();
  }
  static void writeData(const std::string& name, const Bytes& bytes) {
    ui_test::LooseFiles::write(name, bytes.data(), bytes.size());
  }
  // Lets the loader deliver what it has read.
  static void settle() {
    ui_test::LooseFiles::drain();
    ProcessLoaded();
  }
};

}  // namespace picture_test
