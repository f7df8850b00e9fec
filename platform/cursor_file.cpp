/*
 * Decodes cursor files held in memory: a single 32-bit cursor image, or a RIFF animation of
 * several. ReadCursorData tells the two apart by their first bytes, fills the list of steps (which
 * frame, for how long) and hands embedded images to ReadCursorImage, which writes the pixels
 * wherever the store's begin points the sink. readCursorPictures runs this with a store of
 * vectors, and CursorStepAt picks the step for a moment in time.
 */
#include "platform/cursor_file.h"

#include <algorithm>
#include <cstring>

namespace plat {
namespace {

std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
bool idIs(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The pixels are taken to follow a 6-byte header, one 16-byte directory entry and a 40-byte bitmap
// header.
constexpr std::size_t kPixelsAt = 62;

// Frames in memory.
class MemoryStore final : public CursorImageStore {
 public:
  explicit MemoryStore(std::vector<CursorPictures::Frame>& frames) : frames_(frames) {}
  void resize(std::uint32_t count) override { frames_.assign(count, CursorPictures::Frame{}); }
  bool begin(std::uint32_t frame, int w, int h, short hx, short hy, PixelSink& sink) override {
    CursorPictures::Frame& f = frames_.at(frame);
    // The sink points into this vector, so it holds only until the frame is begun again or the
    // store resized.
    f = {w, h, hx, hy, std::vector<std::uint32_t>(std::size_t(w) * std::size_t(h))};
    sink = {reinterpret_cast<std::uint8_t*>(f.pixels.data()), w * 4, w, h};
    return true;
  }
  void end(std::uint32_t) override {}

 private:
  std::vector<CursorPictures::Frame>& frames_;
};

}  // namespace

bool ReadCursorImage(const std::uint8_t* bytes, std::size_t size, std::uint32_t frame, CursorImageStore& store) {
  if (!bytes || size < 38 || u16(bytes) != 0 || u16(bytes + 2) != 2 || u16(bytes + 4) != 1 || u16(bytes + 36) != 32)
    return false;
  // At 32 x 32 the rows take 4096 bytes, so size must be at least 62 + 4096 = 4158. The min keeps
  // the unsigned subtraction from wrapping on shorter input.
  const int w = bytes[6], h = bytes[7];
  // The rows must lie inside the bytes.
  if (std::uint64_t(w) * std::uint64_t(h) * 4 > size - std::min(size, kPixelsAt) || size < kPixelsAt) return false;
  PixelSink sink;
  if (w == 0 || h == 0 || !store.begin(frame, w, h, short(u16(bytes + 10)), short(u16(bytes + 12)), sink)) return false;
  const std::size_t rowBytes = std::size_t(w) * 4;
  for (int row = 0; row < h; ++row) {
    // Rows are stored bottom-up: with h = 32, output row 0 comes from stored row 31. Copying row
    // by row lets the store's pitch differ from rowBytes.
    const std::uint8_t* from = bytes + kPixelsAt + std::size_t(h - 1 - row) * rowBytes;
    std::memcpy(sink.bits + std::size_t(row) * std::size_t(sink.pitch), from, rowBytes);
  }
  store.end(frame);
  return true;
}

bool ReadCursorData(const std::uint8_t* bytes, std::size_t size, CursorImageStore& store,
                    std::vector<CursorStep>& steps, float& duration) {
  store.resize(0);
  steps.clear();
  std::uint32_t frameCount = 0;
  // What was read stays, with its duration, whatever the result.
  auto finish = [&](bool result) {
    double sum = 0;
    for (const CursorStep& s : steps) sum += s.duration;
    duration = sum == 0 ? 1.0f : float(sum);
    return result;
  };
  if (!bytes || size < 4) return finish(false);
  if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 2 && bytes[3] == 0) {
    store.resize(1);
    steps.push_back({1, 0});
    return finish(ReadCursorImage(bytes, size, 0, store));
  }
  if (size < 12 || !idIs(bytes, "RIFF") || !idIs(bytes + 8, "ACON")) return finish(false);
  // Summed in 64 bits, since a length near 2^32 plus 8 would wrap in 32 and pass the check.
  const std::uint64_t end = 8 + std::uint64_t(u32(bytes + 4));
  if (end > size || end < 12) return finish(false);
  bool framesRead = false;
  std::uint64_t pos = 12;
  while (pos + 8 <= end) {
    const std::uint8_t* chunk = bytes + pos;
    const std::uint32_t length = u32(chunk + 4);
    const std::uint64_t dataAt = pos + 8;
    // A chunk must lie inside the RIFF body.
    if (length > end - dataAt) return finish(false);
    const std::uint8_t* data = chunk + 8;
    const std::uint64_t after = end - dataAt - length;  // the bytes behind this chunk
    if (idIs(chunk, "anih")) {
      if (length < 32) return finish(false);
      const std::uint32_t frames = u32(data + 4), stepCount = u32(data + 8), rate = u32(data + 28);
      // Each frame needs at least a sub-chunk head behind this chunk and each step a
      // frame or a sequence entry: larger counts cannot be backed by the file.
      if (frames > after / 8 || stepCount > after / 4) return finish(false);
      frameCount = frames;
      store.resize(frames);
      steps.resize(stepCount);
      // Until a rate or seq chunk says otherwise, step i shows frame i for the header's rate.
      for (std::uint32_t i = 0; i < stepCount; ++i) steps[i] = {std::int32_t(rate), std::int32_t(i)};
    } else if (idIs(chunk, "rate") || idIs(chunk, "seq ")) {
      const bool rates = idIs(chunk, "rate");
      // One 4-byte value per step is required, else the chunk is ignored; so is one ahead of anih,
      // when there are no steps yet.
      if (length / 4 == steps.size() && !steps.empty()) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
          const std::int32_t v = std::int32_t(u32(data + 4 * i));
          (rates ? steps[i].duration : steps[i].frame) = v;
        }
      }
    } else if (idIs(chunk, "LIST") && !framesRead && length >= 4 && idIs(data, "fram")) {
      framesRead = true;
      // Skips the 4-byte list type. The list must follow anih: until then frameCount is 0 and no
      // icon would be read.
      std::uint64_t sub = 4;
      for (std::uint32_t f = 0; f < frameCount; ++f) {
        if (sub + 8 > length) return finish(false);
        const std::uint32_t subLength = u32(data + sub + 4);
        // An icon must lie inside its list.
        if (!idIs(data + sub, "icon") || subLength > length - sub - 8) return finish(false);
        if (!ReadCursorImage(data + sub + 8, subLength, f, store)) return finish(false);
        sub += 8 + std::uint64_t(subLength);
      }
    }
    pos = dataAt + length;
  }
  return finish(true);
}

int CursorStepAt(const std::vector<CursorStep>& steps, float time) {
  if (steps.empty()) return -1;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    sum += steps[i].duration;
    // Durations 2 and 3 give step 0 below time 2 and step 1 from 2 on; past the total of 5 the
    // last step stays, without wrapping around.
    if (double(sum) > double(time)) return int(i);
  }
  return int(steps.size()) - 1;
}

CursorPictures readCursorPictures(const std::uint8_t* bytes, std::size_t size) {
  CursorPictures p;
  MemoryStore store(p.frames);
  // When reading stops early, frames not reached remain the empty ones made by resize, and
  // complete is false.
  p.complete = ReadCursorData(bytes, size, store, p.steps, p.duration);
  return p;
}

}  // namespace plat
