// A sound source as the channels see it: something that delivers the bytes of a sound
// file on request, with its group, volume, pitch and 3D placement. Playing binds it to a
// free channel of its group; the update thread then pulls its bytes under the sound lock.
#pragma once
#include <cstdint>

#include "core/math/vec.h"

namespace s3 {

class Source {
 public:
  explicit Source(int group) : group(group) {}
  // Stops the source at once.
  virtual ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Up to `bytes` of the file into `buffer`; the count delivered.
  virtual int read(void* buffer, uint32_t bytes) = 0;
  // start set: the source starts playing; clear: a looping source restarts after its data
  // ended. The base does nothing on start and reports an error on a restart.
  virtual void rewind(bool start);

  // Binds the source to a channel of its group and starts it, fading in over
  // fadeSeconds; a source fading out fades back in from its level.
  void play(bool loop, float fadeSeconds);
  // Fades out over fadeSeconds, or stops at once with 0.
  void stop(float fadeSeconds);

  Source* next = nullptr;  // the auto-release list
  int group;
  int channel = -1;  // bound channel, -1 when not playing
  float pitch = 1.0f;
  float volume = 1.0f;
  Vect3f position{};  // game coordinates, z up
  Vect3f velocity{};
  float minDistance = 1.0f;
  float maxDistance = 1000000000.0f;
};

}  // namespace s3
