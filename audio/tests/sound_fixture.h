// The sound system on the headless device, started with the client's values, with a
// recording reporter. Tests start it themselves (start()), after choosing manual ticks or
// the update thread and injecting device faults; ChannelTest runs the ticks by hand on a
// fake multimedia clock.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/device.h"
#include "audio/tests/pcm_test_source.h"
#include "platform/clock.h"
#include "platform/sound/sound.h"

namespace s3::testing {

struct Report {
  int level;
  std::string text;
  friend bool operator==(const Report&, const Report&) = default;
};

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(reportMutex());
      reports().clear();
    }
    plat::sound::clearMisuse();
    plat::sound::faults() = plat::sound::Faults{};
    setReporter(&record);
  }
  void TearDown() override {
    sources.clear();
    shutdown(false);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(groups, nullptr);
    EXPECT_EQ(plat::sound::liveDevice(), nullptr);
    EXPECT_EQ(plat::sound::misuseCount(), 0u)
        << (plat::sound::misuses().empty() ? "" : plat::sound::misuses()[0]);
    setReporter(nullptr);
    setManualTicks(false);
    plat::sound::faults() = plat::sound::Faults{};
  }

  void start() { init(clientConfig(), kClientGroups, 4); }

  PcmSource* source(int group, uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& samples) {
    sources.push_back(std::make_unique<PcmSource>(group, channels, bits, rate, samples));
    return sources.back().get();
  }
  // Mono 16-bit at the output rate: the mixer passes the samples through unchanged.
  PcmSource* constant(int group, int16_t value, size_t frames) {
    return source(group, 1, 16, 44100, PcmSource::words(std::vector<int16_t>(frames, value)));
  }
  static Channel& channelOf(const Source* s) { return groups[s->group].channels[s->channel]; }

  static std::vector<Report> takeReports() {
    std::lock_guard<std::mutex> g(reportMutex());
    return std::exchange(reports(), {});
  }

  std::vector<std::unique_ptr<PcmSource>> sources;

 private:
  static std::mutex& reportMutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Report>& reports() {
    static std::vector<Report> r;
    return r;
  }
  static void record(int level, const char* text) {
    std::lock_guard<std::mutex> g(reportMutex());
    reports().push_back({level, text});
  }
};

class ChannelTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    setManualTicks(true);
  }
  void startOk() {
    start();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(plat::sound::liveDevice(), device);
  }
  // Mixes `frames` of output, lets `ms` pass on the clock and runs one tick.
  void mixAndTick(uint32_t frames, uint32_t ms = 17) {
    device_()->mix(frames);
    clock.advanceMs(ms);
    runUpdateTick();
  }
  static plat::sound::Device* device_() { return plat::sound::liveDevice(); }
  // Left samples of the output from frame `from`, `count` of them.
  static std::vector<int16_t> left(size_t from, size_t count) {
    const std::vector<int16_t> out = device_()->output();
    std::vector<int16_t> l;
    for (size_t i = from; i < from + count && 2 * i < out.size(); ++i) l.push_back(out[2 * i]);
    return l;
  }

  plat::FakeClock clock{1000000};
  plat::ScopedClock scoped{&clock};
};

}  // namespace s3::testing
