/*
 * Plays shared sound files from memory, as one-shots handed to the auto-release list or as loops
 * switched by the listener's distance. Both get their bytes from loadedBuffer, which gives null
 * until the load is done: a one-shot is then dropped, while a loop leaves its start pending in
 * source until the loaded callback passes the bytes to init.
 */
#include "audio/sounds.h"

#include "audio/device.h"
#include "audio/sound_check.h"
#include "render/device/render_hooks.h"

namespace {

float distanceSqToListener(const Vect3f& position) { return (g_soundListenerPosition - position).lengthSq(); }

}  // namespace

const SharedFileBuffer* SoundRef::loadedBuffer() const {
  const SharedFile* f = file();
  if (!f || !f->loaded() || !f->file) return nullptr;
  CheckSoundFile(f->name().c_str(), f->file);  // decoded whole once a process
  return &f->file;
}

namespace AutoSoundSource {

// init gets the member's bytes, since the parameter has been moved from.
SoundSource::SoundSource(int group, SharedFileBuffer bytes) : s3::MSource(group), file(std::move(bytes)) {
  init(file.data(), file.size());
}

// Stopped before the bytes it reads are let go.
SoundSource::~SoundSource() { stop(0); }

}  // namespace AutoSoundSource

void playSound(const Vect3f* position, const SoundRef& ref, float volume, float pitch, int group) {
  const SharedFileBuffer* bytes = ref.loadedBuffer();
  // Without a device nothing would play, and nothing would ever sweep the list.
  if (!bytes || !s3::device) return;
  auto* s = new AutoSoundSource::SoundSource(group, *bytes);
  s->volume = volume;
  s->pitch = pitch;
  if (position) s->position = *position;
  s->play(false, 0);
  s3::registerAutoRelease(s);
}

void playSoundNear(const Vect3f& position, const SoundRef& ref, float volume, float pitch) {
  const float h = ref.hearingDistance;
  if (distanceSqToListener(position) <= h * h) playSound(&position, ref, volume, pitch, 0);
}

PositionalSound::PositionalSound() : SoundRef([this] { loaded(); }) {}

void PositionalSound::loaded() {
  if (const SharedFileBuffer* bytes = loadedBuffer()) source.init(bytes->data(), bytes->size());
}

void PositionalSound::start(const Vect3f& position, float volume, float pitch) {
  source.volume = volume;
  source.pitch = pitch;
  enabled = 1;
  update(position);
}

void PositionalSound::update(const Vect3f& position) {
  if (!enabled) return;
  source.position = position;
  const float d2 = distanceSqToListener(position);
  const float h = hearingDistance;
  const float far = 1.1f * h;
  // With a hearing distance of 10, a loop starts below 10 and stops beyond 11; at 10.5 it stays as
  // it is.
  if (playing && d2 > far * far) {
    // Drops a start still waiting for the file, which would otherwise sound on load with the
    // listener gone.
    source.pendingFade = -1;
    source.Source::stop(1.0f);
    playing = 0;
  }
  if (!playing && d2 < h * h) {
    source.play(true, 1.0f);
    playing = 1;
  }
}

void PositionalSound::stop(float fadeSeconds) {
  source.pendingFade = -1;
  source.Source::stop(fadeSeconds);
  enabled = 0;
  playing = 0;
}
