// The music player: a streamed source in the music group whose producer reads the
// current track file piece by piece on the loader thread into a ring of 1 MB. When a file
// ends the next track is opened and appended behind the end mark, so the tracks follow
// one another without a gap, starting over after the last. Which file comes next is the
// owner's business (trackName).
//
// A track whose bytes do not decode, or end before their header says, is named once
// through the damaged-input warning when the channel meets it; the player goes on with
// what decodes and then the next track.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "audio/source.h"
#include "core/archive/loader.h"

class MusicPlayer : public s3::PSource {
 public:
  static constexpr int kGroup = 1;
  static constexpr uint32_t kRingSize = 1u << 20;
  static constexpr int kTrackNameSize = 260;

  MusicPlayer();
  // Stops at once; the stream then cancels its queued read and closes its file before
  // the ring it reads into is given back.
  ~MusicPlayer() override;

  // Once a frame while enabled: keeps the stream fed, starts a run with the next track,
  // and restarts a run that has ended (a track that did not decode).
  void update();
  // Fades out over fadeSeconds (0: at once) and disables the player.
  void stop(float fadeSeconds);

  void requestData(void* at, uint32_t bytes) override;
  void rewind(bool start) override;
  void dataFault(const char* fault) override;
  // The next track's file name into `name` (kTrackNameSize characters, terminated; empty
  // for none).
  virtual void trackName(char* name) = 0;

  const AsyncLoadableStream& stream() const { return stream_; }
  const SharedFileBuffer& ring() const { return ring_; }

  uint8_t enabled = 0;
  uint8_t started = 0;
  uint8_t loading = 0;

 private:
  void completed(uint32_t bytes);
  void openNextTrack();

  SharedFileBuffer ring_;  // outlives the stream, which may be reading into it
  AsyncLoadableStream stream_;
  // The tracks in the ring, in order: the first is the one being decoded; each end mark
  // the channel passes moves on to the next. Opened on the main thread, passed on the
  // update thread.
  std::mutex tracksLock_;
  std::deque<std::string> tracks_;
};
