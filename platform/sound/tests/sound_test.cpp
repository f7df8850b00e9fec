/*
 * Mixes short buffers of known samples and compares output samples, play cursors and result codes
 * with exact expected values. The fixture opens a device and a primary buffer; a test then makes
 * secondary buffers, plays them and calls mix(n) itself, so the cursor positions can be worked out
 * by hand. The last test stands outside the fixture and lets a device fill its output in the
 * background. The fault settings, the misuse log and the live device are reached through free
 * functions and outlast a test, so the fixture resets the first two before a test and looks for
 * leftovers after it.
 */
#include "platform/sound/sound.h"
#include "platform/sound/tests/filled_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <chrono>
#include <numbers>
#include <thread>
#include <vector>

namespace plat::sound {
namespace {

// A device with its primary buffer at 44.1 kHz 16-bit stereo, and helpers to make
// secondary buffers from samples.
class SoundDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearMisuse();
    faults() = Faults{};
    ASSERT_EQ(createDevice(nullptr, &device), kOk);
    ASSERT_EQ(device->SetCooperativeLevel(window(), kCooperativePriority), kOk);
    BufferDesc desc;
    desc.flags = caps::PrimaryBuffer | caps::Ctrl3D | caps::CtrlVolume;
    ASSERT_EQ(device->CreateSoundBuffer(desc, &primary), kOk);
    const WaveFormat out = pcmFormat(2, 44100, 16);
    ASSERT_EQ(primary->SetFormat(&out), kOk);
    listener = primary->listener();
    ASSERT_NE(listener, nullptr);
  }
  // The misuse count has to be 0 here, so a test that provokes misuse on purpose must call
  // clearMisuse() before it ends. The faults are reset again so that a test left early by an
  // ASSERT does not pass its faults on.
  void TearDown() override {
    for (Buffer* b : made) b->Release();
    primary->Release();
    device->Release();
    EXPECT_EQ(liveDevice(), nullptr);
    EXPECT_EQ(misuseCount(), 0u) << (misuses().empty() ? "" : misuses()[0]);
    faults() = Faults{};
  }
  // A made-up, non-null handle: no window exists behind it.
  static WindowHandle window() { return reinterpret_cast<WindowHandle>(uintptr_t{0x1000}); }

  // The buffer goes into `made` and TearDown releases it, so a test must not release it itself.
  // CtrlFrequency is added for SetFrequency; filledBuffer16 adds the volume control.
  Buffer* make16(const std::vector<int16_t>& samples, uint16_t channels = 1, uint32_t flags = 0) {
    Buffer* b = filledBuffer16(*device, samples, channels, 44100, caps::CtrlFrequency | flags);
    if (b) made.push_back(b);
    return b;
  }

  Device* device = nullptr;
  Buffer* primary = nullptr;
  // Obtained from the primary buffer and not released separately in TearDown.
  Listener* listener = nullptr;
  std::vector<Buffer*> made;
};

