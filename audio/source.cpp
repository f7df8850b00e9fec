/*
 * Feeds a playing channel with the bytes of a sound, from one block (MSource) or from a ring of
 * two halves (PSource). In the ring, update asks the producer for bytes, dataArrived records them
 * in filled and marks in end where the file's data stopped, and read consumes them up to that
 * mark; rewind then lets a loop read on behind it. The reader and the producer share this state,
 * so it is changed under the sound lock.
 */
#include "audio/source.h"

#include <algorithm>
#include <cstring>

#include "audio/device.h"
#include "platform/thread.h"

namespace s3 {

namespace {

// The sound lock while the system is up; nothing to guard against without it.
class HoldLock {
 public:
  // The pointer is copied so that leave goes to the lock that was entered, even if the global
  // changes in between.
  HoldLock() : held_(lock) {
    if (held_) held_->enter();
  }
  ~HoldLock() {
    if (held_) held_->leave();
  }
  HoldLock(const HoldLock&) = delete;
  HoldLock& operator=(const HoldLock&) = delete;

 private:
  plat::CriticalSection* held_;
};

}  // namespace

// ---- MSource ---------------------------------------------------------------------------

MSource::MSource(int group) : Source(group) { init(nullptr, 0); }

MSource::~MSource() { stop(0); }

int MSource::read(void* buffer, uint32_t bytes) {
  const uint32_t n = std::min(bytes, size - readPosition);
  if (n) std::memcpy(buffer, data + readPosition, n);
  readPosition += n;
  return static_cast<int>(n);
}

void MSource::rewind(bool) { readPosition = 0; }

void MSource::init(const void* bytes, uint32_t count) {
  {
    HoldLock hold;
    if (channel >= 0) {
      report(0, "init() can not be called during playing");
      return;
    }
    size = count;
    data = static_cast<const uint8_t*>(bytes);
  }
  if (pendingFade >= 0 && data) {
    const float fade = pendingFade;
    // Cleared before the play, so a later init does not start the sound again.
    pendingFade = -1;
    Source::play(true, fade);
  }
}

void MSource::play(bool loop, float fadeSeconds) {
  if (!device) return;
  if (data)
    Source::play(loop, fadeSeconds);
  else if (loop)
    pendingFade = fadeSeconds;
}

// ---- PSource ---------------------------------------------------------------------------

PSource::PSource(int group, bool loopOn, bool activateNow, int ringSize, void* memory) : Source(group) {
  loop = loopOn ? 1 : 0;
  if (ringSize >= 0) setBuffer(activateNow, ringSize, memory);
}

PSource::~PSource() { stop(0); }

void PSource::setBuffer(bool activateNow, int ringSize, void* memory) {
  {
    HoldLock hold;
    halfSize = ringSize == 0 ? config.streamHalfSize : static_cast<uint32_t>(ringSize) / 2;
    // Keeps the old ring alive until part points to the new one; it is freed before the lock is
    // left.
    std::unique_ptr<uint8_t[]> previous = std::move(ownedMemory);
    if (!memory) {
      ownedMemory.reset(new uint8_t[size_t(halfSize) * 2]);
      memory = ownedMemory.get();
    }
    part[0] = static_cast<uint8_t*>(memory);
    part[1] = part[0] + halfSize;
  }
  if (activateNow) activate();
}

void PSource::activate() {
  HoldLock hold;
  if (active) {
    report(0, "Already in an active state");
    return;
  }
  readOffset = 0;
  filled[0] = filled[1] = 0;
  readPart = writePart = 0;
  end[0] = end[1] = halfSize;
  requested = 0;
  active = 1;
}

int PSource::read(void* buffer, uint32_t bytes) {
  if (endReached) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  while (copied < bytes) {
    const uint8_t p = readPart;
    if (filled[p] < 1) break;
    // With halves of 8, a mark at 5 and 8 bytes filled, reading stops at 5 although the repeated
    // file already lies behind it.
    const uint32_t limit = std::min(end[p], filled[p]);
    const uint32_t n = limit > readOffset ? std::min(bytes - copied, limit - readOffset) : 0;
    if (n) std::memcpy(out + copied, part[p] + readOffset, n);
    readOffset += n;
    copied += n;
    // Tested before the mark: an unmarked half has end equal to halfSize and must pass on to the
    // other half, not count as the end of the data.
    if (readOffset == halfSize) {
      readOffset = 0;
      filled[p] = 0;
      end[p] = halfSize;
      readPart = p ^ 1;
    } else if (readOffset == end[p]) {
      // The file's data ended here; the restart (rewind) reads on from this mark.
      endReached = 1;
      break;
    } else if (n == 0) {
      break;  // caught up with the producer inside the half: nothing more for now
    }
  }
  if (copied < bytes && !loop) active = 0;
  return static_cast<int>(copied);
}

void PSource::rewind(bool start) {
  endReached = 0;
  // With the mark at 5 and 8 bytes filled, readOffset becomes 5 and the mark 8, so the last 3
  // bytes of the half are read next.
  if (!start && end[readPart] < halfSize) {
    readOffset = end[readPart];
    end[readPart] = filled[readPart];
  }
}

bool PSource::dataArrived(int bytes) {
  HoldLock hold;
  bool ended = false;
  int64_t n = std::max(bytes, 0);
  // Runs once even for 0 bytes, so that an end of data is marked without further bytes. With
  // halves of 8, 12 bytes into an empty ring fill the first half and mark the second at 4.
  do {
    const uint8_t w = writePart;
    // Both halves full (more reported than was asked for, or no ring): nothing to take.
    if (filled[w] >= halfSize) break;
    const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(n, halfSize - filled[w]));
    filled[w] += k;
    n -= k;
    if (filled[w] == halfSize) {
      writePart = w ^ 1;
    } else {
      if (end[w] == halfSize) end[w] = filled[w];
      ended = true;
    }
  } while (n > 0);
  requested = 0;
  return ended;
}

