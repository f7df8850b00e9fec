// The sound system on the system's audio output, SDL's disk driver writing the stream to
// a file, with the real update thread: the stream holds a looping tone and a click, sample
// for sample as the headless mixer mixes the same sources. Without an audio output the
// sound system has no device and every sound is silently refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/device.h"
#include "audio/tests/sound_fixture.h"
#include "audio/tests/stream_match.h"
#include "platform/sound/sound.h"

namespace s3::testing {
namespace {

namespace fs = std::filesystem;

// A mono tone at 22,050 Hz with short fades at both ends, as the sample data's sounds.
std::vector<uint8_t> tone(double hz, size_t frames, double level) {
  std::vector<int16_t> s(frames);
  const size_t fade = 441;
  for (size_t i = 0; i < frames; ++i) {
    const double g = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
    s[i] = static_cast<int16_t>(level * g * std::sin(2 * std::numbers::pi * hz * double(i) / 22050));
  }
  return PcmSource::words(s);
}

class SystemOutputSound : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    stream = fs::temp_directory_path() / ("orv_audio_output_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_DISKAUDIOFILE", stream.c_str(), 1);
  }
  void TearDown() override {
    SoundTest::TearDown();
    plat::sound::setOutput(plat::sound::Output::Manual);
    unsetenv("SDL_DISKAUDIOFILE");
    fs::remove(stream);
  }
  std::vector<int16_t> readStream() const {
    std::ifstream in(stream, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  fs::path stream;
};

// A one-second 440 Hz loop in the ambient group at volume 0.7, and 0.4 s later an 80 ms
// 880 Hz click in the interface group, played by the update thread into the disk output.
// The stream, both channels alike, follows the loop's headless mix exactly for 0.2 s from
// where it starts, and less that loop it holds the click's headless mix (within
// rounding) with nothing else around it.
TEST_F(SystemOutputSound, DiskStreamHoldsTheLoopAndTheClickAsMixedHeadless) {
  const std::vector<uint8_t> loopTone = tone(440, 22050, 6000), clickTone = tone(880, 1764, 8000);
  plat::sound::setOutput(plat::sound::Output::System, "disk", 10);
  start();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(updateThreadRunning());
  PcmSource* loop = source(3, 1, 16, 22050, loopTone);
  loop->volume = 0.7f;
  loop->play(true, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  PcmSource* click = source(2, 1, 16, 22050, clickTone);
  click->play(false, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  sources.clear();  // stopped
  shutdown(false);  // the output closed: the file is complete
  ASSERT_EQ(device, nullptr);
  const std::vector<int16_t> written = readStream();
  ASSERT_GT(written.size(), 2u * 44100 / 2) << "half a second at least";
  const std::vector<int16_t> left = oneChannel(written, 0);
  EXPECT_EQ(left, oneChannel(written, 1));

  PcmSource headlessLoop(3, 1, 16, 22050, loopTone);
  headlessLoop.volume = 0.7f;
  const std::vector<int16_t> period = headlessMix(headlessLoop, true, 1.0f, 44100);  // one period: 1 s at 44.1 kHz
  PcmSource headlessClick(2, 1, 16, 22050, clickTone);
  const std::vector<int16_t> shot = headlessMix(headlessClick, false, 1.0f, 2 * 1764);
  ASSERT_EQ(period.size(), 44100u);

  size_t at = 0;
  while (at < left.size() && left[at] == 0) ++at;
  size_t phase = 0;
  ASSERT_TRUE(followsLoop(left, period, at, 8820, &phase)) << "the loop from frame " << at;
  EXPECT_TRUE(holdsShotBesideLoop(left, period, shot, 4410, 44100)) << "the click, alone beside the loop";
}

// No audio output: the sound system starts without a device (the game plays on silent),
// a sound's play does nothing, nothing is reported through the reporter, and the reason
// is said once on standard error.
TEST_F(SystemOutputSound, NoAudioOutputLeavesTheGameSilent) {
  plat::sound::setOutput(plat::sound::Output::System, "no-such-driver");
  ::testing::internal::CaptureStderr();
  start();
  EXPECT_FALSE(deviceExists());
  EXPECT_FALSE(updateThreadRunning());
  PcmSource* s = constant(2, 1000, 4410);
  s->play(false, 0);
  EXPECT_EQ(s->channel, -1);
  shutdown(false);
  start();  // once more: not said again
  EXPECT_FALSE(deviceExists());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("orvessa: the sound output could not open ("), 0u) << said;
  EXPECT_EQ(said.find("orvessa:", 1), std::string::npos) << said;
  EXPECT_TRUE(takeReports().empty());
  EXPECT_FALSE(fs::exists(stream));
}

// Started headless, then moved to the system output as the client does when its display
// opens: the device is made again there (the update thread with it), or, with no audio
// output, the system is left without a device, silent, and said so once; the final
// shutdown ends either.
TEST_F(SystemOutputSound, TheDeviceMadeAgainOnTheSystemOutput) {
  for (const char* driver : {"disk", "no-such-driver"}) {
    SCOPED_TRACE(driver);
    const bool opens = std::string(driver) == "disk";
    plat::sound::setOutput(plat::sound::Output::Memory);
    start();
    ASSERT_TRUE(deviceExists());
    EXPECT_FALSE(fs::exists(stream));
    PcmSource* s = constant(3, 1000, 44100);
    s->play(true, 0);
    ASSERT_GE(s->channel, 0);
    plat::sound::setOutput(plat::sound::Output::System, driver);
    ::testing::internal::CaptureStderr();
    recreateDevice();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s->channel, -1);  // unbound
    EXPECT_EQ(deviceExists(), opens);
    EXPECT_EQ(updateThreadRunning(), opens);
    EXPECT_EQ(said.find("orvessa: the sound output could not open ("), opens ? std::string::npos : 0u) << said;
    if (opens) {
      EXPECT_TRUE(fs::exists(stream)) << "the disk output opened";
      s->play(true, 0);
      EXPECT_GE(s->channel, 0);
    }
    sources.clear();
    shutdown(false);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(plat::sound::liveDevice(), nullptr);
    fs::remove(stream);
  }
  EXPECT_TRUE(takeReports().empty());
}

}  // namespace
}  // namespace s3::testing