TEST_F(SoundDeviceTest, SineMixedAtItsFrequencyAndAtTwiceItsFrequency) {
  // 100 periods of 1 kHz at 44.1 kHz: the loop joins without a step.
  std::vector<int16_t> sine(4410);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100)));
  Buffer* b = make16(sine);
  ASSERT_EQ(b->SetVolume(0), kOk);
  ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
  // The buffer's rate equals the output's and the volume is full, so each mono sample arrives
  // unchanged on both channels: 4410 frames give 8820 output samples.
  device->mix(4410);
  std::vector<int16_t> out = device->output();
  ASSERT_EQ(out.size(), 2 * 4410u);
  for (size_t i = 0; i < 4410; ++i) {
    ASSERT_EQ(out[2 * i], sine[i]) << i;
    ASSERT_EQ(out[2 * i + 1], sine[i]) << i;
  }
  uint32_t play = 0;
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
  EXPECT_EQ(play, 0u);  // one whole loop

  // Twice the frequency: every second sample, a 2 kHz tone.
  device->clearOutput();
  ASSERT_EQ(b->SetFrequency(88200), kOk);
  // At 88200 Hz the cursor moves two source frames for each output frame, so 2205 output frames
  // use up all 4410 and the cursor is back at 0.
  device->mix(2205);
  out = device->output();
  for (size_t i = 0; i < 2205; ++i) ASSERT_EQ(out[2 * i], sine[(2 * i) % sine.size()]) << i;
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
  EXPECT_EQ(play, 0u);
  // Half a frame between samples: linear interpolation.
  device->clearOutput();
  ASSERT_EQ(b->SetFrequency(22050), kOk);
  device->mix(4);
  out = device->output();
  // At 22050 Hz the cursor moves half a source frame each time: output frames 0, 1 and 2 read
  // positions 0, 0.5 and 1. With sine[0] = 0 and sine[1] = 1704 the left samples are 0, 852 and
  // 1704.
  EXPECT_EQ(out[0], sine[0]);
  EXPECT_EQ(out[2], static_cast<int16_t>(std::lround((sine[0] + sine[1]) / 2.0)));
  EXPECT_EQ(out[4], sine[1]);
}

TEST_F(SoundDeviceTest, VolumeDistanceAndDirection) {
  // The fields from `position` to `mode` are used for 3D rows only. Expected values follow min /
  // (min + rolloff * (d - min)), with the distance d held between minimum and maximum: for d = 4,
  // minimum 2 and rolloff 1 that is 2 / (2 + 2), so 10000 becomes 5000. At d = 100 the maximum of
  // 4 gives the same 5000. A source fully to one side keeps its distance gain on that side and is
  // silent on the other.
  struct Case {
    int32_t volume;
    bool is3D;
    Vector position;
    float minDistance, maxDistance, rolloff;
    uint32_t mode;
    int16_t left, right;
  } cases[] = {
      {0, false, {}, 1, 1e9f, 1, mode3d::Normal, 10000, 10000},
      {-602, false, {}, 1, 1e9f, 1, mode3d::Normal, 5000, 5000},  // -6.02 dB: half
      {kVolumeMin, false, {}, 1, 1e9f, 1, mode3d::Normal, 0, 0},
      // In front at twice the minimum distance with rolloff 0.2: 1 / (1 + 0.2).
      {0, true, {0, 0, 2}, 1, 1e9f, 0.2f, mode3d::Normal, 8333, 8333},
      {0, true, {0, 0, 0.5f}, 1, 1e9f, 0.2f, mode3d::Normal, 10000, 10000},  // inside the minimum
      {0, true, {0, 0, 4}, 2, 1e9f, 1, mode3d::Normal, 5000, 5000},
      {0, true, {0, 0, 100}, 2, 4, 1, mode3d::Normal, 5000, 5000},  // no further than the maximum
      {0, true, {2, 0, 0}, 1, 1e9f, 0.2f, mode3d::Normal, 0, 8333},  // to the right
      {0, true, {-2, 0, 0}, 1, 1e9f, 0.2f, mode3d::Normal, 8333, 0},
      {0, true, {0, 0, 2}, 1, 1e9f, 1, mode3d::Disable, 10000, 10000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.volume << " " << k.position.x << "," << k.position.z);
    Buffer* b = make16(std::vector<int16_t>(64, 10000), 1, k.is3D ? caps::Ctrl3D : 0);
    ASSERT_EQ(b->SetVolume(k.volume), kOk);
    if (k.is3D) {
      ListenerParams l;
      l.rolloffFactor = k.rolloff;
      ASSERT_EQ(listener->SetAllParameters(l, kApplyImmediate), kOk);
      Buffer3DParams p;
      p.position = k.position;
      p.minDistance = k.minDistance;
      p.maxDistance = k.maxDistance;
      p.mode = k.mode;
      ASSERT_EQ(b->buffer3D()->SetAllParameters(p, kApplyImmediate), kOk);
    } else {
      EXPECT_EQ(b->buffer3D(), nullptr);
    }
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    // Output accumulates over mix calls, so it is emptied for the indexes below to count from this
    // row's own frames. Samples 14 and 15 are the left and right of the eighth frame.
    device->clearOutput();
    device->mix(8);
    const std::vector<int16_t> out = device->output();
    EXPECT_EQ(out[14], k.left);
    EXPECT_EQ(out[15], k.right);
    // Buffers live until TearDown, so one left playing would add to the next row's mix.
    ASSERT_EQ(b->Stop(), kOk);
  }
}

