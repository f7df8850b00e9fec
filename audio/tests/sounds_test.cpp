// One-shots and positional loops from shared files on the headless device, ticked by
// hand, with the listener point set by the test.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/device.h"
#include "audio/sounds.h"
#include "audio/tests/loader_fixture.h"
#include "audio/tests/sound_files.h"
#include "audio/tests/sound_fixture.h"
#include "render/device/render_hooks.h"

namespace s3::testing {
namespace {

class SoundFileTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_TRUE(folder.ok());
    // A quarter of a second of a steady level: short enough to end within a few ticks.
    LoaderFolder::write("sounds/click.raw", rawFile(bytesOf(std::vector<int16_t>(11025, 900)), 1, 16, 44100));
    g_soundListenerPosition = Vect3f();
  }
  void TearDown() override {
    g_soundListenerPosition = Vect3f();
    ChannelTest::TearDown();
  }
  // Sources bound to the channels of a group.
  static int busy(int group) {
    int n = 0;
    for (uint32_t i = 0; i < groups[group].used; ++i) n += groups[group].channels[i].source != nullptr;
    return n;
  }
  static Channel* firstBusy(int group) {
    for (uint32_t i = 0; i < groups[group].used; ++i)
      if (groups[group].channels[i].source) return &groups[group].channels[i];
    return nullptr;
  }
  // References to the file's bytes besides the shared file's own: the live one-shots.
  static int oneShots(const SoundRef& ref) { return ref.loadedBuffer()->refcount() - 1; }
  void runUntilSilent(int group) {
    for (int i = 0; i < 200 && busy(group); ++i) mixAndTick(2048, 50);
    ASSERT_EQ(busy(group), 0);
  }

  LoaderFolder folder;
};

