// Ambient sets read from settings-tree folders, and the ambient player on the headless
// device with hand-run frames and ticks; the tests play the location's part (activation,
// the zone check on the listener's moves, unload).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/events/system_events.h"
#include "audio/ambient.h"
#include "audio/tests/loader_fixture.h"
#include "audio/tests/sound_files.h"
#include "audio/tests/sound_fixture.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"

namespace s3::testing {
namespace {

using servlib::storage_folder_c;

// ---- Reading -------------------------------------------------------------------------

storage_folder_c* folder(storage_folder_c& parent, const char* name) {
  // Returned after it has been added, so callers fill a folder that already hangs in the tree.
  auto* f = new storage_folder_c(name);
  parent.add(f);
  return f;
}
void addVec(storage_folder_c& f, const char* name, std::vector<float> v) {
  auto* blob = new servlib::storage_file_c;
  blob->name = servlib::string_c(name);
  // The size is in bytes, 4 for a float: {1, 2, 3} makes a blob of 12.
  blob->set(v.data(), static_cast<uint32_t>(v.size() * 4));
  f.add(blob);
}
// A null fn or sl and a negative vo leave the child out, which differs from an empty string: the
// cases below expect an absent vo to read as 0.7 and an absent sl as an empty pause.
void addSoundFolder(storage_folder_c& parent, const char* fn, const char* sl, float vo = -1) {
  storage_folder_c* s = folder(parent, "s");
  if (fn) s->add_str("fn", fn);
  if (sl) s->add_str("sl", sl);
  if (vo >= 0) s->add_float("vo", vo);
}
// The loop values as the first four children.
void addLoop(storage_folder_c& f, const char* name, float volume, float fadeIn, bool withPosition = true) {
  // The order of these calls is part of the layout: the cases below show that the loop is
  // recognised by n being the first child, with enough children behind it.
  f.add_str("n", name);
  f.add_float("0", volume);
  f.add_float("1", fadeIn);
  if (withPosition) addVec(f, "p", {1, 2, 3});
}

struct SoundWant {
  std::string fn, sl;
  float vo;
};
struct SetWant {
  std::string loop;
  float volume, fadeIn;
  Vect3f position;
  std::vector<SoundWant> sounds;
};

// Compares a set with what a case wants. Sounds read from a folder carry a weight of 10 each, so a
// set of two must total 20. The size is asserted before the loop because a shorter list would be
// indexed past its end; that assertion leaves only this function, and the calling test goes on
// with its next case.
void expectSet(const ambients_c& set, const SetWant& w, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(std::string(set.loopName.c_str()), w.loop);
  EXPECT_FLOAT_EQ(set.volume, w.volume);
  EXPECT_FLOAT_EQ(set.fadeIn, w.fadeIn);
  EXPECT_EQ(set.position.x, w.position.x);
  EXPECT_EQ(set.position.y, w.position.y);
  EXPECT_EQ(set.position.z, w.position.z);
  ASSERT_EQ(set.sounds.size(), w.sounds.size());
  EXPECT_EQ(set.totalWeight, 10 * w.sounds.size());
  for (size_t i = 0; i < w.sounds.size(); ++i) {
    EXPECT_EQ(std::string(set.sounds[i]->fileName.c_str()), w.sounds[i].fn);
    EXPECT_EQ(std::string(set.sounds[i]->pause.c_str()), w.sounds[i].sl);
    EXPECT_FLOAT_EQ(set.sounds[i]->volume, w.sounds[i].vo);
    EXPECT_EQ(set.sounds[i]->weight, 10u);
  }
}

TEST(AmbientReadTest, SetFoldersAsTheirLayoutSays) {
  const Vect3f origin{};
  const struct {
    const char* what;
    void (*build)(storage_folder_c&);
    SetWant want;
  } cases[] = {
      {"loop first, then one-shots",
       [](storage_folder_c& f) {
         addLoop(f, "sounds/wind.ogg", 0.4f, 2.5f);
         // The crow folder brings its own volume of 0.3; the owl folder has none and must come out
         // with 0.7.
         addSoundFolder(f, "sounds/crow.ogg", "2:8", 0.3f);
         addSoundFolder(f, "sounds/owl.ogg", nullptr);
       },
       {"sounds/wind.ogg", 0.4f, 2.5f, {1, 2, 3}, {{"sounds/crow.ogg", "2:8", 0.3f}, {"sounds/owl.ogg", "", 0.7f}}}},
      {"first child not n: every folder a one-shot, the loop values as they were",
       [](storage_folder_c& f) {
         // The folder in front makes n, 0, 1 and p plain children that are passed over, so volume
         // and fade stay at 0.7 and 1.0 instead of becoming 0.1 and 0.2.
         addSoundFolder(f, "sounds/crow.ogg", "5");
         addLoop(f, "sounds/wind.ogg", 0.1f, 0.2f);
         addSoundFolder(f, "", "4", 0.9f);
       },
       {"", 0.7f, 1.0f, {}, {{"sounds/crow.ogg", "5", 0.7f}, {"", "4", 0.9f}}}},
      {"n with only two children is not the loop layout",
       [](storage_folder_c& f) {
         // n and one folder are too few for the loop layout, so the name is not taken, yet the
         // folder still counts as a one-shot.
         f.add_str("n", "sounds/wind.ogg");
         addSoundFolder(f, "sounds/crow.ogg", nullptr);
       },
       {"", 0.7f, 1.0f, {}, {{"sounds/crow.ogg", "", 0.7f}}}},
      {"a loop without sounds",
       [](storage_folder_c& f) { addLoop(f, "sounds/sea.ogg", 1.0f, 0.0f); },
       {"sounds/sea.ogg", 1.0f, 0.0f, {1, 2, 3}, {}}},
      {"three children: no position, nothing read beyond them",
       [](storage_folder_c& f) { addLoop(f, "sounds/sea.ogg", 0.5f, 3.0f, false); },
       {"sounds/sea.ogg", 0.5f, 3.0f, origin, {}}},
  };
  for (const auto& c : cases) {
    storage_folder_c f("ambs");
    c.build(f);
    // A new set for each case, so that values the folder does not give are the initial ones and
    // not those of the case before.
    ambients_c set;
    set.read(&f);
    expectSet(set, c.want, c.what);
  }
}

TEST(AmbientReadTest, ReadingAgainReplacesSoundsAndClearsTheLoopNameOnly) {
  storage_folder_c withLoop("ambs");
  addLoop(withLoop, "sounds/wind.ogg", 0.4f, 2.5f);
  addSoundFolder(withLoop, "sounds/crow.ogg", nullptr);
  addSoundFolder(withLoop, "sounds/owl.ogg", nullptr);
  storage_folder_c plain("ambs");
  addSoundFolder(plain, "sounds/frog.ogg", "1");

  ambients_c set;
  set.read(&withLoop);
  // A second reference to the crow sound, to see below whether the set gives up its own.
  SharedRef<ambient_s> held = set.sounds[0];
  // The plain folder has no loop values: the name is emptied, but volume 0.4, fade 2.5 and the
  // position remain from the first read, which is what the next check expects.
  set.read(&plain);
  expectSet(set, {"", 0.4f, 2.5f, {1, 2, 3}, {{"sounds/frog.ogg", "1", 0.7f}}}, "plain after loop");
  EXPECT_EQ(held->refCount(), 1);  // the set let go of its old sounds; a holder keeps them
  // A null folder is read like an empty one: the frog sound goes too, and the loop values remain
  // once more.
  set.read(nullptr);
  expectSet(set, {"", 0.4f, 2.5f, {1, 2, 3}, {}}, "missing folder");
}

TEST(AmbientReadTest, ZonesWithCentreRadiusAndSet) {
  storage_folder_c land("ambland");
  storage_folder_c* z1 = folder(land, "z");
  // A centre has two coordinates only; height plays no part in a zone.
  addVec(*z1, "po", {10, 20});
  z1->add_float("ra", 5);
  storage_folder_c* am = folder(*z1, "am");
  addLoop(*am, "sounds/brook.ogg", 0.6f, 2.0f);
  addSoundFolder(*am, "sounds/frog.ogg", "3,10,20");
  land.add_float("stray", 1);  // not a folder: no zone
  folder(land, "z");            // nothing in it: a zone at the origin, radius 0, empty set

  std::vector<std::unique_ptr<ambient_zone_s>> zones;
  readAmbientZones(zones, &land);
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_EQ(zones[0]->centre[0], 10);
  EXPECT_EQ(zones[0]->centre[1], 20);
  EXPECT_EQ(zones[0]->radius, 5);
  expectSet(zones[0]->set, {"sounds/brook.ogg", 0.6f, 2.0f, {1, 2, 3}, {{"sounds/frog.ogg", "3,10,20", 0.7f}}},
            "zone 1");
  EXPECT_EQ(zones[1]->centre[0], 0);
  EXPECT_EQ(zones[1]->radius, 0);
  expectSet(zones[1]->set, {"", 0.7f, 1.0f, {}, {}}, "zone 2");

  // The vector still holds two zones here, so this shows that a missing folder empties it and does
  // not merely add nothing.
  readAmbientZones(zones, nullptr);
  EXPECT_TRUE(zones.empty());
}

// The ratio is the distance to the centre in the ground plane divided by the radius. From (10, 20)
// to (13, 24) the offsets are 3 and 4, the distance 5, and with radius 5 the ratio 1; (16, 20) is
// 6 away and gives 1.2. A radius of 0 or less must give infinity, so that a test for at most 1
// fails even at the centre.
TEST(AmbientReadTest, ZoneRatioOfAPoint) {
  ambient_zone_s zone;
  zone.centre[0] = 10;
  zone.centre[1] = 20;
  const struct {
    float radius;
    Vect3f point;
    float ratio;
  } cases[] = {
      {5, {10, 20, 99}, 0},  // height does not count
      {5, {13, 24, 0}, 1},   // on the rim: held
      {5, {16, 20, 0}, 1.2f},
      {0, {10, 20, 0}, INFINITY},  // radius 0 holds nothing, not even its centre
      {-1, {10, 20, 0}, INFINITY},
  };
  for (const auto& c : cases) {
    zone.radius = c.radius;
    EXPECT_FLOAT_EQ(zone.ratio(c.point), c.ratio) << c.radius;
  }
}

// ---- The player ----------------------------------------------------------------------

class AmbientPlayerTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    ASSERT_TRUE(folder.ok());
    // One-shots of a quarter of a second at distinct levels, and a longer loop.
    for (const auto& [name, level] : std::vector<std::pair<const char*, int16_t>>{
             {"sounds/a.raw", 1000}, {"sounds/b.raw", 2000}, {"sounds/c.raw", 3000}}) {
      LoaderFolder::write(name, rawFile(bytesOf(std::vector<int16_t>(11025, level)), 1, 16, 44100));
    }
    // 44100 samples at 44100 a second: the loop lasts one second, four times as long as a
    // one-shot.
    LoaderFolder::write("sounds/loop.raw", rawFile(bytesOf(std::vector<int16_t>(44100, 500)), 1, 16, 44100));
    g_soundListenerPosition = Vect3f();
    startOk();
    player = std::make_unique<ambient_sound_player_c>(&random);
  }
  void TearDown() override {
    // The sets go while the player still exists, because a set that is destroyed takes itself out
    // of the player's lists.
    sets.clear();
    player.reset();
    g_soundListenerPosition = Vect3f();
    g_renderDevice.frameTime = 0;
    ChannelTest::TearDown();
  }