// Both setters are deferred and the getters go on reporting the old zero positions. One commit on
// the listener then applies the buffer's settings as well as its own.
TEST_F(SoundDeviceTest, DeferredSettingsWaitForTheCommit) {
  Buffer* b = make16(std::vector<int16_t>(64, 10000), 1, caps::Ctrl3D);
  Buffer3DParams p;
  p.position = {0, 0, 3};
  ASSERT_EQ(b->buffer3D()->SetAllParameters(p, kApplyDeferred), kOk);
  ListenerParams l;
  l.position = {0, 0, 1};
  ASSERT_EQ(listener->SetAllParameters(l, kApplyDeferred), kOk);
  Buffer3DParams got;
  ListenerParams gotL;
  ASSERT_EQ(b->buffer3D()->GetAllParameters(&got), kOk);
  ASSERT_EQ(listener->GetAllParameters(&gotL), kOk);
  EXPECT_EQ(got.position, Vector{});
  EXPECT_EQ(gotL.position, Vector{});
  ASSERT_EQ(listener->CommitDeferredSettings(), kOk);
  ASSERT_EQ(b->buffer3D()->GetAllParameters(&got), kOk);
  ASSERT_EQ(listener->GetAllParameters(&gotL), kOk);
  // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(got.position, (Vector{0, 0, 3}));
  EXPECT_EQ(gotL.position, (Vector{0, 0, 1}));
}

// Two full-scale buffers add up to 65534 or -65536. Cut to 16 bits without clipping these would
// wrap to -2 and 0, so the expected v tells clipping from wrapping.
TEST_F(SoundDeviceTest, SumIsClippedTo16Bits) {
  for (int16_t v : {int16_t(32767), int16_t(-32768)}) {
    Buffer* a = make16(std::vector<int16_t>(16, v));
    Buffer* b = make16(std::vector<int16_t>(16, v));
    ASSERT_EQ(a->Play(0, 0, kPlayLooping), kOk);
    ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
    device->clearOutput();
    device->mix(4);
    for (int16_t s : device->output()) EXPECT_EQ(s, v);
    // Without the stops the second round would add the first round's positive buffers to its
    // negative ones, giving -2 instead of -32768.
    a->Stop();
    b->Stop();
  }
}

TEST_F(SoundDeviceTest, EightBitStereoAndOneShotPlayback) {
  const WaveFormat f = pcmFormat(2, 44100, 8);
  BufferDesc desc;
  desc.flags = caps::CtrlVolume;
  desc.bufferBytes = 8;  // four frames
  desc.format = &f;
  Buffer* b = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(desc, &b), kOk);
  // Created directly because filledBuffer16 makes 16-bit buffers only; adding it to `made` leaves
  // the release to TearDown.
  made.push_back(b);
  void* p1;
  void* p2;
  uint32_t n1, n2;
  ASSERT_EQ(b->Lock(0, 8, &p1, &n1, &p2, &n2, 0), kOk);
  // 8-bit samples are unsigned with silence at 128 and become (s - 128) * 256: 129 gives 256, 0
  // gives -32768, 255 gives 32512.
  const uint8_t bytes[8] = {128, 129, 0, 255, 192, 64, 128, 128};
  std::memcpy(p1, bytes, 8);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
  ASSERT_EQ(b->Play(0, 0, 0), kOk);  // not looping: ends after the last frame
  // Two frames more than the buffer holds: they must be silent, and the buffer must have stopped
  // by itself.
  device->mix(6);
  const std::vector<int16_t> out = device->output();
  const int16_t want[12] = {0, 256, -32768, 32512, 16384, -16384, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_FALSE(b->playing());
}