TEST_F(SoundFileTest, ButtonSoundPlaysOnceInItsGroupOnlyAfterItsFileLoaded) {
  startOk();
  SoundRef click;
  LoaderFolder::hold();
  click.request("sounds/click.raw");
  // Pressed while the file is still on its way: nothing now and nothing later.
  playSound(nullptr, click, 1, 1, 2);
  EXPECT_EQ(busy(2), 0);
  LoaderFolder::drain();
  ASSERT_NE(click.loadedBuffer(), nullptr);
  EXPECT_EQ(busy(2), 0);
  EXPECT_EQ(oneShots(click), 0);

  playSound(nullptr, click, 1, 1, 2);
  ASSERT_EQ(busy(2), 1);
  EXPECT_EQ(firstBusy(2)->loop, 0);
  EXPECT_EQ(oneShots(click), 1);
  mixAndTick(4096);
  EXPECT_EQ(device_()->output()[2 * 1000], 900);  // the file's samples reach the output

  // A second press while the first plays: both live, neither deleted.
  playSound(nullptr, click, 1, 1, 2);
  EXPECT_EQ(busy(2), 2);
  EXPECT_EQ(oneShots(click), 2);
  runUntilSilent(2);
  EXPECT_EQ(oneShots(click), 2);  // ended, but only the next play sweeps them

  // The next play of any source deletes every ended one-shot, but not itself.
  playSound(nullptr, click, 1, 1, 3);
  EXPECT_EQ(oneShots(click), 1);
  runUntilSilent(3);
  shutdown(false);
  EXPECT_EQ(oneShots(click), 0);  // the shutdown deletes what is left
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(SoundFileTest, PlaySoundNearComparesWithTheHearingDistance) {
  startOk();
  SoundRef ref;
  ref.request("sounds/click.raw");
  LoaderFolder::drain();
  ref.hearingDistance = 10;
  g_soundListenerPosition = Vect3f(1, 2, 3);
  const struct {
    Vect3f at;
    bool plays;
  } cases[] = {
      {{1, 2, 3}, true},    // on the listener
      {{1, 8, 11}, true},   // exactly 10 away (6, 8)
      {{7, 2, 11}, true},   // exactly 10 away in another plane
      {{1, 8.1f, 11}, false},
      {{12, 2, 3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y << "," << c.at.z);
    playSoundNear(c.at, ref, 0.5f, 1.25f);
    ASSERT_EQ(busy(0), c.plays ? 1 : 0);
    if (c.plays) {
      const Source* s = firstBusy(0)->source;
      EXPECT_EQ(s->position, c.at);
      EXPECT_FLOAT_EQ(s->volume, 0.5f);
      EXPECT_FLOAT_EQ(s->pitch, 1.25f);
      groups[0].channels[s->channel].source->stop(0);
    }
  }
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(SoundFileTest, PositionalLoopFollowsTheListenerWithABand) {
  startOk();
  PositionalSound loopSound;
  loopSound.request("sounds/click.raw");
  LoaderFolder::drain();
  const Vect3f at(0, 0, 0);
  g_soundListenerPosition = Vect3f(20, 0, 0);
  loopSound.start(at, 0.8f, 1.0f);
  EXPECT_EQ(loopSound.enabled, 1);
  EXPECT_EQ(loopSound.playing, 0);
  const struct {
    float x;
    bool playing;
    float levelSpeed;  // of the bound channel; 0 when none is bound
  } steps[] = {
      {9.9f, true, 1.0f},    // comes near: starts, fading in over a second
      {10.5f, true, 1.0f},   // in the band: keeps playing
      {11.1f, false, -1.0f}, // beyond 1.1 h: fades out over a second
      {10.5f, false, -1.0f}, // back in the band: stays silent
      {9.9f, true, 1.0f},    // near again: fades back in
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.x);
    g_soundListenerPosition = Vect3f(s.x, 0, 0);
    loopSound.update(at);
    EXPECT_EQ(loopSound.playing, s.playing ? 1 : 0);
    ASSERT_GE(loopSound.source.channel, 0);
    EXPECT_FLOAT_EQ(channelOf(&loopSound.source).levelSpeed, s.levelSpeed);
    EXPECT_EQ(channelOf(&loopSound.source).loop, 1);
    mixAndTick(512, 100);
  }
  loopSound.stop(0);
  EXPECT_EQ(loopSound.source.channel, -1);
  EXPECT_EQ(loopSound.enabled, 0);
  g_soundListenerPosition = Vect3f(0, 0, 0);
  loopSound.update(at);  // disabled: nothing starts
  EXPECT_EQ(loopSound.source.channel, -1);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(SoundFileTest, PositionalLoopStartedBeforeItsFileBeginsWhenTheFileArrives) {
  startOk();
  for (bool stillNear : {true, false}) {
    SCOPED_TRACE(stillNear);
    PositionalSound s;
    LoaderFolder::hold();
    s.request(stillNear ? "sounds/click.raw" : "sounds/far.raw");
    if (!stillNear) LoaderFolder::write("sounds/far.raw", rawFile(bytesOf(std::vector<int16_t>(100, 5)), 1, 16, 44100));
    g_soundListenerPosition = Vect3f(3, 0, 0);
    s.start(Vect3f(), 1, 1);
    EXPECT_EQ(s.playing, 1);
    EXPECT_EQ(s.source.channel, -1);  // no data yet
    if (!stillNear) s.stop(1.0f);     // moved away and stopped before the file came
    LoaderFolder::drain();
    EXPECT_EQ(s.source.channel >= 0, stillNear);
    if (stillNear) {
      EXPECT_FLOAT_EQ(channelOf(&s.source).levelSpeed, 1.0f);
    }
  }
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(SoundFileTest, ThirtyThirdPositionalLoopInRangeIsRefused) {
  startOk();
  std::vector<std::unique_ptr<PositionalSound>> loops;
  for (int i = 0; i < 33; ++i) {
    loops.push_back(std::make_unique<PositionalSound>());
    loops.back()->request("sounds/click.raw");
  }
  LoaderFolder::drain();
  for (int i = 0; i < 33; ++i) loops[i]->start(Vect3f(float(i) * 0.1f, 0, 0), 1, 1);
  EXPECT_EQ(busy(0), 32);
  for (int i = 0; i < 32; ++i) EXPECT_GE(loops[i]->source.channel, 0) << i;
  EXPECT_EQ(loops[32]->source.channel, -1);
  EXPECT_EQ(takeReports(), (std::vector<Report>{{1, "Not enought slots to play sound"}}));
  // Destroying a playing loop frees its channel at once.
  loops[0].reset();
  EXPECT_EQ(busy(0), 31);
}

}  // namespace
}  // namespace s3::testing
