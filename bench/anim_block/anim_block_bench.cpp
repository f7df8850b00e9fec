// An anim block parsed from memory: a synthetic file of 100 animations over 60 bones with
// 60 rotation and 60 translation keys on every track (about 6.7 MB). Reports MB/s of file
// bytes beside, in the same run, a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "models/anim/anim_block.h"
#include "render/tests/block_writer.h"

namespace {

using render_test::Bytes;
using render_test::put;

// Builds a nested block file in memory once, then times two loops over it: a full parse and a
// memcpy. animation() makes one animation as a block of its own, blockFile() joins those with the
// skeleton parts, and file() holds the result for both benchmarks. These constants set the size: a
// track takes 24 + 4 + 360 + 4 + 720 = 1,112 bytes, and there are 60 tracks in each of 100
// animations.
constexpr uint32_t kAnimations = 100, kBones = 60, kKeys = 60;

Bytes animation(uint32_t index) {
  Bytes tracks;
  put(tracks, kBones);
  for (uint32_t b = 0; b < kBones; ++b) {
    for (int j = 0; j < 3; ++j) put(tracks, 0.0f);
    for (int j = 0; j < 3; ++j) put(tracks, 0.5f);
    put(tracks, kKeys);
    // Three 16-bit values per rotation key. The mask wraps the product: k = 68 on bone 0 gives
    // 66,436 - 65,536 = 900.
    for (uint32_t k = 0; k < kKeys * 3; ++k) put(tracks, static_cast<uint16_t>((k * 977 + b) & 0xFFFF));
    put(tracks, kKeys);
    for (uint32_t k = 0; k < kKeys * 3; ++k) put(tracks, static_cast<float>(k) * 0.01f);
  }
  const std::string name = "animation" + std::to_string(index);
  Bytes timing = render_test::floats({30.0f});
  put(timing, static_cast<int32_t>(kKeys - 1));
  return render_test::block({{0, render_test::u32s({0, index})},
                             {1, render_test::text(name.c_str())},
                             {2, timing},
                             {3, tracks}});
}

Bytes blockFile() {
  Bytes bones, rest;
  put(bones, kBones);
  // Entry b holds b - 1, so bone 0 gets -1 and the rest form a single chain.
  for (uint32_t b = 0; b < kBones; ++b) put(bones, static_cast<int32_t>(b) - 1);
  put(bones, kBones);
  for (uint32_t b = 0; b < kBones; ++b) render_test::append(bones, render_test::text(("bone" + std::to_string(b)).c_str()));
  put(rest, kBones);
  for (uint32_t b = 0; b < kBones; ++b) render_test::append(rest, render_test::floats({0, 0, 0, 1, 0, 0.5f, 0, 0}));
  Bytes anims;
  put(anims, kAnimations);
  for (uint32_t a = 0; a < kAnimations; ++a) render_test::append(anims, animation(a));
  return render_test::block({{0, render_test::u32s({0, 0})}, {1, bones}, {2, rest}, {3, rest}, {5, anims}});
}

const Bytes& file() {
  // Built on the first call, with initialize() run before the file is made and before a block is
  // parsed. The pointer is never deleted, so the returned reference stays valid until the program
  // ends.
  static const Bytes* f = [] {
    servlib::initialize();
    return new Bytes(blockFile());
  }();
  return *f;
}

void BM_AnimBlockParsed(benchmark::State& state) {
  const Bytes& f = file();
  for (auto _ : state) {
    // A fresh block per pass, so its construction and release are timed along with the parse.
    models::AnimBlock block;
    if (!block.parse(f.data(), static_cast<uint32_t>(f.size()))) state.SkipWithError("refused");
    benchmark::DoNotOptimize(block.animations.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
  state.counters["file_MB"] = static_cast<double>(f.size()) / 1e6;
}
BENCHMARK(BM_AnimBlockParsed)->Unit(benchmark::kMillisecond);

void BM_PlainCopyOfTheSameBytes(benchmark::State& state) {
  const Bytes& f = file();
  std::vector<uint8_t> target(f.size());
  for (auto _ : state) {
    std::memcpy(target.data(), f.data(), f.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_PlainCopyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
