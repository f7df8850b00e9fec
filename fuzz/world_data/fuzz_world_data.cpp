// The world data reader on arbitrary bytes: the input is read as a sequence of world
// data blocks into one World, each from where the last one stopped; then a few frames
// of height levels run and every tile's level, fog zone and bridge height are looked up.
// The input is copied to a buffer of its exact length so that any read past the end is
// caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "render/device/render_device.h"
#include "world/scene/world.h"

namespace {
volatile float g_sink;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const uint8_t* position = copy.get();
  const uint8_t* end = copy.get() + size;
  World world;
  while (position < end) {
    const uint8_t* before = position;
    world.loadWorldData(position, end);
    if (position <= before) break;
  }
  g_renderDevice.frameDt = 0.25f;
  for (int i = 0; i < 3; ++i) world.update();
  g_renderDevice.frameDt = 0;
  float sum = 0;
  for (int ty = 0; ty < 128; ++ty) {
    for (int tx = 0; tx < 128; ++tx) {
      const float x = float(tx) * 16 + 1, y = float(ty) * 16 + 1;
      sum += world.levelOffsetAt(x, y) + world.bridgeHeightAt(x, y, 0);
      const uint8_t zone = world.fogZoneMap[ty * 128 + tx];
      if (zone != World::kNoEntry && zone < world.fogZones.count()) sum += world.fogZones[zone].strength;
    }
  }
  for (const PlaneLayer* layer : world.planeLayers) sum += layer->height + float(layer->texture.name.length());
  g_sink = sum;
  return 0;
}
