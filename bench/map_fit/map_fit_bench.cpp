// The location map picture's fit against the plain decode of the same 2048 x 2048 PNG in
// the same run: Decode is the image loader alone; Fit decodes, finds the box of the
// opaque pixels and places the square picture in a rectangle, as the map window does for
// every location it shows. The difference of the two is the cost of the fit above the
// decode (the opaque box walks every pixel once).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image/bitmap.h"
#include "core/strings/byte_buffer.h"
#include "windows/inventory/location_map.h"

namespace {

constexpr int kSide = 2048;

// A map with transparent margins: an opaque disc with a soft edge in the middle.
const std::vector<std::uint8_t>& MapPng() {
  static const std::vector<std::uint8_t> bytes = [] {
    servlib::bitmap_c b;
    b.create32(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(b.row(y));
      for (int x = 0; x < kSide; ++x) {
        const int dx = x - kSide / 2, dy = y - kSide / 3;
        const bool inside = dx * dx + dy * dy < 700 * 700;
        row[x] = inside ? 0xFF000000u | (std::uint32_t((x * 7) ^ (y * 3)) & 0xFFFFFFu) : 0u;
      }
    }
    servlib::byte_buffer out{};
    std::vector<std::uint8_t> png;
    if (b.encode_png(out)) png.assign(out.data, out.data + out.size);
    servlib::byte_buffer_free(out);
    return png;
  }();
  return bytes;
}

void Decode(benchmark::State& state) {
  const std::vector<std::uint8_t>& png = MapPng();
  for (auto _ : state) {
    servlib::bitmap_c image;
    benchmark::DoNotOptimize(image.load(png.data(), png.size()));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(png.size()));
}

void Fit(benchmark::State& state) {
  const std::vector<std::uint8_t>& png = MapPng();
  for (auto _ : state) {
    servlib::bitmap_c image;
    image.load(png.data(), png.size());
    MapPicturePlace place;
    FitLocationMap(image.width(), image.height(), image.opaque_bounds(), 10, 30, 690, 690, place);
    benchmark::DoNotOptimize(place);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(png.size()));
}

BENCHMARK(Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(Fit)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
