// The shader-table reader on arbitrary bytes, with the shaders created on the reference
// device (which refuses code that is not a shader of the row's kind), then every lookup
// of the rows it loaded. The input is copied to a buffer of its exact length so that any
// read past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "refl/DamagedInput.h"
#include "render/shaders/shader_constants.h"
#include "render/shaders/shader_table.h"
#include "render/tests/reference_scene.h"

namespace {

// The device for the whole run; released at exit so the leak check sees nothing left.
// The reports of refused code go nowhere.
plat::gfx::ReferenceDevice* referenceDevice() {
  static render_test::ReferenceScene scene;
  static const bool quiet = [] {
    refl::setDamagedInputSink([](const char*, const char*) {});
    return true;
  }();
  (void)quiet;
  return scene.ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::gfx::ReferenceDevice* ref = referenceDevice();
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  LoadCompiledShadersFromBytes(copy.get(), size, "fuzz");
  const int32_t values[] = {-2, -1, 0, 1, 5, 32, 33, kShaderOptionUnset};
  const float four[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int32_t row = 0; row < kShaderRows; ++row) {
    for (int32_t v : values) {
      BindShader(GetShaderVariant(row, v, v, v, v, v, v, v, v));
      for (int32_t c = -1; c <= kShaderConstants; ++c) {
        SetVSFloat4ArrayById(c, four, 4);
        SetPSFloat4ArrayById(c, four, 4);
      }
    }
  }
  FlushShaderConstants();
  ReleaseCompiledShaders();
  ref->clearMisuse();
  return 0;
}
