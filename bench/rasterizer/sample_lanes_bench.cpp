// A shader's texture lookups alone (plat::gfx::sampleLanes, as a pixel program's texld
// hands them to the device), over a 256 x 64 pixel block in rows of 64 lanes laid out as
// a chunk's quads (lane 4k + j is pixel (2k + j % 2, j / 2)), the kinds of lookup a
// location's frame makes:
//
// blur_across: the shadow map's first blur pass, a 2048 x 2048 G16R16 map read at two
//   texels a pixel, each lookup halfway between two columns and two rows, clamped;
// blur_down: its second pass, a 1024 x 1024 G16R16 map at one texel a pixel across and
//   a quarter of a texel down, on the texels' columns;
// shadow: the receivers' lookup of the blurred map, 1024 x 1024 G16R16 with the border,
//   magnified (0.6 texels a pixel) and turned a third of a right angle to the screen;
// sixteen: A16B16G16R16, 64 x 64 wrapped, magnified 0.05 texels a pixel;
// float: float texels (an R32F map as the device holds it), 512 x 512 clamped, half a
//   texel a pixel, turned;
// layer: a terrain layer, 8-bit texels through the texture stages' lookups, 256 x 256
//   wrapped, a quarter texel a pixel, turned;
// layer_mips: the same layer with its mip levels and trilinear filtering, the level of
//   detail from each quad's derivatives (1.5 to 3 texels a pixel over the block);
// float_mips: float texels with mip levels, trilinear, the level of detail from the
//   derivatives.
//
// eight:1 is the device as it runs where the processor has AVX2 (eight lanes at a time);
// eight:0 the same lookups with the four-lane setting, which makes them lane by lane:
// the anchor, with the same results. Mlookups_per_s counts the lanes looked up. After
// the run, each kind's eight-lane time as a ratio of its anchor's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "bench/ratio_table.h"
#include "platform/gfx/draw_pipeline.h"
#include "platform/gfx/raster.h"

namespace {

using namespace plat::gfx;

constexpr uint32_t kLanes = 64;
constexpr uint32_t kBlockWidth = 256, kBlockHeight = 64;

enum Kind : int64_t { BlurAcross, BlurDown, Shadow, Sixteen, Float, Layer, LayerMips, FloatMips };

// A texture's levels (one, or a full chain down to 1 x 1), texels made up from their
// position, and the sampler that reads them.
struct Texture {
  std::vector<std::vector<uint16_t>> halves;
  std::vector<std::vector<float>> floats;
  std::vector<std::vector<uint32_t>> words;
  ShaderSampler s;

  Texture(uint32_t side, uint32_t channels16, bool isFloat, bool mips, uint32_t address) {
    const uint32_t count = mips ? static_cast<uint32_t>(std::log2(side)) + 1 : 1;
    s.levelCount = count;
    s.addressU = s.addressV = address;
    s.magFilter = s.minFilter = 2;
    s.mipFilter = mips ? 2 : 0;
    s.border[0] = s.border[1] = s.border[2] = s.border[3] = 1.0f;
    halves.resize(count), floats.resize(count), words.resize(count);
    for (uint32_t l = 0; l < count; ++l) {
      const uint32_t w = side >> l;
      FloatTexelView& t = s.levels[0][l];
      t.width = t.height = t.pitch = w;
      const size_t n = static_cast<size_t>(w) * w;
      auto value = [&](size_t i, uint32_t k) {
        const auto x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
        return (x * 13 + y * 7 + ((x / 97 + y / 61) % 3) * 9000 + k * 4099) & 0xFFFF;
      };
      if (channels16) {
        halves[l].resize(n * channels16);
        for (size_t i = 0; i < n; ++i)
          for (uint32_t k = 0; k < channels16; ++k) halves[l][i * channels16 + k] = static_cast<uint16_t>(value(i, k));
        t.unorm16 = halves[l].data(), t.unorm16Channels = channels16;
      } else if (isFloat) {
        floats[l].resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
          floats[l][4 * i] = static_cast<float>(value(i, 0)) / 65536.0f;
          floats[l][4 * i + 1] = floats[l][4 * i + 2] = 0.0f, floats[l][4 * i + 3] = 1.0f;
        }
        t.rgba = floats[l].data();
      } else {
        words[l].resize(n);
        for (size_t i = 0; i < n; ++i) words[l][i] = value(i, 0) * 2654435761u;
        t.argb = words[l].data();
      }
    }
    if (!channels16 && !isFloat) {
      raster::Sampler& e = s.eightBitSampler;
      s.eightBit = true;
      e.levelCount = count;
      for (uint32_t l = 0; l < count; ++l) {
        const FloatTexelView& t = s.levels[0][l];
        e.levels[l] = TexelView{t.argb, t.pitch, t.width, t.height};
      }
      e.addressU = e.addressV = address;
      e.magFilter = e.minFilter = 2, e.mipFilter = s.mipFilter;
    }
  }
};

// The block's lookups, one row of lanes a request: coordinates and the quads' derivatives.
struct Block {
  std::vector<float> u, v, dudx, dvdx, dudy, dvdy;

