// Cursor and animated-cursor files over arbitrary bytes, read into frames in memory; the
// step lookup runs over the steps read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface/skin/cursor_file.h"

namespace {

class Store final : public CursorImageStore {
 public:
  void resize(std::uint32_t count) override { frames.assign(count, {}); }
  bool begin(std::uint32_t frame, int w, int h, short, short, PixelSink& sink) override {
    if (frame >= frames.size()) __builtin_trap();
    std::vector<std::uint32_t>& f = frames[frame];
    f.assign(std::size_t(w) * std::size_t(h), 0);
    sink = {reinterpret_cast<std::uint8_t*>(f.data()), w * 4, w, h};
    return true;
  }
  void end(std::uint32_t) override {}
  std::vector<std::vector<std::uint32_t>> frames;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<std::uint8_t> file(data, data + size);  // exactly the input's size
  Store store;
  std::vector<CursorStep> steps;
  float duration = 0;
  ReadCursorData(file.data(), file.size(), store, steps, duration);
  if (CursorStepAt(steps, duration * 0.5f) >= int(steps.size())) __builtin_trap();
  return 0;
}
