// The music player streaming track files through the loader thread on the headless
// device; each frame of the test runs the player's step, delivers what the loader read
// and mixes 2048 frames of output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/device.h"
#include "audio/music.h"
#include "audio/tests/loader_fixture.h"
#include "audio/tests/sound_files.h"
#include "audio/tests/sound_fixture.h"
#include "refl/DamagedInput.h"

namespace s3::testing {
namespace {

constexpr int16_t kA = 1000, kB = 2000;
constexpr size_t kFramesA = 20000, kFramesB = 30000;

// Tracks from a list, round and round; every request is recorded.
class ListMusic : public MusicPlayer {
 public:
  explicit ListMusic(std::vector<std::string> list) : names(std::move(list)) {}
  void trackName(char* name) override {
    name[0] = 0;
    if (names.empty()) return;
    if (cursor >= names.size()) cursor = 0;
    std::strncpy(name, names[cursor++].c_str(), kTrackNameSize - 1);
  }
  void requestData(void* at, uint32_t bytes) override {
    requests.emplace_back(static_cast<uint32_t>(static_cast<uint8_t*>(at) - part[0]), bytes);
    MusicPlayer::requestData(at, bytes);
  }

  std::vector<std::string> names;
  size_t cursor = 0;
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // ring offset, bytes
};

struct Piece {
  int16_t value;
  size_t frames;
  friend bool operator==(const Piece&, const Piece&) = default;
};
std::ostream& operator<<(std::ostream& o, const Piece& r) { return o << r.value << " x " << r.frames; }

class MusicTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_TRUE(folder.ok());
    LoaderFolder::write("music/a.raw", track(kA, kFramesA));
    LoaderFolder::write("music/b.raw", track(kB, kFramesB));
    startOk();
  }
  static std::vector<uint8_t> track(int16_t value, size_t frames) {
    return rawFile(bytesOf(std::vector<int16_t>(frames, value)), 1, 16, 44100);
  }
  // Frames of the game: the player's step, the loader's deliveries, 2048 frames mixed.
  void play(ListMusic& m, size_t frames) {
    for (size_t done = 0; done < frames; done += 2048) {
      m.update();
      LoaderFolder::drain();
      mixAndTick(2048, 46);
    }
  }
  // The mixed output (left) as runs of equal samples, from the first sound on.
  static std::vector<Piece> runs() {
    const std::vector<int16_t> out = device_()->output();
    std::vector<Piece> r;
    size_t i = 0;
    while (i < out.size() / 2 && out[2 * i] == 0) ++i;
    for (; i < out.size() / 2; ++i) {
      if (r.empty() || r.back().value != out[2 * i])
        r.push_back({out[2 * i], 1});
      else
        ++r.back().frames;
    }
    return r;
  }

  LoaderFolder folder;
};

