// The reference device's rasteriser on a 1920 x 1080 frame: 2,000 textured,
// alpha-blended screen quads of mixed sizes (about twice the screen's pixels, as the
// interface draws them: pre-transformed strips, the texture modulated by the vertex
// colour), one full-screen textured quad, and a plain fill (Clear) of the same surface
// for comparison. Mpix_per_s counts the pixels the quads cover. The threads argument
// is the device's raster threads: 1 draws each call at once, more queue the frame and
// draw it in bands of rows across that many threads. Time is real time; CPU is the
// whole process's (every raster thread's), so on a busy machine the threaded rows'
// CPU per frame shows the work where their real time shows the waiting.
//
// A shaded frame: the full-screen quad through a pixel shader of two texture reads and
// fifteen arithmetic instructions (BM_FullScreenPixelShader, over 8-bit texels or
// sixteen: 16-bit ones), and the same shader in
// GLSL for the software GL (BM_SoftwareGlFullScreenPixelShader).
//
// The same quads in the other states the interface draws with (BM_Quads2000States):
// premultiplied texels (one and inverse source alpha), an alpha test before the usual
// blend, the texture alone added by its alpha, and the alpha test on quads whose corners
// differ in colour (drawn pixel chunk by chunk, not in one pass); each beside the usual
// state's row.
//
// Beside them, where it is installed, a software OpenGL (Mesa's llvmpipe, headless EGL,
// drawing on one thread) draws the same quads with the same texels and blend, each
// frame's triangles in one draw (BM_SoftwareGl*); the rows are left out where it is not.
// After the run, the linear quads' CPU time (one and four raster threads) as a ratio of
// the software GL's, and each of the other states' as a ratio of the usual state's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/rasterizer/software_gl.h"
#include "bench/ratio_table.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/reference_device.h"
#include "platform/gfx/states.h"

// The lookups alone, eight lanes at a time against lane by lane (sample_lanes_bench.cpp).
void printSampleLanesRatios(const benchratio::Reporter& reporter);

namespace {

using namespace plat::gfx;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kQuads = 2000;
constexpr uint32_t kTextureSize = 64;

// The texture's texels, ARGB, row by row.
std::vector<uint32_t> texels() {
  std::vector<uint32_t> out;
  for (uint32_t y = 0; y < kTextureSize; ++y) {
    for (uint32_t x = 0; x < kTextureSize; ++x) out.push_back(((x * 4) << 24) | (y * 4) << 16 | (x ^ y) << 10 | 0x40);
  }
  return out;
}

struct Vertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

struct Frame {
  Factory* factory = nullptr;
  Device* device = nullptr;
  Texture* texture = nullptr;
  std::vector<Vertex> quads;  // four vertices each
  double quadPixels = 0;

