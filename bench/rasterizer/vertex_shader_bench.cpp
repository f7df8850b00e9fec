// The shader engine's vertex stage on 100,000 skinned vertices: a vs_2_0 program that
// blends four bones of a palette of 4x3 matrices through mova (three dp4 per bone, the
// results weighted and summed) and projects the result with m4x4, run in batches of 64
// lanes (BM_VertexShaderSkinning), against a plain C++ loop doing the same arithmetic
// over the same vertices (BM_SkinningPlainLoop). The executor's inputs are already in
// its structure-of-arrays form; fetching them from a vertex buffer is the device's part,
// which BM_VertexShaderSkinningDevice adds: the same vertices in a vertex buffer with a
// declaration (position, blend weights and blend indices as four floats each), drawn
// indexed with the same program and a pixel shader of one constant (as the client draws
// its skinned models with a pixel shader) on the reference device (one drawing thread),
// so the fetch, the clip test and the projection to the screen are in it. Each triangle
// repeats one vertex three times: it covers no pixel, so the draw's time is its vertex
// stage's and the rejection of its triangles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/gfx_device/screen_device.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/shader/shader.h"
#include "platform/gfx/states.h"
#include "platform/gfx/tests/shader_asm.h"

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

// The same vertices and program through the device: vertex buffer, declaration, draw.
void BM_VertexShaderSkinningDevice(benchmark::State& state) {
  const Scene& s = scene();
  AdapterConfig config = AdapterConfig::typical();
  config.rasterThreads = 1;
  config.drawLog = false;
  Factory* factory = createReferenceFactory(config);
  Device* device = createDevice(factory, 64, 64, fmt::D24S8);
  const std::vector<uint32_t> code = skinningProgram();
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  VertexDeclaration* decl = nullptr;
  shader_asm::Asm colour(shader_asm::kPs2);
  colour.def(0, 1.0f, 0.5f, 0.25f, 1.0f);
  colour.ins(shader_asm::Mov, {shader_asm::dst(shader_asm::OC, 0), shader_asm::src(shader_asm::C, 0)});
  const std::vector<uint32_t> psCode = colour.end();
  device->CreatePixelShader(psCode.data(), psCode.size() * 4, &ps);
  VertexBuffer* vb = nullptr;
  IndexBuffer* ib = nullptr;
  const VertexElement elements[] = {{0, 0, decltype_::Float4, 0, declusage::Position, 0},
                                    {0, 16, decltype_::Float4, 0, declusage::BlendWeight, 0},
                                    {0, 32, decltype_::Float4, 0, declusage::BlendIndices, 0},
                                    kDeclEnd};
  device->CreateVertexShader(code.data(), code.size() * 4, &vs);
  device->CreateVertexDeclaration(elements, &decl);
  device->CreateVertexBuffer(kVertices * sizeof(SkinVertex), usage::WriteOnly, 0, pool::Managed, &vb);
  device->CreateIndexBuffer(kVertices * 3 * 4, usage::WriteOnly, fmt::Index32, pool::Managed, &ib);
  if (vs && ps && decl && vb && ib) {
    void* at = nullptr;
    vb->Lock(0, 0, &at, 0);
    std::memcpy(at, s.vertices.data(), kVertices * sizeof(SkinVertex));
    vb->Unlock();
    ib->Lock(0, 0, &at, 0);
    for (uint32_t n = 0; n < kVertices * 3; ++n) static_cast<uint32_t*>(at)[n] = n / 3;
    ib->Unlock();
    device->SetIndices(ib);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::CullMode, val::CullNone);
    device->SetRenderState(rs::Lighting, 0);
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexShaderConstantF(0, s.constants.data(), static_cast<uint32_t>(s.constants.size() / 4));
    device->SetStreamSource(0, vb, 0, sizeof(SkinVertex));
    const auto frame = [&] {
      device->BeginScene();
      device->DrawIndexedPrimitive(prim::TriangleList, 0, 0, kVertices, 0, kVertices);
      device->EndScene();
      device->Present(nullptr, nullptr, nullptr);
    };
    frame();  // the device's arrays grown to the draw, as the plain loop's output is
    for (auto _ : state) frame();
    state.counters["Mvertex_per_s"] = benchmark::Counter(static_cast<double>(kVertices) * state.iterations() / 1e6,
                                                        benchmark::Counter::kIsRate);
  } else {
    state.SkipWithError("the device refused the programs, the declaration or a buffer");
  }
  if (ib) ib->Release();
  if (vb) vb->Release();
  if (decl) decl->Release();
  if (ps) ps->Release();
  if (vs) vs->Release();
  device->Release();
  factory->Release();
}
BENCHMARK(BM_VertexShaderSkinningDevice)->Unit(benchmark::kMillisecond);

}  // namespace
