// Baking 200 nine-part skins at 256 x 256 (what a start-up or a scale change costs), with
// a plain BlendPixel pass over the same number of pixels as the floor. items_per_second
// counts skins: the time of one skin is the iteration time divided by 200.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "interface/skin/skins.h"
#include "interface/text/markup.h"

namespace {

constexpr int kSkins = 200;
constexpr short kSide = 256;

RRectImage image(int w, int h, std::uint32_t seed) {
  RRectImage im;
  im.width = w;
  im.height = h;
  for (int i = 0; i < w * h; ++i) im.pixels.push_back((std::uint32_t(i * 37 + seed) & 0xFF) << 24 | (seed * 2654435761u >> 8));
  return im;
}

// Corners, edges and a centre: edges repeat or stretch, the centre repeats centred.
std::unique_ptr<RRectDesc> nineParts(std::uint32_t seed) {
  auto desc = std::make_unique<RRectDesc>();
  const struct {
    int flags, w, h;
  } parts[] = {{rrect::left | rrect::top, 16, 16},      {rrect::right | rrect::top, 16, 16},
               {rrect::left | rrect::bottom, 16, 16},   {rrect::right | rrect::bottom, 16, 16},
               {rrect::top, 8, 16},                     {rrect::bottom | rrect::notile, 8, 16},
               {rrect::left, 16, 8},                    {rrect::right | rrect::notile, 16, 8},
               {rrect::center, 24, 24}};
  for (const auto& p : parts) {
    auto part = std::make_unique<RRectDesc::Image>();
    part->image = image(p.w, p.h, seed++);
    part->flags = p.flags;
    desc->parts.push_back(std::move(part));
  }
  return desc;
}

std::int64_t bakedPixels(const std::vector<std::unique_ptr<RRectDesc>>& skins) {
  std::int64_t n = 0;
  for (const auto& d : skins)
    for (const auto& p : d->parts) {
      const SkinExtent a = p->rect(kSide, kSide);
      n += std::int64_t(a.right - a.left) * (a.bottom - a.top);
    }
  return n;
}

void BM_BakeNinePartSkins(benchmark::State& state) {
  std::vector<std::unique_ptr<RRectDesc>> skins;
  for (int i = 0; i < kSkins; ++i) skins.push_back(nineParts(std::uint32_t(i)));
  std::vector<std::uint32_t> texture(std::size_t(kSide) * kSide);
  for (auto _ : state) {
    for (const auto& d : skins) {
      const SkinExtent b = SkinBounds(*d, kSide, kSide);
      BakeSkin(*d, kSide, kSide, b, texture.data(), kSide * 4);
    }
    benchmark::DoNotOptimize(texture.data());
  }
  state.SetItemsProcessed(state.iterations() * kSkins);
  state.counters["pixels"] = double(bakedPixels(skins));
}
BENCHMARK(BM_BakeNinePartSkins)->Unit(benchmark::kMillisecond);

// The floor: one BlendPixel per baked pixel, the source read in order.
void BM_BlendPixelFloor(benchmark::State& state) {
  std::vector<std::unique_ptr<RRectDesc>> skins;
  for (int i = 0; i < kSkins; ++i) skins.push_back(nineParts(std::uint32_t(i)));
  const std::int64_t pixels = bakedPixels(skins);
  const RRectImage source = image(256, 256, 7);
  std::vector<std::uint32_t> texture(std::size_t(kSide) * kSide);
  for (auto _ : state) {
    std::int64_t left = pixels;
    while (left > 0) {
      const std::int64_t n = std::min<std::int64_t>(left, std::int64_t(texture.size()));
      for (std::int64_t i = 0; i < n; ++i) {
        const std::uint32_t s = source.pixels[std::size_t(i)];
        texture[std::size_t(i)] = BlendPixel(texture[std::size_t(i)], s, int(s >> 24));
      }
      left -= n;
    }
    benchmark::DoNotOptimize(texture.data());
  }
  state.SetItemsProcessed(state.iterations() * kSkins);
}
BENCHMARK(BM_BlendPixelFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