  explicit Frame(uint32_t threads) {
    AdapterConfig config = AdapterConfig::typical();
    config.rasterThreads = threads;
    factory = createReferenceFactory(config);
    PresentParameters p;
    p.backBufferWidth = kWidth;
    p.backBufferHeight = kHeight;
    p.backBufferFormat = fmt::A8R8G8B8;
    p.windowed = true;
    factory->CreateDevice(0, devtype::Hal, nullptr, create::HardwareVertexProcessing, &p, &device);
    device->CreateTexture(kTextureSize, kTextureSize, 1, 0, fmt::A8R8G8B8, pool::Managed, &texture);
    LockedRect lr;
    texture->LockRect(0, &lr, nullptr, 0);
    const std::vector<uint32_t> t = texels();
    for (uint32_t y = 0; y < kTextureSize; ++y) {
      std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch, &t[y * kTextureSize], kTextureSize * 4);
    }
    texture->UnlockRect(0);
    // Sizes 8 .. 83 pixels a side (2,070 pixels on average), placed on the screen.
    uint32_t seed = 93;
    auto next = [&](uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    for (int i = 0; i < kQuads; ++i) {
      float w = static_cast<float>(8 + next(76)), h = static_cast<float>(8 + next(76));
      float l = static_cast<float>(next(kWidth - static_cast<uint32_t>(w)));
      float t = static_cast<float>(next(kHeight - static_cast<uint32_t>(h)));
      uint32_t colour = 0x80000000u | next(0x1000000);
      quadPixels += static_cast<double>(w) * h;
      for (Vertex v : {Vertex{l, t, 0, 1, colour, 0, 0}, Vertex{l, t + h, 0, 1, colour, 0, 1},
                       Vertex{l + w, t, 0, 1, colour, 1, 0}, Vertex{l + w, t + h, 0, 1, colour, 1, 1}}) {
        v.x -= 0.5f;
        v.y -= 0.5f;
        quads.push_back(v);
      }
    }
    device->SetRenderState(rs::Lighting, 0);
    device->SetRenderState(rs::ZEnable, 0);
    device->SetRenderState(rs::CullMode, val::CullCw);
    device->SetRenderState(rs::AlphaBlendEnable, 1);
    device->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
    device->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
    device->SetTextureStageState(0, tss::ColorOp, val::TopModulate);
    device->SetTextureStageState(0, tss::AlphaOp, val::TopModulate);
    device->SetTexture(0, texture);
    device->SetFVF(fvf::XYZRHW | fvf::Diffuse | fvf::Tex1);
  }
  ~Frame() {
    texture->Release();
    device->Release();
    factory->Release();
  }