  // The sets are held by pointer, so the address handed out stays valid when the vector grows.
  ambients_c* set(const char* loop = "") {
    sets.push_back(std::make_unique<ambients_c>());
    sets.back()->loopName = servlib::string_c(loop);
    return sets.back().get();
  }
  // Builds by hand what read would otherwise fill in, so totalWeight has to grow together with the
  // list; the weighted pick depends on their agreement. The returned pointer lives as long as the
  // set or another holder keeps its reference.
  static ambient_s* addSound(ambients_c* s, const char* fn, const char* sl = "", uint32_t weight = 10) {
    SharedRef<ambient_s> a(new ambient_s);
    a->fileName = servlib::string_c(fn);
    a->pause = servlib::string_c(sl);
    a->weight = weight;
    s->totalWeight += weight;
    s->sounds.push_back(a);
    return a.get();
  }
  // One frame: the player's step, the loader's deliveries, the mixer and one tick.
  void frame(float seconds = 0.05f) {
    player->step(seconds);
    LoaderFolder::drain();
    mixAndTick(2205, static_cast<uint32_t>(seconds * 1000));
  }
  static bool playing(const Source& s) { return s.channel >= 0; }

  LoaderFolder folder;
  // The player draws from this variable through a pointer, so it is declared before the player and
  // outlives it. The fixed start value makes the picks the same in each run.
  uint32_t random = 2024;
  std::unique_ptr<ambient_sound_player_c> player;
  std::vector<std::unique_ptr<ambients_c>> sets;
};

