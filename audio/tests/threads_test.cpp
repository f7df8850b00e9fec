// The sound lock shared by the main thread and the update thread, with the real update
// thread and real clocks. These tests also run clean under ThreadSanitizer, in a tree of
// their own (commands on one line each):
//   cmake -S . -B build/tsan -G Ninja -DORV_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1"
//         -DCMAKE_C_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
//   cmake --build build/tsan --target audio core platform
//   g++ -std=c++20 -fsanitize=thread -O1 -I. audio/tests/*.cpp build/tsan/audio/libaudio.a
//       build/tsan/core/libcore.a build/tsan/platform/libplatform.a -lgtest -lgtest_main
//       -lz -llzma -lpng -ljpeg -lFLAC -lvorbisenc -lvorbisfile -lvorbis -logg -lpthread
//       -o build/tsan/audio_tests
//   build/tsan/audio_tests
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "audio/device.h"
#include "audio/source.h"
#include "audio/tests/sound_fixture.h"
#include "platform/sound/sound.h"

namespace s3::testing {
namespace {

using Clock = std::chrono::steady_clock;

class SoundThreads : public SoundTest {
 protected:
  // True once the update thread has run `n` more ticks (it cannot while the lock is held).
  static bool ticksGoOn(uint64_t n = 2) {
    const uint64_t from = tickCount();
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
      if (tickCount() >= from + n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST_F(SoundThreads, EveryRefusedPlayReleasesTheLock) {
  start();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(updateThreadRunning());
  ASSERT_TRUE(ticksGoOn());

  PcmSource* a = constant(1, 100, 40000);
  PcmSource* b = constant(1, 100, 40000);
  a->play(true, 0);
  b->play(true, 0);
  ASSERT_TRUE(ticksGoOn());

  a->play(true, 0);  // already playing
  EXPECT_TRUE(ticksGoOn());
  PcmSource* bad = constant(2, 0, 0);
  bad->bytes.resize(2);
  bad->play(false, 0);  // refused by the decoder
  EXPECT_TRUE(ticksGoOn());
  PcmSource* third = constant(1, 100, 40000);
  third->play(true, 0);  // no free channel
  EXPECT_TRUE(ticksGoOn());
  plat::sound::faults().failBufferCreations = 1;
  PcmSource* fresh = constant(3, 100, 40000);
  fresh->play(true, 0);  // the device re-created under the lock, the thread restarted
  EXPECT_EQ(fresh->channel, 0);
  EXPECT_TRUE(ticksGoOn());

  EXPECT_EQ(takeReports(), (std::vector<Report>{{0, "Sound source is already playing"},
                                                {0, "Decoder error"},
                                                {1, "Not enought slots to play sound"}}));
}

TEST_F(SoundThreads, MainThreadPlaysAndStopsWhileTheUpdateThreadTicks) {
  plat::sound::setOutput(plat::sound::Output::Memory, nullptr, 1);
  start();
  plat::sound::setOutput(plat::sound::Output::Manual);
  ASSERT_NE(device, nullptr);
  std::mt19937 random(7);
  for (int i = 0; i < 12; ++i) {
    PcmSource* s = constant(i % 4, static_cast<int16_t>(100 * i), 2000 + 500 * i);
    s->position = Vect3f(float(i), 1, 0);
  }
  const auto until = Clock::now() + std::chrono::seconds(2);
  int operations = 0;
  while (Clock::now() < until) {
    PcmSource* s = sources[random() % sources.size()].get();
    switch (random() % 6) {
      case 0: s->play(random() % 2 == 0, 0); break;
      case 1: s->play(true, 0.05f); break;
      case 2: s->stop(0); break;
      case 3: s->stop(0.03f); break;
      case 4:
        setListener(Vect3f(float(random() % 8), 0, 0), Vect3f(0, 1, 0), Vect3f(0, 0, 1), nullptr, 1, 0.2f, 1);
        break;
      default: setGroupVolume(static_cast<int>(random() % 4), float(random() % 11) / 10); break;
    }
    ++operations;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_GT(operations, 100);
  EXPECT_GT(tickCount(), 0u);
  EXPECT_TRUE(ticksGoOn());
  takeReports();  // plays of a playing source are refused along the way
}

}  // namespace
}  // namespace s3::testing
