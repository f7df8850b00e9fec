// Shader bytecode of any content through the decoder and checker; a stream it accepts
// also runs over a vertex or pixel batch (on both executor widths where the processor
// has eight lanes, compiled and interpreted) with set constants and a sampler that
// answers one colour. Neither may read or write outside its buffers, loop without end or
// trip the sanitizers, and the compiled runs must give the interpreter's outputs bit for
// bit (any NaN alike: which of two NaNs an operation gives follows the operand order
// the compiler chose).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gfx/shader/shader.h"

namespace {

using namespace plat::gfx;

class FixedSampler : public shader::TextureSampler {
 public:
  void sample(uint32_t, shader::TextureType, const shader::SampleRequest& r, float* const rgba[4]) override {
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t i = 0; i < r.lanes; ++i) rgba[c][i] = colour[c];
  }
};

constexpr uint32_t kLanes = 12;

struct Outputs {
  float out[shader::kMaxOutputs][4][kLanes];
  uint64_t killed;
};

void runOnce(const shader::Program& p, raster::Lanes width, shader::Execution how, Outputs& o) {
  static float in[shader::kMaxInputs][4][kLanes];
  static float f[256 * 4];
  static int32_t iconst[16 * 4];
  static int32_t bconst[16];
  for (uint32_t s = 0; s < shader::kMaxInputs; ++s)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < kLanes; ++l) in[s][c][l] = static_cast<float>(s) - 0.5f * c + 0.25f * l;
  for (uint32_t k = 0; k < 256 * 4; ++k) f[k] = static_cast<float>(k % 7) - 2.5f;
  for (uint32_t r = 0; r < 16; ++r) {
    iconst[r * 4] = static_cast<int32_t>(r % 5);  // iterations
    iconst[r * 4 + 1] = static_cast<int32_t>(r);  // aL start
    iconst[r * 4 + 2] = 1;                        // aL step
    bconst[r] = r & 1;
  }
  std::memset(o.out, 0, sizeof o.out);
  shader::Batch b;
  b.lanes = kLanes;
  b.live = 0xEFF;
  for (uint32_t s = 0; s < shader::kMaxInputs; ++s)
    for (uint32_t c = 0; c < 4; ++c) b.inputs[s][c] = in[s][c];
  for (uint32_t s = 0; s < shader::kMaxOutputs; ++s)
    for (uint32_t c = 0; c < 4; ++c) b.outputs[s][c] = o.out[s][c];
  shader::Constants k;
  k.f = f;
  k.fCount = 256;
  k.i = iconst;
  k.iCount = 16;
  k.b = bconst;
  k.bCount = 16;
  FixedSampler sampler;
  shader::Executor ex(width, how);
  ex.bind(p, k, &sampler);
  ex.run(b);
  o.killed = b.killed;
}

void expectSame(const Outputs& a, const Outputs& b) {
  for (uint32_t s = 0; s < shader::kMaxOutputs; ++s)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < kLanes; ++l) {
        const float x = a.out[s][c][l], y = b.out[s][c][l];
        if (std::memcmp(&x, &y, 4) != 0 && !(std::isnan(x) && std::isnan(y))) {
          std::fprintf(stderr, "compiled and interpreted differ: output %u.%u lane %u: %a against %a\n", s, c, l,
                       static_cast<double>(x), static_cast<double>(y));
          std::abort();
        }
      }
  if (a.killed != b.killed) {
    std::fprintf(stderr, "compiled and interpreted kill different lanes\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto p = shader::decode(data, size, error);
  if (!p) return 0;
  static Outputs compiled, interpreted;
  for (const raster::Lanes width : {raster::Lanes::Four, raster::Lanes::Eight}) {
    runOnce(*p, width, shader::Execution::Compiled, compiled);
    runOnce(*p, width, shader::Execution::Interpreted, interpreted);
    expectSame(compiled, interpreted);
  }
  return 0;
}
