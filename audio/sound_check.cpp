/*
 * Decodes a sound file's bytes from memory and reports what is wrong with them under the file's
 * name. CheckSoundFile passes each name on once, soundFault runs a decoder over the bytes, and
 * readBytes feeds it from a cursor that moves forward with each read.
 */
#include "audio/sound_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/decoder.h"
#include "core/strings/hash_map.h"
#include "core/strings/static_object.h"
#include "refl/DamagedInput.h"

namespace {

struct CheckedSoundsTag {};

struct Bytes {
  const std::uint8_t* at;
  std::size_t left;
};

int readBytes(void* user, void* buffer, std::uint32_t n) {
  auto* b = static_cast<Bytes*>(user);
  const std::size_t count = std::min<std::size_t>(n, b->left);
  if (count) std::memcpy(buffer, b->at, count);
  b->at += count;
  b->left -= count;
  return int(count);
}

// What is wrong with the bytes as a sound, or null.
const char* soundFault(const std::uint8_t* data, std::size_t size) {
  Bytes source{data, size};
  s3::Decoder decoder;
  if (!decoder.open(&readBytes, &source)) return s3::kNotASound;
  const std::uint32_t frameSize = decoder.frameSize;
  const std::uint64_t expected = std::uint64_t(decoder.totalFrames) * frameSize;
  // The max keeps the buffer from being empty when the frame size is 0.
  std::vector<std::uint8_t> scratch(std::max<std::uint32_t>(frameSize, 1) * 1024);
  std::uint64_t decoded = 0;
  for (;;) {
    const int got = decoder.read(scratch.data(), std::uint32_t(scratch.size()));
    if (got <= 0) break;
    decoded += std::uint64_t(got);
    if (expected && decoded >= expected) break;
  }
  // When expected is 0 neither length test applies, and only endFault decides.
  if (expected && decoded < expected) return s3::kCutShort;
  return decoder.endFault();
}

}  // namespace

void CheckSoundFile(const char* name, const SharedFileBuffer& bytes) {
  if (!name || !*name) return;
  bool first = false;
  // The name is recorded before the check, so a later call with it returns early even with
  // different bytes.
  staticObject<CheckedSoundsTag, HashMap<TString<char>, bool>>().findOrInsert(TString<char>(name), first);
  if (!first) return;
  if (const char* fault = soundFault(bytes.data(), bytes.size())) refl::reportDamagedFileOnce(name, fault);
}
