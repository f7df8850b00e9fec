#include "audio/music.h"

#include "refl/DamagedInput.h"

MusicPlayer::MusicPlayer() : s3::PSource(kGroup, true, false, -1, nullptr) {
  ring_ = FilesCache::borrow(kRingSize);
  setBuffer(false, static_cast<int>(kRingSize), ring_.core()->data);
}

MusicPlayer::~MusicPlayer() { Source::stop(0); }

void MusicPlayer::update() {
  if (!enabled) return;
  for (;;) {
    PSource::update();
    if (channel >= 0) return;
    if (!started) {
      {
        std::lock_guard<std::mutex> guard(tracksLock_);
        tracks_.clear();  // a new run: the ring starts empty
      }
      openNextTrack();
      activate();
      play(0);  // deferred until the first bytes are in
      started = 1;
      PSource::update();  // asks for the whole ring
      return;
    }
    if (loading) return;
    // The run has ended without a read in flight (a track that did not decode): the next
    // pass starts a new one with the next track.
    stop(0);
    enabled = 1;
  }
}

void MusicPlayer::stop(float fadeSeconds) {
  pendingFade = -1;
  Source::stop(fadeSeconds);
  active = 0;
  enabled = 0;
  started = 0;
}

void MusicPlayer::requestData(void* at, uint32_t bytes) {
  stream_.request(at, bytes, [this](AsyncLoadableStream&, uint32_t n) { completed(n); });
  loading = 1;
}

void MusicPlayer::completed(uint32_t bytes) {
  loading = 0;
  if (dataArrived(static_cast<int>(bytes))) openNextTrack();
}

void MusicPlayer::openNextTrack() {
  char name[kTrackNameSize] = {};
  trackName(name);
  name[kTrackNameSize - 1] = 0;
  {
    std::lock_guard<std::mutex> guard(tracksLock_);
    tracks_.emplace_back(name);
  }
  stream_.open(name);
}

void MusicPlayer::rewind(bool start) {
  if (!start && atDataEnd()) {
    // Past an end mark: the next track's bytes follow.
    std::lock_guard<std::mutex> guard(tracksLock_);
    if (tracks_.size() > 1) tracks_.pop_front();
  }
  PSource::rewind(start);
}

void MusicPlayer::dataFault(const char* fault) {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(tracksLock_);
    if (tracks_.empty()) return;
    name = tracks_.front();
  }
  if (!name.empty()) refl::reportDamagedFileOnce(name.c_str(), fault);
}
