// The channels on the headless device with a fake multimedia clock: the device is mixed
// by hand and the update thread's tick is run step by step.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/device.h"
#include "audio/source.h"
#include "audio/tests/sound_fixture.h"
#include "platform/clock.h"
#include "platform/sound/sound.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace s3::testing {
namespace {

namespace sound = plat::sound;

// The gain converts as 2000 * log10(gain): 0.5 gives -602.06, kept as -602, and 0.0001 gives
// -8000. The result stays between -10000 and 0, so a gain of 2 gives 0, while 0.00001, zero and
// negative gains all end at -10000.
TEST(SoundNumbers, GainInHundredthsOfADecibelAndBufferSizes) {
  const struct {
    float gain;
    int32_t hundredths;
  } gains[] = {{1.0f, 0}, {2.0f, 0}, {0.5f, -602}, {0.0001f, -8000}, {0.00001f, -10000}, {0.0f, -10000}, {-1.0f, -10000}};
  for (const auto& k : gains) EXPECT_EQ(gainToHundredths(k.gain), k.hundredths) << k.gain;

  const struct {
    Format format;
    uint32_t bytes;
  } sizes[] = {
      {{2, 16, 44100}, 44104},  // 44100 bytes are whole frames and still gain one
      {{1, 8, 22050}, 5513},
      {{1, 16, 22050}, 11026},
      {{2, 8, 8000}, 4002},
  };
  // A quarter of a second is cut down to whole frames and then one frame is added. For 16-bit mono
  // at 22050 Hz that is 11025 bytes, cut to 11024 and raised to 11026; for 8-bit mono it is
  // 5512.5, cut to 5512 and raised to 5513.
  for (const auto& k : sizes) EXPECT_EQ(channelBufferBytes(k.format, 0.25f), k.bytes) << k.format.sampleRate;
}

TEST_F(ChannelTest, StartsWithTheClientValues) {
  startOk();
  EXPECT_EQ(lock->spinCount(), 5000u);
  ASSERT_EQ(groupCount, 4u);
  // These capacities are limits that other tests lean on: group 0 refuses its 33rd sound, and
  // group 3 has room for three at a time.
  const uint32_t capacity[] = {32, 2, 5, 3};
  for (uint32_t g = 0; g < 4; ++g) {
    EXPECT_EQ(groups[g].capacity, capacity[g]);
    EXPECT_EQ(groups[g].is3D, g == 0 ? 1 : 0);
    // The used count covers the slots brought into use so far, not the sounds playing now. It
    // starts at 0 and does not fall when a sound stops.
    EXPECT_EQ(groups[g].used, 0u);
    EXPECT_FLOAT_EQ(groups[g].volume, 1.0f);
  }
  ASSERT_NE(hiddenWindow, nullptr);
  EXPECT_EQ(plat::windowClassName(hiddenWindow), u"s3hwndclass");
  EXPECT_EQ(plat::windowStyle(hiddenWindow) & plat::WS_POPUP, plat::WS_POPUP);
  EXPECT_EQ(device_()->cooperativeWindow(), hiddenWindow);
  EXPECT_EQ(device_()->outputRate(), 44100u);
  EXPECT_EQ(device_()->outputChannels(), 2u);
  // With no update thread running, a tick happens only where a test runs one, so channel state
  // cannot change between two checks.
  EXPECT_FALSE(updateThreadRunning());

  // Buffer flags: no window given, software mixing, frequency control, 3D in group 0.
  PcmSource* a = constant(0, 100, 100);
  // Group 2 is not 3D, so this buffer must lack Ctrl3D and have no 3D interface, while the other
  // flags match those of group 0.
  PcmSource* b = constant(2, 100, 100);
  a->play(false, 0);
  b->play(false, 0);
  using namespace sound::caps;
  const uint32_t base = GetCurrentPosition2 | CtrlVolume | GlobalFocus | LocSoftware | CtrlFrequency;
  EXPECT_EQ(channelOf(a).buffer->flags(), base | Ctrl3D);
  EXPECT_EQ(channelOf(b).buffer->flags(), base);
  EXPECT_NE(channelOf(a).buffer3D, nullptr);
  EXPECT_EQ(channelOf(b).buffer3D, nullptr);
  // A quarter of a second of 16-bit mono at 44100 Hz is 22050 bytes, and the extra frame makes
  // 22052, which is 11026 frames.
  EXPECT_EQ(channelOf(a).bufferSize, 22052u);
}

TEST_F(ChannelTest, ChannelChoice) {
  startOk();
  ChannelGroup& g = groups[2];
  // A free channel of the same format is taken with its buffer.
  PcmSource* a = constant(2, 100, 5000);
  a->play(false, 0);
  // The channel of a source is its index within its group, and -1 means that it is not bound.
  ASSERT_EQ(a->channel, 0);
  sound::Buffer* first = g.channels[0].buffer;
  // A fade time of 0 frees the channel inside the call, without waiting for a tick. The slot keeps
  // its buffer, which is what lets the next sound of the same format reuse it.
  a->stop(0);
  EXPECT_EQ(a->channel, -1);
  PcmSource* b = constant(2, 100, 5000);
  b->play(false, 0);
  EXPECT_EQ(b->channel, 0);
  EXPECT_EQ(g.channels[0].buffer, first);
  EXPECT_EQ(g.used, 1u);
  b->stop(0);

  // No free channel of the format: the last free one of another format is rebuilt.
  PcmSource* s1 = source(2, 1, 16, 44100, std::vector<uint8_t>(2000, 0));
  PcmSource* s2 = source(2, 2, 16, 22050, std::vector<uint8_t>(2000, 0));
  // Unsigned 8-bit samples have their zero level at 128, so this data is silent just as the zeros
  // of the 16-bit sources are.
  PcmSource* s3 = source(2, 1, 8, 11025, std::vector<uint8_t>(2000, 128));
  PcmSource* s4 = source(2, 2, 8, 8000, std::vector<uint8_t>(2000, 128));
  s1->play(false, 0);
  s2->play(false, 0);
  s3->play(false, 0);
  ASSERT_EQ(s3->channel, 2);
  s1->stop(0);
  s2->stop(0);
  s3->stop(0);
  s4->play(false, 0);
  // Slots 0 to 2 are free and none has this format. Slot 2 is rebuilt even though the group could
  // still grow to five, so the used count stays at 3 and slots 0 and 1 keep their formats.
  EXPECT_EQ(s4->channel, 2);
  EXPECT_EQ(g.used, 3u);
  EXPECT_EQ(g.channels[2].format, (Format{2, 8, 8000}));
  EXPECT_EQ(g.channels[1].format, (Format{2, 16, 22050}));
  EXPECT_EQ(g.channels[0].format, (Format{1, 16, 44100}));
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(ChannelTest, ThirtyThirdPositionalSoundIsRefused) {
  startOk();
  std::vector<PcmSource*> playing;
  // Each sound loops and stays bound, so no slot comes free and the indexes are handed out in
  // order from 0 to 31.
  for (int i = 0; i < 32; ++i) {
    PcmSource* s = constant(0, 100, 20000);
    s->position = Vect3f(0.0f, 0.1f * i, 0.0f);
    s->play(true, 0);
    ASSERT_EQ(s->channel, i);
    playing.push_back(s);
  }
  PcmSource* extra = constant(0, 100, 20000);
  extra->play(true, 0);
  // The refusal takes no slot from a sound that is already playing: after the next tick all 32 are
  // still bound.
  EXPECT_EQ(extra->channel, -1);
  EXPECT_EQ(takeReports(), (std::vector<Report>{{1, "Not enought slots to play sound"}}));
  EXPECT_EQ(groups[0].used, 32u);
  mixAndTick(100);
  for (PcmSource* s : playing) EXPECT_GE(s->channel, 0);
  // 32 sounds of 100 in front of the listener, the farther ones attenuated.
  EXPECT_GT(left(50, 1)[0], 2000);
}

TEST_F(ChannelTest, FadesRefusalsAndDecoderErrors) {
  startOk();
  PcmSource* a = constant(2, 1000, 40000);
  a->play(true, 0);
  Channel& c = channelOf(a);
  EXPECT_FLOAT_EQ(c.level, 1.0f);
  a->stop(1.0f);
  // The speed is the change of level per second: a fade-out over 1 s gives -1, and a fade-in over
  // 0.5 s gives 2.
  EXPECT_FLOAT_EQ(c.levelSpeed, -1.0f);
  // The second argument is the clock step in milliseconds. 300 ms at -1 per second takes the level
  // from 1.0 to 0.7; the number of mixed frames has no part in the fade.
  mixAndTick(100, 300);
  EXPECT_NEAR(c.level, 0.7f, 1e-5);
  // Playing while it fades out fades it back in from where it is.
  a->play(true, 0.5f);
  EXPECT_FLOAT_EQ(c.levelSpeed, 2.0f);
  EXPECT_NEAR(c.level, 0.7f, 1e-5);
  mixAndTick(100, 100);
  EXPECT_NEAR(c.level, 0.9f, 1e-5);
  // Another 100 ms at 2 per second would reach 1.1. The level is held at 1 and the speed goes back
  // to 0, which ends the fade.
  mixAndTick(100, 100);
  EXPECT_FLOAT_EQ(c.level, 1.0f);
  EXPECT_FLOAT_EQ(c.levelSpeed, 0.0f);
  EXPECT_TRUE(takeReports().empty());
  // With the fade over, a second play of a bound source changes nothing and is reported. During
  // the fade-out above the same call was accepted without a report.
  a->play(true, 0);
  EXPECT_EQ(takeReports(), (std::vector<Report>{{0, "Sound source is already playing"}}));
  // A fade-out ends with the channel stopped once the level falls below 0.
  a->stop(0.1f);
  // The fade over 0.1 s runs at -10 per second: 50 ms leave the level at 0.5 with the channel
  // still bound, and 60 ms more bring it to -0.1, where the channel stops.
  mixAndTick(100, 50);
  EXPECT_EQ(a->channel, 0);
  mixAndTick(100, 60);
  EXPECT_EQ(a->channel, -1);
  EXPECT_FALSE(c.buffer->playing());

  // Data the decoder refuses: nothing is bound or brought into use.
  PcmSource* bad = constant(1, 0, 0);
  // Four bytes are too few to open as a sound, so play fails before a slot is counted and the
  // group's used count stays at 0.
  bad->bytes.resize(4);
  bad->play(false, 0);
  EXPECT_EQ(takeReports(), (std::vector<Report>{{0, "Decoder error"}}));
  EXPECT_EQ(bad->channel, -1);
  EXPECT_EQ(groups[1].used, 0u);
}

TEST_F(ChannelTest, VolumeOfSourceLevelAndGroup) {
  startOk();
  const struct {
    float sourceVolume, groupVolume;
    int32_t hundredths;
    int16_t sample;
  } cases[] = {{1, 1, 0, 10000}, {0.5f, 1, -602, 5000}, {1, 0.5f, -602, 5000}, {1, 0, -10000, 0}};
  // The source and group gains act together on the buffer volume: halving either one gives -602
  // and turns 10000 into 5000, while a group volume of 0 gives the floor of -10000 and silent
  // output.
  for (const auto& k : cases) {
    setGroupVolume(3, k.groupVolume);
    PcmSource* s = constant(3, 10000, 20000);
    s->volume = k.sourceVolume;
    s->play(true, 0);
    // The start value of 1 lies above the highest volume, 0, so a GetVolume that wrote nothing
    // would show up in the comparison.
    int32_t v = 1;
    channelOf(s).buffer->GetVolume(&v);
    EXPECT_EQ(v, k.hundredths);
    device_()->clearOutput();
    device_()->mix(4);
    EXPECT_EQ(left(2, 1)[0], k.sample);
    // Group 3 has three slots and there are four cases. Without this stop the looping sounds would
    // pile up in the output and the fourth would find no slot.
    s->stop(0);
  }
}

TEST_F(ChannelTest, NonLoopingSoundStopsWhenItsLastSampleIsPlayed) {
  startOk();
  PcmSource* s = constant(2, 1000, 1000);
  s->play(false, 0);
  // The buffer pointer is taken while the source is bound, because the channel index is -1 by the
  // time the buffer is checked.
  sound::Buffer* b = channelOf(s).buffer;
  // With 999 of 1000 frames played the tick must leave the channel alone; one frame more and the
  // next tick stops it. Stopping as soon as the data had been written would cut off the end of the
  // sound.
  mixAndTick(999);
  EXPECT_EQ(s->channel, 0);
  mixAndTick(1);
  EXPECT_EQ(s->channel, -1);
  EXPECT_FALSE(b->playing());
  // Mixing on after the stop shows that nothing follows the last sample, neither old buffer
  // content nor a second pass.
  device_()->mix(100);
  EXPECT_EQ(left(0, 1000), std::vector<int16_t>(1000, 1000));
  EXPECT_EQ(left(1000, 100), std::vector<int16_t>(100, 0));
}

TEST_F(ChannelTest, LoopingFillRestartsTheSourceAndEmptyDataEndsInSilence) {
  startOk();
  // 100 frames looped: the first fill of 11026 frames restarts the source 110 times.
  PcmSource* s = constant(2, 500, 100);
  s->play(true, 0);
  EXPECT_EQ(s->starts, 1);
  // One start and 110 restarts make 111 passes: 110 whole ones give 11000 frames, and the last one
  // adds the 26 still needed.
  EXPECT_EQ(s->restarts, 110);
  mixAndTick(300);
  EXPECT_EQ(left(0, 300), std::vector<int16_t>(300, 500));
  EXPECT_EQ(s->channel, 0);
  // Sounds of all groups are summed in the output, so a loop left running would spoil the samples
  // compared further down.
  s->stop(0);

  // Data that delivers nothing: one restart, then silence and the channel ends.
  PcmSource* empty = constant(1, 0, 0);
  empty->play(true, 0);
  // The single restart bounds the fill: a looping source that delivers no data would otherwise be
  // restarted without end.
  EXPECT_EQ(empty->restarts, 1);
  // No tick has run here, so it is the play call itself that found no data and ended the channel.
  EXPECT_EQ(empty->channel, -1);
  // The whole buffer was filled with silence: 11026 frames of 2 bytes, 22052 in all.
  EXPECT_EQ(groups[1].channels[0].silenceWritten, 11026 * 2);
  EXPECT_FALSE(groups[1].channels[0].buffer->playing());
  EXPECT_TRUE(takeReports().empty());

  // 8-bit silence is 128: after the data the output is 0, not full scale.
  device_()->clearOutput();
  PcmSource* bytes = source(3, 1, 8, 44100, std::vector<uint8_t>(10, 200));
  bytes->play(false, 0);
  device_()->mix(20);
  // An 8-bit sample is moved to a zero centre and scaled to 16 bits: 200 becomes 72 * 256 = 18432.
  EXPECT_EQ(left(0, 10), std::vector<int16_t>(10, (200 - 128) * 256));
  EXPECT_EQ(left(10, 10), std::vector<int16_t>(10, 0));
}

TEST_F(ChannelTest, LostBufferIsRestoredAndLockedOnceMore) {
  startOk();
  PcmSource* s = constant(2, 700, 40000);
  s->play(true, 0);
  Channel& c = channelOf(s);
  device_()->mix(1000);
  // The loss falls between mixing and the tick, so the tick's refill is the first to meet a lost
  // buffer.
  c.buffer->loseNow();
  clock.advanceMs(17);
  runUpdateTick();
  // The position is in bytes. The 1000 frames mixed freed 2000 bytes at the start of the full
  // buffer, and the tick has written exactly those after restoring it.
  EXPECT_EQ(c.writePosition, 2000u);
  uint32_t status = 0;
  c.buffer->GetStatus(&status);
  EXPECT_EQ(status & sound::status::BufferLost, 0u);
  device_()->clearOutput();
  device_()->mix(10);  // playing again
  EXPECT_EQ(left(5, 1)[0], 700);
}

TEST_F(ChannelTest, BufferCreationFailingOnceRecreatesTheDevice) {
  startOk();
  PcmSource* music = constant(1, 300, 40000);
  music->play(true, 0);
  ASSERT_EQ(music->channel, 0);
  // The fault is set after the music has its buffer, so it hits the creation for the second sound.
  // The one on the re-created device then succeeds, and the caller sees no report.
  sound::faults().failBufferCreations = 1;
  PcmSource* s = constant(2, 700, 40000);
  s->play(true, 0);
  EXPECT_TRUE(takeReports().empty());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(sound::liveDevice(), device);
  EXPECT_EQ(s->channel, 0);
  // The re-created device unbound every other source.
  EXPECT_EQ(music->channel, -1);
  EXPECT_EQ(groups[1].channels[0].buffer, nullptr);
  // The slot of the music stays counted though its buffer is gone, so a used slot may have a null
  // buffer until a later play builds one.
  EXPECT_EQ(groups[1].used, 1u);
  device_()->mix(10);
  EXPECT_EQ(left(5, 1)[0], 700);
}

TEST_F(ChannelTest, BufferCreationFailingTwiceLeavesNoDevice) {
  startOk();
  // The second failure hits the retry on the re-created device. Play then gives up, reports once
  // and leaves both the device and the groups null.
  sound::faults().failBufferCreations = 2;
  PcmSource* s = constant(2, 700, 40000);
  s->play(true, 0);
  EXPECT_EQ(takeReports(), (std::vector<Report>{{0, "Can't create sound buffer"}}));
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(sound::liveDevice(), nullptr);
  EXPECT_EQ(groups, nullptr);
  // The lock the failed play held is still there, and free.
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->tryEnter());
  lock->leave();
  // Every operation returns at once now.
  PcmSource* t = constant(0, 700, 100);
  t->play(true, 0);
  t->stop(0.5f);
  s->stop(0);
  setListener(Vect3f(1, 2, 3), Vect3f(1, 0, 0), Vect3f(0, 0, 1), nullptr, 1, 0.2f, 1);
  setGroupVolume(0, 0.5f);
  runUpdateTick();
  EXPECT_EQ(t->channel, -1);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(ChannelTest, SwapYZForSourcesAndTheListener) {
  startOk();
  PcmSource* s = constant(0, 100, 40000);
  s->position = Vect3f(1, 2, 3);
  s->velocity = Vect3f(4, 5, 6);
  s->minDistance = 2;
  s->maxDistance = 50;
  s->play(true, 0);
  sound::Buffer3DParams p;
  // Positions and velocities have y and z exchanged on their way to the device: (1, 2, 3) arrives
  // as (1, 3, 2). The distances pass unchanged.
  channelOf(s).buffer3D->GetAllParameters(&p);  // applied at once when the channel starts
  EXPECT_EQ(p.position, (sound::Vector{1, 3, 2}));
  EXPECT_EQ(p.velocity, (sound::Vector{4, 6, 5}));
  EXPECT_FLOAT_EQ(p.minDistance, 2);
  EXPECT_FLOAT_EQ(p.maxDistance, 50);
  EXPECT_EQ(p.insideConeAngle, 360u);
  EXPECT_EQ(p.coneOrientation, (sound::Vector{0, 0, 1}));

  const Vect3f velocity(7, 8, 9);
  setListener(Vect3f(10, 20, 30), Vect3f(0, 1, 0), Vect3f(0, 0, 1), &velocity, 1, 0.2f, 1);
  // The new position is only stored in the source; the tick copies it to the playing channel,
  // again with y and z exchanged.
  s->position = Vect3f(-1, -2, -3);
  sound::ListenerParams l;
  listener->GetAllParameters(&l);
  EXPECT_EQ(l.position, sound::Vector{});  // deferred until the tick commits
  mixAndTick(10);
  listener->GetAllParameters(&l);
  EXPECT_EQ(l.position, (sound::Vector{10, 30, 20}));
  EXPECT_EQ(l.velocity, (sound::Vector{7, 9, 8}));
  // Directions are exchanged as well: front (0, 1, 0) becomes (0, 0, 1), and top (0, 0, 1) becomes
  // (0, 1, 0).
  EXPECT_EQ(l.front, (sound::Vector{0, 0, 1}));
  EXPECT_EQ(l.top, (sound::Vector{0, 1, 0}));
  EXPECT_FLOAT_EQ(l.rolloffFactor, 0.2f);
  channelOf(s).buffer3D->GetAllParameters(&p);
  EXPECT_EQ(p.position, (sound::Vector{-1, -3, -2}));
}

TEST_F(ChannelTest, WithoutADeviceEverythingReturnsAtOnce) {
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault == 0 ? "device refused" : "cooperative level refused");
    // The faults are cleared first, so each pass fails at its own step and not at the one before.
    sound::faults() = sound::Faults{};
    (fault == 0 ? sound::faults().refuseDevice : sound::faults().refuseCooperativeLevel) = true;
    start();
    EXPECT_EQ(device, nullptr);
    // A failed start leaves no lock either, unlike a device lost during play, where the lock
    // outlives it. Each call below has to cope with a null lock.
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(groups, nullptr);
    EXPECT_EQ(hiddenWindow, nullptr);
    EXPECT_EQ(sound::liveDevice(), nullptr);
    PcmSource* s = constant(0, 100, 100);
    s->play(true, 0);
    s->stop(0);
    setListener(Vect3f(1, 2, 3), Vect3f(1, 0, 0), Vect3f(0, 0, 1), nullptr, 1, 0.2f, 1);
    setGroupVolume(1, 0.5f);
    runUpdateTick();
    EXPECT_EQ(s->channel, -1);
    // Shutting down after a failed start is allowed, and it lets the next pass start anew.
    shutdown(false);
  }
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(ChannelTest, RestartKeepsGroupsAndFinalShutdownReleasesEverything) {
  startOk();
  PcmSource* a = constant(0, 100, 40000);
  PcmSource* b = constant(2, 100, 40000);
  // The format differs from that of the sound before it, whose slot is busy, so this one gets slot
  // 1 of group 2.
  PcmSource* c = source(2, 2, 8, 8000, std::vector<uint8_t>(4000, 128));
  a->play(true, 0);
  b->play(true, 0);
  c->play(true, 0);
  ChannelGroup* kept = groups;
  // The addresses of the decoders are noted to show that a restart keeps the same objects and does
  // not build equal ones.
  const ChannelDecoder* decoderA = groups[0].channels[0].decoder.get();
  const ChannelDecoder* decoderC = groups[2].channels[1].decoder.get();
  {
    plat::CsLock hold(*lock);  // the caller of a restart holds the lock
    shutdown(true);
  }
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(groups, kept);
  EXPECT_EQ(groups[0].used, 1u);
  EXPECT_EQ(groups[2].used, 2u);
  EXPECT_EQ(groups[0].channels[0].decoder.get(), decoderA);
  EXPECT_EQ(groups[2].channels[1].decoder.get(), decoderC);
  for (const PcmSource* s : {a, b, c}) EXPECT_EQ(s->channel, -1);
  for (uint32_t g = 0; g < groupCount; ++g)
    for (uint32_t i = 0; i < groups[g].used; ++i) {
      // A kept slot has neither a buffer nor a format after the restart, so it matches no sound
      // until a play rebuilds it.
      EXPECT_EQ(groups[g].channels[i].buffer, nullptr);
      EXPECT_EQ(groups[g].channels[i].format, Format{});
    }
  EXPECT_EQ(sound::liveDevice()->liveBufferCount(), 1u);  // the primary buffer
  b->play(true, 0);
  EXPECT_GE(b->channel, 0);
  // The sound went into one of the two kept slots, so the group did not grow.
  EXPECT_EQ(groups[2].used, 2u);
  // This leaves sounds playing in two groups, so the final shutdown has live buffers to release.
  a->play(true, 0);
  // TearDown's final shutdown: no device, lock or groups left, every buffer released.
}

}  // namespace
}  // namespace s3::testing
