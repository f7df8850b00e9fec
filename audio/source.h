// Sound sources: something that delivers the bytes of a sound file on request, with its
// group, volume, pitch and 3D placement. Playing binds a source to a free channel of its
// group; the update thread then pulls its bytes (read, rewind) under the sound lock, while
// the main thread starts, stops and feeds it under the same lock.
//
// Two kinds: MSource reads a whole file held in memory; PSource reads from a ring of two
// halves that a producer refills from a file while it plays (requestData asks for bytes,
// dataArrived reports them).
#pragma once
#include <cstdint>
#include <memory>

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
  // Whether the last short read stopped at the end of the file's data (a stream can also
  // stop where its producer has not yet written).
  virtual bool atDataEnd() const { return true; }
  // The decoder found the data being played damaged (`fault` says how and what is played
  // instead); called under the sound lock, mostly on the update thread. Sources whose
  // file is checked elsewhere ignore it.
  virtual void dataFault(const char* fault) { (void)fault; }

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

// A source on the whole of a file in memory (not owned).
class MSource : public Source {
 public:
  explicit MSource(int group);
  ~MSource() override;

  int read(void* buffer, uint32_t bytes) override;
  void rewind(bool start) override;

  // Gives the source its bytes; refused while it plays. A looping start asked for before
  // the data existed happens now.
  void init(const void* data, uint32_t size);
  // Starts now, or with loop on and no data yet as soon as init brings the data.
  void play(bool loop, float fadeSeconds);

  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t readPosition = 0;
  float pendingFade = -1;  // -1: no deferred start
};

// A streamed source: a ring of two halves. The reader (the update thread) reads a half
// up to what is filled or to its end mark, where the file's data ended; a producer fills
// the halves in turn when update asks it to (requestData) and reports the bytes with
// dataArrived. A looping stream goes on by having its producer append the file again
// behind the end mark; the restart after the end mark reads on from there.
class PSource : public Source {
 public:
  // ringSize below 0 leaves the ring unset; see setBuffer.
  PSource(int group, bool loop, bool activate, int ringSize, void* memory);
  ~PSource() override;

  int read(void* buffer, uint32_t bytes) override;
  void rewind(bool start) override;
  bool atDataEnd() const override { return endReached != 0; }
  // Asks the producer for up to `bytes` at `at`; it answers with dataArrived.
  virtual void requestData(void* at, uint32_t bytes) = 0;

  // The ring: halves of ringSize / 2 bytes (the device's streamHalfSize for 0), in
  // `memory` or in memory of its own.
  void setBuffer(bool activate, int ringSize, void* memory);
  // Starts reading with an empty ring.
  void activate();
  // Plays now, or once the first bytes have arrived.
  void play(float fadeSeconds);
  // Once a frame on the main thread: re-creates a lost device, asks for the next bytes
  // and starts a deferred play. True when the source is not playing.
  bool update();
  // `bytes` arrived in the region asked for last; true when the file's data ended there.
  bool dataArrived(int bytes);

  std::unique_ptr<uint8_t[]> ownedMemory;
  uint8_t* part[2] = {};
  uint32_t readOffset = 0;
  uint32_t filled[2] = {};
  uint8_t readPart = 0;
  uint8_t writePart = 0;
  uint32_t end[2] = {};  // halfSize, or the offset where the file's data ended in the half
  uint32_t halfSize = 0;
  float pendingFade = -1;
  uint8_t requested = 0;  // a refill is in flight
  uint8_t active = 0;
  uint8_t endReached = 0;  // the reader stopped at an end mark
  uint8_t loop = 0;
};

// Puts a source on the auto-release list (main thread): it is deleted by the first play
// of any source after it stopped, or at shutdown.
void registerAutoRelease(Source* source);

}  // namespace s3