TEST_F(AmbientPlayerTest, WeightedPickFollowsTheWeights) {
  ambients_c* s = set();
  // Pauses only, so every two frames pick one sound.
  ambient_s* sounds[3] = {addSound(s, "", "", 10), addSound(s, "", "", 30), addSound(s, "", "", 60)};
  player->setLocationSounds(s);
  int counts[3] = {};
  const int draws = 6000;
  // A pick in every second step makes about 6000 from 12000 steps. At that count the share of a
  // weight of 60 in 100 has a standard deviation of about 0.006, so the tolerance of 0.03 leaves
  // ample room.
  for (int i = 0; i < 2 * draws; ++i) {
    player->step(0.05f);
    if (player->state != 0) continue;  // a pick has just become current
    // current is what gets counted, while index belongs to the pick made last, which is already
    // waiting in next.
    for (int k = 0; k < 3; ++k) counts[k] += player->current.get() == sounds[k];
    ASSERT_EQ(player->next.get(), s->sounds[player->index].get());  // index: the last pick
  }
  const int total = counts[0] + counts[1] + counts[2];
  ASSERT_GT(total, draws / 2);
  EXPECT_NEAR(counts[0] / double(total), 0.1, 0.03);
  EXPECT_NEAR(counts[1] / double(total), 0.3, 0.03);
  EXPECT_NEAR(counts[2] / double(total), 0.6, 0.03);
}

