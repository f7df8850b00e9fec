// Shared textures made from file data on the reference device, 200 files per iteration:
// 512 x 512 DXT1 DDS files with their ten levels and 512 x 512 RGBA PNG files through the
// loaded-data slot (every file of a kind holds the same bytes: the slot's work does not
// depend on them). Both report MB/s of texture bytes (bytes_per_second) beside, in the
// same run, a plain copy of the DDS level bytes and the PNG decoding alone
// (bitmap_c::load_png). The last row times one texture-quality change (0 to 1 and back
// in turn) with 500 mipmapped 256 x 256 DDS textures loaded through the loader thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "core/memory/pools.h"
#include "platform/fs.h"
#include "render/tests/reference_scene.h"
#include "render/tests/texture_fixture.h"
#include "render/textures/shared_textures.h"

namespace {

using namespace plat::gfx;
using render_test::Bytes;

constexpr int kFiles = 200;
constexpr int kLoadedTextures = 500;

struct Fixture {
  render_test::ReferenceScene* scene;
  Bytes dds;
  Bytes png;
  size_t ddsLevelBytes = 0;  // what the slot copies into the texture
  size_t pngPixelBytes = 512 * 512 * 4;
};

Fixture& fixture() {
  static Fixture* f = [] {
    servlib::initialize();
    auto* x = new Fixture{new render_test::ReferenceScene(), {}, {}};
    g_device->GetDeviceCaps(&g_renderDevice.caps);
    x->dds = render_test::writeDds({512, 512, 10, fmt::DXT1});
    x->ddsLevelBytes = x->dds.size() - 128;
    x->png = render_test::pngOf(render_test::patternBitmap(512, 512, 4));
    return x;
  }();
  return *f;
}

void loadAll(benchmark::State& state, const Bytes& bytes, size_t reported) {
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      FileSharedTexture t;
      t.onLoaded(bytes.data(), static_cast<uint32_t>(bytes.size()));
      benchmark::DoNotOptimize(t.texture);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                          static_cast<int64_t>(reported));
}

void BM_DdsThroughTheSlot(benchmark::State& state) {
  Fixture& f = fixture();
  loadAll(state, f.dds, f.ddsLevelBytes);
}
BENCHMARK(BM_DdsThroughTheSlot)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfTheDdsLevelBytes(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> target(f.ddsLevelBytes);
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      std::memcpy(target.data(), f.dds.data() + 128, f.ddsLevelBytes);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                          static_cast<int64_t>(f.ddsLevelBytes));
}
BENCHMARK(BM_PlainCopyOfTheDdsLevelBytes)->Unit(benchmark::kMillisecond);

void BM_PngThroughTheSlot(benchmark::State& state) {
  Fixture& f = fixture();
  loadAll(state, f.png, f.pngPixelBytes);
}
BENCHMARK(BM_PngThroughTheSlot)->Unit(benchmark::kMillisecond);

void BM_PngDecodingAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      servlib::bitmap_c b;
      benchmark::DoNotOptimize(b.load_png(f.png.data(), f.png.size()));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles *
                          static_cast<int64_t>(f.pngPixelBytes));
}
BENCHMARK(BM_PngDecodingAlone)->Unit(benchmark::kMillisecond);

// 500 loaded textures in a folder of their own, served by the loader thread.
std::vector<SharedTexture*>& loadedTextures() {
  static std::vector<SharedTexture*>* held = [] {
    fixture();
    char dir[] = "/tmp/orv_texture_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    const char spec[] =
        R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [{"name": "unused", "size": 4}]})";
    plat::writeWholeFile("spec.json", spec, sizeof spec - 1);
    if (std::system("python3 " ORV_SOURCE_DIR "/core/archive/tests/make_archive.py spec.json .") != 0)
      std::abort();
    plat::createDirectories("data");
    const Bytes dds = render_test::writeDds({256, 256, 9, fmt::DXT1});
    if (!StartArchiveFS()) std::abort();
    auto* v = new std::vector<SharedTexture*>();
    for (int i = 0; i < kLoadedTextures; ++i) {
      const std::string name = "t" + std::to_string(i);
      plat::writeWholeFile("data/" + name + "_dxt1.dds", dds.data(), dds.size());
      v->push_back(GetSharedTextureByFormat(name.c_str(), {3, {}, true, true, false}));
    }
    while (WaitForLoader()) {
    }
    std::printf("textures loaded in %s\n", dir);
    return v;
  }();
  return *held;
}

void BM_TextureQualityChange(benchmark::State& state) {
  loadedTextures();
  int32_t quality = g_textureQuality;
  for (auto _ : state) {
    quality = 1 - quality;
    benchmark::DoNotOptimize(SetTextureQuality(quality));
  }
  state.counters["textures"] = kLoadedTextures;
}
BENCHMARK(BM_TextureQualityChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