  // Pixel (x, y) reads texel (x0 + x ax + y bx, y0 + x ay + y by) of a side x side level.
  Block(float side, float x0, float y0, float ax, float ay, float bx, float by) {
    for (uint32_t row = 0; row < kBlockHeight; row += 2) {
      for (uint32_t col = 0; col < kBlockWidth; col += 2) {
        for (uint32_t j = 0; j < 4; ++j) {
          const float x = static_cast<float>(col + j % 2), y = static_cast<float>(row + j / 2);
          u.push_back((x0 + x * ax + y * bx) / side), v.push_back((y0 + x * ay + y * by) / side);
          dudx.push_back(ax / side), dvdx.push_back(ay / side), dudy.push_back(bx / side), dvdy.push_back(by / side);
        }
      }
    }
  }
};

void BM_SampleLanes(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const bool eight = state.range(1) != 0;
  constexpr uint32_t kClamp = 3, kBorder = 4, kWrap = 1;
  const float turn = 0.5f, c = std::cos(turn), s = std::sin(turn);
  Texture* texture = nullptr;
  Block* block = nullptr;
  switch (kind) {
    case BlurAcross:
      texture = new Texture(2048, 2, false, false, kClamp);
      block = new Block(2048, 1.5f, 1.5f, 2, 0, 0, 2);
      break;
    case BlurDown:
      texture = new Texture(1024, 2, false, false, kClamp);
      block = new Block(1024, 0.5f, 0.5f, 1, 0, 0, 0.25f);
      break;
    case Shadow:
      texture = new Texture(1024, 2, false, false, kBorder);
      block = new Block(1024, 300.3f, 200.7f, 0.6f * c, 0.6f * s, -0.6f * s, 0.6f * c);
      break;
    case Sixteen:
      texture = new Texture(64, 4, false, false, kWrap);
      block = new Block(64, 3.3f, 5.1f, 0.05f, 0, 0, 0.05f);
      break;
    case Float:
      texture = new Texture(512, 0, true, false, kClamp);
      block = new Block(512, 10.2f, 30.4f, 0.5f * c, 0.5f * s, -0.5f * s, 0.5f * c);
      break;
    case Layer:
      texture = new Texture(256, 0, false, false, kWrap);
      block = new Block(256, 10.2f, 30.4f, 0.25f * c, 0.25f * s, -0.25f * s, 0.25f * c);
      break;
    case LayerMips:
      texture = new Texture(256, 0, false, true, kWrap);
      block = new Block(256, 10.2f, 30.4f, 1.5f * c, 1.5f * s, -3.0f * s, 3.0f * c);
      break;
    case FloatMips:
      texture = new Texture(256, 0, true, true, kWrap);
      block = new Block(256, 10.2f, 30.4f, 1.5f * c, 1.5f * s, -3.0f * s, 3.0f * c);
      break;
  }
  const bool mips = kind == LayerMips || kind == FloatMips;
  raster::setLanes(eight ? raster::Lanes::Eight : raster::Lanes::Four);
  alignas(32) float out[4][kLanes];
  float* const rgba[4] = {out[0], out[1], out[2], out[3]};
  const auto rows = static_cast<uint32_t>(block->u.size() / kLanes);
  double sum = 0;
  for (auto _ : state) {
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t from = r * kLanes;
      shader::SampleRequest q;
      q.lanes = kLanes, q.active = ~0ull;
      q.coord[0] = block->u.data() + from, q.coord[1] = block->v.data() + from;
      if (mips) {
        q.ddx[0] = block->dudx.data() + from, q.ddx[1] = block->dvdx.data() + from;
        q.ddy[0] = block->dudy.data() + from, q.ddy[1] = block->dvdy.data() + from;
      }
      sampleLanes(texture->s, q, rgba);
      benchmark::DoNotOptimize(out);
    }
    sum += out[0][kLanes - 1];
  }
  benchmark::DoNotOptimize(sum);
  raster::setLanes(raster::Lanes::Eight);
  state.counters["Mlookups_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * block->u.size() / 1e6,
                                                        benchmark::Counter::kIsRate);
  delete block;
  delete texture;
}
constexpr const char* kKindNames[] = {"blur_across", "blur_down", "shadow",     "sixteen",
                                      "float",       "layer",     "layer_mips", "float_mips"};
static_assert(std::size(kKindNames) == FloatMips + 1);

BENCHMARK(BM_SampleLanes)
    ->ArgNames({"kind", "eight"})
    ->ArgsProduct({{BlurAcross, BlurDown, Shadow, Sixteen, Float, Layer, LayerMips, FloatMips}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

void printSampleLanesRatios(const benchratio::Reporter& reporter) {
  for (int kind = 0; kind <= FloatMips; ++kind) {
    const std::string row = "BM_SampleLanes/kind:" + std::to_string(kind) + "/eight:";
    if (reporter.seconds(row + "1") < 0 || reporter.seconds(row + "0") <= 0) continue;
    std::printf("lookups, %-11s ", kKindNames[kind]);
    benchratio::PrintRatio(reporter, row + "1", row + "0");
  }
}
