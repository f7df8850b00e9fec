// The shader engine's vertex stage on 100,000 skinned vertices: a vs_2_0 program that
// blends four bones of a palette of 4x3 matrices through mova (three dp4 per bone, the
// results weighted and summed) and projects the result with m4x4, run in batches of 64
// lanes (BM_VertexShaderSkinning), against a plain C++ loop doing the same arithmetic
// over the same vertices (BM_SkinningPlainLoop). The executor's inputs are already in
// its structure-of-arrays form; fetching them from a vertex buffer is the device's part.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/shader/shader.h"

namespace {

using namespace plat::gfx;

constexpr uint32_t kVertices = 100000;
constexpr uint32_t kBones = 30;
constexpr uint32_t kPaletteBase = 10;  // c10.. hold the bones, three rows each
constexpr uint32_t kDefined = 120;     // the program's def: (3, 1, 0, 0)
constexpr uint32_t kLanes = shader::kMaxLanes;

struct SkinVertex {
  float pos[4];
  float weight[4];
  float index[4];  // bone numbers
};

// Registers and opcodes of the bytecode, as few as this program needs.
uint32_t reg(uint32_t type, uint32_t num) {
  return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | num;
}
uint32_t dst(uint32_t type, uint32_t num, uint32_t mask = 0xF) { return reg(type, num) | mask << 16; }
uint32_t src(uint32_t type, uint32_t num, uint32_t swizzle = 0xE4) { return reg(type, num) | swizzle << 16; }
uint32_t replicate(uint32_t c) { return c * 0x55; }

std::vector<uint32_t> skinningProgram() {
  enum : uint32_t { R = 0, V = 1, C = 2, A = 3, RastOut = 4 };
  enum : uint32_t { Mov = 1, Mad = 4, Mul = 5, Dp4 = 9, M4x4 = 20, Dcl = 31, Mova = 46, Def = 81 };
  std::vector<uint32_t> t{0xFFFE0200};
  auto ins = [&](uint32_t op, std::initializer_list<uint32_t> params) {
    t.push_back(op | static_cast<uint32_t>(params.size()) << 24);
    t.insert(t.end(), params);
  };
  const uint32_t three = 0x40400000, one = 0x3F800000;
  t.insert(t.end(), {Def | 5u << 24, dst(C, kDefined), three, one, 0, 0});
  for (uint32_t v = 0; v < 3; ++v) t.insert(t.end(), {Dcl | 2u << 24, 0x80000000u | (v == 0 ? 0u : v), dst(V, v)});
  ins(Mul, {dst(R, 0), src(V, 2), src(C, kDefined, replicate(0))});
  ins(Mova, {dst(A, 0), src(R, 0)});
  for (uint32_t bone = 0; bone < 4; ++bone) {
    for (uint32_t row = 0; row < 3; ++row) {
      // dp4 r1.<row>, v0, c[a0.<bone> + base + row]
      t.push_back(Dp4 | 4u << 24);
      t.push_back(dst(R, 1, 1u << row));
      t.push_back(src(V, 0));
      t.push_back(src(C, kPaletteBase + row) | 1u << 13);
      t.push_back(reg(A, 0) | replicate(bone) << 16);
    }
    if (bone == 0)
      ins(Mul, {dst(R, 2, 0x7), src(R, 1), src(V, 1, replicate(0))});
    else
      ins(Mad, {dst(R, 2, 0x7), src(R, 1), src(V, 1, replicate(bone)), src(R, 2)});
  }
  ins(Mov, {dst(R, 2, 0x8), src(C, kDefined, replicate(1))});
  ins(M4x4, {dst(RastOut, 0), src(R, 2), src(C, 0)});
  t.push_back(0x0000FFFF);
  return t;
}

struct Scene {
  std::vector<SkinVertex> vertices;
  std::vector<float> constants;  // 128 registers
  Scene() {
    uint32_t seed = 12345;
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    constants.assign(128 * 4, 0.0f);
    for (uint32_t k = 0; k < 16; ++k) constants[k] = next() - 0.5f;
    for (uint32_t k = kPaletteBase * 4; k < (kPaletteBase + 3 * kBones) * 4; ++k) constants[k] = next() - 0.5f;
    vertices.resize(kVertices);
    for (SkinVertex& v : vertices) {
      for (uint32_t c = 0; c < 3; ++c) v.pos[c] = next() * 10 - 5;
      v.pos[3] = 1;
      float sum = 0;
      for (float& w : v.weight) sum += (w = next());
      for (float& w : v.weight) w /= sum;
      for (float& i : v.index) i = static_cast<float>(static_cast<uint32_t>(next() * kBones) % kBones);
    }
  }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

// The plain loop: position[4] per vertex into out.
void skinPlain(const Scene& s, float* out) {
  const float* c = s.constants.data();
  for (uint32_t n = 0; n < kVertices; ++n) {
    const SkinVertex& v = s.vertices[n];
    float p[4] = {0, 0, 0, 1};
    for (uint32_t bone = 0; bone < 4; ++bone) {
      const float* m = c + (kPaletteBase + static_cast<uint32_t>(v.index[bone]) * 3) * 4;
      for (uint32_t row = 0; row < 3; ++row) {
        const float* r = m + row * 4;
        const float d = v.pos[0] * r[0] + v.pos[1] * r[1] + v.pos[2] * r[2] + v.pos[3] * r[3];
        p[row] = bone == 0 ? d * v.weight[0] : d * v.weight[bone] + p[row];
      }
    }
    for (uint32_t row = 0; row < 4; ++row) {
      const float* r = c + row * 4;
      out[n * 4 + row] = p[0] * r[0] + p[1] * r[1] + p[2] * r[2] + p[3] * r[3];
    }
  }
}

void BM_SkinningPlainLoop(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> out(kVertices * 4);
  for (auto _ : state) {
    skinPlain(s, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mvertex_per_s"] = benchmark::Counter(static_cast<double>(kVertices) * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkinningPlainLoop)->Unit(benchmark::kMillisecond);

void BM_VertexShaderSkinning(benchmark::State& state) {
  const Scene& s = scene();
  std::string error;
  const std::vector<uint32_t> code = skinningProgram();
  const auto program = shader::decode(code.data(), code.size() * 4, error);
  if (!program) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The inputs in structure-of-arrays form, as the device hands them over.
  std::vector<float> in(3 * 4 * kVertices);
  for (uint32_t n = 0; n < kVertices; ++n)
    for (uint32_t c = 0; c < 4; ++c) {
      in[(0 * 4 + c) * kVertices + n] = s.vertices[n].pos[c];
      in[(1 * 4 + c) * kVertices + n] = s.vertices[n].weight[c];
      in[(2 * 4 + c) * kVertices + n] = s.vertices[n].index[c];
    }
  std::vector<float> out(4 * kVertices);
  shader::Executor ex;
  shader::Constants k;
  k.f = s.constants.data();
  k.fCount = static_cast<uint32_t>(s.constants.size() / 4);
  ex.bind(*program, k, nullptr);
  for (auto _ : state) {
    for (uint32_t first = 0; first < kVertices; first += kLanes) {
      shader::Batch b;
      b.lanes = std::min(kLanes, kVertices - first);
      for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t c = 0; c < 4; ++c) b.inputs[v][c] = &in[(v * 4 + c) * kVertices + first];
      for (uint32_t c = 0; c < 4; ++c) b.outputs[shader::kOPos][c] = &out[c * kVertices + first];
      ex.run(b);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The same operations in the same order: the same positions, bit for bit.
  std::vector<float> want(kVertices * 4);
  skinPlain(s, want.data());
  for (uint32_t n = 0; n < kVertices; ++n)
    for (uint32_t c = 0; c < 4; ++c)
      if (std::memcmp(&want[n * 4 + c], &out[c * kVertices + n], sizeof(float)) != 0) {
        state.SkipWithError("the shader's positions differ from the plain loop's");
        return;
      }
  state.counters["Mvertex_per_s"] = benchmark::Counter(static_cast<double>(kVertices) * state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate);
  state.SetLabel(ex.width() == raster::Lanes::Eight ? "eight lanes" : "four lanes");
}
BENCHMARK(BM_VertexShaderSkinning)->Unit(benchmark::kMillisecond);

}  // namespace