  void filter(TextureFilter f) {
    device->SetSamplerState(0, samp::MagFilter, f);
    device->SetSamplerState(0, samp::MinFilter, f);
  }
  // Each frame ends with a Present (untimed), which starts a new draw log.
  void present(benchmark::State& state) {
    state.PauseTiming();
    device->Present(nullptr, nullptr, nullptr);
    state.ResumeTiming();
  }
  void drawQuads() { drawQuads(quads); }
  void drawQuads(const std::vector<Vertex>& those) {
    device->BeginScene();
    for (int i = 0; i < kQuads; ++i) {
      device->DrawPrimitiveUP(prim::TriangleStrip, 2, &those[static_cast<size_t>(i) * 4], sizeof(Vertex));
    }
    device->EndScene();
  }
  static constexpr float kRight = kWidth - 0.5f, kBottom = kHeight - 0.5f;
  static constexpr Vertex kFullScreen[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                                            {-0.5f, kBottom, 0, 1, 0xFFFFFFFFu, 0, 8},
                                            {kRight, -0.5f, 0, 1, 0xFFFFFFFFu, 16, 0},
                                            {kRight, kBottom, 0, 1, 0xFFFFFFFFu, 16, 8}};
  void drawFullScreen() {
    device->BeginScene();
    device->DrawPrimitiveUP(prim::TriangleStrip, 2, kFullScreen, sizeof(Vertex));
    device->EndScene();
  }
};

// Shader tokens: registers as destinations (with a write mask) and sources (with a
// swizzle), a float's bits, and an instruction with its parameters appended to t.
uint32_t reg(uint32_t type, uint32_t num) { return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | num; }
uint32_t dst(uint32_t type, uint32_t num, uint32_t mask = 0xF) { return reg(type, num) | mask << 16; }
uint32_t src(uint32_t type, uint32_t num, uint32_t swizzle = 0xE4) { return reg(type, num) | swizzle << 16; }
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
void instruction(std::vector<uint32_t>& t, uint32_t op, std::initializer_list<uint32_t> params) {
  t.push_back(op | static_cast<uint32_t>(params.size()) << 24);
  t.insert(t.end(), params);
}

// ps_2_0 tokens: two reads of the texture (at the coordinates and at twice them) and
// fifteen arithmetic instructions mixing them with the vertex colour.
std::vector<uint32_t> shadedPixelTokens() {
  constexpr uint32_t R = 0, V = 1, C = 2, T = 3, OC = 8, S = 10;
  constexpr uint32_t X = 0x00, Y = 0x55, Z = 0xAA, W = 0xFF;
  std::vector<uint32_t> t = {0xFFFF0200u};
  auto ins = [&](uint32_t op, std::initializer_list<uint32_t> params) { instruction(t, op, params); };
  ins(31, {0x80000000u, dst(T, 0, 3)});          // dcl t0.xy
  ins(31, {0x80000000u, dst(V, 0)});             // dcl v0
  ins(31, {0x80000000u | 2u << 27, dst(S, 0)});  // dcl_2d s0
  ins(31, {0x80000000u | 2u << 27, dst(S, 1)});  // dcl_2d s1
  ins(81, {dst(C, 0), bits(0.5f), bits(0.25f), bits(2.0f), bits(1.0f)});
  ins(81, {dst(C, 1), bits(0.299f), bits(0.587f), bits(0.114f), bits(0.0f)});
  ins(66, {dst(R, 0), src(T, 0), src(S, 0)});              // texld r0, t0, s0
  ins(5, {dst(R, 1, 3), src(T, 0), src(C, 0, Z)});         // mul r1.xy, t0, c0.z
  ins(66, {dst(R, 1), src(R, 1), src(S, 1)});              // texld r1, r1, s1
  ins(4, {dst(R, 2), src(R, 0), src(C, 0, X), src(R, 1)});  // mad r2, r0, c0.x, r1
  ins(5, {dst(R, 2), src(R, 2), src(V, 0)});               // mul r2, r2, v0
  ins(8, {dst(R, 3, 1), src(R, 2), src(C, 1)});            // dp3 r3.x, r2, c1
  ins(18, {dst(R, 4), src(C, 0, Y), src(R, 3, X), src(R, 2)});  // lrp r4, c0.y, r3.x, r2
  ins(5, {dst(R, 4), src(R, 4), src(R, 4)});               // mul r4, r4, r4
  ins(2, {dst(R, 4), src(R, 4), src(R, 0)});               // add r4, r4, r0
  ins(4, {dst(R, 4), src(R, 4), src(C, 0, Y), src(C, 0, Y)});  // mad r4, r4, c0.y, c0.y
  ins(11, {dst(R, 4), src(R, 4), src(R, 1)});              // max r4, r4, r1
  ins(10, {dst(R, 4), src(R, 4), src(C, 0, W)});           // min r4, r4, c0.w
  ins(7, {dst(R, 5, 1), src(C, 0, Z)});                    // rsq r5.x, c0.z
  ins(5, {dst(R, 4, 7), src(R, 4), src(R, 5, X)});         // mul r4.xyz, r4, r5.x
  ins(3, {dst(R, 6), src(C, 0, W), src(R, 4)});            // sub r6, c0.w, r4
  ins(5, {dst(R, 6), src(R, 6), src(R, 0, W)});            // mul r6, r6, r0.w
  ins(2, {dst(R, 4), src(R, 4), src(R, 6)});               // add r4, r4, r6
  ins(1, {dst(OC, 0), src(R, 4)});                         // mov oC0, r4
  t.push_back(0x0000FFFFu);
  return t;
}

// The same shader for the software GL.
constexpr const char* kShadedPixelGlsl = R"(#version 120
uniform sampler2D tex0, tex1;
void main() {
  vec4 r0 = texture2D(tex0, gl_TexCoord[0].xy);
  vec4 r1 = texture2D(tex1, gl_TexCoord[0].xy * 2.0);
  vec4 r2 = (r0 * 0.5 + r1) * gl_Color;
  float l = dot(r2.rgb, vec3(0.299, 0.587, 0.114));
  vec4 r4 = 0.25 * (vec4(l) - r2) + r2;
  r4 = r4 * r4 + r0;
  r4 = r4 * 0.25 + 0.25;
  r4 = min(max(r4, r1), 1.0);
  r4.rgb *= inversesqrt(2.0);
  gl_FragColor = r4 + (1.0 - r4) * r0.a;
}
)";