TEST_F(AmbientPlayerTest, SoundWithoutFileIsItsPauseOnBothFrameLists) {
  ambients_c* s = set();
  ambient_s* pause = addSound(s, "", "4");
  player->setLocationSounds(s);
  ASSERT_EQ(player->current.get(), pause);
  // The player is stepped through the system's frame events here, not by direct calls, so the
  // lists have to be on.
  sevt_enable_lists(true);
  g_renderDevice.frameTime = 0.5;
  auto run = [&](int frames) {
    // The two events alternate, starting with the active one in each run: seven frames are four
    // active and three inactive. Each must take frameTime, 0.5 seconds, off the timer, so 4.0
    // falls to 0.5 after seven, and the eighth uses up the pause.
    for (int i = 0; i < frames; ++i) DispatchSystemEvent(i % 2 ? sevt_frame_inactive : sevt_frame, &sevt_empty_record);
  };
  run(1);  // straight to the pause
  EXPECT_EQ(player->state, 3);
  EXPECT_FLOAT_EQ(player->timer, 4.0f);
  run(7);  // 3.5 seconds, half of them on the inactive list
  EXPECT_EQ(player->state, 3);
  EXPECT_FLOAT_EQ(player->timer, 0.5f);
  run(1);
  EXPECT_EQ(player->state, 0);  // four seconds: the next sound
  EXPECT_FALSE(playing(*player));
}