TEST_F(SoundDeviceTest, LockWrapsInTwoParts) {
  Buffer* b = make16(std::vector<int16_t>(8, 0));
  void* p1;
  void* p2;
  uint32_t n1, n2;
  // The buffer has 16 bytes. Eight from offset 12 are bytes 12 to 15, then 0 to 3, so the second
  // part starts at the buffer's beginning, 12 bytes before the first.
  ASSERT_EQ(b->Lock(12, 8, &p1, &n1, &p2, &n2, 0), kOk);
  EXPECT_EQ(n1, 4u);
  EXPECT_EQ(n2, 4u);
  EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 12);
  // The cursor in the locked region: the buffer is not mixed, its cursor stays.
  ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
  device->mix(3);
  // Starts at a value the cursor cannot have, so the 0 below must come from the call.
  uint32_t play = 99;
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
  EXPECT_EQ(play, 0u);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
  device->mix(3);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
  EXPECT_EQ(play, 6u);
  // A region locked behind the cursor (frames 0 to 2, as a refill locks it): the buffer
  // plays on up to it and stops short of reading it (frame 7 would read frame 0 next).
  ASSERT_EQ(b->Lock(0, 6, &p1, &n1, &p2, &n2, 0), kOk);
  device->mix(2);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
  EXPECT_EQ(play, 10u);
  device->mix(2);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
  EXPECT_EQ(play, 14u);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
  // Frames 7 and 0 are played: 14 + 4 = 18, which wraps at 16 to 2.
  device->mix(2);
  ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
  EXPECT_EQ(play, 2u);
}

TEST_F(SoundDeviceTest, FormatsTheDeviceRefuses) {
  struct Case {
    uint16_t tag, channels, bits;
    uint32_t rate;
  } cases[] = {{kFormatPcm, 3, 16, 44100}, {kFormatPcm, 0, 16, 44100}, {kFormatPcm, 2, 24, 44100},
               {kFormatPcm, 1, 16, 0}, {3, 1, 16, 44100}};
  for (const Case& k : cases) {
    WaveFormat f = pcmFormat(k.channels, k.rate, k.bits);
    f.formatTag = k.tag;
    BufferDesc desc;
    desc.bufferBytes = 64;
    desc.format = &f;
    // Starts non-null to show that a refusal writes null. TearDown's check also means that a
    // refused format does not count as misuse.
    Buffer* b = reinterpret_cast<Buffer*>(1);
    EXPECT_EQ(device->CreateSoundBuffer(desc, &b), kBadFormat) << k.channels << " " << k.bits;
    EXPECT_EQ(b, nullptr);
  }
}

TEST_F(SoundDeviceTest, MisuseIsCounted) {
  Buffer* b = make16(std::vector<int16_t>(8, 0));
  void* p1;
  void* p2;
  uint32_t n1, n2;
  ASSERT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), kOk);
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), kInvalidCall);  // locked already
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
  // Offset 16 equals the buffer's size; the last valid offset is 15.
  EXPECT_EQ(b->Lock(16, 4, &p1, &n1, &p2, &n2, 0), kInvalidParam);  // outside
  EXPECT_EQ(b->Lock(0, 17, &p1, &n1, &p2, &n2, 0), kInvalidParam);
  // Volumes are attenuations with 0 as the loudest, so a positive one is refused.
  EXPECT_EQ(b->SetVolume(1), kInvalidParam);
  Buffer* plain = nullptr;
  const WaveFormat f = pcmFormat(1, 8000, 8);
  BufferDesc desc;
  desc.bufferBytes = 16;
  desc.format = &f;
  // Not made with make16, which would grant the frequency control and have TearDown release the
  // buffer a second time.
  ASSERT_EQ(device->CreateSoundBuffer(desc, &plain), kOk);
  EXPECT_EQ(plain->SetFrequency(8000), kControlUnavailable);
  plain->Release();
  EXPECT_EQ(plain->Play(0, 0, kPlayLooping), kInvalidCall);  // released
  // The second Lock, the two out-of-range Locks, SetVolume, SetFrequency and the Play after
  // release count one each.
  EXPECT_EQ(misuseCount(), 6u);
  clearMisuse();
}