// The triangles of four-vertex strips, for the software GL.
std::vector<bench_gl::Vertex> stripTriangles(const Vertex* strips, size_t count) {
  std::vector<bench_gl::Vertex> out;
  for (size_t i = 0; i < count; ++i) {
    const Vertex* q = strips + 4 * i;
    for (int k : {0, 1, 2, 2, 1, 3}) out.push_back({q[k].x, q[k].y, q[k].colour, q[k].u, q[k].v});
  }
  return out;
}

Frame& frame(uint32_t threads) {
  static Frame* frames[9] = {};
  if (!frames[threads]) frames[threads] = new Frame(threads);
  return *frames[threads];
}

void setPixelRate(benchmark::State& state, double pixels) {
  state.counters["Mpix_per_s"] =
      benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PlainFill(benchmark::State& state) {
  Frame& f = frame(1);
  for (auto _ : state) f.device->Clear(0, nullptr, clear::Target, 0xFF203040u, 1.0f, 0);
  setPixelRate(state, double{kWidth} * kHeight);
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);

void BM_Quads2000(benchmark::State& state) {
  Frame& f = frame(static_cast<uint32_t>(state.range(1)));
  f.filter(state.range(0) ? filter::Linear : filter::Point);
  for (auto _ : state) {
    f.drawQuads();
    f.present(state);
  }
  setPixelRate(state, f.quadPixels);
  state.counters["overdraw"] = f.quadPixels / (double{kWidth} * kHeight);
}
BENCHMARK(BM_Quads2000)
    ->ArgNames({"linear", "threads"})
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Argument state: 0 premultiplied, 1 alpha-tested, 2 the texture alone added by its
// alpha, 3 alpha-tested with a colour per corner; linear filtering, one raster thread.
void BM_Quads2000States(benchmark::State& state) {
  Frame& f = frame(1);
  f.filter(filter::Linear);
  const int64_t which = state.range(0);
  Device* d = f.device;
  if (which == 0) {
    d->SetRenderState(rs::SrcBlend, val::BlendOne);
  } else if (which == 1 || which == 3) {
    d->SetRenderState(rs::AlphaTestEnable, 1);
    d->SetRenderState(rs::AlphaFunc, val::CmpGreaterEqual);
    d->SetRenderState(rs::AlphaRef, 0x30);
  } else {
    d->SetRenderState(rs::DestBlend, val::BlendOne);
    d->SetTextureStageState(0, tss::ColorOp, val::TopSelectArg1);
    d->SetTextureStageState(0, tss::AlphaOp, val::TopSelectArg1);
  }
  std::vector<Vertex> quads = f.quads;
  if (which == 3) {
    for (size_t i = 0; i < quads.size(); ++i) quads[i].colour ^= static_cast<uint32_t>(i % 4) * 0x00203040u;
  }
  for (auto _ : state) {
    f.drawQuads(quads);
    f.present(state);
  }
  d->SetRenderState(rs::SrcBlend, val::BlendSrcAlpha);
  d->SetRenderState(rs::DestBlend, val::BlendInvSrcAlpha);
  d->SetRenderState(rs::AlphaTestEnable, 0);
  d->SetTextureStageState(0, tss::ColorOp, val::TopModulate);
  d->SetTextureStageState(0, tss::AlphaOp, val::TopModulate);
  setPixelRate(state, f.quadPixels);
}
BENCHMARK(BM_Quads2000States)
    ->ArgName("state")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_FullScreenTexturedQuad(benchmark::State& state) {
  Frame& f = frame(static_cast<uint32_t>(state.range(1)));
  f.filter(state.range(0) ? filter::Linear : filter::Point);
  for (auto _ : state) {
    f.drawFullScreen();
    f.present(state);
  }
  setPixelRate(state, double{kWidth} * kHeight);
}
BENCHMARK(BM_FullScreenTexturedQuad)
    ->ArgNames({"linear", "threads"})
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The full-screen quad through the pixel shader, linear filtering, no blending; the
// texels those of the frame's texture, or the same in A16B16G16R16 (looked up in float,
// lane by lane, as shadow and water maps are).
void BM_FullScreenPixelShader(benchmark::State& state) {
  Frame f(static_cast<uint32_t>(state.range(0)));
  const bool sixteen = state.range(1) != 0;
  const std::vector<uint32_t> code = shadedPixelTokens();
  PixelShader* shader = nullptr;
  if (f.device->CreatePixelShader(code.data(), code.size() * 4, &shader) != kOk) {
    state.SkipWithError("pixel shader refused");
    return;
  }
  Texture* texture = f.texture;
  if (sixteen) {
    texture = nullptr;
    f.device->CreateTexture(kTextureSize, kTextureSize, 1, 0, fmt::A16B16G16R16, pool::Managed, &texture);
    LockedRect lr;
    texture->LockRect(0, &lr, nullptr, 0);
    const std::vector<uint32_t> t = texels();
    for (uint32_t y = 0; y < kTextureSize; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch);
      for (uint32_t x = 0; x < kTextureSize; ++x) {
        const uint32_t c = t[y * kTextureSize + x];
        for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint16_t>(((c >> (k == 3 ? 24 : 16 - 8 * k)) & 0xFF) * 257);
      }
    }
    texture->UnlockRect(0);
  }
  f.filter(filter::Linear);
  for (uint32_t s = 0; s < 2; ++s) {
    f.device->SetTexture(s, texture);
    f.device->SetSamplerState(s, samp::MagFilter, filter::Linear);
    f.device->SetSamplerState(s, samp::MinFilter, filter::Linear);
  }
  f.device->SetRenderState(rs::AlphaBlendEnable, 0);
  f.device->SetPixelShader(shader);
  for (auto _ : state) {
    f.drawFullScreen();
    f.present(state);
  }
  f.device->SetPixelShader(nullptr);
  f.device->SetTexture(0, f.texture);
  f.device->SetTexture(1, nullptr);
  if (sixteen) texture->Release();
  shader->Release();
  setPixelRate(state, double{kWidth} * kHeight);
}
BENCHMARK(BM_FullScreenPixelShader)
    ->ArgNames({"threads", "sixteen"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A shadow map's blur as the location's frame draws it: a 2048x2048 G16R16 map blurred
// across into a 1024x1024 G16R16 target, then that blurred down into another; screen
// quads without a vertex shader. The client's own blur row (five taps: the centre and
// four each side; the self-shadowing variants of both passes), assembled from its source
// by scripts/make-shaders at the start; beside it, the same sums as nine lookups a pixel
// in both passes (across: one texel apart, each halfway between four texels; down: a
// quarter texel apart, on the texels' columns).
std::vector<uint32_t> nineLookupTokens() {
  constexpr uint32_t R = 0, C = 2, T = 3, OC = 8, S = 10;
  constexpr uint32_t kNegate = 1u << 24;
  std::vector<uint32_t> t = {0xFFFF0200u};
  auto ins = [&](uint32_t op, std::initializer_list<uint32_t> params) { instruction(t, op, params); };
  ins(81, {dst(C, 31), bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f)});
  ins(31, {0x80000000u, dst(T, 0, 3)});          // dcl t0.xy
  ins(31, {0x80000000u | 2u << 27, dst(S, 0)});  // dcl_2d s0
  ins(66, {dst(R, 0), src(T, 0), src(S, 0)});    // texld r0, t0, s0
  ins(5, {dst(R, 0), src(R, 0), src(C, 2, 0x00)});  // mul r0, r0, c2.x
  for (uint32_t k = 1; k <= 4; ++k) {
    const uint32_t distance = (k - 1) * 0x55, weight = (k % 4) * 0x55;
    ins(4, {dst(R, 1, 3), src(C, 0), src(C, 31, distance), src(T, 0)});            // mad r1.xy, c0, c31.k, t0
    ins(4, {dst(R, 2, 3), src(C, 0), src(C, 31, distance) | kNegate, src(T, 0)});  // mad r2.xy, c0, -c31.k, t0
    ins(66, {dst(R, 3), src(R, 1), src(S, 0)});                                    // texld r3, r1, s0
    ins(66, {dst(R, 4), src(R, 2), src(S, 0)});                                    // texld r4, r2, s0
    ins(2, {dst(R, 3), src(R, 3), src(R, 4)});                                     // add r3, r3, r4
    ins(4, {dst(R, 0), src(R, 3), src(C, 2 + k / 4, weight), src(R, 0)});          // mad r0, r3, c(2 + k / 4).k, r0
  }
  ins(1, {dst(OC, 0), src(R, 0)});  // mov oC0, r0
  t.push_back(0x0000FFFFu);
  return t;
}

// The tokens of the blur row's variant with five taps, self-shadowing, in the pass (0
// across, 2 down), as scripts/make-shaders assembles them; empty where it fails.
std::vector<uint32_t> blurRowTokens(int pass) {
  const std::string command =
      "python3 -c 'import importlib.machinery as m, importlib.util as u, sys\n"
      "l = m.SourceFileLoader(\"make_shaders\", sys.argv[1] + \"/scripts/make-shaders\")\n"
      "s = u.module_from_spec(u.spec_from_loader(l.name, l)); l.exec_module(s)\n"
      "path = sys.argv[1] + \"/render/shaders/data/29_shadow_blur_ps.asm\"\n"
      "row = s.Source(29, path, open(path).read())\n"
      "env = dict(zip([n for n, _ in row.options], [4, 1, int(sys.argv[2])]))\n"
      "text = [t for e, t in row.variants() if e == env][0]\n"
      "print(\" \".join(str(t) for t in s.assemble(text)))' " ORV_SOURCE_DIR " " +
      std::to_string(pass);
  std::vector<uint32_t> tokens;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return tokens;
  unsigned long token = 0;
  while (std::fscanf(out, "%lu", &token) == 1) tokens.push_back(static_cast<uint32_t>(token));
  if (pclose(out) != 0) tokens.clear();
  return tokens;
}

// The blur of a shadow map: across into half the map's side, then down. With the border
// (the address mode the maps' lookups use), in place of a clamp, along both axes.
void shadowBlur(benchmark::State& state, uint32_t address, bool nineLookups) {
  constexpr uint32_t kMap = 2048, kBlurred = kMap / 2;
  Frame f(static_cast<uint32_t>(state.range(0)));
  Device* d = f.device;
  const std::vector<uint32_t> acrossCode = nineLookups ? nineLookupTokens() : blurRowTokens(0);
  const std::vector<uint32_t> downCode = nineLookups ? acrossCode : blurRowTokens(2);
  PixelShader *acrossShader = nullptr, *downShader = nullptr;
  Texture *map = nullptr, *across = nullptr, *down = nullptr;
  if (acrossCode.empty() || downCode.empty() ||
      d->CreatePixelShader(acrossCode.data(), acrossCode.size() * 4, &acrossShader) != kOk ||
      d->CreatePixelShader(downCode.data(), downCode.size() * 4, &downShader) != kOk ||
      d->CreateTexture(kMap, kMap, 1, 0, fmt::G16R16, pool::Managed, &map) != kOk ||
      d->CreateTexture(kBlurred, kBlurred, 1, usage::RenderTarget, fmt::G16R16, pool::Default, &across) != kOk ||
      d->CreateTexture(kBlurred, kBlurred, 1, usage::RenderTarget, fmt::G16R16, pool::Default, &down) != kOk) {
    state.SkipWithError("shader or targets refused");
    return;
  }
  // The map: smooth depths in red with steps at the casters' edges, their squares in green.
  {
    LockedRect lr;
    map->LockRect(0, &lr, nullptr, 0);
    for (uint32_t y = 0; y < kMap; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.bits) + y * lr.pitch);
      for (uint32_t x = 0; x < kMap; ++x) {
        const uint32_t depth = (x * 13 + y * 7 + ((x / 97 + y / 61) % 3) * 9000) & 0xFFFF;
        row[x] = (depth * depth >> 16) << 16 | depth;
      }
    }
    map->UnlockRect(0);
  }
  Surface* surfaces[2] = {};
  across->GetSurfaceLevel(0, &surfaces[0]);
  down->GetSurfaceLevel(0, &surfaces[1]);
  Surface* backBuffer = nullptr;
  d->GetRenderTarget(0, &backBuffer);
  d->SetRenderState(rs::AlphaBlendEnable, 0);
  d->SetDepthStencilSurface(nullptr);
  f.filter(filter::Linear);
  d->SetSamplerState(0, samp::AddressU, address);
  d->SetSamplerState(0, samp::AddressV, address);
  d->SetSamplerState(0, samp::BorderColor, 0xFFFFFFFFu);
  // The weights of the centre and of each distance.
  const float weights[8] = {0.2f, 0.18f, 0.14f, 0.1f, 0.06f, 0, 0, 0};
  d->SetPixelShaderConstantF(2, weights, 2);
  const float side = static_cast<float>(kBlurred) - 0.5f, texel = 1.0f / kMap;
  const Vertex acrossQuad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, texel, texel},
                                {-0.5f, side, 0, 1, 0xFFFFFFFFu, texel, 1 + texel},
                                {side, -0.5f, 0, 1, 0xFFFFFFFFu, 1 + texel, texel},
                                {side, side, 0, 1, 0xFFFFFFFFu, 1 + texel, 1 + texel}};
  const Vertex downQuad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {-0.5f, side, 0, 1, 0xFFFFFFFFu, 0, 1},
                              {side, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                              {side, side, 0, 1, 0xFFFFFFFFu, 1, 1}};
  const float acrossStep[4] = {texel, 0, 0, 0}, downStep[4] = {0, 0.5f * texel, 0, 0};
  for (auto _ : state) {
    d->BeginScene();
    d->SetTexture(0, map);
    d->SetRenderTarget(0, surfaces[0]);
    d->SetPixelShader(acrossShader);
    d->SetPixelShaderConstantF(0, acrossStep, 1);
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, acrossQuad, sizeof(Vertex));
    d->SetTexture(0, across);
    d->SetRenderTarget(0, surfaces[1]);
    d->SetPixelShader(downShader);
    d->SetPixelShaderConstantF(0, downStep, 1);
    d->DrawPrimitiveUP(prim::TriangleStrip, 2, downQuad, sizeof(Vertex));
    d->EndScene();
    d->SetRenderTarget(0, backBuffer);
    f.present(state);
  }
  d->SetTexture(0, nullptr);
  d->SetPixelShader(nullptr);
  for (Surface* s : surfaces) s->Release();
  backBuffer->Release();
  for (Texture* t : {map, across, down}) t->Release();
  acrossShader->Release();
  downShader->Release();
  setPixelRate(state, 2.0 * kBlurred * kBlurred);
}

