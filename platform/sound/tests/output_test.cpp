// The device on the system's audio output: SDL's disk driver writes what the output
// plays to a file, so the stream can be read back; an output that cannot open makes the
// device refuse with kNoDriver, said once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/sound/tests/filled_buffer.h"

namespace plat::sound {
namespace {

namespace fs = std::filesystem;

std::vector<int16_t> readStream(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class SystemOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearMisuse();
    stream = fs::temp_directory_path() / ("orv_sound_output_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_DISKAUDIOFILE", stream.c_str(), 1);
  }
  void TearDown() override {
    setOutput(Output::Manual);
    unsetenv("SDL_DISKAUDIOFILE");
    fs::remove(stream);
    EXPECT_EQ(liveDevice(), nullptr);
    EXPECT_EQ(misuseCount(), 0u) << (misuses().empty() ? "" : misuses()[0]);
  }
  fs::path stream;
};

// A looping ramp of kFrames mono frames, never 0.
constexpr uint32_t kFrames = 3001;  // not a divisor of the output's pulls
std::vector<int16_t> ramp() {
  std::vector<int16_t> r(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) r[i] = static_cast<int16_t>(int(i * 7) % 20000 - 10000);
  return r;
}

// The disk output with the primary buffer in `format`, the ramp playing in a loop until
// the output has taken some of it and 400 ms more: what the device kept of its mix and
// the play cursor after Stop. The device is released, so the stream file is complete.
struct Played {
  std::vector<int16_t> kept;
  uint32_t play = 0;
  uint32_t channels = 0;
};
Played playRamp(const WaveFormat& format) {
  Played r;
  Device* device = nullptr;
  EXPECT_EQ(createDevice(nullptr, &device), kOk);
  if (!device) return r;
  EXPECT_EQ(device->SetCooperativeLevel(reinterpret_cast<WindowHandle>(uintptr_t{0x1000}), kCooperativePriority), kOk);
  BufferDesc primaryDesc;
  primaryDesc.flags = caps::PrimaryBuffer | caps::Ctrl3D | caps::CtrlVolume;
  Buffer* primary = nullptr;
  EXPECT_EQ(device->CreateSoundBuffer(primaryDesc, &primary), kOk);
  EXPECT_EQ(primary->SetFormat(&format), kOk);
  Buffer* b = filledBuffer16(*device, ramp(), 1, format.samplesPerSec);
  if (!b) return r;
  EXPECT_EQ(b->Play(0, 0, kPlayLooping), kOk);
  // The output pulls at its own pace: the cursor moves without anyone mixing by hand.
  for (int i = 0; i < 400 && r.play == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(b->GetCurrentPosition(&r.play, nullptr), kOk);
  }
  EXPECT_NE(r.play, 0u) << "the output took nothing";
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(b->Stop(), kOk);
  EXPECT_EQ(b->GetCurrentPosition(&r.play, nullptr), kOk);
  r.kept = device->output();
  r.channels = device->outputChannels();
  b->Release();
  primary->Release();
  device->Release();  // closes the output
  return r;
}

// On the disk output the file holds what the device mixed, nothing else (but for the
// silence SDL plays while the output opens): after the silence before Play, the ramp sample for sample on every channel; the play cursor
// stands where the frames the output took leave it. In the client's format, and in
// another primary format, for which the output is opened again.
TEST_F(SystemOutputTest, DiskDriverPlaysTheMixAndTheCursorFollowsIt) {
  setOutput(Output::System, "disk", 10);
  const std::vector<int16_t> r = ramp();
  for (const WaveFormat& format : {pcmFormat(2, 44100, 16), pcmFormat(1, 22050, 16)}) {
    SCOPED_TRACE(format.channels);
    const Played played = playRamp(format);
    ASSERT_EQ(played.channels, format.channels);
    const std::vector<int16_t> written = readStream(stream);
    const std::vector<int16_t>& kept = played.kept;
    ASSERT_GT(kept.size(), size_t(kFrames) * format.channels);
    // SDL's output may play silence of its own while it opens, before the first pull.
    size_t lead = 0;
    while (lead + kept.size() <= written.size() &&
           !std::equal(kept.begin(), kept.end(), written.begin() + std::ptrdiff_t(lead)) && written[lead] == 0)
      ++lead;
    ASSERT_LE(lead + kept.size(), written.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), written.begin() + std::ptrdiff_t(lead)))
        << "the stream is what was mixed, after " << lead << " samples of silence";
    const size_t ch = format.channels;
    size_t first = 0;
    while (first < kept.size() && kept[first] == 0) ++first;
    ASSERT_EQ(first % ch, 0u);
    size_t frames = 0;
    for (size_t at = first; at + ch - 1 < kept.size(); at += ch, ++frames) {
      if (kept[at] == 0) break;  // stopped
      for (size_t c = 0; c < ch; ++c) ASSERT_EQ(kept[at + c], r[frames % kFrames]) << frames;
    }
    EXPECT_GT(frames, size_t(kFrames));
    EXPECT_EQ(played.play, (frames % kFrames) * 2) << frames;
  }
}

// No audio output (here a driver SDL does not have): the device is refused as with no
// sound card, and the reason is written once however often a device is asked for; a
// later choice of the output says it again once.
TEST_F(SystemOutputTest, NoAudioOutputRefusesTheDeviceAndSaysSoOnce) {
  for (int round = 0; round < 2; ++round) {
    setOutput(Output::System, "no-such-driver");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      Device* device = reinterpret_cast<Device*>(1);
      EXPECT_EQ(createDevice(nullptr, &device), kNoDriver);
      EXPECT_EQ(device, nullptr);
      EXPECT_EQ(liveDevice(), nullptr);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string line = "orvessa: the sound output could not open (";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
    EXPECT_NE(said.find("), playing without sound\n"), std::string::npos) << said;
  }
  EXPECT_FALSE(fs::exists(stream));
}

}  // namespace
}  // namespace plat::sound
