// The "dynamicText" block of the game parameters from arbitrary text, then one number and
// one label made from the patterns read and stepped through a few frames.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/memory/pools.h"
#include "entities/texts/dynamic_text.h"
#include "refl/TextIArchive.h"
#include "render/device/render_device.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DynamicText texts;
  refl::TextIArchive in;
  if (in.open(size, reinterpret_cast<const char*>(data), false)) texts.serializeSettings(in);
  const std::int32_t value = size >= 4 ? static_cast<std::int32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                                                   (std::uint32_t(data[3]) << 24))
                                       : 0;
  DynamicText::SpriteInstance* number = texts.addNumber(texts.settings.enemy.critical, {0, 0, 0.5f}, value);
  number->pushU = 1;
  number->pushV = 0;
  texts.addLabel(u"name", {0, 0, 0.5f}, texts.settings.mobs, Color4f(1, 1, 1, 1));
  g_renderDevice.frameDt = 0.25f;
  for (int i = 0; i < 4; ++i) texts.updateAll(true, true);
  g_renderDevice.frameDt = 0;
  return 0;
}
