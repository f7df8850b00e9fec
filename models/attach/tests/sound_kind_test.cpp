// The sound attachment on the headless sound device: its files come through the loader
// from a data folder, and what it starts, moves and stops is read back from the sources
// bound to the positional group's channels.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/device.h"
#include "audio/tests/loader_fixture.h"
#include "audio/tests/sound_files.h"
#include "audio/tests/sound_fixture.h"
#include "models/attach/tests/kinds_fixture.h"
#include "render/device/render_hooks.h"

namespace {

using namespace kinds_testing;
using s3::testing::LoaderFolder;

// The variant-name hash against values worked by hand: h = rotl(h, 6) + (n ^ k).
TEST(SoundVariantHash, WorkedByHand) {
  struct Case {
    std::vector<const char*> names;  // the first is the main file, outside the hash
    int32_t hash;
  };
  const Case cases[] = {
      {{"main"}, 0},
      // '-' is 63: 0 + (0 ^ 63).
      {{"main", "-"}, 63},
      // 'a' 11: 11; '1' 0: 704 + (1 ^ 0) = 705; 'Z' 62: 45120 + (2 ^ 62) = 45180;
      // '0' -1: 2891520 + (3 ^ 0xFFFFFFFF) = 2891520 - 4.
      {{"main", "a1", "Z0"}, 2891516},
      // 'z' 36 six times; the sixth rotation carries 9 from the top bits round:
      // 613837280 -> 630880256 + 9, then + (5 ^ 36).
      {{"main", "zzzzzz"}, 630880298},
  };
  for (const Case& c : cases) {
    std::vector<attmnt_sound_c::file_s> files;
    for (const char* n : c.names) files.push_back({servlib::string_c(n), 1});
    EXPECT_EQ(attmnt_sound_c::variant_hash(files, 1), c.hash) << c.names.back();
  }
}

class SoundKinds : public s3::testing::ChannelTest {
 protected:
  // Files of different lengths, so that a source's size tells which one plays.
  static constexpr std::pair<const char*, uint32_t> kFiles[] = {
      {"sounds/a.raw", 1000}, {"sounds/b.raw", 1200}, {"sounds/c.raw", 1400}};

  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_TRUE(folder.ok());
    for (const auto& [name, frames] : kFiles)
      LoaderFolder::write(name, s3::testing::rawFile(s3::testing::bytesOf(std::vector<int16_t>(frames, 700)), 1, 16,
                                                     44100));
    g_soundListenerPosition = Vect3f();
    owner.set_placement_matrix(At(0, 0, 0));
    startOk();
    g_renderDevice.frameDt = 0.125f;
  }
  void TearDown() override {
    made.clear();
    g_renderDevice.frameDt = 0;
    g_soundListenerPosition = Vect3f();
    ChannelTest::TearDown();
  }

  // A sound of those files and weights, bound and with its files loaded.
  attmnt_sound_c* Sound(uint32_t flags, const std::vector<std::pair<const char*, uint32_t>>& files,
                        float radius = 25) {
    storage_folder_c record("s");
    record.add_uint("flg", flags);
    record.add_float("vol", 0.5f);
    record.add_float("fde", 0.5f);
    auto* fns = new storage_folder_c("fns");
    for (const auto& [name, weight] : files) fns->add_uint(name, weight);
    record.add(fns);
    record.add_float("pch", 2);
    record.add_float("rad", radius);
    attachment_c* a = fabrika.create_attachment(&record, &point);
    made.emplace_back(a);
    auto* s = dynamic_cast<attmnt_sound_c*>(a);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(s->bind(), 1u);
    LoaderFolder::drain();
    return s;
  }
  // The sources bound in the positional group.
  static std::vector<s3::Source*> Playing() {
    std::vector<s3::Source*> out;
    for (uint32_t i = 0; i < s3::groups[0].used; ++i)
      if (s3::groups[0].channels[i].source) out.push_back(s3::groups[0].channels[i].source);
    return out;
  }
  // The index in kFiles of the file a one-shot plays; -1 for none of them.
  static int FileOf(const s3::Source* s) {
    const auto* m = static_cast<const s3::MSource*>(s);
    for (int i = 0; i < 3; ++i)
      if (m->size == 12 + 2 * kFiles[i].second) return i;
    return -1;
  }

  LoaderFolder folder;
  fabrika_c fabrika;
  kinds_instance_c owner;
  attach_point_model_c point{&owner};
  std::vector<std::unique_ptr<attachment_c>> made;
};