TEST_F(MusicTest, TracksFollowOneAnotherWithoutAGap) {
  const struct {
    std::vector<std::string> names;
    std::vector<Piece> heard;  // the last run may go on
  } cases[] = {
      {{"music/a.raw", "music/b.raw"}, {{kA, kFramesA}, {kB, kFramesB}, {kA, kFramesA}, {kB, 1}}},
      {{"music/a.raw"}, {{kA, 1}}},  // one track loops: one unbroken run
      {{"music/a.raw", "music/none.raw", "music/b.raw"}, {{kA, kFramesA}, {kB, kFramesB}, {kA, kFramesA}, {kB, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.size());
    device_()->clearOutput();
    ListMusic m(c.names);
    m.enabled = 1;
    play(m, 2 * kFramesA + kFramesB + 20000);
    std::vector<Piece> got = runs();
    ASSERT_EQ(got.size(), c.heard.size()) << ::testing::PrintToString(got);
    ASSERT_GE(got.back().frames, c.heard.back().frames);
    got.back().frames = c.heard.back().frames;
    EXPECT_EQ(got, c.heard);
    EXPECT_EQ(m.group, 1);
    EXPECT_GE(m.channel, 0);
  }
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(MusicTest, RunEndedByATrackThatDoesNotDecodeRestartsWithTheNextTrack) {
  // Bytes no decoder takes, more than the ring: the first read fills it.
  LoaderFolder::write("music/bad.raw", std::vector<uint8_t>(MusicPlayer::kRingSize + 1000, 0x55));
  ListMusic m({"music/bad.raw", "music/a.raw", "music/b.raw"});
  m.enabled = 1;
  play(m, kFramesA + 10000);
  const std::vector<Piece> got = runs();
  ASSERT_GE(got.size(), 2u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], (Piece{kA, kFramesA}));
  EXPECT_EQ(got[1].value, kB) << ::testing::PrintToString(got);
  EXPECT_EQ(takeReports(), (std::vector<Report>{{0, "Decoder error"}}));
}

// Tracks met in the middle of a run that are damaged: each is named once, by its own
// name, with what is played instead, and the run goes on with the next.
TEST_F(MusicTest, DamagedTracksAreNamedAsTheChannelMeetsThem) {
  std::vector<uint8_t> cut = wavFile(bytesOf(std::vector<int16_t>(kFramesA, 3000)), 1, 16, 44100);
  cut.resize(44 + kFramesA);  // the header and half of the samples
  LoaderFolder::write("music/cut.wav", cut);
  LoaderFolder::write("music/noise.raw", std::vector<uint8_t>(60000, 0x55));  // no decoder takes it
  std::vector<std::string> told;
  refl::forgetNamedDamagedFiles();
  const refl::DamagedInputSink before = refl::setDamagedInputSink(
      [&](const char* where, const char* what) { told.push_back(std::string(where) + ": " + what); });
  ListMusic m({"music/a.raw", "music/cut.wav", "music/a.raw", "music/noise.raw", "music/b.raw"});
  m.enabled = 1;
  play(m, 2 * kFramesA + kFramesA / 2 + kFramesB + 20000);
  refl::setDamagedInputSink(before);
  refl::forgetNamedDamagedFiles();
  EXPECT_EQ(told, (std::vector<std::string>{"music/cut.wav: " + std::string(kCutShort),
                                            "music/noise.raw: " + std::string(kNotASound)}));
  // What of the cut track is there is heard between the whole ones; the noise is not, and
  // a later run plays on (the last track among others).
  const std::vector<Piece> got = runs();
  ASSERT_GE(got.size(), 4u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], (Piece{kA, kFramesA}));
  EXPECT_EQ(got[1], (Piece{3000, kFramesA / 2}));
  EXPECT_EQ(got[2], (Piece{kA, kFramesA}));
  EXPECT_EQ(got[3].value, 0);
  EXPECT_TRUE(std::any_of(got.begin() + 3, got.end(), [](const Piece& p) { return p.value == kB; }))
      << ::testing::PrintToString(got);
}

TEST_F(MusicTest, RequestsFillTheRingThenAHalfAtATimeInAnAlignedBlock) {
  for (int sector : {512, 0}) {
    SCOPED_TRACE(sector);
    FilesCache::setSectorSize(sector);
    ListMusic m({});
    EXPECT_EQ(m.part[0], m.ring().data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.part[0]) % (sector ? 512 : 4096), 0u);
    EXPECT_EQ(m.halfSize, 1u << 19);
  }
  FilesCache::setSectorSize(0);

  // A track longer than the ring: one read of the whole ring, then halves as they empty.
  LoaderFolder::write("music/long.raw", track(kA, 800000));
  ListMusic m({"music/long.raw"});
  m.enabled = 1;
  play(m, 2048);
  ASSERT_EQ(m.requests.size(), 1u);
  EXPECT_EQ(m.requests[0], std::make_pair(0u, 1u << 20));
  EXPECT_EQ(m.stream().count(), 1u << 20);  // the loader read all of it
  play(m, (1u << 19) / 2 + 4096);
  ASSERT_EQ(m.requests.size(), 2u);
  EXPECT_EQ(m.requests[1], std::make_pair(0u, 1u << 19));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(MusicTest, StopFadesOutWithinASecondAndRequestsNothingMore) {
  ListMusic m({"music/a.raw"});
  m.enabled = 1;
  play(m, 8192);
  ASSERT_GE(m.channel, 0);
  m.stop(1.0f);
  EXPECT_EQ(m.enabled, 0);
  EXPECT_EQ(m.started, 0);
  EXPECT_EQ(m.active, 0);
  const size_t requests = m.requests.size();
  const size_t stoppedAt = device_()->output().size() / 2;
  play(m, 44100 + 2048);  // a second and a frame
  EXPECT_EQ(m.channel, -1);
  EXPECT_EQ(m.requests.size(), requests);
  const std::vector<int16_t> out = device_()->output();
  // The level falls from full to nothing and never rises on the way.
  EXPECT_EQ(out[out.size() - 2], 0);
  EXPECT_EQ(out[2 * stoppedAt], kA);
  for (size_t i = stoppedAt + 1; i < out.size() / 2; ++i) ASSERT_LE(out[2 * i], out[2 * i - 2]) << i;
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(MusicTest, GroupVolumeZeroKeepsTheStreamRunningSilently) {
  setGroupVolume(1, 0);
  ListMusic m({"music/a.raw", "music/b.raw"});
  m.enabled = 1;
  play(m, 2 * kFramesA + kFramesB);
  EXPECT_GE(m.channel, 0);
  EXPECT_GE(m.requests.size(), 3u);  // still asking for a, b and a again
  EXPECT_TRUE(runs().empty());       // nothing but silence
  EXPECT_TRUE(takeReports().empty());
}

}  // namespace
}  // namespace s3::testing