TEST_F(AmbientPlayerTest, SoundWhoseFileNeverLoadsWaitsAndASetChangeReplacesOnlyTheNext) {
  ambients_c* first = set();
  ambient_s* missing = addSound(first, "sounds/missing.raw");
  ambients_c* second = set();
  ambient_s* b = addSound(second, "sounds/b.raw");
  player->setLocationSounds(first);
  // Two seconds, well over the half second after which a refused sound is skipped. A file that has
  // not arrived was never played, so that limit does not apply and the state stays 0.
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_EQ(player->state, 0);
  EXPECT_EQ(player->current.get(), missing);
  EXPECT_FALSE(playing(*player));

  // The current sound is left alone even though it is stuck; only next is drawn again, and with a
  // single sound in the second set it can only be b.
  player->setLocationSounds(second);
  EXPECT_EQ(player->currentSet, second);
  EXPECT_EQ(player->current.get(), missing);
  EXPECT_EQ(player->next.get(), b);
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(player->state, 0);
  EXPECT_EQ(player->current.get(), missing);

  player->setLocationSounds(second);  // the same set again changes nothing
  EXPECT_EQ(player->next.get(), b);
}

TEST_F(AmbientPlayerTest, SoundRefusedForLackOfAChannelIsSkippedAfterHalfASecond) {
  // Every channel of the ambient group taken by loops of their own.
  for (int i = 0; i < 3; ++i) constant(ambient_sound_player_c::kGroup, 100, 4410)->play(true, 0);
  ambients_c* s = set();
  ambient_s* a = addSound(s, "sounds/a.raw");
  ambient_s* b = addSound(s, "sounds/b.raw");
  player->setLocationSounds(s);
  // Which of the two sounds comes first is a random pick, so the order is taken from the player
  // and not assumed.
  ambient_s* first = player->current.get();
  ambient_s* second = player->next.get();
  ASSERT_TRUE(first == a || first == b);
  // Played, and refused, once the file is there.
  for (int i = 0; i < 5 && player->state == 0; ++i) frame(0.125f);
  ASSERT_EQ(player->state, 1);
  EXPECT_FALSE(playing(*player));
  // Three frames make 0.375 seconds, still short of the limit; the fourth reaches exactly 0.5.
  // Steps of 0.125 are exact in binary, so no rounding shifts the moment.
  for (int i = 0; i < 3; ++i) frame(0.125f);
  EXPECT_EQ(player->state, 1);
  EXPECT_EQ(player->current.get(), first);
  frame(0.125f);  // half a second after the play
  EXPECT_EQ(player->state, 0);
  EXPECT_EQ(player->current.get(), second);
}

// The location's part: activation, and the check run when the listener has moved.
struct Location {
  ambients_c* defaults;
  std::vector<std::unique_ptr<ambient_zone_s>> zones;