bool PSource::update() {
  if (!device) return false;
  plat::CsLock hold(*lock);
  if (!active) return channel == -1;
  if (channel >= 0) {
    uint32_t status = 0;
    const plat::sound::HResult hr = groups[group].channels[channel].buffer->GetStatus(&status);
    if (hr == plat::sound::kBufferLost || (plat::sound::succeeded(hr) && (status & plat::sound::status::BufferLost))) {
      shutdown(true);
      if (!device) return false;
    }
  }
  const uint8_t w = writePart;
  // Behind an end mark only a looping stream asks on: with 5 of 8 bytes filled, it requests the 3
  // that are left. An unmarked half must be empty first.
  if (!requested && (loop || end[w] == halfSize)) {
    const uint32_t writeFrom = end[w] < halfSize ? end[w] : 0;
    if (filled[w] == writeFrom) {
      requested = 1;
      // An empty ring is filled in one go when the writer is at its start; with the writer
      // in the second half, the bytes must land there first, so one half is asked for.
      if (filled[0] == 0 && filled[1] == 0 && w == 0)
        requestData(part[0], 2 * halfSize);
      else
        requestData(part[w] + filled[w], halfSize - filled[w]);
    }
  }
  if (pendingFade >= 0 && filled[0] > 0) {
    const float fade = pendingFade;
    pendingFade = -1;
    Source::play(loop != 0, fade);
  }
  return channel == -1;
}

void PSource::play(float fadeSeconds) {
  if (!active) {
    report(0, "PSource should be activated before play");
    return;
  }
  if (!device) return;
  plat::CsLock hold(*lock);
  // While a refill is in flight the start is left to update, which makes it once the first half
  // holds bytes.
  if (requested || (filled[0] == 0 && filled[1] == 0))
    pendingFade = fadeSeconds;
  else
    Source::play(loop != 0, fadeSeconds);
}

}  // namespace s3