TEST_F(SoundDeviceTest, InjectedFaults) {
  // A lost buffer fails Lock and reports lost until Restore, and is not mixed meanwhile.
  Buffer* b = make16(std::vector<int16_t>(8, 100));
  ASSERT_EQ(b->Play(0, 0, kPlayLooping), kOk);
  b->loseNow();
  uint32_t status = 0;
  ASSERT_EQ(b->GetStatus(&status), kOk);
  // Losing the buffer does not clear its playing state: both play bits stay set beside the lost
  // bit.
  EXPECT_EQ(status, status::Playing | status::Looping | status::BufferLost);
  void* p1;
  void* p2;
  uint32_t n1, n2;
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), kBufferLost);
  device->mix(2);
  EXPECT_EQ(device->output()[0], 0);
  ASSERT_EQ(b->Restore(), kOk);
  ASSERT_EQ(b->GetStatus(&status), kOk);
  EXPECT_EQ(status & status::BufferLost, 0u);
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, &p2, &n2, 0), kOk);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), kOk);

  // Buffer creation failing n times.
  faults().failBufferCreations = 2;
  const WaveFormat f = pcmFormat(1, 8000, 8);
  BufferDesc desc;
  desc.bufferBytes = 16;
  desc.format = &f;
  Buffer* c = nullptr;
  // Each failed creation uses up one of the two, so the third succeeds without a reset.
  EXPECT_TRUE(failed(device->CreateSoundBuffer(desc, &c)));
  EXPECT_TRUE(failed(device->CreateSoundBuffer(desc, &c)));
  ASSERT_EQ(device->CreateSoundBuffer(desc, &c), kOk);
  c->Release();

  // A refused device, a refused cooperative level.
  Device* d = reinterpret_cast<Device*>(1);
  faults().refuseDevice = true;
  EXPECT_TRUE(failed(createDevice(nullptr, &d)));
  EXPECT_EQ(d, nullptr);
  faults() = Faults{};
  faults().refuseCooperativeLevel = true;
  ASSERT_EQ(createDevice(nullptr, &d), kOk);
  EXPECT_EQ(liveDevice(), d);
  EXPECT_TRUE(failed(d->SetCooperativeLevel(window(), kCooperativePriority)));
  // A refused cooperative level leaves the device alive, so it still has to be released.
  d->Release();
  // Null although the fixture's device still exists: releasing the newer device does not bring the
  // earlier one back.
  EXPECT_EQ(liveDevice(), nullptr);
}

TEST(SoundDeviceRealtime, MixerThreadKeepsTheLastSeconds) {
  clearMisuse();
  setOutput(Output::Memory, nullptr, 1);
  Device* d = nullptr;
  ASSERT_EQ(createDevice(nullptr, &d), kOk);
  // The output is chosen when a device is created. Going back to Manual now leaves this device on
  // its memory output and gives later devices the manual one.
  setOutput(Output::Manual);
  size_t seen = 0;
  // Waits up to a second (200 times 5 ms) but ends at the first samples seen, so a slow machine
  // does not fail the test.
  for (int i = 0; i < 200 && seen == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = d->output().size();
  }
  EXPECT_GT(seen, 0u);
  // 176400 + 88200 = 264600 samples, which is three seconds of 44.1 kHz stereo.
  EXPECT_LE(d->output().size(), 2u * 2 * 44100 + 2 * 44100);  // trimmed beyond twice a second
  d->Release();
  EXPECT_EQ(misuseCount(), 0u);
}

}  // namespace
}  // namespace plat::sound