  // Everything is stopped first, so that the default loop started next is not stopped with the
  // rest. A radius of 0 asks for a flat loop, heard without a place, where a zone's radius asks
  // for a positional one.
  void activate(ambient_sound_player_c& p) {
    p.stopAll();
    defaults->activate(0);
    p.setLocationSounds(defaults);
  }
  void moved(ambient_sound_player_c& p, const Vect3f& point) {
    g_soundListenerPosition = point;
    ambients_c* best = defaults;
    // Above any ratio that passes the test below, so the first zone that holds the point always
    // replaces the defaults.
    float bestRatio = 2;
    for (auto& z : zones) {
      const float r = z->ratio(point);
      if (r > 1) continue;
      // Each zone that holds the point gets its loop, but only the one with the lowest ratio
      // provides the one-shots. For equal ratios the earlier zone wins, as the comparison is
      // strict.
      z->set.activate(z->radius);
      p.addSet(&z->set);
      if (r < bestRatio) {
        bestRatio = r;
        best = &z->set;
      }
    }
    // Inside a zone the default loop is not started, but one already playing is left to play on.
    if (best == defaults) defaults->activate(0);
    p.setLocationSounds(best);
  }
};

TEST_F(AmbientPlayerTest, WalkingIntoAZoneAndOut) {
  Location loc{set("sounds/loop.raw"), {}};
  ambient_s* a = addSound(loc.defaults, "sounds/a.raw");
  // Two zones: one of radius 10 centred at x = 50, and one of radius 0 at the origin, where the
  // listener begins.
  for (float radius : {10.0f, 0.0f}) {
    auto z = std::make_unique<ambient_zone_s>();
    z->centre[0] = radius > 0 ? 50.0f : 0.0f;
    z->radius = radius;
    z->set.loopName = servlib::string_c("sounds/loop.raw");
    z->set.position = {z->centre[0], 0, 0};
    loc.zones.push_back(std::move(z));
  }
  ambients_c& zoneSet = loc.zones[0]->set;
  ambient_s* b = addSound(&zoneSet, "sounds/b.raw");

  loc.activate(*player);
  loc.moved(*player, {0, 0, 0});  // at the centre of the zone of radius 0: not held
  EXPECT_FALSE(loc.zones[1]->set.active);
  // The first frame delivers the files after its step, so the one-shot can start in the second at
  // the earliest.
  frame();
  frame();
  ASSERT_NE(loc.defaults->flat, nullptr);
  EXPECT_TRUE(playing(*loc.defaults->flat));
  ASSERT_TRUE(playing(*player));
  EXPECT_EQ(player->current.get(), a);

  // Within the zone: its loop fades in at its place, the default loop plays on, and the
  // one-shot under way finishes; the one after it is the zone's.
  loc.moved(*player, {45, 0, 0});
  ASSERT_NE(zoneSet.positional, nullptr);
  EXPECT_EQ(zoneSet.positional->hearingDistance, 10.0f);
  frame();
  frame();
  ASSERT_TRUE(playing(zoneSet.positional->source));
  // A level speed above 0 means that the loop is still fading in.
  EXPECT_GT(channelOf(&zoneSet.positional->source).levelSpeed, 0);
  EXPECT_TRUE(playing(*loc.defaults->flat));
  EXPECT_EQ(player->positionalHead, &zoneSet);
  EXPECT_EQ(player->flatSets, std::vector<ambients_c*>{loc.defaults});
  EXPECT_EQ(player->current.get(), a);
  EXPECT_EQ(player->next.get(), b);
  std::vector<ambient_s*> started;
  // Two seconds, long enough for the quarter second left of a at most and for b to start. The
  // state is taken before the frame, since a start shows only as the change from 0 to 1.
  for (int i = 0; i < 40; ++i) {
    const int before = player->state;
    frame();
    if (before == 0 && player->state == 1) started.push_back(player->current.get());
  }
  // a is not played a second time: the zone's sound follows it.
  ASSERT_FALSE(started.empty());
  for (ambient_s* s : started) EXPECT_EQ(s, b);

  // Between the radius and 1.1 times it the loop holds; beyond, it fades out and leaves
  // the player's list, ready to start again.
  loc.moved(*player, {39.5f, 0, 0});
  frame();
  EXPECT_TRUE(zoneSet.positional->playing);
  EXPECT_EQ(player->positionalHead, &zoneSet);
  // 12 from the centre, past the 11 at which the loop lets go.
  loc.moved(*player, {38, 0, 0});
  EXPECT_EQ(player->currentSet, loc.defaults);
  frame();
  EXPECT_FALSE(zoneSet.positional->playing);
  EXPECT_LT(channelOf(&zoneSet.positional->source).levelSpeed, 0);
  EXPECT_EQ(player->positionalHead, nullptr);
  EXPECT_FALSE(zoneSet.active);
  // One and a half seconds, longer than the loop's fade of one second, after which its channel
  // must be free again.
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_FALSE(playing(zoneSet.positional->source));
  EXPECT_TRUE(playing(*loc.defaults->flat));
}