// A one-shot plays at the pose with the owner's volume and pitch times its own, while the
// listener is within "rad" of it.
TEST_F(SoundKinds, OneShotReachesTheDevice) {
  owner.volume = 0.8f;
  owner.pitch = 1.5f;
  attmnt_sound_c* s = Sound(0, {{"sounds/a.raw", 1}});
  point.set_matrix(At(3, 0, 0));
  EXPECT_EQ(s->start(), 1u);
  std::vector<s3::Source*> playing = Playing();
  ASSERT_EQ(playing.size(), 1u);
  EXPECT_FLOAT_EQ(playing[0]->position.x, 3);
  EXPECT_FLOAT_EQ(playing[0]->volume, 0.8f * 0.5f);
  EXPECT_FLOAT_EQ(playing[0]->pitch, 1.5f * 2);
  EXPECT_EQ(s3::testing::ChannelTest::channelOf(playing[0]).loop, 0);
  EXPECT_EQ(FileOf(playing[0]), 0);
  EXPECT_EQ(s->update_pose(At(3, 0, 0)), 1u);

  point.set_matrix(At(20, 0, 0));  // within 25, beyond a reference's own 10
  s->start();
  EXPECT_EQ(Playing().size(), 2u);
  point.set_matrix(At(26, 0, 0));
  s->start();
  EXPECT_EQ(Playing().size(), 2u);
}

