// Ambient sounds of a location: sets of one-shots with an optional loop, zones that bring
// their own set within a circle on the ground, and the one player that plays the
// one-shots of the set that applies where the listener is and keeps the zone loops going
// while they are within hearing.
//
// Storage layout of a set folder: when its first child is "n" and it has more than two
// children, its first four children are the loop's file "n", volume "0", fade-in "1" and
// position "p", and every child after them is a one-shot folder ("fn", "sl", "vo");
// otherwise every child folder is a one-shot and the loop values keep what they held.
// A zone folder holds "po" (centre, x and y), "ra" (radius) and the set folder "am".
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/events/system_events.h"
#include "audio/sounds.h"
#include "audio/source.h"
#include "core/math/vec.h"
#include "core/storage/storage.h"
#include "core/strings/safe_ptr.h"

// One one-shot of a set, shared by the set and the player.
class ambient_s : public SharedObject {
 public:
  uint32_t weight = 10;
  float volume = 0.7f;
  servlib::string_c fileName;  // "fn"; empty: the sound is a pause only
  servlib::string_c pause;     // "sl": a random-value text, seconds
  SoundRef file;               // requested when the sound becomes current
};

class ambient_sound_player_c;

class ambients_c {
 public:
  // The flat loop: a memory source in the ambient group that gets its bytes when the
  // referenced file has loaded.
  class sndnon3d : public s3::MSource {
   public:
    sndnon3d();
    // Stopped before the reference lets go of the bytes it plays.
    ~sndnon3d() override { stop(0); }
    SoundRef ref;
  };

  ambients_c() = default;
  // Takes itself out of the player first.
  ~ambients_c();
  ambients_c(const ambients_c&) = delete;
  ambients_c& operator=(const ambients_c&) = delete;

  // Fills the set from a folder (see the layout above); a null folder reads nothing.
  void read(const servlib::storage_folder_c* folder);
  // Starts the loop: positional for a radius above 0 (heard within the radius), flat
  // otherwise. Nothing when the set is active or has no loop.
  void activate(float radius);
  // Destroys the loop sources; the set can be activated again.
  void releaseSources();

  std::vector<SharedRef<ambient_s>> sounds;
  uint32_t totalWeight = 0;
  Vect3f position{};
  std::unique_ptr<PositionalSound> positional;
  std::unique_ptr<sndnon3d> flat;
  float volume = 0.7f;
  float fadeIn = 1.0f;
  servlib::string_c loopName;
  uint8_t active = 0;
  // Links in the player's list of sets with a positional loop.
  ambients_c* next = nullptr;
  ambients_c* prev = nullptr;
};

struct ambient_zone_s {
  // The location's test of a listener point: the ground distance (x, y) to the centre
  // divided by the radius; the zone holds the point at 1 or below. A zone without a
  // positive radius holds no point (infinity).
  float ratio(const Vect3f& point) const;

  float centre[2] = {0, 0};  // ground x and y
  float radius = 0;
  ambients_c set;
};

// Empties `zones` and adds one zone per child folder of `folder` (none for null).
void readAmbientZones(std::vector<std::unique_ptr<ambient_zone_s>>& zones, const servlib::storage_folder_c* folder);

// Plays the one-shots itself, in the ambient group, one after another with a random
// pause between them; runs a step on every frame, active or not.
class ambient_sound_player_c : public s3::MSource {
 public:
  static constexpr int kGroup = 3;
  // A one-shot that has not started this long after its play is skipped.
  static constexpr float kStartTimeout = 0.5f;

  // `random` is the state the picks and pauses draw from (not owned). The player is the
  // process's ambient player (instance()) until it is destroyed.
  explicit ambient_sound_player_c(uint32_t* random);
  ~ambient_sound_player_c() override;

  static ambient_sound_player_c* instance();

  // Location activation and the listener's moves: the set whose one-shots play next.
  void setLocationSounds(ambients_c* set);
  // Keeps an activated set's loop running: a positional loop joins the list updated every
  // frame; at most two flat loops play, a third one is switched off.
  void addSet(ambients_c* set);
  void removeSet(ambients_c* set);
  // Stops the one-shot at once and every loop; the current and next sounds and the
  // state stay.
  void stopAll();
  // One frame step, `seconds` after the last.
  void step(float seconds);

  class doframeclazz147 final : public system_event_receiver_c {
   public:
    explicit doframeclazz147(ambient_sound_player_c* p) : system_event_receiver_c(sevt_frame), player_(p) {}
    uint32_t handle(const void*) override;
    void removed() override {}

   private:
    ambient_sound_player_c* player_;
  };
  class doframeclazz148 final : public system_event_receiver_c {
   public:
    explicit doframeclazz148(ambient_sound_player_c* p) : system_event_receiver_c(sevt_frame_inactive), player_(p) {}
    uint32_t handle(const void*) override;
    void removed() override {}

   private:
    ambient_sound_player_c* player_;
  };

  SharedRef<ambient_s> current;
  SharedRef<ambient_s> next;
  ambients_c* currentSet = nullptr;
  int index = -1;
  float timer = 0;
  ambients_c* positionalHead = nullptr;
  ambients_c* positionalTail = nullptr;
  std::vector<ambients_c*> flatSets;
  int state = 0;

 private:
  doframeclazz147 frame_{this};
  doframeclazz148 frameInactive_{this};
  uint32_t* random_;

  bool linked(const ambients_c* set) const { return set->prev || positionalHead == set; }
  void unlink(ambients_c* set);
  ambient_s* soundAt(const ambients_c* set) const;
  ambient_s* pick(const ambients_c* set);
  void advance();
  void requestCurrent();
  bool idle() const;
};