// The player keeps two flat loops at most. The third set is refused by dropping its source and
// clearing active, not merely by leaving it off the list, while the two before it play on.
TEST_F(AmbientPlayerTest, AThirdFlatLoopIsSwitchedOff) {
  ambients_c* loops[3] = {set("sounds/loop.raw"), set("sounds/loop.raw"), set("sounds/loop.raw")};
  for (ambients_c* s : loops) {
    s->activate(0);
    player->addSet(s);
    player->addSet(s);  // twice changes nothing
  }
  EXPECT_EQ(player->flatSets, (std::vector<ambients_c*>{loops[0], loops[1]}));
  EXPECT_EQ(loops[2]->flat, nullptr);
  EXPECT_FALSE(loops[2]->active);
  frame();
  EXPECT_TRUE(playing(*loops[0]->flat));
  EXPECT_TRUE(playing(*loops[1]->flat));
}

TEST_F(AmbientPlayerTest, StopAllKeepsSoundsAndStateAndRemoveSetForgetsTheSet) {
  ambients_c* defaults = set("sounds/loop.raw");
  addSound(defaults, "sounds/a.raw");
  addSound(defaults, "sounds/b.raw");
  ambients_c* zone = set("sounds/loop.raw");
  g_soundListenerPosition = Vect3f();
  defaults->activate(0);
  player->setLocationSounds(defaults);
  // The zone's loop has its place at the origin, where the listener is, so it is within its radius
  // of 5 and in the player's positional list when stopAll comes.
  zone->activate(5);
  player->addSet(zone);
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(player->state, 2);
  ASSERT_TRUE(playing(*player));
  ambient_s* current = player->current.get();
  ambient_s* next = player->next.get();

  // stopAll silences the player and releases the loops of both sets, but the sounds chosen, the
  // state and the current set must survive it.
  player->stopAll();
  EXPECT_FALSE(playing(*player));
  EXPECT_EQ(player->current.get(), current);
  EXPECT_EQ(player->next.get(), next);
  EXPECT_EQ(player->state, 2);
  EXPECT_EQ(player->positionalHead, nullptr);
  EXPECT_TRUE(player->flatSets.empty());
  EXPECT_EQ(defaults->flat, nullptr);
  EXPECT_EQ(zone->positional, nullptr);
  EXPECT_FALSE(defaults->active);
  EXPECT_EQ(player->currentSet, defaults);

  // Unload: the current set goes; the sounds already chosen still play out, then nothing
  // more is picked.
  player->removeSet(defaults);
  EXPECT_EQ(player->currentSet, nullptr);
  // Three seconds, enough for two sounds of a quarter second without a pause. With no set to pick
  // from, next and then current run empty.
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_EQ(player->current.get(), nullptr);
  EXPECT_EQ(player->next.get(), nullptr);

  // A set destroyed while the player holds its loop leaves nothing behind.
  ambients_c* loop = set("sounds/loop.raw");
  loop->activate(0);
  player->addSet(loop);
  ASSERT_EQ(player->flatSets.size(), 1u);
  // The set added last is the one destroyed, so the loop pointer must not be used after this; only
  // the player's list is looked at.
  sets.pop_back();
  EXPECT_TRUE(player->flatSets.empty());
}

}  // namespace
}  // namespace s3::testing