// nine: 1 draws the nine-lookup program in both passes in place of the row's variants.
void BM_ShadowBlur(benchmark::State& state) { shadowBlur(state, val::AddressClamp, state.range(1) != 0); }
BENCHMARK(BM_ShadowBlur)
    ->ArgNames({"threads", "nine"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_ShadowBlurBorder(benchmark::State& state) { shadowBlur(state, val::AddressBorder, false); }
BENCHMARK(BM_ShadowBlurBorder)
    ->ArgName("threads")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

#ifdef ORV_SOFTWARE_GL
struct GlFrame {
  std::unique_ptr<bench_gl::SoftwareGl> gl;
  std::vector<bench_gl::Vertex> quads, fullScreen;
  double quadPixels = 0;
};

GlFrame& glFrame() {
  static GlFrame f = [] {
    GlFrame g;
    g.gl = bench_gl::SoftwareGl::start(kWidth, kHeight, texels(), kTextureSize);
    Frame& device = frame(1);
    g.quads = stripTriangles(device.quads.data(), kQuads);
    g.fullScreen = stripTriangles(Frame::kFullScreen, 1);
    g.quadPixels = device.quadPixels;
    return g;
  }();
  return f;
}

void BM_SoftwareGlQuads2000(benchmark::State& state) {
  GlFrame& f = glFrame();
  f.gl->filter(state.range(0) != 0);
  for (auto _ : state) f.gl->drawTriangles(f.quads);
  setPixelRate(state, f.quadPixels);
}

void BM_SoftwareGlFullScreenTexturedQuad(benchmark::State& state) {
  GlFrame& f = glFrame();
  f.gl->filter(state.range(0) != 0);
  for (auto _ : state) f.gl->drawTriangles(f.fullScreen);
  setPixelRate(state, double{kWidth} * kHeight);
}

// Last of the software GL's rows: its program stays in use.
void BM_SoftwareGlFullScreenPixelShader(benchmark::State& state) {
  GlFrame& f = glFrame();
  f.gl->filter(true);
  if (!f.gl->useProgram(kShadedPixelGlsl)) {
    state.SkipWithError("GLSL program not built");
    return;
  }
  for (auto _ : state) f.gl->drawTriangles(f.fullScreen);
  setPixelRate(state, double{kWidth} * kHeight);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef ORV_SOFTWARE_GL
  if (glFrame().gl) {
    benchmark::AddCustomContext("software_gl", glFrame().gl->renderer());
    benchmark::RegisterBenchmark("BM_SoftwareGlQuads2000", BM_SoftwareGlQuads2000)
        ->ArgName("linear")
        ->DenseRange(0, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SoftwareGlFullScreenTexturedQuad", BM_SoftwareGlFullScreenTexturedQuad)
        ->ArgName("linear")
        ->DenseRange(0, 1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SoftwareGlFullScreenPixelShader", BM_SoftwareGlFullScreenPixelShader)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  } else {
    std::fprintf(stderr, "no software GL (llvmpipe through headless EGL): its rows are left out\n");
  }
#endif
  benchratio::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time relative to the anchor of the same run\n");
  printSampleLanesRatios(reporter);
  const std::string quads = "BM_Quads2000/linear:1/threads:";
  for (const char* threads : {"1", "4"}) {
    benchratio::PrintRatio(reporter, quads + threads + "/process_time/real_time",
                           "BM_SoftwareGlQuads2000/linear:1/real_time");
  }
  for (const char* which : {"0", "1", "2", "3"}) {
    benchratio::PrintRatio(reporter, std::string("BM_Quads2000States/state:") + which + "/process_time/real_time",
                           quads + "1/process_time/real_time");
  }
  // The pixel-shader quad: one drawing thread against the software GL (target at most
  // 1.0x), and four against one by wall time (target at least 3x one's speed, so at most
  // 0.33x its time); skinning through the device and through the executor alone against
  // the plain loop (target within 4x).
  const std::string shaded = "BM_FullScreenPixelShader/threads:";
  benchratio::PrintRatio(reporter, shaded + "1/sixteen:0/process_time/real_time",
                         "BM_SoftwareGlFullScreenPixelShader/real_time");
  benchratio::PrintRatio(reporter, shaded + "4/sixteen:0/process_time/real_time",
                         shaded + "1/sixteen:0/process_time/real_time", true);
  for (const char* skinning : {"BM_VertexShaderSkinningDevice", "BM_VertexShaderSkinning"})
    benchratio::PrintRatio(reporter, skinning, "BM_SkinningPlainLoop");
  benchmark::Shutdown();
  return 0;
}