// Weights 1, 0, 1 never choose the second file; with the owner's memory the same file
// never plays twice in a row, without it repeats happen. A single weighted file still plays
// every time with a memory.
TEST_F(SoundKinds, WeightedChoiceAndVariantMemory) {
  struct Case {
    const char* what;
    int32_t memoryKey;
    std::vector<std::pair<const char*, uint32_t>> files;
    std::set<int32_t> chosen;
    bool repeats;
  };
  const Case cases[] = {
      {"1, 0, 1 without memory", -1, {{"sounds/a.raw", 1}, {"sounds/b.raw", 0}, {"sounds/c.raw", 1}}, {0, 2}, true},
      {"1, 0, 1 with memory", 5, {{"sounds/a.raw", 1}, {"sounds/b.raw", 0}, {"sounds/c.raw", 1}}, {0, 2}, false},
      {"0, 1, 0 with memory", 5, {{"sounds/a.raw", 0}, {"sounds/b.raw", 1}, {"sounds/c.raw", 0}}, {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owner.memoryKey = c.memoryKey;
    owner.lastVariant = -1;
    owner.hashes.clear();
    attmnt_sound_c* s = Sound(0, c.files);
    ASSERT_EQ(owner.hashes.size(), 1u);
    EXPECT_EQ(owner.hashes[0], attmnt_sound_c::variant_hash(s->files, 1));
    EXPECT_EQ(s->memory, c.memoryKey);
    std::set<int32_t> chosen;
    bool repeated = false;
    int32_t previous = -1;
    for (int i = 0; i < 200; ++i) {
      const int32_t index = s->choose_variant();
      chosen.insert(index);
      repeated |= index == previous;
      previous = index;
    }
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(repeated, c.repeats);
  }
  // Played through the device: only the first and the third file.
  attmnt_sound_c* s = Sound(0, {{"sounds/a.raw", 1}, {"sounds/b.raw", 0}, {"sounds/c.raw", 1}});
  for (int i = 0; i < 12; ++i) s->start();
  const std::vector<s3::Source*> playing = Playing();
  ASSERT_EQ(playing.size(), 12u);
  for (const s3::Source* p : playing) EXPECT_NE(FileOf(p), 1);
}

// With every weight 0 no file can be drawn: the sound plays nothing rather than the main
// file.
TEST_F(SoundKinds, AllWeightsZeroPlaysNothing) {
  attmnt_sound_c* s = Sound(0, {{"sounds/a.raw", 0}, {"sounds/b.raw", 0}});
  EXPECT_EQ(s->choose_variant(), -1);
  EXPECT_EQ(s->start(), 1u);
  EXPECT_TRUE(Playing().empty());
}

// A looping sound starts at the pose, stops when the listener is beyond 1.1 times the
// radius, starts again when near, and fades out over "fde" when stopped. Saved, it keeps
// only its first file.
TEST_F(SoundKinds, LoopingSoundFollowsTheListenerAndFades) {
  owner.volume = 0.5f;
  attmnt_sound_c* s = Sound(attmnt_sound_c::kLooping, {{"sounds/a.raw", 1}, {"sounds/b.raw", 1}}, 10);
  EXPECT_TRUE(s->variants.empty());
  point.set_matrix(At(4, 0, 0));
  EXPECT_EQ(s->start(), 2u);
  PositionalSound* loop = s->loop.get();
  ASSERT_NE(loop, nullptr);
  ASSERT_GE(loop->source.channel, 0);
  EXPECT_EQ(s3::testing::ChannelTest::channelOf(&loop->source).loop, 1);
  EXPECT_FLOAT_EQ(loop->source.position.x, 4);
  EXPECT_FLOAT_EQ(loop->source.volume, 0.25f);
  EXPECT_FLOAT_EQ(loop->source.pitch, 2);

  struct Step {
    float x;
    bool playing;
  };
  const Step steps[] = {{10.5f, true}, {11.5f, false}, {10.5f, false}, {9, true}};
  for (const Step& step : steps) {
    EXPECT_EQ(s->update_pose(At(step.x, 0, 0)), 3u);
    EXPECT_EQ(loop->playing != 0, step.playing) << step.x;
    EXPECT_FLOAT_EQ(loop->source.position.x, step.x);
  }
  EXPECT_EQ(s->stop(), 1u);
  ASSERT_GE(loop->source.channel, 0);
  EXPECT_FLOAT_EQ(s3::testing::ChannelTest::channelOf(&loop->source).levelSpeed, -1 / 0.5f);

  storage_folder_c saved;
  s->save(saved);
  const storage_folder_c* fns = saved.get_folder("fns");
  ASSERT_NE(fns, nullptr);
  ASSERT_EQ(fns->count(), 1u);
  EXPECT_STREQ(fns->child(0)->name.c_str(), "sounds/a.raw");
}

// "soundEnable" no keeps the model silent; the random pitch stays within a semitone.
TEST_F(SoundKinds, SilentModelsAndRandomPitch) {
  attmnt_sound_c* quiet = Sound(0, {{"sounds/a.raw", 1}});
  owner.model->params.soundEnable = SEN_NO;
  EXPECT_EQ(quiet->start(), 1u);
  EXPECT_TRUE(Playing().empty());
  owner.model->params.soundEnable = SEN_DEFAULT;

  attmnt_sound_c* s = Sound(attmnt_sound_c::kRandomPitch, {{"sounds/a.raw", 1}});
  for (int i = 0; i < 10; ++i) s->start();
  std::set<float> pitches;
  for (const s3::Source* p : Playing()) {
    pitches.insert(p->pitch);
    EXPECT_GE(p->pitch, 2 * std::exp2(-1.0f / 12) * 0.9999f);
    EXPECT_LT(p->pitch, 2 * std::exp2(1.0f / 12) * 1.0001f);
  }
  EXPECT_GT(pitches.size(), 1u);
}

// Defaults of a record without keys, the extra files' own hearing radius, and what is
// saved: nothing without files.
TEST_F(SoundKinds, DefaultsRadiiAndPersistence) {
  storage_folder_c empty("s");
  attachment_c* bare = fabrika.create_attachment(&empty, &point);
  made.emplace_back(bare);
  auto* d = static_cast<attmnt_sound_c*>(bare);
  EXPECT_FLOAT_EQ(d->volume, 0.6f);
  EXPECT_FLOAT_EQ(d->fade, 1);
  EXPECT_FLOAT_EQ(d->pitch, 1);
  EXPECT_FLOAT_EQ(d->radius, 25);
  EXPECT_FALSE(d->is_persistent());
  EXPECT_EQ(d->bind(), 1u);
  EXPECT_EQ(d->start(), 1u);
  EXPECT_TRUE(Playing().empty());

  attmnt_sound_c* s = Sound(0, {{"sounds/a.raw", 3}, {"sounds/c.raw", 4}});
  EXPECT_TRUE(s->is_persistent());
  ASSERT_EQ(s->variants.size(), 1u);
  EXPECT_FLOAT_EQ(s->once->hearingDistance, 25);
  EXPECT_FLOAT_EQ(s->variants[0]->hearingDistance, 10);
  storage_folder_c saved;
  s->save(saved);
  EXPECT_STREQ(saved.name.c_str(), "s");
  attachment_c* again = fabrika.create_attachment(&saved, &point);
  made.emplace_back(again);
  auto* back = static_cast<attmnt_sound_c*>(again);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[1].weight, 4u);
  EXPECT_EQ(back->weightTotal, 7u);
  EXPECT_EQ(back->variants.size(), 0u);  // made at bind
  EXPECT_FLOAT_EQ(back->volume, 0.5f);
  EXPECT_FLOAT_EQ(back->pitch, 2);
}

}  // namespace
