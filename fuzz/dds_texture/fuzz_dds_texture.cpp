// The shared texture's loaded-data slot on arbitrary bytes (DDS data, other images)
// against the reference device, at every texture quality, mipmapped and not. The input
// is copied to a buffer of its exact length so that any read past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "render/tests/reference_scene.h"
#include "render/textures/shared_textures.h"

namespace {

plat::gfx::ReferenceDevice* referenceDevice() {
  static render_test::ReferenceScene* scene = [] {
    servlib::initialize();
    auto* s = new render_test::ReferenceScene();
    g_device->GetDeviceCaps(&g_renderDevice.caps);
    // A small limit, so that the resampler runs on small inputs too.
    g_renderDevice.caps.maxTextureWidth = g_renderDevice.caps.maxTextureHeight = 64;
    return s;
  }();
  return scene->ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::gfx::ReferenceDevice* ref = referenceDevice();
  if (size > (1u << 20)) return 0;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  for (int32_t quality = 0; quality <= 2; ++quality) {
    g_textureQuality = quality;
    FileSharedTexture texture;
    texture.mipmapped = quality != 1;
    texture.onLoaded(copy.get(), static_cast<uint32_t>(size));
  }
  g_textureQuality = 0;
  ref->clearMisuse();
  return 0;
}
