// Animated PNG over arbitrary bytes: the decoding start into a memory canvas, then
// advances on a fake frame clock, with the hit test over the whole canvas after each.
//
// Input: byte 0 gives the plays override (low 2 bits) and the frame time step (the rest,
// in milliseconds); the file follows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface/skin/anim_picture.h"

namespace {

class Canvas final : public CanvasTarget {
 public:
  bool create(std::uint32_t w, std::uint32_t h) override {
    if (std::uint64_t(w) * h > (1u << 16)) return false;  // keeps each run small
    width = int(w);
    height = int(h);
    pixels.assign(std::size_t(w) * h, 0);
    return true;
  }
  bool lock(PixelSink& canvas) override {
    if (pixels.empty()) return false;
    canvas = {reinterpret_cast<std::uint8_t*>(pixels.data()), width * 4, width, height};
    return true;
  }
  void unlock() override {}
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The bytes in a block of their exact size, so a read past them is seen.
  const std::vector<std::uint8_t> file(data + 1, data + size);
  Canvas canvas;
  ApngPlayer player;
  player.playsOverride = data[0] & 3;
  if (!player.start(file.data(), file.size(), canvas, 1)) return 0;
  const float dt = float(data[0] >> 2) * 0.001f;
  std::size_t hits = 0;
  for (std::uint32_t stamp = 1; stamp < 24; ++stamp) {
    player.advance(canvas, stamp, dt);
    player.advance(canvas, stamp, dt);  // a second draw in the same frame
    if (!player.hitMask.empty() && player.hitMask.size() != (std::size_t(player.width) * player.height + 7) / 8)
      __builtin_trap();
    for (int y = 0; y < canvas.height; ++y)
      for (int x = 0; x < canvas.width; ++x) hits += player.hitTest(x, y);
  }
  static volatile std::size_t sink;
  sink = hits;
  return 0;
}
