// One tick of the sound update thread with all 42 channels of the client's groups
// playing looping PCM sources, beside the headless device's own cost of mixing the same
// 17 ms of output (750 frames at 44.1 kHz). Each tick row first mixes those frames
// outside the timing, so the tick refills exactly what was played; the tick's own cost is
// the tick row (its target: well below 1 ms of the 17 ms period). Sources are mono and
// stereo 16-bit at 44.1 and 22.05 kHz; the positional ones stand around the listener.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/device.h"
#include "audio/tests/pcm_test_source.h"
#include "platform/clock.h"
#include "platform/sound/sound.h"

namespace {

using s3::testing::PcmSource;

constexpr uint32_t kTickFrames = 750;  // 17 ms at 44.1 kHz

struct Playing {
  plat::FakeClock clock{1000000};
  plat::ScopedClock scoped{&clock};
  std::vector<std::unique_ptr<PcmSource>> sources;

  Playing() {
    s3::setReporter([](int, const char*) {});
    s3::setManualTicks(true);
    s3::init(s3::testing::clientConfig(), s3::testing::kClientGroups, 4);
    for (uint32_t g = 0; g < s3::groupCount; ++g)
      for (uint32_t i = 0; i < s3::groups[g].capacity; ++i) {
        const uint16_t channels = (i % 2) ? 2 : 1;
        const uint32_t rate = (i % 3) ? 44100 : 22050;
        std::vector<int16_t> samples(size_t(rate) * channels);  // one second
        for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<int16_t>((k * 37) % 2000 - 1000);
        auto s = std::make_unique<PcmSource>(static_cast<int>(g), channels, 16, rate, PcmSource::words(samples));
        s->position = Vect3f(float(i % 5), float(i / 5), 0.0f);
        s->play(true, 0);
        sources.push_back(std::move(s));
      }
  }
  ~Playing() {
    sources.clear();
    s3::shutdown(false);
    s3::setManualTicks(false);
    s3::setReporter(nullptr);
  }
  static plat::sound::Device& device() { return *plat::sound::liveDevice(); }
};

void BM_UpdateTick(benchmark::State& state) {
  Playing p;
  for (auto _ : state) {
    state.PauseTiming();
    p.device().mix(kTickFrames);
    p.device().clearOutput();
    p.clock.advanceMs(17);
    state.ResumeTiming();
    s3::runUpdateTick();
  }
  int bound = 0;
  for (const auto& s : p.sources) bound += s->channel >= 0 ? 1 : 0;
  state.counters["channels"] = bound;
}
BENCHMARK(BM_UpdateTick)->Unit(benchmark::kMicrosecond);

void BM_DeviceMixSameFrames(benchmark::State& state) {
  Playing p;
  for (auto _ : state) {
    p.device().mix(kTickFrames);
    state.PauseTiming();
    p.device().clearOutput();
    state.ResumeTiming();
  }
  state.counters["channels"] = static_cast<double>(p.sources.size());
}
BENCHMARK(BM_DeviceMixSameFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
