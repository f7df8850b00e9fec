// Short sounds loaded once as shared files and played from memory: fire-and-forget
// one-shots, and positional loops that start when the listener comes within hearing
// distance and fade out when it moves away. The listener point is the one the camera
// keeps (g_soundListenerPosition), the same the render device hands to the sound device.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "audio/source.h"
#include "core/archive/loader.h"
#include "core/math/vec.h"

// A reference to a sound file: a listener of the shared file, with the distance within
// which the sound is heard.
class SoundRef : public SharedFileUser {
 public:
  explicit SoundRef(std::function<void()> loaded = {}) : SharedFileUser(std::move(loaded)) {}
  // Points the reference at a file; its load is queued unless it is already loaded.
  void request(const char* name) { SharedFile::request(*this, name, false); }
  // The file's bytes once loaded, else empty.
  const SharedFileBuffer* loadedBuffer() const;

  float hearingDistance = 10.0f;
};

namespace AutoSoundSource {
// A one-shot on the auto-release list: it keeps the file it plays alive and is deleted
// by the first play after it has ended, or at shutdown.
class SoundSource : public s3::MSource {
 public:
  SoundSource(int group, SharedFileBuffer file);
  ~SoundSource() override;

  SharedFileBuffer file;
};
}  // namespace AutoSoundSource

// Plays the referenced file once in `group`, at `position` when given (it matters only in
// the positional group 0). Nothing happens while the file is not loaded yet.
void playSound(const Vect3f* position, const SoundRef& ref, float volume, float pitch, int group);
// A one-shot in group 0 when the listener is within the reference's hearing distance of
// `position` (exactly at the distance counts as within).
void playSoundNear(const Vect3f& position, const SoundRef& ref, float volume, float pitch);

// A looping sound at a place: started, moved every frame and stopped by its owner; it
// plays while the listener is near. Between 1.0 and 1.1 times the hearing distance it
// neither starts nor stops, so a listener on the edge does not toggle it every frame.
class PositionalSound : public SoundRef {
 public:
  PositionalSound();
  // The source goes first (stopped at once), then the reference lets go of the file.
  ~PositionalSound() = default;

  void start(const Vect3f& position, float volume, float pitch);
  void update(const Vect3f& position);
  void stop(float fadeSeconds);

  s3::MSource source{0};
  uint8_t playing = 0;
  uint8_t enabled = 0;

 private:
  void loaded();
};
